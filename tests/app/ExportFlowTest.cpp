/*
 * Drives the export of a mix through the main window, from the menu to the finished file, and
 * checks the boxes, the file chooser, the running task and the bytes on disk. The tests enter
 * mainly at exportMix, which checks the song and opens the save dialog, or at runExport, which
 * takes a path as if that dialog had answered. An export runs as a task behind a modal progress
 * window, so a test waits for the task before it looks at the result box or the file. Boxes and
 * choosers are closed between steps, so that the next look finds only what the next step opened.
 */
#include "FlowFixture.h"
#include "StubbornJob.h"
#include "recording/RecordingAccess.h"
#include "views/edit/EditAccess.h"

#include "app/ExportFlow.h"
#include "app/TimeText.h"
#include "model/Identifiers.h"

using testing_support::pumpMessages;
using testing_support::pumpMessagesUntil;

namespace
{
// What readWav found in a file. A rate still at 0 means that nothing usable was read. The float
// samples are filled for both kinds of file, the integer ones only when the file stores integers,
// so a check on left or right has to know the format first.
struct FileSamples
{
    double rate = 0.0;
    bool floating = false;
    int bits = 0;
    std::vector<int> left, right;     // integer files: the stored values
    std::vector<float> leftF, rightF; // as floats
};

// Reads a stereo WAV whole, first as floats and then, for an integer file, once more as integers,
// so that stored values can be compared exactly and not after a conversion to float.
FileSamples readWav (const juce::File& file)
{
    FileSamples s;
    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the true flag has the stream deleted too when
    // the file cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // The code below fills exactly two channels. Anything else returns the empty result, which the
    // callers catch by its size or its rate.
    if (reader == nullptr || reader->numChannels != 2)
        return s;
    s.rate = reader->sampleRate;
    s.floating = reader->usesFloatingPointData;
    s.bits = (int) reader->bitsPerSample;
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (2, n);
    reader->read (&buffer, 0, n, 0, true, true);
    s.leftF.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    s.rightF.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    if (! s.floating)
    {
        // Integer samples arrive left-justified in 32 bits.
        std::vector<int> l ((size_t) n), r ((size_t) n);
        int* channels[] = { l.data(), r.data() };
        reader->read (channels, 2, 0, n, true);
        // A 16-bit file gives a shift of 16, a 24-bit one a shift of 8: the 16-bit value 0x1234
        // arrives as 0x12340000 and is brought back to 0x1234. The shift is on signed ints, so
        // negative samples keep their sign.
        const int shift = 32 - s.bits;
        for (auto& v : l)
            v >>= shift;
        for (auto& v : r)
            v >>= shift;
        s.left = std::move (l);
        s.right = std::move (r);
    }
    return s;
}

// Runs an outside program to its end and returns what it printed, or a line saying that it could
// not be started. The exit code is not looked at, so a caller has to judge success by what the
// program left on disk.
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return "could not start " + command[0];
    // The output is read before the wait: a program that fills its output pipe while nobody reads
    // it would stand still until the timeout.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return output;
}

// The whole content of a file, taken before and after a step to show that the step did not touch
// it.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace

// Adds the plain successful export to the flow fixture. exportTo leaves the result box open, for
// the test to check or close. Its asserts return only from exportTo itself, so a test goes on
// after one of them has failed.
class ExportFlowTest : public FlowFixture
{
protected:
    // Exports as the save dialog's answer would, and waits for the end.
    void exportTo (const juce::File& file, int format, bool range = false, double start = 0.0, double end = 0.0)
    {
        main->runExport (file, format, range, start, end);
        ASSERT_NE (tasks().exportTask(), nullptr);
        ASSERT_TRUE (tasks().exportTask()->getAlertWindow()->isShowing());
        ASSERT_TRUE (waitForTasks());
    }
};

