/*
 * Tests the floating box that shows and changes the timing shift of the selected track. Its
 * layout, texts and Keep rule are checked as plain functions; the rest uses a real box wired to a
 * session, mixer controller, selection and recording controller. A test usually adds a track
 * outside the undo history, selects it, presses buttons and then compares the shift, the shown
 * text and the list of undo steps. While the box is hidden the tests refresh it by hand through
 * select(), whereas those that show it on the desktop let its own timer and messages do the work.
 */
#include "RecordingFixture.h"

#include "model/Grid.h"
#include "offline/MixerController.h"
#include "recording/TimingBar.h"
#include "support/MessagePump.h"
#include "support/RepaintCounter.h"
#include "support/Screenshots.h"
#include "ui/EngineView.h"
#include "ui/MouseEvents.h"
#include "ui/Palette.h"
#include "ui/PeerMouse.h"
#include "ui/TarvellinLook.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"

namespace
{
using namespace recordingtest;
using Rect = juce::Rectangle<int>;

// The largest difference over the four channels, alpha included, so one number can serve as a
// tolerance. The channels are promoted to int before the subtraction, so a negative difference
// does not wrap round.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

// Whether a pixel of the area has that colour (the fully covered inside of a glyph).
bool drawsColourIn (const juce::Image& image, Rect area, juce::uint32 argb)
{
    // One matching pixel is enough, and the search stops there. The tolerance of 6 allows for
    // small rendering differences, while the blended edges of the glyphs normally fall outside it.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance (image.getPixelAt (x, y), palette::colour (argb)) <= 6)
                return true;
    return false;
}

TEST (TimingBoxLayout, ChildrenAtTheirPlaces)
{
    // The width of 716 leaves a margin of 24 on both sides. The rows follow from left to right:
    // the title of 52.4 becomes 52 + 10 = 62 and starts at 24 + 18 = 42, so the name starts at
    // 104. Its 80.6 becomes 81 + 12 = 93, which puts the tip at 104 + 93 + 12 = 209.
    const auto l = timingbox::computeLayout (716, 146, 52.4f, 80.6f);
    EXPECT_EQ (l.close, Rect (664, 20, 28, 26));
    EXPECT_EQ (l.title, Rect (42, 20, 62, 26)) << "after the 18 px grip: text width rounded + 10";
    EXPECT_EQ (l.name, Rect (104, 20, 93, 26)) << "text width rounded + 12";
    EXPECT_EQ (l.tip, Rect (209, 20, 447, 26)) << "the rest of the row after a gap of 12, up to 8 before the close button";
    EXPECT_EQ (l.nudges[0], Rect (24, 56, 82, 38));
    EXPECT_EQ (l.nudges[1], Rect (112, 56, 74, 38));
    EXPECT_EQ (l.value, Rect (198, 56, 108, 38));
    EXPECT_EQ (l.nudges[2], Rect (318, 56, 74, 38));
    EXPECT_EQ (l.nudges[3], Rect (398, 56, 82, 38));
    EXPECT_EQ (l.reset, Rect (496, 57, 196, 34));
    EXPECT_EQ (l.keep, Rect (496, 98, 196, 28));
    EXPECT_EQ (l.earlier, Rect (28, 100, 220, 20));
    EXPECT_EQ (l.later, Rect (256, 100, 220, 20));
}

TEST (TimingBoxLayout, RuleAtOtherSizesAndTexts)
{
    // Extra width goes to the middle: 900 is 184 more than 716, so the value grows from 108 to 292
    // and each of the two labels by half, from 220 to 312. Keep starts at 98 and leaves 20 below
    // it, so its height is the box's height less 118, with 30 as the limit: 28 at 146, and 30
    // rather than 42 at 160.
    const struct
    {
        int w, h;
        float title, name;
        int titleW, nameW, valueW, laterX, labelW, keepH;
    } cases[] = {
        { 716, 146, 40.0f, 10.0f, 50, 60, 108, 256, 220, 28 },   // a short name takes 60
        { 716, 146, 40.0f, 500.0f, 50, 220, 108, 256, 220, 28 }, // a long one 220
        { 900, 146, 40.0f, 100.4f, 50, 112, 292, 348, 312, 28 }, // wider: the value and labels grow
        { 716, 160, 40.0f, 100.0f, 50, 112, 108, 256, 220, 30 }, // taller: Keep gets its 30
        { 716, 120, 40.0f, 100.0f, 50, 112, 108, 256, 220, 2 },  // lower: Keep gets what is left
    };
    for (const auto& c : cases)
    {
        const auto l = timingbox::computeLayout (c.w, c.h, c.title, c.name);
        const auto where = juce::String (c.w) + " x " + juce::String (c.h);
        EXPECT_EQ (l.title.getWidth(), c.titleW) << where;
        EXPECT_EQ (l.name.getWidth(), c.nameW) << where;
        EXPECT_EQ (l.value.getWidth(), c.valueW) << where;
        EXPECT_EQ (l.later.getX(), c.laterX) << where;
        EXPECT_EQ (l.later.getWidth(), c.labelW) << where;
        EXPECT_EQ (l.keep.getHeight(), c.keepH) << where;
        EXPECT_EQ (l.close.getRight(), c.w - 24) << where;
        EXPECT_EQ (l.reset.getRight(), c.w - 24) << where;
    }

    // Too small for anything: every place is empty, none negative or outside.
    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (40, 30), juce::Point<int> (300, 60) })
    {
        // Texts of 300 are wider than the first two boxes and as wide as the third, so widths
        // computed by subtraction would go below zero unless they were limited.
        const auto l = timingbox::computeLayout (size.x, size.y, 300.0f, 300.0f);
        for (const auto& r : { l.title, l.name, l.tip, l.close, l.nudges[0], l.nudges[1], l.nudges[2], l.nudges[3],
                               l.value, l.reset, l.keep, l.earlier, l.later })
        {
            EXPECT_GE (r.getWidth(), 0);
            EXPECT_GE (r.getHeight(), 0);
            if (! r.isEmpty())
            {
                EXPECT_TRUE (Rect (0, 0, size.x, size.y).contains (r)) << size.toString() << ": " << r.toString();
            }
        }
    }
}

