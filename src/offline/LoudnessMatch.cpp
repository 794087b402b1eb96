#include "offline/LoudnessMatch.h"

#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/StereoImager.h"
#include "dsp/TruePeakMeter.h"
#include "engine/MixerEngine.h"
#include "offline/MixExporter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace loudnessmatch
{
namespace
{
double limit (double x, double lo, double hi)
{
    return std::min (std::max (x, lo), hi);
}
} // namespace

std::vector<Target> streamingTargets()
{
    return {
        { "YouTube, Spotify, Tidal, Amazon Music", -14.0, -1.0 },
        { "Apple Music", -16.0, -1.0 },
        { "Deezer", -15.0, -1.0 },
    };
}

double round1 (double x)
{
    return std::round (10.0 * x) / 10.0;
}

Search::Search (const Target& t, double startFader, double startLoudness)
    : target (t)
    , f0 (limit (startFader, -60.0, 6.0))
    , l0 (startLoudness)
{
}

double Search::lowestCeiling() const
{
    return std::max (round1 (target.ceilingDb - 3.0), -12.0);
}

double Search::firstCeiling() const
{
    return std::min (std::max (round1 (target.ceilingDb), lowestCeiling()), 0.0);
}

Settings Search::firstTrial (double currentLimiterGain) const
{
    if (std::isnan (l0))
        return settingsFor (f0 + currentLimiterGain, firstCeiling());
    return settingsFor (f0 + (target.lufs - l0), firstCeiling());
}

Settings Search::settingsFor (double g, double c) const
{
    Settings s;
    if (g - f0 < -0.05)
    {
        s.fader = std::min (std::max (round1 (g), -60.0), f0);
        s.limiterGain = 0.0;
    }
    else
    {
        s.fader = f0;
        s.limiterGain = std::min (std::max (round1 (g - f0), 0.0), 24.0);
    }
    s.ceiling = c;
    return s;
}

void Search::step()
{
    if (trials.empty())
    {
        done = true;
        return;
    }
    const Trial last = trials.back();
    const double f = last.fader, y = last.limiterGain, z = last.ceiling, L = last.lufs, P = last.truePeak;
    const double diff = target.lufs - L;
    const double excess = P - target.ceilingDb;

    if ((std::abs (diff) <= 0.2 && excess <= 0.05) || (int) trials.size() >= maxTrials || L <= -70.0)
    {
        done = true;
        return;
    }

    double z2 = z;
    if (excess > 0.05)
        z2 = std::max (std::floor (10.0 * (z - excess - 0.05) + 1e-9) / 10.0, lowestCeiling());
    const double dz = z2 - z;

    // Loudness change per dB of total gain, from the newest comparable trial.
    const double total = f + y;
    double s = 1.0;
    bool found = false;
    for (int i = (int) trials.size() - 2; i >= 0; --i)
    {
        const auto& q = trials[(size_t) i];
        const double qTotal = q.fader + q.limiterGain;
        if (q.ceiling == z && std::abs (total - qTotal) >= 0.05)
        {
            s = (L - q.lufs) / (total - qTotal);
            found = true;
            break;
        }
    }
    if (! found && l0 > -70.0 && std::abs (total - f0) >= 0.5)
        s = (L - l0) / (total - f0);
    if (! (s > 0.15))
        s = 0.15;
    s = std::min (s, 1.0);

    const double dg = limit ((diff - (1.0 - s) * dz) / s, -30.0, 30.0);
    Settings proposal = settingsFor (total + dg, z2);

    if (diff > 0.2 && dz == 0.0 && y >= 23.95 && proposal.limiterGain >= 23.95)
    {
        done = true;
        limitReached = true;
        return;
    }

    auto tried = [this] (const Settings& candidate)
    {
        return std::any_of (trials.begin(), trials.end(), [&] (const Trial& t)
                            { return t.settings() == candidate; });
    };
    if (tried (proposal))
    {
        proposal = settingsFor (diff > 0.0 ? total + 0.1 : total - 0.1, z2);
        if (tried (proposal))
        {
            done = true;
            return;
        }
    }
    next = proposal;
}

namespace
{
// One trial's limiter and meters, run block by block over the audio followed
// by the limiter's delay in zeros.
struct LimiterRun
{
    static constexpr int blockSize = 4096;

    LimiterRun (double sampleRate, double gainDb, const LimiterSettings& settings)
        : limiter (std::make_unique<Limiter>())
        , loudness (std::make_unique<LoudnessMeter>())
        , gain (gainDb == 0.0 ? 1.0f : (float) std::pow (10.0, gainDb / 20.0))
        , delay (Limiter::latencySamples (sampleRate))
    {
        limiter->prepare (sampleRate);
        limiter->setSettings (settings);
        loudness->prepare (sampleRate);
    }

    // The block at start, where the audio has n frames (any n at least the
    // block's end gives the same block).
    void block (const float* left, const float* right, std::int64_t n) noexcept
    {
        const std::int64_t total = n + delay;
        const int count = (int) std::min<std::int64_t> (blockSize, total - start);
        const int fromSource = (int) std::max<std::int64_t> (0, std::min<std::int64_t> (count, n - start));
        const float* sources[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            float* w = work[ch].data();
            const float* x = sources[ch] + start;
            for (int i = 0; i < fromSource; ++i)
                w[i] = x[i] * gain;
            std::fill (w + fromSource, w + count, 0.0f);
        }

        limiter->process (work[0].data(), work[1].data(), count, *loudness);

        const int skip = (int) std::min<std::int64_t> (count, std::max<std::int64_t> (delay - start, 0));
        if (skip < count)
            for (int ch = 0; ch < 2; ++ch)
                peaks[ch].process (work[ch].data() + skip, count - skip);
        start += count;
    }

    void measure (std::array<double, 2>& result)
    {
        const float zeros[8] = {};
        for (auto& p : peaks)
            p.process (zeros, 8);
        const double peak = std::max (peaks[0].peak.load(), peaks[1].peak.load());
        result[0] = loudness->integrated.load();
        result[1] = peak > 0.0 ? 20.0 * std::log10 (peak) : -100.0;
    }

    std::unique_ptr<Limiter> limiter;
    std::unique_ptr<LoudnessMeter> loudness;
    TruePeakMeter peaks[2];
    std::vector<float> work[2] = { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    const float gain;
    const std::int64_t delay;
    std::int64_t start = 0;
};
} // namespace

bool tryLimiter (const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                 double gainDb, const LimiterSettings& settings, const std::function<bool (double)>& progress,
                 std::array<double, 2>& result)
{
    constexpr int progressEvery = 65;
    LimiterRun run (sampleRate, gainDb, settings);
    const auto n = (std::int64_t) std::min (left.size(), right.size());
    const std::int64_t total = n + run.delay;
    int countdown = 0;
    while (run.start < total)
    {
        if (countdown == 0)
        {
            if (progress && ! progress ((double) run.start / (double) total))
                return false;
            countdown = progressEvery - 1;
        }
        else
        {
            --countdown;
        }
        run.block (left.data(), right.data(), n);
    }
    run.measure (result);
    return true;
}

int bestTrial (const std::vector<Trial>& trials, const Target& target)
{
    int best = -1;
    double bestScore = 0.0;
    for (size_t i = 0; i < trials.size(); ++i)
    {
        const auto& t = trials[i];
        const double over = t.truePeak - target.ceilingDb - 0.05;
        const double score = std::abs (target.lufs - t.lufs) + (over > 0.0 ? over + 1000.0 : 0.0);
        if (best < 0 || score < bestScore)
        {
            best = (int) i;
            bestScore = score;
        }
    }
    return best;
}

ExportResult remasterWithTrial (const ExportRequest& request, const MixExporter::KeptMix& kept,
                                const LimiterSettings& trialSettings, const std::function<bool()>& keepGoing,
                                const std::function<bool (double)>& trialProgress, std::vector<float>& left,
                                std::vector<float>& right, std::array<double, 2>& measured, bool& trialCancelled)
{
    jassert (! request.limiter.on);
    ExportRequest chain = request;
    chain.imager.on = false;
    const bool imagerOn = request.imager.on;
    StereoImager imager;
    if (imagerOn)
    {
        imager.prepare (request.sampleRate);
        imager.setSettings (request.imager);
    }
    LimiterRun run (request.sampleRate, 0.0, trialSettings);
    const std::int64_t songLength = kept.songLength;

    std::mutex lock;
    std::condition_variable changed;
    float* sharedLeft = nullptr;
    float* sharedRight = nullptr;
    std::int64_t ready = 0, length = -1; // length: known once the run is over
    bool finished = false;
    std::atomic<bool> stop { false };
    std::atomic<std::int64_t> trialAt { 0 };

    std::thread worker ([&]
                        {
        constexpr int chunk = MixerEngine::maxChunk;
        std::int64_t imaged = 0, seen = 0;
        for (;;)
        {
            float* l = nullptr;
            float* r = nullptr;
            std::int64_t n = -1, have = 0;
            {
                std::unique_lock<std::mutex> hold (lock);
                changed.wait (hold, [&] { return stop.load() || length >= 0 || ready > seen; });
                if (stop.load())
                    return;
                l = sharedLeft;
                r = sharedRight;
                have = seen = ready;
                n = length;
            }
            // Frames past the song's end may yet be cut; the chain ran in
            // whole chunks from the start, and so does the imager here.
            const std::int64_t upTo = n >= 0 ? n : std::min (have, songLength) / chunk * chunk;
            if (imagerOn)
                for (; imaged < upTo; imaged += chunk)
                    imager.process (l + imaged, r + imaged, (int) std::min<std::int64_t> (chunk, upTo - imaged));
            imaged = std::max (imaged, upTo);

            const std::int64_t blockEnd = n >= 0 ? n + run.delay : imaged - LimiterRun::blockSize + 1;
            while (run.start < blockEnd && ! stop.load (std::memory_order_relaxed))
            {
                run.block (l, r, n >= 0 ? n : imaged);
                trialAt.store (run.start, std::memory_order_relaxed);
            }
            if (n >= 0)
            {
                run.measure (measured);
                {
                    const std::lock_guard<std::mutex> hold (lock);
                    finished = true;
                }
                changed.notify_all();
                return;
            }
        } });

    auto stopWorker = [&]
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            stop = true;
        }
        changed.notify_all();
        worker.join();
    };

    const auto result = MixExporter::remaster (chain, kept, keepGoing, left, right,
                                               [&] (float* l, float* r, std::int64_t frames)
                                               {
                                                   {
                                                       const std::lock_guard<std::mutex> hold (lock);
                                                       sharedLeft = l;
                                                       sharedRight = r;
                                                       ready = frames;
                                                   }
                                                   changed.notify_all();
                                               });
    if (result.status != ExportResult::done)
    {
        stopWorker();
        return result;
    }
    const auto n = (std::int64_t) std::min (left.size(), right.size());
    {
        const std::lock_guard<std::mutex> hold (lock);
        sharedLeft = left.data();
        sharedRight = right.data();
        length = n;
    }
    changed.notify_all();

    // The trial's share of the progress, as the second thread gets on.
    const double total = (double) (n + run.delay);
    for (bool first = true;; first = false)
    {
        if (! first)
        {
            std::unique_lock<std::mutex> hold (lock);
            if (changed.wait_for (hold, std::chrono::milliseconds (20), [&]
                                  { return finished; }))
                break;
        }
        const double f = first ? 0.0 : (double) trialAt.load (std::memory_order_relaxed) / total;
        if (trialProgress && ! trialProgress (f))
        {
            stopWorker();
            trialCancelled = true;
            return result;
        }
    }
    worker.join();
    return result;
}

