// links: model dsp
// Saving and opening a large project: 64 tracks, 4,000 pieces and 64
// automation lines of 2,000 points each, and 16 times that (1,024 tracks).
// Both run on the message thread; the safety copy of the 1,024-track session
// is made there and written on a worker, so the longest message-thread stall
// while it writes is measured too, as is the copy a take's start, first
// sample and end each make. The 1,024-track load is timed both into a
// session that already holds it and as the first load of a program started
// anew, as a user opening the project meets it.
#include "model/SafetyCopyStore.h"
#include "model/Session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <time.h>
#include <vector>

#include <sys/mman.h>

namespace
{
constexpr double goalMs = 250.0; // no stated figure; a pause the user barely notices
constexpr double safetyStallGoalMs = 20.0;

// Made on first use and shared by the benchmarks, so a file one of them saves can be loaded by
// another. The name is one not yet taken, and main deletes the folder after its report.
const juce::File& folder()
{
    static const juce::File f = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tarvellin-bench", "", false);
        dir.createDirectory();
        return dir;
    }();
    return f;
}

// The fixed seed gives the same song in each run, so times can be compared. The scale multiplies
// tracks and pieces; the 2,000 points per automation line stay. The null arguments keep the edits
// out of an undo history.
void buildLargeSession (Session& s, int scale = 1)
{
    juce::Random random (42);
    const int tracks = 64 * scale;
    int piecesLeft = 4000 * scale;
    for (int t = 0; t < tracks; ++t)
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        track.setProperty (ids::file, folder().getChildFile ("audio/take " + juce::String (t) + ".wav").getFullPathName(), nullptr);
        track.setProperty (ids::name, "Take " + juce::String (t), nullptr);
        track.setProperty (ids::gainDb, -0.5 * (t % 12), nullptr);
        track.setProperty (ids::pan, (t % 9 - 4) / 4.0, nullptr);
        track.setProperty (ids::compOn, true, nullptr);
        track.setProperty (ids::compThreshold, -18.0, nullptr);
        track.setProperty (ids::regionsEdited, true, nullptr);

        // Sharing what is left among the tracks that are left uses up the pieces exactly although
        // 4000 / 64 is not whole: tracks get 62 or 63, and the last one divides by 1 and takes the
        // remainder.
        const int pieces = piecesLeft / (tracks - t);
        piecesLeft -= pieces;
        for (int p = 0; p < pieces; ++p)
        {
            juce::ValueTree region (ids::REGION);
            // The random part is below one second and the step is three, so the starts stay in
            // ascending order within a track.
            region.setProperty (ids::start, p * 3.0 + random.nextDouble(), nullptr);
            region.setProperty (ids::offset, p * 3.0, nullptr);
            region.setProperty (ids::length, 2.0 + random.nextDouble(), nullptr);
            region.setProperty (ids::fadeIn, 0.01, nullptr);
            region.setProperty (ids::fadeOut, 0.02, nullptr);
            track.appendChild (region, nullptr);
        }

        juce::String line;
        // A point takes at most 19 characters, such as ";199.900000:-6.0000", so 22 bytes each
        // spare the string from growing again and again.
        line.preallocateBytes (2000 * 22);
        for (int i = 0; i < 2000; ++i)
        {
            char point[48];
            // Points are time:value pairs joined by semicolons, with none before the first. Times
            // run from 0 to 199.9 in steps of 0.1, values between 0 and -6.
            std::snprintf (point, sizeof (point), "%s%.6f:%.4f", i == 0 ? "" : ";", i * 0.1, -6.0 * random.nextDouble());
            line += point;
        }
        track.setProperty (ids::autoVolume, line, nullptr);
        s.tree.appendChild (track, nullptr);
    }
}

// The second static exists for its initialiser, which fills the session once on the first call.
// Later calls return the same object, so changes a benchmark makes to it remain for the next.
Session& largeSession()
{
    static Session s;
    static const bool built = (buildLargeSession (s), true);
    juce::ignoreUnused (built);
    return s;
}

juce::File projectFile() { return folder().getChildFile ("large.tarvellin"); }