TEST (TimingBoxTexts, ShiftAndKeep)
{
    // Shifts are rounded to whole milliseconds, halves away from zero: 12.5 becomes 13. The sign
    // is chosen after the rounding, so -0.4 ms reads "0 ms" and not "-0 ms".
    const struct
    {
        double seconds;
        const char* text;
    } shifts[] = { { -0.0124, "-12 ms" }, { 0.0004, "0 ms" }, { -0.0004, "0 ms" }, { 0.0125, "+13 ms" }, { 2.0, "+2000 ms" }, { -2.0, "-2000 ms" } };
    for (const auto& s : shifts)
        EXPECT_EQ (timingbox::formatShiftMs (timingbox::shiftMs (s.seconds)), s.text) << s.seconds;
    // A value that is not a number must be caught before the conversion, because turning it into
    // an integer is undefined.
    EXPECT_EQ (timingbox::shiftMs (std::nan ("")), 0);

    // What would be kept is the correction plus the shift in milliseconds, compared with what is
    // stored: 20 - 5 = 15 matches a stored 15, so there is nothing to do, while 20 - 4 = 16
    // differs. 20 - 5.4 = 14.6 is only 0.4 away and still counts as the same. "Kept" needs a match
    // with a real stored value; 0.3 against a stored 0 disables the button but leaves the first
    // text.
    const struct
    {
        double correction, shift, kept;
        bool enabled;
        const char* text;
    } keeps[] = {
        { 20.0, -0.005, 0.0, true, "Keep for next recordings" },
        { 20.0, -0.005, 15.0, false, "Kept for next recordings" },
        { 20.0, -0.004, 15.0, true, "Keep for next recordings" },
        { 20.0, -0.0054, 15.0, false, "Kept for next recordings" }, // within half a millisecond
        { 0.3, 0.0, 0.0, false, "Keep for next recordings" },       // nothing worth keeping
        { 0.0, 0.0, 12.0, true, "Keep for next recordings" },       // keeps 0: forgets the 12
    };
    for (const auto& k : keeps)
    {
        const auto s = timingbox::keepState (k.correction, k.shift, k.kept);
        EXPECT_EQ (s.enabled, k.enabled) << k.correction << " " << k.shift << " " << k.kept;
        EXPECT_EQ (s.text, k.text) << k.correction << " " << k.shift << " " << k.kept;
    }
}

// A real box with a real controller, session, mixer controller and selection.
class TimingBox : public RecordingFixture
{
public:
    TimingBox()
    {
        // The look is set before the box is built, so the box and its children use its fonts and
        // colours from the start.
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        box = std::make_unique<TimingBar> (session, mixer, selection, *controller, engineView);
        box->setSize (timingbox::width, timingbox::height);
    }

