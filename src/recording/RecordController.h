#pragma once

#include "model/AudioClip.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

class MixerEngine;
class Session;

// Records microphone takes and turns them into tracks. Taking, keeping and
// reporting takes is still to come: for now it holds the state the main
// window reads and the settings it owns, and it never records.
class RecordController
{
public:
    struct StopReason
    {
        enum
        {
            user = 0,
            deviceChanged = 1,
            inputStopped = 2,
            lengthLimit = 3,
            diskFull = 4,
            songStopped = 5,
            partEnd = 6
        };
    };

    struct RecordAgainTarget
    {
        juce::String trackId; // empty: the next take is a new track
        double start = 0.0, end = 0.0;
    };

    RecordController (juce::AudioDeviceManager& deviceManager, MixerEngine& engine, Session& session,
                      juce::PropertiesFile& settings);
    ~RecordController();

    std::function<void()> onNeedsSetup;
    std::function<void()> onStopped;
    std::function<void (const juce::String& trackId)> onTakeAdded;
    std::function<void (const juce::String& title, const juce::String& message, bool offerWindowsSettings)> onProblem;
    std::function<std::shared_ptr<const AudioClip> (const juce::String& trackId)> getTrackAudio;
    std::function<void (const juce::String& trackId, double start, double end)> onRecordAgainStarted;
    std::function<void (const juce::String& trackId)> onRecordAgainFinished;

    void recordNewTake();
    void startRecording();
    void beginTake();
    void stopRecording (int reason);
    void clearRecordAgainTarget();

    bool isInputActive (const juce::String& deviceName, int channel, bool stereo) const;
    juce::String setInput (const juce::String& deviceName, int channel, bool stereo);
    juce::String getInputDeviceName() const;

    bool getMetronomeOn() const;
    void setMetronomeOn (bool on);
    int getCountInBars() const;
    void setCountInBars (int bars);
    void applyMetronome();
    void applyMonitoring();

    static void openMicrophonePrivacySettings();

    juce::AudioDeviceManager& deviceManager;
    MixerEngine& engine;
    Session& session;
    juce::PropertiesFile& settings;

    bool recording = false;
    bool armed = false;
    RecordAgainTarget recordAgainTarget;
    double playheadAtStart = 0.0;
    juce::int64 latencySamples = 0;
    int xrunsAtStart = -1;
    juce::AudioIODevice* deviceAtStart = nullptr;
    double sampleRate = 0.0;
    juce::String deviceKey;
    double correctionMs = 0.0;
    juce::File recordingsFolder;
    juce::uint32 lastDiskCheckTick = 0, lastProgressTick = 0;
    juce::int64 lastSampleCount = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (RecordController)
};
