#include "MainWindowFixture.h"

#include "app/AudioDeviceWatch.h"

#include "support/VirtualAudioDevice.h"
#include "views/edit/EditAccess.h"

#include <cstdio>
#include <unistd.h>

using testing_support::pumpMessagesUntil;

namespace
{
virtualaudio::DeviceType* virtualType (juce::AudioDeviceManager& manager)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (auto* typed = dynamic_cast<virtualaudio::DeviceType*> (type))
            return typed;
    return nullptr;
}

// A type that lists nothing and counts how often it was scanned.
struct CountingType : juce::AudioIODeviceType
{
    explicit CountingType (const juce::String& name)
        : juce::AudioIODeviceType (name)
    {
    }
    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames (bool) const override { return {}; }
    int getDefaultDeviceIndex (bool) const override { return -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
    int scans = 0;
};
} // namespace

class AudioDeviceTest : public MainWindowFixture
{
protected:
    // The window playing a 2 s song through a virtual device.
    MainComponent& openPlaying()
    {
        auto& m = openWindow();
        virtualaudio::Config config;
        config.sampleRate = 48000.0;
        config.blockSize = 256;
        device = virtualaudio::openVirtualDevice (inside (m).deviceManager(), config, 0, 2);
        EXPECT_NE (device, nullptr);
        m.addFiles ({ writeWav (home.dir.getChildFile ("song.wav"), 2.0) });
        pumpMessagesUntil ([&]
                           { return m.canPlay(); });
        m.timerCallback();
        EXPECT_TRUE (inside (m).playButton().isEnabled());
        m.togglePlay();
        expectPlaying (m);
        return m;
    }

    // The time moves under the device's callbacks and Play shows Pause.
    void expectPlaying (MainComponent& m)
    {
        ASSERT_NE (device, nullptr);
        const double before = inside (m).engine().getPosition();
        device->pump (4800);
        EXPECT_NEAR (inside (m).engine().getPosition() - before, 0.1, 0.01);
        m.timerCallback();
        EXPECT_EQ (inside (m).playButton().iconKind, 1);
        EXPECT_TRUE (inside (m).statusLabel().getText().startsWith ("Output: Virtual device")) << inside (m).statusLabel().getText();
    }

    void expectStoppedWithoutDevice (MainComponent& m)
    {
        pumpMessagesUntil ([&]
                           { return inside (m).statusLabel().getText() == "No audio output device"; });
        EXPECT_EQ (inside (m).statusLabel().getText(), "No audio output device");
        auto* left = inside (m).deviceManager().getCurrentAudioDevice();
        EXPECT_TRUE (left == nullptr || ! left->isOpen());
        EXPECT_TRUE (inside (m).deviceWatch().isLost());
        EXPECT_FALSE (inside (m).engine().playing.load());
        m.timerCallback();
        EXPECT_EQ (inside (m).playButton().iconKind, 0);
        EXPECT_FALSE (inside (m).playButton().isEnabled());
    }

    virtualaudio::Device* device = nullptr;
};

// Unplugged: the device manager drops the device and says so.
TEST_F (AudioDeviceTest, AnUnpluggedDeviceStopsTheTransportAndPlaysAgainWhenBack)
{
    auto& m = openPlaying();
    auto* type = virtualType (inside (m).deviceManager());
    ASSERT_NE (type, nullptr);

    const double beforeLoss = juce::Time::getMillisecondCounterHiRes();
    device->unplug();
    device = nullptr;
    expectStoppedWithoutDevice (m);
    const double afterLoss = juce::Time::getMillisecondCounterHiRes();

    // Still away: tries fail, every 2 s at most.
    EXPECT_FALSE (inside (m).deviceWatch().retry());
    EXPECT_FALSE (inside (m).deviceWatch().retryIfDue (beforeLoss + 1000.0));
    EXPECT_EQ (inside (m).statusLabel().getText(), "No audio output device");

    type->plugIn();
    EXPECT_FALSE (inside (m).deviceWatch().retryIfDue (beforeLoss + 1000.0)) << "not due yet";
    EXPECT_TRUE (inside (m).deviceWatch().retryIfDue (afterLoss + 2000.0));
    device = type->current;
    pumpMessagesUntil ([&]
                       { return inside (m).statusLabel().getText().startsWith ("Output: "); });
    EXPECT_FALSE (inside (m).deviceWatch().isLost());
    m.timerCallback();
    ASSERT_TRUE (inside (m).playButton().isEnabled());
    m.togglePlay();
    expectPlaying (m);
}

