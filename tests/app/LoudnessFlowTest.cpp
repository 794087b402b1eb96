/*
 * Drives loudness matching through the main window, from the mixer's menu to the box that reports
 * the result, and checks the session tree afterwards. A test opens the window, loads songs, starts
 * a match and waits for the task to end before it reads the box or the tree. Copies of the tree
 * taken before a match show what the match, its undo or a cancel left behind. The undo checks need
 * an empty history at the start, so that a single undo accounts for the whole match. One test also
 * exports the song and measures the file itself, rather than relying on the figures in the box.
 */
#include "FlowFixture.h"

#include "app/LoudnessFlow.h"
#include "model/Identifiers.h"
#include "offline/ReferenceLoudness.h"
#include "views/mixer/MixerViewAccess.h"

using testing_support::pumpMessages;
using testing_support::pumpMessagesUntil;

namespace
{
// Integrated loudness (LUFS) and true peak (dBTP) of a stereo float WAV, by libebur128.
std::pair<double, double> measureFile (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // release() hands the stream over: the reader owns it once made, and the true makes the format
    // delete it when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // These figures fail both checks of the export test: -200 is far from a target in LUFS and 200
    // is far above the ceiling, so an unreadable or mono file cannot pass as a match.
    if (reader == nullptr || reader->numChannels != 2)
        return { -200.0, 200.0 };
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (2, n);
    reader->read (&buffer, 0, n, 0, true, true);
    // Each channel goes in as a start and an end pointer, n samples apart. The rate comes from the
    // file, because loudness is measured over windows of time.
    return referenceLoudness ({ buffer.getReadPointer (0), buffer.getReadPointer (0) + n },
                              { buffer.getReadPointer (1), buffer.getReadPointer (1) + n }, reader->sampleRate);
}

} // namespace

class LoudnessFlowTest : public FlowFixture
{
protected:
    void setFaders (double db)
    {
        for (auto child : inside (*main).session().tree)
            child.setProperty (ids::gainDb, db, nullptr);
        // The writes above pass no undo manager, but steps from earlier work may remain. Clearing
        // them lets a later canUndo() tell whether the match itself left a step.
        inside (*main).session().undoManager.clearUndoHistory();
    }

    // The text begins with RIFF, as a WAV does, but no valid chunks follow, so the track is added
    // and then ends in load state 2.
    juce::File writeBroken()
    {
        const auto file = songFolder.getChildFile ("Broken.wav");
        file.replaceWithText ("RIFF but not really a wave file");
        return file;
    }
};