    ~TimingBox() override
    {
        // The box goes first, while the look and the objects it refers to still exist. The default
        // look and the language are global, so both are put back for the tests that follow, and
        // pending messages are delivered before the fixture's members disappear.
        box.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        translation::setLanguage (translation::english);
        testing_support::pumpPendingMessages();
    }

    // A track with pieces (so it can move) or without, outside the undo history.
    juce::ValueTree addTrack (const juce::String& id, double shift = 0.0, bool pieces = true)
    {
        // A ValueTree is a handle to shared data, so the tree returned here is the same track that
        // the session holds, and later changes to it reach the box.
        juce::ValueTree t (ids::TRACK);
        t.setProperty (ids::id, id, nullptr);
        t.setProperty (ids::name, "Vocal " + id, nullptr);
        if (pieces)
        {
            juce::ValueTree region (ids::REGION);
            region.setProperty (ids::start, 1.0, nullptr);
            region.setProperty (ids::offset, 0.0, nullptr);
            region.setProperty (ids::length, 3.0, nullptr);
            t.appendChild (region, nullptr);
            t.setProperty (ids::regionsEdited, true, nullptr);
        }
        // A shift of zero leaves the property out, as on a track that was never moved.
        if (shift != 0.0)
            t.setProperty (ids::timingShift, shift, nullptr);
        session.tree.appendChild (t, nullptr);
        return t;
    }

    // The refresh makes the change visible at once, without waiting for the selection's message,
    // and also works while the box is hidden.
    void select (const juce::String& id)
    {
        selection.select (id);
        box->refresh();
    }

    // A full click, press and release at the centre. The nudges fire on the press, and the release
    // ends the hold, so two calls make two undo steps.
    void press (juce::Button& b)
    {
        uitest::MouseEvents mouse (b);
        const auto centre = b.getLocalBounds().getCentre().toFloat();
        mouse.press (centre);
        mouse.release (centre);
    }

    // The newest step comes first. A transaction without a name appears as an empty string.
    juce::StringArray history() const { return session.undoManager.getUndoDescriptions(); }
    // The buttons are numbered from left to right. In the tests below, 1 moves the track one
    // millisecond earlier and 3 moves it ten milliseconds later.
    juce::TextButton& nudge (int i) { return box->nudgeButtons[(size_t) i]; }
    juce::String nameText() const { return box->name.getText(); }
    juce::Colour nameColour() const { return box->name.findColour (juce::Label::textColourId); }
    juce::Colour valueColour() const { return box->value.findColour (juce::Label::textColourId); }

    bool movable()
    {
        for (auto& b : box->nudgeButtons)
            if (! b.isEnabled())
                return false;
        return true;
    }

    // The order matters: the engine view is built from the mixer, and the box refers to the mixer,
    // the selection and the view, so it is declared last and would be destroyed first even without
    // the explicit reset.
    TarvellinLook look;
    MixerController mixer { session, engine };
    EngineView engineView { engine, mixer };
    TrackSelection selection;
    std::unique_ptr<TimingBar> box;
};

TEST_F (TimingBox, NothingMasterOrBusSelectedOffersNothing)
{
    addTrack ("a", 0.02);
    auto bus = addTrack ("bus");
    bus.setProperty (ids::isBus, true, nullptr);
    // Device data alone would make the Keep button a candidate, so this shows that a bus is
    // refused even when it has some.
    bus.setProperty (ids::recordedWith, "Mic -> Out", nullptr);

    // Nothing selected, the master, a bus, and an id that no track has.
    for (const auto& id : { juce::String(), masterChannelId(), juce::String ("bus"), juce::String ("gone") })
    {
        select (id);
        EXPECT_EQ (nameText(), "Select a track") << id;
        EXPECT_EQ (nameColour(), palette::colour (palette::textDim)) << id;
        EXPECT_EQ (box->value.getText(), "0 ms") << id;
        EXPECT_EQ (valueColour(), palette::colour (palette::textDim)) << id;
        for (auto& b : box->nudgeButtons)
            EXPECT_FALSE (b.isEnabled()) << id;
        EXPECT_FALSE (box->resetButton.isEnabled()) << id;
        EXPECT_FALSE (box->keepButton.isVisible()) << id;

        // Even a stale click changes nothing.
        nudge (3).onClick();
        box->resetButton.onClick();
        EXPECT_TRUE (history().isEmpty()) << id;
        EXPECT_DOUBLE_EQ (getTimingShift (track (0)), 0.02) << id;
    }

    select ("a");
    EXPECT_EQ (nameText(), "Vocal a");
    EXPECT_EQ (nameColour(), palette::colour (palette::text));
    EXPECT_EQ (box->value.getText(), "+20 ms");
    EXPECT_TRUE (movable());
    EXPECT_TRUE (box->resetButton.isEnabled());
}

