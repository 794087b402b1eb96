#include "VirtualAudioDevice.h"
#include "support/BoundedWait.h"

#include <gtest/gtest.h>

namespace
{
// Records what a device hands to its callback.
struct Probe : juce::AudioIODeviceCallback
{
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
        config.input = [] (int ch, std::int64_t frame)
        { return ch == 0 ? (float) frame : -1.0f; };
        auto* device = virtualaudio::openVirtualDevice (manager, config);
        ASSERT_NE (device, nullptr);

        Probe probe;
        manager.addAudioCallback (&probe);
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
        probe.blockSizes.pop_back(); // the last one ends the pumped span
        for (int n : probe.blockSizes)
        {
            EXPECT_LE (n, c.block);
            allSame = allSame && n == probe.blockSizes[0];
        }
        EXPECT_EQ (allSame, ! c.random);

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
    device->run (false);
    const bool played = testing_support::waitUntil ([&]
                                                    { return device->framesDone() >= 48000; });
    manager.removeAudioCallback (&probe);
    device->stopThread();
    ASSERT_TRUE (played) << "the device's thread never played a second";
    EXPECT_GE (probe.blockSizes.size(), 48000u / 512u);
}

TEST (VirtualAudioDevice, CountsAllocationsInsideTheCallback)
{
    juce::AudioDeviceManager manager;
    auto* device = virtualaudio::openVirtualDevice (manager, {});
    Probe probe; // records every block in growing vectors
    manager.addAudioCallback (&probe);
    device->pump (512 * 100);
    manager.removeAudioCallback (&probe);
    EXPECT_GT (device->callbackAllocations.load(), 0u);
}
