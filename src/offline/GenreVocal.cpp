/*
 * Finds the settings of a vocal chain by running the vocal through the real effects and measuring
 * what comes out. treatVocal leads: equaliser, de-esser, compressor and makeup change the working
 * copy in turn, so every later measurement hears the earlier stages, and their order must not
 * change. Saturation and the reverb and delay returns are then judged on an excerpt. Frame
 * statistics decide which moments count as singing. Long loops ask a callback whether to go on;
 * when stopped, helpers hand back partial data or a marker value, so callers must check for a stop
 * before using a result.
 */
#include "offline/GenreVocal.h"

#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/DelayEffect.h"
#include "dsp/Equaliser.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/ReverbEffect.h"
#include "dsp/Saturator.h"
#include "offline/PitchCorrector.h"

#include <algorithm>
#include <cmath>

namespace genrepreset
{
namespace
{
// The value when above lo, else lo; then at most hi. NaN ends at lo.
template <typename T>
T limit (T value, T lo, T hi)
{
    return std::min (value > lo ? value : lo, hi);
}

// Samples between two stop checks: a few milliseconds of work for any effect.
constexpr int64_t checkEvery = 16384;

// Appends count samples from source, asking keepGoing between pieces: a long
// copy touches fresh memory and would otherwise keep the progress waiting.
bool appendInPieces (std::vector<float>& out, const float* source, int64_t count, const KeepGoing& keepGoing)
{
    // Reserving first means the inserts never have to move what is already there.
    out.reserve (out.size() + (size_t) count);
    for (int64_t done = 0; done < count; done += checkEvery)
    {
        // The first piece is copied without asking, so a copy of up to 16384 samples always
        // finishes. After a stop, out holds the pieces copied so far.
        if (done > 0 && keepGoing && ! keepGoing())
            return false;
        out.insert (out.end(), source + done, source + std::min (count, done + checkEvery));
    }
    return true;
}
} // namespace

// Cuts the audio into 10 ms frames, stores each frame's peak and marks as active those whose level
// lies above a gate set from the loud parts of the same recording. At 48000 Hz a frame has 480
// samples.
FrameStats analyseFrames (const Audio& audio, const std::function<bool()>& keepGoing)
{
    FrameStats stats;
    // The minimum of 16 also keeps the divisions by the frame length valid when the rate is 0.
    stats.frameLength = (int) std::max (16L, std::lround (audio.sampleRate * 0.01));
    if (audio.channels.empty())
        return stats;

    const int64_t n = (int64_t) audio.channels[0].size();
    // Rounded up, so 1000 samples in frames of 480 give 3 frames, the last with 40 samples.
    const int64_t frames = (n + stats.frameLength - 1) / stats.frameLength;
    stats.peakDb.assign ((size_t) frames, -120.0f);
    stats.active.assign ((size_t) frames, 0);
    std::vector<float> rmsDb ((size_t) frames, -120.0f);

    for (int64_t k = 0; k < frames; ++k)
    {
        const int64_t from = k * stats.frameLength;
        const int64_t to = std::min (from + stats.frameLength, n);
        double sum = 0.0;
        float largest = 0.0f;
        for (const auto& channel : audio.channels)
            for (int64_t i = from; i < to && i < (int64_t) channel.size(); ++i)
            {
                const float x = channel[(size_t) i];
                sum += (double) x * x;
                largest = std::max (largest, std::abs (x));
            }
        // Counts the samples of all channels, so the level is an average over the channels and not
        // their sum.
        const int64_t count = (int64_t) audio.channels.size() * (to - from);
        const double meanSquare = sum / (double) (count < 2 ? 1 : count);
        // The floors here and for the peak both come out at -120 dB and keep the logarithm away
        // from zero.
        rmsDb[(size_t) k] = (float) (10.0 * std::log10 (std::max (1e-12, meanSquare)));
        stats.peakDb[(size_t) k] = 20.0f * std::log10 (std::max (1e-6f, largest));
        // Asked every 1024 frames, about ten seconds of audio. A stop here leaves no frame active.
        if ((k & 1023) == 1023 && keepGoing && ! keepGoing())
            return stats; // stopped: the caller throws the result away
    }

    std::vector<float> heard;
    // Near-silent frames are left out, or long pauses would pull the percentile, and the gate with
    // it, down.
    for (float r : rmsDb)
        if (r > -80.0f)
            heard.push_back (r);
    if (heard.empty())
        return stats;
    // The gate is 30 dB under the loud frames but not below -70 dB: loud frames at -20 give -50,
    // while -45 would give -75 and is raised to -70.
    const float gate = std::max (percentile (heard, 95.0) - 30.0f, -70.0f);
    for (size_t k = 0; k < rmsDb.size(); ++k)
        if (rmsDb[k] > gate)
        {
            stats.active[k] = 1;
            ++stats.activeCount;
        }
    return stats;
}

// Picks an existing value by rounded rank without interpolating: for 5 values and p = 90, 0.9 * 4
// = 3.6 selects index 4, the largest. The vector is taken by value because the selection reorders
// it. An empty one gives 0.
float percentile (std::vector<float> values, double p)
{
    if (values.empty())
        return 0.0f;
    p = limit (p, 0.0, 100.0);
    const auto index = (size_t) std::llrint (p / 100.0 * (double) (values.size() - 1));
    std::nth_element (values.begin(), values.begin() + (long) index, values.end());
    return values[index];
}

double roundTo (double x, double step)
{
    return std::round (x / step) * step;
}

// Copies a stretch that is clipped to the audio: from 1000 samples, start 900 and length 200 give
// 100. A length of 0 or less gives empty channels. After a stop the copy may be short or lack a
// channel.
Audio excerpt (const Audio& audio, int64_t start, int64_t length, const KeepGoing& keepGoing)
{
    Audio out;
    out.sampleRate = audio.sampleRate;
    const int64_t n = audio.channels.empty() ? 0 : (int64_t) audio.channels[0].size();
    const int64_t s = limit<int64_t> (start, 0, n);
    const int64_t e = length > 0 ? std::min (n, s + length) : s;
    out.channels.reserve (audio.channels.size());
    for (const auto& channel : audio.channels)
    {
        out.channels.emplace_back();
        if (! appendInPieces (out.channels.back(), channel.data() + s, std::max<int64_t> (0, std::min<int64_t> (e, (int64_t) channel.size()) - s), keepGoing))
            break;
    }
    return out;
}

// Like excerpt, but yields a left and right pair in any case. A negative start or one past the end
// leaves both empty; after a stop the two may differ in length.
void stereoBlock (const Audio& audio, int64_t start, int64_t length, std::vector<float>& left,
                  std::vector<float>& right, const KeepGoing& keepGoing)
{
    left.clear();
    right.clear();
    if (audio.channels.empty() || start < 0)
        return;
    const int64_t n = (int64_t) audio.channels[0].size();
    const int64_t count = std::min (start + length, n) - start;
    if (count <= 0)
        return;
    if (! appendInPieces (left, audio.channels[0].data() + start, count, keepGoing))
        return;
    if (audio.channels.size() >= 2)
    {
        appendInPieces (right, audio.channels[1].data() + start, count, keepGoing);
    }
    else
    {
        // Half the power on each side adds up to that of the single channel. Left is scaled before
        // it is copied, so both sides are identical.
        for (auto& x : left)
            x *= 0.70710677f;
        appendInPieces (right, left.data(), count, keepGoing);
    }
}

// Places the high-pass below the singer's low notes. A value of -1 marks a frame without pitch,
// and fewer than 3 seconds of pitched frames are too little to go by, so the style's default is
// used.
float highPassFromNotes (const std::vector<float>& notes, int hop, double sampleRate, const VocalStyle& style)
{
    const float fallback = limit (style.highPassDefault, 20.0f, 400.0f);
    std::vector<float> voiced;
    for (float note : notes)
        if (note != -1.0f)
            voiced.push_back (note);
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    if ((double) voiced.size() * hop / rate < 3.0)
        return fallback;
    // The 5th percentile stands for the low end of the range without letting a few stray low
    // values decide.
    const float note = percentile (std::move (voiced), 5.0);
    const float f = 440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f);
    float hp = std::max (style.highPassPitchRatio * f, style.highPassMin);
    hp = std::min (hp, 250.0f);
    // Note 57 is 220 Hz; with a ratio of 0.6 that makes 132, rounded to 130 Hz. The cap of 250 is
    // applied after the style's minimum and so wins over it.
    return std::round (hp / 5.0f) * 5.0f;
}

