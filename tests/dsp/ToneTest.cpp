/*
 * Tests the saturator and the stereo imager, partly by measuring tones and partly by comparing
 * samples. The saturator's reference, plainSaturate, works on a Saturator's own settings and
 * state, so it can be run block by block beside process and both the sound and the filter states
 * compared. Further tests demand equal bits between vector widths and between stereo and mono
 * runs. Glides last one block, so compared runs must be cut into the same blocks and get new
 * settings at the same block. The vector switches are global: a NarrowOnly object or a call that
 * turns them back on limits each change.
 */
#include "DspTestSupport.h"
#include "dsp/Saturator.h"
#include "dsp/StereoImager.h"
#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace dsptest;

namespace
{
SaturationSettings saturation (float drive, float colour, float mix = 1.0f, float output = 0.0f)
{
    SaturationSettings s;
    s.on = true;
    s.drive = drive;
    s.colour = colour;
    s.mix = mix;
    s.output = output;
    return s;
}

Stereo saturate (const SaturationSettings& settings, const Stereo& input, double rate)
{
    // A fresh saturator for each call means no filter state or glide carries over between
    // measurements. The input is copied, so callers can go on comparing with the original.
    Saturator sat;
    sat.prepare (rate);
    sat.setParameters (settings);
    auto s = input;
    inBlocks (s, 512, [&] (float* const* ch, int nc, int n)
              { sat.process (ch, nc, n); });
    return s;
}
} // namespace

// With no drive, quiet material passes at unity: the resampling filters are
// flat across the band.
TEST (Saturator, QuietSinePassesAtUnityWithoutDrive)
{
    for (double rate : rates)
        for (double freq : { 100.0, 1000.0, 10000.0 })
        {
            SCOPED_TRACE (testing::Message() << freq << " Hz at " << rate);
            const int settle = (int) rate / 2;
            const int measure = (int) rate / 2;
            // The level is low so that the sine stays on the nearly straight part of the curve,
            // where any change in level comes from the filters.
            const double amplitude = dbToGain (-40.0);
            const auto out = saturate (saturation (0.0f, 0.0f), sine (freq, amplitude, rate, settle + measure), rate);
            EXPECT_NEAR (gainToDb (amplitudeAt (out.left.data() + settle, measure, freq, rate) / amplitude), 0.0, 0.1);
        }
}

// Colour biases the curve: even harmonics appear, but the output has no DC.
TEST (Saturator, ColourAddsEvenHarmonicsWithoutDc)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        const double freq = 500.0;
        // A full second is left out before measuring, so that the start-up of the DC filter has
        // died away and does not count as DC.
        const int settle = (int) rate;
        const int measure = (int) rate;
        const auto out = saturate (saturation (12.0f, 1.0f), sine (freq, 0.5, rate, settle + measure), rate);

        double mean = 0.0;
        for (int i = settle; i < settle + measure; ++i)
            mean += out.left[(size_t) i];
        mean /= measure;
        const double fundamental = amplitudeAt (out.left.data() + settle, measure, freq, rate);
        EXPECT_LT (std::fabs (mean), 1.0e-4 * fundamental);
        // The biased curve treats the two halves of the wave differently. That gives a second
        // harmonic and also an offset, and the saturator has to remove the offset while keeping
        // the harmonic.
        EXPECT_GT (amplitudeAt (out.left.data() + settle, measure, 2.0 * freq, rate), 0.05 * fundamental);

        // Without colour the curve is symmetric: no second harmonic.
        const auto plain = saturate (saturation (12.0f, 0.0f), sine (freq, 0.5, rate, settle + measure), rate);
        EXPECT_LT (amplitudeAt (plain.left.data() + settle, measure, 2.0 * freq, rate), 1.0e-4 * fundamental);
    }
}

TEST (Saturator, FullScaleSineIsSoftlyClipped)
{
    const double rate = 48000.0;
    const auto out = saturate (saturation (0.0f, 0.0f), sine (200.0, 1.0, rate, 48000), rate);
    const double fundamental = amplitudeAt (out.left.data() + 24000, 24000, 200.0, rate);
    EXPECT_LT (fundamental, 0.9);
    // Without colour the curve bends both halves of the wave alike, so the clipping shows in the
    // odd harmonics, the first of them at 600 Hz.
    EXPECT_GT (amplitudeAt (out.left.data() + 24000, 24000, 600.0, rate), 0.01);
}

