/*
 * Drives a MasterStrip with simulated mouse and keyboard input and compares three things after
 * each gesture: what the strip shows, what the session tree stores and what the undo history
 * holds. The fixture builds a new strip for every test on the session, engine view and selection
 * it inherits, and the strip has to be gone before the base fixture tears down. Data is followed
 * both ways, from the controls into the tree and from tree changes back to the controls. Selection
 * changes reach the colours through a message, so tests that look at them pump messages first. The
 * last tests add the two return strips, for metering and tooltips.
 */
#include "StripFixture.h"

#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "support/RepaintCounter.h"
#include "ui/MouseEvents.h"
#include "ui/PeerMouse.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"
#include "views/mixer/MasterStrip.h"
#include "views/mixer/MixerLayout.h"
#include "views/mixer/ReturnStrip.h"

namespace
{
using strippictures::pixelIs;
using striptest::shownText;

// Holds one strip at a fixed size of 200 x 520, so a test can aim at pixel positions without
// laying anything out. Tests that need other sizes change the bounds themselves.
class MasterStripTest : public striptest::StripFixture
{
protected:
    void SetUp() override
    {
        // The base goes first: the strip's constructor is handed the session, the engine view and
        // the selection of the base class.
        striptest::StripFixture::SetUp();
        strip = std::make_unique<MasterStrip> (session, engineView, selection);
        // The strip needs a size before a test uses it: dragFader and thumbInk turn values into
        // pixels through the fader's width and getPositionOfValue, which mean nothing on an empty
        // fader.
        strip->setBounds (0, 0, 200, 520);
    }

    void TearDown() override
    {
        // Reverse order of SetUp: the strip is destroyed while the objects it was built on are
        // still as the tests left them.
        strip.reset();
        striptest::StripFixture::TearDown();
    }

    // Reads the tree and not the fader, so a test can tell a value that was stored from one that
    // is merely shown. The fallback of -100 is far from every gain expected here, so it can't pass
    // for a real result.
    double storedGain() const { return props::readDouble (session.tree, ids::masterGainDb, -100.0); }

    // Presses the fader's cap where the value sits and drags it to the other value.
    void dragFader (double from, double to)
    {
        // The events go to the fader itself, so the points below are in its own coordinates, not
        // the strip's.
        uitest::MouseEvents mouse (strip->fader);
        const float x = (float) strip->fader.getWidth() * 0.5f;
        const juce::Point<float> start (x, strip->fader.getPositionOfValue (from));
        const juce::Point<float> end (x, strip->fader.getPositionOfValue (to));
        mouse.press (start);
        // Ten moves of equal pixel length instead of one jump, so that one gesture can cause
        // several writes. Without that, a test could not tell one undo step per gesture from one
        // undo step per write.
        for (int i = 1; i <= 10; ++i)
            mouse.drag (start + (end - start) * ((float) i / 10.0f));
        mouse.release (end);
    }

    // Accent or soft-white pixels of the fader's thumb line.
    int thumbInk (const juce::Image& picture, juce::uint32 colour) const
    {
        // getPositionOfValue counts from the fader's top; adding the fader's y gives a row in a
        // picture of the strip. The picture therefore has to be a snapshot of the strip, not of a
        // page around it. The search area covers 3 px above and 3 px below that row.
        const auto y = strip->fader.getY() + juce::roundToInt (strip->fader.getPositionOfValue (strip->fader.getValue()));
        const auto area = juce::Rectangle<int> (strip->fader.getX(), y - 3, strip->fader.getWidth(), 6);
        return strippictures::inkOf (picture, area, juce::Colour (colour));
    }

    // A pointer and not a plain member, so that SetUp can create the strip after the base is ready
    // and TearDown can destroy it before the base is.
    std::unique_ptr<MasterStrip> strip;
};
} // namespace

