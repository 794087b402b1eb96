/*
 * Drives virtual audio devices through a JUCE AudioDeviceManager and compares what reaches a
 * callback with what was configured. Probe plays the client: it records block sizes and the first
 * input channel, and writes a constant to the outputs. The first three tests pump or run a device
 * opened by openVirtualDevice; the other two install a type with separate microphones and steer it
 * through its hardware state. Each probe is destroyed before its manager, so it has to be removed
 * from the manager first.
 */
#include "support/VirtualAudioDevice.h"
#include "support/BoundedWait.h"

#include <gtest/gtest.h>

namespace
{
// Records what a device hands to its callback.
struct Probe : juce::AudioIODeviceCallback
{
    // Written without a lock by whichever thread runs the blocks, so a test reads these vectors
    // only once that thread no longer calls the probe.
    std::vector<int> blockSizes;
    std::vector<float> firstInput;
    int starts = 0, stops = 0;
    double rate = 0.0;

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        blockSizes.push_back (n);
        if (numIn > 0)
            firstInput.insert (firstInput.end(), in[0], in[0] + n);
        for (int ch = 0; ch < numOut; ++ch)
            juce::FloatVectorOperations::fill (out[ch], 0.5f, n);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice* d) override
    {
        ++starts;
        rate = d->getCurrentSampleRate();
    }
    void audioDeviceStopped() override { ++stops; }
};
} // namespace

TEST (VirtualAudioDevice, DeliversChosenBlocksAndSignalsThroughTheDeviceManager)
{
    struct Case
    {
        bool random;
        int block;
    };
    for (const auto c : { Case { false, 256 }, Case { true, 700 } })
    {
        juce::AudioDeviceManager manager;
        virtualaudio::Config config;
        config.sampleRate = 44100.0;
        config.blockSize = c.block;
        config.randomBlocks = c.random;
        // Channel 0 carries its own frame number, exact in a float at this length, so a lost,
        // repeated or misplaced frame breaks the comparison. The constant on channel 1 would
        // expose swapped channels.
        config.input = [] (int ch, std::int64_t frame)
        { return ch == 0 ? (float) frame : -1.0f; };
        auto* device = virtualaudio::openVirtualDevice (manager, config);
        ASSERT_NE (device, nullptr);

        Probe probe;
        manager.addAudioCallback (&probe);
        // The device is already open, so adding the callback starts it at once.
        EXPECT_EQ (probe.starts, 1);
        EXPECT_EQ (probe.rate, 44100.0);

        std::vector<std::vector<float>> out;
        device->pump (10000, &out);
        ASSERT_EQ (probe.firstInput.size(), 10000u);
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (probe.firstInput[(size_t) i], (float) i);
        ASSERT_EQ (out.size(), 2u);
        EXPECT_EQ (out[1][9999], 0.5f);
        bool allSame = true;
        // In the fixed case 39 blocks of 256 cover 9984 frames and the last holds 16, which would
        // spoil the check for equal sizes.
        probe.blockSizes.pop_back(); // the last one ends the pumped span
        for (int n : probe.blockSizes)
        {
            EXPECT_LE (n, c.block);
            allSame = allSame && n == probe.blockSizes[0];
        }
        EXPECT_EQ (allSame, ! c.random);

        // The manager may delete the device in response, so the pointer is not used from here on.
        device->unplug();
        EXPECT_EQ (probe.stops, 1);
        manager.removeAudioCallback (&probe);
    }
}

TEST (VirtualAudioDevice, RunsOnItsOwnThreadUntilStopped)
{
    juce::AudioDeviceManager manager;
    auto* device = virtualaudio::openVirtualDevice (manager, {});
    Probe probe;
    manager.addAudioCallback (&probe);
    // Without pacing, a second's worth of frames takes far less than a second.
    device->run (false);
    const bool played = testing_support::waitUntil ([&]
                                                    { return device->framesDone() >= 48000; });
    manager.removeAudioCallback (&probe);
    device->stopThread();
    // Asserted only after the callback is removed and the thread joined: a failed ASSERT leaves
    // the test at once and would otherwise leave the thread calling a destroyed probe.
    ASSERT_TRUE (played) << "the device's thread never played a second";
    // 48000 / 512 is 93 in whole numbers, while reaching 48000 frames takes 94 blocks. The thread
    // may have run further, so this is a lower bound.
    EXPECT_GE (probe.blockSizes.size(), 48000u / 512u);
}

