// links: app
// pkg: x11
// support: XServer
// The program as a user meets it, on a private X server: how long from the
// start until the main window shows its content, how much of a core it takes
// while it sits stopped and shown (beside an empty JUCE window and one with an
// empty 50 ms timer, over the same seconds, with the wake-ups a second of each
// thread), and how long it takes to end on Ctrl+C (SIGINT) while loading and
// cleaning jobs run. In process: the main window's 50 ms tick with 32 tracks
// playing, in processor time of the message thread (the wall clock beside:
// it also counts the audio thread and other programs holding the core).
//
// Needs Xvfb and xdotool (scripts/install-deps.sh). The program is the
// "tarvellin" next to the bench folder, or TARVELLIN_PROGRAM.
#include "CpuClock.h"
#include "PacedDevice.h"
#include "RestFigures.h"
#include "app/MainComponent.h"
#include "app/MainWindowAccess.h"
#include "support/XServer.h"
#include "ui/TarvellinLook.h"

#include <benchmark/benchmark.h>

#include <atomic>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's own step of the Linux message loop (runDispatchLoopUntil is compiled
// out without modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double startGoalS = 1.5;
// Idle: at most what an empty JUCE window costs on the same server at the
// same time, plus this much of a core.
constexpr double idleGoalAbovePercent = 0.25;
constexpr int settleMs = RestingTooltips::tipShownMs + 2000;
constexpr double quitGoalS = 1.0;
constexpr double manyGoalS = 1.0;
constexpr double tickGoalMs = 2.0;
constexpr int trackCount = 32;

double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

// Delivers this thread's messages for about the given time.
void pumpMessages (int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);
    while (Clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            sleepMs (1);
}

// A process started here, stopped only by its own id.
struct Child
{
    pid_t pid = -1;

    static Child start (const std::vector<std::string>& args, const juce::File& log)
    {
        Child c;
        c.pid = ::fork();
        if (c.pid == 0)
        {
            ::setpgid (0, 0);
            if (auto* f = std::fopen (log.getFullPathName().toRawUTF8(), "w"))
            {
                ::dup2 (fileno (f), 1);
                ::dup2 (fileno (f), 2);
            }
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            ::execvp (argv[0], argv.data());
            std::_Exit (127);
        }
        return c;
    }

    bool running() const { return pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0; }

    // Waits up to the limit for the end; true when it ended.
    bool waitFor (double seconds)
    {
        const auto start = Clock::now();
        while (pid > 0)
        {
            if (::waitpid (pid, nullptr, WNOHANG) != 0)
            {
                pid = -1;
                return true;
            }
            if (secondsSince (start) > seconds)
                return false;
            sleepMs (1);
        }
        return true;
    }

    void kill (int signal = SIGKILL)
    {
        if (pid <= 0)
            return;
        ::kill (pid, signal);
        waitFor (10.0);
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }
};

// The processor time of each of the process's threads named "Pool" (the
// loading and cleaning pools).
std::vector<double> poolThreadCpu (pid_t pid)
{
    std::vector<double> times;
    const juce::File tasks ("/proc/" + juce::String (pid) + "/task");
    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "Pool")
            times.push_back (statCpuSeconds (task.getChildFile ("stat").getFullPathName().toStdString()));
    return times;
}

// Windows come and go while they are looked at: such errors mean nothing here.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

class XDisplay
{
public:
    explicit XDisplay (const juce::String& name)
        : display (XOpenDisplay (name.toRawUTF8()))
    {
    }
    ~XDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    bool isOpen() const { return display != nullptr; }

    // True when a top-level window's title starts with the text.
    bool hasWindowTitled (const char* prefix) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return false;
        bool found = false;
        for (unsigned int i = 0; i < count && ! found; ++i)
            found = titleOf (children[i]).rfind (prefix, 0) == 0;
        if (children != nullptr)
            XFree (children);
        return found;
    }

    std::string titleOf (Window window) const
    {
        XTextProperty property {};
        std::string title;
        if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
        {
            title.assign (reinterpret_cast<const char*> (property.value), property.nitems);
            XFree (property.value);
        }
        return title;
    }

    // Waits up to the limit; the seconds it took from start, or nothing.
    std::optional<double> waitForTitle (const char* prefix, Clock::time_point start, double limit) const
    {
        while (secondsSince (start) < limit)
        {
            if (hasWindowTitled (prefix))
                return secondsSince (start);
            sleepMs (2);
        }
        return std::nullopt;
    }