// Sixteen times the size: 1,024 tracks and 64,000 pieces. Building it takes a while, so callers
// fetch it before their timed loop.
Session& hugeSession()
{
    static Session s;
    static const bool built = (buildLargeSession (s, 16), true);
    juce::ignoreUnused (built);
    return s;
}
juce::File hugeFile() { return folder().getChildFile ("huge.tarvellin"); }
// Negative until BM_Save1024Tracks has measured it.
double frameworkTextCpuMs = -1.0;
// Kept apart from the times because a failed pass still adds a figure to its list; verdict looks
// at the flag first.
bool hugeSaveFailed = false, hugeLoadFailed = false, freshLoadFailed = false;
std::vector<double> hugeSaveMs, hugeLoadMs, hugeSaveCpuMs, hugeLoadCpuMs, safetyStallMs, safetyStallCpuMs, safetyTotalMs;

// This thread's processor time: on a shared machine the wall clock also
// counts other programs' turns.
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1000.0 * (double) t.tv_sec + (double) t.tv_nsec / 1.0e6;
}
// The whole program's: a load reads the text on a thread of its own.
double processCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1000.0 * (double) t.tv_sec + (double) t.tv_nsec / 1.0e6;
}
// Stays false unless BM_SafetyCopy1024Tracks has compared the two files.
bool safetySameAsHere = false;
std::vector<double> takeCopyStallCpuMs, takeCopyStallMs;

// Each pass records wall time and this thread's processor time side by side, so a slow save can be
// told from a busy machine. The lists outlive the function because main takes their medians.
void BM_Save1024Tracks (benchmark::State& state)
{
    auto& s = hugeSession();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto cpu = threadCpuMs();
        if (s.saveTo (hugeFile()).failed())
        {
            hugeSaveFailed = true;
            state.SkipWithError ("save failed");
        }
        hugeSaveCpuMs.push_back (threadCpuMs() - cpu);
        hugeSaveMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["fileMB"] = (double) hugeFile().getSize() / 1.0e6;
    state.counters["goal_ms"] = goalMs;

    // Peer: the framework's own writer making the same text, without the file.
    const auto cpu = threadCpuMs();
    juce::MemoryOutputStream text;
    // This span covers the save copy, the XML tree and its text. It lies after the loop, so it
    // does not count in the benchmark's own time.
    if (auto xml = s.createSaveCopy (folder()).createXml())
        xml->writeTo (text, juce::XmlElement::TextFormat());
    frameworkTextCpuMs = threadCpuMs() - cpu;
}

// What memory new to the program costs on this machine: 64 MB written for
// the first time, then again. Held until the loads are done, so that they
// neither reuse its pages nor find them taken.
struct NewMemoryProbe
{
    static constexpr size_t bytes = size_t { 64 } << 20;
    // MAP_FAILED, not null, marks the absence of a block, which is how mmap reports failure and
    // what the destructor checks.
    void* block = MAP_FAILED;
    double firstMs = -1.0, againMs = -1.0;

    NewMemoryProbe()
    {
        // An anonymous private mapping gets its pages when they are first written, so the first
        // fill below pays for them and the second finds them in place.
        block = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Both times then stay negative and main leaves out the line about new memory.
        if (block == MAP_FAILED)
            return;
        largepages::prefer (block, bytes);
        for (double* ms : { &firstMs, &againMs })
        {
            const auto start = std::chrono::steady_clock::now();
            std::memset (block, ms == &firstMs ? 1 : 2, bytes);
            // Makes the compiler treat the block as read, so that it cannot drop the first fill as
            // overwritten by the second.
            benchmark::ClobberMemory();
            *ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        }
    }
    ~NewMemoryProbe()
    {
        if (block != MAP_FAILED)
            ::munmap (block, bytes);
    }
};
// Copies of the probe's figures, since the probe itself is gone by the time main prints.
double newMemoryFirstMs = -1.0, newMemoryAgainMs = -1.0;

