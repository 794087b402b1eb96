#include "offline/GenreVocal.h"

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
} // namespace

FrameStats analyseFrames (const Audio& audio)
{
    FrameStats stats;
    stats.frameLength = (int) std::max (16L, std::lround (audio.sampleRate * 0.01));
    if (audio.channels.empty())
        return stats;

    const int64_t n = (int64_t) audio.channels[0].size();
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
        const int64_t count = (int64_t) audio.channels.size() * (to - from);
        const double meanSquare = sum / (double) (count < 2 ? 1 : count);
        rmsDb[(size_t) k] = (float) (10.0 * std::log10 (std::max (1e-12, meanSquare)));
        stats.peakDb[(size_t) k] = 20.0f * std::log10 (std::max (1e-6f, largest));
    }

    std::vector<float> heard;
    for (float r : rmsDb)
        if (r > -80.0f)
            heard.push_back (r);
    if (heard.empty())
        return stats;
    const float gate = std::max (percentile (heard, 95.0) - 30.0f, -70.0f);
    for (size_t k = 0; k < rmsDb.size(); ++k)
        if (rmsDb[k] > gate)
        {
            stats.active[k] = 1;
            ++stats.activeCount;
        }
    return stats;
}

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

Audio excerpt (const Audio& audio, int64_t start, int64_t length)
{
    Audio out;
    out.sampleRate = audio.sampleRate;
    const int64_t n = audio.channels.empty() ? 0 : (int64_t) audio.channels[0].size();
    const int64_t s = limit<int64_t> (start, 0, n);
    const int64_t e = length > 0 ? std::min (n, s + length) : s;
    for (const auto& channel : audio.channels)
        out.channels.emplace_back (channel.begin() + s, channel.begin() + e);
    return out;
}

void stereoBlock (const Audio& audio, int64_t start, int64_t length, std::vector<float>& left,
                  std::vector<float>& right)
{
    left.clear();
    right.clear();
    if (audio.channels.empty() || start < 0)
        return;
    const int64_t n = (int64_t) audio.channels[0].size();
    const int64_t count = std::min (start + length, n) - start;
    if (count <= 0)
        return;
    const auto& l = audio.channels[0];
    left.assign (l.begin() + start, l.begin() + start + count);
    if (audio.channels.size() >= 2)
    {
        const auto& r = audio.channels[1];
        right.assign (r.begin() + start, r.begin() + start + count);
    }
    else
    {
        for (auto& x : left)
            x *= 0.70710677f;
        right = left;
    }
}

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
    const float note = percentile (std::move (voiced), 5.0);
    const float f = 440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f);
    float hp = std::max (style.highPassPitchRatio * f, style.highPassMin);
    hp = std::min (hp, 250.0f);
    return std::round (hp / 5.0f) * 5.0f;
}

EqSettings buildVocalEq (const VocalStyle& s, float highPass)
{
    EqSettings eq;
    eq.on = true;
    auto freq = [] (float hz) { return limit (std::round (hz), 20.0f, 20000.0f); };
    auto gain = [] (float db) { return limit (db, -18.0f, 18.0f); };
    auto q = [] (float value) { return limit (value, 0.3f, 8.0f); };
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
    sat.on = s.satDrive > 0.0f;
    sat.colour = limit (s.satColour, 0.0f, 1.0f);
    sat.output = 0.0f;
    sat.drive = sat.on ? limit (s.satDrive, 0.0f, 24.0f) : 12.0f;
    sat.mix = sat.on ? limit (s.satMix, 0.0f, 1.0f) : 1.0f;
    return sat;
}

double sendLevel (double measured, double wanted)
{
    const double v = measured > 50.0 ? std::max (wanted, -60.0) : std::max (wanted - measured, -59.0);
    return std::round (std::min (v, 6.0) * 2.0) / 2.0;
}
} // namespace genrepreset