TEST_F (MasterStripTest, ANewProjectShowsTheEqLitAndTheOtherStagesDark)
{
    EXPECT_TRUE (strip->eqToggle.getToggleState());
    EXPECT_FALSE (strip->multibandToggle.getToggleState());
    EXPECT_FALSE (strip->imagerToggle.getToggleState());
    EXPECT_FALSE (strip->limiterToggle.getToggleState());
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), 0.0);
    EXPECT_EQ (strip->title.getText(), "MASTER");
    EXPECT_EQ (strip->outputLabel.getText(), "Stereo out");
    // Both start as true, so a false below can only have come from the label. A label that lets
    // clicks through leaves them to the strip behind it, which is how a press on this text can
    // select the master.
    bool labelClicks = true, labelChildClicks = true;
    strip->outputLabel.getInterceptsMouseClicks (labelClicks, labelChildClicks);
    EXPECT_FALSE (labelClicks);
    EXPECT_EQ (strip->genrePresetButton.getButtonText(), "Genre preset...");
    EXPECT_EQ (strip->matchLoudnessButton.getButtonText(), "Match loudness for streaming...");
    for (auto* toggle : { &strip->eqToggle, &strip->multibandToggle, &strip->imagerToggle, &strip->limiterToggle })
        EXPECT_EQ (toggle->findColour (juce::TextButton::buttonOnColourId).getARGB(), palette::accent);
    for (auto* button : { &strip->genrePresetButton, &strip->matchLoudnessButton })
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId).getARGB(), palette::accent);
    EXPECT_EQ (strip->fader.getTooltip(), "Master volume (double-click for 0 dB). It comes before the imager and the limiter.");
    EXPECT_EQ (strip->limiterToggle.getTooltip(),
               "Limiter on / off: keeps the output under the ceiling, so the mix can be made louder");
    // For the meter and the loudness ring just the start of the tip is compared, so the
    // explanation after it can be reworded without touching this test.
    EXPECT_TRUE (strip->meter.getTooltip().startsWith ("Level of the final mix, after the limiter."));
    EXPECT_TRUE (strip->loudness.getTooltip().startsWith ("Loudness of the output in LUFS."));
    EXPECT_EQ (strip->loudness.integratedText(), "--.-"); // updated once: no measurement yet

    // Showing it wrote nothing.
    EXPECT_TRUE (session.tree.isEquivalentTo (Session().tree));
    // The comparison above finds a changed value; this also finds a recorded write that was later
    // put back to where it was.
    EXPECT_FALSE (session.undoManager.canUndo());
}

TEST_F (MasterStripTest, TheFaderFrom0ToMinus6IsOneNamedStepAndUndoMovesItBack)
{
    uitest::WriteCounter writes (session.tree, ids::masterGainDb);
    dragFader (0.0, -6.0);

    // The drag ends at a pixel position that is turned back into a value, hence the tolerance. The
    // next check is exact, because the tree must hold the very number that the fader shows.
    EXPECT_NEAR (strip->fader.getValue(), -6.0, 0.15);
    EXPECT_DOUBLE_EQ (storedGain(), strip->fader.getValue());
    // More than one write but a single undo step: the writes of one drag have to share one
    // transaction.
    EXPECT_GT (writes.writes, 1);
    EXPECT_EQ (undoSteps(), 1);
    EXPECT_EQ (session.undoManager.getUndoDescription(), "Change master volume");

    // Starts the count again, so that it covers the undo alone. A fader that answered the tree's
    // change with a write of its own would bring it to 2 and could add a new step.
    writes.writes = 0;
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), 0.0);
    EXPECT_DOUBLE_EQ (storedGain(), 0.0);
    EXPECT_EQ (writes.writes, 1); // the undo itself: the fader wrote nothing back
    EXPECT_FALSE (session.undoManager.canUndo());
}

