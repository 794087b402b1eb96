#include "dsp/DeEsser.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using dspmath::sqrt2;

namespace
{
// Both channels side by side; a single channel runs with silence beside it.
typedef double Pair __attribute__ ((vector_size (16)));
// Four samples side by side, one AVX register in the AVX2 copy, two in the
// plain one, with the same arithmetic in each lane either way.
typedef double Quad __attribute__ ((vector_size (32)));
// Helpers that pass such vectors are always inlined, so no call ever does.
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr int chunk = 64;

// Per sample: the shelf's gain factor B, then its linear state update
// s' = A s + B x and output y = C s + D x.
struct ShelfSteps
{
    double b[chunk], a11[chunk], a12[chunk], a21[chunk], a22[chunk], b1[chunk], b2[chunk], c1[chunk], c2[chunk], d[chunk];
};

__attribute__ ((always_inline)) inline Quad at (const double* p) noexcept
{
    Quad q;
    std::memcpy (&q, p, sizeof (q));
    return q;
}

__attribute__ ((always_inline)) inline void put (double* p, Quad q) noexcept { std::memcpy (p, &q, sizeof (q)); }

__attribute__ ((always_inline)) inline void shelfStepsBody (ShelfSteps& s, int n, double g) noexcept
{
    const Quad one = { 1.0, 1.0, 1.0, 1.0 }, two = one + one;
    for (int i = 0; i < n; i += 4)
    {
        const Quad b = at (s.b + i);
        const Quad gs = b * g;
        const Quad s1 = one / ((gs + sqrt2) * gs + one);
        const Quad s2 = s1 * gs;
        const Quad s3 = s2 * gs;
        const Quad aa = b * b;
        const Quad m0 = aa * aa;
        const Quad m1 = sqrt2 * (one - aa) * aa;
        const Quad m2 = one - aa * aa;
        put (s.a11 + i, two * s1 - one);
        put (s.a12 + i, -two * s2);
        put (s.a21 + i, two * s2);
        put (s.a22 + i, one - two * s3);
        put (s.b1 + i, two * s2);
        put (s.b2 + i, two * s3);
        put (s.c1 + i, m1 * s1 + m2 * s2);
        put (s.c2 + i, m2 * (one - s3) - m1 * s2);
        put (s.d + i, m0 + m1 * s2 + m2 * s3);
    }
}

void shelfStepsNarrow (ShelfSteps& s, int n, double g) noexcept { shelfStepsBody (s, n, g); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_DEESSER_WIDE 1
__attribute__ ((target ("avx2"))) void shelfStepsWide (ShelfSteps& s, int n, double g) noexcept
{
    shelfStepsBody (s, n, g);
}
#else
#define TV_DEESSER_WIDE 0
#endif

// n is taken up to whole fours: b must be filled that far.
void makeShelfSteps (ShelfSteps& s, int n, double g) noexcept
{
#if TV_DEESSER_WIDE
    if (widevectors::available())
    {
        shelfStepsWide (s, n, g);
        return;
    }
#endif
    shelfStepsNarrow (s, n, g);
}
} // namespace

void DeEsser::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    settled = false;
    updateCoefficients();
    clearState();
    gainReductionDb = 0.0;
    peakMax = 0.0;
}

void DeEsser::clearState() noexcept
{
    for (int c = 0; c < 2; ++c)
        detectorIc1eq[c] = detectorIc2eq[c] = shelfIc1eq[c] = shelfIc2eq[c] = 0.0;
    peak = 0.0;
    gainReduction = 0.0;
}

void DeEsser::setSettings (const DeEsserSettings& newSettings) noexcept
{
    settings = newSettings;
    updateCoefficients();
    if (! settled)
    {
        mix = settings.on ? 1.0 : 0.0;
        settled = true;
    }
}

void DeEsser::updateCoefficients() noexcept
{
    const double fs = sampleRate;
    const double f = dspmath::limit (settings.freq, 200.0, 0.45 * fs);
    g = std::tan (dspmath::pi * f / fs);
    a1 = 1.0 / ((g + sqrt2) * g + 1.0);
    a2 = a1 * g;
    a3 = a1 * g * g;
    detectorForm.make (g, sqrt2, 0.0, -sqrt2, -1.0);
    attackCoefficient = 1.0 - std::exp (-1.0 / (0.0005 * fs));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (0.04 * fs));
    peakDecay = std::exp (-1.0 / (0.003 * fs));
}