void BM_Load1024Tracks (benchmark::State& state)
{
    // The save benchmark may have been filtered out, so the file is made here if it is missing,
    // outside the timed loop.
    if (! hugeFile().existsAsFile())
        hugeSession().saveTo (hugeFile());
    const NewMemoryProbe probe;
    newMemoryFirstMs = probe.firstMs;
    newMemoryAgainMs = probe.againMs;
    // One session serves the three passes, so the second and third loads replace a song that is
    // already open. The first starts from an empty session.
    Session s;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Processor time of the whole process, because the calling thread's clock would miss the
        // work of the reading thread.
        const auto cpu = processCpuMs();
        if (s.loadFrom (hugeFile()).failed())
        {
            hugeLoadFailed = true;
            state.SkipWithError ("load failed");
        }
        hugeLoadCpuMs.push_back (processCpuMs() - cpu);
        hugeLoadMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["tracks"] = s.tree.getNumChildren();
    state.counters["goal_ms"] = goalMs;
}

// As a user opening the project meets it: the first load in a program of its
// own, started anew each time (this benchmark with "--load-once <file>").
std::vector<double> freshLoadMs;
// The benchmark's own time includes starting and ending the child. The figure reported by main is
// the one the child measured around its load and printed.
void BM_Load1024TracksInFreshProcess (benchmark::State& state)
{
    if (! hugeFile().existsAsFile())
        hugeSession().saveTo (hugeFile());
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    for (auto _ : state)
    {
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { self, "--load-once", hugeFile().getFullPathName() }))
        {
            freshLoadFailed = true;
            state.SkipWithError ("could not start");
            break;
        }
        // Reading to the end of the output comes first, so the child has finished writing before
        // its exit code is asked for.
        const auto output = child.readAllProcessOutput();
        // Without the marker the text is empty and reads as 0.0, which the test below treats as a
        // failure, as it does a nonzero exit code.
        const auto ms = output.fromFirstOccurrenceOf ("load-once ", false, false).getDoubleValue();
        if (child.getExitCode() != 0 || ms <= 0.0)
        {
            freshLoadFailed = true;
            state.SkipWithError ("load failed");
            break;
        }
        freshLoadMs.push_back (ms);
    }
    state.counters["goal_ms"] = goalMs;
}

