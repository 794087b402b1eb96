/*
 * Lets an audio device manager open and run a device with no hardware behind it. The device type
 * creates the device under its own name, and start() hands the callback to a thread that calls it
 * once per block until stop() joins that thread. The thread object doubles as the playing state:
 * joinable means running. What the callback writes to the output buffer is discarded.
 */
#pragma once

// A sound card that is only a thread: blocks of 512 frames at 48 kHz, paced
// like hardware, so the engine mixes while the program's work runs. With a
// tone, its one input sings 220 Hz (a duplex card, as a take needs); without,
// it has outputs only.
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace benchdevice
{
class PacedDevice : public juce::AudioIODevice
{
public:
    PacedDevice (const juce::String& name, bool tone)
        : juce::AudioIODevice (name, name)
        , withTone (tone)
    {
    }
    // Joins the thread through close(), since destroying a joinable std::thread terminates the
    // program.
    ~PacedDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return withTone ? juce::StringArray ("Mic") : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }
    // The requested channels, rate and block size are ignored; the empty string reports success.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        // Ends any earlier run first, so its callback gets audioDeviceStopped() and the thread can
        // be assigned anew.
        stop();
        if (cb == nullptr)
            return;
        callback = cb;
        callback->audioDeviceAboutToStart (this);
        // Cleared before the thread exists, or a restart would see the flag of the last stop() and
        // end at once.
        stopping = false;
        thread = std::thread ([this]
                              {
            juce::AudioBuffer<float> in (1, 512), out (2, 512);
            // Runs on across blocks, so the sine has no phase jump at a block's edge.
            std::int64_t frame = 0;
            auto next = std::chrono::steady_clock::now();
            while (! stopping.load())
            {
                if (withTone)
                    for (int i = 0; i < 512; ++i, ++frame)
                        in.setSample (0, i, 0.2f * (float) std::sin (2.0 * M_PI * 220.0 * (double) frame / 48000.0));
                callback->audioDeviceIOCallbackWithContext (withTone ? in.getArrayOfReadPointers() : nullptr, withTone ? 1 : 0,
                                                            out.getArrayOfWritePointers(), 2, 512, {});
                // Integer division gives 10666 µs a block. Deadlines add up from the first one,
                // not from the time of waking, so after a slow callback the next blocks follow
                // without a pause until the pace is regained.
                next += std::chrono::microseconds (512 * 1000000 / 48000);
                std::this_thread::sleep_until (next);
            } });
    }
    void stop() override
    {
        if (! thread.joinable())
            return;
        stopping = true;
        // Joined before audioDeviceStopped(), so no block is in progress when the callback hears
        // of the stop. The callback itself must not call stop(): a thread cannot join itself.
        thread.join();
        callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return thread.joinable(); }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    // A bit mask: 3 sets bits 0 and 1, the left and right outputs.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return withTone ? 1 : 0; }
    int getOutputLatencyInSamples() override { return 512; }
    int getInputLatencyInSamples() override { return withTone ? 512 : 0; }

private:
    const bool withTone;
    bool opened = false;
    std::atomic<bool> stopping { false };
    juce::AudioIODeviceCallback* callback = nullptr;
    std::thread thread;
};

// Its type, of one device by that name.
class PacedDeviceType : public juce::AudioIODeviceType
{
public:
    PacedDeviceType (const juce::String& name, bool tone)
        : juce::AudioIODeviceType (name)
        , withTone (tone)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames && ! withTone ? juce::StringArray() : juce::StringArray (getTypeName());
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Does not look at which device is given: a non-null one has index 0, except as an input
    // without the tone, which gives -1 like null.
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override { return d != nullptr && (withTone || ! asInput) ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return ! withTone; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        // An empty output name also gets the device; the input name is ignored. The caller owns
        // the result.
        return output.isEmpty() || output == getTypeName() ? new PacedDevice (getTypeName(), withTone) : nullptr;
    }

private:
    const bool withTone;
};
} // namespace benchdevice