TEST_F (MasterStripTest, ALoudnessMatchOrAnUndoMidDragEndsTheDrag)
{
    uitest::MouseEvents mouse (strip->fader);
    const float x = (float) strip->fader.getWidth() * 0.5f;
    auto yOf = [this] (double value)
    { return strip->fader.getPositionOfValue (value); };

    // A match that writes the fader while it is held: its step stays whole.
    mouse.press ({ x, yOf (0.0) });
    for (int i = 1; i <= 5; ++i)
        mouse.drag ({ x, yOf (-0.6 * i) });
    // Proves that the drag was really writing before the match cuts in; if it were not, the rest
    // would pass without testing anything. The five moves lead from -0.6 to -3.0 dB.
    ASSERT_LT (storedGain(), -1.0);
    session.undoManager.beginNewTransaction ("Match loudness");
    session.tree.setProperty (ids::masterGainDb, -2.0, &session.undoManager);
    // Closes the named step, so that a later write can't slip into it.
    session.undoManager.beginNewTransaction();
    // The mouse keeps moving from -3.6 to -6.0 dB with the button still down. The stored gain must
    // stay at -2.0, the match's value, until the release and after it.
    for (int i = 1; i <= 5; ++i)
        mouse.drag ({ x, yOf (-3.0 - 0.6 * i) });
    mouse.release ({ x, yOf (-6.0) });
    EXPECT_DOUBLE_EQ (storedGain(), -2.0);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), -2.0);
    // The newest step comes first. The half-finished drag keeps its own step under the match, and
    // the moves after the match have added none.
    EXPECT_EQ (session.undoManager.getUndoDescriptions(), juce::StringArray ({ "Match loudness", "Change master volume" }));

    // An undo under a held drag: nothing written after it, no unnamed step.
    mouse.press ({ x, yOf (-2.0) });
    for (int i = 1; i <= 5; ++i)
        mouse.drag ({ x, yOf (-2.0 - 0.8 * i) });
    // Takes back the second drag while it is still held, which returns the gain from about -6.0 to
    // -2.0 dB.
    session.undoManager.undo();
    for (int i = 1; i <= 5; ++i)
        mouse.drag ({ x, yOf (-6.0 - 0.8 * i) });
    mouse.release ({ x, yOf (-10.0) });
    EXPECT_DOUBLE_EQ (storedGain(), -2.0);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), -2.0);
    EXPECT_EQ (session.undoManager.getUndoDescriptions(), juce::StringArray ({ "Match loudness", "Change master volume" }));
    // The redo entry is the sensitive part: JUCE's UndoManager drops the steps that could be
    // redone as soon as a new action is performed, so a single late write from the drag would
    // empty this list.
    EXPECT_EQ (session.undoManager.getRedoDescriptions(), juce::StringArray ({ "Change master volume" }));
}

TEST_F (MasterStripTest, EveryOtherFaderGestureIsOneNamedStepToo)
{
    // Written without the undo manager, so the history is still empty and the step counts below
    // start from 0.
    session.tree.setProperty (ids::masterGainDb, -6.0, nullptr); // as a loaded project has it
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), -6.0);
    // On the cap: a press elsewhere on the fader would move it there first.
    const juce::Point<float> centre ((float) strip->fader.getWidth() * 0.5f, strip->fader.getPositionOfValue (-6.0));

    uitest::MouseEvents (strip->fader).doubleClick (centre);
    EXPECT_DOUBLE_EQ (storedGain(), 0.0);
    EXPECT_EQ (undoSteps(), 1);

    uitest::MouseEvents (strip->fader).wheel (centre, -0.25f);
    // Compared by sign alone: the double-click left the gain at 0, and how far one wheel move goes
    // is not fixed here.
    EXPECT_LT (storedGain(), 0.0);
    EXPECT_EQ (undoSteps(), 2);

    {
        uitest::OnDesktop shown (*strip, { 100, 60, 200, 520 }); // typing needs the focus
        ASSERT_TRUE (striptest::typeInto (strip->fader, "-3"));
    }
    EXPECT_DOUBLE_EQ (storedGain(), -3.0);
    EXPECT_EQ (undoSteps(), 3);
    // Takes back the typed value, the wheel move and the double-click in turn, checking the name
    // of each step before it is undone.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (session.undoManager.getUndoDescription(), "Change master volume");
        session.undoManager.undo();
    }
    // Back at -6 and not at the default of 0, since the first write never was a step.
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), -6.0);
}