TEST (Saturator, LimitsOutOfRangeSettings)
{
    struct Case
    {
        const char* name;
        SaturationSettings given, limited;
    };
    // Each pair differs only in the named setting, one beyond its limit and one on it: a drive of
    // 30 must act as 24 and an output of -80 as -60.
    const Case cases[] = {
        { "drive", saturation (30.0f, 0.3f), saturation (24.0f, 0.3f) },
        { "output", saturation (6.0f, 0.3f, 1.0f, -80.0f), saturation (6.0f, 0.3f, 1.0f, -60.0f) },
        { "mix", saturation (6.0f, 0.3f, 1.5f), saturation (6.0f, 0.3f, 1.0f) },
        { "colour", saturation (6.0f, 2.0f), saturation (6.0f, 1.0f) },
    };
    const auto input = sine (440.0, 0.7, 48000.0, 4096);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Exact equality is possible because a limited setting has to lead to the very same
        // arithmetic.
        EXPECT_TRUE (saturate (c.given, input, 48000.0).left == saturate (c.limited, input, 48000.0).left);
    }
}

namespace
{
// The saturator's process step as first written: each stage over a whole
// chunk before the next, both channels in one pair. The reference for the
// faster one.
typedef double Pair __attribute__ ((vector_size (16)));

struct PlainFilter
{
    struct Section
    {
        double b0, b1, b2, a1, a2;
    };
    // Each section is a second-order filter with its leading feedback coefficient taken as 1. The
    // small b values of the first section set the overall level: for a constant input the gains of
    // the sections multiply to about 0.998.
    static constexpr Section lowPass[Saturator::sections] = {
        { 0.0006232504745756924, 0.0008321190012985628, 0.0006232504745756925, -1.4103347221258433, 0.5138911831507789 },
        { 1.0, -0.405573199075618, 1.0, -1.4155730233611907, 0.6271874278791622 },
        { 1.0, -1.0285747438912436, 1.0, -1.4248471390069604, 0.7703533650913067 },
        { 1.0, -1.2415119136977146, 1.0, -1.4394864354518053, 0.8842688658911293 },
        { 1.0, -1.3131382879096734, 1.0, -1.4659685772846942, 0.9651762031385891 },
    };
    Pair s[Saturator::sections][2];

