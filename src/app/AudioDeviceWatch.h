#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// Notices when the audio device goes away (unplugged, or its server stopped)
// and opens it again once it is back. A JACK device whose server stops stays
// the device manager's current one, closed, and nothing is announced: so the
// watch also asks the device whether it is still open.
// Message thread only.
class AudioDeviceWatch
{
public:
    explicit AudioDeviceWatch (juce::AudioDeviceManager& manager);

    // Looks at the current device: remembers a running one, and notices one
    // that stopped by itself. True once, when the device was just lost.
    bool check();

    // While the device is lost, or while none has run since the start: tries
    // again when retryIntervalMs have passed since the last try (the lost
    // device, else the default device of the first type that lists one).
    // True when a device runs again.
    bool retryIfDue (double nowMs);
    // One try now: a dead device left in the manager goes, the device's type
    // is scanned, and the device opened with its old setup when the type
    // lists it again.
    bool retry();
    // One try at the default output of each type that lists devices, for a
    // program that has had no device yet (a JACK server started after it).
    bool openDefault();

    bool isLost() const noexcept { return lost; }

    static constexpr double retryIntervalMs = 2000.0;

private:
    juce::AudioDeviceManager& manager;
    juce::AudioIODevice* known = nullptr;
    juce::String typeName;
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    bool lost = false;
    double lastTryMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (AudioDeviceWatch)
};

namespace audiodevice
{
// libjack prints its failures to connect to a server to the terminal, at
// every probe without one; the program says itself what it lacks.
void keepJackQuiet();
} // namespace audiodevice