TEST_F (MasterStripTest, AnOutsideChangeMovesTheFaderWithoutASecondStep)
{
    uitest::WriteCounter writes (session.tree, ids::masterGainDb);
    session.undoManager.beginNewTransaction ("Match loudness");
    // Two properties change inside one transaction, so a single undo has to bring back both the
    // fader and the limiter switch.
    session.tree.setProperty (ids::masterGainDb, -3.5, &session.undoManager);
    session.tree.setProperty (ids::limiterOn, true, &session.undoManager);
    session.undoManager.beginNewTransaction();

    EXPECT_DOUBLE_EQ (strip->fader.getValue(), -3.5);
    EXPECT_TRUE (strip->limiterToggle.getToggleState());
    // The one write is the outside one. The fader has to follow the tree without storing the value
    // it was just given.
    EXPECT_EQ (writes.writes, 1);
    EXPECT_EQ (undoSteps(), 1);

    writes.writes = 0;
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), 0.0);
    EXPECT_FALSE (strip->limiterToggle.getToggleState());
    EXPECT_EQ (writes.writes, 1);
    EXPECT_FALSE (session.undoManager.canUndo());

    // A property of another node with the same name is not the master's.
    juce::ValueTree track (ids::TRACK);
    // The track joins the tree before its property is set, because a ValueTree listener also hears
    // of changes in child nodes. A strip that looked at the property's name alone would jump to
    // -20 here.
    session.tree.appendChild (track, nullptr);
    track.setProperty (ids::masterGainDb, -20.0, nullptr);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), 0.0);
}

TEST_F (MasterStripTest, AClickOnLimiterSwitchesItAndSelectsTheMaster)
{
    // Starts from another selection, so that both the plain look and the later change to the
    // master are really shown. The pump lets the strip take in that selection before its picture
    // is taken.
    selection.select ("some-track");
    testing_support::pumpPendingMessages();
    uitest::OnDesktop shown (*strip, { 100, 60, 200, 520 });
    const auto plain = strippictures::snapshot (*strip);
    EXPECT_GT (thumbInk (plain, palette::textSoft), 10);
    EXPECT_EQ (thumbInk (plain, palette::accent), 0);

    uitest::PeerMouse mouse (*strip);
    mouse.click (strip->limiterToggle.getBounds().toFloat().getCentre());
    // The switch, the stored value and the selection are right as soon as the click returns; the
    // colours are what has to wait for a message. The single undo step is the switch, as selecting
    // adds none.
    EXPECT_TRUE ((bool) session.tree[ids::limiterOn]);
    EXPECT_TRUE (strip->limiterToggle.getToggleState());
    EXPECT_EQ (undoSteps(), 1);
    EXPECT_TRUE (selection.isMaster());

    // The selection's message comes on the next turn: then the selected look.
    testing_support::pumpMessagesUntil ([this]
                                        { return strip->fader.findColour (juce::Slider::thumbColourId).getARGB() == palette::accent; });
    // The wait above has no check of its own, so the colour is asserted once more after it.
    EXPECT_EQ (strip->fader.findColour (juce::Slider::thumbColourId).getARGB(), palette::accent);
    const auto selected = strippictures::snapshot (*strip);
    EXPECT_GT (thumbInk (selected, palette::accent), 10);

    // Selecting a track elsewhere gives the plain look back.
    selection.select ("some-track");
    testing_support::pumpMessagesUntil ([this]
                                        { return strip->fader.findColour (juce::Slider::thumbColourId).getARGB() == palette::textSoft; });
    EXPECT_EQ (strip->fader.findColour (juce::Slider::thumbColourId).getARGB(), palette::textSoft);
    mouse.leave();
}

