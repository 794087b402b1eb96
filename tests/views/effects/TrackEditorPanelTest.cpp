/*
 * Checks how the track editor panel follows the selected channel and how its timer carries the
 * engine's values to the screen. The selection decides between a track's editor, the master's
 * panel and a hint, and switches the engine's analysis on for what is shown. The tests call the
 * tick by hand through Access, so meters, status texts and spectrum move by a known number of
 * steps instead of by the clock. Selection changes and some engine updates arrive as messages,
 * which have to be pumped before their effect can be checked.
 */
#include "EffectsFixture.h"

#include "engine/EngineTrack.h"
#include "ui/Palette.h"

namespace
{
using Content = TrackEditorPanel::Content;

class PanelFixture : public EffectsFixture
{
protected:
    TrackEditorPanel& makePanel()
    {
        panel = std::make_unique<TrackEditorPanel> (session, controller, engineView, selection);
        // The editor inside is expected at 16, 0 with 1328 by 330: 16 pixels are left free on both
        // sides and 8 at the bottom.
        panel->setBounds (0, 0, 1360, 338);
        return *panel;
    }

    // The panel was made with references into the base fixture, so it is destroyed before the
    // base's destructor runs.
    ~PanelFixture() override { panel.reset(); }

    // Gives null both for an id without a runtime and for a runtime without an engine track. The
    // runtime owns the result, so ask again after a track is removed or restored rather than
    // keeping the pointer.
    EngineTrack* engineTrackOf (const juce::String& id)
    {
        const auto* runtime = controller.findRuntime (id);
        return runtime != nullptr ? runtime->engineTrack.get() : nullptr;
    }

    std::unique_ptr<TrackEditorPanel> panel;
};
} // namespace

using Panel = PanelFixture;

TEST_F (Panel, FollowsTheSelection)
{
    auto a = addNode ("a", "Vocal");
    addNode ("b", "Bass");
    auto& p = makePanel();
    EXPECT_EQ (p.getContent(), nullptr);
    EXPECT_TRUE (Access::hint (p).isVisible());
    EXPECT_EQ (Access::hint (p).getBounds(), juce::Rectangle<int> (16, 0, 1328, 330));

    select ("a");
    auto* first = p.getContent();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getTrack(), a);
    EXPECT_FALSE (Access::hint (p).isVisible());
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (16, 0, 1328, 330));
    // A node without audio may have no engine track, and then there is nothing to mark. If there
    // is one, it must be marked as analysed.
    EXPECT_TRUE (engineTrackOf ("a") == nullptr || engineTrackOf ("a")->analysed.load());

    // The same track again keeps its editor.
    selection.sendChangeMessage();
    testing_support::settleMessages();
    EXPECT_EQ (p.getContent(), first);

    // The master's panel, no hint; the track again is a new editor.
    select (masterChannelId());
    EXPECT_EQ (p.getContent(), nullptr);
    ASSERT_NE (p.getMasterPanel(), nullptr);
    EXPECT_TRUE (engine.masterAnalyserOn.load());
    EXPECT_FALSE (Access::hint (p).isVisible());
    EXPECT_TRUE (p.getMasterPanel()->isVisible());
    auto* master = p.getMasterPanel();
    selection.sendChangeMessage();
    testing_support::settleMessages();
    EXPECT_EQ (p.getMasterPanel(), master) << "the master twice keeps its panel";
    select ("b");
    EXPECT_EQ (p.getMasterPanel(), nullptr);
    // Leaving the master must also switch its analyser off in the engine, or it would go on
    // working for a panel that no longer exists.
    EXPECT_FALSE (engine.masterAnalyserOn.load());
    ASSERT_NE (p.getContent(), nullptr);
    EXPECT_EQ (p.getContent()->getTrackId(), "b");

    // Nothing selected, or an unknown id: the hint.
    select ("gone");
    EXPECT_EQ (p.getContent(), nullptr);
    EXPECT_TRUE (Access::hint (p).isVisible());
    select ({});
    EXPECT_EQ (p.getContent(), nullptr);
}