// Each refusal must show its own box and leave the file chooser unopened. The conditions are set
// one after the other in the same window, so each is undone before the next one is tried.
TEST_F (ExportFlowTest, RefusalsComeInOrderAndNothingElseHappens)
{
    auto& m = openWindow();

    // Nothing to export yet (a bus alone is nothing either).
    m.addBus();
    // With no track but the bus, the refusal has to come before any dialog is made.
    m.exportMix (ExportFormat::wav24, false);
    ASSERT_NE (topBox(), nullptr);
    EXPECT_EQ (topBox()->getName(), "Nothing to export");
    EXPECT_EQ (messageOf (topBox()), "Add at least one track first.");
    EXPECT_EQ (inside (m).fileChooser(), nullptr);
    closeBoxes();

    // A track being cleaned and one still loading: the loading one is named.
    addAndLoad ({ backingFile });
    // The bus added above is child 0 of the tree, so the loaded track is child 1. Switching its
    // noise reduction on gives it work that is not done yet, while the next line starts a second
    // file loading: both reasons to refuse hold at once, and the box shows which is tested first.
    inside (m).session().tree.getChild (1).setProperty (ids::nrOn, true, nullptr);
    m.addFiles ({ vocalFile });
    m.exportMix (ExportFormat::wav24, false);
    EXPECT_EQ (topBox()->getName(), "Not ready yet");
    EXPECT_EQ (messageOf (topBox()), "Some tracks are still loading. Please try again in a moment.");
    closeBoxes();
    ASSERT_TRUE (waitForLoads());
    // With the loads over, only the unfinished processing is left to refuse. Noise reduction is
    // swapped for pitch correction, so that the second setting alone is seen to hold the export
    // back.
    inside (m).session().tree.getChild (1).setProperty (ids::nrOn, false, nullptr);
    inside (m).session().tree.getChild (1).setProperty (ids::pcOn, true, nullptr);
    m.exportMix (ExportFormat::wav24, false);
    EXPECT_EQ (topBox()->getName(), "Not ready yet");
    EXPECT_TRUE (messageOf (topBox()).startsWith ("The noise reduction or pitch correction of some tracks is still being worked out"));
    closeBoxes();
    inside (m).session().tree.getChild (1).setProperty (ids::pcOn, false, nullptr);
    EXPECT_EQ (inside (m).fileChooser(), nullptr);

    // A range of half a microsecond is none; ten microseconds is one.
    EditViewTestAccess (inside (m).editView()).rangeStart = 2.0;
    EditViewTestAccess (inside (m).editView()).rangeEnd = 2.0000005;
    m.exportMix (ExportFormat::wav24, true);
    EXPECT_EQ (topBox()->getName(), "No range selected");
    EXPECT_EQ (messageOf (topBox()), "First drag along the ruler of the Edit view, over the part of the song to export.");
    closeBoxes();
    EXPECT_EQ (inside (m).fileChooser(), nullptr);
    // The end moves from 0.5 to 10 microseconds after the start at 2.0, so the shortest length
    // that counts as a range lies between the two.
    EditViewTestAccess (inside (m).editView()).rangeEnd = 2.00001;
    m.exportMix (ExportFormat::wav24, true);
    EXPECT_NE (inside (m).fileChooser(), nullptr);
    EXPECT_NE (dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()), nullptr);
    // Dropping the chooser closes its dialog. Left open, it would make the later checks for a null
    // chooser fail.
    inside (m).fileChooser().reset();

    // The menus' answers: the File menu passes on what is not its own, the
    // Edit view's range menu (a dismissed one answers 0) likewise.
    inside (m).editView().onExportRange();
    // The menu's answer comes through the message queue, so the messages have to settle before the
    // chooser can be checked.
    juce::PopupMenu::dismissAllActiveMenus();
    testing_support::settleMessages();
    // False means that the number is not an export item and is left to the caller. Neither number
    // may open a chooser on the way.
    EXPECT_FALSE (m.exportMenuItemChosen (0));
    EXPECT_FALSE (m.exportMenuItemChosen (205));
    EXPECT_EQ (inside (m).fileChooser(), nullptr);
    m.fileMenuItemChosen (104);
    EXPECT_NE (inside (m).fileChooser(), nullptr);
    inside (m).fileChooser().reset();
    EXPECT_TRUE (m.exportMenuItemChosen (203));
    EXPECT_NE (inside (m).fileChooser(), nullptr);
    inside (m).fileChooser().reset();

    // A take running: the recording box, and no dialog.
    RecordControllerTestAccess::recording (inside (m).recordController()) = true;
    // The flag is set directly in the record controller, so the refusal can be tested without an
    // audio device or a real take. It is cleared again afterwards.
    m.exportMix (ExportFormat::wav24, false);
    EXPECT_EQ (topBox()->getName(), "Recording");
    EXPECT_EQ (messageOf (topBox()), "Stop the recording first (the record button, or Space).");
    closeBoxes();
    RecordControllerTestAccess::recording (inside (m).recordController()) = false;
    EXPECT_EQ (inside (m).fileChooser(), nullptr);
}