void DeEsser::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;
    gainReductionDb = 0.0;
    peakMax = 0.0;

    const double targetMix = settings.on ? 1.0 : 0.0;
    if (mix <= 0.0 && targetMix <= 0.0)
    {
        clearState();
        return;
    }

    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    const double thresholdLevel = std::pow (10.0, settings.threshold / 20.0);
    const double range = dspmath::limit (settings.range, 0.0, 60.0);
    const double mixStep = (targetMix - mix) / numSamples;
    double largestApplied = 0.0;

    // The chunks' loops, compiled for AVX2 where the processor has it: the
    // same operations in the same order (no multiply-add is fused in this
    // file), in fewer instructions. What they keep running is local to them,
    // where no store to an array can reach it.
    widevectors::run ([&, thresholdLevel, range, mixStep]() noexcept
                      {
    double m = mix;
    double largest = 0.0;
    // A chunk at a time: the detector first (it hears only the input), then
    // the reduction, then the shelf, so the log and exp run as vectors. The
    // detector and its peak run a chunk ahead (the shelf never changes what
    // they hear), and the shelf a chunk behind (nothing it writes is heard
    // again), so the peak of the next chunk, the reduction of this one and
    // the shelf of the one before, three chains of dependent steps, run side
    // by side in one loop.
    double size[chunk], level[2][chunk], shelf[chunk];
    bool over[2][chunk], anyOver[2] {}, cut[2][chunk];
    ShelfSteps steps;
    const int count = right != nullptr ? 2 : 1;
    double peakNow = peak, reduction = gainReduction, peakLargest = 0.0;
    auto partAt = [&] (int start, float** part) noexcept
    {
        part[0] = left + start;
        part[1] = right != nullptr ? right + start : nullptr;
    };
    auto peakStep = [&] (int slot, int i) noexcept
    {
        peakNow = std::max (peakNow * peakDecay, size[i]);
        peakLargest = std::max (peakLargest, peakNow);
        over[slot][i] = peakNow > thresholdLevel;
        anyOver[slot] = anyOver[slot] || over[slot][i];
        level[slot][i] = over[slot][i] ? peakNow : 1.0;
    };
    auto reductionStep = [&] (int slot, int i) noexcept
    {
        m += mixStep;
        const double wanted = over[slot][i] ? std::min ((dspmath::lnToDb * level[slot][i] - settings.threshold) * 0.8, range) : 0.0;
        reduction += (wanted - reduction) * (wanted > reduction ? attackCoefficient : releaseCoefficient);
        if (reduction < 0.001 && wanted <= 0.0)
            reduction = 0.0;
        const double applied = reduction * m;
        largest = std::max (largest, applied);
        cut[slot][i] = applied > 0.0;
        shelf[i] = -applied * dspmath::dbToLn * 0.25;
    };

    // The chunk whose shelf is still to run, from its steps (cut in its slot).
    struct Pending
    {
        float* part[2] {};
        int n = 0, slot = 0;
    } pending;
    Pair z1 = { shelfIc1eq[0], shelfIc1eq[1] }, z2 = { shelfIc2eq[0], shelfIc2eq[1] };
    auto shelfStep = [&] (int k) noexcept
    {
        float* const l = pending.part[0];
        float* const r = pending.part[1];
        const Pair x = { (double) l[k], r != nullptr ? (double) r[k] : 0.0 };
        const Pair y = steps.d[k] * x + (steps.c1[k] * z1 + steps.c2[k] * z2);
        const Pair n1 = steps.b1[k] * x + (steps.a11[k] * z1 + steps.a12[k] * z2);
        const Pair n2 = steps.b2[k] * x + (steps.a21[k] * z1 + steps.a22[k] * z2);
        z1 = n1;
        z2 = n2;
        if (cut[pending.slot][k])
        {
            l[k] = (float) y[0];
            if (r != nullptr)
                r[k] = (float) y[1];
        }
    };
    auto finishShelf = [&] (int from) noexcept
    {
        for (int k = from; k < pending.n; ++k)
            shelfStep (k);
        pending.n = 0;
        shelfIc1eq[0] = z1[0], shelfIc1eq[1] = z1[1];
        shelfIc2eq[0] = z2[0], shelfIc2eq[1] = z2[1];
    };
    // The detector's state where this chunk's run started, and ended.
    double before1[2] = { detectorIc1eq[0], detectorIc1eq[1] }, before2[2] = { detectorIc2eq[0], detectorIc2eq[1] };
    double after1[2], after2[2];

    {
        float* part[2];
        partAt (0, part);
        const int n = std::min (chunk, numSamples);
        detectorForm.largestMagnitude (part, count, n, detectorIc1eq, detectorIc2eq, size);
        for (int i = 0; i < n; ++i)
            peakStep (0, i);
    }

    for (int start = 0, slot = 0; start < numSamples; start += chunk, slot ^= 1)
    {
        const int n = std::min (chunk, numSamples - start);
        float* part[2];
        partAt (start, part);

        for (int c = 0; c < count; ++c)
        {
            after1[c] = detectorIc1eq[c];
            after2[c] = detectorIc2eq[c];
        }

        const int next = start + chunk;
        const int nextN = next < numSamples ? std::min (chunk, numSamples - next) : 0;
        const int ahead = slot ^ 1;
        anyOver[ahead] = false;
        if (nextN > 0)
        {
            float* nextPart[2];
            partAt (next, nextPart);
            detectorForm.largestMagnitude (nextPart, count, nextN, detectorIc1eq, detectorIc2eq, size);
        }

        if (! anyOver[slot] && reduction == 0.0)
        {
            finishShelf (0);
            for (int i = 0; i < nextN; ++i)
                peakStep (ahead, i);
            // Nothing to take down: the reduction stays 0, the audio is not
            // changed, and the shelf only moves on at g, as the detector did
            // where the shelf has so far.
            if (mixStep != 0.0)
                for (int i = 0; i < n; ++i)
                    m += mixStep;
            bool shelfFollows = true;
            for (int c = 0; c < count; ++c)
                shelfFollows = shelfFollows && shelfIc1eq[c] == before1[c] && shelfIc2eq[c] == before2[c];
            if (shelfFollows)
            {
                for (int c = 0; c < count; ++c)
                    shelfIc1eq[c] = after1[c], shelfIc2eq[c] = after2[c];
            }
            else
            {
                detectorForm.advance (part, count, n, shelfIc1eq, shelfIc2eq);
            }
            z1 = Pair { shelfIc1eq[0], shelfIc1eq[1] };
            z2 = Pair { shelfIc2eq[0], shelfIc2eq[1] };
        }
        else
        {
            vectormath::logInPlace (level[slot], n);

            int i = 0;
            if (pending.n == chunk && n == chunk && nextN == chunk)
            {
                for (; i < chunk; ++i)
                {
                    peakStep (ahead, i);
                    reductionStep (slot, i);
                    shelfStep (i);
                }
                finishShelf (chunk);
            }
            else
            {
                finishShelf (0);
                for (; i < n && i < nextN; ++i)
                {
                    peakStep (ahead, i);
                    reductionStep (slot, i);
                }
                for (int j = i; j < nextN; ++j)
                    peakStep (ahead, j);
                for (; i < n; ++i)
                    reductionStep (slot, i);
            }
            vectormath::expInPlace (shelf, n); // B = 10^(-applied / 80)

            // High shelf at the detector frequency, -applied dB, Q 0.707: each
            // sample's shelf as a linear update of its state, worked out four at
            // a time (B = 1 where nothing is applied: the shelf at g without
            // gain, whose state still runs); then, with the next chunk, the
            // state runs through them.
            for (int k = 0; k < n; ++k)
                steps.b[k] = cut[slot][k] ? shelf[k] : 1.0;
            for (int k = n; k < ((n + 3) & ~3); ++k)
                steps.b[k] = 1.0;
            makeShelfSteps (steps, n, g);
            pending.part[0] = part[0];
            pending.part[1] = part[1];
            pending.n = n;
            pending.slot = slot;
        }

        for (int c = 0; c < count; ++c)
        {
            before1[c] = after1[c];
            before2[c] = after2[c];
        }
    }
    finishShelf (0);
    peak = peakNow;
    gainReduction = reduction;
    peakMax = peakLargest;
    largestApplied = largest; });

    mix = targetMix;
    gainReductionDb = largestApplied;

    // Non-finite input leaves the filters unusable; start them afresh.
    bool finite = std::isfinite (peak) && std::isfinite (gainReduction);
    for (int c = 0; c < 2; ++c)
        finite = finite && std::isfinite (detectorIc1eq[c] + detectorIc2eq[c] + shelfIc1eq[c] + shelfIc2eq[c]);
    if (! finite)
    {
        clearState();
        gainReductionDb = 0.0;
    }
}