TEST_F (TimingBox, ShiftShownInWholeMilliseconds)
{
    addTrack ("early", -0.0124);
    // 0.4 ms is a real shift but rounds to 0, so the box treats it as none: dim text and no Reset.
    // The nudges do not depend on it and stay enabled.
    addTrack ("tiny", 0.0004);

    select ("early");
    EXPECT_EQ (box->value.getText(), "-12 ms");
    EXPECT_EQ (valueColour(), palette::colour (0xff5fd4b0));
    EXPECT_TRUE (box->resetButton.isEnabled());

    select ("tiny");
    EXPECT_EQ (box->value.getText(), "0 ms");
    EXPECT_EQ (valueColour(), palette::colour (palette::textDim));
    EXPECT_FALSE (box->resetButton.isEnabled());
    EXPECT_TRUE (movable());
}

TEST_F (TimingBox, ATrackNotLoadedWithoutPiecesCannotMove)
{
    // With neither pieces nor loaded audio the length of the track is unknown, so no piece could
    // be made to carry the shift.
    auto t = addTrack ("new", 0.0, false);
    t.setProperty (ids::file, temp.dir.getChildFile ("missing.wav").getFullPathName(), nullptr);
    select ("new");
    EXPECT_EQ (nameText(), "Vocal new");
    EXPECT_FALSE (movable());
    EXPECT_FALSE (box->resetButton.isEnabled());
    EXPECT_DOUBLE_EQ (box->audioLength (t), 0.0);

    // Both ways in are tried: the handler called directly, and a mouse press on the disabled
    // button.
    nudge (0).onClick();
    press (nudge (3));
    EXPECT_TRUE (history().isEmpty());
    EXPECT_FALSE (t.hasProperty (ids::timingShift));
    EXPECT_EQ (t.getNumChildren(), 0) << "no pieces were made";
}

TEST_F (TimingBox, NudgesStopAtTwoSeconds)
{
    // A nudge of 10 ms would give 2.005 and is cut to 2.0. The pieces move by the 5 ms that were
    // really applied, from 1.0 to 1.005, and not by the full 10.
    auto t = addTrack ("a", 1.995);
    select ("a");
    press (nudge (3));
    EXPECT_DOUBLE_EQ (getTimingShift (t), 2.0);
    EXPECT_DOUBLE_EQ ((double) t.getChild (0)[ids::start], 1.005) << "the pieces move with the shift";
    EXPECT_EQ (history(), juce::StringArray ("Move track timing"));
    EXPECT_EQ (box->value.getText(), "+2000 ms");

    press (nudge (3));
    EXPECT_DOUBLE_EQ (getTimingShift (t), 2.0);
    EXPECT_EQ (history(), juce::StringArray ("Move track timing")) << "again: nothing, and no step";

    // A press that moved nothing leaves no name behind for the next edit.
    t.setProperty (ids::name, "Renamed", &session.undoManager);
    EXPECT_EQ (history(), juce::StringArray ("", "Move track timing"));
}