private:
    Display* display = nullptr;
};

struct Figures
{
    std::vector<double> startS, idlePercent, barePercent, idleAbove, idleQuitS;
    // Beside them, the empty window with an empty 50 ms timer; and the
    // wake-ups a second of each above the empty window.
    std::vector<double> tickingAbove, wakeupsAbove, tickingWakeupsAbove;
    // Each run's wake-ups within half of the 50 ms timer's.
    std::vector<bool> wakeupsMet;
    // The threads of the last idle run.
    std::vector<restfigures::ThreadFigure> programThreads, bareThreads, tickingThreads;
    double windowFirstS = 0.0;
    double jobsQuitS = -1.0;
    int busyPoolThreads = 0;
    std::vector<double> tickMs, tickWallMs;
    int loadedTracks = 0;
    bool playing = false;
    juce::String device;
    double playedSeconds = 0.0;
    double songSeconds = 0.0;
    double copyTickMs = 0.0;
} figures;

juce::File workFolder;
juce::String displayName;
juce::File program;

void writeMono (const juce::File& file, double seconds, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    juce::AudioBuffer<float> block (1, 8192);
    juce::Random random (7);
    const auto total = (juce::int64) (seconds * rate);
    for (juce::int64 done = 0; done < total; done += block.getNumSamples())
    {
        const int n = (int) std::min<juce::int64> (block.getNumSamples(), total - done);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (done + i) / rate;
            // A sung-like tone over steady hiss, so noise reduction has work.
            block.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.02 * (random.nextFloat() - 0.5f)));
        }
        writer->writeFromAudioSampleBuffer (block, 0, n);
    }
}

juce::File freshHome (const juce::String& name)
{
    auto home = workFolder.getChildFile (name);
    home.deleteRecursively();
    home.getChildFile (".config/Tarvellin").createDirectory();
    return home;
}

Child startProgram (const juce::File& home)
{
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    return Child::start ({ program.getFullPathName().toStdString() }, home.getChildFile ("program.log"));
}

// The floor the framework sets: an empty JUCE window of the same kind, in a
// process of its own (this program started again with --bare-window, or
// --bare-window-ticking for one with an empty 50 ms timer).
std::optional<Child> startBareWindow (const XDisplay& x, bool ticking)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto start = Clock::now();
    // Each waits until it shows before the next starts: the titles are the same.
    auto child = Child::start ({ self.getFullPathName().toStdString(), ticking ? "--bare-window-ticking" : "--bare-window" },
                               workFolder.getChildFile (ticking ? "ticking.log" : "bare.log"));
    if (! x.waitForTitle ("Bare JUCE window", start, 20.0))
    {
        child.kill();
        return std::nullopt;
    }
    return child;
}

