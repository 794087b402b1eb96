/*
 * Plays tracks and buses on the audio thread: the device callback counts in, cuts its block into
 * chunks, and renderBlock sums the tracks into their buses or the master, adds the reverb and
 * delay returns, runs the master chain and moves the transport. Other threads steer it through
 * atomics for play state, position and seeks, and through slots for settings, which are taken at
 * the start of a chunk. trackListLock guards the track list with its routes; the callback tries it
 * without waiting. Gains ramp across a chunk from where the last one ended, and wasPlaying carries
 * the transport fade from chunk to chunk.
 */
#include "engine/MixerEngine.h"
#include "engine/MeterAtomics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
// Given to sendGain for a track without automation; being empty, it selects the fallback.
const std::vector<TrackAutomation::Point> noLine;

float peakOf (const float* x, int n) noexcept
{
    // An empty piece has no minimum or maximum to look for and counts as silent.
    if (n < 1)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (x, n);
    // The larger magnitude of the two extremes: samples between -0.8 and 0.5 give 0.8.
    return std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
}

// Sample i gets start + i * (end - start) / n.
void multiplyRamp (float* x, int n, float start, float end) noexcept
{
    if (start == end)
    {
        // A gain of exactly 1 leaves the samples untouched.
        if (start != 1.0f)
            juce::FloatVectorOperations::multiply (x, start, n);
        return;
    }
    // The end value itself belongs to the next chunk's first sample: with n = 4, a ramp from 0 to
    // 1 gives 0, 0.25, 0.5 and 0.75.
    const float step = (end - start) / (float) n;
    for (int i = 0; i < n; ++i)
        x[i] *= start + (float) i * step;
}

void addRamp (float* dst, const float* src, int n, float start, float end) noexcept
{
    if (start == end)
    {
        juce::FloatVectorOperations::addWithMultiply (dst, src, start, n);
        return;
    }
    const float step = (end - start) / (float) n;
    for (int i = 0; i < n; ++i)
        dst[i] += src[i] * (start + (float) i * step);
}

// False when a sample is infinite or not a number (all exponent bits set);
// integer work, so it stays cheap and vectorises.
bool allFinite (const float* x, int n) noexcept
{
    std::uint32_t bad = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        // Copying the bits is the well-defined way to read a float as an integer; a pointer cast
        // would break the aliasing rules.
        std::memcpy (&bits, x + i, sizeof (bits));
        bad |= (std::uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// How long the delay return keeps the song going after it was last heard:
// 1.25 echo times, from the time the delay really uses, and 2048 samples.
int delayTailLength (const DelayEffect& delay) noexcept
{
    // An echo of 24000 samples gives 2048 + 30000 = 32048.
    return 2048 + (int) (1.25 * delay.delaySamples());
}

// Reads a send line at one position and turns dB into a linear gain: -20 dB becomes 0.1, and -60
// dB or less becomes a true 0, so a line can close the send fully. Without a line the fallback is
// returned as it is, so it must already be linear.
float sendGain (const std::vector<TrackAutomation::Point>& line, std::int64_t at, float fallback) noexcept
{
    if (line.empty())
        return fallback;
    const float db = TrackAutomation::valueAt (line, at);
    return db <= -60.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}
} // namespace

MixerEngine::MixerEngine()
    : reverbSlot (ReverbSettings {})
    , delaySlot (DelaySettings {})
    , limiterSlot (LimiterSettings {})
    , imagerSlot (ImagerSettings {})
    , multibandSlot (MultibandSettings {})
    , masterEqSlot (EqSettings {})
{
    for (auto* b : { &preMasterBuffer, &masterBuffer, &trackBuffer, &reverbSendBuffer, &reverbReturnBuffer, &delaySendBuffer, &delayReturnBuffer })
    {
        // Full size from the start: renderBlock limits its count to maxChunk, so a chunk always
        // fits without allocating on the audio thread.
        b->setSize (2, maxChunk);
        b->clear();
    }
    // Two channels for each waiting track: slot k uses channels 2k and 2k + 1.
    stageBlocks.setSize (2 * StageAnalyser::maxStretches, maxChunk);
}

MixerEngine::~MixerEngine() = default;

// Sets every master stage to the sample rate. The delay must be prepared before its tail length is
// worked out, since that length comes from the echo time in samples.
void MixerEngine::prepareMaster (double fs)
{
    sampleRate.store (fs);
    reverbBus.prepare (fs);
    delayBus.prepare (fs);
    delayTailThreshold = delayTailLength (delayBus);
    masterLimiter.prepare (fs);
    masterImager.prepare (fs);
    masterMultiband.prepare (fs);
    masterEq.prepare (fs);
    // Settings taken from the slot earlier are kept in masterEqSettings, so a device restart can
    // apply them again at the new rate.
    if (masterEqSet)
        masterEq.update (masterEqSettings);
    loudnessMeter.prepare (fs);
    tailSounding = false;
}

void MixerEngine::prepareForRender (double fs)
{
    // Drops the memory of earlier equaliser settings, so prepareMaster does not apply them; the
    // render's own arrive through the slot.
    masterEqSet = false;
    prepareMaster (fs);
}

void MixerEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;
    const double fs = device->getCurrentSampleRate();
    prepareMaster (fs);
    monitor.prepare (fs > 0.0 ? fs : 48000.0);
    // A rate that is not positive becomes 0, which lies below the 1000 Hz that Metronome::process
    // asks for, so no clicks are made.
    metronome.sampleRate.store (fs > 0.0 ? fs : 0.0);
    metronome.silence();
    // A sound server's ports coming and going restart the callback, so the
    // inputs handed over are always those active here.
    recorder.setActiveInputs (device->getActiveInputChannels());
}

void MixerEngine::audioDeviceStopped()
{
    recorder.deviceStopped.store (true, relaxed);
}

