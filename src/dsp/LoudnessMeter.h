/*
 * Declares a loudness meter together with two feeders that let another loop drive it sample by
 * sample. A feeder copies the running sum, block position and filter state out of the meter,
 * filters and squares each pushed pair, and hands over to finishBlock() when a block is full. Its
 * finish() writes everything back, so it must be called before the meter is used in any other way.
 * Both feeders leave the state in the same layout, so either can continue where the other stopped.
 */
#pragma once

#include "dsp/MeterValue.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TV_LOUDNESS_WIDE 1
#include <immintrin.h>
#define TV_LOUDNESS_AVX2 __attribute__ ((target ("avx2")))
#endif

// Momentary, short-term and integrated loudness of a stereo signal after
// BS.1770, with the integrated value gated through a 0.1 LU histogram so that
// memory and time per block stay constant. -100 means no value.
struct LoudnessMeter
{
    // Coefficients of one second-order filter, scaled so that a0 is 1. The defaults pass the
    // signal unchanged.
    struct Stage
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    // Thirty blocks of 0.1 s: the three seconds behind the short-term value.
    static constexpr int ringBlocks = 30;
    // Steps of 0.1 from -70 up to 10; louder blocks go into the last bin.
    static constexpr int numBins = 800;

    LoudnessMeter() = default;

    void prepare (double sampleRate);
    void reset();
    void process (const float* left, const float* right, int numSamples);
    double meanOfLastBlocks (int n) const noexcept;

    Stage stages[2];
    double state[2][2][2] = {}; // [channel][stage][s1, s2]

    int blockLength = 4800;
    // A block may span several process() calls, so its position and sum are kept between them.
    int samplesInBlock = 0;
    double blockSum = 0.0;

    double blockRing[ringBlocks] = {};
    int ringIndex = 0;
    int blocksFilled = 0;

    // For each level step, the sum of the mean squares and the number of blocks that fell there.
    double binSum[numBins] = {};
    int binCount[numBins] = {};

    MeterValue<float> momentary { -100.0f };
    MeterValue<float> shortTerm { -100.0f };
    MeterValue<float> integrated { -100.0f };

    // Takes samples one at a time, so that another loop can feed it in step
    // with its own work; the filter state stays in locals until finish().
    struct Feeder
    {
        explicit Feeder (LoudnessMeter* m) noexcept;
        void push (float left, float right) noexcept;
        void finish() noexcept;

        // Not owned. It must outlive the feeder, and its own sum and filter state are out of date
        // until finish().
        LoudnessMeter* meter;
        double sum;
        int inBlock, length;
#if defined(__SSE2__)
        // Both channels side by side, each lane as the plain loop.
        __m128d b0[2], b1[2], b2[2], a1[2], a2[2], s0[2], s1[2];
#else
        double s[2][2][2];
#endif
    };

#if defined(TV_LOUDNESS_WIDE)
    // As Feeder, for code built for AVX2 (chosen through widevectors): both
    // filter stages in one four-wide step, the second a sample behind the
    // first, each lane computing exactly what Feeder computes.
    struct WideFeeder
    {
        TV_LOUDNESS_AVX2 explicit WideFeeder (LoudnessMeter* m) noexcept;
        TV_LOUDNESS_AVX2 void push (float left, float right) noexcept;
        TV_LOUDNESS_AVX2 void finish() noexcept;

        LoudnessMeter* meter;
        double sum;
        int inBlock, length;
        bool primed = false; // a first stage's output waits for the second stage
        // Lanes: left and right of the first stage, then of the second.
        __m256d b0, b1, b2, a1, a2, s0, s1;
        __m128d waiting;

    private:
        TV_LOUDNESS_AVX2 void addSquares (__m128d y) noexcept;
    };
#endif

private:
    void finishBlock() noexcept;
    void processWide (const float* left, const float* right, int numSamples);
};