    Pair run (Pair x)
    {
        for (int i = 0; i < Saturator::sections; ++i)
        {
            const auto& c = lowPass[i];
            // Transposed direct form II: the output needs only the first state, and the two states
            // then take what this input and output contribute to the next two steps. The order
            // matters, as s[i][0] must take the old s[i][1] before that is replaced.
            const Pair out = c.b0 * x + s[i][0];
            s[i][0] = c.b1 * x - c.a1 * out + s[i][1];
            s[i][1] = c.b2 * x - c.a2 * out;
            x = out;
        }
        return x;
    }
    // The same step as run with an input of 0. Only the first section can drop its b terms; it
    // still puts out its stored state, so the later sections get a real input and need the full
    // update.
    Pair runZero()
    {
        const auto& c = lowPass[0];
        Pair x = s[0][0];
        s[0][0] = -c.a1 * x + s[0][1];
        s[0][1] = -c.a2 * x;
        for (int i = 1; i < Saturator::sections; ++i)
        {
            const auto& d = lowPass[i];
            const Pair out = d.b0 * x + s[i][0];
            s[i][0] = d.b1 * x - d.a1 * out + s[i][1];
            s[i][1] = d.b2 * x - d.a2 * out;
            x = out;
        }
        return x;
    }
};

// Reads the saturator's settings, glide values and state, processes the block in place and writes
// everything back, just as a call of process would leave it. It can therefore replace process on a
// saturator that has been prepared and given its settings.
void plainSaturate (Saturator& sat, float* const* channels, int numChannels, int numSamples)
{
    if (numChannels < 1 || numSamples < 1)
        return;
    const double targetOn = sat.settings.on ? 1.0 : 0.0;
    // Fully off and staying off: the samples are left as they are. Clearing the filters and
    // jumping to the target values means that a later switch-on starts without old sound or a
    // stale glide.
    if (sat.onAmount <= 0.0 && targetOn <= 0.0)
    {
        sat.reset();
        sat.current = sat.target;
        return;
    }
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    const auto& target = sat.target;
    // Values glide in a straight line over the whole block, whatever its length. A gain going from
    // 1 to 2 over 512 samples rises by 1/512 a sample; in a block of one sample it jumps.
    const double inv = 1.0 / numSamples;
    const double driveStep = (target.driveGain - sat.current.driveGain) * inv;
    const double biasStep = (target.bias - sat.current.bias) * inv;
    const double mixStep = (target.mix - sat.current.mix) * inv;
    const double outputStep = (target.outputGain - sat.current.outputGain) * inv;
    const double onStep = (targetOn - sat.onAmount) * inv;
    const bool shapeGlides = driveStep != 0.0 || biasStep != 0.0;
    const double fixedTanhBias = std::tanh (target.bias);
    // The slope of tanh at the bias is 1 minus the square of its value there. Dividing by the root
    // of slope times drive lets quiet sound grow only by that root: with bias 0 and a drive gain
    // of 4 the norm is 0.5, and quiet sound is doubled rather than made four times louder.
    const double fixedNorm = 1.0 / std::sqrt ((1.0 - fixedTanhBias * fixedTanhBias) * target.driveGain);
    const double r = sat.dcCoefficient;

    PlainFilter up, down;
    // The copy depends on the layout: for each section and each of its two states, the left value
    // directly followed by the right one, as in a Pair.
    std::memcpy (up.s, sat.state.up, sizeof (up.s));
    std::memcpy (down.s, sat.state.down, sizeof (down.s));
    Pair dcIn = { sat.state.dcInput[0], sat.state.dcInput[1] };
    Pair dcOut = { sat.state.dcOutput[0], sat.state.dcOutput[1] };
    auto v = sat.current;
    double on = sat.onAmount;
    constexpr int chunk = 64;
    double drive[chunk], bias[chunk], tanhBias[chunk], norm[chunk], mix[chunk], output[chunk], share[chunk];
    Pair over[chunk * 4], shaped[chunk * 4];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            // The step is added before the value is used, so the first sample is already one step
            // along and the last one arrives at the target, apart from rounding.
            v.driveGain += driveStep;
            v.bias += biasStep;
            v.mix += mixStep;
            v.outputGain += outputStep;
            on += onStep;
            drive[i] = v.driveGain;
            bias[i] = v.bias;
            mix[i] = v.mix;
            output[i] = v.outputGain;
            share[i] = on;
            // While drive or bias glides, both values have to follow sample by sample. Otherwise
            // the two worked out before the loop serve the whole block.
            tanhBias[i] = shapeGlides ? std::tanh (v.bias) : fixedTanhBias;
            norm[i] = shapeGlides ? 1.0 / std::sqrt ((1.0 - tanhBias[i] * tanhBias[i]) * v.driveGain) : fixedNorm;
        }
        for (int i = 0; i < n; ++i)
        {
            // For a mono track the second element is fed zeros and its result is never written
            // out.
            const Pair x = { (double) left[start + i], right != nullptr ? (double) right[start + i] : 0.0 };
            // Goes to four times the rate by putting three zeros after each sample, which cuts the
            // level to a quarter. The factor 4 makes up for that, and the filter fills in the
            // zeros.
            over[4 * i] = up.run (4.0 * x);
            over[4 * i + 1] = up.runZero();
            over[4 * i + 2] = up.runZero();
            over[4 * i + 3] = up.runZero();
        }
        for (int j = 0; j < 4 * n; ++j)
            shaped[j] = over[j] * drive[j >> 2] + bias[j >> 2];
        // Each of the 4 * n points holds two doubles, hence 8 * n values: 512 for a full chunk of
        // 64.
        vectormath::tanhInPlace (reinterpret_cast<double*> (shaped), 8 * n);
        for (int j = 0; j < 4 * n; ++j)
        {
            const int i = j >> 2;
            const Pair u = over[j];
            // Taking off the tanh of the bias makes the curve pass through zero, so silence is not
            // turned into an offset. Within this loop sat is the shaped point and hides the
            // Saturator of that name.
            const Pair sat = (shaped[j] - tanhBias[i]) * norm[i];
            // The unshaped part of the mix is the oversampled signal, not the original input. Both
            // parts then go through the same down filter and stay aligned in time.
            over[j] = u + (sat - u) * mix[i];
        }
        for (int i = 0; i < n; ++i)
        {
            // Only every fourth output is kept, but the filter must still take in all four points,
            // or its state would be wrong for the one that counts.
            down.run (over[4 * i]);
            down.run (over[4 * i + 1]);
            down.run (over[4 * i + 2]);
            const Pair z = down.run (over[4 * i + 3]) * output[i];
            // Removes DC: a steady z cancels against the previous one, and what remains of y
            // shrinks by the factor r with each sample. It runs after the output gain, so dcIn
            // holds a value with the gain already applied.
            const Pair y = z - dcIn + r * dcOut;
            dcIn = z;
            dcOut = y;
            const double dryL = left[start + i];
            // While the saturator is being switched on or off, share moves between 0 and 1 and
            // fades between the untouched input and the result.
            left[start + i] = (float) (dryL + (y[0] - dryL) * share[i]);
            if (right != nullptr)
            {
                const double dryR = right[start + i];
                right[start + i] = (float) (dryR + (y[1] - dryR) * share[i]);
            }
        }
    }
    std::memcpy (sat.state.up, up.s, sizeof (up.s));
    std::memcpy (sat.state.down, down.s, sizeof (down.s));
    sat.state.dcInput[0] = dcIn[0];
    sat.state.dcInput[1] = dcIn[1];
    sat.state.dcOutput[0] = dcOut[0];
    sat.state.dcOutput[1] = dcOut[1];
    // An infinity or a NaN in any of the states leaves this sum not finite, so one test covers
    // them all. Without the reset such a value would go round in the feedback and spoil every
    // later block.
    double sum = dcIn[0] + dcIn[1] + dcOut[0] + dcOut[1];
    for (int i = 0; i < Saturator::sections; ++i)
        for (int j = 0; j < 2; ++j)
            sum += up.s[i][j][0] + up.s[i][j][1] + down.s[i][j][0] + down.s[i][j][1];
    if (! std::isfinite (sum))
        sat.reset();
    // Sets the exact targets, because the added steps may have rounded to something slightly off,
    // which would make the next block glide again.
    sat.current = target;
    sat.onAmount = targetOn;
}
} // namespace

