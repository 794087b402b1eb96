/*
 * Holds one track's clip, regions, automation and effect chain, and mixes the regions into an
 * audio buffer. Setters clean their input and leave it in a pending slot with a flag, both changed
 * under `trackLock`; a slot whose flag is down holds only leftovers, which `releaseReplaced`
 * frees. Shared pointers are let go after the lock is released, so no destructor runs while it is
 * held. `renderRegions` does no bounds checks on the source and relies on the limits `setRegions`
 * and `sameShape` enforce.
 */
#include "engine/EngineTrack.h"

#include <algorithm>

// Expects points sorted by position. Outside their range the nearest end value holds; no points
// give 0.
float TrackAutomation::valueAt (const std::vector<Point>& points, std::int64_t position) noexcept
{
    if (points.empty())
        return 0.0f;
    if (position < points.front().position)
        return points.front().value;
    if (position >= points.back().position)
        return points.back().value;

    // Finds the first point strictly past the position. The two range checks above guarantee that
    // it exists and has a point before it. Where several points share a position, `before` is the
    // last of them, so a jump takes its later value from that position on.
    const auto after = std::upper_bound (points.begin(), points.end(), position,
                                         [] (std::int64_t p, const Point& pt)
                                         { return p < pt.position; });
    const auto before = after - 1;
    if (after->position == before->position)
        return after->value;
    const double t = (double) (position - before->position) / (double) (after->position - before->position);
    // Linear: with points 0.0 at 100 and 1.0 at 200, position 150 gives t = 0.5 and the value 0.5.
    return (float) (before->value + (after->value - before->value) * t);
}

namespace
{
// Regions are clamped to the length of `clip`, so a processed clip may stand in for it only with
// equal channel and frame counts; a shorter one would be read past its end.
bool sameShape (const AudioClip& a, const AudioClip& b)
{
    return a.audio.getNumChannels() == b.audio.getNumChannels() && a.audio.getNumSamples() == b.audio.getNumSamples();
}
} // namespace

// A processed clip that is missing or of another shape falls back to the unprocessed one. The
// track starts with one region covering the whole clip, without fades.
EngineTrack::EngineTrack (ClipPtr unprocessed, ClipPtr processed)
    : clip (std::move (unprocessed))
{
    jassert (clip != nullptr);
    liveClip = processed != nullptr && clip != nullptr && sameShape (*processed, *clip) ? processed : clip;
    prepare (clip != nullptr ? clip->sampleRate : 0.0);

    const auto frames = clip != nullptr ? (std::int64_t) clip->audio.getNumSamples() : 0;
    liveRegions = std::make_shared<const std::vector<PlayRegion>> (std::vector<PlayRegion> { PlayRegion { 0, 0, frames, 0, 0 } });
    trackEnd.store (frames, std::memory_order_relaxed);
    liveAutomation = std::make_shared<const TrackAutomation>();
}

// A track without a clip: it has no regions, and `setRegions` and `setProcessedClip` return at
// once for it.
EngineTrack::EngineTrack (double sampleRate)
{
    busInput.setSize (2, 1024);
    busInput.clear();
    prepare (sampleRate);
    liveRegions = std::make_shared<const std::vector<PlayRegion>>();
    liveAutomation = std::make_shared<const TrackAutomation>();
}

void EngineTrack::prepare (double fs)
{
    noiseGate.prepare (fs);
    equaliser.prepare (fs);
    compressor.prepare (fs);
    deEsser.prepare (fs);
    saturator.prepare (fs);
    ducker.prepare (fs);
    stageAnalyser.prepare (fs);
    keyEnvelope.assign (1024, 0.0f);
}

void EngineTrack::resetChain() noexcept
{
    // A prepare clears what each effect carries from sample to sample; the
    // settings it was given are then taken again, which snaps its glides to
    // them as the first block did.
    auto restart = [] (auto& effect, auto applySettings)
    {
        // Read before `prepare`, so the choice rests on the state the effect had before the reset.
        const bool given = effect.settled;
        effect.prepare (effect.sampleRate);
        if (given)
            applySettings (effect);
    };
    restart (noiseGate, [] (NoiseGate& e)
             { e.setSettings (e.settings); });
    restart (compressor, [] (Compressor& e)
             { e.setSettings (e.settings); });
    restart (deEsser, [] (DeEsser& e)
             { e.setSettings (e.settings); });
    restart (saturator, [] (Saturator& e)
             { e.setParameters (e.settings); });
    const bool eqGiven = equaliser.snapped;
    equaliser.prepare (equaliser.sampleRate);
    if (eqGiven)
        equaliser.update (equaliser.settings);
    ducker.prepare (ducker.sampleRate);
    std::fill (keyEnvelope.begin(), keyEnvelope.end(), 0.0f);
    keyEnvelopeReady = false;
    busInput.clear();
    fedBySolo = false;
    lastGainL = lastGainR = lastReverbSend = lastDelaySend = 0.0f;
}