// The child's side of the fresh load. The printed words must match what
// BM_Load1024TracksInFreshProcess searches for, and the clock starts after the session is made, so
// program start is not counted.
int loadOnce (const char* path)
{
    Session s;
    const auto start = std::chrono::steady_clock::now();
    if (s.loadFrom (juce::File (juce::CharPointer_UTF8 (path))).failed())
        return 1;
    std::printf ("load-once %.1f\n", std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    return 0;
}

// The main window's tick asks the store every 50 ms; the longest of those
// calls, from the one that starts the copy until the one that finds it written.
void BM_SafetyCopy1024Tracks (benchmark::State& state)
{
    auto& s = hugeSession();
    s.file = hugeFile();
    const auto copies = folder().getChildFile ("copies");
    SafetyCopyStore store (s, copies);
    for (auto _ : state)
    {
        // The tempo differs in each pass (100, 101, 102), since setting a property to the value it
        // already has changes nothing in the tree and would leave nothing new to copy.
        s.tree.setProperty (ids::gridBpm, 100.0 + (double) safetyStallMs.size(), nullptr);
        s.dirty = true;
        // The store is given its time as an argument, so a full copy interval can be made to pass
        // at once instead of being waited for.
        double now = store.lastAttemptMs + SafetyCopyStore::copyIntervalMs;
        double longest = 0.0, longestCpu = 0.0;
        const auto start = std::chrono::steady_clock::now();
        for (;;)
        {
            const auto before = std::chrono::steady_clock::now();
            const auto cpu = threadCpuMs();
            store.update (now);
            // The longest single call counts, not the sum: the window is blocked for one call at a
            // time and is free during the sleeps between them.
            longestCpu = std::max (longestCpu, threadCpuMs() - cpu);
            longest = std::max (longest, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count());
            // Both conditions are needed: a copy must have been written, and it must be the one
            // made from the session's present state, not an earlier one.
            if (store.written && store.copiedChangeCount == s.changeCounter)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            // The store's time moves on by the same 5 ms as the sleep, during which the worker can
            // write.
            now += 5.0;
        }
        safetyTotalMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        safetyStallMs.push_back (longest);
        safetyStallCpuMs.push_back (longestCpu);
    }
    juce::MemoryBlock onWorker, here;
    // The worker's bytes have to be read before writeCopy runs, because both reads go to the same
    // file.
    store.file.loadFileAsData (onWorker);
    store.writeCopy();
    store.file.loadFileAsData (here);
    // The size test keeps two missing or empty files from passing as equal.
    safetySameAsHere = onWorker.getSize() > 0 && onWorker == here;
    state.counters["goal_ms"] = safetyStallGoalMs;
}

// A take changes the copy three times: at its start, when its first sample
// is placed, and at its end, the song then holding it as a track. The
// longest message-thread call over all three, from each keepTake to the tick
// that finds that copy written, as the main window's 50 ms ticks drive it.
void BM_TakeSafetyCopy1024Tracks (benchmark::State& state)
{
    auto& s = hugeSession();
    s.file = hugeFile();
    SafetyCopyStore store (s, folder().getChildFile ("take copies"));
    const juce::Identifier takeType ("TAKE_IN_PROGRESS"), startSample ("startSample");
    for (auto _ : state)
    {
        double longest = 0.0, longestCpu = 0.0, now = store.lastAttemptMs;
        // Runs one call and raises the longest times of this pass if it took longer. The wall and
        // processor maxima are kept separately and may come from different calls.
        const auto timed = [&] (const std::function<void()>& call)
        {
            const auto before = std::chrono::steady_clock::now();
            const auto cpu = threadCpuMs();
            call();
            longestCpu = std::max (longestCpu, threadCpuMs() - cpu);
            longest = std::max (longest, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count());
        };
        // Hands over a state of the take, then ticks until the store reports that it holds it. The
        // next state is thus not given before the previous copy is done.
        const auto keep = [&] (const juce::ValueTree& take)
        {
            timed ([&]
                   { store.keepTake (take); });
            while (! store.holdsKeptTake())
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                timed ([&]
                       { store.update (now += 5.0); });
            }
        };
        // The song starts each pass without unsaved changes, so the first two copies are about the
        // take and not about an edited song.
        s.dirty = false;
        juce::ValueTree take (takeType);
        take.setProperty (startSample, 96000 + (int) takeCopyStallMs.size(), nullptr);
        keep (take);
        // ValueTree objects share their data when assigned, so the take is copied before its start
        // changes; otherwise the tree handed over earlier would change with it.
        take = take.createCopy();
        take.setProperty (startSample, 96480, nullptr);
        keep (take);
        s.tree.setProperty (ids::gridBpm, 90.0 + (double) takeCopyStallMs.size(), nullptr);
        s.dirty = true;
        // The empty tree means that no take is in progress any more. The tempo change just before
        // it stands for the song having gained the finished track.
        keep ({});
        takeCopyStallMs.push_back (longest);
        takeCopyStallCpuMs.push_back (longestCpu);
        s.dirty = false;
        // One untimed tick with the song clean again, after the figures are stored, so that it
        // does not count in them.
        store.update (now += 5.0);
    }
    state.counters["goal_ms"] = safetyStallGoalMs;
}