namespace
{
// Switches the four-wide path off for as long as it lives.
double largestStateDifference (const Saturator::State& a, const Saturator::State& b)
{
    // Walks the whole State as one run of doubles from the first value of up. That relies on up
    // being the first member and on State holding nothing but doubles.
    const double* x = &a.up[0][0][0];
    const double* y = &b.up[0][0][0];
    double d = 0.0;
    for (size_t i = 0; i < sizeof (Saturator::State) / sizeof (double); ++i)
        d = std::max (d, std::fabs (x[i] - y[i]));
    return d;
}

// Gives the size of the state, so that the allowed difference can grow with it: loud input leaves
// large values, whose rounding errors are larger too.
double largestState (const Saturator::State& a)
{
    const double* x = &a.up[0][0][0];
    double d = 0.0;
    for (size_t i = 0; i < sizeof (Saturator::State) / sizeof (double); ++i)
        d = std::max (d, std::fabs (x[i]));
    return d;
}
} // namespace

// The filters run as four-step matrices, which round differently from the
// sections; through glides, silence, loud peaks and odd blocks the output
// stays within a hair of the plain algorithm, on the four-wide path and on
// its fallback, and the states do not drift apart.
TEST (Saturator, MatchesThePlainAlgorithm)
{
    struct Case
    {
        int channels;
        SaturationSettings first, second; // the second from a third of the way on
        std::vector<int> blocks;          // cycled through
        int frames;
        const char* what;
    };
    auto off = saturation (6.0f, 0.5f);
    off.on = false;
    // Block lengths such as 1, 63 and 65 fall on either side of the 64-sample chunk, and blocks
    // over 64 make one glide run across several chunks.
    const Case cases[] = {
        { 2, saturation (0.0f, 0.0f), saturation (0.0f, 0.0f), { 512 }, 24000, "no drive" },
        { 2, saturation (6.0f, 0.3f), saturation (18.0f, 1.0f, 0.5f, -3.0f), { 1, 7, 64, 65, 1024 }, 24000, "drive and colour glide" },
        { 1, saturation (6.0f, 0.0f), saturation (6.0f, 0.0f, 0.7f, 2.0f), { 512, 63 }, 24000, "mono, mix and output glide" },
        { 1, saturation (12.0f, 1.0f), saturation (24.0f, 0.5f), { 128, 1000 }, 24000, "mono with colour" },
        { 1, saturation (24.0f, 0.0f), saturation (0.0f, 0.0f, 0.3f), { 1, 100, 1024, 7, 65 }, 24000, "mono, odd blocks" },
        { 2, saturation (24.0f, 1.0f), off, { 200 }, 24000, "switched off" },
        { 1, off, saturation (3.0f, 0.2f), { 64, 1 }, 24000, "switched on" },
        { 1, saturation (6.0f, 0.0f), saturation (12.0f, 0.4f, 0.8f, -2.0f), { 512 }, 48000 * 120, "mono, two minutes" },
        { 2, saturation (18.0f, 1.0f), saturation (9.0f, 0.2f), { 480, 512 }, 48000 * 30, "stereo, half a minute" },
    };

    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-30, 4);
    for (bool wide : pathsHere())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << (wide ? ", four wide" : ", fallback"));
            // Holds the wide code off for this one case; with wide true the pointer is empty and
            // nothing is switched.
            std::unique_ptr<NarrowOnly> narrow (wide ? nullptr : new NarrowOnly);
            // Noise over a wide range of levels (full-scale peaks and more),
            // a tone, and a second of silence in the middle of every ten.
            const int frames = c.frames;
            Stereo in (frames);
            for (int i = 0; i < frames; ++i)
            {
                // The silence runs from 240000 to 288000 within every 480000 frames, so only the
                // two long cases reach it: twelve times in two minutes and three times in half a
                // minute.
                const bool silent = i % 480000 >= 240000 && i % 480000 < 288000;
                const double tone = 0.9 * std::sin (2.0 * pi * 220.0 * i / 48000.0);
                // Bit 1024 of the index alternates stretches of 1024 samples of tone and of noise.
                // The noise levels run from 2^-30 up to 2^4, so peaks can come close to 16.
                in.left[(size_t) i] = silent ? 0.0f : (i & 1024 ? std::ldexp (uniform (random), exponent (random)) : (float) tone);
                in.right[(size_t) i] = silent ? 0.0f : std::ldexp (uniform (random), exponent (random));
            }
            Saturator fast, plain;
            for (auto* s : { &fast, &plain })
            {
                s->prepare (48000.0);
                s->setParameters (c.first);
            }
            auto a = in, b = in;
            size_t k = 0;
            bool switched = false;
            double worst = 0.0, worstLate = 0.0;
            for (int pos = 0; pos < frames; ++k)
            {
                // The change waits for the start of a block: with 24000 frames and blocks of 512
                // it comes at 8192, the first start from 8000 on. Both saturators get it before
                // the same block, so their glides match.
                if (! switched && pos >= frames / 3)
                {
                    fast.setParameters (c.second);
                    plain.setParameters (c.second);
                    switched = true;
                }
                const int n = std::min (c.blocks[k % c.blocks.size()], frames - pos);
                float* ca[2] = { a.left.data() + pos, a.right.data() + pos };
                float* cb[2] = { b.left.data() + pos, b.right.data() + pos };
                fast.process (ca, c.channels, n);
                plainSaturate (plain, cb, c.channels, n);
                for (int i = pos; i < pos + n; ++i)
                {
                    // Both channels are compared even for a mono track, where the right one must
                    // be left as it was in both copies.
                    const double d = std::max (std::fabs (a.left[(size_t) i] - b.left[(size_t) i]), std::fabs (a.right[(size_t) i] - b.right[(size_t) i]));
                    worst = std::max (worst, d);
                    if (i >= frames - frames / 10)
                        worstLate = std::max (worstLate, d);
                }
                pos += n;
            }
            // Two saturators that did nothing would agree perfectly, so the output must also
            // differ from the input.
            EXPECT_NE (a.left, in.left) << "the saturator works";
            EXPECT_LE (worst, 1.0e-6);
            EXPECT_LE (worstLate, 1.0e-6);
            // The limit is absolute for states up to 1 and relative above that: a largest state of
            // 50 allows a difference of 5e-8.
            EXPECT_LE (largestStateDifference (fast.state, plain.state), 1.0e-9 * std::max (1.0, largestState (plain.state)))
                << "the states carry on alike";
        }
    // Comes after the loop so that the comparison on the fallback has run, and can have failed,
    // before the test reports itself as skipped.
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths << " (the fallback was checked)";
}