// Takes over in the middle of a block where the last feeder stopped.
inline LoudnessMeter::Feeder::Feeder (LoudnessMeter* m) noexcept
    : meter (m)
    , sum (m->blockSum)
    , inBlock (m->samplesInBlock)
    , length (m->blockLength)
{
#if defined(__SSE2__)
    for (int st = 0; st < 2; ++st)
    {
        const auto& c = m->stages[st];
        b0[st] = _mm_set1_pd (c.b0);
        b1[st] = _mm_set1_pd (c.b1);
        b2[st] = _mm_set1_pd (c.b2);
        a1[st] = _mm_set1_pd (c.a1);
        a2[st] = _mm_set1_pd (c.a2);
        // The set intrinsic takes the high lane first, so left is in the low lane and right in the
        // high one.
        s0[st] = _mm_set_pd (m->state[1][st][0], m->state[0][st][0]);
        s1[st] = _mm_set_pd (m->state[1][st][1], m->state[0][st][1]);
    }
#else
    for (int ch = 0; ch < 2; ++ch)
        for (int st = 0; st < 2; ++st)
            for (int k = 0; k < 2; ++k)
                s[ch][st][k] = m->state[ch][st][k];
#endif
}

inline void LoudnessMeter::Feeder::push (float left, float right) noexcept
{
#if defined(__SSE2__)
    __m128d x = _mm_set_pd ((double) right, (double) left);
    for (int st = 0; st < 2; ++st)
    {
        // Transposed direct form II: the output needs only s0, and s0 must be renewed before s1
        // because it uses the old s1.
        const __m128d y = _mm_add_pd (_mm_mul_pd (b0[st], x), s0[st]);
        s0[st] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1[st], x), _mm_mul_pd (a1[st], y)), s1[st]);
        s1[st] = _mm_sub_pd (_mm_mul_pd (b2[st], x), _mm_mul_pd (a2[st], y));
        x = y;
    }
    const __m128d squares = _mm_mul_pd (x, x);
    // Left is added before right, as in the plain loop, so the sum rounds the same way.
    sum += _mm_cvtsd_f64 (squares);
    sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
#else
    const float in[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        double x = in[ch];
        for (int st = 0; st < 2; ++st)
        {
            const auto& c = meter->stages[st];
            double* z = s[ch][st];
            const double y = c.b0 * x + z[0];
            z[0] = c.b1 * x - c.a1 * y + z[1];
            z[1] = c.b2 * x - c.a2 * y;
            x = y;
        }
        sum += x * x;
    }
#endif

    if (++inBlock >= length)
    {
        // finishBlock() works on the meter's members, so the sum goes out first and the cleared
        // values are read back after it.
        meter->blockSum = sum;
        meter->samplesInBlock = inBlock;
        meter->finishBlock();
        sum = meter->blockSum;
        inBlock = meter->samplesInBlock;
    }
}

// Without this call, the samples since the last full block and the filter state would be lost.
inline void LoudnessMeter::Feeder::finish() noexcept
{
    meter->blockSum = sum;
    meter->samplesInBlock = inBlock;
#if defined(__SSE2__)
    for (int st = 0; st < 2; ++st)
    {
        double lanes[2];
        _mm_storeu_pd (lanes, s0[st]);
        meter->state[0][st][0] = lanes[0];
        meter->state[1][st][0] = lanes[1];
        _mm_storeu_pd (lanes, s1[st]);
        meter->state[0][st][1] = lanes[0];
        meter->state[1][st][1] = lanes[1];
    }
#else
    for (int ch = 0; ch < 2; ++ch)
        for (int st = 0; st < 2; ++st)
            for (int k = 0; k < 2; ++k)
                meter->state[ch][st][k] = s[ch][st][k];
#endif
}

#if defined(TV_LOUDNESS_WIDE)
TV_LOUDNESS_AVX2 inline LoudnessMeter::WideFeeder::WideFeeder (LoudnessMeter* m) noexcept
    : meter (m)
    , sum (m->blockSum)
    , inBlock (m->samplesInBlock)
    , length (m->blockLength)
{
    const auto& p = m->stages[0];
    const auto& q = m->stages[1];
    // Lanes from low to high are left and right of the first stage, then left and right of the
    // second.
    b0 = _mm256_set_pd (q.b0, q.b0, p.b0, p.b0);
    b1 = _mm256_set_pd (q.b1, q.b1, p.b1, p.b1);
    b2 = _mm256_set_pd (q.b2, q.b2, p.b2, p.b2);
    a1 = _mm256_set_pd (q.a1, q.a1, p.a1, p.a1);
    a2 = _mm256_set_pd (q.a2, q.a2, p.a2, p.a2);
    const auto& z = m->state;
    s0 = _mm256_set_pd (z[1][1][0], z[0][1][0], z[1][0][0], z[0][0][0]);
    s1 = _mm256_set_pd (z[1][1][1], z[0][1][1], z[1][0][1], z[0][0][1]);
    waiting = _mm_setzero_pd();
}

