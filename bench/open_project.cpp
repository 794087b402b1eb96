// links: app
// support: XServer
// Opening a project of many tracks whose files are missing in the program
// itself, on a private X server: the time from the open until the song is in
// place and what it queued for the message thread is done, the longest time
// the message thread could not answer meanwhile, and the time from SIGINT
// (Ctrl+C) half way through an open to the end of the process; the same open
// over a song of as many tracks, a new project over it, and projects of short
// real files until every file is loaded. Goals: linear; 10,000 tracks in at
// most 1 s; Ctrl+C answered within 1 s at any size.
//
// Usage: open_project [largest track count, default 100000]. Needs Xvfb.
#include "ChildProgram.h"
#include "app/MainWindowAccess.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double openGoal10000S = 1.0;
constexpr double quitGoalS = 1.0;

double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

// The child: opens the project named on its command line, then says how long
// that took and how long the message thread was out of reach at worst (a
// probe posted every 2 ms, timed until it runs), and quits.
class OpenChild : public bench_child::ChildApplication
{
public:
    ~OpenChild() override
    {
        probing = false;
        if (prober.joinable())
            prober.join();
    }

protected:
    bool start (MainComponent& m) override
    {
        main = &m;
        probing = true;
        prober = std::thread ([this]
                              { probe(); });
        began = Clock::now();
        m.loadProject (juce::File (args[1]));
        waitForOpen();
        return true;
    }

private:
    void probe()
    {
        while (probing)
        {
            if (! probeOut.exchange (true))
            {
                const auto posted = Clock::now();
                juce::MessageManager::callAsync ([this, posted]
                                                 {
                                                     const auto ms = 1000.0 * secondsSince (posted);
                                                     longestMs = std::max (longestMs.load(), ms);
                                                     probeOut = false; });
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    // True once every track has its file loaded or given up.
    bool allLoaded() const
    {
        const auto& tree = inside (*main).session().tree;
        const auto& controller = inside (*main).controller();
        const auto loaded = [&controller] (const juce::ValueTree& t)
        {
            const auto* runtime = controller.findRuntime (Session::getTrackId (t));
            return runtime != nullptr && runtime->loadState != 0;
        };
        // Files load in order: the whole song is looked at once the last is in.
        if (tree.getNumChildren() == 0 || ! loaded (tree.getChild (tree.getNumChildren() - 1)))
            return tree.getNumChildren() == 0;
        for (const auto& t : tree)
            if (! loaded (t))
                return false;
        return true;
    }

    void waitForOpen()
    {
        if (inside (*main).opening().isOpening() || (args[2] == "loaded" && ! allLoaded()))
        {
            juce::Timer::callAfterDelay (5, [this]
                                         { waitForOpen(); });
            return;
        }
        // What the open queued for the message thread runs before this.
        juce::MessageManager::callAsync ([this]
                                         { opened(); });
    }

    void opened()
    {
        const auto openS = secondsSince (began);
        // Once more over the song now open: its tracks leave as the others come.
        if (args[2] == "again" && ! openedOnce)
        {
            openedOnce = true;
            began = Clock::now();
            main->loadProject (juce::File (args[1]));
            waitForOpen();
            return;
        }
        // A new project in place of the song now open.
        if (args[2] == "new" && ! openedOnce)
        {
            openedOnce = true;
            began = Clock::now();
            main->newProject();
            waitForOpen();
            return;
        }
        probing = false;
        if (prober.joinable())
            prober.join();
        std::printf ("opened %.4f %.2f %d\n", openS, longestMs.load(), inside (*main).session().tree.getNumChildren());
        std::fflush (stdout);
        // Left open when a SIGINT is to end it.
        if (args[2] != "stay")
            quit();
    }

    MainComponent* main = nullptr;
    bool openedOnce = false;
    Clock::time_point began;
    std::thread prober;
    std::atomic<bool> probing { false }, probeOut { false };
    std::atomic<double> longestMs { 0.0 };
};

juce::JUCEApplicationBase* createChild() { return new OpenChild(); }

// Tracks named "take N.wav" in filesFolder, or in a folder that does not exist.
juce::File writeProject (const juce::File& folder, int tracks, const juce::File& filesFolder = {})
{
    const auto real = filesFolder != juce::File();
    const auto f = folder.getChildFile ((real ? "real-" : "tracks-") + juce::String (tracks) + ".tarvellin");
    const auto files = real ? filesFolder.getFullPathName() : juce::String ("/nowhere");
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION masterGainDb=\"0.0\" formatVersion=\"1\">\n";
    for (int t = 0; t < tracks; ++t)
        out << "  <TRACK id=\"" << juce::String::toHexString (0x10000000 + t).paddedLeft ('0', 32) << "\" file=\"" << files << "/take "
            << t << ".wav\" gainDb=\"-3.0\" pan=\"0.0\"/>\n";
    out << "</SESSION>\n";
    f.replaceWithData (out.getData(), out.getDataSize());
    return f;
}

// Short takes (0.1 s of a quiet tone, at the rate the engine runs at without
// a device), as many as the largest project names.
bool writeShortTakes (const juce::File& folder, int count)
{
    folder.createDirectory();
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> tone (1, 4410);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));
    juce::WavAudioFormat wav;
    for (int t = 0; t < count; ++t)
    {
        const auto file = folder.getChildFile ("take " + juce::String (t) + ".wav");
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()))
            return false;
    }
    return true;
}

