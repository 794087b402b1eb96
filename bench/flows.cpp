// links: app
// pkg: x11
// support: XDisplay XServer
// The main window's three background tasks on a song of 32 four-minute
// tracks: how long the message thread takes from each flow's start (the menu
// choice, the chosen file, Apply) to its progress window on screen. And how
// long the program takes to end on SIGINT (Ctrl+C, or SIGTERM at logout)
// during every kind of work it does in the background: files loading, noise
// reduction and pitch correction jobs, waveform peaks, tempo detection, the
// three tasks, a take being recorded and a safety copy being written. Goal:
// at most 1 s each. Runs on an X server of its own (Xvfb).
#include "ChildProgram.h"
#include "PacedDevice.h"
#include "app/MainComponent.h"
#include "app/MainWindowAccess.h"
#include "app/TarvellinApplication.h"
#include "model/Identifiers.h"
#include "support/XDisplay.h"
#include "support/XServer.h"
#include "views/edit/EditAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// What the benchmark reaches inside the main window's task flows.
struct TaskFlowsAccess
{
    static GenrePresetDialog* genreDialog (MainComponent& m) { return inside (m).flows().openGenreDialog(); }
    static ProgressTaskBase* runningTask (MainComponent& m) { return inside (m).flows().runningTask(); }
    // The tasks go as at quit; their jobs are waited for, so the next
    // measure has the processor to itself.
    static void dropTasks (MainComponent& m)
    {
        inside (m).flows().exportTask.reset();
        inside (m).flows().matchTask.reset();
        inside (m).flows().genreTask.reset();
        progresstasks::waitForJobs (60000);
    }
};