TEST_F (TimingBox, KeepStoresTheWholeCorrectionForTheMicrophone)
{
    const auto key = makeDeviceKey (virtualaudio::micName, virtualaudio::outputName);
    auto t = addTrack ("take", -0.005);
    t.setProperty (ids::recordedWith, key, nullptr);
    // The take was recorded with a correction of 20 ms and then moved 5 ms earlier, so the right
    // correction for this pair of devices is 15.
    t.setProperty (ids::recordCorrection, 20.0, nullptr);
    select ("take");
    ASSERT_TRUE (box->keepButton.isVisible());
    EXPECT_TRUE (box->keepButton.isEnabled());
    EXPECT_EQ (box->keepButton.getButtonText(), "Keep for next recordings");

    press (box->keepButton);
    EXPECT_DOUBLE_EQ (controller->getCorrectionMs (key), 15.0);
    EXPECT_FALSE (box->keepButton.isEnabled());
    EXPECT_EQ (box->keepButton.getButtonText(), "Kept for next recordings");
    EXPECT_TRUE (history().isEmpty()) << "a setting, not an edit of the song";

    // The nudge changes the total, which no longer matches the stored 15, so there is something to
    // keep again.
    press (nudge (2));
    EXPECT_TRUE (box->keepButton.isEnabled());
    EXPECT_EQ (box->keepButton.getButtonText(), "Keep for next recordings");

    // A total of 0.3 ms with nothing stored: nothing to keep, first text.
    auto small = addTrack ("small");
    small.setProperty (ids::recordedWith, "Other -> Out", nullptr);
    small.setProperty (ids::recordCorrection, 0.3, nullptr);
    select ("small");
    EXPECT_TRUE (box->keepButton.isVisible());
    EXPECT_FALSE (box->keepButton.isEnabled());
    EXPECT_EQ (box->keepButton.getButtonText(), "Keep for next recordings");
}

TEST_F (TimingBox, ANudgeAfterATakeIsAStepOfItsOwn)
{
    singInto();
    controller->beginTake();
    ASSERT_TRUE (controller->isRecording());
    // Half a second, long enough for the take to be added as a track.
    pump (24000);
    controller->stopRecording (RecordController::StopReason::user);
    ASSERT_EQ (added.size(), 1);
    ASSERT_EQ (history(), juce::StringArray ("Record"));

    select (added[0]);
    auto t = session.findTrack (added[0]);
    // The nudge must open its own transaction. Joined to "Record", one undo would remove the take
    // along with the move.
    press (nudge (1));
    EXPECT_NEAR (getTimingShift (t), -0.001, 1e-12);
    EXPECT_EQ (history(), juce::StringArray ("Move track timing", "Record"));

    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_TRUE (session.findTrack (added[0]).isValid()) << "the take stays";
    EXPECT_DOUBLE_EQ (getTimingShift (t), 0.0);
    EXPECT_EQ (history(), juce::StringArray ("Record"));
    // The box is hidden and does not follow the undo by itself, so it is refreshed by hand before
    // its text is read.
    box->refresh();
    EXPECT_EQ (box->value.getText(), "0 ms");

    // Reset is its own step too.
    press (nudge (3));
    press (nudge (3));
    EXPECT_EQ (history(), juce::StringArray ("Move track timing", "Move track timing", "Record"));
    press (box->resetButton);
    EXPECT_DOUBLE_EQ (getTimingShift (t), 0.0);
    EXPECT_EQ (history()[0], "Reset track timing");
    EXPECT_FALSE (box->resetButton.isEnabled());
    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_NEAR (getTimingShift (t), 0.02, 1e-12);
}

// The song changed under a held nudge (an undo, another edit of the track):
// the repeats that follow move nothing, and the next press is a step again.
TEST_F (TimingBox, ASongChangeMidNudgeEndsIt)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> change;
    };
    // The undo takes back the whole hold, so the shift falls to 0 and the history is empty. The
    // rename leaves the shift at 0.02 and adds a step on top of the move.
    const Case cases[] = {
        { "an undo", [this] (juce::ValueTree&)
          { session.undoManager.undo(); } },
        { "a rename", [this] (juce::ValueTree& t)
          {
              session.undoManager.beginNewTransaction ("Rename track");
              t.setProperty (ids::name, "Other", &session.undoManager);
          } },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String id ("t" + juce::String (++n));
        auto t = addTrack (id);
        select (id);
        session.undoManager.clearUndoHistory();
        uitest::MouseEvents mouse (nudge (3));
        const auto centre = nudge (3).getLocalBounds().getCentre().toFloat();
        mouse.press (centre);
        // Press and repeat give 0.01 each and share one step, which the changes below then
        // interrupt.
        nudge (3).onClick(); // a repeat of the hold
        ASSERT_NEAR (getTimingShift (t), 0.02, 1e-12);

        c.change (t);
        // Read after the change, because the two cases end up with different shifts and histories.
        // The repeats that follow must leave both as they are.
        const double shift = getTimingShift (t);
        const auto steps = history();
        nudge (3).onClick();
        nudge (3).onClick();
        mouse.release (centre);
        EXPECT_DOUBLE_EQ (getTimingShift (t), shift);
        EXPECT_EQ (history(), steps);

        // The release has ended the broken hold, so a new press works normally from wherever the
        // shift now stands.
        press (nudge (3));
        EXPECT_NEAR (getTimingShift (t), shift + 0.01, 1e-12);
        EXPECT_EQ (history().size(), steps.size() + 1);
        EXPECT_EQ (history()[0], "Move track timing");
    }
}

