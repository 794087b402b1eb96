/*
 * Drives the Mixer page over a real session, controller and selection, and checks the row of
 * strips, the layout, the scrolling, the meters and the timer that feeds them. A test changes the
 * session tree or the selection, calls settle() so that the coalesced rebuild runs, then reads the
 * page through MixerViewTestAccess. Strips are compared by pointer where a rebuild must keep them.
 * The meter tests put peaks into the engine and call feedMeters() or tick() by hand, so they count
 * ticks instead of waiting for real time.
 */
#include "MixerFixture.h"
#include "MixerViewAccess.h"

#include "model/ParamIds.h"
#include "support/RepaintCounter.h"
#include "support/VirtualAudioDevice.h"
#include "ui/EngineView.h"
#include "ui/PeerMouse.h"

namespace
{
using Rect = juce::Rectangle<int>;

// The separator between the names in a strip's chain label, written as escaped bytes so that it
// does not depend on the encoding of the source file.
const juce::String midDot = juce::String::fromUTF8 (" \xc2\xb7 ");

// Owns the page under test. As a member of the derived class the view is destroyed before the
// members of MixerFixture, whose objects it is built on.
class MixerViewTest : public MixerFixture
{
protected:
    // The access returned holds references into the view, so it is good only until the next
    // makeView() replaces the page. The default 1200 x 640 is the size the pixel positions in the
    // tests are worked out for.
    MixerViewTestAccess makeView (int width = 1200, int height = 640)
    {
        view = std::make_unique<MixerView> (session, controller, engineView, selection);
        view->setSize (width, height);
        return MixerViewTestAccess (*view);
    }

    // Lets the coalesced rebuild and the change messages run.
    void settle() { testing_support::settleMessages(); }

    // Asks the page afresh on each call. A list kept from before a rebuild or a scroll shows the
    // old row, and may point at strips that have ended.
    std::vector<ChannelStrip*> strips() const { return MixerViewTestAccess (*view).strips(); }

    // The ids in row order, of the strips in view only: in a long row this is a window on the
    // session and not its whole list of tracks.
    juce::StringArray stripIds() const
    {
        juce::StringArray result;
        for (auto* strip : strips())
            result.add (strip->id);
        return result;
    }

    std::unique_ptr<MixerView> view;
};
} // namespace

// Goes from empty to one track and back by undo, so the hint is checked both when it leaves and
// when it returns.
TEST_F (MixerViewTest, AnEmptySessionShowsTheHintAndTheFirstTrackHidesIt)
{
    auto v = makeView();
    EXPECT_TRUE (strips().empty());
    EXPECT_TRUE (v.dropHint.isVisible());
    EXPECT_EQ (v.dropHint.getText(), "Drop audio files here, or click \"Add tracks...\"");
    for (auto* fixed : std::initializer_list<juce::Component*> { &v.delayStrip, &v.reverbStrip, &v.masterStrip })
        EXPECT_TRUE (fixed->isVisible() && ! fixed->getBounds().isEmpty());

    // The hint follows the language by itself.
    translation::setLanguage (translation::korean);
    settle();
    EXPECT_EQ (v.dropHint.getText(), translation::tr ("Drop audio files here, or click \"Add tracks...\""));
    EXPECT_TRUE (v.dropHint.getText().contains (juce::String::fromUTF8 ("\xed\x8c\x8c\xec\x9d\xbc"))) << "in Korean";
    // The language is set outside the view and would stay Korean for the tests that follow. The
    // checks before this line are EXPECTs, which do not end the test, so the line is reached even
    // when one fails.
    translation::setLanguage (translation::english);
    settle();

    addFileTrack (writeWav ("Lead.wav"));
    EXPECT_EQ (strips().size(), 0u) << "the row is rebuilt on the next turn of the message loop";
    settle();
    ASSERT_EQ (strips().size(), 1u);
    EXPECT_FALSE (v.dropHint.isVisible());

    session.undoManager.undo();
    settle();
    EXPECT_TRUE (strips().empty());
    EXPECT_TRUE (v.dropHint.isVisible());
}

