/*
 * Measures a track's left, right and cross energies and the energies of its mid signal in five
 * bands, and publishes the smoothed figures in slots that outlive their analysers. process() and
 * processTogether() sum one block, and finishBlock() then keeps the filter states, smooths and
 * publishes. measureStretches() repeats that arithmetic over whole stretches without an analyser
 * or a slot. The loops in process() and feedBlock() must stay alike step by step, and so must the
 * split frequencies in prepare() and measureStretches(), or the results stop matching bit for bit.
 */
#include "dsp/StageAnalyser.h"
#include "dsp/DspMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// The slots of every analyser's readings, in blocks of whole pages that live
// as long as the program: a slot given back may be read still by a reader
// that kept it, which then finds another track's values until it looks its
// track up again, never freed memory.
class ReadingsPool
{
public:
    // Hands out the slot given back last, or the first of a new block when none is free. The
    // values are zeroed here because a reused slot still holds its former analyser's last
    // readings.
    StageReadings& take()
    {
        std::lock_guard<std::mutex> hold (lock);
        if (freeSlots.empty())
        {
            blocks.push_back (std::make_unique<Block>());
            // Taken from the back: slots go out in address order.
            for (int i = slotsPerBlock; --i >= 0;)
                freeSlots.push_back (&blocks.back()->slots[i]);
            // Room for every slot: giving one back never allocates.
            freeSlots.reserve (blocks.size() * (size_t) slotsPerBlock);
        }
        auto& slot = *freeSlots.back();
        freeSlots.pop_back();
        slot.leftEnergy.store (0.0f, std::memory_order_relaxed);
        slot.rightEnergy.store (0.0f, std::memory_order_relaxed);
        slot.crossEnergy.store (0.0f, std::memory_order_relaxed);
        for (auto& b : slot.bandEnergy)
            b.store (0.0f, std::memory_order_relaxed);
        slot.updateCount.store (0, std::memory_order_relaxed);
        return slot;
    }

    // The slot keeps its values until take() zeroes them. Each taken slot may be given back only
    // once, or two analysers would end up sharing it.
    void giveBack (StageReadings& slot) noexcept
    {
        std::lock_guard<std::mutex> hold (lock);
        freeSlots.push_back (&slot);
    }

private:
    static constexpr int slotsPerBlock = 256;
    // A slot takes 64 bytes, so 256 of them fill 16384 bytes, exactly four pages of 4096.
    struct alignas (4096) Block
    {
        StageReadings slots[slotsPerBlock];
    };

    std::mutex lock;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<StageReadings*> freeSlots;
};

// Never destroyed: analysers made or destroyed during static destruction
// still find it.
ReadingsPool& readingsPool()
{
    static auto* pool = new ReadingsPool();
    return *pool;
}
} // namespace

// The slot is taken before the header's reference members are bound, since they refer to its
// fields and are declared after published.
StageAnalyser::StageAnalyser()
    : published (readingsPool().take())
{
    // Gives the filters working coefficients from the start; with the zeros they are declared
    // with, their states would never move.
    prepare (44100.0);
}

StageAnalyser::~StageAnalyser() { readingsPool().giveBack (published); }

// Restarts filters and smoothing from silence. It writes the same plain members as process(), so
// it must not run while another thread feeds this analyser.
void StageAnalyser::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    const double splits[4] = { 150.0, 600.0, 2500.0, 8000.0 };
    for (int i = 0; i < 4; ++i)
    {
        // Keeps each split below half the sample rate. At 4000 Hz the limit is 1800, so the upper
        // two splits coincide and the band between them reads zero.
        const double f = std::min (splits[i], 0.45 * sampleRate);
        c[i] = dspmath::onePoleCoefficient (f, sampleRate);
        s[i] = 0.0;
    }
    smoothLeft = smoothRight = smoothCross = 0.0;
    for (auto& b : smoothBand)
        b = 0.0;

    leftEnergy.store (0.0f, std::memory_order_relaxed);
    rightEnergy.store (0.0f, std::memory_order_relaxed);
    crossEnergy.store (0.0f, std::memory_order_relaxed);
    for (auto& b : bandEnergy)
        b.store (0.0f, std::memory_order_relaxed);
}

void StageAnalyser::process (const float* left, const float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples < 1)
        return;
    // The left, right and cross energies then come out equal.
    if (right == nullptr)
        right = left;

    double sumL = 0, sumR = 0, sumX = 0;
    double sumB[5] {};
    double s1 = s[0], s2 = s[1], s3 = s[2], s4 = s[3];

    for (int i = 0; i < numSamples; ++i)
    {
        const double l = left[i], r = right[i];
        const double m = (l + r) * 0.5;
        // Four one-pole low-passes run side by side on the mid signal, each with a higher split
        // than the one before.
        s1 += (m - s1) * c[0];
        s2 += (m - s2) * c[1];
        s3 += (m - s3) * c[2];
        s4 += (m - s4) * c[3];
        sumL += l * l;
        sumR += r * r;
        sumX += l * r;
        // Each band is the difference of two neighbouring low-passes, the lowest being s1 itself
        // and the highest what s4 leaves over. The five band signals add up to m again, though
        // their energies need not add up to its energy.
        sumB[0] += s1 * s1;
        sumB[1] += (s2 - s1) * (s2 - s1);
        sumB[2] += (s3 - s2) * (s3 - s2);
        sumB[3] += (s4 - s3) * (s4 - s3);
        sumB[4] += (m - s4) * (m - s4);
    }

    const double state[4] = { s1, s2, s3, s4 };
    finishBlock (state, sumL, sumR, sumX, sumB, numSamples);
}

