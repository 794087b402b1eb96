// Loudness and true peak compared with libebur128 on synthesised EBU Tech 3341
// and 3342 signals, at the rates the program runs at.
#include "DspTestSupport.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakMeter.h"
#include "dsp/WideVectors.h"
#include "support/AllocTrap.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace
{
using dsptest::twoPi;

// One stretch of the test tone. synthesise() joins stretches without restarting the sine, so only
// the level changes at a boundary.
struct Segment
{
    double seconds;
    double dbfs; // peak level of the 1 kHz sine; below -200 for silence
    // Writes zeros to the right channel for this stretch, which halves the summed power and lowers
    // the reading by about 3 LU.
    bool leftOnly = false;
};

struct LoudnessCase
{
    const char* name;
    std::vector<Segment> segments;
    // The check on this value is skipped when it is NAN; such a case is compared with libebur128
    // only.
    double expectedIntegrated; // from the test signal's documentation; NAN when none
};

const std::vector<LoudnessCase>& loudnessCases()
{
    // The levels are chosen around the relative gate. In 3341-3 the ungated mean of 60 s at -23
    // and 20 s at -36 is about -24.2, so the gate sits near -34.2, the -36 stretches drop out and
    // -23 remains. In 3341-5 nothing drops out: 40 s at -26 and 20.1 s at -20 average to -23.0.
    static const std::vector<LoudnessCase> cases = {
        { "3341-1", { { 20.0, -23.0 } }, -23.0 },
        { "3341-2", { { 20.0, -33.0 } }, -33.0 },
        { "3341-3", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0 },
        { "3341-4", { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, -23.0 },
        { "3341-5", { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, -23.0 },
        { "3341-9", {}, -23.0 }, // filled below: 1.34 s at -20, 1.66 s at -30, twenty times
        { "3342-1", { { 20.0, -20.0 }, { 20.0, -30.0 } }, NAN },
        { "3342-2", { { 20.0, -20.0 }, { 20.0, -15.0 } }, NAN },
        { "3342-3", { { 20.0, -40.0 }, { 20.0, -20.0 } }, NAN },
        { "3342-4", { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, NAN },
        { "gated silence", { { 5.0, -300.0 }, { 10.0, -18.0 }, { 5.0, -300.0 } }, NAN },
        { "left only", { { 10.0, 0.0, true } }, NAN },
    };
    return cases;
}

// The twenty-cycle case is recognised by its name, because its table entry has no segments; under
// another name it would produce an empty signal. One cycle lasts 3 s, the length of the short-term
// window, and averages (1.34 x 0.01 + 1.66 x 0.001) / 3 = 0.00502, or -23.0.
std::vector<Segment> segmentsOf (const LoudnessCase& c)
{
    if (std::string (c.name) != "3341-9")
        return c.segments;
    std::vector<Segment> s;
    for (int i = 0; i < 20; ++i)
    {
        s.push_back ({ 1.34, -20.0 });
        s.push_back ({ 1.66, -30.0 });
    }
    return s;
}

struct LoudnessSignal
{
    std::vector<float> left, right;
};

LoudnessSignal synthesise (const std::vector<Segment>& segments, double rate)
{
    LoudnessSignal s;
    // Carried across segments, so that a change of level adds no phase jump, whose click would
    // spread energy over the spectrum.
    double phase = 0.0;
    const double step = twoPi * 1000.0 / rate;
    for (const auto& seg : segments)
    {
        const auto n = (size_t) std::llround (seg.seconds * rate);
        // Silence is made of exact zeros, not a very quiet tone, so it tests the "no value"
        // reading as well as the gate.
        const double a = seg.dbfs < -200.0 ? 0.0 : std::pow (10.0, seg.dbfs / 20.0);
        for (size_t i = 0; i < n; ++i)
        {
            const float v = (float) (a * std::sin (phase));
            // Wrapping at each step keeps the phase small, so the sine stays accurate over signals
            // of more than a minute.
            phase = std::fmod (phase + step, twoPi);
            s.left.push_back (v);
            s.right.push_back (seg.leftOnly ? 0.0f : v);
        }
    }
    return s;
}

// ebur128_destroy() takes the address of the pointer and sets it to null. Here that is the
// parameter's own copy, which is all a unique_ptr deleter needs.
struct Ebur128Deleter
{
    void operator() (ebur128_state* st) const { ebur128_destroy (&st); }
};
using Reference = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// A stereo libebur128 state. The mode bits decide which readings can be asked for later, and a
// failed initialisation gives a null pointer.
Reference makeReference (double rate, int mode)
{
    return Reference (ebur128_init (2, (unsigned long) rate, mode));
}

// Both sides' "no value" (ours -100, theirs minus infinity) compare equal.
double comparable (double lufs)
{
    // The limit of -99 leaves room around our -100. Silence on one side against a real reading on
    // the other still shows up as a large difference.
    return std::isfinite (lufs) && lufs > -99.0 ? lufs : -100.0;
}

// The parameter is the sample rate in Hz.
class LoudnessAgainstReference : public testing::TestWithParam<double>
{
};
} // namespace

// Feeds the same samples to both meters and compares momentary and short-term loudness after every
// block, keeping the worst difference, then the integrated loudness once at the end.
TEST_P (LoudnessAgainstReference, EveryBlockAndIntegratedWithinATenthOfALu)
{
    const double rate = GetParam();
    for (const auto& tc : loudnessCases())
    {
        SCOPED_TRACE (tc.name);
        const auto signal = synthesise (segmentsOf (tc), rate);
        LoudnessMeter meter;
        meter.prepare (rate);
        auto ref = makeReference (rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
        ASSERT_NE (ref, nullptr);

        // Feeding exactly one meter block per call, 4410 samples at 44.1 kHz, means that the
        // readings are fresh each time they are compared.
        const size_t block = (size_t) meter.blockLength;
        std::vector<float> interleaved (2 * block);
        double worstMomentary = 0.0, worstShortTerm = 0.0;
        int blocks = 0;
        // A remainder shorter than a block is given to neither side, so both have seen the same
        // audio.
        for (size_t pos = 0; pos + block <= signal.left.size(); pos += block)
        {
            {
                // The trap's scope ends before libebur128 is called, so only the meter's own
                // allocations are counted.
                testing_support::ScopedAllocTrap trap;
                meter.process (signal.left.data() + pos, signal.right.data() + pos, (int) block);
                ASSERT_EQ (trap.allocations(), 0u);
            }
            for (size_t i = 0; i < block; ++i)
            {
                interleaved[2 * i] = signal.left[pos + i];
                interleaved[2 * i + 1] = signal.right[pos + i];
            }
            ebur128_add_frames_float (ref.get(), interleaved.data(), block);
            ++blocks;

            // Our meter averages over the blocks it has until its windows are
            // full; the reference counts the missing time as silence.
            double m = 0.0, st = 0.0;
            // The momentary window is 400 ms, four blocks. After one block of tone the reference
            // would read about 6 LU lower, since it divides by four.
            if (blocks >= 4)
            {
                ebur128_loudness_momentary (ref.get(), &m);
                worstMomentary = std::max (worstMomentary, std::abs (comparable (meter.momentary.load()) - comparable (m)));
            }
            // Thirty blocks of 100 ms fill the 3 s short-term window.
            if (blocks >= 30)
            {
                ebur128_loudness_shortterm (ref.get(), &st);
                worstShortTerm = std::max (worstShortTerm, std::abs (comparable (meter.shortTerm.load()) - comparable (st)));
            }
        }
        EXPECT_LE (worstMomentary, 0.1);
        EXPECT_LE (worstShortTerm, 0.1);

        double integrated = 0.0;
        ebur128_loudness_global (ref.get(), &integrated);
        EXPECT_NEAR (comparable (meter.integrated.load()), comparable (integrated), 0.1);
        if (! std::isnan (tc.expectedIntegrated))
        {
            EXPECT_NEAR (meter.integrated.load(), tc.expectedIntegrated, 0.1);
        }
    }
}

// Measures tones whose samples miss the crest of the wave, so that a meter looking only at sample
// values would read too low.
TEST_P (LoudnessAgainstReference, TruePeakWithinTheMeterTolerance)
{
    const double rate = GetParam();
    struct PeakCase
    {
        double periodInSamples; // 0: a 997 Hz tone
        double phaseDegrees;
        double dbfs;
        double expectedDbtp;
    };
    // With four samples per period and 45 degrees, every sample lies at 0.707 of the crest, 3.01
    // dB under the true peak. Six samples at 60 degrees reach 0.866, 1.25 dB under, and eight at
    // 67.5 degrees reach 0.924, 0.69 dB under.
    const PeakCase cases[] = {
        { 4.0, 45.0, -6.0, -6.0 },
        { 6.0, 60.0, -6.0, -6.0 },
        { 8.0, 67.5, -6.0, -6.0 },
        { 4.0, 45.0, 0.0, 0.0 },
        { 0.0, 0.0, -1.0, -1.0 },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (testing::Message() << tc.periodInSamples << " samples, " << tc.phaseDegrees << " degrees");
        const size_t n = (size_t) rate; // one second
        const double step = tc.periodInSamples > 0.0 ? twoPi / tc.periodInSamples : twoPi * 997.0 / rate;
        const double a = std::pow (10.0, tc.dbfs / 20.0);
        // A 20 ms fade at each end keeps the onset's ringing out of the reading.
        const size_t fade = (size_t) (0.02 * rate);
        std::vector<float> mono (n), interleaved (2 * n);
        for (size_t i = 0; i < n; ++i)
        {
            // Distance to the nearer end of the signal. The raised cosine gives 0 at the ends, 0.5
            // halfway through the fade and 1 from `fade` samples onwards; at 48 kHz the fade is
            // 960 samples long.
            const size_t edge = std::min (i, n - 1 - i);
            const double envelope = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos (twoPi * 0.5 * (double) edge / (double) fade);
            mono[i] = (float) (envelope * a * std::sin (step * (double) i + tc.phaseDegrees * twoPi / 360.0));
            interleaved[2 * i] = interleaved[2 * i + 1] = mono[i];
        }

        TruePeakMeter meter;
        {
            testing_support::ScopedAllocTrap trap;
            // Pieces of 256 samples, the last one shorter, so the peak has to be carried from call
            // to call.
            for (size_t pos = 0; pos < n; pos += 256)
                meter.process (mono.data() + pos, (int) std::min<size_t> (256, n - pos));
            // Gives the meter a few samples past the end of the signal, which has already faded to
            // zero there.
            const float zeros[8] = {};
            meter.process (zeros, 8);
            EXPECT_EQ (trap.allocations(), 0u);
        }
        // The meter holds a linear peak, where 1.0 is full scale.
        const double ours = 20.0 * std::log10 (meter.peak.load());

        auto ref = makeReference (rate, EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float (ref.get(), interleaved.data(), n);
        double refPeak = 0.0;
        // Channel 0 is enough, as both channels of the interleaved signal are the same.
        ebur128_true_peak (ref.get(), 0, &refPeak);
        const double theirs = 20.0 * std::log10 (refPeak);

        // The tolerance is the one of EBU Tech 3341, +0.2 and -0.4 dB. It is wider downwards
        // because interpolation at a limited number of points tends to miss the exact crest.
        EXPECT_LE (ours - theirs, 0.2);
        EXPECT_GE (ours - theirs, -0.4);
        EXPECT_LE (ours - tc.expectedDbtp, 0.2);
        EXPECT_GE (ours - tc.expectedDbtp, -0.4);
    }
}

// The rate is printed as a whole number because test names may not contain a decimal point.
INSTANTIATE_TEST_SUITE_P (Rates, LoudnessAgainstReference, testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info)
                          { return std::to_string ((int) info.param); });

// The expected numbers are the K-weighting filter of ITU-R BS.1770 at 48 kHz: a high shelf first,
// then a high-pass. Both stages are normalised so that a0 is 1.
TEST (LoudnessMeter, KWeightingCoefficientsAt48k)
{
    LoudnessMeter meter;
    meter.prepare (48000.0);
    const auto& a = meter.stages[0];
    const auto& b = meter.stages[1];
    const double expected[] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    const double got[] = { a.b0, a.b1, a.b2, a.a1, a.a2 };
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (got[i], expected[i], 1e-12) << i;
    // The high-pass numerator is compared exactly: 1, -2, 1 places a double zero at DC and
    // involves no rounding.
    EXPECT_EQ (b.b0, 1.0);
    EXPECT_EQ (b.b1, -2.0);
    EXPECT_EQ (b.b2, 1.0);
    EXPECT_NEAR (b.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR (b.a2, 0.99007225036621, 1e-12);
}

// A full-scale sine has a mean square of 0.5, which reads 10 log10 (0.5) = -3.01. The same sine in
// both channels adds up to 1.0 and reads 0.
TEST (LoudnessMeter, FullScaleSineInOneChannelReadsMinus3)
{
    struct Case
    {
        bool both;
        double expected;
    };
    for (const auto& tc : { Case { false, -3.01 }, Case { true, 0.0 } })
    {
        LoudnessMeter meter;
        meter.prepare (48000.0);
        std::vector<float> left (48000), right (48000, 0.0f);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = (float) std::sin (twoPi * 997.0 * (double) i / 48000.0);
        if (tc.both)
            right = left;
        // One call with a whole second spans ten blocks. The level is steady, so the three windows
        // agree although the short-term one is not yet full.
        meter.process (left.data(), right.data(), (int) left.size());
        EXPECT_NEAR (meter.momentary.load(), tc.expected, 0.01);
        EXPECT_NEAR (meter.shortTerm.load(), tc.expected, 0.01);
        EXPECT_NEAR (meter.integrated.load(), tc.expected, 0.01);
    }
}

TEST (LoudnessMeter, SilenceAndTheFirstBlocks)
{
    LoudnessMeter meter;
    meter.prepare (48000.0);
    std::vector<float> zeros (48000, 0.0f);
    // Ten silent blocks are enough to start the integrated measurement, yet none passes the
    // absolute gate, so it has no value.
    meter.process (zeros.data(), zeros.data(), 48000);
    EXPECT_EQ (meter.momentary.load(), -100.0f);
    EXPECT_EQ (meter.shortTerm.load(), -100.0f);
    EXPECT_EQ (meter.integrated.load(), -100.0f);

    // Loud block, then two silent ones: momentary is the mean of the blocks so far.
    meter.reset();
    std::vector<float> loud (4800);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (float) std::sin (twoPi * 1000.0 * (double) i / 48000.0);
    meter.process (loud.data(), loud.data(), 4800);
    const float first = meter.momentary.load();
    // The tolerance is wide because the filters start from rest and their settling falls inside
    // this single block.
    EXPECT_NEAR (first, 0.0f, 0.2f);
    meter.process (zeros.data(), zeros.data(), 4800);
    meter.process (zeros.data(), zeros.data(), 4800);
    // One loud block in three divides the mean square by three, which is 4.77 LU below the first
    // reading.
    EXPECT_NEAR (meter.momentary.load(), first - 10.0f * std::log10 (3.0f), 0.01f);
    EXPECT_EQ (meter.integrated.load(), -100.0f);
    // Two of the four blocks are now loud, so the mean is about half and the reading lies near -3.
    meter.process (loud.data(), loud.data(), 4800);
    EXPECT_GT (meter.integrated.load(), -10.0f); // first set by the fourth block
}

// A block is a tenth of the rate. Zero and negative rates give 4800, the block for 48 kHz, and 5
// Hz, which works out at half a sample, must still give a length of one.
TEST (LoudnessMeter, BlockLengthFollowsTheRate)
{
    struct Case
    {
        double rate;
        int block;
    };
    for (const auto& tc : { Case { 8000.0, 800 }, Case { 0.0, 4800 }, Case { -5.0, 4800 }, Case { 44100.0, 4410 }, Case { 5.0, 1 } })
    {
        LoudnessMeter meter;
        meter.prepare (tc.rate);
        EXPECT_EQ (meter.blockLength, tc.block) << tc.rate;
    }
}

namespace
{
// The meter as plainly as it can be written: each channel through both filter
// stages one sample at a time, every 100 ms block kept, the gate worked out
// afresh from all of them. The filter coefficients are the meter's own (the
// reference comparison above checks those).
struct PlainLoudnessMeter
{
    // The meter passed in must already be prepared, as its block length and coefficients are
    // copied here. The filter state is not copied, so it must also be fresh.
    explicit PlainLoudnessMeter (const LoudnessMeter& prepared)
        : length (prepared.blockLength)
    {
        std::copy (std::begin (prepared.stages), std::end (prepared.stages), std::begin (stages));
    }

    // The 0.691 offset belongs to BS.1770 and cancels the gain of the K-weighting near 1 kHz. The
    // limit on the mean square keeps zero away from the logarithm.
    static float lufs (double meanSquare) { return meanSquare <= 1e-12 ? -100.0f : (float) (10.0 * std::log10 (meanSquare) - 0.691); }

    // Needs n between 1 and the number of blocks held. finishBlock() meets this by adding the new
    // block first and limiting n to the count.
    double meanOfLast (size_t n) const
    {
        double total = 0.0;
        for (size_t k = 1; k <= n; ++k)
            total += blocks[blocks.size() - k];
        return total / (double) n;
    }

    void process (const float* left, const float* right, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const float in[2] = { left[i], right[i] };
            for (int ch = 0; ch < 2; ++ch)
            {
                double x = in[ch];
                for (int st = 0; st < 2; ++st)
                {
                    const auto& c = stages[st];
                    double* z = state[ch][st];
                    // Transposed direct form II with two delays for each stage. z[0] takes the old
                    // z[1], so it has to be updated before z[1] is overwritten.
                    const double y = c.b0 * x + z[0];
                    z[0] = c.b1 * x - c.a1 * y + z[1];
                    z[1] = c.b2 * x - c.a2 * y;
                    x = y;
                }
                // The channels' powers are added, not averaged, so a signal in both reads 3 LU
                // above the same signal in one.
                sum += x * x;
            }
            // The count runs on between calls, so where the caller cuts the audio has no influence
            // on the blocks.
            if (++inBlock >= length)
                finishBlock();
        }
    }

    // Works out all three readings from the block just completed. It runs once every `length`
    // samples; between runs the readings stand still.
    void finishBlock()
    {
        blocks.push_back (sum / length);
        sum = 0.0;
        inBlock = 0;
        shortTerm = lufs (meanOfLast (std::min<size_t> (blocks.size(), 30)));
        // With fewer than four blocks there is no full 400 ms window, so nothing goes to the gate
        // and the integrated value stays unset.
        if (blocks.size() <= 3)
        {
            momentary = lufs (meanOfLast (blocks.size()));
            return;
        }
        // Each new block completes a window that shares 300 ms with the one before, the 75 %
        // overlap of BS.1770.
        const double z = meanOfLast (4);
        momentary = lufs (z);
        // The absolute gate: windows at or below -70 LUFS never count towards the integrated
        // value.
        if (momentary > -70.0f)
            gated.push_back ({ z, momentary });
        if (gated.empty())
            return;
        double total = 0.0;
        for (const auto& g : gated)
            total += g.meanSquare;
        // Blocks count from the 0.1 LU step that holds the relative gate on.
        const float ungated = lufs (total / (double) gated.size());
        // With an ungated loudness of -24.18 the gate is -34.18, which gives 358.2 and so step
        // 359, starting at -34.1. Subtracting 1e-9 stops a rounding error from moving a gate that
        // lies on a step up to the next one, and the lower limit covers ungated levels under -60.
        const int first = std::max (0, (int) std::ceil ((ungated - 10.0 + 70.0) * 10.0 - 1e-9));
        double kept = 0.0;
        long long keptCount = 0;
        // A window is placed by the step it falls in, so one at -34.15 lands in step 358 and is
        // dropped when the first step is 359. The clamp puts anything louder than the range into
        // the last step.
        for (const auto& g : gated)
            if (std::clamp ((int) std::floor ((g.lufs + 70.0) * 10.0), 0, LoudnessMeter::numBins - 1) >= first)
            {
                kept += g.meanSquare;
                ++keptCount;
            }
        integrated = keptCount > 0 ? lufs (kept / (double) keptCount) : -100.0f;
    }

    struct GatedBlock
    {
        double meanSquare;
        float lufs;
    };

    LoudnessMeter::Stage stages[2];
    // Indexed by channel, filter stage and delay.
    double state[2][2][2] = {};
    int length;
    int inBlock = 0;
    double sum = 0.0;
    std::vector<double> blocks;
    std::vector<GatedBlock> gated;
    float momentary = -100.0f, shortTerm = -100.0f, integrated = -100.0f;
};
} // namespace

// Every reading the plain meter gives, through pieces of any length, quiet
// and loud material and silence. The integrated value sums its blocks in
// another order, so readings agree within a ten-thousandth of a LU (the meter
// shows tenths).
TEST (LoudnessMeter, ReadsWhatThePlainMeterReads)
{
    struct Case
    {
        double rate;
        float level;
    };
    for (const auto& c : { Case { 48000.0, 0.5f }, Case { 44100.0, 0.05f }, Case { 96000.0, 1.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz at " << c.level);
        // At 48 kHz the silence below spans eight whole blocks, long enough to empty the
        // four-block momentary window.
        auto material = dsptest::musicLike (300000, c.level, (unsigned) c.rate);
        // A silent stretch: the gate must let the loudness return after it.
        std::fill (material.left.begin() + 100000, material.left.begin() + 140000, 0.0f);
        std::fill (material.right.begin() + 100000, material.right.begin() + 140000, 0.0f);
        LoudnessMeter meter;
        meter.prepare (c.rate);
        PlainLoudnessMeter plain (meter);
        // The fixed seed repeats the same cuts in every run. Pieces of up to 6000 samples can
        // cross a block end at 44.1 and 48 kHz.
        std::mt19937 random (3);
        std::uniform_int_distribution<int> lengths (1, 6000);
        double worst = 0.0;
        for (int pos = 0; pos < material.size();)
        {
            const int n = std::min (lengths (random), material.size() - pos);
            meter.process (material.left.data() + pos, material.right.data() + pos, n);
            plain.process (material.left.data() + pos, material.right.data() + pos, n);
            pos += n;
            // Partial sums can only be compared if both meters stand at the same place in the
            // block, so a mismatch ends the test here.
            ASSERT_EQ (meter.samplesInBlock, plain.inBlock) << pos;
            // The largest error over all pieces. The running sum is compared relative to its size
            // once it exceeds 1, and absolutely below that.
            worst = std::max ({ worst, (double) std::fabs (meter.momentary.load() - plain.momentary),
                                (double) std::fabs (meter.shortTerm.load() - plain.shortTerm),
                                (double) std::fabs (meter.integrated.load() - plain.integrated),
                                std::fabs (meter.blockSum - plain.sum) / std::max (1.0, plain.sum) });
        }
        EXPECT_LE (worst, 1.0e-4);
        // Without this, two meters that both read "no value" throughout would pass.
        EXPECT_GT (plain.integrated, -50.0f) << "the material has a loudness";
    }
}

// The four-wide code runs the two filter stages a sample apart; it must leave
// every reading and the filter state exactly as the two-wide code does, at any
// piece length (one sample, across block ends, many blocks at once).
TEST (LoudnessMeter, SameBitsWithAndWithoutTheWideCode)
{
    if (! dsptest::widePathsRun())
        GTEST_SKIP() << dsptest::noWidePaths;
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    const size_t length = 3 * 48000;
    std::vector<float> left (length), right (length);
    for (size_t i = 0; i < length; ++i)
    {
        // Every third stretch of 9000 samples is silent, starting with samples 9000 to 17999.
        const float level = (i / 9000) % 3 == 1 ? 0.0f : 1.0f; // silent stretches too
        left[i] = level * (noise (rng) + 0.5f * (float) std::sin (0.05 * (double) i));
        right[i] = level * noise (rng);
    }
    // Packs the filter state, the partial block sum and the readings into bytes, so that the
    // comparison is of bits and even 0.0 and -0.0 differ.
    auto bits = [] (const LoudnessMeter& m)
    {
        std::vector<unsigned char> b (sizeof (m.state) + sizeof (double) + 3 * sizeof (float));
        const float readings[3] = { m.momentary.load(), m.shortTerm.load(), m.integrated.load() };
        std::memcpy (b.data(), m.state, sizeof (m.state));
        std::memcpy (b.data() + sizeof (m.state), &m.blockSum, sizeof (double));
        std::memcpy (b.data() + sizeof (m.state) + sizeof (double), readings, sizeof (readings));
        return b;
    };
    // Around the block of 4800 samples: one short of it, exactly it and beyond it. A piece of
    // 100000 completes 20 blocks in one call and leaves 4000 samples over.
    for (const int piece : { 1, 5, 4799, 4800, 7001, 100000 })
    {
        LoudnessMeter wide, narrow;
        wide.prepare (48000.0);
        narrow.prepare (48000.0);
        for (size_t pos = 0; pos < length; pos += (size_t) piece)
        {
            const int n = (int) std::min ((size_t) piece, length - pos);
            testing_support::ScopedAllocTrap trap;
            // The switch is shared by both meters, so it is set before each call. It is turned on
            // again before the assertions, so that a failure does not leave it off for later
            // tests.
            widevectors::allow (true);
            wide.process (left.data() + pos, right.data() + pos, n);
            widevectors::allow (false);
            narrow.process (left.data() + pos, right.data() + pos, n);
            widevectors::allow (true);
            // The count has to be read before bits() runs, because its vectors allocate.
            ASSERT_EQ (trap.allocations(), 0u);
            ASSERT_EQ (bits (wide), bits (narrow)) << "pieces of " << piece << " at " << pos;
            ASSERT_EQ (wide.samplesInBlock, narrow.samplesInBlock);
        }
        EXPECT_GT (wide.integrated.load(), -20.0f);
    }
}
