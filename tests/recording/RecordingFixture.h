#pragma once

#include "support/VirtualAudioDevice.h"

#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "platform/DiskSpace.h"
#include "recording/RecordController.h"
#include "recording/RecordingAccess.h"
#include "recording/RecordingWatchdog.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace recordingtest
{
constexpr double rate = 48000.0;
constexpr int framesPerTick = 2400; // 50 ms

// A sample that a 24-bit file keeps exactly, different on every frame and channel.
inline float exactSample (int channel, std::int64_t frame, int seed = 1)
{
    const auto h = (std::uint32_t) ((frame + 1) * 2654435761u + (std::uint32_t) (channel + 7 * seed) * 40503u);
    return (float) ((int) (h % 1600001u) - 800000) / 8388608.0f; // below 0.1
}

struct Problem
{
    juce::String title, message;
    bool offer = false;
};

// A controller with everything it works with: a device manager on the test
// device type, an engine that the test's pumping drives, a session whose
// project file is in a temporary folder and a settings file there. The clock,
// the free space and the time that names takes are the test's.
class RecordingFixture : public ::testing::Test
{
public:
    RecordingFixture()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tarvellin";
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (temp.dir.getChildFile ("test.settings"), o);

        session.file = temp.dir.getChildFile ("song.tarvellin");
        type = virtualaudio::install (manager);
        manager.addAudioCallback (&engine);

        controller = std::make_unique<RecordController> (manager, engine, session, *settings);
        controller->freeSpace = [this] (const juce::File&)
        { return freeBytes; };
        controller->millisecondCounter = [this]
        { return clockNow; };
        controller->currentTimeMillis = []
        { return juce::Time (2025, 2, 7, 21, 14, 5, 250).toMilliseconds(); };
        controller->onNeedsSetup = [this]
        { ++needsSetup; };
        controller->onStopped = [this]
        { ++stopped; };
        controller->onTakeAdded = [this] (const juce::String& id)
        { added.add (id); };
        controller->onProblem = [this] (const juce::String& t, const juce::String& m, bool offer)
        { problems.push_back ({ t, m, offer }); };
        controller->onRecordAgainStarted = [this] (const juce::String& id, double s, double e)
        { againStarted.push_back ({ id, s, e }); };
        controller->onRecordAgainFinished = [this] (const juce::String& id)
        { againFinished.add (id); };

        watchdog = std::make_unique<RecordingWatchdog> (*controller);
        watchdog->clock = [this]
        { return clockNow; };
        watchdog->freeSpace = [this] (const juce::File&)
        { return freeBytes; };
    }

    ~RecordingFixture() override
    {
        watchdog.reset();
        controller.reset();
        manager.removeAudioCallback (&engine);
        manager.closeAudioDevice();
    }

    virtualaudio::Config& hardware() { return type->hardware(); }
    virtualaudio::Device* device() { return type->current; }

    // Opens the speakers with that microphone (no input for an empty name).
    void openMic (const juce::String& name = virtualaudio::micName, int first = 0, int channels = 1)
    {
        ASSERT_EQ (virtualaudio::open (manager, name, first, channels), juce::String());
    }

    // Every frame of the input a different sample that a take keeps exactly.
    void singInto (const juce::String& name = virtualaudio::micName, int first = 0, int channels = 1)
    {
        openMic (name, first, channels);
        hardware().input = [] (int ch, std::int64_t f)
        { return exactSample (ch, f); };
    }

    // Device latencies, the limiter's look-ahead (on after one block) and a
    // correction stored for the microphone: everything that places a take.
    void delaysOf (int inputLatency, int outputLatency, double correctionMs)
    {
        hardware().inputLatency = inputLatency;
        hardware().outputLatency = outputLatency;
        LimiterSettings limiter;
        limiter.on = true;
        engine.setLimiterSettings (limiter);
        pump (hardware().blockSize);
        controller->setCorrectionMs (makeDeviceKey (virtualaudio::micName, virtualaudio::outputName), correctionMs);
    }

    void pump (std::int64_t frames)
    {
        if (auto* d = device())
            d->pump (frames);
    }

    // Runs the device for the given frames, 50 ms of clock and one watchdog
    // tick at a time; returns the reason the watchdog stopped the take for,
    // or -1 when it ran on.
    int run (std::int64_t frames, int step = framesPerTick)
    {
        for (std::int64_t done = 0; done < frames; done += step)
        {
            pump (std::min<std::int64_t> (step, frames - done));
            clockNow += (juce::uint32) std::lround (1000.0 * step / rate);
            const int reason = watchdog->tick();
            if (reason >= 0)
                return reason;
        }
        return -1;
    }

    // A track of the session that is not a bus, by index.
    juce::ValueTree track (int index) { return session.tree.getChild (index); }

    juce::Array<juce::File> recordings (const juce::String& pattern = "*.wav")
    {
        return temp.dir.getChildFile ("Recordings").findChildFiles (juce::File::findFiles, false, pattern);
    }

    testing_support::TempFolder temp;
    juce::AudioDeviceManager manager;
    virtualaudio::DeviceType* type = nullptr;
    MixerEngine engine;
    Session session;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<RecordController> controller;
    std::unique_ptr<RecordingWatchdog> watchdog;

    juce::uint32 clockNow = 1000;
    juce::int64 freeBytes = diskspace::unknown;

    int needsSetup = 0, stopped = 0;
    juce::StringArray added, againFinished;
    std::vector<Problem> problems;
    struct Again
    {
        juce::String id;
        double start, end;
    };
    std::vector<Again> againStarted;
};

inline std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& f) { return openWavReader (f); }

// All frames of a WAV file, one vector per channel.
inline std::vector<std::vector<float>> readAll (const juce::File& f)
{
    auto r = readWav (f);
    if (r == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, (int) r->lengthInSamples, 0, true, true);
    std::vector<std::vector<float>> out ((size_t) b.getNumChannels());
    for (int c = 0; c < b.getNumChannels(); ++c)
        out[(size_t) c].assign (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    return out;
}
} // namespace recordingtest