// Held with the pointer: the button repeats, and the whole hold is one step.
TEST_F (TimingBox, AHoldIsOneStep)
{
    auto t = addTrack ("a");
    // An earlier edit in the history, with no name, which must not be merged with the hold.
    t.setProperty (ids::name, "Before", &session.undoManager);
    select ("a");
    // Shown in a real window, since this test relies on the button's own repeat timer and on mouse
    // events that arrive through the window.
    uitest::OnDesktop shown (*box, { 100, 100, timingbox::width, timingbox::height });
    uitest::PeerMouse mouse (*box);
    const auto at = nudge (3).getBounds().getCentre().toFloat();
    mouse.move (at);
    mouse.press (at);
    // At this point no messages have been pumped since the press, so the first move cannot come
    // from the repeat timer.
    EXPECT_NEAR (getTimingShift (t), 0.01, 1e-12) << "fires on the press";
    // Four moves of 0.01. The limit is just under 0.04 because sums of 0.01 are not exact in
    // floating point.
    testing_support::pumpMessagesUntil ([&]
                                        { return getTimingShift (t) >= 0.0399; });
    mouse.release (at);
    mouse.leave();
    const double held = getTimingShift (t);
    EXPECT_GE (held, 0.0399) << "repeats while held";
    EXPECT_EQ (history(), juce::StringArray ("Move track timing", "")) << "one step for the whole hold";

    // Long enough for a repeat timer that was still running to fire and change the shift.
    testing_support::pumpMessages (500);
    EXPECT_DOUBLE_EQ (getTimingShift (t), held) << "no repeat after the release";

    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_DOUBLE_EQ (getTimingShift (t), 0.0);
    EXPECT_EQ (t[ids::name].toString(), "Before") << "the edit before stays";
}

TEST_F (TimingBox, ASecondLongHoldIsOneStep)
{
    auto t = addTrack ("a");
    select ("a");
    uitest::OnDesktop shown (*box, { 100, 100, timingbox::width, timingbox::height });
    uitest::PeerMouse mouse (*box);
    const auto at = nudge (3).getBounds().getCentre().toFloat();
    mouse.move (at);
    mouse.press (at);
    // A second of repeats; on a loaded machine fewer may fire, so wait for
    // several of them before letting go.
    testing_support::pumpMessages (1000);
    // Six moves at least, with the same small allowance for rounding as in the shorter hold.
    testing_support::pumpMessagesUntil ([&]
                                        { return getTimingShift (t) >= 0.0599; });
    mouse.release (at);
    mouse.leave();
    EXPECT_GE (getTimingShift (t), 0.0599);
    // The number of repeats varies with the machine, so the test fixes the number of steps and not
    // the final shift.
    EXPECT_EQ (history(), juce::StringArray ("Move track timing")) << "one step for the whole second";

    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_DOUBLE_EQ (getTimingShift (t), 0.0) << "one undo takes the whole hold back";
    EXPECT_FALSE (session.undoManager.canUndo());
}

TEST_F (TimingBox, IdleRefreshesRepaintNothing)
{
    addTrack ("a", 0.01).setProperty (ids::recordedWith, "Mic -> Out", nullptr);
    select ("a");
    auto& repaints = testing_support::RepaintCounter::attachTo (*box);
    // Selecting the track and attaching the counter may themselves cause repaints. They are
    // delivered first and then cleared from the count, so that what follows is measured alone.
    testing_support::pumpPendingMessages();
    repaints = 0;
    for (int i = 0; i < 50; ++i)
        box->refresh();
    testing_support::pumpMessages (350); // its own 100 ms timer, too
    EXPECT_EQ (repaints, 0);

    // Changed without the undo manager and behind the box's back. This also shows that the counter
    // works, so the zero above means something.
    track (0).setProperty (ids::timingShift, 0.02, nullptr);
    box->refresh();
    EXPECT_GT (repaints, 0) << "a change elsewhere shows at the next refresh";
    EXPECT_EQ (box->value.getText(), "+20 ms");
}

