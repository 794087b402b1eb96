#include "dsp/Ducker.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void Ducker::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    updateCoefficients();
    keyEnvelope = keyPeak = 0.0f;
    gain = 1.0f;
    gainReductionDb = 0.0f;
}

void Ducker::setSettings (const DuckSettings& settings) noexcept
{
    active = settings.active;
    amount = (float) dspmath::limit (settings.amount, 0.0, 12.0);
    updateCoefficients();
}

void Ducker::updateCoefficients() noexcept
{
    const auto fs = sampleRate;
    keyAttack = (float) (1.0 - std::exp (-1.0 / (0.0003 * fs)));
    keyRelease = (float) (1.0 - std::exp (-1.0 / ((amount * 0.008 + 0.03) * fs)));
    gainSmoothing = (float) (1.0 - std::exp (-1.0 / (0.003 * fs)));
    peakFall = (float) std::pow (10.0, -0.15 / fs);
}

namespace
{
// One step of the key envelope: towards k at the attack rate when k is above
// it, else at the release rate (the compiler picks the rate without a branch).
inline float followKey (float envelope, float k, float attack, float release) noexcept
{
    return envelope + (k - envelope) * (k > envelope ? attack : release);
}

constexpr float lnToDb = (float) dspmath::lnToDb;
constexpr float dbToLn = (float) dspmath::dbToLn;

// The per-sample steps that do not depend on the step before, four at a
// time with the same operations in the same order as the plain loops that
// finish the rest. Each returns how many samples it did.
#if defined(__SSE2__)
inline __m128 pick (__m128 mask, __m128 yes, __m128 no) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, yes), _mm_andnot_ps (mask, no));
}

// Whether the key is heard, peak / envelope and the envelope (1 and 1 when
// it is not).
inline int hearingFrom (const float* e, const float* p, int* heard, float* ratio, float* level, int n) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), floor = _mm_set1_ps (0.001f), zero = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 ev = _mm_loadu_ps (e + i), pv = _mm_loadu_ps (p + i);
        const __m128 h = _mm_and_ps (_mm_cmpgt_ps (ev, floor), _mm_cmpgt_ps (pv, zero));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (heard + i), _mm_castps_si128 (h));
        _mm_storeu_ps (ratio + i, _mm_div_ps (pick (h, pv, one), pick (h, ev, one)));
        _mm_storeu_ps (level + i, pick (h, ev, one));
    }
    return i;
}

// max (v, lo) and min (v, hi) as the standard library takes them.
inline __m128 clampUnit (__m128 v) noexcept
{
    return _mm_min_ps (_mm_set1_ps (1.0f), _mm_max_ps (_mm_setzero_ps(), v));
}

// The reduction wanted, as the exponent of e, from the logs of the ratio
// and the level.
inline int reductionFrom (const float* ratio, const float* level, int* heard, float* wanted, float depth, int n) noexcept
{
    const __m128 toDb = _mm_set1_ps (lnToDb), zero = _mm_setzero_ps();
    const __m128 scale = _mm_set1_ps (-depth), toLn = _mm_set1_ps (dbToLn);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 closeness = clampUnit (_mm_sub_ps (_mm_set1_ps (1.0f), _mm_div_ps (_mm_mul_ps (toDb, _mm_loadu_ps (ratio + i)), _mm_set1_ps (24.0f))));
        const __m128 loudness = clampUnit (_mm_div_ps (_mm_add_ps (_mm_mul_ps (toDb, _mm_loadu_ps (level + i)), _mm_set1_ps (60.0f)), _mm_set1_ps (10.0f)));
        const __m128 share = _mm_mul_ps (closeness, loudness);
        const __m128 h = _mm_and_ps (_mm_castsi128_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (heard + i))), _mm_cmpgt_ps (share, zero));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (heard + i), _mm_castps_si128 (h));
        _mm_storeu_ps (wanted + i, _mm_and_ps (h, _mm_mul_ps (_mm_mul_ps (scale, share), toLn)));
    }
    return i;
}
#else
inline int hearingFrom (const float*, const float*, int*, float*, float*, int) noexcept
{
    return 0;
}
inline int reductionFrom (const float*, const float*, int*, float*, float, int) noexcept { return 0; }
#endif
} // namespace

