#include "dsp/MultibandCompressor.h"

#include "dsp/CompressorLanes.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "dsp/WideVectors.h"

#include <immintrin.h>
#define TV_MULTIBAND_WIDE 1
#else
#define TV_MULTIBAND_WIDE 0
#endif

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

#if defined(__SSE2__)
namespace
{
// The filters above with the left channel in the low lane and the right one
// in the high lane: every lane does exactly the scalar arithmetic.
struct VecCoefficients
{
    __m128d a1, a2, a3, two;
    explicit VecCoefficients (const MultibandCompressor::Coefficients& c)
        : a1 (_mm_set1_pd (c.a1))
        , a2 (_mm_set1_pd (c.a2))
        , a3 (_mm_set1_pd (c.a3))
        , two (_mm_set1_pd (2.0))
    {
        // Hidden from the compiler so that doubling stays a multiplication
        // (the same bits as an addition): the adders are the busier units.
        __asm__(""
                : "+x"(two));
    }
};

struct VecSection
{
    __m128d s1, s2;
};

VecSection load (const MultibandCompressor::Section& l, const MultibandCompressor::Section& r) noexcept
{
    return { _mm_set_pd (r.s1, l.s1), _mm_set_pd (r.s2, l.s2) };
}

void store (const VecSection& v, MultibandCompressor::Section& l, MultibandCompressor::Section& r) noexcept
{
    double lanes[2];
    _mm_storeu_pd (lanes, v.s1);
    l.s1 = lanes[0];
    r.s1 = lanes[1];
    _mm_storeu_pd (lanes, v.s2);
    l.s2 = lanes[0];
    r.s2 = lanes[1];
}

inline void svf2 (const VecCoefficients& c, VecSection& s, __m128d x, __m128d& band, __m128d& low) noexcept
{
    const __m128d two = c.two;
    const __m128d t = _mm_sub_pd (x, s.s2);
    band = _mm_add_pd (_mm_mul_pd (c.a1, s.s1), _mm_mul_pd (c.a2, t));
    low = _mm_add_pd (_mm_add_pd (s.s2, _mm_mul_pd (c.a2, s.s1)), _mm_mul_pd (c.a3, t));
    s.s1 = _mm_sub_pd (_mm_mul_pd (two, band), s.s1);
    s.s2 = _mm_sub_pd (_mm_mul_pd (two, low), s.s2);
}

inline __m128d allpass2 (const VecCoefficients& c, VecSection& s, __m128d x) noexcept
{
    __m128d band, low;
    svf2 (c, s, x, band, low);
    return _mm_sub_pd (x, _mm_mul_pd (_mm_set1_pd (2.0 * root2), band));
}

struct VecSplit
{
    VecSection first, low, high;
};

inline void split2 (const VecCoefficients& c, VecSplit& state, __m128d x, __m128d& low, __m128d& high) noexcept
{
    const __m128d r2 = _mm_set1_pd (root2);
    __m128d band, lp;
    svf2 (c, state.first, x, band, lp);
    const __m128d hp = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (r2, band)), lp);
    __m128d band2, low2;
    svf2 (c, state.low, lp, band2, low2);
    low = low2;
    __m128d band3, low3;
    svf2 (c, state.high, hp, band3, low3);
    high = _mm_sub_pd (_mm_sub_pd (hp, _mm_mul_pd (r2, band3)), low3);
}

inline void storePair (__m128d v, float* l, float* r, int j) noexcept
{
    float lanes[4];
    _mm_storeu_ps (lanes, _mm_cvtpd_ps (v));
    l[j] = lanes[0];
    r[j] = lanes[1];
}
} // namespace

namespace
{
void splitNarrow (const VecCoefficients& c0, const VecCoefficients& c1, const VecCoefficients& c2, VecSplit (&split)[3],
                  VecSection& apLow, VecSection& apHigh, const float* left, const float* right, int numSamples,
                  std::vector<float> (&work)[MultibandCompressor::numBands][2]) noexcept
{
    for (int j = 0; j < numSamples; ++j)
    {
        const __m128d x = _mm_set_pd ((double) right[j], (double) left[j]);
        __m128d lowPart, highPart;
        split2 (c1, split[1], x, lowPart, highPart);
        lowPart = allpass2 (c2, apLow, lowPart);
        highPart = allpass2 (c0, apHigh, highPart);
        __m128d v0, v1, v2, v3;
        split2 (c0, split[0], lowPart, v0, v1);
        split2 (c2, split[2], highPart, v2, v3);
        storePair (v0, work[0][0].data(), work[0][1].data(), j);
        storePair (v1, work[1][0].data(), work[1][1].data(), j);
        storePair (v2, work[2][0].data(), work[2][1].data(), j);
        storePair (v3, work[3][0].data(), work[3][1].data(), j);
    }
}
} // namespace