// Checks the routes and works out the processing order on the caller's thread, before the lock is
// taken, so the lock covers nothing but swaps. A route that fails its check becomes -1: for an
// output that means straight to the master, for a duck source no ducking.
void MixerEngine::setTracks (std::vector<std::shared_ptr<EngineTrack>> newTracks, std::vector<int> outputs, std::vector<int> duckSources)
{
    const int n = (int) newTracks.size();
    // Short lists are filled up with -1 and long ones cut, so both can be indexed like newTracks.
    outputs.resize ((size_t) n, -1);
    duckSources.resize ((size_t) n, -1);

    auto hasClip = [&] (int i)
    { return newTracks[(size_t) i] != nullptr && newTracks[(size_t) i]->clip != nullptr; };

    // Buses have no end of their own, so a list without clips has length 0, and play then refuses
    // to start unless a take is recording.
    std::int64_t newLength = 0;
    for (int i = 0; i < n; ++i)
        if (hasClip (i))
            newLength = std::max (newLength, newTracks[(size_t) i]->getTrackEnd());

    std::vector<int> outs ((size_t) n, -1), duck ((size_t) n, -1);
    std::vector<char> flags ((size_t) n, 0);
    for (int i = 0; i < n; ++i)
    {
        const int o = outputs[(size_t) i];
        // Only a track with a clip may feed a bus, and only an entry without a clip may be fed.
        // Buses therefore never chain, and one pass over them after the tracks is enough.
        if (o >= 0 && o < n && o != i && newTracks[(size_t) o] != nullptr && ! hasClip (o) && hasClip (i))
            outs[(size_t) i] = o;
        const int d = duckSources[(size_t) i];
        if (d >= 0 && d < n && d != i && hasClip (d))
        {
            // A bus may be ducked too, but the key has to be another entry with a clip. The flag
            // tells renderTrackSignal to keep that track's envelope.
            duck[(size_t) i] = d;
            flags[(size_t) d] = 1;
        }
    }

    std::vector<int> order;
    order.reserve ((size_t) n);
    std::vector<char> placed ((size_t) n, 0);
    // Tracks with clips go first and buses second, so a bus is processed when all its inputs have
    // been summed.
    for (const bool withClip : { true, false })
    {
        auto belongs = [&] (int i)
        { return newTracks[(size_t) i] != nullptr && hasClip (i) == withClip; };
        // Each pass places the entries whose key is already placed, until a pass adds nothing. If
        // track 0 ducks under 2 and 2 under 1, the first pass places 1 and 2, the second 0, which
        // gives the order 1, 2, 0.
        for (bool added = true; added;)
        {
            added = false;
            for (int i = 0; i < n; ++i)
            {
                if (placed[(size_t) i] || ! belongs (i))
                    continue;
                const int d = duck[(size_t) i];
                if (d < 0 || placed[(size_t) d])
                {
                    order.push_back (i);
                    placed[(size_t) i] = 1;
                    added = true;
                }
            }
        }
        // What is left ducks in a ring, or waits on one, and has no order that suits everyone. It
        // is placed in list order; an entry that comes before its key finds no envelope ready in
        // that chunk.
        for (int i = 0; i < n; ++i)
        {
            if (! placed[(size_t) i] && belongs (i))
            {
                order.push_back (i);
                placed[(size_t) i] = 1;
            }
        }
    }

    {
        // List, routes, order and length change together, so a chunk never sees the new tracks
        // with the old indices.
        ScopedSpinLock hold (trackListLock);
        std::swap (tracks, newTracks);
        std::swap (trackOutputs, outs);
        std::swap (duckKeys, duck);
        std::swap (duckSourceFlags, flags);
        std::swap (processingOrder, order);
        songLength.store (newLength, relaxed);
    }
    // The previous list is released here, on the caller's thread.
}

// Returns the play state from before the call: true means the song was already running. False
// stands both for a fresh start and for a song with nothing to play.
bool MixerEngine::play()
{
    // A take may start in an empty song or beyond its end, so the length does not matter while
    // recording.
    if (! recording.load())
    {
        const auto length = songLength.load();
        if (length <= 0)
            return false;
        const auto seek = pendingSeek.load();
        const auto at = seek >= 0 ? seek : playPosition.load();
        // From the end, play starts over. The move is left to the audio thread as a seek, like any
        // other.
        if (at >= length)
            pendingSeek.store (0);
    }
    return playing.exchange (true);
}

// Only asks for a move; renderBlock carries it out. The target is rounded to the nearest sample
// and kept between 0 and the song's length: 1.5 s at 48000 Hz asks for sample 72000. Ignored while
// recording, and until a sample rate is known.
void MixerEngine::setPosition (double seconds)
{
    const double fs = sampleRate.load();
    if (fs <= 0.0 || recording.load())
        return;
    const double target = std::llrint (fs * std::max (seconds, 0.0));
    if (target < 0.0)
    {
        pendingSeek.exchange (0);
        return;
    }
    pendingSeek.exchange (std::min ((std::int64_t) target, std::max<std::int64_t> (songLength.load(), 0)));
}

double MixerEngine::getPosition() const
{
    const double fs = sampleRate.load();
    if (fs <= 0.0)
        return 0.0;
    // A seek still waiting counts as the position already, so a reader does not see the old place
    // again after asking for a move.
    const auto seek = pendingSeek.load();
    return (double) (seek >= 0 ? seek : playPosition.load()) / fs;
}

// Shortens a chunk so that one chunk ends exactly on the loop end, where renderBlock wraps. The
// conditions are those under which it would wrap: a valid loop, playing, no seek waiting, no
// recording, and a position before the loop end.
int MixerEngine::loopChunkLength (int len) const noexcept
{
    const auto start = loopStart.load (relaxed), end = loopEnd.load (relaxed);
    const auto position = playPosition.load (relaxed);
    if (end > start && playing.load (relaxed) && pendingSeek.load (relaxed) < 0 && ! recording.load (relaxed) && position < end)
    {
        // With len 512, 300 samples to go give a chunk of 300 that ends on the loop end. With 600
        // to go the chunk is 344, which leaves 256 for the last one.
        const auto remaining = end - position;
        if (remaining <= len)
            return (int) remaining;
        // Cut the chunk so the one ending at the loop end keeps 256 samples,
        // but never into slivers: below 64 samples the chunk stays whole.
        if (remaining < len + 256 && remaining - 256 >= 64)
            return (int) (remaining - 256);
    }
    return len;
}

void MixerEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&)
{
    juce::ScopedNoDenormals noDenormals;

    // The metronome and the input monitor add to the outputs, and several paths below write no mix
    // at all, so the block has to start silent.
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs != nullptr && outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
    float* L = outputs != nullptr && numOutputs >= 1 ? outputs[0] : nullptr;
    float* R = outputs != nullptr && numOutputs >= 2 ? outputs[1] : nullptr;

    // The limiter delays the mix by this much, so what reaches the device now was rendered
    // earlier. Clicks are placed at the position minus the latency to match, and the recorder is
    // given the same figure.
    const int latency = masterLimiter.settings.on ? Limiter::latencySamples (sampleRate.load (relaxed)) : 0;
    outputLatency.store (latency, relaxed);

    const auto seek = pendingSeek.load (relaxed);
    const bool seekPending = seek >= 0;
    // After a stop, the first chunk carries out a waiting seek before it renders, so this block
    // already counts from the target.
    const auto start = seekPending && ! wasPlaying ? seek : playPosition.load (relaxed);
    const bool isPlaying = playing.load (relaxed);

    int n = 0;
    if (isPlaying && ! wasPlaying)
    {
        // The count-in uses up the front of the block. With 700 samples left and blocks of 512,
        // the first block is all count-in and leaves 188; in the next one the song starts at
        // sample 188.
        auto c = countInRemaining.load (relaxed);
        if (c >= 1)
        {
            n = (int) std::min<std::int64_t> (c, numSamples);
            // The exchange fails if another thread has set a new count-in since the load, so that
            // value is kept rather than overwritten.
            if (countInRemaining.compare_exchange_strong (c, c - n, relaxed))
                metronome.process (L, R, n, start - latency - c, true, true);
            else
                n = numSamples; // changed meanwhile: the whole block counts as count-in
        }
    }

    // Song position of the first sample after the count-in. It stays -1 when nothing plays, when
    // the count-in fills the block, and when a seek during playback is about to break the
    // timeline.
    std::int64_t recordPosition = -1;
    if (isPlaying && n < numSamples && ! (seekPending && wasPlaying))
        recordPosition = start;

    const int recorderChannels = std::min (numInputs, 32);
    // Pointers move past the count-in, so their first sample belongs to recordPosition. Inputs
    // that are missing become null.
    for (int i = 0; i < 32; ++i)
        recorderInputs[i] = i < recorderChannels && inputs != nullptr && inputs[i] != nullptr ? inputs[i] + n : nullptr;

    const int rest = numSamples - n;
    if (rest <= 0)
    {
        // No chunk is rendered here, so playPosition and wasPlaying stay as they are and the song
        // still starts from its place.
        recorder.write (inputs, numInputs, numSamples, -1, latency);
        monitorInputs (inputs, numInputs, outputs, numOutputs, numSamples);
        return;
    }

    // Tried, not waited for: the device callback must not stall while another thread swaps the
    // list.
    if (trackListLock.tryLock())
    {
        for (int offset = n; offset < numSamples;)
        {
            // The loop position is looked at again for each chunk, since the chunk before may have
            // wrapped or moved it.
            const int len = loopChunkLength (std::min (numSamples - offset, maxChunk));
            renderBlock (len);

            const float* mL = masterBuffer.getReadPointer (0);
            const float* mR = masterBuffer.getReadPointer (1);
            // A chunk that is not all numbers never reaches the device: the
            // outputs were cleared above, so it stays silent.
            if (! (allFinite (mL, len) && allFinite (mR, len)))
                silencedChunks.fetch_add (1, relaxed);
            else if (L != nullptr && R != nullptr)
            {
                juce::FloatVectorOperations::copy (L + offset, mL, len);
                juce::FloatVectorOperations::copy (R + offset, mR, len);
            }
            else if (L != nullptr)
            {
                // A single output gets the average of both channels, which cannot exceed the
                // louder one.
                for (int i = 0; i < len; ++i)
                    L[offset + i] = 0.5f * mL[i] + 0.5f * mR[i];
            }
            // Uses the start that renderBlock noted for this chunk, so clicks follow a seek or a
            // wrap made inside the block.
            metronome.process (L != nullptr ? L + offset : nullptr, R != nullptr ? R + offset : nullptr, len,
                               metronomeChunkStart - latency, metronomeChunkPlaying, false);
            offset += len;
            // A count-in asked for while the song played (stopped, moved and
            // started again at once) begins with the next block, after this
            // chunk's fade-out, rather than being skipped by the next chunk.
            if (isPlaying && ! wasPlaying && countInRemaining.load (relaxed) > 0)
                break;
        }
        recorder.write (recorderInputs, recorderChannels, rest, recordPosition, latency);
        monitorInputs (inputs, numInputs, outputs, numOutputs, numSamples);
        trackListLock.unlock();
        return;
    }

    // setTracks is swapping the list: this block stays silent, but a take
    // keeps its timeline.
    const bool advanced = recording.load (relaxed) && recordPosition >= 0 && ! seekPending;
    // Only a take moves on over the unrendered samples, to stay in step with its input. Plain
    // playback keeps its position and resumes there with the next block.
    if (advanced)
        playPosition.store (recordPosition + rest, relaxed);
    metronome.process (L != nullptr ? L + n : nullptr, R != nullptr ? R + n : nullptr, rest, recordPosition - latency, advanced, false);
    recorder.write (recorderInputs, recorderChannels, rest, advanced ? recordPosition : -1, latency);
    monitorInputs (inputs, numInputs, outputs, numOutputs, numSamples);
}

void MixerEngine::monitorInputs (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                 int numSamples) noexcept
{
    // The performer hears what the take records, not every input the device
    // has on.
    int first = 0;
    const int handed = inputs != nullptr ? std::min (numInputs, 32) : 0;
    const int chosen = recorder.meteredInputs (handed, first);
    // The recorder's choice is cut to the inputs really handed over: with 4 inputs, first at 3 and
    // 2 chosen, one channel is heard. A first beyond the inputs gives 0.
    const int count = std::clamp (handed - first, 0, chosen);
    const float* heard[2] = { count > 0 ? inputs[first] : nullptr, count > 1 ? inputs[first + 1] : nullptr };
    monitor.process (heard, count, outputs, numOutputs, numSamples);
}

void MixerEngine::resetMaster() noexcept
{
    reverbBus.resetInSlices();
    delayBus.resetInSlices();
    // This is the cap at which renderBlock stops counting silence, so the emptied delay counts as
    // long quiet until an echo is heard again.
    delayTailCounter = 0x100000;
    masterLimiter.reset();
    masterImager.reset();
    masterMultiband.reset();
    masterEq.reset();
    loudnessMeter.reset();
    tailSounding = false;
}

// Clears the request and the master chain's memory; the caller sets the position itself.
void MixerEngine::seekNow (std::int64_t target) noexcept
{
    auto expected = target;
    // Cleared only if it still holds the target carried out here. A newer seek written meanwhile
    // stays pending for a later chunk.
    pendingSeek.compare_exchange_strong (expected, -1, relaxed);
    resetMaster();
}