// The proposal has two parts with different sources: the name follows the project, the format and
// whether a range is exported, while the folder follows the last export, then the project, then
// Documents.
TEST_F (ExportFlowTest, TheDialogProposesANameAndAFolder)
{
    auto& m = openWindow();
    loadSong();

    // Reads the file proposed by the open save dialog and then closes it, so each exportMix call
    // needs its own call of this. With no dialog open it returns an empty File, which fails the
    // comparison.
    const auto proposedInDialog = [&]() -> juce::File
    {
        auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
        if (box == nullptr)
            return {};
        auto* browser = findChild<juce::FileBrowserComponent> (*box);
        // In a saving dialog this joins the folder shown with the text in the name box, so one
        // comparison covers both.
        const auto file = browser != nullptr ? browser->getSelectedFile (0) : juce::File();
        inside (m).fileChooser().reset();
        testing_support::settleMessages();
        return file;
    };

    // Unsaved: Untitled.wav in Documents.
    const auto documents = home.dir.getChildFile ("Documents");
    documents.createDirectory();
    m.exportMix (ExportFormat::wav16, false);
    EXPECT_EQ (proposedInDialog(), documents.getChildFile ("Untitled.wav"));

    // Saved as Song: a range as MP3 is Song (part).mp3 beside the project.
    const auto project = songFolder.getChildFile ("Song.tarvellin");
    ASSERT_TRUE (m.saveProjectTo (project));
    EditViewTestAccess (inside (m).editView()).rangeStart = 1.0;
    EditViewTestAccess (inside (m).editView()).rangeEnd = 2.0;
    m.exportMix (ExportFormat::mp3_320, true);
    EXPECT_EQ (proposedInDialog(), songFolder.getChildFile ("Song (part).mp3"));
    EXPECT_EQ (m.proposedExportFile (ExportFormat::mp3_320, true), songFolder.getChildFile ("Song (part).mp3"));

    // After an export, the folder just used.
    const auto elsewhere = home.dir.getChildFile ("exports");
    elsewhere.createDirectory();
    // A finished export is what sets the remembered folder. It must not set the name too: the next
    // proposal is Song.wav, not first.wav.
    exportTo (elsewhere.getChildFile ("first.wav"), ExportFormat::wav16);
    closeBoxes();
    m.exportMix (ExportFormat::wav24, false);
    EXPECT_EQ (proposedInDialog(), elsewhere.getChildFile ("Song.wav"));
}