#if TV_MULTIBAND_WIDE
namespace
{
// After the middle crossover, the low and the high part go through the same
// steps with different coefficients: the two pairs side by side in one AVX
// register, lanes low-left, low-right, high-left, high-right. Each lane still
// does exactly the scalar arithmetic (the target leaves FMA out).
#define TV_WIDE __attribute__ ((target ("avx2"), always_inline)) inline

struct WideCoefficients
{
    __m256d a1, a2, a3, two;
};

TV_WIDE WideCoefficients wideCoefficients (const MultibandCompressor::Coefficients& low, const MultibandCompressor::Coefficients& high) noexcept
{
    __m256d two = _mm256_set1_pd (2.0);
    __asm__(""
            : "+x"(two)); // as in VecCoefficients
    return { _mm256_set_pd (high.a1, high.a1, low.a1, low.a1), _mm256_set_pd (high.a2, high.a2, low.a2, low.a2),
             _mm256_set_pd (high.a3, high.a3, low.a3, low.a3), two };
}

struct WideSection
{
    __m256d s1, s2;
};

TV_WIDE WideSection wideLoad (const VecSection& low, const VecSection& high) noexcept
{
    return { _mm256_insertf128_pd (_mm256_castpd128_pd256 (low.s1), high.s1, 1),
             _mm256_insertf128_pd (_mm256_castpd128_pd256 (low.s2), high.s2, 1) };
}

TV_WIDE void wideStore (const WideSection& w, VecSection& low, VecSection& high) noexcept
{
    low = { _mm256_castpd256_pd128 (w.s1), _mm256_castpd256_pd128 (w.s2) };
    high = { _mm256_extractf128_pd (w.s1, 1), _mm256_extractf128_pd (w.s2, 1) };
}

TV_WIDE void svf4 (const WideCoefficients& c, WideSection& s, __m256d x, __m256d& band, __m256d& low) noexcept
{
    const __m256d two = c.two;
    const __m256d t = _mm256_sub_pd (x, s.s2);
    band = _mm256_add_pd (_mm256_mul_pd (c.a1, s.s1), _mm256_mul_pd (c.a2, t));
    low = _mm256_add_pd (_mm256_add_pd (s.s2, _mm256_mul_pd (c.a2, s.s1)), _mm256_mul_pd (c.a3, t));
    s.s1 = _mm256_sub_pd (_mm256_mul_pd (two, band), s.s1);
    s.s2 = _mm256_sub_pd (_mm256_mul_pd (two, low), s.s2);
}

TV_WIDE __m256d allpass4 (const WideCoefficients& c, WideSection& s, __m256d x) noexcept
{
    __m256d band, low;
    svf4 (c, s, x, band, low);
    return _mm256_sub_pd (x, _mm256_mul_pd (_mm256_set1_pd (2.0 * root2), band));
}

__attribute__ ((target ("avx2"))) void splitWide (const VecCoefficients& c1, const MultibandCompressor::Coefficients (&crossovers)[3],
                                                  VecSplit (&split)[3], VecSection& apLow, VecSection& apHigh,
                                                  const float* left, const float* right, int numSamples,
                                                  std::vector<float> (&work)[MultibandCompressor::numBands][2]) noexcept
{
    // Allpass: c2 on the low part, c0 on the high; split: c0 on the low, c2 on the high.
    const WideCoefficients allpassC = wideCoefficients (crossovers[2], crossovers[0]);
    const WideCoefficients splitC = wideCoefficients (crossovers[0], crossovers[2]);
    WideSection ap = wideLoad (apLow, apHigh);
    WideSection outer[3] = { wideLoad (split[0].first, split[2].first), wideLoad (split[0].low, split[2].low),
                             wideLoad (split[0].high, split[2].high) };
    float* w0[2] = { work[0][0].data(), work[0][1].data() };
    float* w1[2] = { work[1][0].data(), work[1][1].data() };
    float* w2[2] = { work[2][0].data(), work[2][1].data() };
    float* w3[2] = { work[3][0].data(), work[3][1].data() };

    // Three steps per sample: the middle crossover; the all-passes with the
    // outer crossovers' first sections; their low-pass and high-pass sections.
    // They run some samples apart in one loop, so the processor works on
    // three independent chains at once; every sample sees the same arithmetic.
    constexpr int lead = 8, runLength = 64; // runLength: slots of the hand-over rings
    alignas (32) double parts[runLength][4];
    alignas (32) double lowParts[runLength][4];
    alignas (32) double highParts[runLength][4];
    VecSplit middle = split[1];
    const WideCoefficients middleC = wideCoefficients (crossovers[1], crossovers[1]);
    WideSection second = wideLoad (middle.low, middle.high);
    const __m128d r2 = _mm_set1_pd (root2);
    const __m256d wideR2 = _mm256_set1_pd (root2);

    for (int j = -2 * lead; j < numSamples; ++j)
    {
        const int j1 = j + 2 * lead, j2 = j + lead;
        if (j1 < numSamples)
        {
            const __m128d x = _mm_set_pd ((double) right[j1], (double) left[j1]);
            __m128d band, lp;
            svf2 (c1, middle.first, x, band, lp);
            const __m128d hp = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (r2, band)), lp);
            const __m256d in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (lp), hp, 1);
            __m256d band2, low2;
            svf4 (middleC, second, in, band2, low2);
            const __m256d high = _mm256_sub_pd (_mm256_sub_pd (in, _mm256_mul_pd (wideR2, band2)), low2);
            _mm256_store_pd (parts[j1 & (runLength - 1)], _mm256_blend_pd (low2, high, 0xc));
        }
        if (j2 >= 0 && j2 < numSamples)
        {
            const int slot = j2 & (runLength - 1);
            const __m256d x = allpass4 (allpassC, ap, _mm256_load_pd (parts[slot]));
            __m256d band, lp;
            svf4 (splitC, outer[0], x, band, lp);
            _mm256_store_pd (lowParts[slot], lp);
            _mm256_store_pd (highParts[slot], _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (wideR2, band)), lp));
        }
        if (j >= 0)
        {
            const int slot = j & (runLength - 1);
            const __m256d hp = _mm256_load_pd (highParts[slot]);
            __m256d band2, lows; // v0 | v2
            svf4 (splitC, outer[1], _mm256_load_pd (lowParts[slot]), band2, lows);
            __m256d band3, low3;
            svf4 (splitC, outer[2], hp, band3, low3);
            const __m256d highs = _mm256_sub_pd (_mm256_sub_pd (hp, _mm256_mul_pd (wideR2, band3)), low3); // v1 | v3
            float a[4], b[4];
            _mm_storeu_ps (a, _mm256_cvtpd_ps (lows));
            _mm_storeu_ps (b, _mm256_cvtpd_ps (highs));
            w0[0][j] = a[0];
            w0[1][j] = a[1];
            w2[0][j] = a[2];
            w2[1][j] = a[3];
            w1[0][j] = b[0];
            w1[1][j] = b[1];
            w3[0][j] = b[2];
            w3[1][j] = b[3];
        }
    }

    wideStore (second, middle.low, middle.high);
    split[1] = middle;
    wideStore (ap, apLow, apHigh);
    wideStore (outer[0], split[0].first, split[2].first);
    wideStore (outer[1], split[0].low, split[2].low);
    wideStore (outer[2], split[0].high, split[2].high);
}
#undef TV_WIDE
} // namespace
#endif

