#include "offline/MixExporter.h"

#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/SincResampler.h"
#include "dsp/StereoImager.h"
#include "dsp/TruePeakMeter.h"
#include "engine/MixerEngine.h"
#include "offline/Mp3Writer.h"
#include "offline/WavWriter.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
const char* const nothingToExport = "There is nothing to export.";
const char* const mixing = "Mixing...";
const char* const measuringTruePeak = "Measuring the true peak...";

// True peak is measured in runs of this many samples between progress calls.
constexpr std::int64_t truePeakRun = 1048576;
// The range's loudness is measured again in runs of this many frames.
constexpr std::int64_t loudnessRun = 1048576;

ExportResult failure (const char* message)
{
    ExportResult r;
    r.status = ExportResult::failed;
    r.message = message;
    return r;
}

ExportResult cancellation()
{
    ExportResult r;
    r.status = ExportResult::cancelled;
    return r;
}

double toDecibels (double value)
{
    return value > 0.0 ? 20.0 * std::log10 (value) : -100.0;
}

// A render that stops less than one chunk past the song's end only ran on
// until the chunk was full; a longer one carries a tail worth keeping.
std::int64_t trimmedToSong (std::int64_t length, std::int64_t songLength)
{
    return length > songLength && length - songLength < MixerEngine::maxChunk ? songLength : length;
}

// A whole song is tens of megabytes: touched 4 KB at a time, its first
// touch costs a large part of the render.
void reserveLarge (std::vector<float>& v, size_t frames)
{
    const bool fresh = v.capacity() < frames;
    v.reserve (frames);
    if (fresh)
        largepages::prefer (v.data(), v.capacity() * sizeof (float));
}

void removeFront (std::vector<float>& v, std::int64_t count)
{
    v.erase (v.begin(), v.begin() + (std::ptrdiff_t) count);
}

// A private engine, set up as a device start and the mixer controller would.
std::unique_ptr<MixerEngine> privateEngine (const ExportRequest& request)
{
    auto engine = std::make_unique<MixerEngine>();
    engine->prepareForRender (request.sampleRate);
    engine->feedTrackDisplays = false;
    engine->masterGain.store (request.masterGain, relaxed);
    engine->setReverbSettings (request.reverb);
    engine->setLimiterSettings (request.limiter);
    engine->setDelaySettings (request.delay);
    engine->setImagerSettings (request.imager);
    engine->setMultibandSettings (request.multiband);
    engine->masterEqSlot.store (request.masterEq);
    // A render's settings stay as they are: an off limiter is never switched
    // on, so the look-ahead it would keep filled is never read.
    if (! request.limiter.on)
        engine->masterLimiter.prepared = false;
    return engine;
}

// From position 0 with no fade-in, every gain starting at its target.
void startTransport (MixerEngine& engine)
{
    engine.resetMaster();
    engine.tailSounding = false;
    engine.playPosition.store (0, relaxed);
    engine.pendingSeek.store (-1, relaxed);
    engine.playing.store (true, relaxed);
    engine.wasPlaying = true;
    engine.snapGains = true;
}

// Makes the pages of a render's long outputs present on a thread of its own,
// from their start on, while the render fills them: on some machines a first
// touch costs as much as a large part of the render's own work. Their
// contents are not touched, so the writers need not wait for it.
class PagesAhead
{
public:
    explicit PagesAhead (std::vector<std::vector<float>*> outputs)
    {
        for (auto* v : outputs)
            ranges.push_back ({ reinterpret_cast<char*> (v->data() + v->size()), (v->capacity() - v->size()) * sizeof (float) });
        worker = std::thread ([this]
                              {
                                  // Named so that perf, top and the export benchmark tell the threads apart.
                                  juce::Thread::setCurrentThreadName ("export pages");
                                  run(); });
    }

    ~PagesAhead()
    {
        stop.store (true);
        worker.join();
    }

private:
    void run()
    {
        // A step of 2 MB per output at a time, so all keep pace with the render.
        constexpr size_t step = size_t { 2 } << 20;
        for (size_t offset = 0; ! stop.load (relaxed); offset += step)
        {
            bool any = false;
            for (const auto& r : ranges)
            {
                if (offset >= r.second)
                    continue;
                any = true;
                if (! largepages::populate (r.first + offset, std::min (step, r.second - offset)))
                    return;
            }
            if (! any)
                return;
        }
    }

    std::vector<std::pair<char*, size_t>> ranges;
    std::atomic<bool> stop { false };
    std::thread worker;
};

// Renders the chunks of some of a mixing engine's tracks on a thread of its
// own, a few chunks ahead, while the engine renders the others and sums every
// track in its place in the order: the same samples as one thread gives. The
// engine processes the first chunks itself, timing each track; the tracks
// then split so that both threads take about as long. A duck key goes with
// the tracks it ducks; buses stay with the engine.
class TracksAhead final : public MixerEngine::TracksAhead
{
public:
    static constexpr int chunk = MixerEngine::maxChunk;
    static constexpr int measuredChunks = MixExporter::renderBlockFrames / chunk;

    explicit TracksAhead (MixerEngine& e)
        : engine (e)
        , count ((int) e.tracks.size())
    {
        slotOf.assign ((size_t) count, -1);
        trackSeconds.assign ((size_t) (count * measuredChunks), 0.0);
        chunkSeconds.reserve (measuredChunks);
    }