struct Opened
{
    bool ok = false;
    double openS = 0.0, longestMs = 0.0;
    int tracks = 0;
};

// Runs the child on the project and reads its figures.
Opened openInChild (const char* self, const juce::File& project, const juce::File& home, const char* mode = "once")
{
    Opened o;
    juce::ChildProcess child;
    juce::StringArray args { self, "--child", project.getFullPathName(), mode };
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    if (! child.start (args, juce::ChildProcess::wantStdOut))
        return o;
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (10000);
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("opened "))
        {
            const auto words = juce::StringArray::fromTokens (line, false);
            o.openS = words[1].getDoubleValue();
            o.longestMs = words[2].getDoubleValue();
            o.tracks = words[3].getIntValue();
            o.ok = true;
        }
    return o;
}
Opened medianOf3 (const char* self, const juce::File& project, const juce::File& home, const char* mode)
{
    std::vector<Opened> runs;
    for (int r = 0; r < 3; ++r)
        runs.push_back (openInChild (self, project, home, mode));
    std::sort (runs.begin(), runs.end(), [] (const Opened& a, const Opened& b)
               { return a.openS < b.openS; });
    return runs[1];
}
} // namespace

int main (int argc, char** argv)
{
    if (const int code = bench_child::runIfChild (argc, argv, createChild); code >= 0)
        return code;
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const int largest = argc > 1 ? std::atoi (argv[1]) : 100000;
    const auto server = bench_child::ownDisplay ("open_project");
    if (server == nullptr)
        return 1;
    const auto folder = bench_child::ownFolder ("tarvellin-open-project-");
    const auto home = folder.getChildFile ("home");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    std::printf ("Opening a project whose track files are missing, in the program (median of 3 below 100,000 tracks)\n");
    double open10000 = 0.0;
    for (int tracks = 1000; tracks <= largest; tracks *= 10)
    {
        const auto project = writeProject (folder, tracks);
        std::vector<Opened> runs;
        for (int r = 0; r < (tracks >= 100000 ? 1 : 3); ++r)
            runs.push_back (openInChild (self.toRawUTF8(), project, home));
        std::sort (runs.begin(), runs.end(), [] (const Opened& a, const Opened& b)
                   { return a.openS < b.openS; });
        const auto& m = runs[runs.size() / 2];
        if (! m.ok || m.tracks != tracks)
        {
            std::printf ("  %6d tracks: the child did not report the open (%d tracks)\n", tracks, m.tracks);
            continue;
        }
        std::printf ("  %6d tracks: %.3f s until the song is in place, %.2f ms per 1,000 tracks, longest message-thread stall %.0f ms",
                     tracks, m.openS, 1000.0 * 1000.0 * m.openS / tracks, m.longestMs);
        if (tracks == 10000)
        {
            open10000 = m.openS;
            std::printf (" (goal at most %.1f s: %s)", openGoal10000S, m.openS <= openGoal10000S ? "met" : "MISSED");
        }
        if (tracks > 10000 && open10000 > 0.0)
            std::printf (" (%.1fx the 10,000-track time; linear is %dx)", m.openS / open10000, tracks / 10000);
        std::printf ("\n");

        if (tracks == 10000)
        {
            const auto over = medianOf3 (self.toRawUTF8(), project, home, "again");
            if (over.ok && over.tracks == tracks)
                std::printf ("  %6d tracks opened over a song of as many: %.3f s, longest message-thread stall %.0f ms "
                             "(goal at most %.1f s: %s)\n",
                             tracks, over.openS, over.longestMs, openGoal10000S, over.openS <= openGoal10000S ? "met" : "MISSED");
            else
                std::printf ("  %6d tracks opened over a song of as many: the child did not report the open\n", tracks);
            const auto fresh = medianOf3 (self.toRawUTF8(), project, home, "new");
            if (fresh.ok && fresh.tracks == 0)
                std::printf ("  New project over a song of %d tracks: %.3f s, longest message-thread stall %.0f ms "
                             "(goal at most %.1f s: %s)\n",
                             tracks, fresh.openS, fresh.longestMs, openGoal10000S, fresh.openS <= openGoal10000S ? "met" : "MISSED");
            else
                std::printf ("  New project over a song of %d tracks: the child did not report it\n", tracks);
        }

        // A smaller project is in place before the signal.
        for (const int workMs : { 100, 500 })
        {
            if (tracks < 10000)
                break;
            const auto run = bench_child::quitAfterStart (self.toRawUTF8(), { "--child", project.getFullPathName().toStdString(), "stay" }, home, workMs);
            const bool met = run.started && run.exitCode == 0 && run.ms <= 1000.0 * quitGoalS;
            std::printf ("  %6d tracks, SIGINT %d ms into the open: %.3f s to the end of the process, exit code %d "
                         "(goal at most %.1f s: %s)\n",
                         tracks, workMs, run.ms / 1000.0, run.exitCode, quitGoalS, met ? "met" : "MISSED");
        }
    }

    // Real files: the open until every file is loaded, which the loads pace.
    const int realLargest = std::min (largest, 10000);
    const auto takes = folder.getChildFile ("takes");
    if (! writeShortTakes (takes, realLargest))
    {
        std::printf ("  the short takes could not be written\n");
        folder.deleteRecursively();
        return 1;
    }
    double real1000 = 0.0;
    for (int tracks = 1000; tracks <= realLargest; tracks *= 10)
    {
        const auto m = medianOf3 (self.toRawUTF8(), writeProject (folder, tracks, takes), home, "loaded");
        if (! m.ok || m.tracks != tracks)
        {
            std::printf ("  %6d real short WAV files: the child did not report the open (%d tracks)\n", tracks, m.tracks);
            continue;
        }
        std::printf ("  %6d real short WAV files: %.3f s until every file is loaded, %.2f ms per 1,000 tracks, longest message-thread stall %.0f ms",
                     tracks, m.openS, 1000.0 * 1000.0 * m.openS / tracks, m.longestMs);
        if (tracks == 1000)
            real1000 = m.openS;
        else if (real1000 > 0.0)
            std::printf (" (%.1fx the 1,000-file time; goal linear, %dx: %s)", m.openS / real1000, tracks / 1000,
                         m.openS / real1000 <= 1.5 * tracks / 1000 ? "met" : "MISSED");
        std::printf ("\n");
    }
    folder.deleteRecursively();
    return 0;
}
