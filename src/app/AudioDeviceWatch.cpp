/*
 * Follows the running audio device, notices when it stops, and brings it or a default one back.
 * check() keeps the device's type and setup while it runs and marks it lost once it is closed;
 * retryIfDue() then spaces the tries and picks retry() or openDefault(), which both go through
 * check() to record a device that runs. A failed try requests a probe on a thread of its own, and
 * the next try reads its answer through mayList() before it scans a type on the message thread.
 */
#include "app/AudioDeviceWatch.h"

#include "platform/DeviceSigns.h"

#include <dlfcn.h>

ProbeSchedule::ProbeSchedule (std::vector<juce::File> watched)
    : folders (std::move (watched))
{
}

// Answering true also records the signs and the time, so the caller has to start a probe then.
bool ProbeSchedule::due (double nowMs)
{
    auto signs = devicesigns::look (folders);
    // With the folders unchanged since a probe at 0 ms, a request at 2000 ms is turned down and
    // one at 30000 ms goes through.
    if (probed && signs == lastSigns && nowMs - lastMs < unchangedIntervalMs)
        return false;
    probed = true;
    lastSigns = std::move (signs);
    lastMs = nowMs;
    return true;
}

DeviceProbe::DeviceProbe()
    : juce::Thread ("Device probe")
    , schedule (devicesigns::watchedFolders())
{
}

// Waits without a limit, as run() still uses the lock and the map, which are destroyed after this.
DeviceProbe::~DeviceProbe() { stopThread (-1); }

bool DeviceProbe::covers (const juce::String& typeName) { return typeName == "ALSA" || typeName == "JACK"; }

void DeviceProbe::request (double nowMs)
{
    // Folders are looked at before the probe starts: a device that appears
    // while it runs is seen at the next request.
    if (! isThreadRunning() && schedule.due (nowMs))
        startThread();
}

juce::StringArray DeviceProbe::devicesOf (const juce::String& typeName, bool inputs) const
{
    const juce::ScopedLock sl (lock);
    const auto it = found.find (typeName);
    if (it == found.end())
        return {};
    return inputs ? it->second.second : it->second.first;
}

void DeviceProbe::run()
{
    // Filled without the lock, so devicesOf() waits at most for the move at the end and not for a
    // slow scan.
    std::map<juce::String, std::pair<juce::StringArray, juce::StringArray>> now;
    // Types of their own: the device manager's are the message thread's.
    for (auto* make : { &juce::AudioIODeviceType::createAudioIODeviceType_ALSA, &juce::AudioIODeviceType::createAudioIODeviceType_JACK })
    {
        std::unique_ptr<juce::AudioIODeviceType> type (make());
        // The exit check comes before each scan, so the destructor waits for the scan in progress
        // but not for another.
        if (type == nullptr || threadShouldExit())
            continue;
        type->scanForDevices();
        now[type->getTypeName()] = { type->getDeviceNames (false), type->getDeviceNames (true) };
    }
    const juce::ScopedLock sl (lock);
    found = std::move (now);
}

AudioDeviceWatch::AudioDeviceWatch (juce::AudioDeviceManager& m)
    : manager (m)
    , lastTryMs (juce::Time::getMillisecondCounterHiRes())
{
}

bool AudioDeviceWatch::check()
{
    auto* device = manager.getCurrentAudioDevice();
    if (device != nullptr && device->isOpen())
    {
        if (device != known || lost)
        {
            known = device;
            // Kept while the device runs, because retry() needs both after the device object is
            // gone.
            typeName = device->getTypeName();
            manager.getAudioDeviceSetup (setup);
            lost = false;
        }
        return false;
    }
    if (lost || known == nullptr)
        return false;

    // The device stopped by itself. It is deleted at the first try, not
    // now: libjack may call its shutdown handler a second time just after
    // the first, with the device as its argument.
    known = nullptr;
    lost = true;
    // Counted from the loss, the first timed try comes 2000 ms later, and the dead device stays in
    // place until then.
    lastTryMs = juce::Time::getMillisecondCounterHiRes();
    return true;
}