    ~TracksAhead() override
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable())
            worker.join();
    }

    bool rendersAhead (int index) const noexcept override
    {
        return running && index >= 0 && index < count && slotOf[(size_t) index] >= 0;
    }

    void trackProcessing (int index, bool starting) noexcept override
    {
        const auto k = (int) chunkSeconds.size();
        if (running || k >= measuredChunks || index < 0 || index >= count)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (starting)
            trackStart = now;
        else
            trackSeconds[(size_t) (index * measuredChunks + k)] = std::chrono::duration<double> (now - trackStart).count();
    }

    // Mixing thread, while the engine processes every track: one chunk's time.
    void chunkTook (double seconds)
    {
        if (! running && (int) chunkSeconds.size() < measuredChunks)
            chunkSeconds.push_back (seconds);
    }

    bool measured() const { return (int) chunkSeconds.size() >= measuredChunks; }
    bool rendersAny() const { return running; }

    // Mixing thread, after the measured chunks: picks the tracks to render
    // ahead and starts their thread at chunk next (the engine's next one,
    // chunks full and in a row from there on). False keeps them all here.
    bool start (std::int64_t next)
    {
        auto median = [] (std::vector<double> v)
        {
            std::sort (v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        // A track's cost, and the engine's own besides the tracks (returns, sums).
        std::vector<double> cost ((size_t) count, 0.0), rest;
        for (int i = 0; i < count; ++i)
            cost[(size_t) i] = median ({ trackSeconds.begin() + i * measuredChunks, trackSeconds.begin() + (i + 1) * measuredChunks });
        for (int k = 0; k < (int) chunkSeconds.size(); ++k)
        {
            double tracks = 0.0;
            for (int i = 0; i < count; ++i)
                tracks += trackSeconds[(size_t) (i * measuredChunks + k)];
            rest.push_back (std::max (0.0, chunkSeconds[(size_t) k] - tracks));
        }

        // Duck keys and the tracks they duck form groups that stay together.
        std::vector<int> group ((size_t) count);
        for (int i = 0; i < count; ++i)
            group[(size_t) i] = i;
        auto root = [&] (int i)
        {
            while (group[(size_t) i] != i)
                i = group[(size_t) i];
            return i;
        };
        for (int i = 0; i < count && i < (int) engine.duckKeys.size(); ++i)
        {
            const int k = engine.duckKeys[(size_t) i];
            if (k >= 0 && k < count)
                group[(size_t) root (i)] = root (k);
        }
        std::vector<char> movable ((size_t) count, 1);
        std::vector<double> groupCost ((size_t) count, 0.0);
        for (int i = 0; i < count; ++i)
        {
            const auto& t = engine.tracks[(size_t) i];
            const bool here = t == nullptr || t->isBus() || t->analysed.load();
            if (here)
                movable[(size_t) root (i)] = 0;
            groupCost[(size_t) root (i)] += cost[(size_t) i];
        }
        std::vector<int> roots;
        for (int i = 0; i < count; ++i)
            if (root (i) == i && movable[(size_t) i] && engine.tracks[(size_t) i] != nullptr)
                roots.push_back (i);
        std::stable_sort (roots.begin(), roots.end(), [&] (int a, int b)
                          { return groupCost[(size_t) a] > groupCost[(size_t) b]; });
        double here = median (rest), there = 0.0;
        std::vector<char> ahead ((size_t) count, 0);
        for (const int r : roots)
        {
            if (there < here)
            {
                there += groupCost[(size_t) r];
                ahead[(size_t) r] = 1;
            }
            else
            {
                here += groupCost[(size_t) r];
            }
        }
        for (const int index : engine.processingOrder)
        {
            if (index >= 0 && index < count && engine.tracks[(size_t) index] != nullptr && ahead[(size_t) root (index)])
            {
                slotOf[(size_t) index] = (int) order.size();
                order.push_back (index);
            }
        }
        if (order.empty())
            return false;

        // A ring of at most about 4 MB: long enough that neither side waits on
        // the other's short stalls.
        const auto perChunk = order.size() * 2 * chunk * sizeof (float);
        slots = (int) std::clamp<size_t> ((4u << 20) / perChunk, 4, 32);
        batch = slots / 4;
        ring.resize ((size_t) slots);
        for (auto& s : ring)
        {
            s.buffers.resize (order.size());
            for (auto& b : s.buffers)
                b.setSize (2, chunk);
            s.signals.resize (order.size());
        }
        first = next;
        released = done = next;
        worker = std::thread ([this]
                              {
                                  juce::Thread::setCurrentThreadName ("export tracks");
                                  run(); });
        running = true;
        return true;
    }

    bool awaitChunk (std::int64_t position, int frames) noexcept override
    {
        if (! running)
            return false;
        const std::int64_t k = released;
        jassert (position == k * chunk && frames == chunk);
        juce::ignoreUnused (position, frames);
        std::unique_lock<std::mutex> hold (lock);
        if (done <= k)
        {
            wantDone = k + batch;
            changed.wait (hold, [&]
                          { return done > k || stopping; });
        }
        current = (size_t) (k % slots);
        return done > k;
    }

    const juce::AudioBuffer<float>& signalOf (int index, MixerEngine::TrackSignal& signal) noexcept override
    {
        auto& s = ring[current];
        const auto m = (size_t) slotOf[(size_t) index];
        signal = s.signals[m];
        return s.buffers[m];
    }

    void chunkSummed() noexcept override
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold (lock);
            ++released;
            wake = released >= wantReleased;
        }
        if (wake)
            changed.notify_all();
    }