TEST_F (LoudnessFlowTest, TheMenuOffersTheTargetsAndExplains)
{
    auto& m = openWindow();
    loadSong();
    const auto targets = loudnessmatch::streamingTargets();

    // The mixer's button opens the menu.
    inside (m).mixerView().onMatchLoudness (MixerViewTestAccess (inside (m).mixerView()).masterStrip.matchLoudnessButton);
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu's result may arrive as a message, so the queue is settled before checking that a
    // dismissed menu starts nothing.
    testing_support::settleMessages();
    EXPECT_EQ (tasks().matchTask(), nullptr);
    EXPECT_EQ (topBox(), nullptr);

    // Dismissed, or an id beyond the targets: nothing.
    for (const int id : { 0, -1, 4, 99 })
        m.matchLoudnessMenuItemChosen (id, targets);
    EXPECT_EQ (tasks().matchTask(), nullptr);
    EXPECT_EQ (topBox(), nullptr);

    m.matchLoudnessMenuItemChosen (100, targets);
    ASSERT_TRUE (tasks().taskBox().isOpen());
    EXPECT_EQ (tasks().taskBox().get()->getName(), "Match loudness for streaming");
    EXPECT_EQ (tasks().taskBox().get()->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    EXPECT_TRUE (messageOf (tasks().taskBox().get()).startsWith ("Streaming services play every song"));
    EXPECT_EQ (tasks().matchTask(), nullptr);
    closeBoxes();

    // While a take runs, the recording box instead of the menu.
    inside (m).recordController().recording = true;
    // The flag is set by hand, so no real take is needed. dismissAllActiveMenus() returns false
    // when no menu was open, which shows that the box came in place of the menu.
    m.showMatchLoudnessMenu (MixerViewTestAccess (inside (m).mixerView()).masterStrip.matchLoudnessButton);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (topBox()->getName(), "Recording");
    closeBoxes();
    inside (m).recordController().recording = false;

    // Id 2 is Apple Music.
    m.matchLoudnessMenuItemChosen (2, targets);
    ASSERT_NE (tasks().matchTask(), nullptr);
    EXPECT_EQ (tasks().matchTask()->getAlertWindow()->getName(), "Matching the loudness: Apple Music");
    // Menu ids count from 1, since JUCE reports a dismissed menu as 0, so id 2 stands for
    // targets[1], the entry at -16 LUFS.
    EXPECT_EQ (tasks().matchTask()->getRequest().target.lufs, -16.0);
    ASSERT_TRUE (waitForTasks());
    closeBoxes();
}

TEST_F (LoudnessFlowTest, AMatchIsOneUndoStepAndTheExportMeetsTheTarget)
{
    auto& m = openWindow();
    loadSong();
    setFaders (-8.0); // under the target
    const auto target = loudnessmatch::streamingTargets()[0];
    // createCopy() copies deeply. A plain ValueTree assignment would share the session's data and
    // follow the changes of the match, and the comparison after the undo would prove nothing.
    const auto before = inside (m).session().tree.createCopy();

    m.matchLoudness (target);
    ASSERT_NE (tasks().matchTask(), nullptr);
    // Meanwhile every other task is refused without a word.
    m.exportMix (ExportFormat::wav24, false);
    m.showGenrePreset();
    m.showMatchLoudnessMenu (MixerViewTestAccess (inside (m).mixerView()).masterStrip.matchLoudnessButton);
    EXPECT_EQ (inside (m).fileChooser(), nullptr);
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), tasks().matchTask()->getAlertWindow());
    ASSERT_TRUE (waitForTasks());

    auto* box = tasks().taskBox().get();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Loudness matched");
    const auto text = messageOf (box);
    EXPECT_TRUE (text.startsWith (loudnessflow::describeTarget (target) + "\n\nThe whole song now measures ")) << text;
    EXPECT_TRUE (text.endsWith ("Ctrl+Z puts the settings back as they were."));
    closeBoxes();

    auto& tree = inside (m).session().tree;
    EXPECT_TRUE ((bool) tree.getProperty (ids::limiterOn));
    EXPECT_GT ((double) tree.getProperty (ids::limiterGain), 0.0); // the song is quieter than -14 LUFS
    EXPECT_LE ((double) tree.getProperty (ids::limiterCeiling), target.ceilingDb);
    EXPECT_EQ (tree.getProperty (ids::masterGainDb), before.getProperty (ids::masterGainDb)) << text; // the fader did not move
    EXPECT_TRUE (text.contains ("    Master fader:  unchanged"));
    EXPECT_EQ (juce::String (inside (m).session().undoManager.getUndoDescription()), "Match loudness");

    // An export now measures the target.
    const auto file = home.dir.getChildFile ("matched.wav");
    m.runExport (file, ExportFormat::wavFloat, false, 0.0, 0.0);
    ASSERT_TRUE (waitForTasks());
    closeBoxes();
    const auto [lufs, truePeak] = measureFile (file);
    // With a target of -14 LUFS, -14.5 to -13.5 passes. The peak is held against the ceiling now
    // in the tree, not the target's, because the match may choose a lower one.
    EXPECT_NEAR (lufs, target.lufs, 0.5);
    EXPECT_LE (truePeak, (double) tree.getProperty (ids::limiterCeiling) + 0.2);

    // One Ctrl+Z takes it all back.
    m.grabKeyboardFocus();
    EXPECT_TRUE (m.keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (tree.isEquivalentTo (before));
    // setFaders() emptied the history before the match, so having nothing left after one Ctrl+Z
    // shows that all its changes were a single step.
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
}