// The eight-wide paths (eight rows of one channel, or four rows of each
// channel of a stereo track) run the same terms in the same order for every
// row as the four-wide one: the same bits out and in the states, through
// glides, silence, loud peaks, odd blocks and mono.
TEST (Saturator, EightWideGivesTheSameBitsAsFourWide)
{
    // Both switches are turned on before asking, so that an earlier setting does not hide what the
    // processor can do.
    widevectors::allow (true);
    widevectors::allowWidest (true);
    if (! widevectors::widestAvailable())
        GTEST_SKIP() << "this processor has no AVX-512: the eight-wide path cannot run here";
    struct Case
    {
        int channels;
        SaturationSettings first, second;
        std::vector<int> blocks;
    };
    auto off = saturation (6.0f, 0.5f);
    off.on = false;
    const Case cases[] = {
        { 2, saturation (6.0f, 0.3f), saturation (18.0f, 1.0f, 0.5f, -3.0f), { 1, 7, 64, 65, 1024 } },
        { 1, saturation (12.0f, 1.0f), saturation (24.0f, 0.5f), { 128, 1000, 3 } },
        { 2, saturation (24.0f, 1.0f), off, { 512 } },
        { 1, off, saturation (3.0f, 0.2f), { 64, 1 } },
    };
    const int frames = 48000;
    std::mt19937 random (9);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-30, 4);
    Stereo in (frames);
    for (int i = 0; i < frames; ++i)
    {
        const bool silent = i >= 20000 && i < 26000;
        in.left[(size_t) i] = silent ? 0.0f : std::ldexp (uniform (random), exponent (random));
        in.right[(size_t) i] = silent ? 0.0f : (float) (0.9 * std::sin (2.0 * pi * 220.0 * i / 48000.0));
    }
    // Peaks loud enough to take the shaper's exp past its range.
    for (int i = 3001; i < frames; i += 7919)
        in.left[(size_t) i] = i % 2 == 0 ? 3000.0f : -3000.0f;
    for (const auto& c : cases)
    {
        // Runs the whole signal through one saturator at the chosen width, from a fresh copy of
        // the input and with the same blocks and change of settings. The saturator belongs to the
        // caller, so its final state can still be compared afterwards.
        auto run = [&] (bool widest, Saturator& sat)
        {
            widevectors::allowWidest (widest);
            sat.prepare (48000.0);
            sat.setParameters (c.first);
            auto s = in;
            size_t k = 0;
            bool switched = false;
            for (int pos = 0; pos < frames; ++k)
            {
                if (! switched && pos >= frames / 3)
                {
                    sat.setParameters (c.second);
                    switched = true;
                }
                const int n = std::min (c.blocks[k % c.blocks.size()], frames - pos);
                float* ch[2] = { s.left.data() + pos, s.right.data() + pos };
                sat.process (ch, c.channels, n);
                pos += n;
            }
            // Leaves the widest code allowed whichever way this run went, so the setting does not
            // leak into later tests.
            widevectors::allowWidest (true);
            return s;
        };
        Saturator eight, four;
        const auto a = run (true, eight);
        const auto b = run (false, four);
        EXPECT_NE (a.left, in.left) << "the saturator works";
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
        // No tolerance here: a state that is off by one bit would show up in the sound of a later
        // block even if this output matched.
        EXPECT_EQ (largestStateDifference (eight.state, four.state), 0.0);
    }
}

