/*
 * Feeds live input through the monitor and checks what reaches the outputs: level, limiting,
 * silence when off, and recovery from broken samples. Most tests prepare a monitor, set its gain
 * and reverb send targets, then push whole buffers through it with one helper that cuts them into
 * blocks and fails if processing allocates memory. Peaks, single samples and the limiter's
 * reported reduction are then compared with worked values. The last test drives a complete engine
 * rig instead, so that the monitor and the recorder's level reading are checked against the same
 * choice of inputs.
 */
#include "engine/InputMonitor.h"
#include "EngineTestSupport.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
struct Run
{
    std::vector<float> left, right;
};

// Both outputs start at zero, so whatever they hold afterwards came from the monitor. A null inR
// means a one-channel input. The result buffers are allocated before the trap is set, because
// anything allocated while it lives counts against process.
Run monitor (InputMonitor& m, const std::vector<float>& inL, const std::vector<float>* inR, int outputs, int block)
{
    const int total = (int) inL.size();
    Run r { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    testing_support::ScopedAllocTrap trap;
    for (int done = 0; done < total; done += block)
    {
        const int n = std::min (block, total - done);
        const float* in[] = { inL.data() + done, inR != nullptr ? inR->data() + done : nullptr };
        // The right pointer is handed over even when outputs is 1, so a write to a channel outside
        // the count would show up in r.right.
        float* out[] = { r.left.data() + done, r.right.data() + done };
        m.process (in, inR != nullptr ? 2 : 1, out, outputs, n);
    }
    EXPECT_EQ (trap.allocations(), 0u);
    return r;
}

// A NaN never raises the peak: the comparison inside std::max is false for it and p is kept. A
// buffer of nothing but NaN therefore reads 0, which is why the broken-input tests also look at
// single samples.
float peakOf (const std::vector<float>& v, int from = 0)
{
    float p = 0.0f;
    for (size_t i = (size_t) from; i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}
} // namespace

// The ceiling is 0.708, or -3 dB. A sine of peak 1.0 at gain 1, or of 0.5 at gain 2, would reach
// 1.0, so the limiter must report about -3 dB. At 0.5 times 0.5 the peak is 0.25 and the reduction
// stays exactly 0.
TEST (InputMonitor, FullScaleInputIsHeldToTheSafetyCeiling)
{
    struct Case
    {
        float gain, send, input;
        int outputs;
        float expectPeak;
        bool limits;
    };
    const Case cases[] = {
        { 1.0f, 0.0f, 1.0f, 2, 0.708f, true },
        { 1.0f, 0.25f, 1.0f, 2, 0.708f, true },
        { 2.0f, 0.0f, 0.5f, 1, 0.708f, true },
        { 0.5f, 0.0f, 0.5f, 2, 0.25f, false }, // below the ceiling: unchanged
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "gain " << c.gain << " send " << c.send << " outputs " << c.outputs);
        InputMonitor m;
        m.prepare (48000.0);
        m.targetGain = c.gain;
        m.targetSend = c.send;
        std::vector<float> in (48000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = c.input * (float) std::sin (0.05 * (double) i);
        const auto out = monitor (m, in, nullptr, c.outputs, 480);
        // Measured from the very first sample, so the limiter may not overshoot while it starts to
        // act. The level checks below skip 4800 samples, a tenth of a second, to leave out the
        // gain's rise from silence.
        EXPECT_LE (peakOf (out.left), 0.7081f);
        if (c.send > 0.0f)
        {
            // The wet signal adds to the dry one, so the limiter works harder.
            EXPECT_GT (peakOf (out.left, 4800), 0.6f);
            EXPECT_LT (m.limiterReduction.load(), -3.0f);
        }
        else
        {
            EXPECT_NEAR (peakOf (out.left, 4800), c.expectPeak, 0.01f);
        }
        if (! c.limits)
        {
            EXPECT_EQ (m.limiterReduction.load(), 0.0f);
        }
        else if (c.send == 0.0f)
        {
            EXPECT_NEAR (m.limiterReduction.load(), -3.0f, 0.1f);
        }
        if (c.outputs == 1)
        {
            EXPECT_EQ (peakOf (out.right), 0.0f);
        }
    }
}

TEST (InputMonitor, GainRampsFromSilenceAndMonoInputFeedsBothSides)
{
    InputMonitor m;
    m.prepare (48000.0);
    m.targetGain = 0.5f;
    std::vector<float> in (256, 0.2f);
    const auto out = monitor (m, in, nullptr, 2, 256);
    // The gain climbs in a straight line across the 256-frame block: the first sample gets 1/256
    // of the target, about 0.0004, and the last gets all of it, 0.2 * 0.5 = 0.1.
    EXPECT_NEAR (out.left[0], 0.2f * 0.5f / 256.0f, 1e-6);
    EXPECT_NEAR (out.left[255], 0.1f, 1e-6);
    EXPECT_EQ (out.left, out.right);
}

TEST (InputMonitor, OffUnpreparedOrBrokenInputAddsNothing)
{
    std::vector<float> in (512, 0.3f);
    {
        InputMonitor m; // never prepared
        m.targetGain = 1.0f;
        EXPECT_EQ (peakOf (monitor (m, in, nullptr, 2, 512).left), 0.0f);
    }
    {
        InputMonitor m;
        m.prepare (48000.0);
        // Prepared, but with the target gain left at its default: the monitor is off until a gain
        // is set.
        EXPECT_EQ (peakOf (monitor (m, in, nullptr, 2, 512).left), 0.0f);
    }
    {
        InputMonitor m;
        m.prepare (48000.0);
        m.targetGain = 1.0f;
        std::vector<float> bad (512, std::numeric_limits<float>::quiet_NaN());
        // Finite but absurdly large, so a check for NaN and infinity alone would let it through.
        bad[10] = 1.0e9f;
        const auto out = monitor (m, bad, nullptr, 2, 512);
        // Looks at each sample, since peakOf would pass over a NaN in the output.
        for (float v : out.left)
            ASSERT_EQ (v, 0.0f);
    }
}

// A broken sample from the device is silent in the monitor, and only that
// sample: with the reverb on it must not stay in the reverb and silence (or
// blast) everything after it.
TEST (InputMonitor, ABrokenInputSampleWithReverbSilencesOnlyItself)
{
    constexpr int at = 1000;
    std::vector<float> clean (48000);
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = 0.1f * (float) std::sin (0.05 * (double) i);
    // The reference run gets silence at the spot where the other run gets the broken sample. If
    // that sample is replaced by zero on its way in, both reverbs receive the same signal and the
    // outputs agree from there on.
    clean[at] = 0.0f;

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e9f, 3.0e38f })
    {
        SCOPED_TRACE (testing::Message() << "bad sample " << bad);
        InputMonitor reference, broken;
        for (auto* m : { &reference, &broken })
        {
            m->prepare (48000.0);
            m->targetGain = 1.0f;
            m->targetSend = 0.25f;
        }
        auto in = clean;
        in[at] = bad;
        const auto expected = monitor (reference, clean, nullptr, 2, 480);
        const auto out = monitor (broken, in, nullptr, 2, 480);
        EXPECT_EQ (out.left[at], 0.0f);
        // The second half must still carry the 0.1 sine, so a monitor that goes quiet after the
        // bad sample fails here.
        EXPECT_GT (peakOf (out.left, 24000), 0.05f);
        int differing = 0;
        // Written as "close enough counts 0, else 1" so that a NaN, for which the comparison is
        // false, counts as a difference.
        for (size_t i = at + 1; i < out.left.size(); ++i)
            differing += std::abs (out.left[i] - expected.left[i]) <= 1.0e-6f ? 0 : 1;
        EXPECT_EQ (differing, 0);
    }
}

