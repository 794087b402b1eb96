#pragma once

#include "MainWindowFixture.h"
#include "support/Screenshots.h"

#include "offline/MixExporter.h"
#include "offline/OfflineSignals.h"

#include <cmath>

// What the tests look at inside the main window's task flows.
struct TaskFlowsAccess
{
    MainComponent& main;

    TaskFlows& flows() const { return inside (main).flows(); }
    ExportTask* exportTask() const { return flows().exportTask.get(); }
    LoudnessMatchTask* matchTask() const { return flows().matchTask.get(); }
    GenrePresetTask* genreTask() const { return flows().genreTask.get(); }
    GenrePresetDialog* genreDialog() const { return flows().genreDialog.get(); }
    GenrePresetDialog* closingGenreDialog() const { return flows().closingGenreDialog.get(); }
    messageboxes::Holder& taskBox() const { return flows().taskBox; }
    const std::map<juce::String, genrepreset::Role>& genreRoles() const { return flows().genreRoles; }
    const juce::String& lastExportFolder() const { return flows().lastExportFolder; }

    // An export of the test's own job, as the window starts its exports.
    void startExport (std::unique_ptr<ExportTask> task) const
    {
        flows().exportTask = std::move (task);
        flows().exportTask->launchThread();
    }
    // Such an export is the test's to end: the window only ends its own.
    void dropExport() const { flows().exportTask.reset(); }
};

// A main window with a generated song on disk: a sung line (mono) and a
// backing track (stereo), each a few seconds long, and helpers to run the
// window's background tasks to their end.
class FlowFixture : public MainWindowFixture
{
protected:
    static constexpr double songSeconds = 6.0;
    static constexpr double fileRate = 44100.0;

    void SetUp() override
    {
        MainWindowFixture::SetUp();
        songFolder = home.dir.getChildFile ("song");
        songFolder.createDirectory();
        vocalFile = writeVocal (songFolder.getChildFile ("Lead vocal.wav"), songSeconds, 0.35f);
        backingFile = writeBacking (songFolder.getChildFile ("MR.wav"), songSeconds, 0.25f);
    }

    // Syllables on two notes with falling harmonics, as a voice sings them.
    static juce::File writeVocal (const juce::File& file, double seconds, float level)
    {
        return writeFile (file, 1, seconds, [level] (int, double t)
                          { return level * (float) offline_signals::sungSyllables (t); });
    }

    // Kick, bass and a chord a little wider on the right.
    static juce::File writeBacking (const juce::File& file, double seconds, float level)
    {
        return writeFile (file, 2, seconds, [level] (int channel, double t)
                          {
            constexpr double pi = juce::MathConstants<double>::pi;
            const double beat = std::fmod (t, 0.5);
            const double kick = 0.8 * std::exp (-beat * 18.0) * std::sin (2.0 * pi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
            const double bass = 0.35 * std::sin (2.0 * pi * ((int) (t / 2.0) % 2 == 0 ? 55.0 : 73.4) * t);
            double chord = 0.0;
            for (double f : { 220.0, 277.2, 329.6, 440.0 })
                chord += 0.07 * std::sin (2.0 * pi * f * (channel == 0 ? 1.0 : 1.003) * t);
            return level * (float) (kick + bass + chord); });
    }

    // A long song of plain tones, cheap to make: long enough that Cancel
    // reaches a job still at work.
    juce::Array<juce::File> writeLongSong (double seconds)
    {
        const auto vocal = writeFile (songFolder.getChildFile ("Long vocal.wav"), 1, seconds, [] (int, double t)
                                      { return std::fmod (t, 0.5) < 0.35 ? 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) : 0.0f; });
        const auto music = writeFile (songFolder.getChildFile ("Long MR.wav"), 2, seconds, [] (int channel, double t)
                                      { return 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (channel == 0 ? 110.0 : 165.0) * t); });
        return { vocal, music };
    }

    template <typename Signal>
    static juce::File writeFile (const juce::File& file, int channels, double seconds, Signal signal)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), fileRate, (unsigned) channels, 24, {}, 0));
        const int n = (int) (seconds * fileRate);
        juce::AudioBuffer<float> buffer (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, signal (ch, i / fileRate));
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
        return file;
    }

    // Adds the files as tracks and waits until every track has loaded (or failed).
    void addAndLoad (const juce::Array<juce::File>& files)
    {
        main->addFiles (files);
        ASSERT_TRUE (waitForLoads());
        // The song as if opened: no step to take back.
        inside (*main).session().undoManager.clearUndoHistory();
    }

    bool waitForLoads()
    {
        testing_support::pumpMessagesUntil ([this]
                                            { return allLoaded(); });
        return allLoaded();
    }

    bool allLoaded() const
    {
        for (const auto& child : inside (*main).session().tree)
        {
            if (Session::isBus (child))
                continue;
            const auto* runtime = inside (*main).controller().findRuntime (Session::getTrackId (child));
            if (runtime == nullptr || runtime->loadState == 0)
                return false;
        }
        return true;
    }

    void loadSong() { addAndLoad ({ vocalFile, backingFile }); }

    // Waits until the window's tasks have finished and been deleted.
    bool waitForTasks (int timeoutMs = 120000)
    {
        testing_support::pumpMessagesUntil ([this]
                                            { return ! main->anyTaskRunning(); },
                                            timeoutMs);
        testing_support::settleMessages();
        return ! main->anyTaskRunning();
    }

    // The topmost box, if a box is up.
    static juce::AlertWindow* topBox()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    static juce::String messageOf (juce::AlertWindow* box)
    {
        return box == nullptr ? juce::String() : box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false);
    }

    // Closes every box that is up, as OK would.
    static void closeBoxes()
    {
        while (auto* box = topBox())
        {
            if (testing_support::buttonOf (*box, "OK") == nullptr)
                break;
            press (box, "OK");
            if (::testing::Test::HasFatalFailure())
                break;
        }
    }

    TaskFlowsAccess tasks() const { return { *main }; }

    // The progress window's Cancel, pressed as the user would.
    static void pressCancel (ProgressTaskBase& task)
    {
        ASSERT_TRUE (testing_support::pressButtonOf (task.getAlertWindow(), "Cancel"));
    }

    // The same request as an export of the session now, rendered here.
    std::pair<std::vector<float>, std::vector<float>> renderNow (std::int64_t rangeStart = 0, std::int64_t rangeEnd = 0)
    {
        ExportRequest request;
        main->buildExportRequest (request, inside (*main).controller().makeRenderTracks (inside (*main).session().tree));
        request.rangeStart = rangeStart;
        request.rangeEnd = rangeEnd;
        std::vector<float> left, right;
        MixExporter::renderMix (request, {}, left, right);
        return { left, right };
    }

    juce::File songFolder, vocalFile, backingFile;
};
