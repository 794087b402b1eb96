// links: app
// pkg: x11
// support: XServer
// A home song of 16 four-minute tracks (four stereo backings at 44.1 kHz,
// twelve mono takes at 48 kHz) opened in the program itself, on an X server
// of its own: the time from the open until every track is ready to play and
// until every waveform of the Edit page is drawn, with the processor time the
// program spent meanwhile (the machine may be shared); and the program's
// resident memory once they are drawn and at its peak, against the decoded
// audio it has to hold. Goals: every waveform drawn within 5 s of the open;
// resident memory at most the decoded audio plus 300 MB.
//
// Usage: song_open [runs, default 3]. Needs Xvfb.
#include "ChildProgram.h"
#include "app/MainComponent.h"
#include "app/MainWindowAccess.h"
#include "views/edit/EditAccess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int trackCount = 16;
constexpr int stereoTracks = 4;
constexpr double songSeconds = 240.0;
constexpr double shownGoalS = 5.0;
constexpr double memoryAboveAudioGoalMb = 300.0;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

// A line of /proc/self/status, in MB ("VmRSS", "VmHWM").
double statusMb (const char* key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
            return std::atof (line.c_str() + std::strlen (key) + 1) / 1024.0;
    return -1.0;
}

// Sixteen distinct files, so no two tracks share decoded audio: a tone with
// a slow swell, a different pitch on each.
juce::File writeSong (const juce::File& folder)
{
    const auto project = folder.getChildFile ("song.tarvellin");
    juce::String tracks;
    for (int t = 0; t < trackCount; ++t)
    {
        const bool stereo = t < stereoTracks;
        const double rate = stereo ? 44100.0 : 48000.0;
        const int channels = stereo ? 2 : 1;
        const auto file = folder.getChildFile ("track " + juce::String (t + 1) + ".wav");
        if (! file.existsAsFile())
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, 16, {}, 0));
            juce::AudioBuffer<float> block (channels, 48000);
            const double pitch = 110.0 * std::pow (2.0, t / 12.0);
            const auto total = (juce::int64) (songSeconds * rate);
            for (juce::int64 done = 0; done < total; done += block.getNumSamples())
            {
                const int n = (int) std::min<juce::int64> (block.getNumSamples(), total - done);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const double s = (double) (done + i) / rate;
                        block.setSample (ch, i, (float) (0.25 * std::sin (2.0 * M_PI * pitch * s + ch) * (0.6 + 0.4 * std::sin (2.0 * M_PI * 0.25 * s))));
                    }
                writer->writeFromAudioSampleBuffer (block, 0, n);
            }
        }
        tracks << "  <TRACK id=\"" << juce::String::toHexString (0x5000 + t).paddedLeft ('0', 32) << "\" name=\"Track " << (t + 1)
               << "\" file=\"" << file.getFullPathName() << "\"/>\n";
    }
    project.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\">\n" + tracks + "</SESSION>\n");
    return project;
}

//==============================================================================
// The program itself: it opens the song on the Edit page, watches until every
// waveform is drawn, prints its figures and quits.
class ChildApp : public bench_child::ChildApplication,
                 private juce::Timer
{
    bool start (MainComponent& m) override
    {
        main = &m;
        m.showView (1);
        started = Clock::now();
        cpuAtStart = statCpuSeconds ("/proc/self/stat");
        m.loadProject (juce::File (args[1]));
        startTimer (5);
        return true;
    }

    void timerCallback() override
    {
        auto inner = inside (*main);
        if (secondsSince (started) > 300.0)
        {
            std::printf ("figures timed-out\n");
            finish();
            return;
        }
        if (loadedS < 0.0)
        {
            int loaded = 0;
            for (const auto& track : inner.session().tree)
                if (const auto* r = inner.controller().findRuntime (Session::getTrackId (track)); r != nullptr && r->loadState == 1)
                    ++loaded;
            if (loaded < trackCount)
                return;
            loadedS = secondsSince (started);
        }
        // Every track's lane has its peaks (a track may have more lanes).
        std::set<juce::String> drawn, waiting;
        for (const auto& lane : EditViewTestAccess (inner.editView()).lanes)
            (lane.clip != nullptr && lane.peaks != nullptr ? drawn : waiting).insert (lane.id);
        if ((int) drawn.size() < trackCount || ! waiting.empty())
            return;
        // The page is painted with the last of them before it counts as shown.
        if (auto* peer = main->getPeer())
            peer->performAnyPendingRepaintsNow();
        shownS = secondsSince (started);
        cpuS = statCpuSeconds ("/proc/self/stat") - cpuAtStart;
        stopTimer();
        // Settled: what is freed after the open is freed.
        juce::Timer::callAfterDelay (2000, [this]
                                     { report(); });
    }

    void report()
    {
        auto inner = inside (*main);
        std::set<const AudioClip*> clips;
        double decodedBytes = 0.0;
        for (const auto& track : inner.session().tree)
            if (const auto* r = inner.controller().findRuntime (Session::getTrackId (track));
                r != nullptr && r->engineTrack != nullptr && r->engineTrack->clip != nullptr && clips.insert (r->engineTrack->clip.get()).second)
                decodedBytes += (double) r->engineTrack->clip->audio.getNumChannels() * (double) r->engineTrack->clip->audio.getNumSamples() * sizeof (float);
        std::printf ("figures %.4f %.4f %.4f %.1f %.1f %.1f\n", loadedS, shownS, cpuS, decodedBytes / (1024.0 * 1024.0), statusMb ("VmRSS:"),
                     statusMb ("VmHWM:"));
        finish();
    }

    void finish()
    {
        std::fflush (stdout);
        quit();
    }

    MainComponent* main = nullptr;
    Clock::time_point started;
    double cpuAtStart = 0.0, loadedS = -1.0, shownS = -1.0, cpuS = 0.0;
};