private:
    void run()
    {
        // The same floating-point modes as the mixing thread.
        juce::ScopedNoDenormals noDenormals;
        const auto& tracks = engine.tracks;
        const auto& outputs = engine.trackOutputs;
        for (std::int64_t k = first;; ++k)
        {
            {
                std::unique_lock<std::mutex> hold (lock);
                if (k - released >= slots)
                {
                    wantReleased = k - slots + batch;
                    changed.wait (hold, [&]
                                  { return k - released < slots || stopping; });
                }
                if (stopping)
                    return;
            }
            // As renderBlock decides it for a track of its own.
            bool anySolo = false;
            for (const auto& t : tracks)
                anySolo = anySolo || (t != nullptr && t->solo.load (relaxed));
            for (const int index : order)
                tracks[(size_t) index]->keyEnvelopeReady = false;
            auto& s = ring[(size_t) (k % slots)];
            for (size_t m = 0; m < order.size(); ++m)
            {
                const int index = order[m];
                auto& track = *tracks[(size_t) index];
                const int o = index < (int) outputs.size() ? outputs[(size_t) index] : -1;
                const EngineTrack* bus = o >= 0 && o < count ? tracks[(size_t) o].get() : nullptr;
                const bool soloed = track.solo.load (relaxed) || track.fedBySolo || (bus != nullptr && bus->solo.load (relaxed));
                const bool audible = ! track.mute.load (relaxed) && (! anySolo || soloed);
                const bool isDuckSource = index < (int) engine.duckSourceFlags.size() && engine.duckSourceFlags[(size_t) index] != 0;
                const int key = index < (int) engine.duckKeys.size() ? engine.duckKeys[(size_t) index] : -1;
                const EngineTrack* keyTrack = key >= 0 && key < count ? tracks[(size_t) key].get() : nullptr;
                s.signals[m] = engine.renderTrackSignal (track, s.buffers[m], audible, true, false, k * chunk, chunk,
                                                         isDuckSource, keyTrack);
            }
            bool wake = false;
            {
                const std::lock_guard<std::mutex> hold (lock);
                done = k + 1;
                wake = done >= wantDone;
            }
            if (wake)
                changed.notify_all();
        }
    }

    struct Slot
    {
        std::vector<juce::AudioBuffer<float>> buffers;
        std::vector<MixerEngine::TrackSignal> signals;
    };

    MixerEngine& engine;
    const int count;
    std::vector<int> slotOf, order; // a track's place among those ahead; those in processing order
    std::vector<double> trackSeconds, chunkSeconds;
    std::chrono::steady_clock::time_point trackStart;
    bool running = false;

    std::vector<Slot> ring;
    int slots = 0, batch = 1;
    size_t current = 0;
    std::int64_t first = 0;

    std::mutex lock;
    std::condition_variable changed;
    std::int64_t released = 0, done = 0;         // chunks summed (mixing thread) and rendered (worker), under the lock
    std::int64_t wantReleased = 0, wantDone = 0; // what a sleeping side waits for
    bool stopping = false;
    std::thread worker;
};

// Mixes the tracks and the returns of a render on its own thread, a block
// ahead of the master chain, which the caller runs over each block with a
// second engine in the same chunks: the same samples as one engine gives,
// in about the time of the longer half.
class MixAhead
{
public:
    struct Block
    {
        std::vector<float> left, right;
        std::vector<int> chunks; // the engine's chunk lengths, in order
        int frames = 0;
    };

    static constexpr int blockFrames = MixExporter::renderBlockFrames;

    explicit MixAhead (std::unique_ptr<MixerEngine> mixer)
        : engine (std::move (mixer))
    {
        for (int i = 0; i < 4; ++i)
        {
            Block b;
            b.left.resize (blockFrames);
            b.right.resize (blockFrames);
            b.chunks.reserve (blockFrames);
            spare.push_back (std::move (b));
        }
        worker = std::thread ([this]
                              {
                                  juce::Thread::setCurrentThreadName ("export mix");
                                  mix(); });
    }

    ~MixAhead()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }

    // The next block, or false when none came within the wait; fewer than
    // blockFrames frames once the song and its tails are over.
    bool next (Block& out, std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> hold (lock);
        if (! changed.wait_for (hold, wait, [this]
                                { return ! ready.empty(); }))
            return false;
        out = std::move (ready.front());
        ready.pop_front();
        return true;
    }

    void giveBack (Block b)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            spare.push_back (std::move (b));
        }
        changed.notify_all();
    }

private:
    void mix()
    {
        // The same floating-point modes as a render on the caller's thread.
        juce::ScopedNoDenormals noDenormals;
        // Chunks of some tracks come from a second thread, unless the
        // transport could leave its plain run of full chunks from 0.
        std::unique_ptr<TracksAhead> tracksAhead;
        if (engine->loopEnd.load (relaxed) <= engine->loopStart.load (relaxed) && ! engine->recording.load (relaxed) && engine->pendingSeek.load (relaxed) < 0 && engine->playPosition.load (relaxed) == 0)
        {
            tracksAhead = std::make_unique<TracksAhead> (*engine);
            engine->tracksAhead = tracksAhead.get();
        }
        std::int64_t chunks = 0;
        mixBlocks (tracksAhead.get(), chunks);
        engine->tracksAhead = nullptr;
    }

    void mixBlocks (TracksAhead* tracksAhead, std::int64_t& chunks)
    {
        for (;;)
        {
            Block b;
            {
                std::unique_lock<std::mutex> hold (lock);
                changed.wait (hold, [this]
                              { return ! spare.empty() || stopping; });
                if (stopping)
                    return;
                b = std::move (spare.back());
                spare.pop_back();
            }
            b.frames = 0;
            b.chunks.clear();
            {
                ScopedSpinLock hold (engine->trackListLock);
                while (b.frames < blockFrames && engine->playing.load (relaxed))
                {
                    const int len = engine->loopChunkLength (std::min (blockFrames - b.frames, MixerEngine::maxChunk));
                    if (tracksAhead != nullptr && ! tracksAhead->measured())
                    {
                        const auto t0 = std::chrono::steady_clock::now();
                        engine->renderBlock (len);
                        tracksAhead->chunkTook (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
                    }
                    else
                    {
                        engine->renderBlock (len);
                    }
                    ++chunks;
                    std::copy_n (engine->preMasterBuffer.getReadPointer (0), len, b.left.data() + b.frames);
                    std::copy_n (engine->preMasterBuffer.getReadPointer (1), len, b.right.data() + b.frames);
                    b.chunks.push_back (len);
                    b.frames += len;
                }
            }
            const bool last = b.frames < blockFrames;
            {
                const std::lock_guard<std::mutex> hold (lock);
                ready.push_back (std::move (b));
            }
            changed.notify_all();
            if (last)
                return;
            if (tracksAhead != nullptr && tracksAhead->measured() && ! tracksAhead->rendersAny())
            {
                try
                {
                    if (! tracksAhead->start (chunks))
                        tracksAhead = nullptr;
                }
                catch (const std::exception&)
                {
                    // No memory or no thread: this one mixes every track.
                    tracksAhead = nullptr;
                }
                if (tracksAhead == nullptr)
                    engine->tracksAhead = nullptr;
            }
        }
    }

    std::unique_ptr<MixerEngine> engine;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> ready, spare;
    bool stopping = false;
    std::thread worker;
};