namespace
{
Outcome stopped (int status, std::string message = {})
{
    Outcome o;
    o.status = status;
    o.message = std::move (message);
    return o;
}

Outcome match (const Request& request, const std::function<bool (double, const char*)>& progress)
{
    const char* const mixing = "Mixing the song...";
    const char* const mixingAgain = "Mixing the song again, with the master fader lower...";
    const char* const trying = "Trying limiter settings...";

    ExportRequest render = request.render;
    render.format = ExportFormat::wavFloat;
    render.rangeStart = 0;
    render.rangeEnd = 0;
    render.limiter.on = false;
    const bool multiband = render.multiband.on;

    // A lower fader changes what the multiband compressor does, so its mix
    // before the master is kept and only the master chain runs again. Either
    // way the tracks mix on further threads: the render is most of the wait.
    MixExporter::KeptMix kept;
    std::vector<float> left, right;
    ProgressCallback renderProgress;
    if (progress)
        renderProgress = [&progress, mixing] (double f, const char*)
        { return progress (std::min (0.8 * f, 1.0), mixing); };
    // Only its loudness is read: the passes for its peaks are left out.
    const auto first = MixExporter::renderMix (render, renderProgress, left, right, multiband ? &kept : nullptr, true, true);
    if (first.status == ExportResult::cancelled)
        return stopped (Outcome::cancelled);
    if (first.status != ExportResult::done)
        return stopped (Outcome::failed, first.message);

    const double l0 = first.integratedLoudness;
    if (l0 <= -70.0)
        return stopped (Outcome::failed, "The mix is silent (or almost), so its loudness cannot be matched.");

    Search search (request.target, request.masterGainDb, l0);
    search.next = search.firstTrial (request.render.limiter.on ? (double) request.render.limiter.gain : 0.0);
    double renderedFader = request.masterGainDb;
    size_t sparesUsed = 0;

    while (! search.done)
    {
        const double n = (double) search.trials.size();
        const double p0 = 0.8 + 0.2 * (1.0 - std::pow (0.6, n));
        const double p1 = 0.8 + 0.2 * (1.0 - std::pow (0.6, n + 1.0));

        LimiterSettings limiter = request.render.limiter;
        limiter.on = true;
        limiter.gain = (float) search.next.limiterGain;
        limiter.ceiling = (float) search.next.ceiling;
        std::array<double, 2> measured {};
        std::function<bool (double)> trialProgress;
        if (progress)
            trialProgress = [&] (double f)
            { return progress (std::min (p0 + (p1 - p0) * f, 1.0), trying); };

        if (multiband && search.next.fader != renderedFader)
        {
            // Each new fader uses up one set of spare tracks, as a full render
            // would; the kept mix is exactly what they would mix, so only the
            // master chain runs, with the trial at the new fader beside it.
            if (sparesUsed >= request.spareRenders.size())
                break;
            const auto& spare = request.spareRenders[sparesUsed];
            ExportRequest again = render;
            again.tracks = spare.tracks;
            again.trackOutputs = spare.outputBus;
            again.duckSources = spare.duckSource;
            again.masterGain = search.next.fader <= -60.0 ? 0.0f : (float) std::pow (10.0, 0.05 * search.next.fader);
            bool trialCancelled = false;
            const auto result = remasterWithTrial (
                again, kept, limiter, [&]
                { return ! progress || progress (std::min (p0, 1.0), mixingAgain); },
                trialProgress, left, right, measured, trialCancelled);
            if (result.status == ExportResult::cancelled || trialCancelled)
                return stopped (Outcome::cancelled);
            if (result.status != ExportResult::done)
                return stopped (Outcome::failed, result.message);
            renderedFader = search.next.fader;
            ++sparesUsed;
        }
        else if (! tryLimiter (left, right, render.sampleRate, search.next.fader - renderedFader, limiter, trialProgress, measured))
        {
            return stopped (Outcome::cancelled);
        }

        search.trials.push_back ({ search.next.fader, search.next.limiterGain, search.next.ceiling, measured[0], measured[1] });
        search.step();
    }

    const int best = bestTrial (search.trials, request.target);
    if (best < 0)
        return stopped (Outcome::failed, "The loudness could not be measured.");

    const auto& t = search.trials[(size_t) best];
    Outcome o;
    o.masterGainDb = t.fader;
    o.limiterGainDb = t.limiterGain;
    o.limiterCeilingDb = t.ceiling;
    o.lufs = t.lufs;
    o.truePeakDb = t.truePeak;
    o.tries = (int) search.trials.size();
    if (std::abs (request.target.lufs - t.lufs) <= 0.2 && t.truePeak - request.target.ceilingDb <= 0.05)
        o.status = Outcome::matched;
    else if (search.limitReached)
        o.status = Outcome::notLoudEnough;
    else
        o.status = Outcome::nearlyMatched;
    return o;
}
} // namespace

Outcome run (const Request& request, const std::function<bool (double, const char*)>& progress)
{
    try
    {
        return match (request, progress);
    }
    catch (const std::bad_alloc&)
    {
        return stopped (Outcome::failed, "There is not enough memory for a mix of this length.");
    }
}
} // namespace loudnessmatch
