/*
 * Tests three things the views rest on: an updater that folds many marks into one callback, a
 * language hook that re-texts a view and then lays it out, and a view that reads transport and
 * meters from the engine. Marks and language switches are delivered by the message loop, so these
 * tests make a change, pump messages and then look at what was recorded. The engine tests write
 * straight into the engine's fields and read back through the view, where a taken peak or
 * reduction drops to 0 and a dynamic gain stays.
 */
#include "engine/MixerEngine.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "ui/CoalescedUpdate.h"
#include "ui/EngineView.h"
#include "ui/LanguageAware.h"
#include "ui/Translation.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using testing_support::pumpMessagesUntil;
using testing_support::pumpPendingMessages;

//==============================================================================
// Coalescing: tree callbacks mark, one update per message-loop turn.

namespace
{
// Separate bits, so the marks of one burst can be joined by a bitwise or: 1 | 2 = 3 reports both
// kinds in a single update.
enum : unsigned
{
    tracksChanged = 1,
    propertiesChanged = 2
};

// A view's share of a session tree: marks on every callback, counts updates.
struct MarkingListener : juce::ValueTree::Listener
{
    explicit MarkingListener (juce::ValueTree t)
        : tree (std::move (t))
    {
        // Registers on the member, not on the parameter: JUCE keeps listeners with the ValueTree
        // object they were added to, so that object has to live as long as the listening does.
        tree.addListener (this);
    }
    ~MarkingListener() override { tree.removeListener (this); }

    // Adding and removing set the same bit, so a burst that does both still reports one kind of
    // change.
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { updater.mark (tracksChanged); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { updater.mark (tracksChanged); }
    // A listener on the root also hears its descendants, so a name or gain set on a track already
    // in the tree arrives here.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { updater.mark (propertiesChanged); }

    juce::ValueTree tree;
    // The flags of each update in order of arrival; the size is the number of updates run.
    std::vector<unsigned> updates;
    // Declared after the vector its callback writes to, so it is destroyed before that vector.
    CoalescedUpdate updater { [this] (unsigned what)
                              { updates.push_back (what); } };
};
} // namespace

TEST (CoalescedUpdate, ABurstOfTreeChangesInOneTurnGivesOneUpdate)
{
    juce::ValueTree session ("SESSION");
    MarkingListener view (session);

    // A project load: every track replaced, each with its properties.
    for (int i = 0; i < 32; ++i)
    {
        juce::ValueTree track ("TRACK");
        // Appended before its properties are set; set on a loose track, they would not reach the
        // session's listener.
        session.appendChild (track, nullptr);
        track.setProperty ("name", "Track " + juce::String (i), nullptr);
        track.setProperty ("gainDb", -3.0, nullptr);
    }
    EXPECT_TRUE (view.updates.empty()); // nothing runs inside the burst
    EXPECT_TRUE (view.updater.isPending());

    pumpPendingMessages();
    ASSERT_EQ (view.updates.size(), 1u);
    // 32 tracks with one addition and two property changes each make 96 marks, and all of them
    // arrive as the one value 3.
    EXPECT_EQ (view.updates[0], (unsigned) (tracksChanged | propertiesChanged));

    // The next burst is a new update, carrying only what it changed.
    session.removeAllChildren (nullptr);
    pumpPendingMessages();
    ASSERT_EQ (view.updates.size(), 2u);
    EXPECT_EQ (view.updates[1], (unsigned) tracksChanged);

    // Nothing marked, nothing run.
    pumpPendingMessages();
    EXPECT_EQ (view.updates.size(), 2u);
}

TEST (CoalescedUpdate, FlushCancelAndDestructionLeaveNoLateUpdate)
{
    // Both live outside the inner block, so they outlast the updater and a late call would show as
    // a second run.
    int runs = 0;
    unsigned seen = 0;
    {
        CoalescedUpdate updater ([&] (unsigned what)
                                 {
                                     ++runs;
                                     seen = what; });
        updater.mark (4);
        updater.flush(); // at once, and the queued turn finds nothing
        EXPECT_EQ (runs, 1);
        EXPECT_EQ (seen, 4u);
        pumpPendingMessages();
        EXPECT_EQ (runs, 1);

        updater.mark (0); // no flag is no request
        EXPECT_FALSE (updater.isPending());

        updater.mark (1);
        updater.cancel();
        pumpPendingMessages();
        EXPECT_EQ (runs, 1);

        updater.mark (2); // then destroyed before its turn
    }
    // The mark of 2 was still pending when the updater died; pumping now shows that its turn does
    // not run the callback.
    pumpPendingMessages();
    EXPECT_EQ (runs, 1);
}

TEST (CoalescedUpdate, MarkingDuringAnUpdateAsksForTheNextTurn)
{
    std::vector<unsigned> runs;
    // The callback has to name the updater it is built into, so it goes through a pointer that is
    // set once the updater exists and before the first mark.
    CoalescedUpdate* self = nullptr;
    CoalescedUpdate updater ([&] (unsigned what)
                             {
                                 runs.push_back (what);
                                 // Marks on the first run alone; marking on each run would ask for
                                 // another turn without end.
                                 if (runs.size() == 1)
                                     self->mark (8); });
    self = &updater;
    updater.mark (1);
    pumpPendingMessages();
    // Two entries, 1 and then 8, not a single 9: a mark made inside the callback is neither lost
    // nor folded into the update already running. One pump covers both turns.
    ASSERT_EQ (runs.size(), 2u);
    EXPECT_EQ (runs[0], 1u);
    EXPECT_EQ (runs[1], 8u);
}

//==============================================================================
// The language hook: re-text, then lay out.

namespace
{
// Records in which order a language switch reaches a view. One label is a direct child and the
// other sits inside a plain component, so the recorded layout shows whether both depths have their
// new text by then.
struct HookedView : juce::Component, LanguageAware
{
    // Component is the first base and so is already built when its address goes to LanguageAware.
    HookedView()
        : LanguageAware (this)
    {
        label.setSourceText ("Click a track to see its effects.");
        addAndMakeVisible (label);
        inner.addAndMakeVisible (nested);
        nested.setSourceText ("Signal order");
        addAndMakeVisible (inner);
    }