// Tells whether the song is over at newPosition. The limiter's delay is added to the length so
// that the last samples still come out.
bool MixerEngine::endOfSongStops (std::int64_t newPosition) const noexcept
{
    const auto length = songLength.load (relaxed);
    const int latency = masterLimiter.settings.on ? Limiter::latencySamples (sampleRate.load (relaxed)) : 0;
    if (newPosition < length + latency)
        return false;
    const double fs = sampleRate.load (relaxed);
    // Tails hold the song open for at most 30 seconds past its end, which is 1440000 samples at
    // 48000 Hz, so an echo that feeds itself cannot keep it running for ever.
    const auto tailLimit = length + (std::int64_t) (30.0 * (fs > 0.0 ? fs : 48000.0));
    return ! (tailSounding && newPosition < tailLimit);
}

// Renders one chunk into masterBuffer and then moves the transport. Play state, seek, loop and
// recording are read once at the top, so a change from another thread midway takes effect in the
// next chunk. The track list is read without locking here, which is why the callback holds
// trackListLock around the call.
void MixerEngine::renderBlock (int count) noexcept
{
    count = juce::jlimit (1, maxChunk, count);

    // The transport at the chunk's start. A seek while stopped happens now;
    // one while playing, and a loop's wrap, wait for the end of this chunk,
    // which fades out.
    auto p = playPosition.load (relaxed);
    const bool isPlaying = playing.load (relaxed);
    const auto s = pendingSeek.load (relaxed);
    const auto lStart = loopStart.load (relaxed), lEnd = loopEnd.load (relaxed);
    const bool isRecording = recording.load (relaxed);
    const bool loopActive = lEnd > lStart && ! isRecording;
    // With the loop end at 1000, a chunk of 256 from 744 reaches it and wraps. A position already
    // beyond the end is not pulled back into the loop.
    const bool wrap = loopActive && isPlaying && s < 0 && p < lEnd && p + count >= lEnd;
    const bool deferReset = wrap || (s >= 0 && wasPlaying);
    if (s >= 0 && ! wasPlaying)
    {
        seekNow (s);
        p = s;
    }

    // Settings handed over for the returns and the master chain.
    takeMasterSettings();

    // When asked (a render's start), every gain starts at its target instead
    // of ramping to it. The mix runs while playing and for the chunk that
    // fades out after a stop; the metronome clicks from this chunk's start.
    const bool gainSnap = snapGains;
    snapGains = false;
    const bool mixActive = isPlaying || wasPlaying;
    // The value the transport fade ends on: 0 for a stop, a wrap or a seek. wasPlaying is set from
    // it below, so after a 0 the next chunk of a playing song fades in from silence.
    const float playingAfter = mixActive && isPlaying && ! deferReset ? 1.0f : 0.0f;
    metronomeChunkStart = p;
    metronomeChunkPlaying = isPlaying;

    // Empty sums for the mix and both sends.
    for (auto* b : { &masterBuffer, &reverbSendBuffer, &delaySendBuffer })
        b->clear (0, count);

    // Solo: a soloed track silences every other one but the bus it feeds.
    // Buses start the chunk empty, and no duck key is ready yet.
    // Tracks rendered ahead are another thread's to touch.
    const int numTracks = (int) tracks.size();
    TracksAhead* const ahead = tracksAhead;
    bool anySolo = false;
    for (int i = 0; i < numTracks; ++i)
    {
        auto* t = tracks[(size_t) i].get();
        if (t == nullptr)
            continue;
        anySolo = anySolo || t->solo.load (relaxed);
        if (ahead != nullptr && ahead->rendersAhead (i))
            continue;
        if (t->isBus())
        {
            t->fedBySolo = false;
            t->busInput.clear (0, count);
        }
        t->keyEnvelopeReady = false;
    }
    for (int i = 0; i < numTracks; ++i)
    {
        // A second pass, because the first clears fedBySolo and a bus may stand after the tracks
        // that feed it. setTracks gives outputs only to existing tracks with clips, so no null
        // check is needed here.
        const int o = i < (int) trackOutputs.size() ? trackOutputs[(size_t) i] : -1;
        if (o >= 0 && o < numTracks && tracks[(size_t) i]->solo.load (relaxed))
            tracks[(size_t) o]->fedBySolo = true;
    }

    // Tracks with audio (each duck key before the tracks it ducks), then the
    // buses, each into its bus or the master.
    const bool aheadReady = ahead != nullptr && mixActive && ahead->awaitChunk (p, count);
    // Until the flush below, renderTrackSignal queues finished tracks for analysis in groups
    // instead of analysing each at once.
    batchingStageAnalysis = true;
    for (const int index : processingOrder)
    {
        if (index < 0 || index >= numTracks)
            continue;
        auto& track = *tracks[(size_t) index];
        const int o = index < (int) trackOutputs.size() ? trackOutputs[(size_t) index] : -1;
        EngineTrack* bus = o >= 0 && o < numTracks ? tracks[(size_t) o].get() : nullptr;
        if (ahead != nullptr && ahead->rendersAhead (index))
        {
            TrackSignal signal;
            // When the chunk did not arrive in time the track is simply absent from the mix; it is
            // still not rendered here.
            if (aheadReady)
            {
                const auto& buffer = ahead->signalOf (index, signal);
                sumTrackSignal (buffer, signal, bus != nullptr ? bus->busInput : masterBuffer);
            }
            continue;
        }
        // Soloing a bus opens every track that feeds it. Soloing one track opens its bus, but not
        // the other tracks on that bus.
        const bool soloed = track.solo.load (relaxed) || track.fedBySolo || (bus != nullptr && bus->solo.load (relaxed));
        const bool audible = ! track.mute.load (relaxed) && (! anySolo || soloed);
        const bool isDuckSource = index < (int) duckSourceFlags.size() && duckSourceFlags[(size_t) index] != 0;
        const int k = index < (int) duckKeys.size() ? duckKeys[(size_t) index] : -1;
        const EngineTrack* keyTrack = k >= 0 && k < numTracks ? tracks[(size_t) k].get() : nullptr;
        if (ahead != nullptr)
            ahead->trackProcessing (index, true);
        processTrack (track, bus != nullptr ? bus->busInput : masterBuffer, audible, mixActive, gainSnap, p, count,
                      isDuckSource, keyTrack);
        if (ahead != nullptr)
            ahead->trackProcessing (index, false);
    }
    // Called after the loop, when the signals of this chunk have been read for the last time.
    if (aheadReady)
        ahead->chunkSummed();
    // Empties the last, partly filled group. The queue holds plain pointers into the tracks, which
    // setTracks may release once the list lock is free.
    flushStageAnalysis();
    batchingStageAnalysis = false;

    // The returns join the mix; while they sound the song goes on past its
    // end. Then the master chain, which fades in after a start and out
    // before a stop or a seek.
    std::int64_t newPosition = p;
    float target = masterGain.load (relaxed);
    if (mixActive)
    {
        float* mL = masterBuffer.getWritePointer (0);
        float* mR = masterBuffer.getWritePointer (1);

        if (reverbBus.prepared)
        {
            reverbBus.process (reverbSendBuffer.getReadPointer (0), reverbSendBuffer.getReadPointer (1),
                               reverbReturnBuffer.getWritePointer (0), reverbReturnBuffer.getWritePointer (1), count);
            const float pl = peakOf (reverbReturnBuffer.getReadPointer (0), count);
            const float pr = peakOf (reverbReturnBuffer.getReadPointer (1), count);
            meter::raise (reverbReturnPeak[0], pl);
            meter::raise (reverbReturnPeak[1], pr);
            // Assigned afresh for each chunk, with a threshold of -80 dB; the delay below can only
            // raise it to true.
            tailSounding = std::max (pl, pr) > 1.0e-4f;
            juce::FloatVectorOperations::add (mL, reverbReturnBuffer.getReadPointer (0), count);
            juce::FloatVectorOperations::add (mR, reverbReturnBuffer.getReadPointer (1), count);
        }

        if (delayBus.prepared)
        {
            delayBus.process (delaySendBuffer.getReadPointer (0), delaySendBuffer.getReadPointer (1),
                              delayReturnBuffer.getWritePointer (0), delayReturnBuffer.getWritePointer (1), count);
            const float pl = peakOf (delayReturnBuffer.getReadPointer (0), count);
            const float pr = peakOf (delayReturnBuffer.getReadPointer (1), count);
            meter::raise (delayReturnPeak[0], pl);
            meter::raise (delayReturnPeak[1], pr);
            // Echoes leave gaps, so one quiet chunk does not mean the delay is over. The counter
            // adds up the quiet samples since the last audible chunk, and its cap keeps the
            // integer from overflowing during long silences.
            if (std::max (pl, pr) > 1.0e-4f)
                delayTailCounter = 0;
            else if (delayTailCounter < 0x100000)
                delayTailCounter += count;
            if (delayTailCounter < delayTailThreshold)
                tailSounding = true;
            juce::FloatVectorOperations::add (mL, delayReturnBuffer.getReadPointer (0), count);
            juce::FloatVectorOperations::add (mR, delayReturnBuffer.getReadPointer (1), count);
        }

        // Copied now because the master chain works in place on masterBuffer.
        if (keepPreMaster)
        {
            preMasterBuffer.copyFrom (0, 0, masterBuffer, 0, 0, count);
            preMasterBuffer.copyFrom (1, 0, masterBuffer, 1, 0, count);
        }
        // The start and stop fades are part of the chain, so without it the sum is left as it is.
        if (masterChain)
            processMasterChain (mL, mR, count, gainSnap, target, wasPlaying ? 1.0f : 0.0f, playingAfter);
        // The chunk that fades out after a stop moves the position too, so playing again goes on
        // after what was last heard.
        newPosition = p + count;
    }
    else
    {
        correlationLL = correlationRR = correlationLR = 0.0;
        // 2 lies outside the range of a correlation and marks that there is no reading.
        meter::set (correlation, 2.0f);
    }

    // The next chunk ramps on from here.
    currentMasterGain = target;
    wasPlaying = playingAfter > 0.0f;

    // The transport at the chunk's end: the loop wraps, a waiting seek
    // happens, the song stops once it and its tails are over, or it moves on.
    if (wrap)
    {
        // Unlike a seek, a wrap does not reset the master chain, so reverb and echoes ring on
        // across the loop point.
        playPosition.store (lStart, relaxed);
    }
    else if (deferReset)
    {
        seekNow (s);
        playPosition.store (s, relaxed);
    }
    else if (mixActive && isPlaying && ! isRecording && (! loopActive || newPosition >= lEnd) && endOfSongStops (newPosition))
    {
        // An active loop holds this off until the position is at its end or beyond. Clearing
        // wasPlaying spares a second fade-out chunk.
        playing.exchange (false, relaxed);
        wasPlaying = false;
        // newPosition may lie well past the end by now, because of latency and tails. At exactly
        // the length, the next play starts over from 0.
        playPosition.store (songLength.load (relaxed), relaxed);
    }
    else
    {
        playPosition.store (newPosition, relaxed);
    }
}