// The strips are told apart by address: a kept strip is the same object, not just one with the
// same id.
TEST_F (MixerViewTest, StripsSurviveRebuildsWhileTheirNodeStays)
{
    for (const auto* id : { "a", "b", "c" })
        addNode (session, id, id, false);
    auto v = makeView();
    const auto before = strips();
    ASSERT_EQ (stripIds(), juce::StringArray ({ "a", "b", "c" }));

    // Several changes in one turn: one rebuild, one new strip, the others kept.
    const int rebuilds = v.getRebuildCount();
    // Opens a transaction of its own, so that the undo further down takes back the removal alone
    // and leaves this new order standing.
    session.undoManager.beginNewTransaction ("Reorder");
    session.tree.moveChild (0, 2, &session.undoManager);
    addNode (session, "d", "d", false);
    // After the move child 1 is "c". A change of output asks for a rebuild as well, and it has to
    // fold into the one that the move and the new track asked for.
    session.tree.getChild (1).setProperty (ids::output, "", nullptr);
    settle();
    EXPECT_EQ (v.getRebuildCount(), rebuilds + 1);
    // Moving index 0 to 2 turns a, b, c into b, c, a, and "d" joins at the end. In the list from
    // before, b was 1, c was 2 and a was 0, which gives the pairs below.
    EXPECT_EQ (stripIds(), juce::StringArray ({ "b", "c", "a", "d" }));
    EXPECT_EQ (strips()[0], before[1]);
    EXPECT_EQ (strips()[1], before[2]);
    EXPECT_EQ (strips()[2], before[0]) << "a moved node keeps its strip";
    EXPECT_EQ (strips()[0]->getX(), 0);
    // The third strip starts after two narrow ones: 2 x (92 + 6) = 196.
    EXPECT_EQ (strips()[2]->getX(), 196);

    // A node removed and brought back by undo is another strip.
    session.undoManager.beginNewTransaction ("Remove track");
    session.tree.removeChild (0, &session.undoManager);
    settle();
    EXPECT_EQ (stripIds(), juce::StringArray ({ "c", "a", "d" }));
    session.undoManager.undo();
    settle();
    EXPECT_EQ (stripIds(), juce::StringArray ({ "b", "c", "a", "d" }));
    // The old address of "b" would prove nothing, since a freed one can be used again. What counts
    // is that the strip now there holds the node that is back in the tree.
    EXPECT_EQ (strips()[0]->track, session.tree.getChild (0));
    EXPECT_EQ (strips()[1], before[2]);
}

TEST_F (MixerViewTest, RoutingAndBusNamesRebuildButTrackNamesDoNot)
{
    auto bus = addNode (session, "bus", "Drums", true);
    for (const auto* id : { "k", "s", "h" })
        addNode (session, id, id, false, "bus");
    auto v = makeView();
    auto* busStrip = v.findStrip ("bus");
    auto* kick = v.findStrip ("k");
    ASSERT_NE (busStrip, nullptr);
    EXPECT_EQ (busStrip->infoLabel.getText(), "Bus - 3 tracks");

    // The kick goes to the master by its own Output list.
    kick->outputBox.setSelectedId (1, juce::sendNotificationSync);
    // The list notified synchronously, so its handler has run and the undo step has its name
    // before anything is settled.
    EXPECT_EQ (undoName(), "Change output");
    settle();
    EXPECT_EQ (busStrip->infoLabel.getText(), "Bus - 2 tracks");

    // Counted only now, because the change of output above has already rebuilt the row.
    int rebuilds = v.getRebuildCount();
    session.tree.getChild (1).setProperty (ids::name, "Kick drum", &session.undoManager);
    settle();
    EXPECT_EQ (v.getRebuildCount(), rebuilds) << "a track's name shows on its own strip";
    EXPECT_EQ (kick->nameLabel.getText(), "Kick drum");

    bus.setProperty (ids::name, "Kit", &session.undoManager);
    settle();
    EXPECT_EQ (v.getRebuildCount(), rebuilds + 1);
    // The bus stands in the list of "k" too, although that track now plays to the master: the name
    // must change wherever the bus is offered, not only where it is chosen.
    for (const auto* id : { "k", "s", "h" })
        EXPECT_EQ (v.findStrip (id)->outputBox.getItemText (1), "Kit") << id;
    EXPECT_EQ (v.findStrip ("s")->outputBox.getText(), "Kit");
}