// Renders the song once in memory and compares it with each written file, sample by sample on both
// channels.
TEST_F (ExportFlowTest, EachWavFormatHoldsTheRender)
{
    auto& m = openWindow();
    loadSong();
    // The gain is set before the reference is rendered, so that reference and files come from the
    // same state of the session.
    inside (m).session().tree.setProperty (ids::masterGainDb, -1.5, nullptr);
    const auto [left, right] = renderNow();
    // Makes sure that the reference spans the whole song. An empty render would otherwise let the
    // comparison pass without comparing anything.
    ASSERT_GE (left.size(), (size_t) (songSeconds * inside (m).controller().getSampleRate()));

    const auto folder = home.dir.getChildFile ("out");
    folder.createDirectory();
    for (const int format : { ExportFormat::wavFloat, ExportFormat::wav24, ExportFormat::wav16 })
    {
        SCOPED_TRACE (format);
        const auto file = folder.getChildFile ("mix" + juce::String (format) + ".wav");
        exportTo (file, format);

        auto* box = topBox();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Export finished");
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::InfoIcon);
        EXPECT_TRUE (messageOf (box).startsWith (file.getFullPathName() + "\n\nFormat:  " + exportflow::summaryName (format)));
        EXPECT_EQ (tasks().lastExportFolder(), folder.getFullPathName());
        closeBoxes();

        const auto s = readWav (file);
        // Equal lengths are required before the loop, which uses the index of the render for the
        // file's samples as well.
        ASSERT_EQ (s.leftF.size(), left.size());
        EXPECT_EQ (s.rate, inside (m).controller().getSampleRate());
        // The largest difference found in either channel. It is kept in the units of the format:
        // sample value for float files, integer steps for the others.
        double worst = 0.0;
        for (size_t i = 0; i < left.size(); ++i)
        {
            const float rendered[] = { left[i], right[i] };
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = rendered[ch];
                if (format == ExportFormat::wavFloat)
                {
                    // Float files are compared without clamping, so a peak above 1.0 has to
                    // survive in the file as it was rendered.
                    worst = std::max (worst, (double) std::abs ((ch == 0 ? s.leftF : s.rightF)[i] - x));
                }
                else if (format == ExportFormat::wav24)
                {
                    // The writer has to clamp, scale and round in just this way, as no difference
                    // is allowed: 0.25 gives 2097151.75 and is stored as 2097152, while 1.2 is
                    // clamped and stored as 8388607.
                    const long expected = std::lrint (std::clamp (x, -1.0f, 1.0f) * 8388607.0f);
                    worst = std::max (worst, (double) std::abs ((ch == 0 ? s.left : s.right)[i] - expected));
                }
                else
                {
                    // The expected value is left unrounded here. For 0.5 it is 16383.5, so with
                    // the limit of 1.5 below the stored values 16382 to 16385 pass. Rounding alone
                    // accounts for up to 0.5 of that, and the rest leaves room for one more step.
                    worst = std::max (worst, std::abs ((ch == 0 ? s.left : s.right)[i] - (double) std::clamp (x, -1.0f, 1.0f) * 32767.0));
                }
            }
        }
        EXPECT_LE (worst, format == ExportFormat::wav16 ? 1.5 : 0.0);
    }
}

// MP3 is lossy, so its samples cannot be compared with the render as the WAV ones are. The decoded
// length is checked instead, against the song and against the summary shown to the user.
TEST_F (ExportFlowTest, Mp3DecodesToTheSongAndARangeLastsItsLength)
{
    auto& m = openWindow();
    loadSong();
    const double rate = inside (m).controller().getSampleRate();
    const auto folder = home.dir.getChildFile ("out");
    folder.createDirectory();

    for (const int format : { ExportFormat::mp3_320, ExportFormat::mp3_192 })
    {
        const auto file = folder.getChildFile ("mix" + juce::String (format) + ".mp3");
        exportTo (file, format);
        const auto summary = messageOf (topBox());
        closeBoxes();
        const auto decoded = folder.getChildFile ("decoded.wav");
        // Needs mpg123 on the machine that runs the test. It decodes into a WAV file, which
        // readWav can then open.
        run ({ "mpg123", "-q", "-w", decoded.getFullPathName(), file.getFullPathName() });
        const auto s = readWav (decoded);
        // Catches a decoded file that could not be used, and keeps the divisions by the rate below
        // from dividing by zero.
        ASSERT_GT (s.rate, 0.0) << format;
        // The song and the tails of its reverb and delay, as the summary says.
        const auto frames = (double) s.leftF.size();
        EXPECT_GE (frames / s.rate, songSeconds - 0.001);
        EXPECT_LE (frames / s.rate, songSeconds + 6.0);
        // The expected text is worked out from the decoded file, so the summary must agree with
        // what was written and not just with what was asked for.
        EXPECT_TRUE (summary.contains ("Length:  " + formatMinutesSeconds (frames / s.rate) + "\n"));
        // Removed so that the second format cannot pass on the decoded file of the first.
        decoded.deleteFile();
    }

    // A range lasts end - start: 1.25 s to 3.5 s.
    const auto file = folder.getChildFile ("part.wav");
    exportTo (file, ExportFormat::wav24, true, 1.25, 3.5);
    const auto summary = messageOf (topBox());
    // The times are shown in whole seconds, rounded down: 1.25 becomes 0:01 and 3.5 becomes 0:03.
    EXPECT_TRUE (summary.contains ("\nPart of the song:  0:01 - 0:03\n")) << summary;
    closeBoxes();
    const auto s = readWav (file);
    // Each end is rounded to a sample on its own and then subtracted. At 44100 Hz that is 154350 -
    // 55125 = 99225 frames. Rounding the length instead could differ by one frame at a rate where
    // the ends fall between samples.
    EXPECT_EQ ((std::int64_t) s.leftF.size(), std::llround (3.5 * rate) - std::llround (1.25 * rate));
}