TEST_F (Panel, ARemovedTrackBecomesTheHintWithinATick)
{
    auto track = addFileTrack (writeTone ("vocal.wav", 440.0, 0.5));
    const auto id = Session::getTrackId (track);
    auto& p = makePanel();
    select (id);
    ASSERT_NE (p.getContent(), nullptr);
    ASSERT_NE (engineTrackOf (id), nullptr);
    EXPECT_TRUE (engineTrackOf (id)->analysed.load());

    session.undoManager.beginNewTransaction ("Remove");
    session.tree.removeChild (track, &session.undoManager);
    // No selection change is sent for the removal, so it is the tick that has to notice that the
    // shown track has left the song.
    Access::tick (p);
    EXPECT_EQ (p.getContent(), nullptr);
    EXPECT_TRUE (Access::hint (p).isVisible());

    // Undoing the removal leaves the hint until the selection changes; the
    // track is back, but no longer analysed.
    session.undoManager.undo();
    // The engine track is rebuilt through messages after the undo, so the test waits for it. The
    // tick that follows would be the chance for the panel to pick the track up again, which it
    // must not do.
    testing_support::pumpMessagesUntil ([&]
                                        { return engineTrackOf (id) != nullptr; });
    Access::tick (p);
    EXPECT_EQ (p.getContent(), nullptr);
    ASSERT_NE (engineTrackOf (id), nullptr);
    EXPECT_FALSE (engineTrackOf (id)->analysed.load()) << "the analysed track was cleared";
}

TEST_F (Panel, TheTickTakesEachReductionOnceAndFeedsTheStatus)
{
    auto track = addFileTrack (writeTone ("vocal.wav", 440.0, 0.5));
    const auto id = Session::getTrackId (track);
    auto& p = makePanel();
    select (id);
    auto* editor = p.getContent();
    ASSERT_NE (editor, nullptr);
    auto* t = engineTrackOf (id);
    ASSERT_NE (t, nullptr);

    // The compressor is the one effect switched on, yet all three meters must show their values:
    // they follow what the engine reports, not the switches.
    track.setProperty (ids::compOn, true, nullptr);
    t->compressorReduction.store (6.0f);
    t->deEsserReduction.store (2.0f);
    t->duckerReduction.store (1.0f);
    Access::tick (p);
    EXPECT_FLOAT_EQ (Access::compMeter (*editor).getShownReduction(), 6.0f);
    EXPECT_FLOAT_EQ (Access::deEssMeter (*editor).getShownReduction(), 2.0f);
    EXPECT_FLOAT_EQ (Access::duckMeter (*editor).getShownReduction(), 1.0f);
    // The tick takes each value and leaves 0 behind, so that one reduction is not shown again on
    // the next tick and the engine can report a new one.
    EXPECT_EQ (t->compressorReduction.load(), 0.0f) << "taken";
    EXPECT_EQ (t->deEsserReduction.load(), 0.0f);
    EXPECT_EQ (t->duckerReduction.load(), 0.0f);
    EXPECT_EQ (editor->getStatusText (5), "-6.0 dB");
    Access::tick (p);
    // Nothing new was stored, so the meter falls by two thirds of a decibel from 6 to about 5.33.
    // At 30 ticks a second that is 20 dB a second.
    EXPECT_NEAR (Access::compMeter (*editor).getShownReduction(), 6.0f - 0.6666667f, 1e-5f) << "falls";

    // The long status texts, written only when they change.
    EXPECT_EQ (Access::noiseStatusLabel (*editor).getText(), "Off.\nRemoves steady background noise: hiss, hum, fans, air conditioning.");
    EXPECT_EQ (Access::noiseStatusLabel (*editor).findColour (juce::Label::textColourId), juce::Colour (palette::statusOff));
    EXPECT_EQ (Access::pitchStatusLabel (*editor).getText(), "Off.\nMoves notes that are out of tune to the right pitch.");

    // A language switch reaches both labels and the lines within a tick.
    translation::setLanguage (translation::korean);
    Access::tick (p);
    EXPECT_EQ (Access::noiseStatusLabel (*editor).getText(),
               translation::tr ("Off.\nRemoves steady background noise: hiss, hum, fans, air conditioning."));
    EXPECT_EQ (Access::pitchStatusLabel (*editor).getText(), translation::tr ("Off.\nMoves notes that are out of tune to the right pitch."));
    // Without this check the comparisons with tr() would also pass if the text had no translation
    // and came back in English.
    EXPECT_NE (Access::pitchStatusLabel (*editor).getText(), "Off.\nMoves notes that are out of tune to the right pitch.");
    EXPECT_EQ (editor->getStatusText (3), translation::tr ("No change yet"));
    translation::setLanguage (translation::english);
    testing_support::settleMessages(); // the hook re-texts at once
    EXPECT_EQ (Access::pitchStatusLabel (*editor).getText(), "Off.\nMoves notes that are out of tune to the right pitch.");
    EXPECT_EQ (editor->getStatusText (3), "No change yet");
}