// The source is named by id on "bass", so taking "kick" out of the tree is a change at another
// node that the label on "bass" still has to follow.
TEST_F (MixerViewTest, RebuildsRecountDuckingWhenItsSourceComesAndGoes)
{
    auto source = addNode (session, "kick", "Kick", false);
    auto bass = addNode (session, "bass", "Bass", false);
    bass.setProperty (ids::duckSource, "kick", nullptr);
    bass.setProperty (ids::gateOn, true, nullptr);
    auto v = makeView();
    selection.select ("bass");
    settle();
    auto* strip = v.findStrip ("bass");
    EXPECT_EQ (strip->chainLabel.getText(), "Gate" + midDot + "Duck");

    session.undoManager.beginNewTransaction ("Remove track");
    session.tree.removeChild (source, &session.undoManager);
    settle();
    // The strip is kept and its label brought up to date in place, which is also why the same
    // pointer can be read again after the undo.
    EXPECT_EQ (v.findStrip ("bass"), strip);
    EXPECT_EQ (strip->chainLabel.getText(), "Gate");

    session.undoManager.undo();
    settle();
    EXPECT_EQ (strip->chainLabel.getText(), "Gate" + midDot + "Duck");
}

TEST_F (MixerViewTest, PageAndRowLayout)
{
    for (const auto* id : { "a", "b", "c" })
        addNode (session, id, id, false);
    auto v = makeView (1200, 640);
    EXPECT_EQ (v.viewport.getWidth(), 534);
    EXPECT_EQ (v.masterStrip.getWidth(), 320);
    // Counted from the right edge: 1200 - 16 - 320 - 14 - 140 puts the reverb at x = 710, and the
    // delay ends 6 px before it, at 704.
    EXPECT_EQ (v.reverbStrip.getBounds(), Rect (1200 - 16 - 320 - 14 - 140, 6, 140, 622));
    EXPECT_EQ (v.delayStrip.getRight(), v.reverbStrip.getX() - 6);

    selection.select ("b");
    settle();
    std::vector<int> xs, widths;
    for (auto* strip : strips())
    {
        xs.push_back (strip->getX());
        widths.push_back (strip->getWidth());
    }
    // The selected strip is 232 wide instead of 92, so the third starts at 98 + 232 + 6 = 336. The
    // row ends with that strip, without a gap after it: 336 + 92 = 428.
    EXPECT_EQ (xs, (std::vector<int> { 0, 98, 336 }));
    EXPECT_EQ (widths, (std::vector<int> { 92, 232, 92 }));
    EXPECT_TRUE (strips()[1]->isWide());
    EXPECT_EQ (v.content.getWidth(), 428);
    // The 428 px row fits the 534 px view, yet the strips leave the height of the scroll bar free.
    EXPECT_EQ (strips()[0]->getHeight(), v.viewport.getHeight() - v.viewport.getScrollBarThickness());
}

TEST_F (MixerViewTest, SelectingAStripOutOfSightScrollsItIn)
{
    for (int i = 0; i < 12; ++i)
        addNode (session, "t" + juce::String (i), "Track " + juce::String (i), false);
    auto v = makeView (1200, 640);
    EXPECT_EQ (v.viewport.getViewPositionX(), 0);

    selection.select ("t9");
    settle();
    const auto* nine = v.findStrip ("t9");
    EXPECT_EQ (nine->getX(), 9 * 98);
    // Scrolled just far enough to show the whole strip: it spans 882 to 1114, so a view of 534 px
    // starts at 580.
    EXPECT_EQ (v.viewport.getViewPositionX(), nine->getRight() - v.viewport.getViewWidth());

    // A strip already in sight does not move the row.
    const int scrolled = v.viewport.getViewPositionX();
    // With "t7" wide and "t9" narrow again, "t7" spans 686 to 918, inside the view from 580 to
    // 1114.
    selection.select ("t7");
    settle();
    EXPECT_EQ (v.viewport.getViewPositionX(), scrolled);

    // Nor does choosing the master or nothing.
    selection.select (masterChannelId());
    settle();
    // With no wide strip the row shrinks to 12 x 98 - 6 = 1170 px, which still allows a scroll of
    // up to 636, so 580 is not cut back.
    EXPECT_EQ (v.viewport.getViewPositionX(), scrolled);
}

