#pragma once

// An audio device type for recording tests, grown from the engine tests'
// virtual device: separate input and output devices, microphones with 1, 3
// or 20 inputs and one that refuses to open, latencies, dropout counts and a
// sample rate the test sets, and input that stalls or a device that is
// unplugged. Blocks run only when the test pumps them, so counts are exact.

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace recordingdevice
{
// Input sample of a channel at a frame counted over all devices of the type.
using Signal = std::function<float (int channel, std::int64_t frame)>;

inline const juce::String outputName = "Speakers (Virtual Out)";
inline const juce::String micName = "Mic (USB Audio)";
inline const juce::String threeInputsName = "Line In (Three Inputs)";
inline const juce::String twentyInputsName = "Studio (Twenty Inputs)";
inline const juce::String refusingName = "Broken Mic (Refuses)";

// What all devices of the type share, so that it lasts while the device
// manager makes new devices: the test's knobs.
struct Hardware
{
    double sampleRate = 48000.0; // what an opened device runs at
    double reportedRate = 0.0;   // when above 0, the rate a device reports from now on
    int blockSize = 480;
    int inputLatency = 0, outputLatency = 0;
    int xruns = 0;
    bool stalled = false; // pumping delivers no blocks
    Signal input;         // silence when empty
    std::int64_t frames = 0;
};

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
    Device (DeviceType& t, const juce::String& output, const juce::String& input, int inputs, bool refuse, Hardware& h);
    ~Device() override;

    juce::StringArray getOutputChannelNames() override { return names ("out", outputs); }
    juce::StringArray getInputChannelNames() override { return names ("in", numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { hardware.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { hardware.blockSize }; }
    int getDefaultBufferSize() override { return hardware.blockSize; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
    {
        if (refuses)
            return "The device refused to open.";
        activeInputs = ins;
        activeInputs.setRange (numInputs, 256, false);
        activeOutputs = outs;
        activeOutputs.setRange (outputs, 256, false);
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
        if (auto* cb = callback.exchange (nullptr))
            cb->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return hardware.blockSize; }
    double getCurrentSampleRate() override { return hardware.reportedRate > 0.0 ? hardware.reportedRate : hardware.sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return hardware.outputLatency; }
    int getInputLatencyInSamples() override { return hardware.inputLatency; }
    int getXRunCount() const noexcept override { return hardware.xruns; }

    // Runs the callback for `frames` frames in blocks from the calling thread.
    void pump (std::int64_t frames)
    {
        while (frames > 0 && ! hardware.stalled)
        {
            const int n = (int) std::min<std::int64_t> (frames, hardware.blockSize);
            block (n);
            frames -= n;
        }
    }

    const juce::String inputName;

private:
    static juce::StringArray names (const juce::String& prefix, int n)
    {
        juce::StringArray s;
        for (int i = 0; i < n; ++i)
            s.add (prefix + juce::String (i + 1));
        return s;
    }

    void block (int n)
    {
        auto* cb = callback.load();
        if (cb == nullptr)
            return;
        // The framework hands over only the active channels, in order.
        std::vector<const float*> in;
        for (int ch = 0; ch < numInputs; ++ch)
        {
            if (! activeInputs[ch])
                continue;
            float* d = inputs.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                d[i] = hardware.input ? hardware.input (ch, hardware.frames + i) : 0.0f;
            in.push_back (d);
        }
        std::vector<float*> out;
        for (int ch = 0; ch < outputs; ++ch)
            if (activeOutputs[ch])
                out.push_back (outputBuffer.getWritePointer (ch));
        cb->audioDeviceIOCallbackWithContext (in.data(), (int) in.size(), out.data(), (int) out.size(), n, {});
        hardware.frames += n;
    }

    DeviceType& type;
    Hardware& hardware;
    const int numInputs;
    const int outputs = 2;
    const bool refuses;
    juce::AudioBuffer<float> inputs, outputBuffer;
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
};

class DeviceType : public juce::AudioIODeviceType
{
public:
    explicit DeviceType (std::vector<InputSpec> ins = standardInputs())
        : juce::AudioIODeviceType ("Recording test")
        , inputs (std::move (ins))
    {
    }

    void scanForDevices() override {}

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        juce::StringArray s;
        if (! present)
            return s;
        if (! wantInputNames)
            return juce::StringArray (outputName);
        for (const auto& i : inputs)
            s.add (i.name);
        return s;
    }

    int getDefaultDeviceIndex (bool forInput) const override { return present && ! forInput ? 0 : -1; }

    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        if (d == nullptr || ! present)
            return -1;
        return asInput ? getDeviceNames (true).indexOf (static_cast<Device*> (d)->inputName) : 0;
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        if (! present || (out.isNotEmpty() && out != outputName))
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
        return new Device (*this, out, in, channels, refuse, hardware);
    }

    // Like pulling the cable: the device stops and every name vanishes.
    void unplug()
    {
        if (current != nullptr)
            current->stop();
        present = false;
        callDeviceChangeListeners();
    }

    Hardware hardware;
    Device* current = nullptr; // the newest device that still exists

private:
    std::vector<InputSpec> inputs;
    bool present = true;
};

inline Device::Device (DeviceType& t, const juce::String& output, const juce::String& input, int inputCount, bool refuse, Hardware& h)
    : juce::AudioIODevice (output.isNotEmpty() ? output : input, "Recording test")
    , inputName (input)
    , type (t)
    , hardware (h)
    , numInputs (inputCount)
    , refuses (refuse)
{
    inputs.setSize (std::max (1, numInputs), 8192);
    outputBuffer.setSize (outputs, 8192);
    type.current = this;
}

inline Device::~Device()
{
    close();
    if (type.current == this)
        type.current = nullptr;
}

// Makes the type the manager's only one and opens the output with the given
// input device and input channels (none for an empty name).
inline DeviceType* install (juce::AudioDeviceManager& manager, std::vector<InputSpec> inputs = standardInputs())
{
    auto type = std::make_unique<DeviceType> (std::move (inputs));
    auto* raw = type.get();
    manager.addAudioDeviceType (std::move (type));
    manager.setCurrentAudioDeviceType ("Recording test", true);
    return raw;
}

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
} // namespace recordingdevice