// Three exports that do not finish, by cancel, by failure and by closing the window, must leave
// the folder and the remembered export folder as they were.
TEST_F (ExportFlowTest, CancelShowsNothingAndKeepsAnEarlierFile)
{
    auto& m = openWindow();
    // Three minutes of song keep the export busy long enough for Cancel, and later the closing of
    // the window, to meet it while it runs.
    addAndLoad (writeLongSong (180.0));
    const auto folder = home.dir.getChildFile ("out");
    folder.createDirectory();
    const auto file = folder.getChildFile ("mix.wav");
    file.replaceWithText ("an earlier export");
    const auto before = bytesOf (file);
    // Counts files and folders alike, so a temporary file left beside mix.wav would make it two.
    const auto nothingElseIn = [&folder]
    {
        return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 1;
    };

    // The name already ends in .wav, so the export starts at once although the file exists. The
    // question about replacing comes only when the extension was changed after the dialog.
    m.runExport (file, ExportFormat::wav24, false, 0.0, 0.0);
    ASSERT_NE (tasks().exportTask(), nullptr);
    pressCancel (*tasks().exportTask());
    ASSERT_TRUE (waitForTasks());

    EXPECT_EQ (topBox(), nullptr);
    EXPECT_TRUE (bytesOf (file) == before);
    EXPECT_TRUE (nothingElseIn());
    EXPECT_TRUE (tasks().lastExportFolder().isEmpty());

    // A folder that is not there: the writer's own words, and nothing moves.
    m.runExport (home.dir.getChildFile ("missing").getChildFile ("mix.wav"), ExportFormat::wav24, false, 0.0, 0.0);
    // This failure comes from the running task and not from the checks before it, so the box is
    // there only after the wait. The export must not create the absent folder either.
    ASSERT_TRUE (waitForTasks());
    ASSERT_NE (topBox(), nullptr);
    EXPECT_EQ (topBox()->getName(), "The export failed");
    EXPECT_FALSE (messageOf (topBox()).isEmpty());
    EXPECT_EQ (topBox()->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    closeBoxes();
    EXPECT_TRUE (tasks().lastExportFolder().isEmpty());
    EXPECT_FALSE (home.dir.getChildFile ("missing").exists());

    // Closing the window while an export runs leaves nothing behind either.
    const auto other = folder.getChildFile ("other.mp3");
    m.runExport (other, ExportFormat::mp3_320, false, 0.0, 0.0);
    ASSERT_NE (tasks().exportTask(), nullptr);
    // Waits until the progress text says that mixing has begun, so that the window closes on a job
    // in the middle of its work and not on one still starting.
    pumpMessagesUntil ([this]
                       { return tasks().exportTask()->getAlertWindow()->getDescription().contains ("Mixing"); });
    closeWindow();
    // The job can outlive its window, so the folder may be looked at only after it has ended.
    ASSERT_TRUE (progresstasks::waitForJobs (60000)); // a loaded machine may take longer than the quit waits
    EXPECT_FALSE (other.exists());
    EXPECT_TRUE (bytesOf (file) == before);
    EXPECT_TRUE (nothingElseIn());
}

// What holds when the dialog opens may no longer hold once it has answered. runExport therefore
// has to check the name, the tracks and the recording again by itself.
TEST_F (ExportFlowTest, TheChosenNameGetsItsExtensionAndChangedTracksStopIt)
{
    auto& m = openWindow();
    loadSong();
    const auto folder = home.dir.getChildFile ("out");
    folder.createDirectory();

    // mix.txt writes mix.wav.
    exportTo (folder.getChildFile ("mix.txt"), ExportFormat::wav24);
    closeBoxes();
    EXPECT_TRUE (folder.getChildFile ("mix.wav").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("mix.txt").exists());

    // Now mix.wav is there: the save dialog only asked about mix.txt, so this asks.
    const auto before = bytesOf (folder.getChildFile ("mix.wav"));
    m.runExport (folder.getChildFile ("mix.txt"), ExportFormat::wav16, false, 0.0, 0.0);
    ASSERT_TRUE (tasks().taskBox().isOpen());
    EXPECT_EQ (tasks().taskBox().get()->getName(), "Replace the file?");
    EXPECT_EQ (tasks().exportTask(), nullptr);
    press (tasks().taskBox().get(), "Cancel");
    // Cancel has to leave both the task list and the old file alone. The same call is then
    // repeated to take the other answer.
    EXPECT_EQ (tasks().exportTask(), nullptr);
    EXPECT_TRUE (bytesOf (folder.getChildFile ("mix.wav")) == before);
    m.runExport (folder.getChildFile ("mix.txt"), ExportFormat::wav16, false, 0.0, 0.0);
    press (tasks().taskBox().get(), "Replace");
    ASSERT_NE (tasks().exportTask(), nullptr);
    ASSERT_TRUE (waitForTasks());
    closeBoxes();
    // The file was written with 24 bits at first, so finding 16 proves that Replace really rewrote
    // it.
    EXPECT_EQ (readWav (folder.getChildFile ("mix.wav")).bits, 16);

    // A track added while the dialog was open, not yet loaded.
    m.exportMix (ExportFormat::wav24, false);
    ASSERT_NE (inside (m).fileChooser(), nullptr);
    // The load is only started here. Nothing waits for it before runExport, so the new track is
    // still unready when the path arrives.
    m.addFiles ({ writeVocal (songFolder.getChildFile ("Harmony.wav"), songSeconds, 0.2f) });
    m.runExport (folder.getChildFile ("late.wav"), ExportFormat::wav24, false, 0.0, 0.0);
    inside (m).fileChooser().reset();
    EXPECT_EQ (tasks().exportTask(), nullptr);
    ASSERT_NE (topBox(), nullptr);
    // The title is the one exportMix uses, but the message differs, as the user has already chosen
    // a file by now.
    EXPECT_EQ (topBox()->getName(), "Not ready yet");
    EXPECT_EQ (messageOf (topBox()), "The tracks changed while the file was being chosen. Please try again.");
    closeBoxes();
    EXPECT_FALSE (folder.getChildFile ("late.wav").exists());
    // So does a take started meanwhile.
    ASSERT_TRUE (waitForLoads());
    RecordControllerTestAccess::recording (inside (m).recordController()) = true;
    m.runExport (folder.getChildFile ("late.wav"), ExportFormat::wav24, false, 0.0, 0.0);
    EXPECT_EQ (topBox()->getName(), "Recording");
    closeBoxes();
    RecordControllerTestAccess::recording (inside (m).recordController()) = false;
    EXPECT_EQ (tasks().exportTask(), nullptr);
}

// While one task runs, starting any of the others must do nothing at all: no second task, no
// dialog, no box and no menu.
TEST_F (ExportFlowTest, EachTaskSilentlyRefusesTheOthers)
{
    auto& m = openWindow();
    loadSong();
    const auto folder = home.dir.getChildFile ("out");
    folder.createDirectory();

    m.runExport (folder.getChildFile ("mix.wav"), ExportFormat::wavFloat, false, 0.0, 0.0);
    ASSERT_NE (tasks().exportTask(), nullptr);
    // Both pointers are kept to show afterwards that the same task and the same progress window
    // are still there, and not new ones in their place.
    auto* running = tasks().exportTask();
    auto* progress = running->getAlertWindow();

    m.exportMix (ExportFormat::wav24, false);
    m.runExport (folder.getChildFile ("other.wav"), ExportFormat::wav24, false, 0.0, 0.0);
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    m.showMatchLoudnessMenu (inside (m).mixerView());
    m.showGenrePreset();
    // A real track is passed, so an empty list cannot be the reason why no preset task starts.
    m.startGenrePreset (genrepreset::ballad, { { Session::getTrackId (inside (m).session().tree.getChild (0)), "Lead vocal", genrepreset::leadVocal, true } });

    EXPECT_EQ (tasks().exportTask(), running);
    EXPECT_EQ (tasks().matchTask(), nullptr);
    EXPECT_EQ (tasks().genreTask(), nullptr);
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    EXPECT_EQ (inside (m).fileChooser(), nullptr);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), progress);
    // A refusal that opened a box would raise this count above the one progress window.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()); // no menu opened either
    ASSERT_TRUE (waitForTasks());
    closeBoxes();
    EXPECT_FALSE (folder.getChildFile ("other.wav").exists());
}