TEST_F (Panel, ABusGetsItsMetersButNoStatusTexts)
{
    auto bus = addNode ("bus", "Drums", true);
    testing_support::settleMessages();
    auto& p = makePanel();
    select ("bus");
    auto* editor = p.getContent();
    ASSERT_NE (editor, nullptr);
    auto* t = engineTrackOf ("bus");
    ASSERT_NE (t, nullptr) << "a bus has its engine track at once";
    t->compressorReduction.store (4.0f);
    // Noise reduction is switched on to show that the empty texts come from the channel being a
    // bus and not from the effect being off.
    bus.setProperty (ids::nrOn, true, nullptr);
    Access::tick (p);
    EXPECT_FLOAT_EQ (Access::compMeter (*editor).getShownReduction(), 4.0f);
    EXPECT_TRUE (Access::noiseStatusLabel (*editor).getText().isEmpty());
    EXPECT_TRUE (Access::pitchStatusLabel (*editor).getText().isEmpty());
    EXPECT_TRUE (editor->getStatusText (0).isEmpty());

    // A track without audio: its meters read 0.
    addNode ("silent", "Silent");
    select ("silent");
    Access::tick (p);
    EXPECT_FLOAT_EQ (Access::compMeter (*p.getContent()).getShownReduction(), 0.0f);
}

TEST_F (Panel, TheTimerRunsOnlyWhileThePanelIsShown)
{
    auto& p = makePanel();
    // A Component starts out invisible, so a panel that has just been made must not have its timer
    // running.
    EXPECT_FALSE (Access::ticking (p)) << "made hidden";
    p.setVisible (true);
    EXPECT_TRUE (Access::ticking (p));
    p.setVisible (false); // the summary bar in its place
    EXPECT_FALSE (Access::ticking (p));
}

TEST_F (Panel, TheTimerRestsOnceStoppedAndQuietAndWakesForChanges)
{
    addNode ("a", "Vocal");
    addNode ("b", "Keys");
    auto& p = makePanel();
    select ("a");
    p.setVisible (true);
    ASSERT_TRUE (Access::ticking (p));
    // The controller's own tick ends first: while it runs a status may change.
    const auto controllerIdle = [&]
    {
        testing_support::pumpMessagesUntil ([&]
                                            { return ! controller.isTimerRunning(); });
    };
    const auto ticksToRest = [&p]
    {
        int ticks = 0;
        // The limit of 1000 ends the loop if the timer does not rest, and the result then fails
        // the check for fewer than 100.
        for (; Access::ticking (p) && ticks < 1000; ++ticks)
            Access::timerFires (p);
        return ticks;
    };
    controllerIdle();
    p.wake();
    const int ticks = ticksToRest();
    EXPECT_GE (ticks, 30) << "a second of quiet ticks first";
    EXPECT_LT (ticks, 100);

    // What wakes it: a change of the song, another selection, the main
    // window's tick while the song plays or the controller works.
    const struct
    {
        const char* what;
        std::function<void()> wake;
    } wakers[] = {
        { "a change", [&]
          { session.tree.getChildWithProperty (ids::id, "a").setProperty (ids::compOn, true, nullptr); } },
        { "another selection", [&]
          { select ("b"); } },
        { "the main window", [&]
          { p.wake(); } },
    };
    for (const auto& w : wakers)
    {
        // The timer must be at rest before each waker is tried, or a running timer would prove
        // nothing. Every round therefore ends by ticking it to rest again.
        ASSERT_FALSE (Access::ticking (p)) << w.what;
        w.wake();
        EXPECT_TRUE (Access::ticking (p)) << w.what;
        controllerIdle();
        // There is no lower bound here, unlike above, because the wait for the controller may
        // already have used some of the quiet ticks.
        EXPECT_LT (ticksToRest(), 100) << w.what;
    }

    // Hidden, nothing wakes it; playing, it never rests; the master's page
    // keeps its live parts ticking.
    p.setVisible (false);
    p.wake();
    EXPECT_FALSE (Access::ticking (p));
    p.setVisible (true);
    engine.playing.store (true);
    // 200 ticks are twice the bound within which a stopped and quiet panel came to rest, so a
    // timer still running now is being kept awake.
    for (int i = 0; i < 200; ++i)
        Access::timerFires (p);
    EXPECT_TRUE (Access::ticking (p)) << "playing";
    engine.playing.store (false);
    select (masterChannelId());
    for (int i = 0; i < 200; ++i)
        Access::timerFires (p);
    EXPECT_TRUE (Access::ticking (p)) << "the master";
}

