/*
 * Turns a requested number of frames, or a free-running thread, into calls of a JUCE audio
 * callback. Both ways go through block, which fills the inputs, makes the call under an allocation
 * trap, copies the outputs if asked and advances the frame count. The type builds its devices from
 * one config and drops out of the device list when a device reports being unplugged. The manager
 * owns type and device, so raw pointers to them last only as long as it keeps them. Buffers and
 * random generator have no lock: pump must not overlap with a running worker.
 */
#pragma once

// An audio device type for tests: its devices call their callback either from
// the test's own thread (pump) or from a thread of their own (run), with fixed
// or random block sizes and input signals chosen by the test, and can be
// stopped or unplugged like real hardware.

#include <juce_audio_devices/juce_audio_devices.h>

#include "support/AllocTrap.h"

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace virtualaudio
{
// Input sample of a channel at a frame counted from the device start.
using Signal = std::function<float (int channel, std::int64_t frame)>;

// Copied into the type and again into each device, so later changes to the caller's object have no
// effect. blockSize must be at least 1: it is the divisor for random sizes, and pump makes no
// progress with empty blocks.
struct Config
{
    double sampleRate = 48000.0;
    int numInputs = 2;
    int numOutputs = 2;
    int blockSize = 512;
    bool randomBlocks = false; // sizes 1..blockSize
    unsigned seed = 1;
    // Called on the thread that runs the block, which is the worker's after run.
    Signal input; // silence when empty
};

class Device : public juce::AudioIODevice
{
public:
    // The buffers get at least one channel and one sample, but the pointer arrays have the exact
    // channel counts, so a device without inputs reports zero of them to the callback.
    Device (const juce::String& name, Config c, std::function<void()> onUnplug)
        : juce::AudioIODevice (name, "Virtual")
        , config (std::move (c))
        , unplugged (std::move (onUnplug))
        , rng (config.seed)
    {
        inputs.setSize (juce::jmax (1, config.numInputs), juce::jmax (1, config.blockSize));
        outputs.setSize (juce::jmax (1, config.numOutputs), juce::jmax (1, config.blockSize));
        inPtrs.resize ((size_t) config.numInputs);
        outPtrs.resize ((size_t) config.numOutputs);
    }

    // Joins the worker before the members it uses are destroyed; destroying a joinable std::thread
    // would end the program.
    ~Device() override { close(); }

    juce::StringArray getOutputChannelNames() override { return names ("out", config.numOutputs); }
    juce::StringArray getInputChannelNames() override { return names ("in", config.numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { config.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { config.blockSize }; }
    int getDefaultBufferSize() override { return config.blockSize; }

    // The requested rate and buffer size are ignored: the device keeps those of its config.
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
    {
        activeInputs = ins;
        // Clears the bits past the device's own channels: with two inputs, a request for channels
        // 0 to 3 leaves 0 and 1.
        activeInputs.setRange (config.numInputs, 256, false);
        activeOutputs = outs;
        activeOutputs.setRange (config.numOutputs, 256, false);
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
        if (cb == nullptr || callback != nullptr)
            return;
        // Must come before the callback is published, or a worker already running could deliver a
        // block to a callback that has not been prepared.
        cb->audioDeviceAboutToStart (this);
        callback = cb;
    }

    void stop() override
    {
        // The worker is joined first, so no block is in progress when the callback hears that the
        // device stopped. For the same reason stop must not be called from the worker itself.
        stopThread();
        // The exchange lets only one call see the pointer, so stopping again, as close does after
        // unplug, sends no second notice.
        if (auto* cb = callback.exchange (nullptr))
            cb->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return config.blockSize; }
    double getCurrentSampleRate() override { return config.sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Calls the callback for `frames` frames from the calling thread and
    // appends what came out to `captured` (one vector per output channel).
    void pump (std::int64_t frames, std::vector<std::vector<float>>* captured = nullptr)
    {
        while (frames > 0)
        {
            // The last block is cut to fit: 10000 frames in blocks of 256 make 39 full blocks and
            // one of 16. Without a callback the loop still ends, but framesDone does not move.
            const int n = (int) std::min<std::int64_t> (frames, nextBlockSize());
            block (n, captured);
            frames -= n;
        }
    }

    // Runs blocks on a thread of the device's own, paced like hardware when
    // realTime is set, else as fast as possible.
    void run (bool realTime)
    {
        // Assigning to a std::thread that is still joinable would end the program, so an earlier
        // worker goes first. This also clears running, which is why the flag is set afterwards.
        stopThread();
        running = true;
        worker = std::thread ([this, realTime]
                              {
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                const int n = nextBlockSize();
                block (n, nullptr);
                if (realTime)
                {
                    // Deadlines add up from the start time, so the time spent in a callback does
                    // not slow the pace. A block of 512 frames at 48000 Hz adds 10666
                    // microseconds.
                    next += std::chrono::microseconds ((long long) (1.0e6 * n / config.sampleRate));
                    std::this_thread::sleep_until (next);
                }
            } });
    }

    // Unlike stop, this leaves the callback installed, so pump or run can carry on. It waits for
    // the current block to finish and does nothing when there is no worker.
    void stopThread()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    // Like pulling the cable: the device stops and vanishes from its type.
    void unplug()
    {
        stop();
        opened = false;
        // Comes last because listeners may respond by closing and deleting this device; no member
        // is touched afterwards.
        if (unplugged)
            unplugged();
    }

    std::int64_t framesDone() const { return frameCounter.load(); }

    // Heap allocations and frees made inside the callback, over all blocks.
    std::atomic<std::uint64_t> callbackAllocations { 0 };
    std::atomic<std::int64_t> callbackCount { 0 };

private:
    static juce::StringArray names (const juce::String& prefix, int n)
    {
        juce::StringArray s;
        for (int i = 0; i < n; ++i)
            s.add (prefix + juce::String (i + 1));
        return s;
    }

    int nextBlockSize()
    {
        if (! config.randomBlocks)
            return config.blockSize;
        // For a blockSize of 700 the remainder is 0 to 699, so the result is 1 to 700. An equal
        // seed repeats the same sizes.
        return 1 + (int) (rng() % (unsigned) config.blockSize);
    }

    // n must not exceed config.blockSize, the length the buffers were given.
    void block (int n, std::vector<std::vector<float>>* captured)
    {
        auto* cb = callback.load();
        if (cb == nullptr)
            return;
        const auto start = frameCounter.load();
        for (int ch = 0; ch < config.numInputs; ++ch)
        {
            float* d = inputs.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                d[i] = config.input ? config.input (ch, start + i) : 0.0f;
            inPtrs[(size_t) ch] = d;
        }
        auto& outs = outPtrs;
        for (int ch = 0; ch < config.numOutputs; ++ch)
        {
            outs[(size_t) ch] = outputs.getWritePointer (ch);
            // A channel left unwritten then shows up as 12345 in the capture instead of passing
            // for silence.
            juce::FloatVectorOperations::fill (outs[(size_t) ch], 12345.0f, n); // the callback must overwrite
        }
        {
            // The scope leaves out the input signal before it and the capture after it, whose
            // growing vectors allocate.
            testing_support::ScopedAllocTrap trap;
            cb->audioDeviceIOCallbackWithContext (inPtrs.data(), config.numInputs, outs.data(), config.numOutputs, n, {});
            callbackAllocations += trap.allocations() + trap.frees();
        }
        ++callbackCount;
        if (captured != nullptr)
        {
            // Keeps what is already there, so several pumps into the same vectors form one
            // continuous recording.
            captured->resize ((size_t) config.numOutputs);
            for (int ch = 0; ch < config.numOutputs; ++ch)
                (*captured)[(size_t) ch].insert ((*captured)[(size_t) ch].end(), outs[(size_t) ch], outs[(size_t) ch] + n);
        }
        // Advanced after the callback returns, so framesDone counts finished blocks only. Nothing
        // resets it: a stopped and restarted device continues its frame numbers.
        frameCounter += n;
    }

    // Declared before rng, which is seeded from it during construction.
    Config config;
    std::function<void()> unplugged;
    std::mt19937 rng;
    juce::AudioBuffer<float> inputs, outputs;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<std::int64_t> frameCounter { 0 };
    std::atomic<bool> running { false };
    std::thread worker;
};

class DeviceType : public juce::AudioIODeviceType
{
public:
    explicit DeviceType (Config c)
        : juce::AudioIODeviceType ("Virtual")
        , config (std::move (c))
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override
    {
        return present ? juce::StringArray ("Virtual device") : juce::StringArray();
    }
    int getDefaultDeviceIndex (bool) const override { return present ? 0 : -1; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr && present ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        // An empty name is accepted for either direction; any other name must match. The caller
        // owns the result.
        if (! present || (out.isNotEmpty() && out != "Virtual device") || (in.isNotEmpty() && in != "Virtual device"))
            return nullptr;
        auto* d = new Device ("Virtual device", config, [this]
                              {
            // Cleared before the listeners are told, so that one reading the device list again
            // finds it empty. The lambda holds this type's pointer, so the type must outlive its
            // devices.
            present = false;
            callDeviceChangeListeners(); });
        lastDevice = d;
        return d;
    }

    // Like plugging the cable back in: the type lists its device again.
    void plugIn()
    {
        present = true;
        callDeviceChangeListeners();
    }

    // Not owned, and not reset when the device is deleted; each createDevice replaces it.
    Device* lastDevice = nullptr;

private:
    Config config;
    bool present = true;
};

// An AudioDeviceManager that knows only the virtual type and has opened it.
inline Device* openVirtualDevice (juce::AudioDeviceManager& manager, Config config, int inputs = 2, int outputs = 2)
{
    auto type = std::make_unique<DeviceType> (config);
    // Taken before ownership moves to the manager, because lastDevice is read through it at the
    // end.
    auto* raw = type.get();
    manager.addAudioDeviceType (std::move (type));
    manager.setCurrentAudioDeviceType ("Virtual", true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    manager.getAudioDeviceSetup (setup);
    setup.outputDeviceName = setup.inputDeviceName = "Virtual device";
    setup.sampleRate = config.sampleRate;
    setup.bufferSize = config.blockSize;
    // With the defaults left on, the manager would choose the channels itself instead of using the
    // masks set below.
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, inputs, true);
    setup.outputChannels.setRange (0, outputs, true);
    const auto error = manager.setAudioDeviceSetup (setup, true);
    jassert (error.isEmpty());
    // Null when the manager ended up without a virtual device. Callers can test this in builds
    // where jassert does nothing.
    return dynamic_cast<Device*> (manager.getCurrentAudioDevice()) != nullptr ? raw->lastDevice : nullptr;
}
} // namespace virtualaudio