TEST_F (MasterStripTest, EveryPressOnTheStripSelectsTheMasterAndTheButtonsCallTheirFlows)
{
    uitest::OnDesktop shown (*strip, { 100, 60, 200, 520 });
    uitest::PeerMouse mouse (*strip);

    // Without callbacks a press only selects.
    mouse.click (strip->matchLoudnessButton.getBounds().toFloat().getCentre());
    EXPECT_TRUE (selection.isMaster());

    int genre = 0;
    // Keeps the address of the component passed to the callback, so that the test can tell it was
    // the pressed button and not the strip.
    juce::Component* anchor = nullptr;
    strip->onGenrePreset = [&]
    { ++genre; };
    strip->onMatchLoudness = [&] (juce::Component& c)
    { anchor = &c; };

    struct Row
    {
        const char* where;
        juce::Rectangle<int> area;
    };
    // The areas are the real bounds of the parts, so the clicks follow the layout. The exception
    // is the bare strip: its centre at (6, 302) lies in the left margin of 12 px, where no part of
    // the strip is placed.
    const Row rows[] = {
        { "genre preset", strip->genrePresetButton.getBounds() },
        { "match loudness", strip->matchLoudnessButton.getBounds() },
        { "title", strip->title.getBounds() },
        { "output label", strip->outputLabel.getBounds() },
        { "loudness ring", strip->loudness.getBounds() },
        { "meter", strip->meter.getBounds() },
        { "bare strip", { 4, 300, 4, 4 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.where);
        // Selects something else before each click; otherwise the first row would make the
        // remaining ones pass.
        selection.select ("some-track");
        mouse.click (row.area.toFloat().getCentre());
        EXPECT_TRUE (selection.isMaster());
    }
    // Exactly 1: the button's own row calls the flow once, and a press on another part must not
    // call it.
    EXPECT_EQ (genre, 1);
    EXPECT_EQ (anchor, &strip->matchLoudnessButton);
    EXPECT_FALSE (session.undoManager.canUndo()); // none of these is an edit
    mouse.leave();
}

TEST_F (MasterStripTest, LayoutAtWidth200)
{
    strip->setSize (200, 520);
    // The width adds up as 12 + 108 + 10 + 58 + 12 = 200: margin, left area, gap, right column,
    // margin.
    const auto& s = *strip;
    // Right column of 58: fader 38, a 2 px gap, meter 18.
    EXPECT_EQ (s.fader.getBounds(), juce::Rectangle<int> (130, 12, 38, 496));
    EXPECT_EQ (s.meter.getBounds(), juce::Rectangle<int> (170, 16, 18, 466));
    // Left area of 108: 54 for each header label.
    EXPECT_EQ (s.title.getBounds(), juce::Rectangle<int> (12, 12, 54, 22));
    EXPECT_EQ (s.outputLabel.getBounds(), juce::Rectangle<int> (66, 12, 54, 22));
    // The left area is filled from the bottom up. This button ends at 508, 12 above the strip's
    // end; the next one sits 6 higher, and the two rows of switches follow above a gap of 8. Each
    // switch is (108 - 6) / 2 = 51 wide.
    EXPECT_EQ (s.matchLoudnessButton.getBounds(), juce::Rectangle<int> (12, 478, 108, 30));
    EXPECT_EQ (s.genrePresetButton.getBounds(), juce::Rectangle<int> (12, 442, 108, 30));
    EXPECT_EQ (s.imagerToggle.getBounds(), juce::Rectangle<int> (12, 409, 51, 25));
    EXPECT_EQ (s.limiterToggle.getBounds(), juce::Rectangle<int> (69, 409, 51, 25));
    EXPECT_EQ (s.eqToggle.getBounds(), juce::Rectangle<int> (12, 380, 51, 25));
    // The ring gets the height that is left: from 40, 6 under the header, to 372, 8 above the
    // switches.
    EXPECT_EQ (s.loudness.getBounds(), juce::Rectangle<int> (12, 40, 108, 332));

    // Any size: the components take the layout's places.
    for (const auto size : { juce::Point<int> (320, 582), juce::Point<int> (200, 150), juce::Point<int> (10, 10) })
    {
        SCOPED_TRACE (size.toString());
        strip->setSize (size.x, size.y);
        // The expected places come from the layout function itself, so this part checks that the
        // strip applies them on a resize, not the numbers. At 10 x 10 the strip is smaller than
        // its own margins.
        const auto m = mixerlayout::masterStrip (size.x, size.y);
        EXPECT_EQ (s.loudness.getBounds(), m.loudness);
        EXPECT_EQ (s.multibandToggle.getBounds(), m.multiband);
        EXPECT_EQ (s.fader.getBounds(), m.fader);
        EXPECT_EQ (s.meter.getBounds(), m.meter);
    }
}

TEST_F (MasterStripTest, PicturesPlainAndSelected)
{
    // As wide as the page makes it at 1360 px.
    striptest::Page page;
    page.setSize (340, 602);
    page.addAndMakeVisible (*strip);
    strip->setBounds (10, 10, 320, 582);
    strip->meter.setLevels (1.2f, 0.05f); // left over 0 dB, right -26 dB

    const auto darkFace = strip->multibandToggle.findColour (juce::TextButton::buttonColourId);
    // A lit switch has a face one fifth of the way from the control colour to the accent.
    const auto litFace = juce::Colour (palette::control).interpolatedWith (juce::Colour (palette::accent), 0.2f);
    // Gives a point 4 px inside a part's left edge at half its height, to meet its face and not
    // its text. Adding the strip's position turns it into page coordinates.
    const auto inside = [this] (const juce::Component& c)
    { return c.getPosition() + strip->getPosition() + juce::Point<int> (4, c.getHeight() / 2); };

    struct Look
    {
        const char* name;
        juce::uint32 ground;
        juce::Colour edge;
    };
    const juce::Colour pageColour (palette::page);
    // The edge pixel: half covered by the ground, then the outline over it.
    const auto edgeOf = [&] (juce::uint32 ground, juce::uint32 outline)
    { return pageColour.overlaidWith (juce::Colour (ground).withAlpha (0.5f)).overlaidWith (juce::Colour (outline)); };
    // The plain look has to come first: the second row selects the master and nothing deselects it
    // again.
    const Look looks[] = {
        { "mixer-master-strip.png", palette::panel, edgeOf (palette::panel, palette::separator) },
        { "mixer-master-strip-selected.png", palette::raised, edgeOf (palette::raised, palette::accentOutline) },
    };
    for (const auto& look : looks)
    {
        SCOPED_TRACE (look.name);
        // The ground colour doubles as the mark of the selected row. The look changes by message,
        // so the picture must wait until the thumb has the accent colour.
        if (look.ground == palette::raised)
        {
            selection.select (masterChannelId());
            testing_support::pumpMessagesUntil ([this]
                                                { return strip->fader.findColour (juce::Slider::thumbColourId).getARGB() == palette::accent; });
        }
        // Pictures the page and not just the strip, because the edge pixel is blended with the
        // page's colour behind it.
        const auto image = strippictures::snapshot (page);
        ASSERT_TRUE (testing_support::writeScreenshot (image, look.name));

        // The strip starts at x = 10, so 14 is in its margin, 10 is its outline and 5 is still the
        // page.
        EXPECT_TRUE (pixelIs (image, "ground", 14, 300, juce::Colour (look.ground)));
        EXPECT_TRUE (testing_support::coloursNear (image.getPixelAt (10, 300), look.edge, 3, true)) << "left edge";
        EXPECT_TRUE (pixelIs (image, "page", 5, 300, pageColour));
        for (auto* toggle : { &strip->eqToggle, &strip->multibandToggle, &strip->imagerToggle, &strip->limiterToggle })
        {
            // EQ is the switch that is on in a new project, so its face is the lit one and the
            // other three are dark.
            const auto p = inside (*toggle);
            EXPECT_TRUE (pixelIs (image, toggle->getButtonText().toRawUTF8(), p.x, p.y,
                                  toggle == &strip->eqToggle ? litFace : darkFace));
        }
        // The meter: the clip light on, the right bar's low zone lit.
        const auto meter = strip->meter.getBounds() + strip->getPosition();
        EXPECT_TRUE (pixelIs (image, "clip light", meter.getX() + 2, meter.getY() + 2, juce::Colour (palette::clipOn)));
        EXPECT_TRUE (pixelIs (image, "right bar low", meter.getRight() - 3, meter.getBottom() - 3, juce::Colour (palette::accent)));
        // "MASTER" in light ink, the assistant buttons' texts in the accent.
        const auto title = strip->title.getBounds() + strip->getPosition();
        EXPECT_GT (testing_support::countInk (image, title, [] (juce::Colour c)
                                              { return testing_support::lighterThan (c, 0.6f); }),
                   20);
        const auto genre = strip->genrePresetButton.getBounds() + strip->getPosition();
        EXPECT_GT (strippictures::inkOf (image, genre, juce::Colour (palette::accent)), 10);
    }
}

TEST_F (MasterStripTest, ASilentTickRepaintsNothingAndEachPeakIsTakenOnce)
{
    ReverbStrip reverb (session, engineView);
    DelayStrip delay (session, engineView);
    reverb.setBounds (0, 0, 200, 330);
    delay.setBounds (0, 0, 200, 260);
    // What the Mixer page does on each tick for these strips.
    const auto tick = [&]
    {
        // Taking a peak also resets it in the engine, so a tick must take each one once and hand
        // the result on; a second call in the same tick would find 0.
        const auto master = strip->engine.takeMasterPeak();
        strip->meter.setLevels (master.left, master.right);
        strip->loudness.update();
        const auto r = reverb.engine.takeReverbReturnPeak();
        reverb.meter.setLevels (r.left, r.right);
        const auto d = delay.engine.takeDelayReturnPeak();
        delay.meter.setLevels (d.left, d.right);
    };
    // References, so the sums below see later repaints. They are attached after the bounds are
    // set, which keeps the repaints of the first layout out of the count.
    int& masterRepaints = testing_support::RepaintCounter::attachTo (*strip);
    int& reverbRepaints = testing_support::RepaintCounter::attachTo (reverb);
    int& delayRepaints = testing_support::RepaintCounter::attachTo (delay);

    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ (masterRepaints + reverbRepaints + delayRepaints, 0);

    // One side of the master and one of the reverb get a peak, and the delay gets none. The delay
    // strip must therefore stay without a repaint in the same tick that redraws the other two.
    engine.masterPeak[0] = 0.5f;
    engine.reverbReturnPeak[1] = 0.25f;
    tick();
    EXPECT_GT (masterRepaints, 0);
    EXPECT_GT (reverbRepaints, 0);
    EXPECT_EQ (delayRepaints, 0);
    // The meters hold decibels: 20 * log10 (0.5) is -6.02 and 20 * log10 (0.25) is -12.04.
    EXPECT_NEAR (strip->meter.channel (0).level, -6.02f, 0.01f);
    EXPECT_NEAR (reverb.meter.channel (1).level, -12.04f, 0.01f);
    // Taken: the engine's values are back at 0 for the next tick.
    EXPECT_EQ (engine.masterPeak[0].load(), 0.0f);
    EXPECT_EQ (engine.reverbReturnPeak[1].load(), 0.0f);
}

TEST_F (MasterStripTest, EveryTooltipOfTheStripsHasItsKoreanText)
{
    // A tip must match its table key byte for byte, or Korean users read English.
    translation::setLanguage (translation::korean);
    ReverbStrip reverb (session, engineView);
    DelayStrip delay (session, engineView);
    int tips = 0;
    // A std::function and not a plain lambda, because the visitor has to call itself for the
    // children.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        {
            const auto tip = client->getTooltip();
            if (tip.isNotEmpty())
            {
                ++tips;
                const auto korean = TranslatingTooltipWindow::translateTip (tip);
                // Fails both on an empty translation and on one that just returns the English
                // text; the tip is printed to show which entry is meant.
                EXPECT_TRUE (korean.isNotEmpty() && korean != tip) << tip;
            }
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };
    // The strip.get() in this list is still the fixture's member: the loop variable of the same
    // name comes into scope after the list is evaluated.
    for (auto* strip : { static_cast<juce::Component*> (strip.get()), static_cast<juce::Component*> (&reverb),
                         static_cast<juce::Component*> (&delay) })
        visit (*strip);
    // Master: title, 4 switches, ring, 2 buttons, fader, meter; reverb: 1 + 6 + meter; delay: 2 + 4 + meter
    // (and the value boxes, which show their slider's tip).
    EXPECT_GE (tips, 10 + 8 + 7);
}