// The performer hears the inputs a take records: with more inputs on than the
// one chosen, sound on the others stays out of the monitor, as it stays out
// of the take and the level bar.
TEST (InputMonitor, TheEngineMonitorsOnlyTheChosenInputs)
{
    // Channels count from 0 here, while the labels count from 1: Input 3 is channel 2, and Inputs
    // 3+4 are channel 2 with stereo set.
    struct Case
    {
        const char* what;
        int channel; // the chosen device channel, -1 none
        bool stereo;
        int fed; // the one device channel with sound
        bool heard;
    };
    const Case cases[] = {
        { "nothing chosen: the first two", -1, false, 1, true },
        { "nothing chosen: not the third", -1, false, 2, false },
        { "Input 3 chosen and fed", 2, false, 2, true },
        { "Input 3 chosen, input 1 fed", 2, false, 0, false },
        { "Inputs 3+4 chosen, the right one fed", 2, true, 3, true },
        { "Inputs 3+4 chosen, input 2 fed", 2, true, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        virtualaudio::Config config;
        config.numInputs = 4;
        config.input = [fed = c.fed] (int channel, std::int64_t frame)
        { return channel == fed ? 0.25f * (float) std::sin (0.05 * (double) frame) : 0.0f; };
        enginetest::Rig rig (config);
        if (c.channel >= 0)
            rig.engine.recorder.meterInput (c.channel, c.stereo);
        rig.engine.monitor.targetGain = 1.0f;
        const auto out = rig.pump (4096);
        // Takes the louder of the two outputs, because a chosen pair may be heard on one side
        // only. The fed sine peaks at 0.25, well clear of the 0.1 threshold.
        EXPECT_EQ (std::max (enginetest::peak (out[0], 2048), enginetest::peak (out[1], 2048)) > 0.1f, c.heard);
        EXPECT_EQ (rig.engine.recorder.inputPeak.exchange (0.0f) > 0.1f, c.heard);
    }
}