// Finishes the multiband compressor of a master re-run on a second thread:
// the caller runs the chain up to the band split chunk by chunk, this thread
// the band compressors, their sum and the imager, with a twin compressor
// that takes the same steps. Chunks pass through a short ring of band
// buffers whose vectors are swapped, never copied or allocated.
class BandsAhead
{
public:
    // 64 chunks (1.4 s at 48 kHz, 2 MB of bands) let either side run on
    // through the other's short stalls on a busy machine; each side sleeps
    // until a quarter of them is ready for it, so neither wakes the other
    // for every chunk.
    static constexpr int slots = 64, chunk = MixerEngine::maxChunk;
    static constexpr std::int64_t batch = slots / 4;

    BandsAhead (const ExportRequest& request, float* left, float* right, std::int64_t frames,
                const MixExporter::FramesDone& done)
        : outLeft (left)
        , outRight (right)
        , length (frames)
        , chunks ((frames + chunk - 1) / chunk)
        , framesDone (done)
        , imagerOn (request.imager.on)
    {
        // As the engine sets its own up: prepared, reset, then the settings.
        twin.prepare (request.sampleRate);
        twin.reset();
        twin.setSettings (request.multiband);
        if (imagerOn)
        {
            imager.prepare (request.sampleRate);
            imager.setSettings (request.imager);
        }
        for (auto& slot : ring)
            for (auto& band : slot)
                for (auto& ch : band)
                    ch.assign ((size_t) MultibandCompressor::maxBlock, 0.0f);
        worker = std::thread ([this]
                              {
                                  juce::Thread::setCurrentThreadName ("export bands");
                                  finish(); });
    }

    ~BandsAhead()
    {
        stop.store (true);
        {
            const std::lock_guard<std::mutex> hold (lock);
        }
        changed.notify_all();
        if (worker.joinable())
            worker.join();
    }

    // Caller: hands over the bands the splitting compressor just left, once a
    // slot is free, and takes the slot's old buffers in exchange.
    void push (MultibandCompressor& splitter)
    {
        const std::int64_t i = pushed;
        {
            std::unique_lock<std::mutex> hold (lock);
            if (i - taken >= slots)
            {
                wantTaken = std::min (i - slots + batch, chunks);
                changed.wait (hold, [&]
                              { return taken >= wantTaken; });
            }
        }
        auto& slot = ring[(size_t) (i % slots)];
        for (int k = 0; k < MultibandCompressor::numBands; ++k)
            for (int ch = 0; ch < 2; ++ch)
                std::swap (slot[(size_t) k][(size_t) ch], splitter.work[k][ch]);
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold (lock);
            pushed = i + 1;
            wake = pushed >= wantPushed;
        }
        if (wake)
            changed.notify_all();
    }

    // Caller, after the last push: waits for the last chunk.
    void wait()
    {
        worker.join();
    }

private:
    void finish()
    {
        // The same floating-point modes as the engine on the caller's thread.
        juce::ScopedNoDenormals noDenormals;
        for (std::int64_t i = 0; i < chunks && ! stop.load (relaxed); ++i)
        {
            {
                std::unique_lock<std::mutex> hold (lock);
                if (pushed <= i)
                {
                    wantPushed = std::min (i + batch, chunks);
                    changed.wait (hold, [&]
                                  { return pushed >= wantPushed || stop.load(); });
                    if (stop.load())
                        return;
                }
            }
            auto& slot = ring[(size_t) (i % slots)];
            float* const bandLeft[4] = { slot[0][0].data(), slot[1][0].data(), slot[2][0].data(), slot[3][0].data() };
            float* const bandRight[4] = { slot[0][1].data(), slot[1][1].data(), slot[2][1].data(), slot[3][1].data() };
            const std::int64_t pos = i * chunk;
            const int len = (int) std::min<std::int64_t> (chunk, length - pos);
            twin.compressSplit (bandLeft, bandRight, outLeft + pos, outRight + pos, len);
            if (imagerOn)
                imager.process (outLeft + pos, outRight + pos, len);
            bool wake = false;
            {
                const std::lock_guard<std::mutex> hold (lock);
                taken = i + 1;
                wake = taken >= wantTaken;
            }
            if (wake)
                changed.notify_all();
            if (framesDone && (i % 8 == 7 || i + 1 == chunks))
                framesDone (outLeft, outRight, pos + len);
        }
    }

    float* const outLeft;
    float* const outRight;
    const std::int64_t length, chunks;
    const MixExporter::FramesDone& framesDone;
    const bool imagerOn;
    MultibandCompressor twin;
    StereoImager imager;
    std::array<std::array<std::array<std::vector<float>, 2>, MultibandCompressor::numBands>, slots> ring;

    std::mutex lock;
    std::condition_variable changed;
    std::int64_t pushed = 0, taken = 0;         // pushed: written by the caller, taken: by the worker, both under the lock
    std::int64_t wantPushed = 0, wantTaken = 0; // what a sleeping side waits for
    std::atomic<bool> stop { false };
    std::thread worker;
};

// Takes the frames of a whole-song render as soon as they are final.
using FrameSink = std::function<void (const float* left, const float* right, std::int64_t frames)>;