// Start to shown window, idle processor time and an idle Ctrl+C, a few times.
// The idle time is measured over the same seconds as that of an empty JUCE
// window on the same server, so both see the same machine.
void measureStartAndIdle (const XDisplay& x)
{
    auto bare = startBareWindow (x, false);
    if (! bare)
        std::printf ("  the empty JUCE window did not show within 20 s (see %s)\n",
                     workFolder.getChildFile ("bare.log").getFullPathName().toRawUTF8());
    auto ticking = bare ? startBareWindow (x, true) : std::nullopt;
    for (int run = 0; run < 3; ++run)
    {
        const auto home = freshHome ("start-" + juce::String (run));
        const auto start = Clock::now();
        auto child = startProgram (home);
        const auto first = x.waitForTitle ("Tarvellin", start, 20.0);
        const auto shown = x.waitForTitle ("Tarvellin " JUCE_APPLICATION_VERSION_STRING " - ", start, 20.0);
        if (! shown)
        {
            std::printf ("  the main window did not show its content within 20 s (see %s)\n",
                         home.getChildFile ("program.log").getFullPathName().toRawUTF8());
            child.kill();
            continue;
        }
        figures.startS.push_back (*shown);
        if (run == 0 && first)
            figures.windowFirstS = *first;

        // Idle: stopped and shown, after it has settled. What the start sets
        // going rests within about 3 s of the window showing (the mixer
        // controller's quiet 2 s, then the quiet second of the timers that
        // follow it), and a tip shown under the pointer where the window
        // came goes after a while: the measure begins after both.
        sleepMs (settleMs);
        using restfigures::sampleThreads;
        const auto program0 = sampleThreads (child.pid);
        const auto bare0 = bare ? sampleThreads (bare->pid) : restfigures::ProcessSample {};
        const auto ticking0 = ticking ? sampleThreads (ticking->pid) : restfigures::ProcessSample {};
        const auto t0 = Clock::now();
        sleepMs (10000);
        const auto program1 = sampleThreads (child.pid);
        const auto bare1 = bare ? sampleThreads (bare->pid) : restfigures::ProcessSample {};
        const auto ticking1 = ticking ? sampleThreads (ticking->pid) : restfigures::ProcessSample {};
        const double seconds = secondsSince (t0);
        figures.idlePercent.push_back (restfigures::percentOfACore (program0, program1, seconds));
        figures.programThreads = restfigures::perThread (program0, program1, seconds);
        if (bare)
        {
            figures.barePercent.push_back (restfigures::percentOfACore (bare0, bare1, seconds));
            figures.idleAbove.push_back (figures.idlePercent.back() - figures.barePercent.back());
            figures.bareThreads = restfigures::perThread (bare0, bare1, seconds);
            figures.wakeupsAbove.push_back (restfigures::totalWakeups (figures.programThreads) - restfigures::totalWakeups (figures.bareThreads));
        }
        if (bare && ticking)
        {
            figures.tickingAbove.push_back (restfigures::percentOfACore (ticking0, ticking1, seconds) - figures.barePercent.back());
            figures.tickingThreads = restfigures::perThread (ticking0, ticking1, seconds);
            figures.tickingWakeupsAbove.push_back (restfigures::totalWakeups (figures.tickingThreads) - restfigures::totalWakeups (figures.bareThreads));
            figures.wakeupsMet.push_back (restfigures::wakeupsAbove (figures.programThreads, figures.bareThreads, figures.tickingThreads).met());
        }

        const auto quitStart = Clock::now();
        ::kill (child.pid, SIGINT);
        if (child.waitFor (10.0))
            figures.idleQuitS.push_back (secondsSince (quitStart));
        child.kill();
    }
    if (bare)
        bare->kill();
    if (ticking)
        ticking->kill();
}

// A crashed run's copy of a project whose tracks keep both pools busy: four
// minute-long tracks with noise reduction load at once and go on to be
// cleaned while two ten-minute tracks at 44.1 kHz still load.
juce::File writeBusyProject (const juce::File& home)
{
    const auto audio = workFolder.getChildFile ("audio");
    audio.createDirectory();
    juce::String tracks;
    for (int i = 0; i < 6; ++i)
    {
        const bool long_ = i >= 4;
        const auto file = audio.getChildFile ((long_ ? "long-" : "voice-") + juce::String (i) + ".wav");
        if (! file.existsAsFile())
            writeMono (file, long_ ? 600.0 : 60.0, long_ ? 44100.0 : 48000.0);
        tracks << "  <TRACK id=\"" << juce::String::toHexString (0x1000 + i).paddedLeft ('0', 32) << "\" name=\"t" << i
               << "\" file=\"" << file.getFullPathName() << "\"" << (long_ ? "" : " nrOn=\"1\"") << "/>\n";
    }
    const auto copies = home.getChildFile (".config/Tarvellin/Safety copies");
    copies.createDirectory();
    const auto copy = copies.getChildFile ("safety-copy-" + juce::Uuid().toString() + ".tarvellin");
    copy.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\" safetyCopy=\"1\" safetyCopyOf=\"" + workFolder.getChildFile ("busy.tarvellin").getFullPathName() + "\">\n" + tracks + "</SESSION>\n");
    return copy;
}

