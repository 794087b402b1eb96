#pragma once

#include "dsp/MeterValue.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Momentary, short-term and integrated loudness of a stereo signal after
// BS.1770, with the integrated value gated through a 0.1 LU histogram so that
// memory and time per block stay constant. -100 means no value.
struct LoudnessMeter
{
    struct Stage
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    static constexpr int ringBlocks = 30;
    static constexpr int numBins = 800;

    LoudnessMeter() = default;

    void prepare (double sampleRate);
    void reset();
    void process (const float* left, const float* right, int numSamples);
    double meanOfLastBlocks (int n) const noexcept;

    Stage stages[2];
    double state[2][2][2] = {}; // [channel][stage][s1, s2]

    int blockLength = 4800;
    int samplesInBlock = 0;
    double blockSum = 0.0;

    double blockRing[ringBlocks] = {};
    int ringIndex = 0;
    int blocksFilled = 0;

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

private:
    void finishBlock() noexcept;
};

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
        const __m128d y = _mm_add_pd (_mm_mul_pd (b0[st], x), s0[st]);
        s0[st] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1[st], x), _mm_mul_pd (a1[st], y)), s1[st]);
        s1[st] = _mm_sub_pd (_mm_mul_pd (b2[st], x), _mm_mul_pd (a2[st], y));
        x = y;
    }
    const __m128d squares = _mm_mul_pd (x, x);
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
        meter->blockSum = sum;
        meter->samplesInBlock = inBlock;
        meter->finishBlock();
        sum = meter->blockSum;
        inBlock = meter->samplesInBlock;
    }
}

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