void EngineTrack::setRegions (std::vector<PlayRegion> regions)
{
    if (clip == nullptr)
        return;

    const auto frames = (std::int64_t) clip->audio.getNumSamples();
    std::vector<PlayRegion> kept;
    kept.reserve (regions.size());
    for (auto r : regions)
    {
        // With 1000 frames, an offset of 900 and a length of 300 leave 100 frames; an offset of
        // 1000 or more leaves none and the region is dropped.
        r.sourceOffset = r.sourceOffset < 0 ? 0 : std::min (r.sourceOffset, frames);
        if (r.length < 0)
            continue;
        // A negative start moves to 0 with offset and length unchanged, so the region shifts later
        // and is not trimmed.
        r.start = std::max<std::int64_t> (r.start, 0);
        r.length = std::min (r.length, frames - r.sourceOffset);
        if (r.length <= 0)
            continue;
        r.fadeIn = r.fadeIn < 0 ? 0 : (std::int32_t) std::min<std::int64_t> (r.fadeIn, r.length);
        r.fadeOut = r.fadeOut < 0 ? 0 : (std::int32_t) std::min<std::int64_t> (r.fadeOut, r.length);
        kept.push_back (r);
    }
    // `renderRegions` stops at the first region starting past its block, which is right only in
    // start order.
    std::stable_sort (kept.begin(), kept.end(), [] (const PlayRegion& a, const PlayRegion& b)
                      { return a.start < b.start; });

    // The last region to start need not end last: 0 to 1000 and 200 to 300 give 1000.
    std::int64_t end = 0;
    for (const auto& r : kept)
        end = std::max (end, r.start + r.length);
    trackEnd.store (end, std::memory_order_relaxed);

    RegionsPtr fresh = std::make_shared<const std::vector<PlayRegion>> (std::move (kept));
    {
        ScopedSpinLock hold (trackLock);
        std::swap (pendingRegions, fresh);
        regionsPending = true;
    }
    // `fresh` now holds what was pending before; it dies here, off the audio thread.
}

void EngineTrack::setProcessedClip (ClipPtr processed)
{
    if (clip == nullptr || processed == nullptr || ! sameShape (*processed, *clip))
        return;

    ClipPtr taken;
    {
        ScopedSpinLock hold (trackLock);
        // With a clip pending, even the live one must be queued, or the pending one would still
        // replace it.
        if (clipPending || liveClip != processed)
        {
            taken = std::move (pendingClip);
            pendingClip = std::move (processed);
            clipPending = true;
        }
    }
}

void EngineTrack::setAutomation (AutomationPtr automation)
{
    // Null means no automation; a default object takes its place so the pending pointer is never
    // null while its flag is set.
    if (automation == nullptr)
        automation = std::make_shared<const TrackAutomation>();
    {
        ScopedSpinLock hold (trackLock);
        std::swap (pendingAutomation, automation);
        automationPending = true;
    }
}

// Drops the last references held in the idle slots, which may free whole clips, so it belongs on a
// thread that can afford that.
void EngineTrack::releaseReplaced()
{
    ClipPtr c;
    RegionsPtr r;
    AutomationPtr a;
    {
        ScopedSpinLock hold (trackLock);
        if (! clipPending)
            std::swap (c, pendingClip);
        if (! regionsPending)
            std::swap (r, pendingRegions);
        if (! automationPending)
            std::swap (a, pendingAutomation);
    }
}

// Adds to the buffer, so overlapping regions sum and the caller must clear it beforehand if it
// wants only this track. The gain ramp spans the whole block: from 0 to 1 over 4 samples it gives
// 0, 0.25, 0.5, 0.75, and a next block starting at 1 continues it evenly.
void EngineTrack::renderRegions (juce::AudioBuffer<float>& buffer, int channels, const AudioClip& source,
                                 const std::vector<PlayRegion>& regions, std::int64_t position, int n,
                                 float gainStart, float gainEnd) noexcept
{
    const int sourceChannels = source.audio.getNumChannels();
    if (n < 1 || sourceChannels < 1)
        return;
    channels = std::min (channels, buffer.getNumChannels());
    const float step = (gainEnd - gainStart) / (float) n;
    const auto chunkEnd = position + n;

    for (const auto& r : regions)
    {
        if (r.start >= chunkEnd)
            break;
        const auto regionEnd = r.start + r.length;
        // Skips on rather than stopping, since a later region may still reach into the block.
        if (regionEnd <= position)
            continue;
        const auto from = std::max (position, r.start);
        const auto to = std::min (regionEnd, chunkEnd);
        const int count = (int) (to - from);
        const int outOffset = (int) (from - position);
        // A region starting at 1000 with offset 500, rendered from 1200, reads from source frame
        // 700.
        const auto sourceStart = r.sourceOffset + (from - r.start);

        const bool fadeTouches = (r.fadeIn > 0 && from < r.start + r.fadeIn) || (r.fadeOut > 0 && to > regionEnd - r.fadeOut);

        for (int k = 0; k < channels; ++k)
        {
            // Output channels beyond the source's repeat its last one, so a mono clip sounds on
            // both sides.
            const float* src = source.audio.getReadPointer (std::min (k, sourceChannels - 1)) + sourceStart;
            float* dst = buffer.getWritePointer (k) + outOffset;

            if (! fadeTouches && gainStart == gainEnd)
            {
                if (gainStart == 1.0f)
                    juce::FloatVectorOperations::add (dst, src, count);
                else
                    juce::FloatVectorOperations::addWithMultiply (dst, src, gainStart, count);
                continue;
            }

            for (int i = 0; i < count; ++i)
            {
                const auto t = from + i;
                float w = gainStart + (float) (outOffset + i) * step;
                if (r.fadeIn > 0 && t - r.start < r.fadeIn)
                    w *= (float) (t - r.start) / (float) r.fadeIn;
                // A fade-out of 4 weighs its samples 0.75, 0.5, 0.25, 0, mirroring the fade-in's
                // 0, 0.25, 0.5, 0.75. Where both fades overlap, their weights multiply.
                if (r.fadeOut > 0 && regionEnd - t - 1 < r.fadeOut)
                    w *= (float) (regionEnd - t - 1) / (float) r.fadeOut;
                dst[i] += w * src[i];
            }
        }
    }
}