void measureQuitWithJobs (const XDisplay& x)
{
    const auto home = freshHome ("busy");
    writeBusyProject (home);
    const auto start = Clock::now();
    auto child = startProgram (home);
    if (! x.waitForTitle ("Bring back unsaved work?", start, 20.0))
    {
        std::printf ("  no recovery box within 20 s\n");
        child.kill();
        return;
    }
    // Open it: the tracks start loading.
    std::system ("xdotool search --name '^Bring back unsaved work\\?$' mousemove --window %1 5 5 click 1 sleep 0.2 key Return >/dev/null 2>&1");
    // A key left down in the server would answer every later box by itself.
    std::system ("xdotool keyup Return >/dev/null 2>&1");
    x.waitForTitle ("Tarvellin " JUCE_APPLICATION_VERSION_STRING " - busy *", start, 20.0);

    // Ctrl+C once every pool thread was busy during the last 100 ms.
    const auto busyFrom = Clock::now();
    auto before = poolThreadCpu (child.pid);
    while (secondsSince (busyFrom) < 30.0)
    {
        sleepMs (100);
        const auto now = poolThreadCpu (child.pid);
        int busy = 0;
        for (size_t i = 0; i < std::min (now.size(), before.size()); ++i)
            busy += now[i] > before[i] ? 1 : 0;
        before = now;
        figures.busyPoolThreads = busy;
        if (busy >= 4)
            break;
    }
    const auto quitStart = Clock::now();
    ::kill (child.pid, SIGINT);
    if (child.waitFor (30.0))
        figures.jobsQuitS = secondsSince (quitStart);
    child.kill();
}

// A crashed run's copy of a project of many tracks whose files are missing.
void writeManyTracksCopy (const juce::File& home, int tracks)
{
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\" safetyCopy=\"1\" safetyCopyOf=\""
        << workFolder.getChildFile ("many.tarvellin").getFullPathName() << "\">\n";
    for (int t = 0; t < tracks; ++t)
        out << "  <TRACK id=\"" << juce::String::toHexString (0x10000000 + t).paddedLeft ('0', 32) << "\" file=\"/nowhere/take " << t
            << ".wav\"/>\n";
    out << "</SESSION>\n";
    const auto copies = home.getChildFile (".config/Tarvellin/Safety copies");
    copies.createDirectory();
    copies.getChildFile ("safety-copy-" + juce::Uuid().toString() + ".tarvellin").replaceWithData (out.getData(), out.getDataSize());
}

// Processor time of the process's main (message) thread.
double mainThreadCpu (pid_t pid)
{
    const juce::File stat ("/proc/" + juce::String (pid) + "/task/" + juce::String (pid) + "/schedstat");
    return stat.loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getLargeIntValue() * 1e-9;
}

struct ManyTracks
{
    int tracks = 0;
    double openS = -1.0; // from the answer to the box until the message thread rests
    double messageCpuS = 0.0;
    double quitS = -1.0; // SIGINT half a second into the opening, to the end of the process
};
std::vector<ManyTracks> manyTracks;