void StageAnalyser::finishBlock (const double* state, double sumL, double sumR, double sumX, const double* sumB, int numSamples) noexcept
{
    // A state that has decayed below 1e-20 becomes zero, so silence does not leave the filters
    // working on ever smaller, slow denormal numbers.
    for (int i = 0; i < 4; ++i)
        s[i] = std::abs (state[i]) < 1.0e-20 ? 0.0 : state[i];

    // The weight follows the block's duration, so smoothing takes the same time whatever the block
    // size. At 44100 Hz, 1323 samples are 30 ms and a = 1 - exp(-0.1), about 0.095.
    const double a = 1.0 - std::exp (-numSamples / (0.3 * sampleRate));
    const double n = numSamples;
    smoothLeft += (sumL / n - smoothLeft) * a;
    smoothRight += (sumR / n - smoothRight) * a;
    smoothCross += (sumX / n - smoothCross) * a;
    for (int b = 0; b < 5; ++b)
        smoothBand[b] += (sumB[b] / n - smoothBand[b]) * a;

    leftEnergy.store ((float) smoothLeft, std::memory_order_relaxed);
    rightEnergy.store ((float) smoothRight, std::memory_order_relaxed);
    crossEnergy.store ((float) smoothCross, std::memory_order_relaxed);
    for (int b = 0; b < 5; ++b)
        bandEnergy[b].store ((float) smoothBand[b], std::memory_order_relaxed);
    // Comes after the stores above: a reader that sees the new count through getUpdateCount() then
    // also sees values at least as new.
    updateCount.fetch_add (1, std::memory_order_release);
}