// A device that comes back at another rate: the loop is the same part of
// the song, its frames worked out again at the new rate.
TEST_F (AudioDeviceTest, ALoopStaysOnItsPartWhenTheDeviceComesBackAtAnotherRate)
{
    auto& m = openPlaying();
    auto* type = virtualType (inside (m).deviceManager());
    ASSERT_NE (type, nullptr);
    EditViewTestAccess (inside (m).editView()).rangeStart = 0.5;
    EditViewTestAccess (inside (m).editView()).rangeEnd = 1.5;
    ASSERT_TRUE (m.keyPressed (juce::KeyPress ('l')));
    EXPECT_EQ (inside (m).engine().loopStart.load(), 24000);
    EXPECT_EQ (inside (m).engine().loopEnd.load(), 72000);

    device->unplug();
    device = nullptr;
    expectStoppedWithoutDevice (m);
    type->hardware().sampleRate = 44100.0;
    type->plugIn();
    ASSERT_TRUE (inside (m).deviceWatch().retry());
    device = type->current;
    pumpMessagesUntil ([&]
                       { return inside (m).engineView().sampleRate() == 44100.0; });
    ASSERT_EQ (inside (m).engineView().sampleRate(), 44100.0);
    m.timerCallback();
    EXPECT_TRUE (inside (m).loopButton().getToggleState());
    EXPECT_EQ (inside (m).engine().loopStart.load(), 22050);
    EXPECT_EQ (inside (m).engine().loopEnd.load(), 66150);
}

// A server that stops leaves a closed device behind as the current one, and
// nothing is announced (JACK): the window's tick finds it and opens it again
// once the type lists it.
TEST_F (AudioDeviceTest, ADeviceClosedByItsServerIsFoundAndOpenedAgain)
{
    auto& m = openPlaying();
    device->close();
    EXPECT_NE (inside (m).deviceManager().getCurrentAudioDevice(), nullptr);
    m.timerCallback();
    expectStoppedWithoutDevice (m);

    ASSERT_TRUE (inside (m).deviceWatch().retry());
    device = virtualType (inside (m).deviceManager())->current;
    pumpMessagesUntil ([&]
                       { return inside (m).statusLabel().getText().startsWith ("Output: "); });
    m.timerCallback();
    m.togglePlay();
    expectPlaying (m);
}

// No device at the start (no sound card, no JACK server yet): once one turns
// up, the window's tick opens it, every 2 s at most.
TEST_F (AudioDeviceTest, ADeviceThatAppearsAfterTheStartIsOpened)
{
    auto& m = openWindow();
    inside (m).deviceManager().closeAudioDevice();
    virtualaudio::Config config;
    config.sampleRate = 48000.0;
    config.blockSize = 256;
    auto type = std::make_unique<virtualaudio::DeviceType> (config);
    auto* virtualType = type.get();
    const double start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (inside (m).deviceWatch().retryIfDue (start + 2000.0)) << "nothing there yet";

    inside (m).deviceManager().addAudioDeviceType (std::move (type));
    EXPECT_FALSE (inside (m).deviceWatch().retryIfDue (start + 3000.0)) << "not due yet";
    ASSERT_TRUE (inside (m).deviceWatch().retryIfDue (start + 4000.0));
    device = virtualType->current;
    pumpMessagesUntil ([&]
                       { return inside (m).statusLabel().getText().startsWith ("Output: "); });
    m.addFiles ({ writeWav (home.dir.getChildFile ("song.wav"), 2.0) });
    pumpMessagesUntil ([&]
                       { return m.canPlay(); });
    m.togglePlay();
    expectPlaying (m);
}

// With no device, the tries every 2 s leave the system's own types (ALSA,
// JACK) to a thread of their own: scanning them here held the message thread
// up to 190 ms at a time on a busy machine, and key presses with it. Other
// types are still scanned here.
TEST_F (AudioDeviceTest, TriesWithoutADeviceScanTheSystemsTypesOffTheMessageThread)
{
    auto& m = openWindow();
    auto& manager = inside (m).deviceManager();
    manager.closeAudioDevice();
    auto alsa = std::make_unique<CountingType> ("ALSA");
    auto jack = std::make_unique<CountingType> ("JACK");
    auto other = std::make_unique<CountingType> ("Other");
    const std::vector<CountingType*> types { alsa.get(), jack.get(), other.get() };
    manager.addAudioDeviceType (std::move (alsa));
    manager.addAudioDeviceType (std::move (jack));
    manager.addAudioDeviceType (std::move (other));

    EXPECT_FALSE (inside (m).deviceWatch().retryIfDue (juce::Time::getMillisecondCounterHiRes() + 2000.0));
    EXPECT_EQ (types[0]->scans, 0);
    EXPECT_EQ (types[1]->scans, 0);
    EXPECT_EQ (types[2]->scans, 1);
}