    void retext() override
    {
        // The base runs first, so the step is noted once its work is done.
        LanguageAware::retext();
        steps.push_back ("retext");
    }

    void resized() override
    {
        // The layout sees the new texts already.
        steps.push_back ("resized:" + label.getText() + "|" + nested.getText());
    }

    ScreenTextLabel label, nested;
    juce::Component inner;
    std::vector<juce::String> steps;
};
} // namespace

class LanguageHook : public uitest::LookFixture
{
};

TEST_F (LanguageHook, ASwitchRetextsThenLaysOutWithTheNewTexts)
{
    HookedView view;
    // Drops whatever construction recorded, so that the steps counted below come from the switch.
    view.steps.clear();

    translation::setLanguage (translation::korean);
    // The switch arrives through the message loop, so this waits for both steps instead of
    // expecting them at once.
    pumpMessagesUntil ([&]
                       { return view.steps.size() >= 2; });
    const auto first = translation::tr ("Click a track to see its effects.");
    const auto second = translation::tr ("Signal order");
    ASSERT_NE (second, "Signal order"); // both are in the table, so the case shows something
    const auto korean = "resized:" + first + "|" + second;
    ASSERT_EQ (view.steps.size(), 2u);
    EXPECT_EQ (view.steps[0], "retext");
    EXPECT_EQ (view.steps[1], korean);

    view.steps.clear();
    translation::setLanguage (translation::english);
    pumpMessagesUntil ([&]
                       { return view.steps.size() >= 2; });
    ASSERT_EQ (view.steps.size(), 2u);
    // Getting the English words back shows that the labels translate from their source text, not
    // from the Korean they were showing.
    EXPECT_EQ (view.steps[1], "resized:Click a track to see its effects.|Signal order");
}

TEST_F (LanguageHook, AViewGoneBeforeTheMessageHearsNothing)
{
    auto view = std::make_unique<HookedView>();
    translation::setLanguage (translation::korean);
    view.reset();
    pumpPendingMessages(); // would crash on a dangling listener
    // Reaching this line is the whole check.
    SUCCEED();
}

//==============================================================================
// The engine view: what it reads and takes.

TEST (EngineView, ReadsTransportAndTakesMaxHoldValuesOnce)
{
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView view (engine, controller);

    EXPECT_EQ (view.songLengthSeconds(), 0.0); // no rate yet: no division by zero
    engine.sampleRate = 48000.0;
    // At 48000 samples a second, 96000 samples are 2 s and position 24000 is 0.5 s.
    engine.songLength = 96000;
    engine.playPosition = 24000;
    EXPECT_DOUBLE_EQ (view.songLengthSeconds(), 2.0);
    EXPECT_DOUBLE_EQ (view.position(), 0.5);

    view.setPosition (1.25); // a seek not yet taken counts as done
    EXPECT_DOUBLE_EQ (view.position(), 1.25);
    EXPECT_FALSE (view.isPlaying());
    view.play();
    EXPECT_TRUE (view.isPlaying());

    // The levels written here are exact in binary, so they can be compared without a tolerance.
    engine.masterPeak[0] = 0.5f;
    engine.masterPeak[1] = 0.25f;
    engine.reverbReturnPeak[1] = 0.125f;
    engine.multibandReduction[3] = 4.0f;
    engine.limiterReduction = 3.0f;
    const auto peak = view.takeMasterPeak();
    EXPECT_EQ (peak.left, 0.5f);
    EXPECT_EQ (peak.right, 0.25f);
    EXPECT_EQ (view.takeMasterPeak().left, 0.0f); // taken: its one reader got it
    EXPECT_EQ (view.takeReverbReturnPeak().right, 0.125f);
    EXPECT_EQ (view.takeMultibandReduction (3), 4.0f);
    EXPECT_EQ (view.takeMultibandReduction (3), 0.0f);
    EXPECT_EQ (view.takeMultibandReduction (4), 0.0f);
    EXPECT_EQ (view.takeLimiterReduction(), 3.0f);

    engine.masterEqDynamicGain[2] = -1.5f;
    EXPECT_EQ (view.masterEqDynamicGain (2), -1.5f); // plain values stay
    EXPECT_EQ (view.masterEqDynamicGain (2), -1.5f);
    // An index below the first gives 0 instead of reading in front of the array.
    EXPECT_EQ (view.masterEqDynamicGain (-1), 0.0f);

    view.requestLoudnessReset();
    EXPECT_TRUE (engine.loudnessResetRequest.load());
}

TEST (EngineView, TrackMetersAreFoundByIdAndSilentForAnUnknownOrUnloadedTrack)
{
    testing_support::TempFolder temp;
    const auto file = temp.dir.getChildFile ("tone.wav");
    {
        // The block destroys the writer before the file is loaded, which completes the WAV header
        // and closes the stream.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, 4800);
        // A new AudioBuffer is not zeroed. Silence is enough here, as the meter values are written
        // by hand further down.
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    const EngineView view (engine, controller);
    // The same rate as the file's, and the loaded clip is expected to keep the file's 4800
    // samples.
    controller.setSampleRate (48000.0);

    session.addTracks ({ file.getFullPathName() });
    const auto id = Session::getTrackId (session.tree.getChild (0));
    EXPECT_EQ (view.takeTrackPeak ("unknown").left, 0.0f);
    EXPECT_EQ (view.trackClip (id), nullptr); // not loaded yet
    // Loading completes while messages are pumped. The assertion after the wait stops the test if
    // no clip came, before the runtime is dereferenced.
    pumpMessagesUntil ([&]
                       { return view.trackClip (id) != nullptr; });
    ASSERT_NE (view.trackClip (id), nullptr);

    // Borrowed from the runtime, which goes on owning the track.
    auto* track = controller.findRuntime (id)->engineTrack.get();
    track->peak[0] = 0.75f;
    track->peak[1] = 0.5f;
    track->compressorReduction = 6.0f;
    track->eqDynamicGain[4] = 2.0f;
    const auto peak = view.takeTrackPeak (id);
    EXPECT_EQ (peak.left, 0.75f);
    EXPECT_EQ (peak.right, 0.5f);
    EXPECT_EQ (view.takeTrackPeak (id).left, 0.0f); // taken: its one reader got it
    EXPECT_EQ (view.takeCompressorReduction (id), 6.0f);
    EXPECT_EQ (view.takeCompressorReduction (id), 0.0f);
    EXPECT_EQ (view.trackEqDynamicGain (id, 4), 2.0f);
    EXPECT_EQ (view.trackEqDynamicGain (id, 5), 0.0f);
    EXPECT_EQ (view.trackClip (id)->audio.getNumSamples(), 4800);
}