namespace
{
constexpr int lanes = StageAnalyser::maxStretches;
// One value of each stretch side by side.
using Lanes = double __attribute__ ((vector_size (lanes * sizeof (double))));
// feedBlock() writes its vectors out with four elements each, so another lane count needs that
// code changed too.
static_assert (lanes == 4);

// process()'s loop with one analyser in each lane, each step an operation on
// all lanes at once: every lane gets process()'s bits.
struct FeedLanes
{
    // The first index picks the filter or band, the second the lane: c[2][1] is the third
    // coefficient of the second analyser.
    Lanes c[4], s[4], sumL, sumR, sumX, sumB[5];
};

// Reads c and s, then replaces s and every sum. The sums start from zero in each call, so the
// caller need not clear them.
inline void feedBlock (const float* const* left, const float* const* right, int numSamples, FeedLanes& f) noexcept
{
    Lanes s1 = f.s[0], s2 = f.s[1], s3 = f.s[2], s4 = f.s[3];
    Lanes sumL {}, sumR {}, sumX {}, b0 {}, b1 {}, b2 {}, b3 {}, b4 {};
    const Lanes half = { 0.5, 0.5, 0.5, 0.5 };
    for (int i = 0; i < numSamples; ++i)
    {
        const Lanes l = { left[0][i], left[1][i], left[2][i], left[3][i] };
        const Lanes r = { right[0][i], right[1][i], right[2][i], right[3][i] };
        const Lanes m = (l + r) * half;
        s1 += (m - s1) * f.c[0];
        s2 += (m - s2) * f.c[1];
        s3 += (m - s3) * f.c[2];
        s4 += (m - s4) * f.c[3];
        sumL += l * l;
        sumR += r * r;
        sumX += l * r;
        b0 += s1 * s1;
        b1 += (s2 - s1) * (s2 - s1);
        b2 += (s3 - s2) * (s3 - s2);
        b3 += (s4 - s3) * (s4 - s3);
        b4 += (m - s4) * (m - s4);
    }
    f.s[0] = s1;
    f.s[1] = s2;
    f.s[2] = s3;
    f.s[3] = s4;
    f.sumL = sumL;
    f.sumR = sumR;
    f.sumX = sumX;
    f.sumB[0] = b0;
    f.sumB[1] = b1;
    f.sumB[2] = b2;
    f.sumB[3] = b3;
    f.sumB[4] = b4;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// AVX2 without FMA: a fused multiply-add would round differently from process().
__attribute__ ((target ("avx2"), flatten)) void feedBlockWide (const float* const* left, const float* const* right, int numSamples,
                                                               FeedLanes& f) noexcept
{
    // flatten draws feedBlock() in here, so its body is compiled for AVX2 with four doubles to a
    // register. Callers must check widevectors::available() first.
    feedBlock (left, right, numSamples, f);
}
#else
void feedBlockWide (const float* const* left, const float* const* right, int numSamples, FeedLanes& f) noexcept
{
    feedBlock (left, right, numSamples, f);
}
#endif
} // namespace

// Packs the usable analysers into the lowest lanes, runs one loop for all and finishes each on its
// own. Entries past the fourth are ignored. An analyser must not be listed twice: both lanes would
// start from the same old states.
void StageAnalyser::processTogether (StageAnalyser* const* analysers, const float* const* lefts, const float* const* rights,
                                     int count, int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    StageAnalyser* fed[lanes] {};
    const float* left[lanes] {};
    const float* right[lanes] {};
    int used = 0;
    for (int k = 0; k < std::min (count, lanes); ++k)
        if (analysers[k] != nullptr && lefts[k] != nullptr)
        {
            // Gaps close up here: with only entries 1 and 3 usable, they take lanes 0 and 1.
            fed[used] = analysers[k];
            left[used] = lefts[k];
            right[used] = rights != nullptr && rights[k] != nullptr ? rights[k] : lefts[k];
            ++used;
        }
    if (used == 0)
        return;
    if (used == 1)
    {
        fed[0]->process (left[0], right[0], numSamples);
        return;
    }
    // Lanes beyond those used repeat the first; their results are dropped.
    FeedLanes f;
    for (int k = 0; k < lanes; ++k)
    {
        const int from = k < used ? k : 0;
        left[k] = left[from];
        right[k] = right[from];
        for (int i = 0; i < 4; ++i)
        {
            // Coefficients are copied lane by lane, so analysers prepared for different sample
            // rates can share a call.
            f.c[i][k] = fed[from]->c[i];
            f.s[i][k] = fed[from]->s[i];
        }
    }
    if (widevectors::available())
        feedBlockWide (left, right, numSamples, f);
    else
        feedBlock (left, right, numSamples, f);
    // Stops at used, since finishing a repeated lane would smooth the first analyser's block in
    // more than once.
    for (int k = 0; k < used; ++k)
    {
        const double state[4] = { f.s[0][k], f.s[1][k], f.s[2][k], f.s[3][k] };
        const double sumB[5] = { f.sumB[0][k], f.sumB[1][k], f.sumB[2][k], f.sumB[3][k], f.sumB[4][k] };
        fed[k]->finishBlock (state, f.sumL[k], f.sumR[k], f.sumX[k], sumB, numSamples);
    }
}

void StageAnalyser::measureStretches (const float* const* lefts, const float* const* rights, int count,
                                      long long length, double rate, float (*energies)[5]) noexcept
{
    count = std::clamp (count, 0, maxStretches);
    const double sampleRate = rate > 0.0 ? rate : 44100.0;
    const double splits[4] = { 150.0, 600.0, 2500.0, 8000.0 };
    FeedLanes f {};
    for (int i = 0; i < 4; ++i)
    {
        // One rate serves all stretches, so every lane gets the same coefficient.
        const double coefficient = dspmath::onePoleCoefficient (std::min (splits[i], 0.45 * sampleRate), sampleRate);
        for (int k = 0; k < lanes; ++k)
            f.c[i][k] = coefficient;
    }

    // Lanes beyond count read the first stretch; their results are dropped.
    const float* left[lanes];
    const float* right[lanes];
    for (int k = 0; k < lanes; ++k)
    {
        const int from = k < count ? k : 0;
        left[k] = lefts[from];
        right[k] = rights != nullptr && rights[from] != nullptr ? rights[from] : left[k];
    }

    const bool wide = widevectors::available();
    Lanes smooth[5] {};
    for (long long done = 0; done < length && count > 0;)
    {
        // The last block may be shorter: a length of 2500 gives 1024, 1024 and 452, and the
        // smoothing weight below shrinks with it.
        const int numSamples = (int) std::min<long long> (measureBlock, length - done);
        const float* l[lanes];
        const float* r[lanes];
        for (int k = 0; k < lanes; ++k)
        {
            l[k] = left[k] + done;
            r[k] = right[k] + done;
        }
        if (wide)
            feedBlockWide (l, r, numSamples, f);
        else
            feedBlock (l, r, numSamples, f);

        // The same flush to zero as in finishBlock(), done after each block so the bits agree.
        for (auto& state : f.s)
            for (int k = 0; k < lanes; ++k)
                if (std::abs (state[k]) < 1.0e-20)
                    state[k] = 0.0;

        const double a = 1.0 - std::exp (-numSamples / (0.3 * sampleRate));
        const double n = numSamples;
        // Only the bands are smoothed; the left, right and cross sums go unused here.
        for (int b = 0; b < 5; ++b)
            for (int k = 0; k < lanes; ++k)
                smooth[b][k] += (f.sumB[b][k] / n - smooth[b][k]) * a;
        done += numSamples;
    }
    // A length of zero writes zeros; a count of zero writes nothing.
    for (int k = 0; k < count; ++k)
        for (int b = 0; b < 5; ++b)
            energies[k][b] = (float) smooth[b][k];
}