ExportResult render (const ExportRequest& request, const ProgressCallback& progress,
                     std::vector<float>& left, std::vector<float>& right, MixExporter::KeptMix* kept,
                     const FrameSink& sink = {}, bool mixAhead = false, bool loudnessOnly = false)
{
    auto report = [&progress] (double fraction, const char* text)
    { return ! progress || progress (fraction, text); };

    const double fs = request.sampleRate;
    if (! (fs > 0.0) || request.tracks.empty())
        return failure (nothingToExport);

    // A request may be rendered several times: each render starts the track
    // chains as the first one did.
    for (const auto& t : request.tracks)
        if (t != nullptr)
            t->resetChain();
    auto engine = privateEngine (request);
    engine->setTracks (request.tracks, request.trackOutputs, request.duckSources);

    const std::int64_t songLength = engine->songLength.load (relaxed);
    if (songLength < 1)
        return failure (nothingToExport);

    const bool useRange = request.rangeEnd > request.rangeStart;
    const std::int64_t start = useRange ? std::max<std::int64_t> (request.rangeStart, 0) : 0;
    const std::int64_t latency = request.limiter.on ? Limiter::latencySamples (fs) : 0;
    const std::int64_t expected = useRange ? std::min (request.rangeEnd, std::numeric_limits<std::int64_t>::max() - latency) + latency
                                           : songLength;
    if (useRange && start >= songLength)
        return failure ("The selected range starts after the end of the song.");

    // Always from position 0, even for a range, so effect states and tails
    // match playback; no fade-in, and every gain starts at its target.
    startTransport (*engine);

    const auto reserveFrames = (double) std::max<std::int64_t> (expected, 0) + std::trunc (3.0 * fs);
    if (reserveFrames > (double) left.max_size())
        throw std::bad_alloc();
    reserveLarge (left, (size_t) reserveFrames);
    reserveLarge (right, (size_t) reserveFrames);
    if (kept != nullptr)
    {
        engine->keepPreMaster = true;
        kept->songLength = songLength;
        reserveLarge (kept->left, (size_t) reserveFrames);
        reserveLarge (kept->right, (size_t) reserveFrames);
    }

    constexpr int block = MixExporter::renderBlockFrames;
    std::vector<float> blockL (block, 0.0f), blockR (block, 0.0f);

    // A whole-song export, or a whole-song render that keeps its mix before
    // the master or is asked to, mixes the tracks on a second thread; this
    // one runs the master chain. The mixing engine runs none of its own, but
    // its render lasts as long (the limiter's delay).
    std::unique_ptr<MixAhead> ahead;
    std::unique_ptr<PagesAhead> pages;
    int blocksMixed = 0;
    if (sink || ((kept != nullptr || mixAhead) && ! useRange))
    {
        engine->keepPreMaster = true;
        engine->masterChain = false;
        ahead = std::make_unique<MixAhead> (std::move (engine));
        engine = privateEngine (request);
        startTransport (*engine);
    }
    const double expectedFrames = (double) std::max<std::int64_t> (expected, 1);
    bool endedNaturally = false;
    // Frames before the song's end survive the trimming below; those after it
    // are known to only once the render is over.
    jassert (! sink || ! useRange);
    std::int64_t delivered = 0;

    for (;;)
    {
        if (! report (0.95 * std::min (1.0, (double) left.size() / expectedFrames), mixing))
            return cancellation();

        int filled = 0;
        if (ahead != nullptr)
        {
            // Progress goes on being asked while the mixing thread is slow.
            MixAhead::Block mixed;
            while (! ahead->next (mixed, std::chrono::milliseconds (20)))
                if (! report (0.95 * std::min (1.0, (double) left.size() / expectedFrames), mixing))
                    return cancellation();
            // Once the mixing threads have started: the page faults hold up
            // a thread's start.
            if (++blocksMixed == 2)
                pages = std::make_unique<PagesAhead> (kept != nullptr ? std::vector<std::vector<float>*> { &left, &right, &kept->left, &kept->right }
                                                                      : std::vector<std::vector<float>*> { &left, &right });
            for (const int len : mixed.chunks)
            {
                std::copy_n (mixed.left.data() + filled, len, blockL.data() + filled);
                std::copy_n (mixed.right.data() + filled, len, blockR.data() + filled);
                engine->renderMasterInPlace (blockL.data() + filled, blockR.data() + filled, len);
                filled += len;
            }
            if (kept != nullptr)
            {
                kept->left.insert (kept->left.end(), mixed.left.begin(), mixed.left.begin() + filled);
                kept->right.insert (kept->right.end(), mixed.right.begin(), mixed.right.begin() + filled);
            }
            ahead->giveBack (std::move (mixed));
        }
        else
        {
            ScopedSpinLock hold (engine->trackListLock);
            while (filled < block && engine->playing.load (relaxed))
            {
                const int len = engine->loopChunkLength (std::min (block - filled, MixerEngine::maxChunk));
                engine->renderBlock (len);
                std::copy_n (engine->masterBuffer.getReadPointer (0), len, blockL.data() + filled);
                std::copy_n (engine->masterBuffer.getReadPointer (1), len, blockR.data() + filled);
                if (kept != nullptr)
                {
                    kept->left.insert (kept->left.end(), engine->preMasterBuffer.getReadPointer (0), engine->preMasterBuffer.getReadPointer (0) + len);
                    kept->right.insert (kept->right.end(), engine->preMasterBuffer.getReadPointer (1), engine->preMasterBuffer.getReadPointer (1) + len);
                }
                filled += len;
            }
        }
        left.insert (left.end(), blockL.begin(), blockL.begin() + filled);
        right.insert (right.end(), blockR.begin(), blockR.begin() + filled);
        if (sink)
        {
            const auto done = std::min ((std::int64_t) left.size() - latency, songLength);
            if (done > delivered)
            {
                sink (left.data() + latency + delivered, right.data() + latency + delivered, done - delivered);
                delivered = done;
            }
        }

        if (filled < block)
        {
            // The transport stopped by itself: the song and its tails are over.
            endedNaturally = true;
            break;
        }
        // One frame past the range's end at least: a render that stops right
        // on it cannot tell a range inside the song from one at its end, and
        // the fade-out below needs to know.
        if (useRange && (std::int64_t) left.size() > expected)
            break;
    }

    double loudness = engine->loudnessIntegrated.load (relaxed);
    engine.reset();

    // The limiter delays everything; drop that delay so the mix lines up with the song.
    const auto cut = std::min<std::int64_t> (latency, (std::int64_t) left.size());
    removeFront (left, cut);
    removeFront (right, cut);

    if (! useRange)
    {
        const auto length = trimmedToSong ((std::int64_t) left.size(), songLength);
        left.resize ((size_t) length);
        right.resize ((size_t) length);
        if (sink && length > delivered)
            sink (left.data() + delivered, right.data() + delivered, length - delivered);
    }
    else
    {
        auto rendered = (std::int64_t) left.size();
        if (endedNaturally)
            rendered = trimmedToSong (rendered, songLength);
        const std::int64_t s = std::min (start, rendered);
        const std::int64_t e = std::max (s, std::min (request.rangeEnd, rendered));
        for (auto* v : { &left, &right })
        {
            v->resize ((size_t) e);
            removeFront (*v, s);
        }

        // 5 ms edge fades where the range cuts into the audio.
        const std::int64_t length = e - s;
        const std::int64_t n = std::min<std::int64_t> (length / 2, std::llrint (0.005 * fs));
        if (n > 0)
        {
            for (auto* v : { &left, &right })
            {
                float* x = v->data();
                if (s >= 1)
                    for (std::int64_t i = 0; i < n; ++i)
                        x[i] *= (float) ((double) i / (double) n);
                if (e < rendered)
                    for (std::int64_t i = 0; i < n; ++i)
                        x[length - 1 - i] *= (float) ((double) i / (double) n);
            }
        }

        // The loudness of the range alone.
        auto meter = std::make_unique<LoudnessMeter>();
        meter->prepare (fs);
        for (std::int64_t pos = 0; pos < length; pos += block)
        {
            if (pos % loudnessRun == 0 && pos > 0 && ! report (0.95, mixing))
                return cancellation();
            const int count = (int) std::min<std::int64_t> (block, length - pos);
            meter->process (left.data() + pos, right.data() + pos, count);
        }
        loudness = meter->integrated.load();
    }

    const auto length = (std::int64_t) left.size();
    if (length < 1)
        return failure (nothingToExport);

    float peak = 0.0f, truePeak = 0.0f;
    if (! loudnessOnly)
    {
        for (const auto* v : { &left, &right })
        {
            for (std::int64_t pos = 0; pos < length; pos += truePeakRun)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (v->data() + pos, (int) std::min (truePeakRun, length - pos));
                peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
            }
        }

        for (int channel = 0; channel < 2; ++channel)
        {
            const float* x = channel == 0 ? left.data() : right.data();
            TruePeakMeter meter;
            for (std::int64_t pos = 0; pos < length; pos += truePeakRun)
            {
                if (! report (0.95 + 0.05 * (0.5 * (double) pos / (double) length + 0.5 * channel), measuringTruePeak))
                    return cancellation();
                meter.process (x + pos, (int) std::min (truePeakRun, length - pos));
            }
            const float zeros[8] {};
            meter.process (zeros, 8);
            truePeak = std::max (truePeak, meter.peak.load());
        }
    }

    ExportResult result;
    result.status = ExportResult::done;
    result.seconds = (double) length / fs;
    result.peak = toDecibels (peak);
    result.clipped = peak > 1.0f && request.format != ExportFormat::wavFloat;
    result.integratedLoudness = loudness;
    result.truePeak = toDecibels (truePeak);
    return result;
}