// The program quits while an export's job ignores every request to stop: the
// window goes without waiting for the job, which is never killed; its result
// is dropped and what it left half-written goes once it ends.
TEST_F (ExportFlowTest, ClosingTheWindowDoesNotWaitForAJobThatIgnoresCancel)
{
    // The counter is shared with the completion callback, which holds its own reference. It
    // therefore stays valid whether the task or the test lets go first.
    auto& m = openWindow();
    const auto folder = home.dir.getChildFile ("out");
    folder.createDirectory();
    auto shared = std::make_shared<StubbornJob>();
    auto completions = std::make_shared<std::atomic<int>> (0);
    ExportRequest request;
    request.outputPath = folder.getChildFile ("mix.wav");
    tasks().startExport (std::make_unique<ExportTask> (
        "Exporting mix.wav", request, &m, [completions] (const ExportResult&)
        { ++*completions; },
        StubbornJob::make (shared)));
    // The window may close only after the job has begun to write. Otherwise there would be no
    // half-written output to clean up.
    pumpMessagesUntil ([&]
                       { return shared->writing.load(); });
    ASSERT_TRUE (shared->writing.load());

    closeWindow();
    // The job is still held when closeWindow returns, which shows that closing did not wait for
    // it. It still counts as being at work.
    EXPECT_FALSE (shared->over.load());
    EXPECT_EQ (progresstasks::jobsAtWork(), 1);

    shared->release = true;
    EXPECT_TRUE (progresstasks::waitForJobs (60000));
    // Gives a completion that was wrongly posted time to arrive before the count is expected to be
    // zero.
    pumpMessages (20);
    EXPECT_EQ (completions->load(), 0);
    // The pattern matches names that start with a dot, files that a plain look at the folder could
    // miss.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty());
}