namespace
{
constexpr int trackCount = 32;
constexpr double songSeconds = 240.0;
constexpr double fileRate = 44100.0;
constexpr double shownGoalMs = 100.0;
constexpr double genreDialogGoalMs = 20.0; // the button to the genre preset dialog on screen
constexpr double quitGoalMs = 1000.0;

using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void pumpUntil (const std::function<bool()>& done, double timeoutMs)
{
    const auto start = Clock::now();
    while (! done() && msSince (start) < timeoutMs)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

void pumpFor (double ms)
{
    pumpUntil ([]
               { return false; },
               ms);
}

// Four distinct four-minute files: two sung lines (mono) and two backings.
juce::Array<juce::File> writeSongFiles (const juce::File& folder)
{
    struct Spec
    {
        const char* name;
        int channels;
        double pitch;
        bool vocal;
    };
    const Spec specs[] = { { "Lead vocal.wav", 1, 220.0, true },
                           { "Backing vocal.wav", 1, 330.0, true },
                           { "MR.wav", 2, 55.0, false },
                           { "Drums.wav", 2, 110.0, false } };
    juce::Array<juce::File> files;
    const int n = (int) (songSeconds * fileRate);
    for (const auto& s : specs)
    {
        const auto file = folder.getChildFile (s.name);
        files.add (file);
        if (file.existsAsFile())
            continue;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), fileRate, (unsigned) s.channels, 16, {}, 0));
        juce::AudioBuffer<float> buffer (s.channels, n);
        for (int ch = 0; ch < s.channels; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
            {
                const double t = i / fileRate;
                double v = std::sin (2.0 * M_PI * s.pitch * t) + 0.4 * std::sin (2.0 * M_PI * 2.0 * s.pitch * t + ch);
                if (s.vocal)
                    v *= std::max (0.0, std::sin (2.0 * M_PI * 1.2 * t));
                x[i] = (float) (0.2 * v);
            }
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    return files;
}

bool allLoaded (MainComponent& m)
{
    for (const auto& child : inside (m).session().tree)
    {
        const auto* r = inside (m).controller().findRuntime (Session::getTrackId (child));
        if (r == nullptr || r->loadState == 0)
            return false;
    }
    return true;
}

// The 32 tracks: the four files first, then copies of them, which share the
// decoded audio once it is there; the multiband compressor on, so loudness
// matching prepares its spare renders too.
void loadSong (MainComponent& m, const juce::Array<juce::File>& files)
{
    m.addFiles (files);
    pumpUntil ([&m]
               { return allLoaded (m); },
               120000.0);
    juce::Array<juce::File> more;
    for (int i = files.size(); i < trackCount; ++i)
        more.add (files[2 + i % 2]);
    m.addFiles (more);
    pumpUntil ([&m]
               { return allLoaded (m); },
               120000.0);
    inside (m).session().tree.setProperty (ids::mbOn, true, nullptr);
}

void startTask (MainComponent& m, const std::string& which, const juce::File& out)
{
    if (which == "export")
    {
        m.runExport (out, ExportFormat::wav24, false, 0.0, 0.0);
    }
    else if (which == "match")
    {
        m.matchLoudnessMenuItemChosen (1, loudnessmatch::streamingTargets());
    }
    else
    {
        m.showGenrePreset();
        if (auto* dialog = TaskFlowsAccess::genreDialog (m))
            dialog->apply();
    }
}

ProgressTaskBase* runningTask (MainComponent& m) { return TaskFlowsAccess::runningTask (m); }

//==============================================================================
// Every kind of background work the program does, and how long it is left
// at work before SIGINT: each lasts well beyond that on this song.
struct WorkKind
{
    const char* name;
    int workMs;
};
const WorkKind workKinds[] = { { "files loading", 100 },
                               { "noise reduction", 300 },
                               { "pitch correction", 300 },
                               { "waveform peaks", 20 },
                               { "tempo detection", 100 },
                               { "export", 300 },
                               { "match", 300 },
                               { "genre", 300 },
                               { "a take recording", 500 },
                               { "a safety copy written", 0 } };

bool anyRuntime (MainComponent& m, const std::function<bool (const MixerController::TrackRuntime&)>& test)
{
    for (const auto& child : inside (m).session().tree)
        if (const auto* r = inside (m).controller().findRuntime (Session::getTrackId (child)); r != nullptr && test (*r))
            return true;
    return false;
}

// Cleaning jobs on the two sung lines.
bool startCleaning (MainComponent& m, const juce::Identifier& on)
{
    for (int i = 0; i < 2; ++i)
        inside (m).session().tree.getChild (i).setProperty (on, true, nullptr);
    const auto running = [&m]
    { return anyRuntime (m, [] (const MixerController::TrackRuntime& r)
                         { return r.running; }); };
    pumpUntil (running, 20000.0);
    return running();
}

// The Edit page builds every lane's peaks again, as when the files change.
bool startPeaks (MainComponent& m)
{
    auto& view = inside (m).editView();
    pumpUntil ([&view]
               {
                   for (const auto& lane : EditViewTestAccess (view).lanes)
                       if (lane.clip != nullptr && lane.peaks == nullptr)
                           return false;
                   return true; },
               60000.0);
    for (auto& lane : EditViewTestAccess (view).lanes)
    {
        lane.clip = nullptr;
        lane.peaks = nullptr;
    }
    view.refreshClips();
    int building = 0;
    for (const auto& lane : EditViewTestAccess (view).lanes)
        building += lane.clip != nullptr && lane.peaks == nullptr ? 1 : 0;
    return building > 1;
}

// The tempo of the backing track, from the Edit page's Detect button.
bool startTempo (MainComponent& m)
{
    auto& view = inside (m).editView();
    inside (m).selection().select (Session::getTrackId (inside (m).session().tree.getChild (2)));
    if (auto& detect = EditViewTestAccess (view).detectButton; detect.onClick)
        detect.onClick();
    return EditViewTestAccess (view).tempoJobRunning;
}

// That card as the program's device, before the song loads at its rate.
void useToneCard (MainComponent& m)
{
    auto& devices = inside (m).deviceManager();
    devices.addAudioDeviceType (std::make_unique<benchdevice::PacedDeviceType> ("Tone card", true));
    devices.setCurrentAudioDeviceType ("Tone card", true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    devices.getAudioDeviceSetup (setup);
    setup.inputDeviceName = setup.outputDeviceName = "Tone card";
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels = 1;
    setup.outputChannels = 3;
    devices.setAudioDeviceSetup (setup, true);
}

// A take from the card's input, started as R starts one.
bool startTake (MainComponent& m)
{
    auto& settings = inside (m).recordController().settings;
    settings.setValue ("recordInput", "Tone card");
    settings.setValue ("recordChannel", 0);
    settings.setValue ("recordStereo", false);
    settings.setValue ("countInBars", 0);
    inside (m).recordController().recordNewTake();
    pumpFor (200);
    return inside (m).recordController().isRecording();
}

// The copy of a large song (a volume line of 8,000 points on every track)
// written on the safety copies' worker.
bool startSafetyCopy (MainComponent& m)
{
    juce::Random random (3);
    for (auto track : inside (m).session().tree)
    {
        juce::String line;
        line.preallocateBytes (8000 * 22);
        for (int i = 0; i < 8000; ++i)
        {
            char point[48];
            std::snprintf (point, sizeof (point), "%s%.6f:%.4f", i == 0 ? "" : ";", i * 0.03, -6.0 * random.nextDouble());
            line += point;
        }
        track.setProperty (ids::autoVolume, line, &inside (m).session().undoManager);
    }
    return inside (m).safetyCopies().startCopy();
}

bool startWork (MainComponent& m, const std::string& kind, const juce::File& folder)
{
    const auto files = writeSongFiles (folder);
    if (kind == "files loading")
    {
        m.addFiles (files);
        return anyRuntime (m, [] (const MixerController::TrackRuntime& r)
                           { return r.loadState == 0; });
    }
    if (kind == "a take recording")
        useToneCard (m);
    loadSong (m, files);
    if (kind == "noise reduction")
        return startCleaning (m, ids::nrOn);
    if (kind == "pitch correction")
        return startCleaning (m, ids::pcOn);
    if (kind == "waveform peaks")
        return startPeaks (m);
    if (kind == "tempo detection")
        return startTempo (m);
    if (kind == "a take recording")
        return startTake (m);
    if (kind == "a safety copy written")
        return startSafetyCopy (m);
    startTask (m, kind, folder.getChildFile ("quit.wav"));
    return runningTask (m) != nullptr;
}

//==============================================================================
// The program itself, told to start one kind of work once its window shows.
class ChildApp : public bench_child::ChildApplication
{
    bool start (MainComponent& main) override { return startWork (main, args[1].toStdString(), juce::File (args[2])); }
};

juce::JUCEApplicationBase* createChild() { return new ChildApp(); }

struct QuitRun
{
    bool started = false;
    double ms = 0.0;
    double cpuMs = 0.0;
    bool leftover = false;
};

// Starts the program with a kind of work, lets it work a moment, sends
// SIGINT and times the exit.
QuitRun quitDuringTask (const char* self, const WorkKind& kind, const juce::File& folder)
{
    QuitRun run;
    const auto quit = bench_child::quitAfterStart (self, { "--child", kind.name, folder.getFullPathName().toStdString() },
                                                   folder.getChildFile ("home"), kind.workMs);
    run.started = quit.started;
    run.ms = quit.ms;
    run.cpuMs = quit.cpuMs;
    const auto out = folder.getChildFile ("quit.wav");
    run.leftover = out.exists() || ! folder.findChildFiles (juce::File::findFiles, false, ".quit_temp*").isEmpty();
    out.deleteFile();
    return run;
}

std::map<std::string, std::vector<double>> figures;
std::map<std::string, bool> allShown;

void report (const char* label, const std::vector<double>& ms, double goal, const char* extra = "")
{
    if (ms.empty())
    {
        std::printf ("  %-40s not measured\n", label);
        return;
    }
    auto sorted = ms;
    std::sort (sorted.begin(), sorted.end());
    const double worst = sorted.back();
    if (goal <= 0.0)
        std::printf ("  %-40s median %7.1f ms, worst %7.1f ms   (a part, or before the flow: no goal)%s\n", label,
                     sorted[sorted.size() / 2], worst, extra);
    else
        std::printf ("  %-40s median %7.1f ms, worst %7.1f ms   (goal <= %.0f ms: %s)%s\n", label, sorted[sorted.size() / 2],
                     worst, goal, worst <= goal ? "met" : "MISSED", extra);
}
} // namespace

int main (int argc, char** argv)
{
    if (const int code = bench_child::runIfChild (argc, argv, &createChild); code >= 0)
        return code;
    const auto display = bench_child::ownDisplay ("flows");
    if (display == nullptr)
        return 1;
    testing_support::internWindowManagerAtoms();
    const auto folder = bench_child::ownFolder ("tv_bench_flows_");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    {
        juce::ScopedJuceInitialiser_GUI gui;
        TarvellinLook look;
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::PropertiesFile::Options o;
        o.applicationName = "Tarvellin";
        o.millisecondsBeforeSaving = -1;
        juce::PropertiesFile settings (folder.getChildFile ("bench.settings"), o);
        auto window = std::make_unique<juce::DocumentWindow> ("Tarvellin", juce::Colour (0xff101113), juce::DocumentWindow::allButtons, true);
        auto* main = new MainComponent (settings);
        window->setContentOwned (main, true);
        window->setVisible (true);
        pumpFor (200);
        const auto files = writeSongFiles (folder);
        loadSong (*main, files);
        std::printf ("%d tracks of %.0f s loaded\n", inside (*main).session().tree.getNumChildren(), songSeconds);

        // One measure: the call that starts a flow, until its window shows;
        // then the task goes, as closing it would end it.
        const auto record = [] (const std::string& name, double ms, bool shown)
        {
            figures[name].push_back (ms);
            allShown[name] = (allShown.count (name) == 0 || allShown[name]) && shown;
        };
        const auto taskShown = [main]
        {
            auto* task = runningTask (*main);
            return task != nullptr && task->getAlertWindow()->isShowing();
        };
        // One measure: the message thread's time from the start of a flow
        // to its window on screen; then the task goes, as closing it would
        // end it. The user's time in a dialog is not counted.
        const auto measure = [main, &folder, record, taskShown] (const std::string& name, benchmark::State& state)
        {
            for (auto _ : state)
            {
                double ms = 0.0;
                if (name == "export")
                {
                    auto start = Clock::now();
                    main->exportMenuItemChosen (101);
                    const double toDialog = msSince (start);
                    record ("export: menu choice to save dialog",
                            toDialog, dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()) != nullptr);
                    inside (*main).fileChooser().reset();
                    pumpFor (50);
                    start = Clock::now();
                    main->runExport (folder.getChildFile ("flow.wav"), ExportFormat::wav24, false, 0.0, 0.0);
                    const double toWindow = msSince (start);
                    record ("export: chosen file to progress window", toWindow, taskShown());
                    ms = toDialog + toWindow;
                    record ("export: both steps", ms, taskShown());
                }
                else if (name == "match")
                {
                    const auto start = Clock::now();
                    main->matchLoudnessMenuItemChosen (1, loudnessmatch::streamingTargets());
                    ms = msSince (start);
                    record ("match: menu choice to progress window", ms, taskShown());
                }
                else
                {
                    auto start = Clock::now();
                    inside (*main).mixerView().onGenrePreset();
                    const double toDialog = msSince (start);
                    auto* dialog = TaskFlowsAccess::genreDialog (*main);
                    record ("genre: button to its dialog", toDialog, dialog != nullptr && dialog->isShowing());
                    pumpFor (50);
                    start = Clock::now();
                    if (auto* open = TaskFlowsAccess::genreDialog (*main))
                        open->apply();
                    ms = msSince (start);
                    record ("genre: Apply to progress window", ms, taskShown());
                }
                state.SetIterationTime (ms / 1000.0);

                inside (*main).fileChooser().reset();
                TaskFlowsAccess::dropTasks (*main);
                pumpFor (50);
            }
        };
        for (const char* name : { "export", "match", "genre" })
            benchmark::RegisterBenchmark (name, [measure, n = std::string (name)] (benchmark::State& s)
                                          { measure (n, s); })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond)
                ->Iterations (5);

        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    std::map<std::string, std::vector<QuitRun>> quits;
    for (const auto& kind : workKinds)
        for (int i = 0; i < 3; ++i)
            quits[kind.name].push_back (quitDuringTask (self.c_str(), kind, folder));

