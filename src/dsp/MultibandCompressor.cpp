#include "dsp/MultibandCompressor.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double root2 = 1.4142135623730951;

// One state-variable step; returns band and low, updates the states.
inline void svf (const MultibandCompressor::Coefficients& c, MultibandCompressor::Section& s, double x,
                 double& band, double& low) noexcept
{
    const double t = x - s.s2;
    band = c.a1 * s.s1 + c.a2 * t;
    low = s.s2 + c.a2 * s.s1 + c.a3 * t;
    s.s1 = 2.0 * band - s.s1;
    s.s2 = 2.0 * low - s.s2;
}

inline double allpass (const MultibandCompressor::Coefficients& c, MultibandCompressor::Section& s, double x) noexcept
{
    double band, low;
    svf (c, s, x, band, low);
    return x - 2.0 * root2 * band;
}

bool anySolo (const MultibandSettings& s) noexcept
{
    for (const auto& b : s.bands)
        if (b.solo)
            return true;
    return false;
}

double audibleTarget (const MultibandSettings& s, int band, bool soloed) noexcept
{
    return ! soloed || s.bands[band].solo ? 1.0 : 0.0;
}
} // namespace

void MultibandCompressor::orderCrossovers (float crossover[3])
{
    float below = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float lower = i == 0 ? 40.0f : below * 1.5f;
        float upper = 16000.0f;
        for (int k = i; k < 2; ++k)
            upper /= 1.5f;
        float v = crossover[i];
        if (std::isnan (v))
            v = lower;
        else
            v = std::min (std::max (v, lower), upper);
        crossover[i] = v;
        below = v;
    }
}

void MultibandCompressor::splitLR4 (const Coefficients& c, Split& state, double x, double& low, double& high) noexcept
{
    double band, lp;
    svf (c, state.first, x, band, lp);
    const double hp = x - root2 * band - lp;

    double band2, low2;
    svf (c, state.low, lp, band2, low2);
    low = low2;

    double band3, low3;
    svf (c, state.high, hp, band3, low3);
    high = hp - root2 * band3 - low3;
}

void MultibandCompressor::prepare (double newRate)
{
    sampleRate = dspmath::sanitiseRate (newRate);
    blockSize = maxBlock;
    for (auto& band : work)
        for (auto& ch : band)
            ch.assign ((size_t) maxBlock, 0.0f);
    for (auto& band : bands)
        band.prepare (sampleRate);
    settled = false;
    setSettings (settings);
    // Settings stored before the prepare are provisional: the first ones
    // after it, before any processing, still take effect at once, in the
    // bands as well.
    settled = false;
    for (auto& band : bands)
        band.settled = false;
    clearFilters();
    for (auto& r : bandGainReductionDb)
        r.store (0.0f);
}

void MultibandCompressor::reset()
{
    clearFilters();
    for (auto& band : bands)
    {
        band.gainReduction = 0.0;
        band.gainReductionDb = 0.0f;
    }
    for (auto& r : bandGainReductionDb)
        r.store (0.0f);
}

void MultibandCompressor::clearFilters()
{
    for (auto& ch : channels)
        ch = ChannelState {};
}

void MultibandCompressor::setSettings (const MultibandSettings& newSettings)
{
    settings = newSettings;
    orderCrossovers (settings.crossover);

    for (int i = 0; i < 3; ++i)
    {
        const double f = std::min ((double) settings.crossover[i], 0.45 * sampleRate);
        const double g = std::tan (dspmath::pi * f / sampleRate);
        auto& c = crossovers[i];
        c.a1 = 1.0 / ((g + root2) * g + 1.0);
        c.a2 = c.a1 * g;
        c.a3 = c.a1 * g * g;
    }

    for (int k = 0; k < numBands; ++k)
    {
        const auto& b = settings.bands[k];
        CompressorSettings cs;
        cs.on = b.on;
        cs.threshold = b.threshold;
        cs.ratio = b.ratio;
        cs.attack = b.attack;
        cs.release = b.release;
        cs.knee = 6.0f;
        cs.makeup = b.gain;
        bands[k].setSettings (cs);
    }

    if (! settled)
    {
        const bool soloed = anySolo (settings);
        for (int k = 0; k < numBands; ++k)
            currentAudible[k] = audibleTarget (settings, k, soloed);
        currentMix = settings.on ? 1.0 : 0.0;
        settled = true;
    }
}

void MultibandCompressor::process (float* left, float* right, int numSamples)
{
    if (blockSize <= 0 || left == nullptr || right == nullptr)
        return;
    // The engine cuts blocks to blockSize; longer ones are still handled safely.
    for (int pos = 0; pos < numSamples; pos += blockSize)
        processPiece (left + pos, right + pos, std::min (blockSize, numSamples - pos));
}

void MultibandCompressor::processPiece (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    if (! settled)
    {
        // Processing has begun: later settings move across a block.
        settled = true;
        for (auto& band : bands)
            band.settled = true;
    }

    const double targetMix = settings.on ? 1.0 : 0.0;
    if (currentMix <= 0.0 && targetMix <= 0.0)
    {
        for (auto& r : bandGainReductionDb)
            r.store (0.0f);
        return;
    }

    if (currentMix <= 0.0)
    {
        clearFilters();
        for (auto& band : bands)
        {
            band.gainReduction = 0.0;
            band.gainReductionDb = 0.0f;
        }
    }

    float* io[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& state = channels[ch];
        float* b0 = work[0][ch].data();
        float* b1 = work[1][ch].data();
        float* b2 = work[2][ch].data();
        float* b3 = work[3][ch].data();
        for (int j = 0; j < numSamples; ++j)
        {
            double lowPart, highPart;
            splitLR4 (crossovers[1], state.split[1], (double) io[ch][j], lowPart, highPart);
            lowPart = allpass (crossovers[2], state.allpassLow, lowPart);
            highPart = allpass (crossovers[0], state.allpassHigh, highPart);
            double v0, v1, v2, v3;
            splitLR4 (crossovers[0], state.split[0], lowPart, v0, v1);
            splitLR4 (crossovers[2], state.split[2], highPart, v2, v3);
            b0[j] = (float) v0;
            b1[j] = (float) v1;
            b2[j] = (float) v2;
            b3[j] = (float) v3;
        }
    }

    for (int k = 0; k < numBands; ++k)
    {
        float* pair[2] = { work[k][0].data(), work[k][1].data() };
        bands[k].process (pair, 2, numSamples);
        bandGainReductionDb[k].store (bands[k].gainReductionDb.load());
    }

    const bool soloed = anySolo (settings);
    double target[numBands], step[numBands];
    const double w = 1.0 / numSamples;
    for (int k = 0; k < numBands; ++k)
    {
        target[k] = audibleTarget (settings, k, soloed);
        step[k] = (target[k] - currentAudible[k]) * w;
    }
    const double mixStep = (targetMix - currentMix) * w;

    for (int ch = 0; ch < 2; ++ch)
    {
        double mix = currentMix;
        double audible[numBands];
        std::copy (currentAudible, currentAudible + numBands, audible);
        float* out = io[ch];
        for (int j = 0; j < numSamples; ++j)
        {
            mix += mixStep;
            double sum = 0.0;
            for (int k = 0; k < numBands; ++k)
            {
                audible[k] += step[k];
                sum += audible[k] * (double) work[k][ch][(size_t) j];
            }
            const double in = out[j];
            out[j] = (float) (in + mix * (sum - in));
        }
    }

    currentMix = targetMix;
    std::copy (target, target + numBands, currentAudible);
}
