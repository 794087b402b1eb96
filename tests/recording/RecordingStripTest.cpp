/*
 * Checks the strip shown while a take is recorded, first through its free functions with plain
 * numbers, then as a component over a controller and engine. The component tests pump audio frames
 * through the fixture's virtual device, move a hand-driven clock on and call the strip's tick,
 * then compare the status line, the meter and drawn pixels. Frames and clock advance separately,
 * so a clip or a silence can be placed at an exact moment. The default look and the language are
 * global, so the fixture puts them back after a test.
 */
#include "RecordingFixture.h"
#include "StripPictures.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"

#include "recording/RecordingStrip.h"
#include "support/MessagePump.h"
#include "support/RepaintCounter.h"
#include "ui/PeerMouse.h"
#include "ui/TarvellinLook.h"
#include "ui/Translation.h"

#include <limits>

namespace
{
using namespace recordingtest;
using strippictures::inkOf;
using strippictures::pixelIs;
namespace rs = recordingstrip;

// A beat lasts rate * 60 / tempo samples, 24000 at 48 kHz and 120 BPM, so 96000 remaining samples
// give 4 and one more gives 5. Rounding up keeps the count at 1 until the last sample of the
// count-in has gone.
TEST (RecordingStripArithmetic, CountInBeatsAreRoundedUp)
{
    // NaN compares false with "<= 0", so a guard written that way would let it through; the case
    // below expects 0 beats, as for a zero tempo or rate.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        std::int64_t remaining;
        double rate, tempo;
        int beats;
    } cases[] = {
        { 96000, 48000.0, 120.0, 4 },
        { 96001, 48000.0, 120.0, 5 },
        { 24000, 48000.0, 120.0, 1 },
        { 1, 48000.0, 120.0, 1 },
        { 0, 48000.0, 120.0, 0 },
        { -5, 48000.0, 120.0, 0 },
        { 96000, 0.0, 120.0, 0 },
        { 96000, 48000.0, 0.0, 0 },
        { 96000, 48000.0, nan, 0 },
        { 88200, 44100.0, 60.0, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rs::countInBeats (c.remaining, c.rate, c.tempo), c.beats) << c.remaining << " at " << c.rate << ", " << c.tempo;
}

TEST (RecordingStripArithmetic, TimesReadAsMinutesAndSeconds)
{
    // Elapsed seconds are cut, not rounded: 125.9 s reads 2:05, and 47999 samples, one short of a
    // second, still read 0:00. A zero rate or a negative frame count reads 0:00 too.
    const struct
    {
        std::int64_t frames;
        double rate;
        const char* text;
    } elapsed[] = {
        { (std::int64_t) (125.9 * 48000), 48000.0, "2:05" },
        { 7 * 48000, 48000.0, "0:07" },
        { 765 * 44100, 44100.0, "12:45" },
        { 47999, 48000.0, "0:00" },
        { 0, 48000.0, "0:00" },
        { 96000, 0.0, "0:00" },
        { -96000, 48000.0, "0:00" },
    };
    for (const auto& c : elapsed)
        EXPECT_EQ (rs::elapsedText (c.frames, c.rate), c.text) << c.frames << " at " << c.rate;

    // Part times are rounded to a tenth before the minutes are split off, so 59.96 s becomes
    // 1:00.0 and not 0:60.0. A negative time reads as zero.
    const struct
    {
        double seconds;
        const char* text;
    } parts[] = { { 83.46, "1:23.5" }, { 5.0, "0:05.0" }, { 59.96, "1:00.0" }, { -3.0, "0:00.0" }, { 600.04, "10:00.0" } };
    for (const auto& c : parts)
        EXPECT_EQ (formatPartTime (c.seconds), c.text) << c.seconds;
}

TEST (RecordingStripArithmetic, TooLoudLastsTwoAndAHalfSecondsAcrossTheCounterWrap)
{
    // The second clip comes 256 ms before the 32-bit counter wraps, so its end is 2244, a smaller
    // number than its start. A plain "now < until" would hide it at once; the comparison has to
    // use the wrapped difference.
    for (const juce::uint32 clip : { 1000u, 0xffffff00u })
    {
        const auto until = rs::clipShownUntil (clip);
        EXPECT_TRUE (rs::clipStillShown (clip, until)) << clip;
        EXPECT_TRUE (rs::clipStillShown (clip + 2499u, until)) << clip;
        EXPECT_FALSE (rs::clipStillShown (clip + 2500u, until)) << clip;
    }
    EXPECT_FALSE (rs::clipStillShown (5u, 0u)) << "no clip yet";
    // An end of 0 means no clip. The wrapped distance from 0x90000000 up to 0 is 0x70000000, which
    // would look like time still left if 0 had no meaning of its own.
    EXPECT_FALSE (rs::clipStillShown (0x90000000u, 0u)) << "no clip yet, late in the counter";
    // A clip exactly 2500 ms before the wrap would end at 0, the value for no clip, and would not
    // be shown, so another value has to come back.
    EXPECT_NE (rs::clipShownUntil (0u - 2500u), 0u);

    // The dot is bright while the counter modulo 1000 is below 500; 4294967000 is a whole multiple
    // of 1000, so it is bright as well.
    for (const juce::uint32 now : { 0u, 499u, 1000u, 4294967000u })
        EXPECT_TRUE (rs::dotIsBright (now)) << now;
    for (const juce::uint32 now : { 500u, 999u, 1500u })
        EXPECT_FALSE (rs::dotIsBright (now)) << now;
}

TEST (RecordingStripArithmetic, TheStatusLineSaysWhatMattersMost)
{
    // Every condition for a status line holds at once here, so the line chosen shows which one
    // wins. At 48 kHz, 72001 silent samples are one more than 1.5 s.
    rs::StatusFacts all;
    all.countInBeats = 2;
    all.tooLoud = true;
    all.silentSamples = 72001;
    all.sampleRate = 48000.0;
    all.recording = true;
    all.againTrackId = "t1";
    all.againTrackName = "Vocal";
    all.againStart = 10.0;
    all.againEnd = 83.46;
    all.inputDevice = "Mic (USB Audio)";

    const struct
    {
        const char* drop; // what is taken away before choosing
        const char* text;
        juce::uint32 colour;
    } steps[] = {
        { "", "Count-in: the song starts after the clicks.", 0xff5fd4b0 },
        { "count-in", "Too loud: the sound is distorted. Turn the microphone down a little.", 0xffff6b5e },
        { "too loud", "No sound is coming from the microphone.", 0xfff2c94c },
        { "silence", "Again: Vocal, 0:10.0 - 1:23.5 (stops by itself)", 0xffd5d9de },
        { "again", "Microphone: Mic (USB Audio)", 0xff9ba1a9 },
    };
    // The facts are kept from step to step, so each drop adds to the ones before it. The empty
    // string of the first step matches no branch and leaves them whole.
    auto f = all;
    for (const auto& s : steps)
    {
        const juce::String drop (s.drop);
        if (drop == "count-in")
            f.countInBeats = 0;
        else if (drop == "too loud")
            f.tooLoud = false;
        else if (drop == "silence")
            f.silentSamples = 72000; // exactly 1.5 s is not yet silence
        else if (drop == "again")
            f.againTrackId = {};
        const auto line = rs::chooseStatus (f);
        EXPECT_EQ (line.text, s.text) << "without " << s.drop;
        EXPECT_EQ (line.colour, s.colour) << "without " << s.drop;
    }

    // The target t1 is still set in this copy, but with recording off the line falls back to the
    // microphone.
    auto notRecording = all;
    notRecording.countInBeats = 0;
    notRecording.tooLoud = false;
    notRecording.silentSamples = 0;
    notRecording.recording = false;
    EXPECT_EQ (rs::chooseStatus (notRecording).text, "Microphone: Mic (USB Audio)") << "a target without a take";

    auto noRate = notRecording;
    noRate.silentSamples = 1000000;
    noRate.sampleRate = 0.0;
    EXPECT_EQ (rs::chooseStatus (noRate).text, "Microphone: Mic (USB Audio)") << "silence cannot be timed without a rate";
}

TEST (RecordingStripArithmetic, LayoutKeepsTheBarCentredInWhatRoomThereIs)
{
    // The toggle takes the last 122 pixels, with 3 free above and below. The bar ends at 298, the
    // text starts 14 further on at 312 and stops at 868, 10 before the toggle.
    const auto wide = rs::layout (1000, 30);
    EXPECT_EQ (wide.toggle, juce::Rectangle<int> (878, 3, 122, 24));
    EXPECT_EQ (wide.left, juce::Rectangle<int> (0, 0, 118, 30));
    EXPECT_EQ (wide.bar, juce::Rectangle<int> (118, 10, 180, 10));
    EXPECT_EQ (wide.text, juce::Rectangle<int> (312, 0, 556, 30));

    // 300 wide: 168 left of the toggle's gap, 50 after the left part; the bar
    // moves left by (180 - 50) / 2 and the text gets nothing.
    const auto narrow = rs::layout (300, 28);
    EXPECT_EQ (narrow.toggle, juce::Rectangle<int> (178, 3, 122, 22));
    EXPECT_EQ (narrow.left.getWidth(), 118);
    EXPECT_EQ (narrow.bar, juce::Rectangle<int> (53, 9, 180, 10));
    EXPECT_EQ (narrow.text.getWidth(), 0);

    // Widths that are negative, zero or too small for the toggle must not give negative sizes. A
    // height of 4 less 3 above and 3 below would be -2, so the toggle's height has to stop at 0.
    for (const int w : { 0, -4, 50, 122, 127, 250 })
    {
        const auto l = rs::layout (w, 4);
        EXPECT_GE (l.toggle.getWidth(), 0) << w;
        EXPECT_GE (l.text.getWidth(), 0) << w;
        EXPECT_EQ (l.toggle.getHeight(), 0) << w;
        EXPECT_LE (l.text.getRight(), std::max (w, 0)) << w;
    }
}

// The main window's status bar, with the strip over it.
class StatusBar : public juce::Component
{
public:
    explicit StatusBar (RecordingStrip& s)
        : strip (s)
    {
        // The strip is added hidden, because startTake shows it once the take runs. setSize then
        // calls resized, which gives the strip its bounds.
        addChildComponent (strip);
        setSize (1000, 30);
    }
    void resized() override { strip.setBounds (getLocalBounds()); }
    // The pictures need an opaque ground, since translucent parts of the strip, such as the dim
    // dot, blend with what lies under them.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff16181b)); }
    RecordingStrip& strip;
};

// Keeps a strip inside a status bar and hands it the fixture's clock, so the clip's hold and the
// blinking follow clockNow and not real time.
class RecordingStripTest : public RecordingFixture
{
public:
    RecordingStripTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        strip = std::make_unique<RecordingStrip> (*controller, engineView);
        strip->millisecondCounter = [this]
        { return clockNow; };
        bar = std::make_unique<StatusBar> (*strip);
    }