// Without a device the song still has its length, and Play (off) ignores Space.
TEST_F (AudioDeviceTest, WithoutADeviceTheLengthShowsAndSpaceDoesNothing)
{
    auto& m = openWindow();
    inside (m).deviceManager().closeAudioDevice();
    m.addFiles ({ writeWav (home.dir.getChildFile ("long.wav"), 61.5, 44100.0) });
    pumpMessagesUntil ([&]
                       { return inside (m).engine().songLength.load() > 0; });
    m.timerCallback();
    EXPECT_EQ (inside (m).timeLabel().getText(), "0:00 / 1:01");
    EXPECT_FALSE (inside (m).playButton().isEnabled());

    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE (m.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
        m.timerCallback();
        EXPECT_FALSE (inside (m).engine().playing.load());
        EXPECT_EQ (inside (m).playButton().iconKind, 0);
    }
}

// Probing for devices without a JACK server prints nothing of libjack's.
TEST (AudioDevice, ProbingWithoutAJackServerIsQuiet)
{
    const char* oldServer = std::getenv ("JACK_DEFAULT_SERVER");
    const std::string savedServer = oldServer != nullptr ? oldServer : "";
    ::setenv ("JACK_DEFAULT_SERVER", ("tarvellin-none-" + std::to_string (getpid())).c_str(), 1);

    testing_support::TempFolder folder;
    const auto log = folder.dir.getChildFile ("stderr.txt");
    std::fflush (stderr);
    const int saved = dup (2);
    FILE* sink = std::fopen (log.getFullPathName().toRawUTF8(), "w");
    ASSERT_NE (sink, nullptr);
    dup2 (fileno (sink), 2);
    {
        audiodevice::keepJackQuiet();
        juce::AudioDeviceManager manager;
        manager.initialise (0, 2, nullptr, false);
        for (auto* type : manager.getAvailableDeviceTypes())
            type->scanForDevices();
        std::fprintf (stderr, "own message\n");
        std::fflush (stderr);
    }
    dup2 (saved, 2);
    close (saved);
    std::fclose (sink);
    if (oldServer != nullptr)
        ::setenv ("JACK_DEFAULT_SERVER", savedServer.c_str(), 1);
    else
        ::unsetenv ("JACK_DEFAULT_SERVER");

    const auto text = log.loadFileAsString();
    EXPECT_FALSE (text.containsIgnoreCase ("jack")) << text;
    EXPECT_FALSE (text.contains ("Cannot connect")) << text;
    EXPECT_TRUE (text.contains ("own message"));
}

// A probe costs milliseconds of processor time. Without a device it runs
// when a watched folder changed (a device node, a server's socket), and else
// only every 30 s.
TEST (AudioDevice, AProbeRunsWhenAWatchedFolderChangedAndSeldomElse)
{
    testing_support::TempFolder folder;
    const auto watched = folder.dir.getChildFile ("shm");
    const auto socket = watched.getChildFile ("jack_default_0_0");
    ProbeSchedule schedule ({ watched, folder.dir.getChildFile ("snd") });
    // The file system's clock is coarse: a folder's time is first set far
    // back, so that the change after it gives the folder a new time.
    double now = 0.0;
    const auto settled = [&]
    {
        EXPECT_TRUE (watched.setLastModificationTime (juce::Time (2001, 0, 1, 0, 0)));
        schedule.due (now += 2000.0);
    };

    EXPECT_TRUE (schedule.due (now)) << "the first request";
    EXPECT_FALSE (schedule.due (now += 2000.0)) << "nothing changed";
    ASSERT_TRUE (watched.createDirectory());
    EXPECT_TRUE (schedule.due (now += 2000.0)) << "the folder appeared";
    settled();
    EXPECT_FALSE (schedule.due (now += 2000.0)) << "nothing changed";
    ASSERT_TRUE (socket.create());
    EXPECT_TRUE (schedule.due (now += 2000.0)) << "a socket appeared";
    settled();
    ASSERT_TRUE (socket.deleteFile());
    EXPECT_TRUE (schedule.due (now += 2000.0)) << "the socket went";

    const double last = now;
    EXPECT_FALSE (schedule.due (last + ProbeSchedule::unchangedIntervalMs - 1.0));
    EXPECT_TRUE (schedule.due (last + ProbeSchedule::unchangedIntervalMs)) << "the probe for a device no folder shows";
}