// Shown, the box refreshes for a moment and then rests; a change of the
// song, of the selection or of a track's loading wakes it and shows, with
// no refresh called by hand.
TEST_F (TimingBox, TheRefreshRestsAndTheChangesItShowsWakeIt)
{
    auto a = addTrack ("a", 0.01);
    auto b = addTrack ("b");
    select ("a");
    // Selecting calls refresh once, but that does not start the repeated refresh while the box is
    // hidden.
    EXPECT_FALSE (box->isRefreshing()) << "hidden";
    uitest::OnDesktop shown (*box, { 100, 100, timingbox::width, timingbox::height });
    EXPECT_TRUE (box->isRefreshing());
    const auto rests = [this]
    {
        testing_support::pumpMessagesUntil ([this]
                                            { return ! box->isRefreshing(); });
        // Asked again after the wait, because the pumping may give up before the box has come to
        // rest.
        return ! box->isRefreshing();
    };
    ASSERT_TRUE (rests());

    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shows;
        bool atOnce = true; // else woken by a message
    };
    // The cases build on each other and must stay in this order: the second selects b, the third
    // renames it and the fourth removes it, as child 1 of the session. Changes to the tree are
    // heard at once, while the selection and the mixer report theirs through a message, hence the
    // false.
    const Case cases[] = {
        { "the shift changed elsewhere", [&]
          { a.setProperty (ids::timingShift, 0.02, nullptr); },
          [this]
          { return box->value.getText() == "+20 ms"; } },
        { "another track selected", [this]
          { selection.select ("b"); },
          [this]
          { return nameText() == "Vocal b"; },
          false },
        { "renamed", [&]
          { b.setProperty (ids::name, "Lead", nullptr); },
          [this]
          { return nameText() == "Lead"; } },
        { "the selected track removed", [this]
          { session.tree.removeChild (1, nullptr); },
          [this]
          { return nameText() == "Select a track"; } },
        { "news of the tracks' loading", [this]
          { mixer.sendChangeMessage(); },
          [this]
          { return box->isRefreshing(); },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        // Checked before any message is pumped, so a case marked atOnce has to wake the box inside
        // the change itself.
        EXPECT_TRUE (box->isRefreshing() || ! c.atOnce);
        testing_support::pumpMessagesUntil (c.shows);
        EXPECT_TRUE (c.shows());
        // Each case must end at rest; otherwise the next one could pass on a refresh that was
        // still running.
        EXPECT_TRUE (rests());
    }

    // Hidden, nothing wakes it.
    box->setVisible (false);
    // This same kind of change woke the box above. Hidden, it stays at rest, even when wake() is
    // called directly.
    a.setProperty (ids::timingShift, 0.03, nullptr);
    EXPECT_FALSE (box->isRefreshing());
    box->wake();
    EXPECT_FALSE (box->isRefreshing());
}

TEST_F (TimingBox, DraggedItStaysInsideItsParent)
{
    // The window does not own the box. It is declared after the fixture's members, so it is
    // destroyed first and lets go of the box, which lives on.
    juce::Component window;
    window.addAndMakeVisible (*box);
    box->setTopLeftPosition (200, 150);
    uitest::OnDesktop shown (window, { 80, 60, 1000, 640 });
    int moved = 0;
    box->onMoved = [&]
    { ++moved; };

    uitest::PeerMouse mouse (window);
    // The box is held by its title, whose bounds are relative to the box, so the box's own
    // position is added to get a point in the window.
    const auto grab = box->getPosition().toFloat() + box->title.getBounds().getCentre().toFloat();
    mouse.move (grab);
    mouse.press (grab);
    mouse.release (grab);
    EXPECT_EQ (moved, 0) << "a click is no move";
    EXPECT_EQ (box->getPosition(), juce::Point<int> (200, 150));

    // Each drag starts where the last one ended: 200 + 30 and 150 + 20 give (230, 170). The far
    // drags stop at the edges, which for the lower right corner means 1000 - 716 = 284 and 640 -
    // 146 = 494.
    const struct
    {
        juce::Point<float> by;
        juce::Point<int> at;
    } drags[] = {
        { { 30.0f, 20.0f }, { 230, 170 } },
        { { -5000.0f, -5000.0f }, { 0, 0 } },
        { { 5000.0f, 5000.0f }, { 1000 - 716, 640 - 146 } },
        { { -5000.0f, 5000.0f }, { 0, 640 - 146 } },
    };
    for (const auto& d : drags)
    {
        const auto from = box->getPosition().toFloat() + box->title.getBounds().getCentre().toFloat();
        mouse.move (from);
        mouse.press (from);
        // Two drag events per gesture, yet moved counts 4 at the end: the callback comes once for
        // a finished drag and not for every step of it.
        mouse.drag (from + d.by * 0.5f);
        mouse.drag (from + d.by);
        mouse.release (from + d.by);
        EXPECT_EQ (box->getPosition(), d.at) << d.by.toString();
        EXPECT_TRUE (window.getLocalBounds().contains (box->getBounds()));
    }
    EXPECT_EQ (moved, 4);
    mouse.leave();
    // Moving the box is not an edit of the song.
    EXPECT_TRUE (history().isEmpty());
}