void MultibandCompressor::splitBoth (const float* left, const float* right, int numSamples) noexcept
{
    auto& L = channels[0];
    auto& R = channels[1];
    const VecCoefficients c0 (crossovers[0]), c1 (crossovers[1]), c2 (crossovers[2]);
    VecSplit split[3];
    for (int i = 0; i < 3; ++i)
        split[i] = { load (L.split[i].first, R.split[i].first), load (L.split[i].low, R.split[i].low),
                     load (L.split[i].high, R.split[i].high) };
    VecSection apLow = load (L.allpassLow, R.allpassLow);
    VecSection apHigh = load (L.allpassHigh, R.allpassHigh);

#if TV_MULTIBAND_WIDE
    if (widevectors::available())
        splitWide (c1, crossovers, split, apLow, apHigh, left, right, numSamples, work);
    else
#endif
        splitNarrow (c0, c1, c2, split, apLow, apHigh, left, right, numSamples, work);

    for (int i = 0; i < 3; ++i)
    {
        store (split[i].first, L.split[i].first, R.split[i].first);
        store (split[i].low, L.split[i].low, R.split[i].low);
        store (split[i].high, L.split[i].high, R.split[i].high);
    }
    store (apLow, L.allpassLow, R.allpassLow);
    store (apHigh, L.allpassHigh, R.allpassHigh);
}
#endif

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