// A song of many tracks: only the strips in view are components; they follow
// the scroll, the tree and the selection, and those scrolled away end on the
// next turn of the message loop.
TEST_F (MixerViewTest, OnlyTheStripsInViewAreMade)
{
    const int tracks = 3000;
    for (int i = 0; i < tracks; ++i)
        addNode (session, "t" + juce::String (i), "Track " + juce::String (i), false);
    auto v = makeView (1200, 640);
    // Counts the real children of the content, not the page's list: a strip scrolled away leaves
    // the list at once but stays a child until the next turn of the message loop.
    const auto components = [&v]
    {
        int count = 0;
        for (auto* child : v.content.getChildren())
            count += dynamic_cast<ChannelStrip*> (child) != nullptr ? 1 : 0;
        return count;
    };
    const auto idsFrom = [] (int first, int count)
    {
        juce::StringArray ids;
        for (int i = first; i < first + count; ++i)
            ids.add ("t" + juce::String (i));
        return ids;
    };
    EXPECT_EQ (v.rowSize(), (size_t) tracks);
    EXPECT_EQ (v.content.getWidth(), tracks * 98 - 6);
    // The view is 534 px wide: strips at 0, 98, ... 490 meet it.
    EXPECT_EQ (stripIds(), idsFrom (0, 6));
    EXPECT_EQ (components(), 6);

    // The view now covers 196050 to 196584. "t2000" ends at 196092 and still shows at the left;
    // "t2005" starts at 196490 and shows at the right; "t2006" would start at 196588, just
    // outside. That makes six again, and they are there without a settle.
    v.viewport.setViewPosition (2000 * 98 + 50, 0);
    EXPECT_EQ (stripIds(), idsFrom (2000, 6));
    EXPECT_EQ (v.findStrip ("t2000")->getX(), 2000 * 98);
    EXPECT_EQ (v.findStrip ("t0"), nullptr);
    settle();
    EXPECT_EQ (components(), 6) << "the strips scrolled away have ended";

    // A track removed before the view: the row moves up under the view.
    session.tree.removeChild (0, nullptr);
    settle();
    EXPECT_EQ (v.rowSize(), (size_t) tracks - 1);
    // The scroll position stays while each track moves up one place, so "t2001" takes the 196000
    // that "t2000" had.
    EXPECT_EQ (stripIds(), idsFrom (2001, 6));
    EXPECT_EQ (v.findStrip ("t2001")->getX(), 2000 * 98);

    // The last track selected: the row scrolls to its right end, the strip wide.
    selection.select ("t2999");
    settle();
    const auto* last = v.findStrip ("t2999");
    ASSERT_NE (last, nullptr);
    EXPECT_TRUE (last->isWide());
    // With 2999 tracks left, the last starts at 2998 x 98 = 293804 and is 232 wide, so the row
    // ends at 294036.
    EXPECT_EQ (last->getRight(), v.content.getWidth());
    EXPECT_EQ (v.viewport.getViewPositionX() + v.viewport.getViewWidth(), v.content.getWidth());
    EXPECT_EQ (stripIds()[stripIds().size() - 1], "t2999");
    settle();
    EXPECT_EQ (components(), stripIds().size());
}

TEST_F (MixerViewTest, InfoLinesFollowTheControllerAndNameFailedFiles)
{
    const auto bad = temp.dir.getChildFile ("Broken.wav");
    // Text under a .wav name gives a file that exists but cannot be decoded, so the load fails
    // after the track has been added.
    bad.replaceWithText ("not audio");
    auto v = makeView();
    session.addTracks ({ writeWav ("Good.wav", 2).getFullPathName(), bad.getFullPathName() });
    settle();
    ASSERT_EQ (strips().size(), 2u);
    for (const auto& track : session.tree)
        waitForLoad (track);

    EXPECT_EQ (strips()[0]->infoLabel.getText(), "Stereo");
    EXPECT_EQ (strips()[1]->infoLabel.getText(), "Load failed");
    const auto* runtime = controller.findRuntime (strips()[1]->id);
    ASSERT_NE (runtime, nullptr);
    EXPECT_EQ (strips()[1]->infoLabel.getTooltip(), runtime->loadError);

    // Its meter stays silent.
    v.feedMeters();
    EXPECT_FLOAT_EQ (strips()[1]->meter.channel (0).level, meters::floorDb);
}