bool AudioDeviceWatch::retryIfDue (double nowMs)
{
    if ((! lost && known != nullptr) || nowMs - lastTryMs < retryIntervalMs)
        return false;
    // Set before the try, so a failed one also starts a new interval.
    lastTryMs = nowMs;
    const bool opened = lost ? retry() : openDefault();
    // The answer for the next try.
    if (! opened)
        probe.request (nowMs);
    return opened;
}

bool AudioDeviceWatch::mayList (juce::AudioIODeviceType& type, bool inputsToo)
{
    // Until the first probe has finished its lists are empty: a first try passes over ALSA and
    // JACK, and if nothing else opens, its failure requests the probe.
    if (! DeviceProbe::covers (type.getTypeName()))
        return true;
    return ! probe.devicesOf (type.getTypeName(), false).isEmpty() || (inputsToo && ! probe.devicesOf (type.getTypeName(), true).isEmpty());
}

bool AudioDeviceWatch::openDefault()
{
    const auto running = [this]
    {
        auto* device = manager.getCurrentAudioDevice();
        return device != nullptr && device->isOpen();
    };
    // A device opened elsewhere counts too: check() records it, which ends the tries.
    if (running())
        return check(), true;
    // Closed first: changing the type with a device open waits 1.5 s.
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        if (! mayList (*type, false))
            continue;
        type->scanForDevices();
        const auto outputs = type->getDeviceNames (false);
        if (outputs.isEmpty())
            continue;
        if (manager.getCurrentAudioDeviceType() != type->getTypeName())
            manager.setCurrentAudioDeviceType (type->getTypeName(), false);
        // Changing the type can open a device by itself; the setup is set by hand only when it did
        // not.
        if (! running())
        {
            juce::AudioDeviceManager::AudioDeviceSetup wanted;
            manager.getAudioDeviceSetup (wanted);
            // A type without a default may answer with a negative index; the first output is taken
            // then.
            wanted.outputDeviceName = outputs[juce::jmax (0, type->getDefaultDeviceIndex (false))];
            wanted.inputDeviceName = {};
            manager.setAudioDeviceSetup (wanted, false);
        }
        if (running())
        {
            check();
            return true;
        }
        manager.closeAudioDevice();
    }
    return false;
}

bool AudioDeviceWatch::retry()
{
    if (! lost)
        return false;
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();
    juce::AudioIODeviceType* type = nullptr;
    for (auto* t : manager.getAvailableDeviceTypes())
        if (t->getTypeName() == typeName)
            type = t;
    if (type == nullptr || ! mayList (*type, true))
        return false;

    type->scanForDevices();
    const auto outputs = type->getDeviceNames (false);
    const auto inputs = type->getDeviceNames (true);
    // The output decides. With output A and microphone B in the setup, A alone is enough to go on;
    // a setup without an output waits for its input.
    if (setup.outputDeviceName.isNotEmpty() && ! outputs.contains (setup.outputDeviceName))
        return false;
    if (setup.outputDeviceName.isEmpty() && ! inputs.contains (setup.inputDeviceName))
        return false;

    auto wanted = setup;
    if (wanted.inputDeviceName.isNotEmpty() && ! inputs.contains (wanted.inputDeviceName))
        wanted.inputDeviceName = {}; // the microphone may come back later than the output

    if (manager.getCurrentAudioDeviceType() != typeName)
        manager.setCurrentAudioDeviceType (typeName, false);
    // The call returns an error text, empty on success. After a failure nothing half open is left
    // for the next try.
    if (manager.setAudioDeviceSetup (wanted, false).isNotEmpty())
    {
        manager.closeAudioDevice();
        return false;
    }
    // check() clears the lost mark only if the device is really open, so the result is what the
    // manager holds, not what was asked for.
    check();
    return ! lost;
}

namespace audiodevice
{
namespace
{
void ignoreMessage (const char*) {}
} // namespace

void keepJackQuiet()
{
    // The framework loads libjack itself, by this name; the same library
    // then holds these functions.
    void* library = dlopen ("libjack.so.0", RTLD_LAZY);
    // The handle is not closed again: that keeps the library loaded, and the silent functions set
    // in it, until the framework loads it.
    if (library == nullptr)
        return;
    using SetFunction = void (*) (void (*) (const char*));
    for (const char* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto set = reinterpret_cast<SetFunction> (dlsym (library, name)))
            set (ignoreMessage);
}
} // namespace audiodevice