// A file written block by block: the MP3 encoder or the WAV writer.
struct BlockFile
{
    virtual ~BlockFile() = default;
    virtual int blockFrames() const = 0;
    virtual int open (std::string& error) = 0;
    virtual int writeBlock (const float* left, const float* right, int frames, std::string& error) = 0;
    virtual int finish (std::string& error) = 0;
    virtual int commit (std::string& error) = 0;
};

template <typename Stream>
struct StreamFile : BlockFile
{
    StreamFile (const ExportRequest& r, int rate, int formatOrKbps, int frames)
        : request (r)
        , sampleRate (rate)
        , setting (formatOrKbps)
        , frames (frames)
    {
    }
    int blockFrames() const override { return frames; }
    int open (std::string& error) override { return stream.open (request, sampleRate, setting, error); }
    int writeBlock (const float* l, const float* r, int n, std::string& error) override { return stream.writeBlock (l, r, n, error); }
    int finish (std::string& error) override { return stream.finish (error); }
    int commit (std::string& error) override { return stream.commit (error); }

    const ExportRequest& request;
    const int sampleRate, setting, frames;
    Stream stream;
};

// Writes the file on its own thread while the mix renders: the render hands
// over finished blocks through a short queue, so an export costs about the
// longer of the two rather than their sum. The writer sees the blocks that
// the one-thread writer would give it, so the file's bytes are the same.
class WriterPipeline
{
public:
    explicit WriterPipeline (std::unique_ptr<BlockFile> f)
        : file (std::move (f))
        , blockFrames (file->blockFrames())
        , writer ([this]
                  { write(); })
    {
    }

    ~WriterPipeline()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        changed.notify_all();
        writer.join();
    }

    // Render thread: copies the frames, waiting while the queue is full.
    void push (const float* left, const float* right, std::int64_t frames)
    {
        while (frames > 0)
        {
            if (staging.left.empty())
                staging = Block::sized (blockFrames);
            const int n = (int) std::min<std::int64_t> (frames, blockFrames - staging.frames);
            std::copy_n (left, n, staging.left.data() + staging.frames);
            std::copy_n (right, n, staging.right.data() + staging.frames);
            staging.frames += n;
            left += n;
            right += n;
            frames -= n;
            received += n;
            if (staging.frames == blockFrames)
                send (false);
        }
    }

    // Render thread: no more frames come.
    void close() { send (true); }

    // Render thread: asked while the queue stays full; false drops the block
    // that waits (the render is being cancelled).
    std::function<bool()> whileWaiting;

    bool hasFailed() const { return failed.load(); }

    // After close: waits for the file, asking progress between waits, and
    // only then puts it over the target. 0 done, 1 cancelled, 2 failed (with
    // the reason in error).
    int wait (const WriterProgress& progress, std::string& error)
    {
        std::unique_lock<std::mutex> hold (lock);
        for (;;)
        {
            const double fraction = received > 0 ? (double) written / (double) received : 0.0;
            hold.unlock();
            if (progress && ! progress (fraction))
                return 1;
            hold.lock();
            if (finished)
                break;
            changed.wait_for (hold, std::chrono::milliseconds (20));
        }
        if (failed.load())
        {
            error = failure;
            return 2;
        }
        hold.unlock();
        if (file->commit (error) != 0)
            return 2;
        if (progress)
            progress (1.0);
        return 0;
    }