TEST_F (Panel, ActiveEffectsOfTheShownChannel)
{
    auto track = addNode ("a", "Vocal");
    // The compressor is switched on before the gate, but the list must come back in the order of
    // the chain, gate first. The same is tried on the master below, where the limiter is set
    // before the multiband.
    track.setProperty (ids::compOn, true, nullptr);
    track.setProperty (ids::gateOn, true, nullptr);
    auto& p = makePanel();
    EXPECT_TRUE (p.activeMasterEffects().isEmpty());
    select ("a");
    EXPECT_EQ (p.activeMasterEffects(), juce::StringArray ({ "Gate", "Comp" }));
    select (masterChannelId());
    // The master's equaliser counts as active although no property was set for it. The master's
    // switches are properties of the song's tree itself, not of a track.
    EXPECT_EQ (p.activeMasterEffects(), juce::StringArray ({ "EQ" }));
    session.tree.setProperty (ids::limiterOn, true, nullptr);
    session.tree.setProperty (ids::mbOn, true, nullptr);
    EXPECT_EQ (p.activeMasterEffects(), juce::StringArray ({ "EQ", "Multiband", "Limiter" }));
}

TEST_F (Panel, PlayingFeedsTheCurveAndStoppedNothingRepaints)
{
    auto track = addFileTrack (writeTone ("tone.wav", 1000.0, 4.0));
    auto& p = makePanel();
    p.setVisible (true);
    select (Session::getTrackId (track));
    auto& curve = Access::curve (Access::eqSection (*p.getContent()));
    Access::tick (p);
    EXPECT_FALSE (curve.isSpectrumRunning()) << "no sound yet";

    startPlaying();
    // Each round lets the engine play on, hands its sound to the curve by the panel's tick and
    // then moves the spectrum one step. The order matters: the spectrum can show only what the
    // tick has passed on.
    for (int tick = 0; tick < 10; ++tick)
    {
        pumpTick();
        Access::tick (p);
        ASSERT_TRUE (curve.isSpectrumRunning());
        Access::spectrumTick (curve);
    }
    const auto& analyser = Access::analyser (curve);
    // The tone is at 1000 Hz, so its peak has to stand in the narrow range around it.
    EXPECT_GT (analyser.peakInRange (980.0, 1020.0, 48000.0), -40.0f);

    // Stopped: the spectrum falls and rests, then the ticks repaint nothing.
    engine.playing.store (false);
    // The spectrum needs some ticks to fall before it stops by itself. The limit of 200 keeps a
    // spectrum that does not stop from hanging the test, and the check after the loop then fails.
    for (int tick = 0; tick < 200 && curve.isSpectrumRunning(); ++tick)
    {
        pumpTick();
        Access::tick (p);
        Access::spectrumTick (curve);
    }
    EXPECT_FALSE (curve.isSpectrumRunning());
    for (int tick = 0; tick < 30; ++tick)
        Access::tick (p); // the meters fall to 0
    // The counter is attached after the spectrum and the meters have settled, so the repaints of
    // their fall are not counted. From here on even a single repaint means that a tick redraws
    // something that has not changed.
    int& repaints = testing_support::RepaintCounter::attachTo (p);
    for (int tick = 0; tick < 30; ++tick)
    {
        pumpTick();
        Access::tick (p);
    }
    EXPECT_EQ (repaints, 0);
    EXPECT_FALSE (curve.isSpectrumRunning());
}