// Taking a peak reads it and sets it back to 0, so a second reader in the same tick would find
// silence. One feedMeters() serves the strips and the master together.
TEST_F (MixerViewTest, EachPeakIsTakenOncePerTick)
{
    auto track = addNode (session, "bus", "Bus", true); // a bus has an engine track at once
    addNode (session, "t", "No audio", false);
    auto v = makeView();
    const auto* runtime = controller.findRuntime ("bus");
    ASSERT_NE (runtime, nullptr);
    ASSERT_NE (runtime->engineTrack, nullptr);

    runtime->engineTrack->peak[0].store (0.5f);
    runtime->engineTrack->peak[1].store (0.25f);
    engine.masterPeak[0].store (1.0f);
    v.feedMeters();
    auto* strip = v.findStrip ("bus");
    // A gain of 0.5 is about -6 dB and 0.25 about -12 dB; unlike values show that the two channels
    // are not swapped.
    EXPECT_NEAR (strip->meter.channel (0).level, juce::Decibels::gainToDecibels (0.5f), 0.01f);
    EXPECT_NEAR (strip->meter.channel (1).level, juce::Decibels::gainToDecibels (0.25f), 0.01f);
    EXPECT_EQ (runtime->engineTrack->peak[0].load(), 0.0f) << "taken: the next hold starts";
    EXPECT_EQ (engine.masterPeak[0].load(), 0.0f);
    EXPECT_NEAR (v.masterStrip.meter.channel (0).level, 0.0f, 0.01f);

    // Without new audio the next tick reads 0: the shown level falls.
    const float shown = strip->meter.channel (0).level;
    v.feedMeters();
    EXPECT_LT (strip->meter.channel (0).level, shown);
    EXPECT_FLOAT_EQ (v.findStrip ("t")->meter.channel (0).level, meters::floorDb) << "no runtime yet: silent";
}

TEST_F (MixerViewTest, PlayingOnTheDeviceMovesTheTrackMasterAndLoudnessMeters)
{
    auto track = addFileTrack (writeWav ("Lead.wav", 2, 2.0));
    auto quiet = addNode (session, "bus", "Empty bus", true);
    auto v = makeView();
    waitForLoad (track);
    settle();

    virtualaudio::Config config;
    virtualaudio::Device device ("Virtual device", config, {});
    juce::BigInteger outs;
    outs.setRange (0, 2, true);
    device.open ({}, outs, config.sampleRate, config.blockSize);
    device.start (&engine);
    engineView.play();

    auto* strip = v.findStrip (Session::getTrackId (track));
    ASSERT_NE (strip, nullptr);
    const auto loudnessBefore = v.masterStrip.loudness.momentaryText();
    // Pumping and feeding take turns, as audio and timer would. The twenty rounds make 32000
    // samples, about two thirds of a second.
    for (int tick = 0; tick < 20; ++tick)
    {
        device.pump (1600); // 33 ms of audio per tick
        v.feedMeters();
    }
    // The file is a sine of 0.25: -12 dB at the track and (panned centre) near it at the master.
    EXPECT_GT (strip->meter.channel (0).level, -20.0f);
    EXPECT_LT (strip->meter.channel (0).level, -6.0f);
    EXPECT_GT (v.masterStrip.meter.channel (0).level, -30.0f);
    EXPECT_FLOAT_EQ (v.findStrip ("bus")->meter.channel (0).level, meters::floorDb);
    EXPECT_NE (v.masterStrip.loudness.momentaryText(), loudnessBefore);
    device.close();
    juce::ignoreUnused (quiet);
}

