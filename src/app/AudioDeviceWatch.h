#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

// When a probe is worth its cost. Each one opens every ALSA plug-in and asks
// libjack for a server: milliseconds of processor time, which a program
// without a device would pay every 2 s at rest. A device that appears changes
// one of the watched folders, so a probe runs when one of them changed since
// the last, and else only every unchangedIntervalMs in case one appears
// unseen there.
class ProbeSchedule
{
public:
    explicit ProbeSchedule (std::vector<juce::File> watched);

    // True when a probe should start now: the first time, after a change of a
    // watched folder, or when the last one is unchangedIntervalMs old.
    bool due (double nowMs);

    static constexpr double unchangedIntervalMs = 30000.0;

private:
    std::vector<juce::File> folders;
    std::vector<std::int64_t> lastSigns;
    double lastMs = 0.0;
    bool probed = false;
};

// What the system's own device types (ALSA, JACK) list, asked on a thread of
// its own. With no device, scanning them on the message thread every 2 s held
// that thread for up to 190 ms at a time on a busy machine, mostly asleep in
// the libraries (ALSA opens its plug-ins to list them, libjack looks for a
// server), and a key press made meanwhile waited for it.
class DeviceProbe : private juce::Thread
{
public:
    DeviceProbe();
    ~DeviceProbe() override;

    // Whether the probe asks this type of device.
    static bool covers (const juce::String& typeName);
    // A probe starts unless one runs or none is due; its answer comes later.
    void request (double nowMs);
    // The output (or input) devices the last finished probe found for the
    // type; none before the first.
    juce::StringArray devicesOf (const juce::String& typeName, bool inputs) const;

private:
    void run() override;

    ProbeSchedule schedule; // message thread only
    juce::CriticalSection lock;
    std::map<juce::String, std::pair<juce::StringArray, juce::StringArray>> found;

    JUCE_DECLARE_NON_COPYABLE (DeviceProbe)
};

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
    // Lost, or none has run yet: retryIfDue() has work every retryIntervalMs.
    bool wantsRetry() const noexcept { return lost || known == nullptr; }
    // How long until the next try is due, in ms (0: now).
    double msUntilRetry (double nowMs) const noexcept { return std::max (0.0, lastTryMs + retryIntervalMs - nowMs); }

    static constexpr double retryIntervalMs = 2000.0;

private:
    // Whether scanning the type may find a device (an output, or an input
    // too): the probe's last answer for the system's types, yes for others.
    bool mayList (juce::AudioIODeviceType& type, bool inputsToo);

    juce::AudioDeviceManager& manager;
    DeviceProbe probe;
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