    ~RecordingStripTest() override
    {
        // A language set by one test would carry over to the next. The bar goes before the strip
        // it refers to, the strip before the controller and engine view it was built on, and the
        // default look is cleared before the member it points to is destroyed.
        translation::setLanguage (translation::english);
        bar.reset();
        strip.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // A take from the microphone with a count-in of that many bars at 120 BPM.
    void startTake (int countInBars = 0)
    {
        // The bars are set first because beginTake works out the count-in from them. A failed
        // ASSERT leaves just this helper: the strip stays hidden and the calling test goes on.
        controller->setCountInBars (countInBars);
        controller->beginTake();
        ASSERT_TRUE (controller->isRecording());
        strip->setVisible (true);
    }

    // The device runs for the frames and the strip ticks once after them.
    void runAndTick (std::int64_t frames, juce::uint32 ms = 33)
    {
        // The two amounts are independent: 33 ms fits about 1600 frames at 48 kHz, whatever number
        // is passed. The clock moves before the tick, so a clip found by the tick is stamped with
        // the clockNow the test reads afterwards.
        pump (frames);
        clockNow += ms;
        strip->tick();
    }

    juce::Image picture (const juce::String& name)
    {
        auto image = strippictures::snapshot (*bar);
        // EXPECT is needed here, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE (testing_support::writeScreenshot (image, name));
        return image;
    }

    TarvellinLook look;
    MixerController mixer { session, engine };
    EngineView engineView { engine, mixer };
    std::unique_ptr<RecordingStrip> strip;
    std::unique_ptr<StatusBar> bar;
};

TEST_F (RecordingStripTest, TheCountInCountsDownThenTheTimeRuns)
{
    openMic();
    // A steady 0.1 counts as sound and does not clip, so neither the silence line nor the too-loud
    // line can cover the ones checked here.
    hardware().input = [] (int, std::int64_t)
    { return 0.1f; };
    startTake (1); // 96000 samples at 48 kHz and 120 BPM
    const juce::Rectangle<int> number (58, 0, 56, 30);
    const juce::Colour accent (0xff5fd4b0), light (0xffeceef1);

    auto image = picture ("recording-strip-count-in.png");
    EXPECT_EQ (strip->currentStatus().text, "Count-in: the song starts after the clicks.");
    EXPECT_GT (inkOf (image, number, accent), 10) << "the beats in the accent";
    EXPECT_GT (inkOf (image, strip->getTextArea(), accent), 30) << "the count-in line in the accent";

    // Leaves 480 samples of the count-in, a fiftieth of a beat, which still counts as 1.
    runAndTick (96000 - 480);
    EXPECT_EQ (rs::countInBeats (engine.countInRemaining.load(), engine.metronome.sampleRate.load(), engine.metronome.tempo.load()), 1);
    // The first 480 frames finish the count-in; the other 120000 are 2.5 s of recording, which
    // read as 0:02.
    runAndTick (480 + 48000 * 2 + 24000);

    image = picture ("recording-strip-time.png");
    EXPECT_EQ (strip->currentStatus().text, "Microphone: Mic (USB Audio)");
    EXPECT_EQ (inkOf (image, number, accent), 0);
    EXPECT_GT (inkOf (image, number, light), 3) << "0:02 in the text colour";
    EXPECT_EQ (rs::elapsedText (engine.recorder.getFramesHandled(), RecordControllerTestAccess::sampleRate (*controller)), "0:02");
}

TEST_F (RecordingStripTest, TooLoudFollowsTheLastClipAndSilenceComesAfterIt)
{
    openMic();
    startTake();
    // The input captures this by reference, so a later assignment changes what the device delivers
    // from the next pump on.
    float level = 1.0f;
    hardware().input = [&level] (int, std::int64_t)
    { return level; };

    runAndTick (1600);
    EXPECT_EQ (strip->getLevelBar().clipHold, 45);
    EXPECT_TRUE (strip->currentStatus().text.startsWith ("Too loud"));
    const auto firstClip = clockNow;

    level = 0.5f;
    runAndTick (1600, 1000);
    level = 1.0f;
    runAndTick (1600, 1000); // a second clip 2 s after the first extends it
    const auto lastClip = clockNow;
    level = 0.0f;
    runAndTick (1600, 1000);
    // With the first clip at T, the second is at T + 2000 and the clock now stands at T + 3000:
    // past the first clip's 2500 ms, but within the second's.
    EXPECT_GT (clockNow - firstClip, 2500u);
    EXPECT_TRUE (strip->currentStatus().text.startsWith ("Too loud"));

    // The status is worked out when asked for, so moving the clock is enough and no tick is
    // needed.
    clockNow = lastClip + 2499;
    EXPECT_TRUE (strip->currentStatus().text.startsWith ("Too loud"));
    clockNow = lastClip + 2500;
    // Exact zeros since: more than 1.5 s of them shows the silence line.
    EXPECT_EQ (strip->currentStatus().text, "Microphone: Mic (USB Audio)");
    // 1600 zero samples have already arrived, so these bring the run to 73600, above the limit of
    // 72000.
    runAndTick (72000, 1500);
    const auto line = strip->currentStatus();
    EXPECT_EQ (line.text, "No sound is coming from the microphone.");
    EXPECT_EQ (line.colour, 0xfff2c94cu);
    picture ("recording-strip-silence.png");
}

TEST_F (RecordingStripTest, APartRecordedAgainIsNamedWithItsTimes)
{
    openMic();
    // The target carries an id and two times but no name, so the track has to be in the session
    // for the line to say "Lead vocal".
    juce::ValueTree t (ids::TRACK);
    t.setProperty (ids::id, "t1", nullptr);
    t.setProperty (ids::name, "Lead vocal", nullptr);
    session.tree.appendChild (t, nullptr);
    engine.songLength.store ((std::int64_t) (100 * rate));
    controller->setRecordAgainTarget ({ "t1", 83.46, 95.0 });
    startTake();
    hardware().input = [] (int, std::int64_t)
    { return 0.1f; };
    runAndTick (4800);
    EXPECT_EQ (strip->currentStatus().text, "Again: Lead vocal, 1:23.5 - 1:35.0 (stops by itself)");
    const auto image = picture ("recording-strip-again.png");
    EXPECT_GT (inkOf (image, strip->getTextArea(), juce::Colour (0xffd5d9de)), 30);
}

TEST_F (RecordingStripTest, TheDotBlinksWithTheCounter)
{
    openMic();
    startTake();
    const int y = 15; // the dot's centre: (2 + 5, 30 / 2 - 5 + 5)
    strip->setSize (400, 30);

    // These times are the first and last millisecond of a bright half and of a dim half. The dim
    // colour is the same red with an alpha of 0x4d, about 30 %.
    for (const juce::uint32 now : { 2000u, 2499u, 2500u, 2999u })
    {
        clockNow = now;
        const auto image = strippictures::snapshot (*strip); // the strip alone: no ground under it
        const bool bright = now % 1000u < 500u;
        EXPECT_TRUE (pixelIs (image, bright ? "bright dot" : "dim dot", 7, y, juce::Colour (bright ? 0xffff6b5eu : 0x4dff6b5eu))) << now;
    }
}

TEST_F (RecordingStripTest, ShowingAgainForgetsTheLastTakesLevelAndClip)
{
    openMic();
    // Showing the strip reads this setting into the switch, so it has to be there before
    // startTake.
    settings->setValue ("monitorOn", true);
    startTake();
    EXPECT_TRUE (strip->getHearYourselfButton().getToggleState());
    hardware().input = [] (int, std::int64_t)
    { return 1.0f; };
    runAndTick (960);
    // Makes sure there is a level and a clip to forget; without them the checks after the second
    // showing would prove nothing.
    ASSERT_GT (strip->getLevelBar().level, 0.9f);
    ASSERT_NE (strip->getClipUntil(), 0u);
    EXPECT_TRUE (strip->isTimerRunning());

    strip->setVisible (false);
    EXPECT_FALSE (strip->isTimerRunning());
    // Changed while the strip is hidden, so the switch is right afterwards only if showing reads
    // the setting again.
    settings->setValue ("monitorOn", false);
    strip->setVisible (true);
    EXPECT_EQ (strip->getLevelBar().level, 0.0f);
    EXPECT_EQ (strip->getLevelBar().clipHold, 0);
    EXPECT_EQ (strip->getClipUntil(), 0u);
    EXPECT_FALSE (strip->getHearYourselfButton().getToggleState());
    EXPECT_FALSE (strip->currentStatus().text.startsWith ("Too loud"));
    EXPECT_TRUE (strip->isTimerRunning());
}

TEST_F (RecordingStripTest, ATickRepaintsTheLeftPartAndTheLineOnly)
{
    openMic();
    startTake();
    // One tick runs before the counters are attached, so repaints caused by the start of the take
    // are not counted.
    runAndTick (480);
    int& bars = testing_support::RepaintCounter::attachTo (strip->getLevelBar());
    int& strips = testing_support::RepaintCounter::attachTo (*strip);
    for (int i = 0; i < 10; ++i)
        runAndTick (480); // silence: the empty bar stays as it is
    EXPECT_EQ (bars, 0);
    EXPECT_EQ (strips, 20) << "two areas per tick";
}

TEST_F (RecordingStripTest, HearYourselfIsAClickOnTheSwitch)
{
    openMic();
    startTake();
    uitest::OnDesktop shown (*bar, { 100, 100, 1000, 30 });
    bar->setVisible (true);
    auto& button = strip->getHearYourselfButton();
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    uitest::PeerMouse mouse (*bar);
    // The strip fills the bar from its top left corner, so the button's bounds in the strip serve
    // as positions in the bar.
    mouse.click (button.getBounds().getCentre().toFloat());
    EXPECT_TRUE (button.getToggleState());
    // The default passed is the opposite of the expected value, here and below, so a setting that
    // was never written fails the check.
    EXPECT_TRUE (settings->getBoolValue ("monitorOn", false));
    mouse.click (button.getBounds().getCentre().toFloat());
    EXPECT_FALSE (settings->getBoolValue ("monitorOn", true));
    mouse.leave();
}

TEST_F (RecordingStripTest, TheStripInKorean)
{
    openMic();
    startTake();
    hardware().input = [] (int, std::int64_t)
    { return 1.0f; };
    runAndTick (960);
    translation::setLanguage (translation::korean);
    // The button's text changes through the message loop, so messages are pumped until it is no
    // longer the English one.
    testing_support::pumpMessagesUntil ([this]
                                        { return strip->getHearYourselfButton().getButtonText() != "Hear yourself"; });
    EXPECT_EQ (strip->getHearYourselfButton().getButtonText(), translation::tr ("Hear yourself"));
    EXPECT_EQ (strip->currentStatus().text,
               translation::tr ("Too loud: the sound is distorted. Turn the microphone down a little."));
    const auto image = picture ("recording-strip-korean.png");
    EXPECT_GT (inkOf (image, strip->getTextArea(), juce::Colour (0xffff6b5e)), 40) << "the Korean line is drawn";
    // The bar covers rows 10 to 20, so row 15 is inside it, and at full input the part 20 pixels
    // from its start has to be filled.
    EXPECT_TRUE (pixelIs (image, "bar at its start", strip->getLevelBar().getX() + 20, 15, juce::Colour (0xff5fd4b0)));
}
} // namespace