TEST_F (LoudnessFlowTest, ALoudSongLowersTheFaderAndTheUndoRestoresIt)
{
    auto& m = openWindow();
    loadSong();
    // Tracks this loud put the song over the target, so the match has to lower the master fader.
    // Starting at -2 dB rather than 0 shows that it works from the fader's present place and that
    // the undo returns there.
    setFaders (6.0);
    inside (m).session().tree.setProperty (ids::masterGainDb, -2.0, nullptr);
    inside (m).session().undoManager.clearUndoHistory();
    const auto before = inside (m).session().tree.createCopy();

    m.matchLoudness (loudnessmatch::streamingTargets()[1]); // Apple Music, -16 LUFS
    ASSERT_TRUE (waitForTasks());
    const auto text = messageOf (tasks().taskBox().get());
    closeBoxes();
    const double fader = inside (m).session().tree.getProperty (ids::masterGainDb);
    EXPECT_LT (fader, -2.0);
    EXPECT_TRUE (text.contains ("    Master fader:  lowered from -2.0 dB to " + loudnessflow::formatDb (fader))) << text;

    EXPECT_TRUE (inside (m).session().undoManager.undo());
    EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (before));
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
}

TEST_F (LoudnessFlowTest, AQuietSongIsNotLoudEnoughAndAMissingTrackIsNoted)
{
    auto& m = openWindow();
    addAndLoad ({ vocalFile, backingFile, writeBroken() });
    // The broken file was added last, so it is child 2. Its load must have failed before the match
    // starts, or the note about left-out tracks would not be tested.
    ASSERT_EQ (inside (m).controller().findRuntime (Session::getTrackId (inside (m).session().tree.getChild (2)))->loadState, 2);

    // Loud enough: the note ends the box, before the undo line.
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    ASSERT_TRUE (waitForTasks());
    const auto matched = messageOf (tasks().taskBox().get());
    closeBoxes();
    EXPECT_TRUE (matched.endsWith ("\n\nNote: 1 track(s) could not be loaded and were left out.\n\nCtrl+Z puts the settings back as they were."))
        << matched;

    // This also clears the first match's undo step, without which the last canUndo() check would
    // fail. The limiter settings of that match stay in the tree, so the copy is taken after it. At
    // -45 dB, even 24 dB of limiter gain leaves the tracks 21 dB down.
    setFaders (-45.0);
    const auto before = inside (m).session().tree.createCopy();
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    ASSERT_TRUE (waitForTasks());
    auto* box = tasks().taskBox().get();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Not loud enough");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    const auto text = messageOf (box);
    EXPECT_TRUE (text.contains ("Even with the most limiter gain (+24.0 dB), the song only gets to "));
    EXPECT_TRUE (text.endsWith ("\n\nNote: 1 track(s) could not be loaded and were left out."));
    closeBoxes();
    EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (before));
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
}

TEST_F (LoudnessFlowTest, RefusalsAndCancelChangeNothing)
{
    auto& m = openWindow();
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    EXPECT_EQ (topBox()->getName(), "Nothing to match");
    EXPECT_EQ (messageOf (topBox()), "Add at least one track first.");
    closeBoxes();

    m.addFiles ({ vocalFile });
    // The match is asked for straight after adding the file. Waiting for the load in between would
    // lose the case tested here.
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    EXPECT_EQ (topBox()->getName(), "Not ready yet");
    EXPECT_EQ (messageOf (topBox()), "Some tracks are still loading. Please try again in a moment.");
    closeBoxes();
    EXPECT_EQ (tasks().matchTask(), nullptr);

    ASSERT_TRUE (waitForLoads());
    // Three minutes of audio keep the match busy long enough for Cancel to reach it while it still
    // runs.
    addAndLoad (writeLongSong (180.0));
    const auto before = inside (m).session().tree.createCopy();
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    ASSERT_NE (tasks().matchTask(), nullptr);
    pressCancel (*tasks().matchTask());
    ASSERT_TRUE (waitForTasks());
    EXPECT_EQ (topBox(), nullptr);
    EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (before));
    // The history is not cleared in this test, so this also relies on adding tracks leaving no
    // undo step.
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
}
