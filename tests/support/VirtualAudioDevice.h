#pragma once

// An audio device type for tests, held in the test's hand like hardware on a
// desk. Its devices call their callback either from the test's own thread
// (pump, so counts are exact) or from a thread of their own (run), with fixed
// or random block sizes and an input signal chosen by the test. A type is
// either one duplex device ("Virtual device") or, for recording, separate
// speakers and microphones with 1, 3 or 20 inputs and one that refuses to
// open. Latencies, the dropout count, the rate a device reports and a stalled
// input are the test's knobs; a device can be stopped, unplugged and plugged
// in again.

#include <juce_audio_devices/juce_audio_devices.h>

#include "support/AllocTrap.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace virtualaudio
{
// Input sample of a channel at a frame counted over all devices of a type
// (or from the start of a device made on its own).
using Signal = std::function<float (int channel, std::int64_t frame)>;

inline const juce::String virtualTypeName = "Virtual";
inline const juce::String duplexName = "Virtual device";
inline const juce::String outputName = "Speakers (Realtek Audio)";
inline const juce::String micName = "Mic (USB Audio)";
inline const juce::String threeInputsName = "Line In (Three Inputs)";
inline const juce::String twentyInputsName = "Studio (Twenty Inputs)";
inline const juce::String refusingName = "Broken Mic (Refuses)";

// What the devices of a type share, so that it lasts while a device manager
// makes new devices. Change it only between pumps, or before run().
struct Config
{
    double sampleRate = 48000.0; // what an opened device runs at
    double reportedRate = 0.0;   // when above 0, the rate a device reports from now on
    int numInputs = 2;           // of the duplex device
    int numOutputs = 2;
    int blockSize = 512;
    bool randomBlocks = false; // sizes 1..blockSize
    unsigned seed = 1;
    int inputLatency = 0, outputLatency = 0;
    int xruns = 0;
    bool stalled = false; // pumping delivers no blocks
    // Opened inputs come on only at connectInputs(), as a sound server's
    // ports do once it has connected them.
    bool inputsLater = false;
    // The same for the opened outputs, held until connectPorts().
    bool outputsLater = false;
    Signal input; // silence when empty
    std::int64_t frames = 0;
};

// A microphone of a type with separate inputs and outputs.
struct InputSpec
{
    juce::String name;
    int channels = 1;
    bool refuses = false;
};

inline std::vector<InputSpec> standardInputs()
{
    return { { micName, 1, false }, { threeInputsName, 3, false }, { twentyInputsName, 20, false }, { refusingName, 2, true } };
}

class DeviceType;

class Device : public juce::AudioIODevice
{
public:
    // A device on its own, driven by the test without a device manager.
    Device (const juce::String& name, Config c, std::function<void()> onUnplug)
        : Device (name, {}, std::make_shared<Config> (std::move (c)), -1, false, nullptr)
    {
        unplugged = std::move (onUnplug);
    }

    Device (const juce::String& name, const juce::String& input, std::shared_ptr<Config> shared, int inputCount, bool refuse,
            DeviceType* owner);
    ~Device() override;

    juce::StringArray getOutputChannelNames() override { return names ("out", config.numOutputs); }
    juce::StringArray getInputChannelNames() override { return names ("in", numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { config.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { config.blockSize }; }
    int getDefaultBufferSize() override { return config.blockSize; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
    {
        if (refuses)
            return "The device refused to open.";
        activeInputs = ins;
        activeInputs.setRange (numInputs, 256, false);
        pendingInputs = activeInputs;
        if (config.inputsLater)
            activeInputs.clear();
        activeOutputs = outs;
        activeOutputs.setRange (config.numOutputs, 256, false);
        pendingOutputs = activeOutputs;
        if (config.outputsLater)
            activeOutputs.clear();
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
        cb->audioDeviceAboutToStart (this);
        callback = cb;
    }

    void stop() override
    {
        stopThread();
        if (auto* cb = callback.exchange (nullptr))
            cb->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return config.blockSize; }
    double getCurrentSampleRate() override { return config.reportedRate > 0.0 ? config.reportedRate : config.sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return config.outputLatency; }
    int getInputLatencyInSamples() override { return config.inputLatency; }
    int getXRunCount() const noexcept override { return config.xruns; }

    // Calls the callback for `frames` frames from the calling thread and
    // appends what came out to `captured` (one vector per active output).
    // A stalled input delivers nothing.
    void pump (std::int64_t frames, std::vector<std::vector<float>>* captured = nullptr)
    {
        while (frames > 0 && ! config.stalled)
        {
            const int n = (int) std::min<std::int64_t> (frames, nextBlockSize());
            block (n, captured);
            frames -= n;
        }
    }

    // Runs blocks on a thread of the device's own, paced like hardware when
    // realTime is set, else as fast as possible.
    void run (bool realTime)
    {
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
                    next += std::chrono::microseconds ((long long) (1.0e6 * n / config.sampleRate));
                    std::this_thread::sleep_until (next);
                }
            } });
    }

    void stopThread()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    // The inputs held back by Config::inputsLater come on.
    void connectInputs() { activeInputs = pendingInputs; }

    // Every port held back comes on, and the callback is restarted, as the
    // framework's JACK device does when it sees its ports change.
    void connectPorts()
    {
        auto* cb = callback.load();
        stop();
        activeInputs = pendingInputs;
        activeOutputs = pendingOutputs;
        start (cb);
    }

    // Like pulling the cable: the device stops and vanishes from its type.
    void unplug();

    std::int64_t framesDone() const { return frameCounter.load(); }

    const juce::String inputName;

    // Heap allocations and frees made inside the callback, over all blocks.
    std::atomic<std::uint64_t> callbackAllocations { 0 };
    std::atomic<std::int64_t> callbackCount { 0 };

private:
    friend class DeviceType;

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
        return 1 + (int) (rng() % (unsigned) config.blockSize);
    }

    void block (int n, std::vector<std::vector<float>>* captured)
    {
        auto* cb = callback.load();
        if (cb == nullptr)
            return;
        // The framework hands over only the active channels, in order.
        int numIn = 0, numOut = 0;
        for (int ch = 0; ch < numInputs; ++ch)
        {
            if (! activeInputs[ch])
                continue;
            float* d = inputs.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                d[i] = config.input ? config.input (ch, config.frames + i) : 0.0f;
            inPtrs[(size_t) numIn++] = d;
        }
        for (int ch = 0; ch < config.numOutputs; ++ch)
        {
            if (! activeOutputs[ch])
                continue;
            outPtrs[(size_t) numOut] = outputs.getWritePointer (ch);
            juce::FloatVectorOperations::fill (outPtrs[(size_t) numOut++], 12345.0f, n); // the callback must overwrite
        }
        {
            testing_support::ScopedAllocTrap trap;
            cb->audioDeviceIOCallbackWithContext (inPtrs.data(), numIn, outPtrs.data(), numOut, n, {});
            callbackAllocations += trap.allocations() + trap.frees();
        }
        ++callbackCount;
        if (captured != nullptr)
        {
            captured->resize ((size_t) numOut);
            for (int ch = 0; ch < numOut; ++ch)
                (*captured)[(size_t) ch].insert ((*captured)[(size_t) ch].end(), outPtrs[(size_t) ch], outPtrs[(size_t) ch] + n);
        }
        config.frames += n;
        frameCounter += n;
    }

    std::shared_ptr<Config> shared;
    Config& config;
    DeviceType* type;
    const int numInputs;
    const bool refuses;
    std::function<void()> unplugged;
    std::mt19937 rng;
    juce::AudioBuffer<float> inputs, outputs;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    juce::BigInteger activeInputs, activeOutputs, pendingInputs, pendingOutputs;
    bool opened = false;
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<std::int64_t> frameCounter { 0 };
    std::atomic<bool> running { false };
    std::thread worker;
};