juce::JUCEApplicationBase* createChild() { return new ChildApp(); }

struct Run
{
    bool ok = false;
    double loadedS = 0.0, shownS = 0.0, cpuS = 0.0, audioMb = 0.0, rssMb = 0.0, peakMb = 0.0;
};

// Runs the program on the song and reads its figures line.
Run openOnce (const char* self, const juce::File& project, const juce::File& home)
{
    Run run;
    int fds[2];
    if (::pipe (fds) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2 (fds[1], STDOUT_FILENO);
        ::close (fds[0]);
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        const char* argv[] = { self, "--child", project.getFullPathName().toRawUTF8(), nullptr };
        ::execv (self, const_cast<char* const*> (argv));
        ::_exit (127);
    }
    ::close (fds[1]);
    std::string text;
    char c;
    while (::read (fds[0], &c, 1) == 1)
        text += c;
    ::close (fds[0]);
    ::waitpid (pid, nullptr, 0);
    const auto at = text.find ("figures ");
    if (at == std::string::npos)
        return run;
    run.ok = std::sscanf (text.c_str() + at, "figures %lf %lf %lf %lf %lf %lf", &run.loadedS, &run.shownS, &run.cpuS, &run.audioMb,
                          &run.rssMb, &run.peakMb) == 6;
    return run;
}

const char* verdict (bool met) { return met ? "met" : "MISSED"; }
} // namespace

int main (int argc, char** argv)
{
    if (const int code = bench_child::runIfChild (argc, argv, &createChild); code >= 0)
        return code;
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    const auto display = bench_child::ownDisplay ("song_open");
    if (display == nullptr)
        return 1;
    const auto folder = bench_child::ownFolder ("tv_bench_song_open_");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    juce::File project;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        project = writeSong (folder);
    }

    std::printf ("A song of %d tracks of %.0f s (%d stereo at 44.1 kHz, %d mono at 48 kHz) opened on the Edit page, %d times:\n",
                 trackCount, songSeconds, stereoTracks, trackCount - stereoTracks, runs);
    std::vector<Run> done;
    for (int i = 0; i < runs; ++i)
    {
        const auto home = folder.getChildFile ("home-" + juce::String (i));
        home.getChildFile (".config/Tarvellin").createDirectory();
        const auto run = openOnce (self.c_str(), project, home);
        if (! run.ok)
        {
            std::printf ("  run %d: the program gave no figures\n", i + 1);
            continue;
        }
        std::printf ("  run %d: every track ready %6.2f s, every waveform drawn %6.2f s, %6.2f s of processor time; "
                     "resident %7.1f MB, peak %7.1f MB, decoded audio %7.1f MB\n",
                     i + 1, run.loadedS, run.shownS, run.cpuS, run.rssMb, run.peakMb, run.audioMb);
        done.push_back (run);
    }
    folder.deleteRecursively();
    if (done.empty())
    {
        std::printf ("  every waveform drawn: not measured (goal at most %.1f s: MISSED)\n", shownGoalS);
        return 1;
    }
    const auto worst = [&done] (double Run::*field)
    {
        double w = 0.0;
        for (const auto& r : done)
            w = std::max (w, r.*field);
        return w;
    };
    double worstAbove = -1e9;
    for (const auto& r : done)
        worstAbove = std::max (worstAbove, r.peakMb - r.audioMb);
    std::printf ("  every waveform drawn, from the open: worst %.2f s (goal at most %.1f s: %s)%s\n", worst (&Run::shownS), shownGoalS,
                 verdict ((int) done.size() == runs && worst (&Run::shownS) <= shownGoalS),
                 (int) done.size() == runs ? "" : " (a run gave no figures)");
    std::printf ("  resident memory at its peak above the decoded audio: worst %+.1f MB (goal at most %+.0f MB: %s)\n", worstAbove,
                 memoryAboveAudioGoalMb, verdict ((int) done.size() == runs && worstAbove <= memoryAboveAudioGoalMb));
    return 0;
}