private:
    struct Block
    {
        std::vector<float> left, right;
        int frames = 0;

        static Block sized (int frames)
        {
            Block b;
            b.left.resize ((size_t) frames);
            b.right.resize ((size_t) frames);
            return b;
        }
    };

    // About a fifth of a second of the MP3 encoder's work (4 MB): a render
    // that stalls for a moment (fresh pages, the scheduler) does not leave
    // the encoder waiting.
    static constexpr size_t maxQueued = 64;

    void send (bool last)
    {
        std::unique_lock<std::mutex> hold (lock);
        bool keepGoing = true;
        while (keepGoing && ! changed.wait_for (hold, std::chrono::milliseconds (20), [this]
                                                { return queue.size() < maxQueued || stopping || failed.load(); }))
        {
            hold.unlock();
            keepGoing = ! whileWaiting || whileWaiting();
            hold.lock();
        }
        if (keepGoing && staging.frames > 0 && ! failed.load())
            queue.push_back (std::move (staging));
        staging = {};
        closed = closed || last;
        hold.unlock();
        changed.notify_all();
    }

    void write()
    {
        juce::Thread::setCurrentThreadName ("export writer");
        // The same floating-point modes as the one-thread writer had.
        juce::ScopedNoDenormals noDenormals;
        std::string error;
        bool ok = file->open (error) == 0;
        while (ok)
        {
            Block block;
            {
                std::unique_lock<std::mutex> hold (lock);
                changed.wait (hold, [this]
                              { return ! queue.empty() || closed || stopping; });
                if (stopping || (queue.empty() && closed))
                    break;
                block = std::move (queue.front());
                queue.pop_front();
            }
            changed.notify_all();
            ok = file->writeBlock (block.left.data(), block.right.data(), block.frames, error) == 0;
            if (ok)
            {
                const std::lock_guard<std::mutex> hold (lock);
                written += block.frames;
            }
        }
        {
            std::unique_lock<std::mutex> hold (lock);
            if (ok && closed && queue.empty() && ! stopping)
            {
                hold.unlock();
                ok = file->finish (error) == 0;
                hold.lock();
            }
            if (! ok)
            {
                failure = error;
                failed.store (true);
            }
            finished = true;
        }
        changed.notify_all();
    }

    std::unique_ptr<BlockFile> file;
    const int blockFrames;
    Block staging;
    std::int64_t received = 0; // render thread, read under the lock once closed

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> queue;
    bool closed = false, stopping = false, finished = false;
    std::int64_t written = 0;
    std::string failure;
    std::atomic<bool> failed { false };
    std::thread writer;
};
} // namespace

ExportResult MixExporter::renderMix (const ExportRequest& request, const ProgressCallback& progress,
                                     std::vector<float>& left, std::vector<float>& right, KeptMix* kept, bool mixAhead,
                                     bool loudnessOnly)
{
    juce::ScopedNoDenormals noDenormals;
    left.clear();
    right.clear();
    if (kept != nullptr)
        *kept = {};
    try
    {
        return render (request, progress, left, right, kept, {}, mixAhead, loudnessOnly);
    }
    catch (const std::bad_alloc&)
    {
        std::vector<float>().swap (left);
        std::vector<float>().swap (right);
        if (kept != nullptr)
            *kept = {};
        return failure ("There is not enough memory for a mix of this length.");
    }
}

ExportResult MixExporter::remaster (const ExportRequest& request, const KeptMix& kept,
                                    const std::function<bool()>& keepGoing, std::vector<float>& left, std::vector<float>& right,
                                    const FramesDone& framesDone)
{
    jassert (request.rangeEnd <= request.rangeStart);
    juce::ScopedNoDenormals noDenormals;
    left.clear();
    right.clear();
    const auto frames = (std::int64_t) std::min (kept.left.size(), kept.right.size());
    if (! (request.sampleRate > 0.0) || frames < 1)
        return failure (nothingToExport);
    try
    {
        // With the multiband on and nothing after it but the imager, a second
        // thread finishes the compressor and runs the imager.
        const bool split = request.multiband.on && ! request.limiter.on;
        ExportRequest chain = request;
        chain.imager.on = chain.imager.on && ! split;
        auto engine = privateEngine (chain);
        engine->masterMeters = false; // only the audio is wanted
        startTransport (*engine);
        reserveLarge (left, (size_t) frames);
        reserveLarge (right, (size_t) frames);
        left.resize ((size_t) frames);
        right.resize ((size_t) frames);
        std::unique_ptr<BandsAhead> bands;
        if (split)
        {
            engine->masterMultiband.splitOnly = true;
            bands = std::make_unique<BandsAhead> (request, left.data(), right.data(), frames, framesDone);
        }

        // The render mixed in chunks of this size from position 0; the chain
        // must see the same chunks to give the same samples.
        constexpr int chunk = MixerEngine::maxChunk;
        static_assert (renderBlockFrames % chunk == 0, "render blocks are whole chunks");
        constexpr int chunksPerCheck = 64;
        int countdown = 0;
        for (std::int64_t pos = 0; pos < frames; pos += chunk)
        {
            if (countdown-- == 0)
            {
                if (keepGoing && ! keepGoing())
                    return cancellation();
                countdown = chunksPerCheck - 1;
            }
            const int len = (int) std::min<std::int64_t> (chunk, frames - pos);
            std::copy_n (kept.left.data() + pos, len, left.data() + pos);
            std::copy_n (kept.right.data() + pos, len, right.data() + pos);
            engine->renderMasterInPlace (left.data() + pos, right.data() + pos, len);
            if (bands != nullptr)
                bands->push (engine->masterMultiband);
            else if (framesDone && (countdown % 8 == 0 || pos + len == frames))
                framesDone (left.data(), right.data(), pos + len);
        }
        if (bands != nullptr)
            bands->wait();
        const std::int64_t latency = request.limiter.on ? Limiter::latencySamples (request.sampleRate) : 0;
        const auto cut = std::min<std::int64_t> (latency, frames);
        removeFront (left, cut);
        removeFront (right, cut);
        const auto length = trimmedToSong ((std::int64_t) left.size(), kept.songLength);
        left.resize ((size_t) length);
        right.resize ((size_t) length);
        if (length < 1)
            return failure (nothingToExport);

        ExportResult result;
        result.status = ExportResult::done;
        result.seconds = (double) length / request.sampleRate;
        return result;
    }
    catch (const std::bad_alloc&)
    {
        std::vector<float>().swap (left);
        std::vector<float>().swap (right);
        return failure ("There is not enough memory for a mix of this length.");
    }
}