bool MultibandCompressor::beginPiece() noexcept
{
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
        return false;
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
    return true;
}

void MultibandCompressor::processPiece (float* left, float* right, int numSamples)
{
    if (numSamples < 1 || ! beginPiece())
        return;

#if defined(__SSE2__)
    splitBoth (left, right, numSamples);
#else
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
            splitLR4 (crossovers[1], state.split[1], (double) (ch == 0 ? left : right)[j], lowPart, highPart);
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

#endif

    float* const bandLeft[numBands] = { work[0][0].data(), work[1][0].data(), work[2][0].data(), work[3][0].data() };
    float* const bandRight[numBands] = { work[0][1].data(), work[1][1].data(), work[2][1].data(), work[3][1].data() };
    if (splitOnly)
        endPiece (nullptr, nullptr, left, right, numSamples);
    else
        endPiece (&bandLeft, &bandRight, left, right, numSamples);
}

void MultibandCompressor::compressSplit (float* const (&bandLeft)[numBands], float* const (&bandRight)[numBands],
                                         float* left, float* right, int numSamples) noexcept
{
    if (numSamples >= 1 && beginPiece())
        endPiece (&bandLeft, &bandRight, left, right, numSamples);
}

void MultibandCompressor::endPiece (Bands bandLeft, Bands bandRight, float* left, float* right, int numSamples) noexcept
{
    const double targetMix = settings.on ? 1.0 : 0.0;
    const bool soloed = anySolo (settings);
    double target[numBands];
    for (int k = 0; k < numBands; ++k)
        target[k] = audibleTarget (settings, k, soloed);
    if (bandLeft == nullptr)
    {
        // Split only: the bands' compressors and sum run elsewhere, with a
        // twin that takes the same steps.
        currentMix = targetMix;
        std::copy (target, target + numBands, currentAudible);
        return;
    }

    static_assert (numBands == compressorlanes::lanes, "one band per lane");
    compressorlanes::process (bands, *bandLeft, *bandRight, numSamples);
    for (int k = 0; k < numBands; ++k)
        bandGainReductionDb[k].store (bands[k].gainReductionDb.load());

    float* io[2] = { left, right };
    double step[numBands];
    const double w = 1.0 / numSamples;
    for (int k = 0; k < numBands; ++k)
        step[k] = (target[k] - currentAudible[k]) * w;
    const double mixStep = (targetMix - currentMix) * w;

    bool steady = mixStep == 0.0;
    for (int k = 0; k < numBands; ++k)
        steady = steady && step[k] == 0.0;

    // Nothing moving: every sample sees the same amounts, so the loop runs
    // along the samples (the compiler lays it across vector lanes).
    for (int ch = 0; steady && ch < 2; ++ch)
    {
        const double mix = currentMix;
        const double a0 = currentAudible[0], a1 = currentAudible[1], a2 = currentAudible[2], a3 = currentAudible[3];
        const float* const* bandsOf = *(ch == 0 ? bandLeft : bandRight);
        const float* const b0 = bandsOf[0];
        const float* const b1 = bandsOf[1];
        const float* const b2 = bandsOf[2];
        const float* const b3 = bandsOf[3];
        float* const out = io[ch];
        for (int j = 0; j < numSamples; ++j)
        {
            double sum = 0.0;
            sum += a0 * (double) b0[j];
            sum += a1 * (double) b1[j];
            sum += a2 * (double) b2[j];
            sum += a3 * (double) b3[j];
            const double in = out[j];
            out[j] = (float) (in + mix * (sum - in));
        }
    }

    for (int ch = 0; ! steady && ch < 2; ++ch)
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
                sum += audible[k] * (double) (*(ch == 0 ? bandLeft : bandRight))[k][j];
            }
            const double in = out[j];
            out[j] = (float) (in + mix * (sum - in));
        }
    }

    currentMix = targetMix;
    std::copy (target, target + numBands, currentAudible);
}