// Fills the bands from low to high: high-pass, low shelf, two mid bands, high shelf. The limits
// are applied here, so callers may pass a style's raw values.
EqSettings buildVocalEq (const VocalStyle& s, float highPass)
{
    EqSettings eq;
    eq.on = true;
    auto freq = [] (float hz)
    { return limit (std::round (hz), 20.0f, 20000.0f); };
    auto gain = [] (float db)
    { return limit (db, -18.0f, 18.0f); };
    auto q = [] (float value)
    { return limit (value, 0.3f, 8.0f); };
    const EqBand bands[5] = {
        { true, freq (highPass), 0.0f, 0.707f, false, -24.0f },
        { true, freq (s.lowShelfFreq), gain (s.lowShelfGain), 0.707f, false, -24.0f },
        { true, freq (s.lowMidFreq), gain (s.lowMidGain), q (s.lowMidQ), false, -24.0f },
        { true, freq (s.highMidFreq), gain (s.highMidGain), q (s.highMidQ), false, -24.0f },
        { true, freq (s.highShelfFreq), gain (s.highShelfGain), 0.707f, false, -24.0f },
    };
    std::copy (std::begin (bands), std::end (bands), std::begin (eq.bands));
    return eq;
}

SaturationSettings styleSaturation (const VocalStyle& s)
{
    SaturationSettings sat;
    // Set first, since drive and mix depend on it: a style without drive gets fixed resting values
    // instead of its own columns.
    sat.on = s.satDrive > 0.0f;
    sat.colour = limit (s.satColour, 0.0f, 1.0f);
    sat.output = 0.0f;
    sat.drive = sat.on ? limit (s.satDrive, 0.0f, 24.0f) : 12.0f;
    sat.mix = sat.on ? limit (s.satMix, 0.0f, 1.0f) : 1.0f;
    return sat;
}