TEST_F (MixerViewTest, SilentTicksRepaintNothingAfterTheMetersFell)
{
    auto bus = addNode (session, "bus", "Bus", true);
    addNode (session, "t", "Track", false);
    auto v = makeView();
    const auto* runtime = controller.findRuntime ("bus");
    ASSERT_NE (runtime, nullptr);
    runtime->engineTrack->peak[0].store (0.8f);
    engine.masterPeak[1].store (0.8f);

    // Attached after the page is built, so its construction is not counted. The reference is to
    // the live counter, and setting it to 0 further down starts a new count.
    int& repaints = testing_support::RepaintCounter::attachTo (v.view);
    v.feedMeters();
    EXPECT_GT (repaints, 0) << "a peak shows";

    // The levels fall and the held peaks run out (45 ticks), then all is still.
    for (int tick = 0; tick < 200; ++tick)
        v.feedMeters();
    repaints = 0;
    for (int tick = 0; tick < 100; ++tick)
        v.feedMeters();
    EXPECT_EQ (repaints, 0);
    juce::ignoreUnused (bus);
}

// Walks the timer through its states in order: not shown, shown, hidden by itself, hidden with its
// window, run down to rest, woken, and held awake by playback.
TEST_F (MixerViewTest, TheMeterTimerRestsWhileHiddenAndOnceStoppedAndFallen)
{
    addNode (session, "t", "Track", false);
    auto v = makeView();
    EXPECT_FALSE (v.isTimerRunning()) << "not shown yet";

    juce::Component window;
    window.setSize (1200, 640);
    // Adds the page without showing it, so that the setVisible() below is what starts the timer.
    window.addChildComponent (v.view);
    uitest::OnDesktop shown (window, { 100, 100, 1200, 640 });
    v.view.setVisible (true);
    EXPECT_TRUE (v.isTimerRunning()) << "shown";
    v.view.setVisible (false);
    EXPECT_FALSE (v.isTimerRunning()) << "the page hidden";
    v.view.setVisible (true);
    window.setVisible (false);
    // Hiding the window leaves the page's own visible flag set, so the check comes after one tick,
    // in which the page can find that it no longer shows.
    v.tick();
    EXPECT_FALSE (v.isTimerRunning()) << "its window hidden";
    window.setVisible (true);
    // The page's own visibility is switched off and on to get the timer running again after the
    // window is back.
    v.view.setVisible (false);
    v.view.setVisible (true);
    ASSERT_TRUE (v.isTimerRunning());

    // A peak, then silence: the timer runs until the meters have fallen and a
    // second has passed, then rests.
    engine.masterPeak[0].store (0.8f);
    int ticks = 0;
    // The limit of 1000 turns a timer that never rests into a failed check below instead of an
    // endless loop.
    while (v.isTimerRunning() && ticks < 1000)
    {
        v.tick();
        ++ticks;
    }
    // The held peak must run out first, and then about a second more must pass, which is 30 ticks
    // of 33 ms.
    EXPECT_GT (ticks, meters::peakHoldTicks + 30);
    EXPECT_LT (ticks, 400);
    EXPECT_TRUE (v.masterStrip.meter.isAtRest());

    // What wakes it: a change of the song, a press on the page, another song, playback.
    const struct
    {
        const char* what;
        std::function<void()> wake;
    } wakers[] = {
        { "a change", [&]
          { session.tree.getChild (0).setProperty (ids::gainDb, -3.0, nullptr); } },
        { "a press", [&]
          { uitest::PeerMouse (v.view).click (v.view.getLocalBounds().getCentre().toFloat()); } },
        { "another song", [&]
          { session.startNewSong(); } },
        { "playback", [&]
          { v.view.wake(); } },
    };
    // Each waker must find the timer at rest, or a timer still running from the one before would
    // pass for woken. The change of gain comes before the new song because it needs the track at
    // child 0.
    for (const auto& w : wakers)
    {
        for (int i = 0; i < 100 && v.isTimerRunning(); ++i)
            v.tick();
        ASSERT_FALSE (v.isTimerRunning()) << w.what;
        w.wake();
        EXPECT_TRUE (v.isTimerRunning()) << w.what;
    }

    // While the song plays it never rests, silent or not.
    engine.playing.store (true);
    // Twice the 100 ticks that were enough for the timer to come to rest above.
    for (int i = 0; i < 200; ++i)
        v.tick();
    EXPECT_TRUE (v.isTimerRunning());
    engine.playing.store (false);
    // The window is local and ends with this test, while the page belongs to the fixture and lives
    // longer, so the two are parted here.
    window.removeChildComponent (&v.view);
}