    std::printf ("\nMain window flows, %d tracks of %.0f s:\n", trackCount, songSeconds);
    // The goal is for a flow's start to its progress window: for an export
    // both steps around the save dialog; the genre preset starts with Apply.
    for (const auto& [name, ms] : figures)
    {
        const bool goal = name == "export: both steps" || name.find ("to progress window") != std::string::npos;
        const double goalMs = name == "genre: button to its dialog" ? genreDialogGoalMs : goal ? shownGoalMs
                                                                                               : 0.0;
        report ((name + (allShown[name] ? "" : " (NOT SHOWN)")).c_str(), ms, goalMs);
    }
    // The wall clock is what a user waits; on a shared machine it also
    // counts other programs' turns, so the processor time of all the
    // program's threads from SIGINT to the end is printed beside it.
    std::printf ("SIGINT during each kind of background work, to the end of the process (3 times each; machine load %s):\n",
                 juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).toRawUTF8());
    for (const auto& kind : workKinds)
    {
        std::vector<double> ms;
        double cpuMs = 0.0;
        bool started = true, leftover = false;
        for (const auto& q : quits[kind.name])
        {
            ms.push_back (q.ms);
            cpuMs = std::max (cpuMs, q.cpuMs);
            started = started && q.started;
            leftover = leftover || q.leftover;
        }
        const bool isExport = std::strcmp (kind.name, "export") == 0;
        const auto label = std::string ("SIGINT during ") + kind.name + (started ? "" : " (NOT STARTED)");
        char extra[96];
        std::snprintf (extra, sizeof (extra), "   processor time at most %.0f ms%s", cpuMs,
                       isExport ? (leftover ? ", partial file LEFT" : ", no partial file") : "");
        report (label.c_str(), started ? ms : std::vector<double>(), quitGoalMs, extra);
    }
    folder.deleteRecursively();
    return 0;
}