ExportResult MixExporter::runOverlapped (const ExportRequest& request, const ProgressCallback& progress)
{
    const int rate = (int) std::lround (request.sampleRate);
    std::unique_ptr<BlockFile> file;
    if (request.format == ExportFormat::mp3_320 || request.format == ExportFormat::mp3_192)
        file = std::make_unique<StreamFile<Mp3Writer::Stream>> (request, rate, request.format == ExportFormat::mp3_320 ? 320 : 192,
                                                                Mp3Writer::blockFrames);
    else
        file = std::make_unique<StreamFile<WavWriter::Stream>> (request, rate, request.format, WavWriter::blockFrames);
    const WriterProgress writing = [&progress] (double fraction)
    { return ! progress || progress (0.8 + 0.2 * fraction, "Writing the file..."); };
    std::string error;
    std::vector<float> left, right;
    ExportResult rendered;
    try
    {
        WriterPipeline pipeline (std::move (file));
        bool userCancelled = false;
        double fractionNow = 0.0;
        const char* stageNow = "";
        pipeline.whileWaiting = [&]
        {
            userCancelled = userCancelled || (progress && ! progress (0.8 * fractionNow, stageNow));
            return ! userCancelled;
        };
        {
            juce::ScopedNoDenormals noDenormals;
            rendered = render (
                request, [&] (double fraction, const char* text)
                {
                    if (pipeline.hasFailed())
                        return false;
                    fractionNow = fraction;
                    stageNow = text;
                    userCancelled = userCancelled || (progress && ! progress (0.8 * fraction, text));
                    return ! userCancelled; },
                left, right, nullptr, [&pipeline] (const float* l, const float* r, std::int64_t frames)
                { pipeline.push (l, r, frames); });
        }
        if (rendered.status == ExportResult::cancelled && userCancelled)
            return cancellation();
        if (rendered.status != ExportResult::done && ! pipeline.hasFailed())
            return failure (rendered.message.c_str());
        pipeline.close();
        if (userCancelled)
            return cancellation();
        // What the render left in memory is not needed while the encoder finishes.
        std::vector<float>().swap (left);
        std::vector<float>().swap (right);
        const int written = pipeline.wait (writing, error);
        if (written == 1)
            return cancellation();
        if (written != 0)
            return failure (error.empty() ? "The file could not be written." : error.c_str());
    }
    catch (const std::bad_alloc&)
    {
        return failure ("There is not enough memory for a mix of this length.");
    }
    ExportResult result = rendered;
    result.sampleRate = (int) std::lround (request.sampleRate);
    result.status = ExportResult::done;
    result.message.clear();
    return result;
}

ExportResult MixExporter::run (const ExportRequest& request, const ProgressCallback& progress)
{
    // Nothing here deletes the output path: the writers only rename a finished
    // file over it, so a failed or cancelled export leaves an earlier file alone.
    const int format = request.format;
    const bool isMp3 = format == ExportFormat::mp3_320 || format == ExportFormat::mp3_192;
    const int renderRate = (int) std::lround (request.sampleRate);
    const bool isWav = format == ExportFormat::wav16 || format == ExportFormat::wav24 || format == ExportFormat::wavFloat;
    const bool wholeSong = request.rangeEnd <= request.rangeStart;
    if (wholeSong && ((isMp3 && (renderRate == 44100 || renderRate == 48000)) || (isWav && renderRate > 0)))
        return runOverlapped (request, progress);

    std::vector<float> left, right;
    const auto rendered = renderMix (
        request, [&progress] (double fraction, const char* text)
        { return ! progress || progress (0.75 * fraction, text); },
        left, right);
    if (rendered.status == ExportResult::cancelled)
        return cancellation();
    if (rendered.status != ExportResult::done)
        return failure (rendered.message.c_str());

    juce::ScopedNoDenormals noDenormals;
    try
    {
        auto frames = (std::int64_t) left.size();
        int rate = renderRate;

        // The encoder takes 44100 or 48000 Hz only.
        if (isMp3 && rate != 44100 && rate != 48000)
        {
            const int target = rate % 44100 == 0 ? 44100 : 48000;
            const SincResampler resampler (rate, target);
            const auto outFrames = std::max<std::int64_t> (1, std::llrint ((double) frames / ((double) rate / (double) target)));
            const char* const converting = "Converting the sample rate...";
            for (int channel = 0; channel < 2; ++channel)
            {
                const double fraction = 0.75 + 0.025 * channel;
                auto ask = [&]
                { return ! progress || progress (fraction, converting); };
                if (! ask())
                    return cancellation();
                auto& samples = channel == 0 ? left : right;
                std::vector<float> converted ((size_t) outFrames, 0.0f);
                if (! resampler.process (samples.data(), frames, converted.data(), outFrames, [&]
                                         { return ! ask(); }))
                    return cancellation();
                samples.swap (converted);
            }
            rate = target;
            frames = outFrames;
        }

        ExportResult result = rendered;
        result.seconds = (double) frames / (double) rate;
        result.sampleRate = rate;

        const WriterProgress writing = [&progress] (double fraction)
        { return ! progress || progress (0.8 + 0.2 * fraction, "Writing the file..."); };
        std::string error;
        int written = 2;
        if (format == ExportFormat::wav16 || format == ExportFormat::wav24 || format == ExportFormat::wavFloat)
            written = WavWriter::write (request, left.data(), right.data(), frames, rate, format, writing, error);
        else if (isMp3)
            written = Mp3Writer::write (request, left.data(), right.data(), frames, rate, format == ExportFormat::mp3_320 ? 320 : 192, writing, error);

        if (written == 1)
            return cancellation();
        if (written != 0)
            return failure (error.empty() ? "The file could not be written." : error.c_str());

        result.status = ExportResult::done;
        result.message.clear();
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return failure ("There is not enough memory to export a mix of this length.");
    }
}