// Moves on whatever the slots have to offer; a stage whose slot gives nothing keeps its present
// settings.
void MixerEngine::takeMasterSettings() noexcept
{
    ReverbSettings rs;
    if (reverbSlot.tryTake (rs))
        reverbBus.setSettings (rs);
    DelaySettings ds;
    if (delaySlot.tryTake (ds))
    {
        delayBus.setSettings (ds);
        // A new echo time changes how long a gap between two echoes may be.
        delayTailThreshold = delayTailLength (delayBus);
    }
    LimiterSettings ls;
    if (limiterSlot.tryTake (ls))
        masterLimiter.setSettings (ls);
    ImagerSettings is;
    if (imagerSlot.tryTake (is))
        masterImager.setSettings (is);
    MultibandSettings ms;
    if (multibandSlot.tryTake (ms))
        masterMultiband.setSettings (ms);
    // Taken straight into the member, because prepareMaster needs the settings again after a
    // device restart.
    if (masterEqSlot.tryTake (masterEqSettings))
    {
        masterEq.update (masterEqSettings);
        masterEqSet = true;
    }
    // The exchange clears the request as it reads it, so one request gives one reset.
    if (loudnessResetRequest.exchange (false, relaxed))
        loudnessMeter.reset();
}

// Works in place, and the order matters: the fader comes before the multiband and the limiter, so
// the limiter also catches a raised fader. The transport fade from rampFrom to playingAfter comes
// after the limiter, so its delay cannot push sound past the end of the fade.
void MixerEngine::processMasterChain (float* mL, float* mR, int count, bool gainSnap, float target, float rampFrom,
                                      float playingAfter) noexcept
{
    if (gainSnap)
        currentMasterGain = target;
    multiplyRamp (mL, count, currentMasterGain, target);
    multiplyRamp (mR, count, currentMasterGain, target);

    float* both[] = { mL, mR };
    masterEq.process (both, 2, count);
    for (int b = 0; b < 5; ++b)
        meter::set (masterEqDynamicGain[b], masterEq.bandGainDb[b].load());

    if (masterAnalyserOn.load (relaxed))
        masterAnalyserRing.writeMono (mL, mR, count);

    // With a block size of 0 the loop below would never advance.
    if (masterMultiband.blockSize > 0)
    {
        float reductions[4] {};
        for (int done = 0; done < count;)
        {
            const int piece = std::min (count - done, masterMultiband.blockSize);
            masterMultiband.process (mL + done, mR + done, piece);
            // The largest reduction over the pieces is kept, so a short dip in the first piece
            // still reaches the meter.
            for (int b = 0; b < 4; ++b)
                reductions[b] = std::max (reductions[b], (float) masterMultiband.bandGainReductionDb[b].load());
            done += piece;
        }
        for (int b = 0; b < 4; ++b)
            meter::raise (multibandReduction[b], reductions[b]);
    }

    if (masterImager.prepared)
        masterImager.process (mL, mR, count);

    if (masterLimiter.prepared)
    {
        masterLimiter.process (mL, mR, count);
        meter::raise (limiterReduction, masterLimiter.gainReductionDb.load());
    }

    // Skipped in steady playback, where both ends are 1. A chunk that starts the song and also
    // wraps or seeks goes from 0 to 0 and is silent.
    if (rampFrom < 1.0f || playingAfter < 1.0f)
    {
        multiplyRamp (mL, count, rampFrom, playingAfter);
        multiplyRamp (mR, count, rampFrom, playingAfter);
    }

    if (! masterMeters)
        return;
    // The meters come last and so show the chunk with its fades, as it is handed on.
    loudnessMeter.process (mL, mR, count);
    meter::set (loudnessMomentary, loudnessMeter.momentary.load());
    meter::set (loudnessShortTerm, loudnessMeter.shortTerm.load());
    meter::set (loudnessIntegrated, loudnessMeter.integrated.load());

    meter::raise (masterPeak[0], peakOf (mL, count));
    meter::raise (masterPeak[1], peakOf (mR, count));
    accumulateCorrelation (mL, mR, count);
}

