#include "MainWindowFixture.h"

#include "model/Identifiers.h"
#include "support/VirtualAudioDevice.h"

// The tick no longer reads the settings: the metronome button follows the
// setting's change message, whoever writes it, and its own clicks at once.
TEST_F (MainWindowFixture, TheMetronomeButtonFollowsTheSettingWithoutATick)
{
    auto& m = openWindow();
    m.stopTimer();
    ASSERT_FALSE (inside (m).metronomeButton().getToggleState());

    settings->setValue ("metronomeOn", true);
    testing_support::pumpMessagesUntil ([&]
                                        { return inside (m).metronomeButton().getToggleState(); });
    EXPECT_TRUE (inside (m).metronomeButton().getToggleState());

    m.toggleMetronome();
    EXPECT_FALSE (inside (m).metronomeButton().getToggleState()); // at once, not on the next message
    EXPECT_FALSE (settings->getBoolValue ("metronomeOn", true));
}

namespace
{
using testing_support::pumpMessagesUntil;

// The window on a virtual device, so that no device try is due, settled
// until its tick rests.
virtualaudio::Device* restOnAVirtualDevice (MainComponent& m)
{
    virtualaudio::Config config;
    config.sampleRate = 48000.0;
    auto* device = virtualaudio::openVirtualDevice (inside (m).deviceManager(), config, 0, 2);
    pumpMessagesUntil ([&]
                       { return ! inside (m).tickRest().isAwake(); });
    return device;
}

juce::String titleOf (MainComponent& m) { return m.getTopLevelComponent()->getName(); }
} // namespace

// At rest, clean and with a running device, nothing is due: the tick stops.
// An unsaved change wakes it, shows in the title and leaves the tick resting
// until the safety copy is due, which that tick then writes.
TEST_F (MainWindowFixture, AtRestTheTickStopsAndAnUnsavedChangeWakesItForTheTitleAndTheCopy)
{
    auto& m = openWindow();
    auto* device = restOnAVirtualDevice (m);
    ASSERT_NE (device, nullptr);
    EXPECT_FALSE (m.isTimerRunning()) << "clean, a device running, nothing playing: nothing is due";
    EXPECT_FALSE (titleOf (m).endsWith (" *"));

    auto& session = inside (m).session();
    session.undoManager.beginNewTransaction ("Change volume");
    session.tree.setProperty (ids::masterGainDb, -3.0, &session.undoManager);
    EXPECT_TRUE (inside (m).tickRest().isAwake());
    pumpMessagesUntil ([&]
                       { return titleOf (m).endsWith (" *"); });
    EXPECT_TRUE (titleOf (m).endsWith (" *"));
    EXPECT_TRUE (inside (m).undoButton().isEnabled());

    // Resting again, it ticks once more when the copy falls due.
    auto& copies = inside (m).safetyCopies();
    pumpMessagesUntil ([&]
                       { return ! inside (m).tickRest().isAwake(); });
    ASSERT_TRUE (m.isTimerRunning());
    const double due = copies.msUntilDue (juce::Time::getMillisecondCounterHiRes());
    EXPECT_GT (due, 0.0);
    EXPECT_GE (m.getTimerInterval(), (int) due) << "not before the copy is due";
    EXPECT_LE (m.getTimerInterval(), (int) SafetyCopyStore::copyIntervalMs);

    // That tick (the test makes the copy due now) writes it, and ticks on
    // while it is written.
    copies.lastAttemptMs -= SafetyCopyStore::copyIntervalMs;
    m.timerCallback();
    EXPECT_TRUE (inside (m).tickRest().isAwake());
    pumpMessagesUntil ([&]
                       { return copies.written; });
    EXPECT_TRUE (copies.file.existsAsFile());
    EXPECT_TRUE (inside (m).safetyCopyLabel().getText().isNotEmpty());

    // Saved: the mark and the copy go at once, though the tick rested.
    pumpMessagesUntil ([&]
                       { return ! m.isTimerRunning(); });
    ASSERT_TRUE (m.saveProjectTo (home.dir.getChildFile ("Song.tarvellin")));
    pumpMessagesUntil ([&]
                       { return ! copies.file.exists(); });
    EXPECT_FALSE (copies.file.exists());
    EXPECT_EQ (titleOf (m), juce::String ("Tarvellin ") + JUCE_APPLICATION_VERSION_STRING + " - Song");
    pumpMessagesUntil ([&]
                       { return ! m.isTimerRunning(); });
    EXPECT_FALSE (m.isTimerRunning()) << "clean again: nothing is due";
}

// A device that stops by itself (a sound server that quits) is noticed while
// the tick rests; lost, the tick rests between tries, every 2 s at most, and
// the device comes back by itself.
TEST_F (MainWindowFixture, AtRestADeviceThatGoesIsNoticedAndTriedAgain)
{
    auto& m = openWindow();
    auto* device = restOnAVirtualDevice (m);
    ASSERT_NE (device, nullptr);
    ASSERT_FALSE (m.isTimerRunning());

    device->close();
    pumpMessagesUntil ([&]
                       { return inside (m).deviceWatch().isLost(); });
    EXPECT_TRUE (inside (m).deviceWatch().isLost());
    pumpMessagesUntil ([&]
                       { return inside (m).statusLabel().getText().startsWith ("Output: "); });
    EXPECT_TRUE (inside (m).statusLabel().getText().startsWith ("Output: ")) << "opened again by a later try";
    EXPECT_FALSE (inside (m).deviceWatch().isLost());

    // Unplugged, every try fails: between them the tick rests.
    auto* type = dynamic_cast<virtualaudio::DeviceType*> (inside (m).deviceManager().getCurrentDeviceTypeObject());
    ASSERT_NE (type, nullptr);
    type->current->unplug();
    pumpMessagesUntil ([&]
                       { return inside (m).deviceWatch().isLost() && ! inside (m).tickRest().isAwake(); });
    EXPECT_TRUE (m.isTimerRunning());
    EXPECT_LE (m.getTimerInterval(), (int) AudioDeviceWatch::retryIntervalMs);

    type->plugIn();
    pumpMessagesUntil ([&]
                       { return inside (m).statusLabel().getText().startsWith ("Output: "); });
    EXPECT_TRUE (inside (m).statusLabel().getText().startsWith ("Output: "));
}
