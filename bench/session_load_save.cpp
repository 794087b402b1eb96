// links: model dsp
// Saving and opening a large project: 64 tracks, 4,000 pieces and 64
// automation lines of 2,000 points each. Both run on the message thread, and
// the safety copy saves while the user works, so both should stay short.
#include "model/Session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace
{
constexpr double goalMs = 250.0; // no stated figure; a pause the user barely notices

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

void buildLargeSession (Session& s)
{
    juce::Random random (42);
    int piecesLeft = 4000;
    for (int t = 0; t < 64; ++t)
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

        const int pieces = piecesLeft / (64 - t);
        piecesLeft -= pieces;
        for (int p = 0; p < pieces; ++p)
        {
            juce::ValueTree region (ids::REGION);
            region.setProperty (ids::start, p * 3.0 + random.nextDouble(), nullptr);
            region.setProperty (ids::offset, p * 3.0, nullptr);
            region.setProperty (ids::length, 2.0 + random.nextDouble(), nullptr);
            region.setProperty (ids::fadeIn, 0.01, nullptr);
            region.setProperty (ids::fadeOut, 0.02, nullptr);
            track.appendChild (region, nullptr);
        }

        juce::String line;
        line.preallocateBytes (2000 * 22);
        for (int i = 0; i < 2000; ++i)
        {
            char point[48];
            std::snprintf (point, sizeof (point), "%s%.6f:%.4f", i == 0 ? "" : ";", i * 0.1, -6.0 * random.nextDouble());
            line += point;
        }
        track.setProperty (ids::autoVolume, line, nullptr);
        s.tree.appendChild (track, nullptr);
    }
}

Session& largeSession()
{
    static Session s;
    static const bool built = (buildLargeSession (s), true);
    juce::ignoreUnused (built);
    return s;
}

juce::File projectFile() { return folder().getChildFile ("large.tarvellin"); }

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
BENCHMARK (BM_Open100000Tracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_Open50000BusesWithRoutedTracks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf ("session_load_save: 64 tracks, 4000 pieces, 64 x 2000 automation points, %.1f MB file: "
                 "save %.1f ms, load %.1f ms (last run; goal under %.0f ms each)\n",
                 (double) projectFile().getSize() / 1.0e6, lastSaveMs, lastLoadMs, goalMs);
    std::printf ("session_load_save: opening 100000 tracks %.0f ms, 50000 buses with 50000 routed tracks %.0f ms "
                 "(last run; goal under %.0f ms each)\n",
                 lastManyTracksMs, lastManyBusesMs, manyTracksGoalMs);
    folder().deleteRecursively();
    benchmark::Shutdown();
    return 0;
}