class DeviceType : public juce::AudioIODeviceType
{
public:
    // One duplex device, "Virtual device", with the config's channels.
    explicit DeviceType (Config c)
        : juce::AudioIODeviceType (virtualTypeName)
        , config (std::make_shared<Config> (std::move (c)))
    {
    }

    // Separate devices: the speakers (outputName) and these microphones.
    DeviceType (Config c, std::vector<InputSpec> ins)
        : juce::AudioIODeviceType (virtualTypeName)
        , config (std::make_shared<Config> (std::move (c)))
        , inputs (std::move (ins))
        , separate (true)
    {
    }

    void scanForDevices() override {}

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        juce::StringArray s;
        if (! present)
            return s;
        if (! separate)
            return juce::StringArray (duplexName);
        if (! wantInputNames)
            return juce::StringArray (outputName);
        for (const auto& i : inputs)
            s.add (i.name);
        return s;
    }

    int getDefaultDeviceIndex (bool forInput) const override { return present && (! separate || ! forInput) ? 0 : -1; }

    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        if (d == nullptr || ! present)
            return -1;
        if (! separate || ! asInput)
            return 0;
        return getDeviceNames (true).indexOf (static_cast<Device*> (d)->inputName);
    }

    bool hasSeparateInputsAndOutputs() const override { return separate; }

    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        if (! present)
            return nullptr;
        if (! separate)
        {
            if ((out.isNotEmpty() && out != duplexName) || (in.isNotEmpty() && in != duplexName))
                return nullptr;
            return new Device (duplexName, duplexName, config, config->numInputs, false, this);
        }
        if (out.isNotEmpty() && out != outputName)
            return nullptr;
        int channels = 0;
        bool refuse = false;
        if (in.isNotEmpty())
        {
            const auto spec = std::find_if (inputs.begin(), inputs.end(), [&] (const InputSpec& s)
                                            { return s.name == in; });
            if (spec == inputs.end())
                return nullptr;
            channels = spec->channels;
            refuse = spec->refuses;
        }
        return new Device (out.isNotEmpty() ? out : in, in, config, channels, refuse, this);
    }

    // Like pulling the cable: the device stops and every name vanishes.
    void unplug()
    {
        if (current != nullptr)
        {
            current->stop();
            current->opened = false;
        }
        present = false;
        callDeviceChangeListeners();
    }

    // Like plugging the cable back in: the type lists its devices again.
    void plugIn()
    {
        present = true;
        callDeviceChangeListeners();
    }

    Config& hardware() { return *config; }

    Device* current = nullptr; // the newest device that still exists