// Opens the recovered project; either waits until the message thread has
// rested for half a second, or sends SIGINT half a second in.
void measureManyTracks (const XDisplay& x, int tracks, bool quit)
{
    ManyTracks m;
    m.tracks = tracks;
    const auto home = freshHome ("many");
    writeManyTracksCopy (home, tracks);
    const auto start = Clock::now();
    auto child = startProgram (home);
    if (! x.waitForTitle ("Bring back unsaved work?", start, 30.0))
    {
        std::printf ("  %d tracks: no recovery box within 30 s\n", tracks);
        child.kill();
        return;
    }
    const double cpuBefore = mainThreadCpu (child.pid);
    const auto opened = Clock::now();
    std::system ("xdotool search --name '^Bring back unsaved work\\?$' mousemove --window %1 5 5 click 1 sleep 0.05 key Return >/dev/null 2>&1");
    std::system ("xdotool keyup Return >/dev/null 2>&1");
    if (quit)
    {
        sleepMs (500);
        // The framework acts on SIGINT only between two messages: a message
        // thread busy with the opening would hold it up.
        const auto quitStart = Clock::now();
        ::kill (child.pid, SIGINT);
        if (child.waitFor (60.0))
            m.quitS = secondsSince (quitStart);
        child.kill();
        manyTracks.push_back (m);
        return;
    }
    double lastCpu = mainThreadCpu (child.pid);
    double busyUntil = 0.0;
    auto restingSince = Clock::now();
    while (secondsSince (opened) < 120.0)
    {
        sleepMs (20);
        const double cpu = mainThreadCpu (child.pid);
        if (cpu - lastCpu > 0.004)
        {
            busyUntil = secondsSince (opened);
            restingSince = Clock::now();
        }
        lastCpu = cpu;
        if (secondsSince (restingSince) > 0.5 && x.hasWindowTitled ("Tarvellin 0.41.0 - many"))
            break;
    }
    m.openS = busyUntil;
    m.messageCpuS = lastCpu - cpuBefore;
    ::kill (child.pid, SIGINT);
    child.waitFor (30.0);
    child.kill();
    manyTracks.push_back (m);
}

// The tick, in process: a main window with 32 loaded tracks playing on a
// paced device, one tick every 50 ms with the message loop in between.
void BM_MainWindowTick32Tracks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    const auto home = freshHome ("in-process");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::PropertiesFile::Options options;
    options.applicationName = "Tarvellin";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (home.getChildFile ("bench.settings"), options);
    {
        auto window = std::make_unique<juce::DocumentWindow> ("Tarvellin", juce::Colour (0xff101113), juce::DocumentWindow::allButtons, false);
        window->setUsingNativeTitleBar (true);
        window->addToDesktop();
        auto* main = new MainComponent (settings);
        window->setContentOwned (main, true);
        window->setVisible (true);
        main->stopTimer(); // ticks are called here, one at a time
        inside (*main).deviceManager().addAudioDeviceType (std::make_unique<benchdevice::PacedDeviceType> ("Paced", false));
        inside (*main).deviceManager().setCurrentAudioDeviceType ("Paced", true);
        pumpMessages (50);
        figures.device = inside (*main).statusLabel().getText();

        juce::StringArray files;
        for (int i = 0; i < trackCount; ++i)
        {
            const auto file = workFolder.getChildFile ("tracks").getChildFile ("track-" + juce::String (i) + ".wav");
            file.getParentDirectory().createDirectory();
            if (! file.existsAsFile())
                writeMono (file, 30.0, 48000.0);
            files.add (file.getFullPathName());
        }
        inside (*main).session().addTracks (files);
        const auto loadStart = Clock::now();
        while (secondsSince (loadStart) < 60.0)
        {
            pumpMessages (20);
            int loaded = 0;
            for (const auto& track : inside (*main).session().tree)
                if (auto* runtime = inside (*main).controller().findRuntime (Session::getTrackId (track)); runtime != nullptr && runtime->loadState == 1)
                    ++loaded;
            figures.loadedTracks = loaded;
            if (loaded == trackCount)
                break;
        }
        inside (*main).engine().play();
        figures.playing = inside (*main).engine().playing.load();
        inside (*main).safetyCopies().lastAttemptMs = juce::Time::getMillisecondCounterHiRes(); // no copy in the timed ticks
        const double rate = std::max (inside (*main).engine().sampleRate.load(), 1.0);
        figures.songSeconds = (double) inside (*main).engine().songLength.load() / rate;
        for (auto _ : state)
        {
            // Only these ticks run: a change the window hears (a track that
            // loaded, a controller message) would wake its own timer again.
            main->stopTimer();
            const auto span = cpuclock::Span::ofThread();
            main->timerCallback();
            const double ms = 1000.0 * span.cpu();
            state.SetIterationTime (ms / 1000.0);
            figures.tickMs.push_back (ms);
            figures.tickWallMs.push_back (1000.0 * span.elapsed());
            // The message loop paints what the tick changed until the next one.
            pumpMessages (50);
        }
        figures.playedSeconds = (double) inside (*main).engine().playPosition.load() / rate;

        // The one tick a minute that writes the safety copy of 32 tracks.
        inside (*main).session().tree.setProperty (ids::masterGainDb, -1.0, &inside (*main).session().undoManager);
        inside (*main).safetyCopies().lastAttemptMs = 0.0;
        const auto t = Clock::now();
        main->timerCallback();
        figures.copyTickMs = 1000.0 * secondsSince (t);

        inside (*main).engine().playing.store (false);
        window.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_MainWindowTick32Tracks)->UseManualTime()->Iterations (300)->Unit (benchmark::kMicrosecond);

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[(size_t) std::min<double> ((double) v.size() - 1.0, std::floor (p * (double) (v.size() - 1) + 0.5))];
}