// The equaliser curve and the multiband picture are opaque so that their
// spectrum's repaints leave the panels under them alone: a track's panel and
// the master's two pages, playing, look as they did when those panels were
// painted under see-through plots.
TEST_F (Panel, TheOpaquePlotsLookAsTheSeeThroughOnesOverThePanel)
{
    auto track = addFileTrack (writeTone ("tone.wav", 1000.0, 4.0));
    auto& p = makePanel();
    p.setVisible (true);
    engine.multibandReduction[1].store (6.0f);
    startPlaying();
    const struct
    {
        bool master;
        // Page 0 of the master is the equaliser and page 1 the multiband. For a track the number
        // is not used.
        int page;
    } cases[] = { { false, 0 }, { true, 0 }, { true, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.master ? "master page " + std::to_string (c.page) : "track");
        select (c.master ? masterChannelId() : Session::getTrackId (track));
        auto* master = p.getMasterPanel();
        ASSERT_EQ (master != nullptr, c.master);
        if (master != nullptr)
            master->showPage (c.page);
        juce::Component* plot = nullptr;
        const SpectrumAnalyser* analyser = nullptr;
        if (master == nullptr || c.page == 0)
        {
            auto& curve = Access::curve (master != nullptr ? Access::eqPage (*master).section : Access::eqSection (*p.getContent()));
            plot = &curve;
            analyser = &Access::analyser (curve);
        }
        else
        {
            auto& view = Access::view (Access::multibandPage (*master));
            plot = &view;
            analyser = &Access::analyser (view);
        }
        for (int tick = 0; tick < 10; ++tick)
        {
            pumpTick();
            Access::tick (p);
            // The two plots have no common type for stepping their spectrum, so the kind chosen
            // above is found again by a cast.
            if (auto* curve = dynamic_cast<EqCurveView*> (plot))
                Access::spectrumTick (*curve);
            else
                Access::spectrumTick (*dynamic_cast<MultibandPanel::BandView*> (plot));
        }
        // Two pictures of an empty plot could be equal without testing the spectrum, so the tone
        // must be visible in it first.
        ASSERT_GT (analyser->peakInRange (980.0, 1020.0, 48000.0), -40.0f) << "a spectrum to draw";

        ASSERT_TRUE (plot->isOpaque());
        // Both pictures are taken without a tick in between, so the spectrum stands still and a
        // difference can come only from the opacity. While the plot is opaque, JUCE may leave out
        // the painting behind it; while it is not, the panel is painted there first.
        const auto opaque = p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f);
        plot->setOpaque (false);
        const auto seeThrough = p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f);
        // Set back before the pixels are compared, so the plot goes on as it was made.
        plot->setOpaque (true);

        int differing = 0;
        // All 1360 by 338 pixels count, not just those of the plot, because the change of opacity
        // also affects what its parents paint.
        for (int y = 0; y < p.getHeight(); ++y)
            for (int x = 0; x < p.getWidth(); ++x)
                differing += opaque.getPixelAt (x, y) != seeThrough.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        // Where the card shows in a corner, it was drawn.
        const auto area = p.getLocalArea (plot, plot->getLocalBounds());
        EXPECT_EQ (opaque.getPixelAt (area.getX(), area.getY()).getARGB(), palette::effectsCard);
        EXPECT_EQ (opaque.getPixelAt (area.getRight() - 1, area.getBottom() - 1).getARGB(), palette::effectsCard);
    }
}
