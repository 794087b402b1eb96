#include "RecordingFixture.h"

#include "dsp/Limiter.h"

namespace
{
using namespace recordingtest;
namespace rd = virtualaudio;
using Reason = RecordController::StopReason;

class Watchdog : public RecordingFixture
{
public:
    Watchdog() { singInto(); }

    void start()
    {
        controller->beginTake();
        ASSERT_TRUE (controller->isRecording());
    }

    // Moves the clock on without any audio.
    int wait (juce::uint32 ms)
    {
        clockNow += ms;
        return watchdog->tick();
    }
};

TEST_F (Watchdog, DoesNothingWhileNoTakeRuns)
{
    EXPECT_EQ (watchdog->tick(), -1);
    EXPECT_EQ (watchdog->deviceChanged(), -1);
    EXPECT_EQ (stopped, 0);
}

TEST_F (Watchdog, AnUnpluggedDeviceStopsTheTakeAndKeepsIt)
{
    start();
    EXPECT_EQ (run (48000), -1);
    type->unplug();
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (watchdog->tick(), Reason::deviceChanged);
    EXPECT_FALSE (controller->isRecording());
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].title, "Recording added");
    EXPECT_EQ (problems[0].message, "The audio device stopped (was it unplugged, changed in the sound settings, or did the sound server stop?), so the recording stopped there.");
    EXPECT_EQ (session.tree.getNumChildren(), 1);
}

TEST_F (Watchdog, AStoppedDeviceOrANewOneStopsTheTake)
{
    start();
    run (4800);
    device()->stop(); // the recorder hears that the device stopped
    EXPECT_EQ (watchdog->tick(), Reason::deviceChanged);

    manager.closeAudioDevice();
    openMic(); // a running device again
    start();
    run (4800);
    // The manager stops the running device and makes a new one, perhaps at
    // the same address: the stop tells.
    openMic (rd::threeInputsName);
    EXPECT_EQ (watchdog->deviceChanged(), Reason::deviceChanged);
}

TEST_F (Watchdog, ARateOffByMoreThanHalfAHertzIsANewDevice)
{
    start();
    hardware().reportedRate = 48000.4;
    EXPECT_EQ (watchdog->deviceChanged(), -1);
    EXPECT_TRUE (controller->isRecording());
    hardware().reportedRate = 47999.4;
    EXPECT_EQ (watchdog->deviceChanged(), Reason::deviceChanged);
    EXPECT_FALSE (controller->isRecording());
}

TEST_F (Watchdog, APausedSongStopsTheTake)
{
    start();
    run (24000);
    engine.playing.store (false);
    EXPECT_EQ (watchdog->tick(), Reason::songStopped);
}

TEST_F (Watchdog, InputThatStopsArrivingStopsTheTakeAfterTwoAndAHalfSeconds)
{
    start();
    EXPECT_EQ (run (48000), -1);
    hardware().stalled = true;
    EXPECT_EQ (wait (1250), -1); // notices that nothing came
    EXPECT_EQ (wait (1250), -1); // 2500 ms without input: not yet
    EXPECT_EQ (wait (1), Reason::inputStopped);
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].message, "No more sound arrived from the audio device, so the recording stopped there.");
}

TEST_F (Watchdog, TheCountInIsNoStall)
{
    controller->setCountInBars (2);
    start();
    EXPECT_EQ (engine.countInRemaining.load(), 192000);
    EXPECT_EQ (wait (10000), -1);
    EXPECT_EQ (run (192000), -1);
    EXPECT_EQ (engine.countInRemaining.load(), 0);
    EXPECT_EQ (run (48000), -1);
    hardware().stalled = true;
    EXPECT_EQ (wait (2501), Reason::inputStopped);
}

TEST_F (Watchdog, TheClockCountsAcrossItsWrap)
{
    clockNow = 0xfffff000u; // 4096 ms before the counter wraps
    start();
    EXPECT_EQ (run (48000 * 5), -1); // 5 s: past the wrap
    EXPECT_LT (clockNow, 0x1000u);
    hardware().stalled = true;
    EXPECT_EQ (wait (2000), -1);
    EXPECT_EQ (wait (501), Reason::inputStopped);

    // The disk check too: every 2000 ms, also across the wrap.
    clockNow = 0xffffff00u;
    freeBytes = diskspace::unknown;
    hardware().stalled = false;
    start();
    freeBytes = 1024;
    EXPECT_EQ (run (2400 * 40), -1);
    EXPECT_EQ (run (2400), Reason::diskFull);
    EXPECT_LT (clockNow, 0x1000u);
}

TEST_F (Watchdog, TheSixtyMinuteLimitIsCountedInFrames)
{
    start();
    // The limit is 3595 seconds at the take's rate; at a rate of 100 that is 359,500 frames.
    RecordControllerTestAccess::sampleRate (*controller) = 100.0;
    EXPECT_EQ (run (359500 - 2400), -1);
    EXPECT_EQ (run (2400), Reason::lengthLimit);
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].message, "A recording can be up to 60 minutes long, so it stopped there.");
}

TEST_F (Watchdog, TheDiskIsCheckedEveryTwoSecondsAndFullMeansFull)
{
    const struct
    {
        const char* name;
        juce::int64 free;
        bool stops;
    } cases[] = {
        { "one byte short of 100 MiB", 104857599, true },
        { "100 MiB", 104857600, false },
        { "known to be full", 0, true },
        { "unknown", diskspace::unknown, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        freeBytes = diskspace::unknown;
        start();
        freeBytes = c.free;
        EXPECT_EQ (run (96000), -1); // 2000 ms: no check yet
        EXPECT_EQ (run (2400), c.stops ? Reason::diskFull : -1);
        if (controller->isRecording())
            controller->stopRecording (Reason::user);
    }
}

TEST_F (Watchdog, APartRecordedAgainEndsOneSecondAfterThePartPlusTheLag)
{
    // The lag: device latencies and the limiter's look-ahead, less the correction.
    delaysOf (960, 480, 5.0);

    juce::ValueTree t (ids::TRACK);
    t.setProperty (ids::id, "t1", nullptr);
    session.tree.appendChild (t, nullptr);
    engine.songLength.store (20 * 48000);
    controller->setRecordAgainTarget ({ "t1", 4.0, 5.0 });
    start();
    ASSERT_EQ (RecordControllerTestAccess::playheadAtStart (*controller), 1.0);

    const double lag = (960.0 + 480.0 + Limiter::latencySamples (48000.0)) / 48000.0 - 0.005;
    const double end = 5.0 + 1.0 + lag;
    // Block by block: the first tick at or after the end stops the take.
    int blocks = 0;
    while (controller->isRecording() && blocks < 1000)
    {
        const double before = engine.getPosition();
        const int reason = run (480, 480);
        ++blocks;
        if (reason >= 0)
        {
            EXPECT_EQ (reason, Reason::partEnd);
            EXPECT_LT (before, end);
            EXPECT_GE (1.0 + blocks * 0.01, end);
        }
    }
    EXPECT_FALSE (controller->isRecording());
}

} // namespace