// A mono track leaves the second channel's filters at rest at any colour:
// the shaper gives exactly zero for silence, so they need not run.
TEST (Saturator, MonoLeavesTheSecondChannelAtRest)
{
    for (bool wide : pathsHere())
        for (float colour : { 0.0f, 0.3f, 0.77f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "colour " << colour << (wide ? ", four wide" : ", fallback"));
            std::unique_ptr<NarrowOnly> narrow (wide ? nullptr : new NarrowOnly);
            Saturator sat;
            sat.prepare (48000.0);
            sat.setParameters (saturation (12.0f, colour));
            auto s = sine (300.0, 0.8, 48000.0, 4800);
            inBlocks (
                s, 480, [&] (float* const* ch, int nc, int n)
                { sat.process (ch, nc, n); },
                1);
            // Adding absolute values keeps opposite signs from cancelling, so the sum is 0 only if
            // each state of the second channel is. The last index of up and down is the channel.
            double rest = std::fabs (sat.state.dcInput[1]) + std::fabs (sat.state.dcOutput[1]);
            for (int i = 0; i < Saturator::sections; ++i)
                for (int j = 0; j < 2; ++j)
                    rest += std::fabs (sat.state.up[i][j][1]) + std::fabs (sat.state.down[i][j][1]);
            // This holds only if the tanh taken for silence and the one subtracted for the bias
            // agree to the last bit. Any remainder would enter the down filter, which is why
            // several colours are tried.
            EXPECT_EQ (rest, 0.0);
            EXPECT_NE (sat.state.down[4][0][0], 0.0) << "the first channel runs";
        }
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths << " (the fallback was checked)";
}