// Takes a copy so that sorting leaves the caller's order alone, which main needs to print the
// loads in sequence. Three values give the second; an even count gives the upper of the middle
// two. An empty list gives -1, which verdict reads as not run.
double median (std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// A benchmark left out by a filter has no figure to meet its goal with; one
// whose save or load failed has no figure that counts.
const char* verdict (double ms, double goal, bool failed = false)
{
    if (failed)
        return "FAILED";
    if (ms < 0.0)
        return "not run";
    return ms <= goal ? "met" : "missed";
}

double lastSaveMs = 0, lastLoadMs = 0;

// Projects from anywhere: the repairs on opening must stay linear.
constexpr double manyTracksGoalMs = 2000.0;
double lastManyTracksMs = 0, lastManyBusesMs = 0;

// `tracks` tracks, or, with buses, half of them buses and each other track
// playing into one of them.
juce::File writeManyTracks (int tracks, bool buses)
{
    const auto f = folder().getChildFile (buses ? "buses.tarvellin" : "tracks.tarvellin");
    if (f.existsAsFile())
        return f;
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SESSION masterGainDb=\"0.0\" formatVersion=\"1\">\r\n";
    for (int t = 0; t < tracks; ++t)
    {
        // Ids are 32 hex digits made from the track number, so they are unique and a routed track
        // can work out its bus's id. With buses, even numbers are buses and odd ones play into the
        // number before: track 3 into bus 2.
        const auto id = juce::String::toHexString (0x10000000 + t).paddedLeft ('0', 32);
        if (buses && t % 2 == 0)
            out << "  <TRACK id=\"" << id << "\" isBus=\"1\" name=\"Bus " << t << "\"/>\r\n";
        else
            out << "  <TRACK id=\"" << id << "\" file=\"/nowhere/take " << t << ".wav\" gainDb=\"-3.0\" pan=\"0.0\""
                << (buses ? " output=\"" + juce::String::toHexString (0x10000000 + t - 1).paddedLeft ('0', 32) + "\"" : juce::String())
                << "/>\r\n";
    }
    out << "</SESSION>\r\n";
    f.replaceWithData (out.getData(), out.getDataSize());
    return f;
}

// Each pass opens the file into a new session, unlike the loads above that reuse one. lastMs times
// the load alone, without making or destroying the session, and ends up holding the last pass.
void openMany (benchmark::State& state, bool buses, double& lastMs)
{
    const auto f = writeManyTracks (100000, buses);
    for (auto _ : state)
    {
        Session s;
        const auto start = std::chrono::steady_clock::now();
        if (s.loadFrom (f).failed())
            state.SkipWithError ("load failed");
        lastMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        state.counters["tracks"] = s.tree.getNumChildren();
    }
    state.counters["goal_ms"] = manyTracksGoalMs;
}

void BM_Open100000Tracks (benchmark::State& state) { openMany (state, false, lastManyTracksMs); }
void BM_Open50000BusesWithRoutedTracks (benchmark::State& state) { openMany (state, true, lastManyBusesMs); }

void BM_SaveLargeProject (benchmark::State& state)
{
    auto& s = largeSession();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (s.saveTo (projectFile()).failed())
            state.SkipWithError ("save failed");
        lastSaveMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["fileMB"] = (double) projectFile().getSize() / 1.0e6;
    state.counters["goal_ms"] = goalMs;
}

// Writes the project first if the save benchmark did not run. The session is reused, so loads
// after the first replace the song it holds.
void BM_LoadLargeProject (benchmark::State& state)
{
    if (! projectFile().existsAsFile())
        largeSession().saveTo (projectFile());
    Session s;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (s.loadFrom (projectFile()).failed())
            state.SkipWithError ("load failed");
        lastLoadMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["tracks"] = s.tree.getNumChildren();
    state.counters["goal_ms"] = goalMs;
}

BENCHMARK (BM_SaveLargeProject)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (BM_LoadLargeProject)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
// The count is fixed at three because main prints medians of three and lists the three loads in
// order. Benchmarks run in the order registered, so the save comes before the loads that read its
// file. Real time is used because waiting and work on other threads would not show in this
// thread's processor time.
BENCHMARK (BM_Save1024Tracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_Load1024Tracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_Load1024TracksInFreshProcess)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_SafetyCopy1024Tracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_TakeSafetyCopy1024Tracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_Open100000Tracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_Open50000BusesWithRoutedTracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    // Checked before the benchmark library sees the arguments, so a child process does nothing but
    // its one load and cannot start the benchmarks again.
    if (argc == 3 && std::strcmp (argv[1], "--load-once") == 0)
        return loadOnce (argv[2]);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf ("session_load_save: 64 tracks, 4000 pieces, 64 x 2000 automation points, %.1f MB file: "
                 "save %.1f ms, load %.1f ms (last run; goal under %.0f ms each)\n",
                 (double) projectFile().getSize() / 1.0e6, lastSaveMs, lastLoadMs, goalMs);
    std::printf ("session_load_save: opening 100000 tracks %.0f ms, 50000 buses with 50000 routed tracks %.0f ms "
                 "(last run; goal under %.0f ms each)\n",
                 lastManyTracksMs, lastManyBusesMs, manyTracksGoalMs);
    // A benchmark that was filtered out leaves its list empty and shows here as -1.
    const double save = median (hugeSaveMs), load = median (hugeLoadMs), stall = median (safetyStallMs);
    std::printf ("session_load_save: 1024 tracks, 64000 pieces, 1024 x 2000 automation points, %.1f MB file (median of 3): "
                 "save %.0f ms (%.0f ms of processor time; goal at most %.0f ms: %s), load %.0f ms (%.0f ms of processor time; "
                 "goal at most %.0f ms: %s)\n",
                 (double) hugeFile().getSize() / 1.0e6, save, median (hugeSaveCpuMs), goalMs, verdict (save, goalMs, hugeSaveFailed), load,
                 median (hugeLoadCpuMs), goalMs, verdict (load, goalMs, hugeLoadFailed));
    // The explanation fits three successful passes only, so it is left out after a failure or when
    // the load did not run.
    if (hugeLoadMs.size() == 3 && ! hugeLoadFailed)
        std::printf ("  the three loads in order: %.0f, %.0f, %.0f ms; the first two build the song in memory new to the program "
                     "(the first song is still open while the second is read), the third in the memory the first song left\n",
                     hugeLoadMs[0], hugeLoadMs[1], hugeLoadMs[2]);
    // 64 MiB are 67.1 million bytes, and megabytes per millisecond equal gigabytes per second:
    // 33.5 ms would print as about 2.0 GB/s.
    constexpr double probeMB = (double) NewMemoryProbe::bytes / 1.0e6; // per ms: GB/s
    if (newMemoryFirstMs > 0.0 && newMemoryAgainMs > 0.0)
        std::printf ("  memory new to the program on this machine, 64 MB written for the first time: %.0f ms (%.2f GB/s); "
                     "written again: %.1f ms (%.1f GB/s)\n",
                     newMemoryFirstMs, probeMB / newMemoryFirstMs, newMemoryAgainMs, probeMB / newMemoryAgainMs);
    const double fresh = median (freshLoadMs);
    std::printf ("session_load_save: the same file as the first load of a program started anew (median of 3): %.0f ms "
                 "(goal at most %.0f ms: %s)\n",
                 fresh, goalMs, verdict (fresh, goalMs, freshLoadFailed));
    std::printf ("session_load_save: peer, the framework's XML writer making the same text (no file): %.0f ms of processor time\n",
                 frameworkTextCpuMs);
    std::printf ("session_load_save: safety copy of the 1024 tracks, longest message-thread stall %.1f ms (%.1f ms of processor time; "
                 "goal at most %.0f ms: %s), written and synced after %.0f ms; its bytes equal a copy written on the message thread: %s\n",
                 stall, median (safetyStallCpuMs), safetyStallGoalMs, verdict (stall, safetyStallGoalMs), median (safetyTotalMs),
                 safetySameAsHere ? "yes" : "NO");
    // The take's goal is judged by processor time, so other programs' turns do not count, while
    // the plain safety copy above is judged by wall time.
    const double takeStallCpu = median (takeCopyStallCpuMs);
    std::printf ("session_load_save: safety copies of a take in the 1024 tracks (its start, its first sample, its end), "
                 "longest message-thread call %.1f ms of processor time (%.1f ms; goal at most %.0f ms of processor time: %s)\n",
                 takeStallCpu, median (takeCopyStallMs), safetyStallGoalMs, verdict (takeStallCpu, safetyStallGoalMs));
    // Comes after the reports because they read the file sizes from this folder.
    folder().deleteRecursively();
    benchmark::Shutdown();
    return 0;
}
