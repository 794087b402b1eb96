#include "recording/RecordController.h"

#include <algorithm>

RecordController::RecordController (juce::AudioDeviceManager& d, MixerEngine& e, Session& s, juce::PropertiesFile& p)
    : deviceManager (d)
    , engine (e)
    , session (s)
    , settings (p)
{
}

RecordController::~RecordController() = default;

void RecordController::recordNewTake()
{
    if (recording)
        return;
    recordAgainTarget = {};
    startRecording();
}

void RecordController::startRecording()
{
    // No input can be chosen yet, so every start asks for the set-up.
    if (onNeedsSetup)
        onNeedsSetup();
}

void RecordController::beginTake() {}

void RecordController::stopRecording (int)
{
    if (! recording)
        return;
    recording = false;
    recordAgainTarget = {};
    if (onStopped)
        onStopped();
}

void RecordController::clearRecordAgainTarget()
{
    if (! recording)
        recordAgainTarget = {};
}

bool RecordController::isInputActive (const juce::String&, int, bool) const { return false; }

juce::String RecordController::setInput (const juce::String&, int, bool) { return "Recording is not available yet."; }

juce::String RecordController::getInputDeviceName() const
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    deviceManager.getAudioDeviceSetup (setup);
    return deviceManager.getCurrentAudioDevice() == nullptr ? juce::String() : setup.inputDeviceName;
}

bool RecordController::getMetronomeOn() const { return settings.getBoolValue ("metronomeOn", false); }

void RecordController::setMetronomeOn (bool on)
{
    settings.setValue ("metronomeOn", on);
    applyMetronome();
}

int RecordController::getCountInBars() const { return std::clamp (settings.getIntValue ("countInBars", 0), 0, 2); }

void RecordController::setCountInBars (int bars) { settings.setValue ("countInBars", std::clamp (bars, 0, 2)); }

void RecordController::applyMetronome() {}

void RecordController::applyMonitoring() {}

void RecordController::openMicrophonePrivacySettings() {}