// Each channel of a stereo track comes out with the bits it has when run
// alone as a mono track: the two channels share only the gliding values, so
// nothing of one may reach the other, through glides, odd blocks and silence.
TEST (Saturator, StereoChannelsGiveTheBitsOfMonoRuns)
{
    const int frames = 24000;
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    Stereo in (frames);
    for (int i = 0; i < frames; ++i)
    {
        const bool silent = i >= 9000 && i < 12000;
        in.left[(size_t) i] = silent ? 0.0f : (float) (0.9 * std::sin (2.0 * pi * 220.0 * i / 48000.0));
        in.right[(size_t) i] = silent ? 0.0f : 0.5f * uniform (random);
    }
    const std::vector<int> blocks = { 512, 1, 7, 64, 65, 130, 1000 };
    for (bool wide : pathsHere())
    {
        SCOPED_TRACE (wide ? "four wide" : "fallback");
        std::unique_ptr<NarrowOnly> narrow (wide ? nullptr : new NarrowOnly);
        Saturator stereo, left, right;
        for (auto* s : { &stereo, &left, &right })
        {
            s->prepare (48000.0);
            s->setParameters (saturation (9.0f, 0.4f));
        }
        // One copy is processed as a stereo pair. In the other, each channel goes through a mono
        // saturator of its own.
        auto both = in, alone = in;
        size_t k = 0;
        for (int pos = 0; pos < frames; ++k)
        {
            // In the second half the settings change before every third block. Those block numbers
            // are even and odd in turn, so the colour swings between 1 and 0.2 and the curve keeps
            // gliding.
            if (pos >= frames / 2 && k % 3 == 0)
                for (auto* s : { &stereo, &left, &right })
                    s->setParameters (saturation (18.0f, k % 2 == 0 ? 1.0f : 0.2f, 0.8f, -2.0f));
            // The mono runs use the same block lengths as the stereo one, as the length of a block
            // decides how fast a value glides.
            const int n = std::min (blocks[k % blocks.size()], frames - pos);
            float* ch[2] = { both.left.data() + pos, both.right.data() + pos };
            stereo.process (ch, 2, n);
            float* l[1] = { alone.left.data() + pos };
            float* r[1] = { alone.right.data() + pos };
            left.process (l, 1, n);
            right.process (r, 1, n);
            pos += n;
        }
        EXPECT_NE (both.left, in.left) << "the saturator works";
        EXPECT_EQ (both.left, alone.left);
        EXPECT_EQ (both.right, alone.right);
    }
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths << " (the fallback was checked)";
}