private:
    std::shared_ptr<Config> config;
    std::vector<InputSpec> inputs;
    bool separate = false;
    bool present = true;
};

inline Device::Device (const juce::String& name, const juce::String& input, std::shared_ptr<Config> c, int inputCount,
                       bool refuse, DeviceType* owner)
    : juce::AudioIODevice (name, virtualTypeName)
    , inputName (input)
    , shared (std::move (c))
    , config (*shared)
    , type (owner)
    , numInputs (inputCount < 0 ? config.numInputs : inputCount)
    , refuses (refuse)
    , rng (config.seed)
{
    const int most = std::max (8192, config.blockSize);
    inputs.setSize (std::max (1, numInputs), most);
    outputs.setSize (std::max (1, config.numOutputs), most);
    inPtrs.resize ((size_t) std::max (1, numInputs));
    outPtrs.resize ((size_t) std::max (1, config.numOutputs));
    if (type != nullptr)
        type->current = this;
}

inline Device::~Device()
{
    close();
    if (type != nullptr && type->current == this)
        type->current = nullptr;
}

inline void Device::unplug()
{
    if (type != nullptr)
        return type->unplug();
    stop();
    opened = false;
    if (unplugged)
        unplugged();
}

// A device manager that knows only a duplex virtual type and has opened it
// with that many inputs and outputs.
inline Device* openVirtualDevice (juce::AudioDeviceManager& manager, Config config, int inputs = 2, int outputs = 2)
{
    auto type = std::make_unique<DeviceType> (config);
    auto* raw = type.get();
    manager.addAudioDeviceType (std::move (type));
    manager.setCurrentAudioDeviceType (virtualTypeName, true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    manager.getAudioDeviceSetup (setup);
    setup.outputDeviceName = setup.inputDeviceName = duplexName;
    setup.sampleRate = config.sampleRate;
    setup.bufferSize = config.blockSize;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, inputs, true);
    setup.outputChannels.setRange (0, outputs, true);
    const auto error = manager.setAudioDeviceSetup (setup, true);
    jassert (error.isEmpty());
    return dynamic_cast<Device*> (manager.getCurrentAudioDevice()) != nullptr ? raw->current : nullptr;
}

// Makes a type with separate speakers and microphones the manager's only one;
// its blocks run when the test pumps them.
inline DeviceType* install (juce::AudioDeviceManager& manager, std::vector<InputSpec> inputs = standardInputs())
{
    Config config;
    config.blockSize = 480;
    auto type = std::make_unique<DeviceType> (config, std::move (inputs));
    auto* raw = type.get();
    manager.addAudioDeviceType (std::move (type));
    manager.setCurrentAudioDeviceType (virtualTypeName, true);
    return raw;
}

// Opens the speakers with the given microphone and its input channels (none
// for an empty name).
inline juce::String open (juce::AudioDeviceManager& manager, const juce::String& input, int firstChannel = 0, int channels = 1)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    manager.getAudioDeviceSetup (setup);
    setup.outputDeviceName = outputName;
    setup.inputDeviceName = input;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    if (input.isNotEmpty())
        setup.inputChannels.setRange (firstChannel, channels, true);
    setup.outputChannels.clear();
    setup.outputChannels.setRange (0, 2, true);
    return manager.setAudioDeviceSetup (setup, true);
}
} // namespace virtualaudio