// Runs only the master chain, on the caller's own samples, with no transport and no start or stop
// fade. At most maxChunk samples are processed in a call, so longer material has to come in
// pieces, in order, since the stages carry their state from one to the next.
void MixerEngine::renderMasterInPlace (float* left, float* right, int count) noexcept
{
    count = juce::jlimit (1, maxChunk, count);
    takeMasterSettings();
    const bool gainSnap = snapGains;
    snapGains = false;
    const float target = masterGain.load (relaxed);
    processMasterChain (left, right, count, gainSnap, target, 1.0f, 1.0f);
    currentMasterGain = target;
}

// Keeps running averages of both channel energies and of their product, and publishes the
// correlation they give.
void MixerEngine::accumulateCorrelation (const float* l, const float* r, int count) noexcept
{
    double sLL = 0.0, sRR = 0.0, sLR = 0.0;
    for (int i = 0; i < count; ++i)
    {
        sLL += (double) l[i] * l[i];
        sRR += (double) r[i] * r[i];
        sLR += (double) l[i] * r[i];
    }
    const double fs = sampleRate.load (relaxed) > 0.0 ? sampleRate.load (relaxed) : 48000.0;
    // The weight grows with the chunk, so the averages settle with a time constant of 0.3 s
    // whatever the chunk size: 480 samples at 48000 Hz give about 0.033.
    const double a = 1.0 - std::exp (-count / (0.3 * fs));
    correlationLL += (sLL / count - correlationLL) * a;
    correlationRR += (sRR / count - correlationRR) * a;
    correlationLR += (sLR / count - correlationLR) * a;
    if (correlationLL + correlationRR > 1.0e-8)
    {
        // Equal channels give 1, inverted ones -1. The lower bound avoids a division by zero when
        // one channel is silent, and the result is then 0.
        const double r2 = correlationLR / std::sqrt (std::max (correlationLL * correlationRR, 1.0e-30));
        meter::set (correlation, (float) juce::jlimit (-1.0, 1.0, r2));
    }
    else
    {
        // Too quiet to judge, so the meter gets the mark for no reading.
        meter::set (correlation, 2.0f);
    }
}

void MixerEngine::processTrack (EngineTrack& track, juce::AudioBuffer<float>& destination, bool audible, bool mixActive,
                                bool snap, std::int64_t position, int count, bool isDuckSource,
                                const EngineTrack* keyTrack) noexcept
{
    const auto signal = renderTrackSignal (track, trackBuffer, audible, mixActive, snap, position, count, isDuckSource, keyTrack);
    // Summed at once, because the next track is rendered into the same trackBuffer.
    sumTrackSignal (trackBuffer, signal, destination);
}