namespace
{
ImagerSettings imager (float width, float bassMono = 0.0f)
{
    ImagerSettings s;
    s.on = true;
    s.width = width;
    s.bassMono = bassMono;
    return s;
}

Stereo widen (const ImagerSettings& settings, Stereo s, double rate)
{
    StereoImager im;
    im.prepare (rate);
    im.setSettings (settings);
    // A new imager takes the signal in pieces of 512 and a shorter last one, so its filter state
    // has to carry over between calls.
    for (int pos = 0; pos < s.size(); pos += 512)
        im.process (s.left.data() + pos, s.right.data() + pos, std::min (512, s.size() - pos));
    return s;
}

// A signal with different, unrelated content in each channel.
Stereo wideSignal (double rate, int n)
{
    auto s = sine (300.0, 0.4, rate, n);
    const auto other = sine (1700.0, 0.3, rate, n);
    for (int i = 0; i < n; ++i)
        s.right[(size_t) i] = other.left[(size_t) i] - 0.5f * s.left[(size_t) i];
    return s;
}
} // namespace

TEST (StereoImager, WidthZeroIsMonoAndWidthScalesTheSide)
{
    for (double rate : rates)
    {
        const auto input = wideSignal (rate, 4096);
        const auto mono = widen (imager (0.0f), input, rate);
        const auto wide = widen (imager (5.0f), input, rate); // acts as 4
        for (size_t i = 0; i < 4096; ++i)
        {
            const double mid = ((double) input.left[i] + input.right[i]) * 0.5;
            const double side = ((double) input.left[i] - input.right[i]) * 0.5;
            // Exact equality asks the imager to work out the mid with no more rounding than this:
            // in double, then once to float.
            ASSERT_EQ (mono.left[i], (float) mid);
            ASSERT_EQ (mono.right[i], (float) mid);
            // With left 0.4 and right 0, mid and side are both 0.2, so a width of 4 gives 1.0 on
            // the left and -0.6 on the right.
            ASSERT_NEAR (wide.left[i], mid + 4.0 * side, 1.0e-6);
            ASSERT_NEAR (wide.right[i], mid - 4.0 * side, 1.0e-6);
        }
    }
}

// Bass mono takes the side signal through a Butterworth high-pass at the
// cutoff; the mid signal is left alone.
TEST (StereoImager, BassMonoRemovesLowSide)
{
    struct Case
    {
        float cutoff;
        double freq;
    };
    const Case cases[] = { { 200.0f, 50.0 }, { 200.0f, 200.0 }, { 200.0f, 2000.0 }, { 10.0f, 20.0 } };
    for (double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.freq << " Hz, cutoff " << c.cutoff << " at " << rate);
            const int settle = (int) rate;
            const int measure = (int) rate;
            auto input = sine (c.freq, 0.5, rate, settle + measure);
            // Opposite channels have a mid of zero and a side equal to the left channel, so the
            // left output shows the side filter alone.
            for (auto& r : input.right)
                r = -r; // all side
            const auto out = widen (imager (1.0f, c.cutoff), input, rate);

            const double fc = std::max (20.0, (double) c.cutoff); // 10 Hz acts as 20
            // The ratio of tangents is the frequency relative to the cutoff after the warping of
            // the bilinear transform, so the expected curve fits a digital filter at each rate.
            const double w = std::tan (pi * c.freq / rate) / std::tan (pi * fc / rate);
            // A second-order Butterworth high-pass. At the cutoff w is 1 and the gain 0.707, about
            // -3 dB; at 50 Hz with a cutoff of 200 Hz w is about 0.25 and the gain about 0.062, or
            // -24 dB.
            const double expected = w * w / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + 2.0 * w * w);
            const double measured = amplitudeAt (out.left.data() + settle, measure, c.freq, rate) / 0.5;
            EXPECT_NEAR (gainToDb (measured), gainToDb (expected), 0.01);

            // Left and right stay opposite: nothing leaks into the mid.
            EXPECT_NEAR (out.left.back(), -out.right.back(), 1.0e-6);
        }
}

TEST (StereoImager, BassMonoCutoffIsLimitedToAQuarterOfTheRate)
{
    StereoImager a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    // A quarter of 48000 is 12000, so asking for 20000 must leave the same values behind as asking
    // for 12000. No audio is needed, because the limit has to act within setSettings.
    a.setSettings (imager (1.0f, 20000.0f));
    b.setSettings (imager (1.0f, 12000.0f));
    EXPECT_EQ (a.a1, b.a1);
    EXPECT_EQ (a.a3, b.a3);
}