void Ducker::process (float* const* channels, int numChannels, int numSamples, const float* key) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;
    gainReductionDb = 0.0f;

    const float depth = active && amount > 0.0f ? amount : 0.0f;
    if (depth <= 0.0f && gain == 1.0f)
    {
        keyEnvelope = keyPeak = 0.0f;
        return;
    }

    // A missing key with the envelope and the gain at rest (a track never
    // ducked yet): only the held peak moves.
    // A peak of zero stays zero, so a track never ducked at all costs
    // nothing here.
    if (key == nullptr && keyEnvelope == 0.0f && gain == 1.0f)
    {
        float peak = keyPeak;
        if (peak != 0.0f)
            for (int i = 0; i < numSamples; ++i)
                peak = std::max (peak * peakFall, keyEnvelope);
        keyPeak = peak;
        return;
    }

    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;

    // The chunks' loops, compiled for AVX2 where the processor has it: the
    // same operations in the same order (no multiply-add is fused in this
    // file), in fewer instructions.
    float minimumGain = 1.0f;
    widevectors::run ([&, depth]() noexcept
                      {
    // The running values live in registers: the writes to the channels
    // could otherwise alias them and force a store and reload every sample.
    float envelope = keyEnvelope, peak = keyPeak, g = gain, smallest = 1.0f;
    const float attack = keyAttack, release = keyRelease, fall = peakFall, smoothing = gainSmoothing;

    // A chunk at a time: the key envelope first (it depends on the key only),
    // then the logs and exps as vectors, then the gain, then the channels.
    // The envelope of the next chunk runs in the same loop as the gain of
    // this one: two chains of dependent steps side by side instead of one
    // after the other. Only the two chains run sample by sample; the rest
    // are plain loops over arrays.
    constexpr int chunk = 64;
    float env[2][chunk], held[2][chunk], ratio[chunk], level[chunk], wanted[chunk], gains[chunk];
    int heard[chunk];

    auto envelopeStep = [&] (int at, int slot, int i) noexcept
    {
        const float k = key != nullptr ? key[at] : 0.0f;
        envelope = followKey (envelope, k, attack, release);
        peak = std::max (peak * fall, envelope);
        env[slot][i] = envelope;
        held[slot][i] = peak;
    };
    auto gainStep = [&] (int i) noexcept
    {
        g += (wanted[i] - g) * smoothing;
        // Without a depth the gain would creep towards 1 for ever in floats.
        if (depth <= 0.0f && std::fabs (1.0f - g) < 1.0e-5f)
            g = 1.0f;
        gains[i] = g;
        smallest = std::min (smallest, g);
    };

    for (int i = 0, n = std::min (chunk, numSamples); i < n; ++i)
        envelopeStep (i, 0, i);

    for (int start = 0, slot = 0; start < numSamples; start += chunk, slot ^= 1)
    {
        const int n = std::min (chunk, numSamples - start);
        const float* e = env[slot];
        const float* p = held[slot];
        for (int i = hearingFrom (e, p, heard, ratio, level, n); i < n; ++i)
        {
            const bool h = (e[i] > 0.001f) & (p[i] > 0.0f);
            heard[i] = h ? -1 : 0;
            // 1 / 1 where the key is not heard: no division to leave out.
            ratio[i] = (h ? p[i] : 1.0f) / (h ? e[i] : 1.0f);
            level[i] = h ? e[i] : 1.0f;
        }
        vectormath::logInPlace (ratio, n);
        vectormath::logInPlace (level, n);

        for (int i = reductionFrom (ratio, level, heard, wanted, depth, n); i < n; ++i)
        {
            // 1 while the key is at its held peak, 0 once it is 24 dB under it;
            // 0 at -60 dB, 1 from -50 dB.
            const float closeness = std::min (std::max (1.0f - lnToDb * ratio[i] / 24.0f, 0.0f), 1.0f);
            const float loudness = std::min (std::max ((lnToDb * level[i] + 60.0f) / 10.0f, 0.0f), 1.0f);
            const float share = closeness * loudness;
            heard[i] = share > 0.0f ? heard[i] : 0;
            wanted[i] = heard[i] != 0 ? -depth * share * dbToLn : 0.0f;
        }
        vectormath::expInPlace (wanted, n);
        for (int i = 0; i < n; ++i)
            wanted[i] = heard[i] != 0 ? wanted[i] : 1.0f;

        const int next = start + chunk;
        const int nextN = next < numSamples ? std::min (chunk, numSamples - next) : 0;
        int i = 0;
        for (; i < nextN && i < n; ++i)
        {
            envelopeStep (next + i, slot ^ 1, i);
            gainStep (i);
        }
        for (int j = i; j < nextN; ++j)
            envelopeStep (next + j, slot ^ 1, j);
        for (; i < n; ++i)
            gainStep (i);

        for (int j = 0; j < n; ++j)
            left[start + j] *= gains[j];
        if (right != nullptr)
            for (int j = 0; j < n; ++j)
                right[start + j] *= gains[j];
    }

    keyEnvelope = envelope;
    keyPeak = peak;
    gain = g;
    minimumGain = smallest; });
    float smallest = minimumGain;

    // A non-finite key would hold the envelope there; start it afresh.
    if (! std::isfinite (keyEnvelope) || ! std::isfinite (keyPeak) || ! std::isfinite (gain))
    {
        keyEnvelope = keyPeak = 0.0f;
        gain = 1.0f;
        smallest = 1.0f;
    }

    gainReductionDb = smallest < 1.0f ? -lnToDb * std::log (smallest) : 0.0f;
}