// Turns a measured return level into the send that yields the wanted one, in half dB steps up to
// +6. Measured -12.3 and wanted -20 give -7.7, rounded to -7.5.
double sendLevel (double measured, double wanted)
{
    // Above 50 means that returnLevel could not measure, in which case the wanted level itself
    // serves as the send. A measured send stops at -59, one dB above the value a result starts
    // with.
    const double v = measured > 50.0 ? std::max (wanted, -60.0) : std::max (wanted - measured, -59.0);
    return std::round (std::min (v, 6.0) * 2.0) / 2.0;
}
} // namespace genrepreset

// --- Measuring through the effects -------------------------------------------

namespace genrepreset
{
namespace
{
constexpr int effectBlock = 512;
constexpr int meterBlock = 4096;

double rateOf (const Audio& audio) { return audio.sampleRate > 0.0 ? audio.sampleRate : 48000.0; }

bool goOn (const KeepGoing& keepGoing) { return ! keepGoing || keepGoing(); }

int64_t lengthOf (const Audio& audio) { return audio.channels.empty() ? 0 : (int64_t) audio.channels[0].size(); }

// Runs process (pointers, count, samples) over the first one or two channels in blocks.
template <typename Process>
bool inBlocks (Audio& audio, const KeepGoing& keepGoing, Process&& process)
{
    const int count = (int) std::min<size_t> (2, audio.channels.size());
    const int64_t n = lengthOf (audio);
    float* pointers[2] = {};
    int64_t sinceCheck = 0;
    for (int64_t start = 0; start < n; start += effectBlock)
    {
        const int m = (int) std::min<int64_t> (effectBlock, n - start);
        for (int c = 0; c < count; ++c)
            pointers[c] = audio.channels[(size_t) c].data() + start;
        process (pointers, count, m);
        // Reached after 32 blocks of 512. A stop leaves the audio processed up to this point and
        // unprocessed after it.
        if ((sinceCheck += m) >= checkEvery)
        {
            sinceCheck = 0;
            if (! goOn (keepGoing))
                return false;
        }
    }
    return true;
}

// The effect's wet return of a stereo pair, in blocks of 512.
template <typename Effect>
bool runReturn (Effect& effect, const std::vector<float>& left, const std::vector<float>& right,
                std::vector<float>& wetLeft, std::vector<float>& wetRight, const KeepGoing& keepGoing)
{
    // Grown block by block so the fresh memory is touched between stop checks.
    wetLeft.clear();
    wetRight.clear();
    wetLeft.reserve (left.size());
    wetRight.reserve (right.size());
    int64_t sinceCheck = 0;
    // The return is exactly as long as the dry input, so a tail ringing on past the end does not
    // count.
    for (size_t start = 0; start < left.size(); start += effectBlock)
    {
        const int m = (int) std::min<size_t> (effectBlock, left.size() - start);
        // New samples are zero, so an effect that adds to its output starts from silence.
        wetLeft.resize (start + (size_t) m, 0.0f);
        wetRight.resize (start + (size_t) m, 0.0f);
        effect.process (left.data() + start, right.data() + start, wetLeft.data() + start, wetRight.data() + start, m);
        if ((sinceCheck += m) >= checkEvery)
        {
            sinceCheck = 0;
            if (! goOn (keepGoing))
                return false;
        }
    }
    return true;
}

// Gives -1 when no frame is active; callers have to handle that before using it as a position.
int64_t firstActiveSample (const FrameStats& frames)
{
    for (size_t k = 0; k < frames.active.size(); ++k)
        if (frames.active[k])
            return (int64_t) k * frames.frameLength;
    return -1;
}

// Tells how much louder or quieter the effect's return is than the dry signal feeding it, starting
// at the first active frame. The value 100 stands for no measurement, whether from silence or from
// a stop, and sendLevel relies on it.
template <typename Effect, typename Settings>
double returnLevel (const Audio& audio, const Settings& settings, double seconds, const KeepGoing& keepGoing)
{
    const auto frames = analyseFrames (audio, keepGoing);
    const int64_t start = firstActiveSample (frames);
    if (start < 0)
        return 100.0;
    const double rate = rateOf (audio);
    std::vector<float> left, right;
    stereoBlock (audio, start, std::llrint (std::max (seconds, 1.0) * rate), left, right, keepGoing);
    if (! goOn (keepGoing))
        return 100.0;
    // Measured on the very samples that go into the effect, so the difference below belongs to the
    // effect alone.
    const double dry = integratedLoudness (left, right, rate, keepGoing);
    if (dry <= -70.0)
        return 100.0;

    // A fresh effect holds no tail from an earlier vocal.
    Effect effect;
    effect.prepare (rate);
    effect.setSettings (settings);
    std::vector<float> wetLeft, wetRight;
    if (! runReturn (effect, left, right, wetLeft, wetRight, keepGoing))
        return 100.0;
    const double wet = integratedLoudness (wetLeft, wetRight, rate, keepGoing);
    return wet > -70.0 ? wet - dry : 100.0;
}
} // namespace

// Measures the length both sides share. A stop gives -100, which callers comparing with -70 treat
// like silence.
double integratedLoudness (const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                           const KeepGoing& keepGoing)
{
    LoudnessMeter meter;
    meter.prepare (sampleRate);
    const size_t n = std::min (left.size(), right.size());
    size_t sinceCheck = 0;
    for (size_t start = 0; start < n; start += meterBlock)
    {
        const int m = (int) std::min<size_t> (meterBlock, n - start);
        meter.process (left.data() + start, right.data() + start, m);
        if ((sinceCheck += (size_t) m) >= (size_t) checkEvery)
        {
            sinceCheck = 0;
            if (! goOn (keepGoing))
                return -100.0;
        }
    }
    return meter.integrated.load();
}

// Does the same for a working copy without building a stereo pair first. A single channel is
// scaled block by block in a small buffer, so the audio itself is not changed.
double loudness (const Audio& audio, const KeepGoing& keepGoing)
{
    if (audio.channels.empty())
        return -100.0;
    LoudnessMeter meter;
    meter.prepare (rateOf (audio));
    const int64_t n = lengthOf (audio);
    const bool mono = audio.channels.size() < 2;
    std::vector<float> scaled (mono ? (size_t) meterBlock : 0u);
    int64_t sinceCheck = 0;
    for (int64_t start = 0; start < n; start += meterBlock)
    {
        const int m = (int) std::min<int64_t> (meterBlock, n - start);
        const float* left = audio.channels[0].data() + start;
        if (mono)
        {
            for (int i = 0; i < m; ++i)
                scaled[(size_t) i] = left[i] * 0.70710677f;
            meter.process (scaled.data(), scaled.data(), m);
        }
        else
        {
            meter.process (left, audio.channels[1].data() + start, m);
        }
        if ((sinceCheck += m) >= checkEvery)
        {
            sinceCheck = 0;
            if (! goOn (keepGoing))
                return -100.0;
        }
    }
    return meter.integrated.load();
}

// Returns -1 when pitch tracking does not finish, which treatVocal takes as a cancel. Audio
// without samples gives the style's default.
float pitchHighPass (const Audio& audio, const VocalStyle& style, const Progress& progress)
{
    const float fallback = limit (style.highPassDefault, 20.0f, 400.0f);
    if (audio.channels.empty() || audio.channels[0].empty())
        return fallback;
    const float* input[2] = { audio.channels[0].data(), audio.channels.size() > 1 ? audio.channels[1].data() : nullptr };
    PitchCorrector::PitchTrack track;
    if (! PitchCorrector::trackPitch (input, audio.channels.size() > 1 ? 2 : 1, lengthOf (audio), rateOf (audio),
                                      progress, track))
        return -1.0f;
    return highPassFromNotes (track.notes, (int) track.hop, rateOf (audio), style);
}

// Chooses the de-esser threshold as a percentile of the detector peaks in active frames. The audio
// is copied to scratch buffers frame by frame, so this pass changes nothing in it.
float sibilanceThreshold (const Audio& audio, const FrameStats& frames, const DeEsserSettings& settings,
                          float q, const KeepGoing& keepGoing)
{
    DeEsser deEsser;
    deEsser.prepare (rateOf (audio));
    // With a range of 0 the de-esser serves here as a detector; the real range comes with
    // applyDeEsser.
    deEsser.setSettings ({ true, settings.freq, settings.threshold, 0.0f });

    const int count = (int) std::min<size_t> (2, audio.channels.size());
    const int64_t n = lengthOf (audio);
    std::vector<float> scratch[2] = { std::vector<float> ((size_t) frames.frameLength),
                                      std::vector<float> ((size_t) frames.frameLength) };
    float* pointers[2] = { scratch[0].data(), scratch[1].data() };
    std::vector<float> values;
    int64_t sinceCheck = 0;
    for (size_t k = 0; k < frames.active.size(); ++k)
    {
        const int64_t from = (int64_t) k * frames.frameLength;
        const int m = (int) std::min<int64_t> (frames.frameLength, n - from);
        if (m < 1)
            break;
        for (int c = 0; c < count; ++c)
            std::copy_n (audio.channels[(size_t) c].begin() + from, m, scratch[c].begin());
        // Inactive frames are processed as well, so the detector hears the audio unbroken. One
        // call per frame ties each peakMax to one entry of active.
        deEsser.process (pointers, count, m);
        if (frames.active[k])
            values.push_back ((float) (20.0 * std::log10 (std::max (1e-6, deEsser.peakMax))));
        if ((sinceCheck += m) >= checkEvery)
        {
            sinceCheck = 0;
            if (! goOn (keepGoing))
                break;
        }
    }
    // Without an active frame the caller's threshold is kept.
    if (values.empty())
        return settings.threshold;
    const float v = percentile (std::move (values), q);
    // Held within -60..0 and rounded to half dB: -27.3 becomes -27.5.
    return std::round (std::min (std::max (v, -60.0f), 0.0f) * 2.0f) / 2.0f;
}

// Works in place from a fresh state. After a stop only part of the audio has been treated, so the
// copy is no longer usable.
bool applyDeEsser (Audio& audio, const DeEsserSettings& settings, const KeepGoing& keepGoing)
{
    DeEsser deEsser;
    deEsser.prepare (rateOf (audio));
    deEsser.setSettings (settings);
    return inBlocks (audio, keepGoing, [&] (float* const* p, int c, int m)
                     { deEsser.process (p, c, m); });
}

bool applyCompressor (Audio& audio, const CompressorSettings& settings, const KeepGoing& keepGoing)
{
    Compressor compressor;
    compressor.prepare (rateOf (audio));
    compressor.setSettings (settings);
    return inBlocks (audio, keepGoing, [&] (float* const* p, int c, int m)
                     { compressor.process (p, c, m); });
}

// Runs the compressor over the detector signal and returns the 90th percentile of the gain
// reduction in active frames, meaning what the louder moments get. Because 0 is also a valid
// reduction, a stop is told through the separate flag.
float measureReduction (const std::vector<float>& detector, const FrameStats& frames,
                        const CompressorSettings& settings, double sampleRate, const KeepGoing& keepGoing,
                        bool* stopped)
{
    if (stopped != nullptr)
        *stopped = false;
    Compressor compressor;
    compressor.prepare (sampleRate > 0.0 ? sampleRate : 48000.0);
    CompressorSettings s = settings;
    s.on = true;
    s.makeup = 0.0f;
    compressor.setSettings (s);

    std::vector<float> scratch ((size_t) frames.frameLength);
    float* pointer = scratch.data();
    std::vector<float> recorded;
    int64_t sinceCheck = 0;
    const int64_t n = (int64_t) detector.size();
    for (size_t i = 0; i < frames.active.size(); ++i)
    {
        const int64_t from = (int64_t) i * frames.frameLength;
        const int m = (int) std::min<int64_t> (frames.frameLength, n - from);
        if (m < 1)
            break;
        std::copy_n (detector.begin() + from, m, scratch.begin());
        // One call per frame, so the reduction read afterwards belongs to that frame. Pauses run
        // through too, letting the compressor release as it would in the song.
        compressor.process (&pointer, 1, m);
        if (frames.active[i])
            recorded.push_back (compressor.gainReductionDb.load());
        if ((sinceCheck += m) >= checkEvery)
        {
            sinceCheck = 0;
            if (! goOn (keepGoing))
            {
                if (stopped != nullptr)
                    *stopped = true;
                return 0.0f;
            }
        }
    }
    return percentile (std::move (recorded), 90.0);
}

// Searches the threshold at which the compressor reaches the target reduction. Valid thresholds
// are 0 at most, so 1 can mark a stop. With no active frame the given threshold comes back and the
// reduction is 0.
float findThreshold (const Audio& audio, const FrameStats& frames, const CompressorSettings& settings,
                     float target, float& reduction, const Progress& progress)
{
    reduction = 0.0f;
    if (frames.activeCount == 0 || audio.channels.empty())
        return settings.threshold;

    // The stop checks inside a pass read this by reference and so repeat the fraction last
    // reached.
    double fraction = 0.0;
    bool stopped = false;
    const KeepGoing keepGoing = progress ? KeepGoing ([&]
                                                      { return progress (fraction); })
                                         : KeepGoing {};

    // Built piece by piece with stop checks: a whole song's copy at once
    // takes longer than the time allowed between progress calls.
    const auto& first = audio.channels[0];
    const auto* second = audio.channels.size() >= 2 ? &audio.channels[1] : nullptr;
    std::vector<float> detector;
    detector.reserve (first.size());
    for (size_t start = 0; start < first.size(); start += (size_t) checkEvery)
    {
        if (start > 0 && ! goOn (keepGoing))
            return 1.0f;
        const size_t end = std::min (first.size(), start + (size_t) checkEvery);
        detector.insert (detector.end(), first.begin() + (std::ptrdiff_t) start, first.begin() + (std::ptrdiff_t) end);
        // The louder side of each sample goes into one channel, so every try compresses a single
        // signal even for stereo.
        if (second != nullptr)
            for (size_t i = start; i < end && i < second->size(); ++i)
                detector[i] = std::max (std::abs (detector[i]), std::abs ((*second)[i]));
    }

    std::vector<float> peaks;
    for (size_t k = 0; k < frames.active.size(); ++k)
        if (frames.active[k])
            peaks.push_back (frames.peakDb[k]);
    // Reduction gained per dB above the threshold: ratio 4 gives 0.75. The lower bound on the
    // ratio keeps this above zero for the divisions below.
    const float b = 1.0f - 1.0f / std::max (settings.ratio, 1.01f);

    auto measure = [&] (float threshold)
    {
        CompressorSettings s = settings;
        s.threshold = threshold;
        return measureReduction (detector, frames, s, audio.sampleRate, keepGoing, &stopped);
    };
    auto step = [] (float x)
    { return limit (std::round (x / 0.1f) * 0.1f, -60.0f, 0.0f); };

    // First guess: loud peaks at -10, a target of 6 and ratio 4 put the threshold 8 dB lower, at
    // -18.
    float thr = step (percentile (peaks, 90.0) - target / b);
    float g = measure (thr);
    if (stopped)
        return 1.0f;
    float bestThr = thr, bestG = g, previousThr = thr, previousG = g;
    // Up to six corrections, each costing a full pass. If -18 gave a reduction of 4 instead of 6,
    // the next try is -18 - 2 / 0.75, rounded to -20.7.
    for (int i = 1; i <= 6; ++i)
    {
        fraction = i / 7.0;
        if (progress && ! progress (fraction))
            return 1.0f;
        if (std::abs (g - target) <= 0.3f)
            break;
        float v = b;
        // From the second correction on, the slope comes from the last two tries, since knee and
        // timing bend the ideal one. The limits stop a flat or reversed slope from causing a wild
        // jump.
        if (i > 1 && std::abs (thr - previousThr) > 0.05f)
            v = limit ((previousG - g) / (thr - previousThr), 0.1f * b, 2.0f * b);
        const float next = step ((g - target) / v + thr);
        // The same threshold again, through rounding or at an end of the range, would only repeat
        // the result.
        if (std::abs (next - thr) < 0.05f)
            break;
        const float gn = measure (next);
        if (stopped)
            return 1.0f;
        // A correction can overshoot, so the closest try is kept rather than the last.
        if (std::abs (bestG - target) > std::abs (gn - target))
        {
            bestThr = next;
            bestG = gn;
        }
        previousThr = thr;
        previousG = g;
        thr = next;
        g = gn;
    }
    reduction = bestG;
    return bestThr;
}

double reverbReturnLevel (const Audio& audio, const ReverbSettings& settings, double seconds,
                          const KeepGoing& keepGoing)
{
    return returnLevel<ReverbEffect> (audio, settings, seconds, keepGoing);
}

double delayReturnLevel (const Audio& audio, const DelaySettings& settings, double seconds,
                         const KeepGoing& keepGoing)
{
    return returnLevel<DelayEffect> (audio, settings, seconds, keepGoing);
}

// Fills the result stage by stage while changing audio in place. On a cancel the partly filled
// result must be dropped. A silent vocal is no cancel: it returns default settings with complete
// left false.
VocalResult treatVocal (Audio& audio, const VocalStyle& style, double target, const ReverbSettings& reverb,
                        const DelaySettings& delay, const Progress& progress, bool& cancelled)
{
    cancelled = false;
    VocalResult result;
    auto& deEsser = result.deEsser;
    deEsser.on = true;
    deEsser.freq = limit (style.deEssFreq, 2000.0f, 12000.0f);
    // This threshold and the compressor's below remain if no active frame is found to measure.
    deEsser.threshold = -30.0f;
    deEsser.range = limit (style.deEssRange, 0.0f, 24.0f);
    auto& comp = result.compressor;
    comp.on = true;
    comp.threshold = -18.0f;
    comp.ratio = limit (style.compRatio, 1.0f, 20.0f);
    comp.attack = limit (style.compAttack, 0.1f, 200.0f);
    comp.release = limit (style.compRelease, 10.0f, 2000.0f);
    comp.knee = limit (style.compKnee, 0.0f, 24.0f);
    comp.makeup = 0.0f;
    result.saturation = styleSaturation (style);

    double lastFraction = 0.0;
    auto report = [&] (double f)
    {
        lastFraction = f;
        if (progress && ! progress (f))
            cancelled = true;
        return ! cancelled;
    };
    // Long passes report the last fraction again so a stop is seen promptly.
    const KeepGoing keepGoing = progress ? KeepGoing ([&]
                                                      { return report (lastFraction); })
                                         : KeepGoing {};
    // Fits a helper's own 0..1 progress into a part of the whole: with scale 0.35 and offset 0.5,
    // 6/7 of the threshold search reads as 0.8.
    auto mapped = [&] (double scale, double offset)
    {
        return progress ? Progress ([&, scale, offset] (double p)
                                    { return report (limit (offset + scale * p, 0.0, 1.0)); })
                        : Progress {};
    };

    const double level = loudness (audio, keepGoing);
    if (cancelled)
        return result;
    if (level <= -70.0)
    {
        // Nothing can be measured in silence, so the equaliser uses the default high-pass, and 100
        // makes the sends fall back to the style's levels.
        result.eq = buildVocalEq (style, style.highPassDefault);
        result.reverbSend = sendLevel (100.0, style.reverbReturn);
        result.delaySend = sendLevel (100.0, style.delayReturn);
        return result;
    }

    const float highPass = pitchHighPass (audio, style, mapped (0.4, 0.0));
    if (highPass < 0.0f || cancelled)
    {
        cancelled = true;
        return result;
    }

    result.eq = buildVocalEq (style, highPass);
    {
        Equaliser eq;
        eq.prepare (rateOf (audio));
        eq.reset();
        eq.update (result.eq);
        // The returned bool can be ignored here and in the passes below, because a stop has
        // already set cancelled through report.
        inBlocks (audio, keepGoing, [&] (float* const* p, int c, int m)
                  { eq.process (p, c, m); });
    }
    if (cancelled || ! report (0.45))
        return result;

    // Taken after the equaliser, so rumble it removed no longer makes a frame active.
    const auto frames = analyseFrames (audio, keepGoing);
    if (cancelled)
        return result;
    deEsser.threshold = sibilanceThreshold (audio, frames, deEsser, style.deEssPercentile, keepGoing);
    if (cancelled)
        return result;
    applyDeEsser (audio, deEsser, keepGoing);
    if (cancelled || ! report (0.5))
        return result;

    // Measured again, since the de-esser has lowered some peaks and the threshold search starts
    // from them.
    const auto framesAfter = analyseFrames (audio, keepGoing);
    if (cancelled)
        return result;
    float reduction = 0.0f;
    const float threshold = findThreshold (audio, framesAfter, comp, style.compReduction, reduction, mapped (0.35, 0.5));
    if (threshold > 0.5f || cancelled)
    {
        cancelled = true;
        return result;
    }
    comp.threshold = threshold;
    result.gainReduction = reduction;
    applyCompressor (audio, comp, keepGoing);
    if (cancelled)
        return result;

    const double compressed = loudness (audio, keepGoing);
    if (cancelled)
        return result;
    // Makeup normally lifts the vocal to -18 LUFS. If the fader would then need more than its 6
    // dB, makeup takes over the rest, up to 24. With -30 after compression and a target of -8, 12
    // would leave 10 dB to the fader, so makeup becomes 16.
    const double wanted = limit (-18.0 - compressed, 0.0, 24.0);
    const double m = target - (wanted + compressed) > 6.0 ? std::min (target - 6.0 - compressed, 24.0) : wanted;
    comp.makeup = (float) roundTo (m, 0.1);
    if (std::abs (comp.makeup) >= 1e-6f)
    {
        // The compressor pass ran with makeup 0, so the gain is applied by hand to let later
        // measurements include it.
        const float gain = std::pow (10.0f, comp.makeup / 20.0f);
        for (auto& channel : audio.channels)
            for (auto& x : channel)
                x *= gain;
    }
    if (! report (0.88))
        return result;

    const double afterMakeup = loudness (audio, keepGoing);
    if (cancelled)
        return result;
    // Skips a silent intro, so the 45 seconds of the excerpt start with singing; 0 is used when
    // nothing is active.
    const int64_t first = std::max<int64_t> (0, firstActiveSample (analyseFrames (audio, keepGoing)));
    if (cancelled)
        return result;
    Audio ex = excerpt (audio, first, (int64_t) (rateOf (audio) * 45.0), keepGoing);
    if (cancelled)
        return result;

    double saturationGain = 0.0;
    if (result.saturation.on)
    {
        // A vocal louder than -18 already pushes harder into the saturator, so that excess is
        // taken off the drive: 16 dB makeup on -30 is 4 dB above, turning a drive of 10 into 6.
        // Below 1 dB the stage is switched off.
        const double above = std::max (comp.makeup + compressed + 18.0, 0.0);
        const double drive = std::round ((style.satDrive - above) * 2.0) * 0.5;
        if (drive < 1.0)
        {
            result.saturation = styleSaturation (style);
            result.saturation.on = false;
        }
        else
        {
            result.saturation.drive = (float) drive;
            const double before = loudness (ex, keepGoing);
            Saturator saturator;
            saturator.prepare (rateOf (ex));
            saturator.setParameters (result.saturation);
            // Only the excerpt is saturated; the level change found on it is assumed for the whole
            // vocal and made up for by the fader.
            inBlocks (ex, keepGoing, [&] (float* const* p, int c, int n)
                      { saturator.process (p, c, n); });
            const double after = loudness (ex, keepGoing);
            if (cancelled)
                return result;
            saturationGain = before > -70.0 && after > -70.0 ? after - before : 0.0;
        }
    }

    // With a target of -18, a vocal at -18 and 1 dB added by saturation, the fader goes to -1.
    const double fader = target - (saturationGain + afterMakeup);
    result.fader = roundTo (limit (fader, -59.0, 6.0), 0.1);
    // Tested on the unlimited value, with half a dB of tolerance beyond the fader's limit of 6.
    result.tooQuiet = fader > 6.5;
    if (! report (0.92))
        return result;

    // The excerpt has been through all active stages by now, so the returns are measured with the
    // sound that will feed them.
    result.reverbSend = sendLevel (reverbReturnLevel (ex, reverb, 45.0, keepGoing), style.reverbReturn);
    if (cancelled || ! report (0.97))
        return result;
    result.delaySend = sendLevel (delayReturnLevel (ex, delay, 45.0, keepGoing), style.delayReturn);
    if (cancelled)
        return result;
    // Set once both sends are known. A stop at the final report still sets cancelled, so callers
    // must test that before complete.
    result.complete = true;
    report (1.0);
    return result;
}
} // namespace genrepreset