// Counts a sample only once the second stage is done with it, so blocks end on the same sample as
// with Feeder.
TV_LOUDNESS_AVX2 inline void LoudnessMeter::WideFeeder::addSquares (__m128d y) noexcept
{
    const __m128d squares = _mm_mul_pd (y, y);
    sum += _mm_cvtsd_f64 (squares);
    sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
    if (++inBlock >= length)
    {
        meter->blockSum = sum;
        meter->samplesInBlock = inBlock;
        meter->finishBlock();
        sum = meter->blockSum;
        inBlock = meter->samplesInBlock;
    }
}

// The second stage needs the first one's output, so it works on the previous sample instead, and
// all four lanes are independent. After three pushes two samples have been counted; finish()
// counts the third.
TV_LOUDNESS_AVX2 inline void LoudnessMeter::WideFeeder::push (float left, float right) noexcept
{
    const __m128d in = _mm_set_pd ((double) right, (double) left);
    if (! primed)
    {
        // The first sample has no second stage to go with it yet.
        const __m256d x = _mm256_set_m128d (_mm_setzero_pd(), in);
        const __m256d y = _mm256_add_pd (_mm256_mul_pd (b0, x), s0);
        const __m256d n0 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1, x), _mm256_mul_pd (a1, y)), s1);
        const __m256d n1 = _mm256_sub_pd (_mm256_mul_pd (b2, x), _mm256_mul_pd (a2, y));
        // Mask 0x3 takes the new state for the two low lanes only. The second stage has had no
        // sample yet and must keep its old state.
        s0 = _mm256_blend_pd (s0, n0, 0x3);
        s1 = _mm256_blend_pd (s1, n1, 0x3);
        waiting = _mm256_castpd256_pd128 (y);
        primed = true;
        return;
    }
    const __m256d x = _mm256_set_m128d (waiting, in);
    const __m256d y = _mm256_add_pd (_mm256_mul_pd (b0, x), s0);
    s0 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1, x), _mm256_mul_pd (a1, y)), s1);
    s1 = _mm256_sub_pd (_mm256_mul_pd (b2, x), _mm256_mul_pd (a2, y));
    waiting = _mm256_castpd256_pd128 (y);
    // The high half is the fully filtered previous sample.
    addSquares (_mm256_extractf128_pd (y, 1));
}

// Brings the second stage level with the first before saving, so that the stored state belongs to
// one point in time. With nothing pushed, it just writes back what was loaded.
TV_LOUDNESS_AVX2 inline void LoudnessMeter::WideFeeder::finish() noexcept
{
    if (primed)
    {
        // The second stage catches up with the last sample.
        const __m256d x = _mm256_set_m128d (waiting, _mm_setzero_pd());
        const __m256d y = _mm256_add_pd (_mm256_mul_pd (b0, x), s0);
        const __m256d n0 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1, x), _mm256_mul_pd (a1, y)), s1);
        const __m256d n1 = _mm256_sub_pd (_mm256_mul_pd (b2, x), _mm256_mul_pd (a2, y));
        // Mask 0xc takes only the two high lanes; the first stage already has this sample, and the
        // zeros fed to it here must not change its state.
        s0 = _mm256_blend_pd (s0, n0, 0xc);
        s1 = _mm256_blend_pd (s1, n1, 0xc);
        // Cleared so that a second finish() would not count the last sample twice.
        primed = false;
        addSquares (_mm256_extractf128_pd (y, 1));
    }
    meter->blockSum = sum;
    meter->samplesInBlock = inBlock;
    double lanes[4];
    _mm256_storeu_pd (lanes, s0);
    // Unpacks the lanes to [channel][stage], the reverse of the order in the constructor.
    meter->state[0][0][0] = lanes[0];
    meter->state[1][0][0] = lanes[1];
    meter->state[0][1][0] = lanes[2];
    meter->state[1][1][0] = lanes[3];
    _mm256_storeu_pd (lanes, s1);
    meter->state[0][0][1] = lanes[0];
    meter->state[1][0][1] = lanes[1];
    meter->state[0][1][1] = lanes[2];
    meter->state[1][1][1] = lanes[3];
}
#endif