// A failure the encoder explains is shown in the language chosen; a message
// that carries the system's own words stays as the writer wrote it.
TEST_F (ExportFlowTest, AFailedExportSaysWhyInTheLanguageShown)
{
    auto& m = openWindow();
    m.setLanguage (true);
    ExportResult failed;
    failed.status = ExportResult::failed;
    failed.message = "The MP3 encoder (LAME, libmp3lame) could not be started, so MP3 files cannot be written on this computer.";
    // Handing exportFinished a ready-made result reaches the failure box without running an export
    // or needing an encoder that fails.
    m.exportFinished (home.dir.getChildFile ("mix.mp3"), ExportFormat::mp3_320, 0, {}, failed);
    const auto shown = messageOf (topBox());
    EXPECT_EQ (shown, juce::String::fromUTF8 ("MP3 \xec\x9d\xb8\xec\xbd\x94\xeb\x8d\x94(LAME, libmp3lame)\xeb\xa5\xbc \xec\x8b\x9c\xec\x9e\x91\xed\x95\x98\xec\xa7\x80 \xeb\xaa\xbb\xed\x95\xb4\xec\x84\x9c \xec\x9d\xb4 \xec\xbb\xb4\xed\x93\xa8\xed\x84\xb0\xec\x97\x90\xec\x84\x9c\xeb\x8a\x94 MP3 \xed\x8c\x8c\xec\x9d\xbc\xec\x9d\x84 \xec\x93\xb8 \xec\x88\x98 \xec\x97\x86\xec\x96\xb4\xec\x9a\x94."));
    closeBoxes();

    // The other language is still switched on here, so seeing the English text unchanged shows
    // that this message was not translated.
    failed.message = "The MP3 file could not be created (Permission denied).";
    m.exportFinished (home.dir.getChildFile ("mix.mp3"), ExportFormat::mp3_320, 0, {}, failed);
    EXPECT_EQ (messageOf (topBox()), "The MP3 file could not be created (Permission denied).");
    closeBoxes();
    // Switched back at the end, since the other tests here compare English texts.
    m.setLanguage (false);
}