TEST (VirtualAudioDevice, CountsAllocationsInsideTheCallback)
{
    juce::AudioDeviceManager manager;
    auto* device = virtualaudio::openVirtualDevice (manager, {});
    Probe probe; // records every block in growing vectors
    manager.addAudioCallback (&probe);
    // 100 blocks of the default size: the probe's input vector must grow to 51200 samples, which
    // cannot happen without allocating.
    device->pump (512 * 100);
    manager.removeAudioCallback (&probe);
    EXPECT_GT (device->callbackAllocations.load(), 0u);
}

// Separate speakers and microphones: each microphone opens with its own
// channel count (or refuses), and only the active inputs reach the callback.
TEST (VirtualAudioDevice, SeparateMicrophonesOpenWithTheirOwnInputs)
{
    juce::AudioDeviceManager manager;
    auto* type = virtualaudio::install (manager);
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray (virtualaudio::outputName));
    EXPECT_EQ (type->getDeviceNames (true).size(), 4);
    Probe probe;
    manager.addAudioCallback (&probe);
    // Each sample names its channel and frame: channel 2 at frame 480 gives 200480. The values
    // used here are small enough to be exact in a float.
    type->hardware().input = [] (int ch, std::int64_t frame)
    { return (float) (ch * 100000 + frame); };

    struct Case
    {
        juce::String mic;
        int first, channels, inputsOfDevice;
    };
    // The second case activates only the last of three inputs, the third only channels 18 and 19
    // of twenty, so a first sample from channel 0 would be noticed.
    for (const auto& c : { Case { virtualaudio::micName, 0, 1, 1 }, Case { virtualaudio::threeInputsName, 2, 1, 3 },
                           Case { virtualaudio::twentyInputsName, 18, 2, 20 } })
    {
        ASSERT_EQ (virtualaudio::open (manager, c.mic, c.first, c.channels), juce::String()) << c.mic;
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getName(), virtualaudio::outputName);
        EXPECT_EQ (device->getInputChannelNames().size(), c.inputsOfDevice) << c.mic;
        EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), c.channels) << c.mic;
        // The probe stays registered while the microphones change, so the previous one's samples
        // must go.
        probe.firstInput.clear();
        // Read before pumping, which advances the count; the first sample expected below is the
        // one at this frame.
        const auto frame = type->hardware().frames;
        type->current->pump (480);
        ASSERT_EQ (probe.firstInput.size(), 480u);
        EXPECT_EQ (probe.firstInput[0], (float) (c.first * 100000 + frame)) << "the first active input comes first";
    }
    // A refusal gives an error text and leaves no device open, not the previous microphone.
    EXPECT_NE (virtualaudio::open (manager, virtualaudio::refusingName), juce::String());
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    manager.removeAudioCallback (&probe);
}

// The knobs a recording test turns: latencies, dropouts, the rate the device
// reports, a stalled input and the unplugged cable.
TEST (VirtualAudioDevice, ReportsWhatTheTestSetsAndStallsAndUnplugs)
{
    juce::AudioDeviceManager manager;
    auto* type = virtualaudio::install (manager);
    ASSERT_EQ (virtualaudio::open (manager, virtualaudio::micName), juce::String());
    Probe probe;
    manager.addAudioCallback (&probe);
    // A reference to the live state: the values set below must show in the device that is already
    // open.
    auto& hw = type->hardware();
    auto* device = manager.getCurrentAudioDevice();
    hw.inputLatency = 123;
    hw.outputLatency = 456;
    hw.xruns = 7;
    // The fraction would expose a rate rounded to whole hertz on its way through.
    hw.reportedRate = 48000.6;
    EXPECT_EQ (device->getInputLatencyInSamples(), 123);
    EXPECT_EQ (device->getOutputLatencyInSamples(), 456);
    EXPECT_EQ (device->getXRunCount(), 7);
    EXPECT_DOUBLE_EQ (device->getCurrentSampleRate(), 48000.6);

    type->current->pump (960);
    EXPECT_EQ (probe.blockSizes.size(), 2u);
    // The stalled pump must add neither blocks nor frames, so both counts below keep their values
    // from the first 960 frames.
    hw.stalled = true;
    type->current->pump (960);
    EXPECT_EQ (probe.blockSizes.size(), 2u) << "a stalled input delivers nothing";
    EXPECT_EQ (hw.frames, 960);

    // The manager lets go of its device here, so the checks that follow go through the type and
    // the probe, not the old device pointer.
    type->unplug();
    EXPECT_EQ (probe.stops, 1);
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (type->getDeviceNames (true).isEmpty());
    type->plugIn();
    EXPECT_EQ (type->getDeviceNames (true).size(), 4);
    manager.removeAudioCallback (&probe);
}