const char* verdict (bool met) { return met ? "met" : "MISSED"; }

} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    XSetErrorHandler (ignoreXError);
    if (argc > 1 && std::string (argv[1]) == "--bare-window")
        return restfigures::runEmptyWindow (false);
    if (argc > 1 && std::string (argv[1]) == "--bare-window-ticking")
        return restfigures::runEmptyWindow (true);
    const auto here = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    program = std::getenv ("TARVELLIN_PROGRAM") != nullptr ? juce::File (std::getenv ("TARVELLIN_PROGRAM"))
                                                           : here.getParentDirectory().getChildFile ("tarvellin");
    if (! program.existsAsFile())
    {
        std::printf ("app_shell: %s is missing (build the program first)\n", program.getFullPathName().toRawUTF8());
        return 1;
    }
    workFolder = juce::File::createTempFile ("tarvellin-app-bench");
    workFolder.createDirectory();
    const juce::String oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";

    // A display of its own, named by the server (no guessing of free numbers).
    testing_support::PrivateXServer server;
    if (! server.start())
    {
        std::printf ("app_shell: no X server could be started: %s\n", server.error().c_str());
        workFolder.deleteRecursively();
        return 1;
    }
    displayName = server.displayName();
    ::setenv ("DISPLAY", displayName.toRawUTF8(), 1);

    {
        XDisplay x (displayName);
        if (! x.isOpen())
        {
            std::printf ("app_shell: cannot connect to its own X server %s\n", displayName.toRawUTF8());
            return 1;
        }
        measureStartAndIdle (x);
        measureQuitWithJobs (x);
        measureManyTracks (x, 1000, false);
        measureManyTracks (x, 10000, false);
        measureManyTracks (x, 100000, true);
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    server.stop();
    ::setenv ("HOME", oldHome.toRawUTF8(), 1);
    workFolder.deleteRecursively();

    const auto worst = [] (const std::vector<double>& v)
    { return v.empty() ? -1.0 : *std::max_element (v.begin(), v.end()); };
    std::printf ("The program under Xvfb (%d starts; no audio device unless the machine has one)\n", (int) figures.startS.size());
    std::printf ("  window on screen, content still to come: %6.3f s (first start)\n", figures.windowFirstS);
    std::printf ("  start to shown window: worst %6.3f s, median %6.3f s (goal at most %.1f s: %s)\n", worst (figures.startS),
                 percentile (figures.startS, 0.5), startGoalS, verdict (! figures.startS.empty() && worst (figures.startS) <= startGoalS));
    std::printf ("  idle, stopped and shown, %d s after it showed, over the same 10 s as an empty JUCE window on this server (%d times):\n",
                 settleMs / 1000, (int) figures.idleAbove.size());
    std::printf ("    the program: worst %5.2f %%, median %5.2f %% of a core\n", worst (figures.idlePercent),
                 percentile (figures.idlePercent, 0.5));
    std::printf ("    the empty window, the framework's floor: worst %5.2f %%, median %5.2f %% of a core\n",
                 worst (figures.barePercent), percentile (figures.barePercent, 0.5));
    std::printf ("    the program above the empty window: worst %+5.2f, median %+5.2f points (goal at most %+.2f: %s)\n",
                 worst (figures.idleAbove), percentile (figures.idleAbove, 0.5), idleGoalAbovePercent,
                 verdict (figures.idleAbove.size() == 3 && worst (figures.idleAbove) <= idleGoalAbovePercent));
    std::printf ("    an empty 50 ms timer in the empty window, for comparison: worst %+5.2f, median %+5.2f points\n",
                 worst (figures.tickingAbove), percentile (figures.tickingAbove, 0.5));
    const bool wakeupsMet = figures.wakeupsMet.size() == 3 && std::all_of (figures.wakeupsMet.begin(), figures.wakeupsMet.end(), [] (bool met)
                                                                           { return met; });
    std::printf ("    wake-ups a second above the empty window: the program median %+6.1f, worst %+6.1f; the empty window\n"
                 "    with a 50 ms timer median %+6.1f (goal in each run at most half that run's: %s)\n",
                 percentile (figures.wakeupsAbove, 0.5), worst (figures.wakeupsAbove), percentile (figures.tickingWakeupsAbove, 0.5),
                 verdict (wakeupsMet));
    std::printf ("    thread by thread, the last of the %d runs:\n", (int) figures.idlePercent.size());
    restfigures::printThreads ("the program", figures.programThreads);
    restfigures::printThreads ("the empty window", figures.bareThreads);
    restfigures::printThreads ("the empty window with a 50 ms timer", figures.tickingThreads);
    std::printf ("  SIGINT while idle, to the end of the process: worst %6.3f s\n", worst (figures.idleQuitS));
    std::printf ("  SIGINT with loading and cleaning jobs running (%d of 4 pool threads busy): %6.3f s (goal at most %.1f s: %s)\n",
                 figures.busyPoolThreads, figures.jobsQuitS, quitGoalS,
                 verdict (figures.jobsQuitS >= 0.0 && figures.jobsQuitS <= quitGoalS && figures.busyPoolThreads >= 4));
    for (const auto& m : manyTracks)
    {
        if (m.openS >= 0.0)
            std::printf ("  opening a project of %6d tracks whose files are missing: %6.3f s until the message thread rests, %6.3f s of "
                         "its processor time%s\n",
                         m.tracks, m.openS, m.messageCpuS,
                         m.tracks == 10000 ? (m.openS <= manyGoalS ? " (goal at most 1 s: met)" : " (goal at most 1 s: MISSED)") : "");
        if (m.openS < 0.0)
            std::printf ("  %6d tracks opening: SIGINT half a second in, to the end of the process: %6.3f s "
                         "(goal at most %.1f s: %s)\n",
                         m.tracks, m.quitS, quitGoalS, verdict (m.quitS >= 0.0 && m.quitS <= quitGoalS));
    }
    std::printf ("In process: the main window's 50 ms tick, %d of %d tracks loaded, a %.0f s song %s, %s (%d ticks)\n",
                 figures.loadedTracks, trackCount, figures.songSeconds, figures.playing ? "playing" : "NOT playing", figures.device.toRawUTF8(), (int) figures.tickMs.size());
    std::printf ("  the audio thread mixed the song to %.1f s meanwhile\n", figures.playedSeconds);
    std::printf ("  processor time of the message thread: median %6.3f ms, 99th percentile %6.3f ms, worst %6.3f ms (goal at most %.0f ms: %s)\n",
                 percentile (figures.tickMs, 0.5), percentile (figures.tickMs, 0.99), worst (figures.tickMs), tickGoalMs,
                 verdict (! figures.tickMs.empty() && worst (figures.tickMs) <= tickGoalMs));
    std::printf ("  wall clock beside: median %6.3f ms, 99th percentile %6.3f ms, worst %6.3f ms\n", percentile (figures.tickWallMs, 0.5),
                 percentile (figures.tickWallMs, 0.99), worst (figures.tickWallMs));
    std::printf ("  the tick that writes the minute's safety copy: %6.3f ms\n", figures.copyTickMs);
    return 0;
}