TEST_F (TimingBox, Snapshots)
{
    const auto key = makeDeviceKey (virtualaudio::micName, virtualaudio::outputName);
    auto t = addTrack ("a", -0.0124);
    t.setProperty (ids::recordedWith, key, nullptr);
    select ("a");
    box->setVisible (true);

    const auto shot = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (shot, "timing-box.png"));
    const auto panel = palette::colour (palette::panel);
    // Points chosen to lie clear of text. The well is sampled 3 px from its left edge at half of
    // its height of 38, where the short text in the middle does not reach. The outline and the
    // grip are drawn over the panel, so their colours are blended with it before the comparison.
    const struct
    {
        const char* what;
        juce::Point<int> at;
        juce::Colour colour;
    } samples[] = {
        { "panel below the labels", { 360, 132 }, panel },
        { "outline, left edge", { 8, 73 }, panel.overlaidWith (palette::colour (palette::floatingOutline)) },
        { "grip dot", { 23, 28 }, panel.overlaidWith (palette::colour (palette::grip)) },
        { "value well", box->value.getBounds().getTopLeft() + juce::Point<int> (3, 19), palette::colour (palette::well) },
    };
    for (const auto& s : samples)
        EXPECT_LE (channelDistance (shot.getPixelAt (s.at.x, s.at.y), s.colour), 3)
            << s.what << " at " << s.at.toString() << ": " << shot.getPixelAt (s.at.x, s.at.y).toDisplayString (true);
    // This point is near the bottom edge, 5 px above the box's full height of 146. The strength of
    // the shadow may vary, so the test asks only that something is drawn there.
    EXPECT_GT (shot.getPixelAt (358, 141).getAlpha(), 0) << "the shadow under the panel";
    EXPECT_TRUE (drawsColourIn (shot, box->value.getBounds(), palette::accent)) << "-12 ms in the accent";
    EXPECT_TRUE (drawsColourIn (shot, box->title.getBounds(), palette::accent)) << "the title";
    EXPECT_TRUE (drawsColourIn (shot, box->name.getBounds(), palette::text)) << "the track's name";
    EXPECT_EQ (box->value.getText(), "-12 ms");

    // Korean: the labels follow the language, the layout their new widths.
    select ({});
    translation::setLanguage (translation::korean);
    // The pump delivers what the change of language has posted, so the labels and the layout are
    // up to date before they are read.
    testing_support::pumpPendingMessages();
    EXPECT_EQ (box->title.getText(), juce::String::fromUTF8 ("타이밍"));
    EXPECT_EQ (nameText(), juce::String::fromUTF8 ("트랙을 고르세요"));
    EXPECT_EQ (box->earlierLabel.getText(), juce::String::fromUTF8 ("앞으로(늦게 들리면)"));
    const auto font = uiFont (14.0f, true);
    // The same rule as in the layout test, text width rounded + 10, now measured with the Korean
    // title in the box's font. The name must follow directly after it, which shows that the layout
    // was computed again and not just the text replaced.
    EXPECT_EQ (box->title.getWidth(), (int) std::lround (textWidth (font, box->title.getText())) + 10);
    EXPECT_EQ (box->name.getX(), box->title.getRight());
    const auto korean = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (korean, "timing-box-ko.png"));
    EXPECT_TRUE (drawsColourIn (korean, box->name.getBounds(), palette::textDim)) << "the grey hint";
    EXPECT_TRUE (drawsColourIn (korean, box->title.getBounds(), palette::accent));
    // Exact this time: the panel is a flat colour here, and no label may reach down to this point
    // with the new texts.
    EXPECT_EQ (channelDistance (korean.getPixelAt (360, 132), panel), 0);
}
} // namespace