void MixerEngine::sumTrackSignal (const juce::AudioBuffer<float>& buffer, const TrackSignal& signal,
                                  juce::AudioBuffer<float>& destination) noexcept
{
    // A signal without frames marks a track that adds nothing, and its buffer may then hold old
    // samples.
    const int n = signal.frames;
    if (n < 1)
        return;
    const float* chans[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
    juce::FloatVectorOperations::add (destination.getWritePointer (0), chans[0], n);
    juce::FloatVectorOperations::add (destination.getWritePointer (1), chans[1], n);

    // Post-fader sends.
    if (signal.reverbStart > 0.0f || signal.reverbEnd > 0.0f)
    {
        addRamp (reverbSendBuffer.getWritePointer (0), chans[0], n, signal.reverbStart, signal.reverbEnd);
        addRamp (reverbSendBuffer.getWritePointer (1), chans[1], n, signal.reverbStart, signal.reverbEnd);
    }
    if (signal.delayStart > 0.0f || signal.delayEnd > 0.0f)
    {
        addRamp (delaySendBuffer.getWritePointer (0), chans[0], n, signal.delayStart, signal.delayEnd);
        addRamp (delaySendBuffer.getWritePointer (1), chans[1], n, signal.delayStart, signal.delayEnd);
    }
}

// Renders one track's chunk into buffer and returns the number of frames with the send levels at
// both ends, for sumTrackSignal to use. Hand-overs, gain targets and settings are dealt with
// before the first return that depends on the transport, so a stopped or silent track stays up to
// date.
MixerEngine::TrackSignal MixerEngine::renderTrackSignal (EngineTrack& track, juce::AudioBuffer<float>& buffer, bool audible,
                                                         bool mixActive, bool snap, std::int64_t position, int count,
                                                         bool isDuckSource, const EngineTrack* keyTrack) noexcept
{
    TrackSignal none;
    const AudioClip* unprocessed = track.clip.get();
    const bool isBus = unprocessed == nullptr;
    const int clipChannels = isBus ? 2 : unprocessed->audio.getNumChannels();
    if (clipChannels < 1)
        return none;

    // Clips, regions and automation handed over since the last chunk. The
    // lock is held to the end of this call so the writer cannot replace the
    // cell holding the previous clip while it fades out; every return below
    // releases it.
    ScopedSpinTryLock hold (track.trackLock);
    const AudioClip* oldClip = nullptr;
    // If the writer holds the lock, the pending objects wait for a later chunk and the live ones
    // play on.
    if (hold.ownsLock())
    {
        if (! isBus && track.clipPending)
        {
            // The swap parks the old clip in the pending cell, which keeps it alive for the
            // cross-fade and leaves its release to the writer.
            std::swap (track.liveClip, track.pendingClip);
            track.clipPending = false;
            if (track.pendingClip != nullptr && track.pendingClip != track.liveClip)
                oldClip = track.pendingClip.get();
        }
        if (! isBus && track.regionsPending)
        {
            std::swap (track.liveRegions, track.pendingRegions);
            track.regionsPending = false;
        }
        if (track.automationPending)
        {
            std::swap (track.liveAutomation, track.pendingAutomation);
            track.automationPending = false;
        }
    }

    // Fader, pan and sends as they stand at the chunk's end, automation
    // first; each ramps there from where the last chunk left it.
    const auto e = position + count;
    const TrackAutomation* automation = track.liveAutomation.get();
    // Mute and solo act as a target gain of 0, so a track fades out over the chunk instead of
    // being cut off.
    float g = audible ? track.gain.load (relaxed) : 0.0f;
    if (automation != nullptr && ! automation->volume.empty())
    {
        const float v = TrackAutomation::valueAt (automation->volume, e);
        // The volume line multiplies the fader: a line at -6 dB under a fader of 0.5 gives about
        // 0.25. The pan and send lines replace their controls instead.
        g *= v <= -60.0f ? 0.0f : std::pow (10.0f, v * 0.05f);
    }
    float p = automation != nullptr && ! automation->pan.empty() ? TrackAutomation::valueAt (automation->pan, e)
                                                                 : track.pan.load (relaxed);
    p = juce::jlimit (-1.0f, 1.0f, p);

    constexpr float halfPi = juce::MathConstants<float>::halfPi;
    float gainL, gainR;
    if (! isBus && clipChannels == 1)
    {
        // A mono clip is panned at equal power: the centre gives both sides 0.707, and hard left
        // gives 1 and 0.
        const float theta = (p + 1.0f) * 0.5f * halfPi;
        gainL = std::cos (theta) * g;
        gainR = std::sin (theta) * g;
    }
    else
    {
        // Stereo is balanced instead: the centre leaves both sides at full gain, and p = 0.5
        // lowers the left to 0.707 while the right stays at 1.
        gainL = g * (p > 0.0f ? std::cos (p * halfPi) : 1.0f);
        gainR = g * (p < 0.0f ? std::cos (-p * halfPi) : 1.0f);
    }
    const float startL = snap ? gainL : track.lastGainL;
    const float startR = snap ? gainR : track.lastGainR;
    // Stored on every call that gets this far, even when nothing sounds, so that playback later
    // does not ramp from an outdated value.
    track.lastGainL = gainL;
    track.lastGainR = gainR;

    const float reverbEnd = sendGain (automation != nullptr ? automation->reverbSend : noLine, e, track.reverbSend.load (relaxed));
    const float reverbStart = snap ? reverbEnd : track.lastReverbSend;
    track.lastReverbSend = reverbEnd;
    const float delayEnd = sendGain (automation != nullptr ? automation->delaySend : noLine, e, track.delaySend.load (relaxed));
    const float delayStart = snap ? delayEnd : track.lastDelaySend;
    track.lastDelaySend = delayEnd;

    // Effect settings handed over since the last chunk.
    {
        GateSettings gs;
        if (track.gateSlot.tryTake (gs))
            track.noiseGate.setSettings (gs);
        EqSettings es;
        if (track.eqSlot.tryTake (es))
            track.equaliser.update (es);
        CompressorSettings cs;
        if (track.compressorSlot.tryTake (cs))
            track.compressor.setSettings (cs);
        DeEsserSettings ds;
        if (track.deEsserSlot.tryTake (ds))
            track.deEsser.setSettings (ds);
        SaturationSettings ss;
        if (track.saturationSlot.tryTake (ss))
            track.saturator.setParameters (ss);
        DuckSettings dk;
        if (track.duckSlot.tryTake (dk))
            track.ducker.setSettings (dk);
    }

    // Gains and settings follow even while stopped; only a running mix sounds.
    if (! mixActive)
        return none;

    // The part of the chunk that the track's regions reach.
    int n = count;
    const std::vector<PlayRegion>* regions = track.liveRegions.get();
    if (! isBus)
    {
        if (regions == nullptr || regions->empty())
            return none;
        std::int64_t end = 0;
        for (const auto& r : *regions)
            end = std::max (end, r.start + r.length);
        // The first region stands for the earliest start here, so the list must be sorted by
        // start. The end was searched for above, because a later region may end sooner.
        if (position < 0 || position >= end || position + count <= regions->front().start)
            return none;
        // With 1000 as the last end, a chunk of 256 at 900 renders only 100 frames.
        n = (int) std::min<std::int64_t> (count, end - position);
    }

    // A silent track costs nothing, unless another track ducks under it.
    const bool silent = startL == 0.0f && startR == 0.0f && gainL == 0.0f && gainR == 0.0f;
    // Both ends of both ramps must be 0, so a chunk that is fading in or out is still rendered.
    if (silent && ! isDuckSource)
        return none;

    // The source: a bus's input, or the clip under the regions, cross-faded
    // from the clip it replaces; to hear what cleaning removed, the raw clip
    // less the cleaned one.
    const int c = ! isBus && clipChannels == 1 ? 1 : 2;
    float* chans[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    if (isBus)
    {
        juce::FloatVectorOperations::copy (chans[0], track.busInput.getReadPointer (0), n);
        juce::FloatVectorOperations::copy (chans[1], track.busInput.getReadPointer (1), n);
    }
    else
    {
        // renderRegions adds to what is there, so the buffer has to start empty.
        for (int k = 0; k < c; ++k)
            juce::FloatVectorOperations::clear (chans[k], n);
        const AudioClip& live = *track.liveClip;
        if (oldClip != nullptr)
        {
            // The two linear ramps add up to 1 at every sample, so material that both clips share
            // keeps its level.
            EngineTrack::renderRegions (buffer, c, live, *regions, position, n, 0.0f, 1.0f);
            EngineTrack::renderRegions (buffer, c, *oldClip, *regions, position, n, 1.0f, 0.0f);
        }
        else
        {
            EngineTrack::renderRegions (buffer, c, live, *regions, position, n, 1.0f, 1.0f);
        }

        if (track.hearRemoved.load (relaxed) && &live != unprocessed)
        {
            // A noise-reduced stage with audio at least as long as the raw clip is subtracted in
            // place of the live clip, so later processing does not count as removed sound.
            if (live.noiseReducedStage != nullptr && live.noiseReducedStage->audio.getNumChannels() >= 1 && live.noiseReducedStage->audio.getNumSamples() >= unprocessed->audio.getNumSamples())
            {
                for (int k = 0; k < c; ++k)
                    juce::FloatVectorOperations::clear (chans[k], n);
                EngineTrack::renderRegions (buffer, c, *live.noiseReducedStage, *regions, position, n, -1.0f, -1.0f);
            }
            else
            {
                // What was rendered, cross-fade included, turns negative, and adding the raw clip
                // leaves the difference: raw 0.5 and cleaned 0.4 give 0.1.
                for (int k = 0; k < c; ++k)
                    juce::FloatVectorOperations::negate (chans[k], chans[k], n);
            }
            EngineTrack::renderRegions (buffer, c, *unprocessed, *regions, position, n, 1.0f, 1.0f);
        }
    }

    // The track's effects, in order.
    track.noiseGate.process (chans, c, n);
    track.equaliser.process (chans, c, n);
    for (int b = 0; b < 5; ++b)
        meter::set (track.eqDynamicGain[b], track.equaliser.bandGainDb[b].load());
    if (track.analysed.load (relaxed))
        trackAnalyserRing.writeMono (chans[0], c == 2 ? chans[1] : nullptr, n);
    track.deEsser.process (chans, c, n);
    meter::raise (track.deEsserReduction, (float) track.deEsser.gainReductionDb.load());
    track.compressor.process (chans, c, n);
    meter::raise (track.compressorReduction, track.compressor.gainReductionDb.load());
    track.saturator.process (chans, c, n);

    // A duck key keeps its level for the tracks that duck under it.
    if (isDuckSource)
    {
        float* key = track.keyEnvelope.data();
        // The louder channel counts: -0.6 and 0.4 give 0.6. This is taken before the fader, so a
        // key that is muted or turned down ducks as strongly as before.
        for (int i = 0; i < n; ++i)
            key[i] = c == 2 ? std::max (std::abs (chans[0][i]), std::abs (chans[1][i])) : std::abs (chans[0][i]);
        // The rest of the chunk is set to silence, because a ducked track may reach further than
        // its key.
        std::fill (key + n, key + count, 0.0f);
        track.keyEnvelopeReady = true;
        if (silent)
            return none;
    }

    // Ducked under its key track.
    const float* key = keyTrack != nullptr && keyTrack->keyEnvelopeReady ? keyTrack->keyEnvelope.data() : nullptr;
    // The key is null without a key track, and also when that track produced no envelope in this
    // chunk, for instance because none of its regions reach here.
    track.ducker.process (chans, c, n, key);
    meter::raise (track.duckerReduction, track.ducker.gainReductionDb.load());

    // Fader and pan (a mono track becomes two channels here), the meters,
    // then into the bus or the master.
    if (c == 1)
        juce::FloatVectorOperations::copy (chans[1], chans[0], n);
    // Spread over the frames rendered, so the ramp is completed even when the last region ends
    // inside the chunk.
    multiplyRamp (chans[0], n, startL, gainL);
    multiplyRamp (chans[1], n, startR, gainR);
    if (feedTrackDisplays)
    {
        meter::raise (track.peak[0], peakOf (chans[0], n));
        meter::raise (track.peak[1], peakOf (chans[1], n));
        if (batchingStageAnalysis)
            queueStageAnalysis (track.stageAnalyser, chans[0], chans[1], n);
        else
            track.stageAnalyser.process (chans[0], chans[1], n);
    }
    TrackSignal signal;
    signal.frames = n;
    signal.reverbStart = reverbStart;
    signal.reverbEnd = reverbEnd;
    signal.delayStart = delayStart;
    signal.delayEnd = delayEnd;
    return signal;
}

// Copies the block, since the caller's buffer is reused for the next track before the group is
// analysed.
void MixerEngine::queueStageAnalysis (StageAnalyser& analyser, const float* left, const float* right, int n) noexcept
{
    if (n < 1)
        return;
    // A group shares one length. Tracks of 512, 512 and 100 frames make a group of two, which is
    // analysed when the third arrives.
    if (n != stageWaitingFrames || stageWaitingCount == StageAnalyser::maxStretches)
        flushStageAnalysis();
    const int slot = stageWaitingCount++;
    stageWaiting[slot] = &analyser;
    stageWaitingFrames = n;
    stageBlocks.copyFrom (2 * slot, 0, left, n);
    stageBlocks.copyFrom (2 * slot + 1, 0, right, n);
}

void MixerEngine::flushStageAnalysis() noexcept
{
    if (stageWaitingCount == 0)
        return;
    const float* lefts[StageAnalyser::maxStretches];
    const float* rights[StageAnalyser::maxStretches];
    for (int k = 0; k < stageWaitingCount; ++k)
    {
        lefts[k] = stageBlocks.getReadPointer (2 * k);
        rights[k] = stageBlocks.getReadPointer (2 * k + 1);
    }
    StageAnalyser::processTogether (stageWaiting, lefts, rights, stageWaitingCount, stageWaitingFrames);
    // Frees the slots; the analyser pointers left behind are overwritten before they are used
    // again.
    stageWaitingCount = 0;
}
