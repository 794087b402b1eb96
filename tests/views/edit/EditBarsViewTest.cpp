/*
 * Checks the page's two floating bars, one for the selected piece and one for recording a range
 * again, on a real page with loaded tracks. The fixture stops the page's timer and fixes zoom and
 * scroll, so the bars move only when a test acts and their positions can be worked out by hand.
 * Tests write state through in(), call the update methods, and compare bounds, visibility, texts
 * and undo steps. The last two draw the page into an image and count coloured pixels.
 */
#include "EditFixture.h"

#include "ui/Palette.h"
#include "ui/Toolkit.h"

using testing_support::pumpPendingMessages;
using testing_support::settleMessages;

namespace
{
// Counts the moves, resizes and visibility changes of the components it watches.
struct ChangeCounter : juce::ComponentListener
{
    // JUCE calls this once for one setBounds, even if both position and size changed, so a single
    // placing counts as one.
    void componentMovedOrResized (juce::Component&, bool, bool) override { ++changes; }
    void componentVisibilityChanged (juce::Component&) override { ++changes; }
    int changes = 0;
};

// The bars are children of the page, not of the timeline, so positions worked out in the timeline
// are shifted by these before they are compared.
constexpr int tx = 16, ty = 60; // the timeline's place in the page
} // namespace

// Four loaded 20-second tracks on a page 400 high (a timeline of 1316 x 302:
// lane 2, top 216, reaches below it), at 100 px/s from 0 s.
class EditBarsView : public EditFixture
{
public:
    // Every test calls this first. The default height leaves too little room under lane 2 for a
    // bar, which the placement test needs; the picture tests pass a greater one.
    void fourTracks (int width = 1360, int height = 400)
    {
        openDevice();
        show (width, height);
        // With the timer stopped, no tick can place a bar between a test's write and its check.
        view->stopTimer();
        for (int i = 0; i < 4; ++i)
            tracks.push_back (addTrack ("Track " + juce::String (i + 1), writeWav ("t" + juce::String (i), 20.0)));
        ASSERT_TRUE (waitForPeaks());
        settleMessages();
        // Turned off before the zoom is set, since all expected positions rest on a fixed 100
        // px/s.
        in().fitToWindow = false;
        // Headers are 180 px wide, so second t lies at 180 + 100 (t - scroll) in the timeline: 4 s
        // at scroll 0 gives 580.
        view->setZoom (100.0, 0.0, editgeometry::headerWidth);
        view->setScroll (0.0);
        // The record-again bar is shown only while this callback is set, so it is needed even by
        // tests that never look at the recorded calls.
        view->onRecordAgain = [this] (double s, double e)
        { recordAgainCalls.push_back ({ s, e }); };
    }

    juce::String id (int track) const { return Session::getTrackId (tracks[(size_t) track]); }

    // Gives the track these pieces and selects one of them.
    void selectPieceOf (int track, const PieceList& pieces, int index)
    {
        // The order matters: the index passed to selectPiece counts within these pieces, so they
        // are written and the queued messages handled before the selection is made.
        writePiecesAsTheView (tracks[(size_t) track], pieces, "Move piece");
        settleMessages();
        view->selectPiece (id (track), index);
    }

    // Runs just the two bar updates, which show, place or hide the bars from the page's present
    // state. Needed after a direct write through in().
    void tick()
    {
        view->updatePieceBar();
        view->updateRecordAgainBar();
    }

    // In order of creation, which is also the order of the lanes from top to bottom.
    std::vector<juce::ValueTree> tracks;
    std::vector<std::pair<double, double>> recordAgainCalls;
};

// Expected positions are built from a 40 px ruler and lanes 88 px apart, so lane 2 has its top at
// 40 + 2 * 88 = 216.
TEST_F (EditBarsView, ThePieceBarStraddlesTheLaneEdgeAndStaysInsideTheTimeline)
{
    fourTracks();
    // The width follows from the button texts and the font, so it is taken from the bar and not
    // written as a number.
    const int w = in().pieceBar.preferredWidth();
    ASSERT_GT (w, 300);
    struct Case
    {
        const char* what;
        int track;
        Piece piece;
        double scroll;
        int verticalScroll, x, y; // in the timeline
    };
    // A bar normally starts 78 px below its lane's top. For lane 2 that is 294, and 294 + 34 = 328
    // exceeds the timeline's 302, so it goes to 216 - 24 = 192, reaching 10 px into the lane from
    // above. Scrolled by 88 the top is 128 and 206 + 34 = 240 fits. In x, a piece at 14 s with
    // scroll 4 would put the bar at 1192, too far right for its width, so it is held 8 px from the
    // edge.
    for (const auto& c : {
             Case { "12 px right of the start, 10 px into the lane", 0, { 4, 0, 2 }, 0.0, 0, 592, 118 },
             Case { "starting off screen to the left", 0, { 2, 0, 6 }, 4.0, 0, 192, 118 },
             Case { "near the right edge: an 8-px margin", 1, { 14, 0, 2 }, 4.0, 0, 1316 - w - 8, 40 + 88 + 78 },
             Case { "the last lane near the bottom: above it", 2, { 4, 0, 2 }, 0.0, 0, 592, 216 - 24 },
             Case { "scrolled down, the same lane fits below", 2, { 4, 0, 2 }, 0.0, 88, 592, 128 + 78 },
         })
    {
        selectPieceOf (c.track, { c.piece }, 0);
        view->setScroll (c.scroll);
        view->setVerticalScroll (c.verticalScroll);
        // Makes sure the page accepted the scroll in full; a limited value would make the expected
        // y wrong.
        ASSERT_EQ (in().verticalScroll, c.verticalScroll);
        view->updatePieceBar();
        EXPECT_TRUE (in().pieceBar.isVisible()) << c.what;
        EXPECT_EQ (in().pieceBar.getBounds(), juce::Rectangle<int> (tx + c.x, ty + c.y, w, 34)) << c.what;
    }

    // The buttons side by side, each its whole text width, filling the bar.
    int x = 4;
    // Must be the font the buttons are measured with, or the widths below differ.
    const auto font = uiFont (12.5f, true);
    for (auto* b : { &in().pieceSplitButton, &in().pieceCopyButton, &in().pieceDuplicateButton,
                     &in().pieceRemoveFadesButton, &in().pieceTimingButton, &in().pieceDeleteButton })
    {
        // 18 px is the space around the text, 9 on each side.
        EXPECT_EQ (b->getBounds(), juce::Rectangle<int> (x, 4, juce::roundToInt (textWidth (font, b->getButtonText())) + 18, 24))
            << b->getButtonText();
        x = b->getRight();
    }
    // The bar ends 4 px after the last button, the same margin as before the first.
    EXPECT_EQ (x, w - 4);

    // The record-again bar under the ruler; a range from 0 puts it 8 px into the lanes.
    view->setScroll (0.0);
    // 3 s lies at 480 and the bar starts 6 px right of it, at 486, and 4 px below the ruler, at
    // 44. A range from 0 would give 186, which is raised to the least allowed x of 188.
    in().rangeStart = 3.0;
    in().rangeEnd = 5.0;
    view->updateRecordAgainBar();
    const int rw = in().recordAgainBar.preferredWidth();
    EXPECT_EQ (in().recordAgainBar.getBounds(), juce::Rectangle<int> (tx + 486, ty + 44, rw, 34));
    in().rangeStart = 0.0;
    view->updateRecordAgainBar();
    EXPECT_EQ (in().recordAgainBar.getBounds(), juce::Rectangle<int> (tx + 188, ty + 44, rw, 34));
}

TEST_F (EditBarsView, BarsComeToTheFrontWithoutFocusAndChangeNothingWhileNothingMoves)
{
    fourTracks();
    // Focus is cleared and then asked for by the page, so that whatever holds it now can be
    // compared after the bars have appeared. The comparison also works if nothing has focus.
    juce::Component::unfocusAllComponents();
    view->grabKeyboardFocus();
    auto* const focused = juce::Component::getCurrentlyFocusedComponent();

    selectPieceOf (0, { { 4, 0, 2 } }, 0);
    in().rangeStart = 3.0;
    in().rangeEnd = 5.0;
    tick();
    ASSERT_TRUE (in().pieceBar.isVisible());
    ASSERT_TRUE (in().recordAgainBar.isVisible());
    // JUCE paints children in index order, so a higher index means in front of the timeline.
    EXPECT_GT (view->getIndexOfChildComponent (&in().pieceBar), view->getIndexOfChildComponent (in().timeline.get()));
    EXPECT_GT (view->getIndexOfChildComponent (&in().recordAgainBar), view->getIndexOfChildComponent (in().timeline.get()));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), focused);
    for (auto* b : { &in().pieceSplitButton, &in().pieceCopyButton, &in().pieceDuplicateButton,
                     &in().pieceRemoveFadesButton, &in().pieceTimingButton, &in().pieceDeleteButton,
                     &in().recordAgainButton })
    {
        // A click on a bar must not take the keyboard away from the page.
        EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getButtonText();
        EXPECT_EQ (b->getProperties()[buttonstyle::tvStyle].toString(), buttonstyle::quiet);
        EXPECT_TRUE (translation::translateTooltip (b->getTooltip()).isNotEmpty()) << "Korean tip of " << b->getButtonText();
    }
    EXPECT_EQ (in().pieceCopyButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff15171a));
    EXPECT_EQ (in().pieceDeleteButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffb3261e));
    EXPECT_EQ (in().recordAgainButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffb3261e));

    // Ticks without a change set no bounds and no visibility.
    ChangeCounter counter;
    // Added only after the first tick, so the initial placing of the bars is not counted.
    in().pieceBar.addComponentListener (&counter);
    in().recordAgainBar.addComponentListener (&counter);
    for (int i = 0; i < 5; ++i)
        view->timerCallback();
    EXPECT_EQ (counter.changes, 0);
    // One second of scroll moves both bars 100 px left, the piece bar from 592 to 492 and the
    // other from 486 to 386. Neither changes size or visibility, so exactly two changes are
    // expected.
    view->setScroll (1.0);
    tick();
    EXPECT_EQ (counter.changes, 2) << "one move of each";
    // The counter is local while the bars live on in the page, so it must be taken off before it
    // is destroyed.
    in().pieceBar.removeComponentListener (&counter);
    in().recordAgainBar.removeComponentListener (&counter);
}

// Each case applies one condition to a page that shows both bars, checks them, undoes it and
// checks that both return.
TEST_F (EditBarsView, BarsHideInPieceDragsWhileRecordingWithoutARangeAndOffScreen)
{
    fourTracks();
    selectPieceOf (0, { { 4, 0, 2 } }, 0);
    in().rangeStart = 3.0;
    in().rangeEnd = 5.0;
    struct Case
    {
        const char* what;
        // Called with true to apply the condition and with false to undo it.
        std::function<void (bool on)> set;
        bool pieceBar, recordAgainBar; // shown while set
        // The scroll in seconds while the condition holds.
        double scroll = 0.0;
    };
    const auto drag = [this] (EditView::Timeline::DragMode mode)
    {
        // Captures the mode by value, because the returned function is called after `drag` has
        // returned. No mouse is involved: the bars are hidden by the mode alone.
        return [this, mode] (bool on)
        { in().dragMode = on ? mode : EditView::Timeline::none; };
    };
    const auto range = [this] (double s, double e)
    {
        return [this, s, e] (bool on)
        {
            // Switching off restores the 3 to 5 s range that the other cases rely on.
            in().rangeStart = on ? s : 3.0;
            in().rangeEnd = on ? e : 5.0;
        };
    };
    // Dragging a piece, its edges or its fades hides both bars, while dragging out a range hides
    // neither. The conditions on the range, the recording and the callback touch only the
    // record-again bar. At scroll 4 a range ending at 3.9 s ends at x 170, left of the lanes' edge
    // at 180, while the piece at 4 s is still on screen.
    const Case cases[] = {
        { "moving a piece", drag (EditView::Timeline::movePiece), false, false },
        { "trimming its start", drag (EditView::Timeline::trimStart), false, false },
        { "trimming its end", drag (EditView::Timeline::trimEnd), false, false },
        { "moving its fade-in", drag (EditView::Timeline::moveFadeIn), false, false },
        { "moving its fade-out", drag (EditView::Timeline::moveFadeOut), false, false },
        { "selecting a range", drag (EditView::Timeline::selectRange), true, true },
        { "recording", [this] (bool on)
          { engine.recording = on; },
          true, false },
        { "no range", range (3.0, 3.0 + 1e-7), true, false },
        { "a range left of the screen", range (1.0, 3.9), true, false, 4.0 },
        { "no record-again callback", [this] (bool on)
          {
              // Restoring sets an empty callback and not the fixture's recorder; the bar only
              // needs one to exist.
              if (on)
                  view->onRecordAgain = nullptr;
              else
                  view->onRecordAgain = [] (double, double) {};
          },
          true, false },
        { "the page hidden", [this] (bool on)
          { view->setVisible (! on); },
          false, false },
    };
    for (const auto& c : cases)
    {
        view->setScroll (c.scroll);
        c.set (true);
        tick();
        // isVisible reads the component's own flag and ignores its parents, so with the page
        // hidden these pass only if the update itself hides the bars.
        EXPECT_EQ (in().pieceBar.isVisible(), c.pieceBar) << c.what;
        EXPECT_EQ (in().recordAgainBar.isVisible(), c.recordAgainBar) << c.what;
        c.set (false);
        // Goes back to scroll 0 before the second check, so the next case again starts with both
        // bars shown.
        view->setScroll (0.0);
        tick();
        EXPECT_TRUE (in().pieceBar.isVisible()) << "after " << c.what;
        EXPECT_TRUE (in().recordAgainBar.isVisible()) << "after " << c.what;
    }

    // A line mode hides both; back in Pieces the piece selection is gone and
    // only the record-again bar returns, at once (the mode change places them).
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Volume"));
    pumpPendingMessages();
    tick();
    EXPECT_FALSE (in().pieceBar.isVisible());
    EXPECT_FALSE (in().recordAgainBar.isVisible());
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Pieces"));
    pumpPendingMessages();
    view->updateRecordAgainBar();
    EXPECT_FALSE (in().pieceBar.isVisible());
    EXPECT_TRUE (in().recordAgainBar.isVisible());
    // No tick follows, so selectPiece itself has to show the bar.
    view->selectPiece (id (0), 0);
    EXPECT_TRUE (in().pieceBar.isVisible()) << "selecting places the bar";

    // A stale index (the piece is gone) hides the bar; clearing the range hides the other at once.
    view->selectPiece (id (0), 1);
    EXPECT_FALSE (in().pieceBar.isVisible());
    view->clearRange();
    EXPECT_FALSE (in().recordAgainBar.isVisible());
}

// The button carries the selected track's name, but falls back to the plain text for the master, a
// bus or no selection. Names of up to 24 characters stay whole; longer ones keep 23 characters and
// get three dots.
TEST_F (EditBarsView, RecordAgainNamesTheSelectedTrack)
{
    fourTracks();
    const auto korean = juce::String::fromUTF8 ("가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나"); // 30
    ASSERT_EQ (korean.length(), 30);
    const juce::String latin ("Lead vocal take 3 with harmony"); // 30
    auto bus = addTrack ("A bus", {}, true);
    settleMessages();
    struct Case
    {
        juce::String name, selected, text;
    };
    // The first name is cut right after "with ", whose space is the 23rd character, hence the gap
    // before the dots.
    for (const auto& c : {
             Case { latin, id (0), "Record again: Lead vocal take 3 with ..." },
             Case { korean, id (1), "Record again: " + korean.substring (0, 23) + "..." },
             Case { "Drums", id (2), "Record again: Drums" },
             Case { {}, masterChannelId(), "Record again" },
             Case { {}, Session::getTrackId (bus), "Record again" },
             Case { {}, {}, "Record again" },
         })
    {
        // Rows without a name leave the selected item as it is. The null undo manager keeps the
        // renaming out of the undo history.
        if (c.name.isNotEmpty())
            session.findTrack (c.selected).setProperty (ids::name, c.name, nullptr);
        selection.select (c.selected);
        in().rangeStart = 3.0;
        in().rangeEnd = 5.0;
        view->updateRecordAgainBar();
        EXPECT_EQ (in().recordAgainButton.getButtonText(), c.text);
        // Laid out again for the new text: the button is whole.
        const int full = juce::roundToInt (textWidth (uiFont (12.5f, true), c.text)) + 18;
        // The bar adds a 4 px margin on each side of its single button.
        EXPECT_EQ (in().recordAgainBar.getWidth(), full + 8) << c.text;
        EXPECT_EQ (in().recordAgainButton.getBounds(), juce::Rectangle<int> (4, 4, full, 24)) << c.text;
    }
}

TEST_F (EditBarsView, TheBarsButtonsDoWhatTheySay)
{
    fourTracks();
    juce::StringArray timingFor;
    view->onShowTiming = [&timingFor] (const juce::String& trackId)
    { timingFor.add (trackId); };
    // Clicks by visible text, then handles the queued messages so that the effect is complete
    // before the caller checks it.
    const auto press = [this] (EditView::PieceBar& bar, const juce::String& text)
    {
        EXPECT_TRUE (testing_support::pressButtonOf (&bar, text));
        pumpPendingMessages();
    };

    // Record again: the range, and only while not recording.
    in().rangeStart = 3.0;
    in().rangeEnd = 5.5;
    view->updateRecordAgainBar();
    press (in().recordAgainBar, "Record again");
    ASSERT_EQ (recordAgainCalls.size(), 1u);
    EXPECT_EQ (recordAgainCalls[0], std::make_pair (3.0, 5.5));
    engine.recording = true;
    // Called directly because the bar is hidden while recording; it shows that recordAgain itself
    // refuses, as the count stays at 1.
    view->recordAgain();
    engine.recording = false;
    EXPECT_EQ (recordAgainCalls.size(), 1u);

    // The piece bar on a faded piece; each button as the keys do.
    const Piece faded { 4, 0, 4, 0.5, 0.5 };
    struct Case
    {
        const char* button;
        const char* undoName; // "" : no step
        size_t piecesAfter;
    };
    // Every row starts again from the one faded piece. Split leaves two pieces because the
    // playhead at 5 s lies inside it.
    for (const auto& c : { Case { "Copy", "", 1 }, Case { "Duplicate", "Duplicate", 2 },
                           Case { "Remove fades", "Remove fades", 1 }, Case { "Delete", "Delete piece", 0 },
                           Case { "Split", "Cut", 2 }, Case { "Timing", "", 1 } })
    {
        selection.select (id (1));
        view->setPlayhead (5.0);
        selectPieceOf (1, { faded }, 0);
        // Read after the pieces are written, which makes an undo step of its own; Copy and Timing
        // must leave this description unchanged.
        const auto before = session.undoManager.getUndoDescription();
        // Cleared each time, so that only the press in this round can set it.
        in().hasClipboard = false;
        press (in().pieceBar, c.button);
        // The lane is looked up after the press, not kept from before it.
        const auto pieces = view->lanePieces (*view->findLane (id (1)));
        EXPECT_EQ (pieces.size(), c.piecesAfter) << c.button;
        const auto expectedStep = juce::String (c.undoName).isNotEmpty() ? juce::String (c.undoName) : before;
        EXPECT_EQ (session.undoManager.getUndoDescription(), expectedStep) << c.button;
        if (juce::String (c.button) == "Remove fades")
        {
            EXPECT_EQ (pieces[0].fadeIn + pieces[0].fadeOut, 0.0);
        }
        if (juce::String (c.button) == "Copy")
        {
            EXPECT_TRUE (in().hasClipboard);
        }
    }
    // Exactly one entry: Timing reported its track once and no other button asked for it.
    EXPECT_EQ (timingFor, juce::StringArray (id (1)));
}

TEST_F (EditBarsView, APictureOfBothBars)
{
    fourTracks (1360, 860);
    // The second piece is not selected, so the bar belongs to the first.
    selectPieceOf (0, { { 1.5, 0, 5, 0.6, 0.8 }, { 8, 8, 4, 0, 0 } }, 0);
    selection.select (id (1));
    // This bar spans y 44 to 78 and the piece bar starts at 118, so neither covers the other in
    // the picture.
    in().rangeStart = 8.5;
    in().rangeEnd = 10.5;
    tick();
    pumpPendingMessages();
    // At scale 1 a position in the page is also a pixel position in the image.
    const auto image = view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-piece-and-record-again-bars.png"));

    const auto near = [] (juce::Colour c, juce::uint32 argb, int tolerance)
    { return testing_support::coloursNear (c, juce::Colour (argb), tolerance); };
    // Counts the pixels of an area whose colour lies within the tolerance; antialiased edges of
    // letters may fall outside it, so the checks use low minimums and not exact counts.
    const auto inkOf = [&] (juce::Rectangle<int> area, juce::uint32 argb, int tolerance)
    {
        return testing_support::countInk (image, area, [&] (juce::Colour c)
                                          { return (bool) near (c, argb, tolerance); });
    };

    // The body of each bar, in its left margin and its lower band.
    for (auto* bar : { &in().pieceBar, &in().recordAgainBar })
    {
        const auto b = bar->getBounds();
        // Both samples avoid the buttons: these start 4 px from the left and end 28 px down, while
        // the second sample lies at 34 - 5 = 29.
        EXPECT_TRUE (near (image.getPixelAt (b.getX() + 2, b.getCentreY()), palette::text, 2));
        EXPECT_TRUE (near (image.getPixelAt (b.getCentreX(), b.getBottom() - 5), palette::text, 2));
    }
    // "Delete" in its red, other texts dark, inside their buttons.
    const auto inBar = [] (const juce::Component& b)
    { return b.getBounds().translated (b.getParentComponent()->getX(), b.getParentComponent()->getY()); };
    // A button's bounds are relative to its bar, so inBar adds the bar's position to get page
    // coordinates.
    EXPECT_GT (inkOf (inBar (in().pieceDeleteButton), palette::dangerOnLight, 24), 15);
    // No red in Copy shows that the count for Delete comes from its own text colour.
    EXPECT_EQ (inkOf (inBar (in().pieceCopyButton), palette::dangerOnLight, 24), 0);
    EXPECT_GT (inkOf (inBar (in().pieceCopyButton), palette::tooltipText, 24), 15);
    EXPECT_GT (inkOf (inBar (in().recordAgainButton), palette::dangerOnLight, 24), 40) << "Record again: Track 2";
}

// In Korean, a Korean track name fills the record-again button.
TEST_F (EditBarsView, APictureOfBothBarsInKorean)
{
    // Set before the page is built, so the page is created with Korean already chosen.
    translation::setLanguage (translation::korean);
    fourTracks (1360, 860);
    const auto name = juce::String::fromUTF8 ("보컬 두 번째 녹음");
    tracks[1].setProperty (ids::name, name, nullptr);
    selectPieceOf (0, { { 1.5, 0, 5, 0.6, 0.8 } }, 0);
    selection.select (id (1));
    in().rangeStart = 8.5;
    in().rangeEnd = 10.5;
    tick();
    pumpPendingMessages();
    // The stored text keeps its English beginning under Korean as well; the name is appended
    // unchanged.
    EXPECT_EQ (in().recordAgainButton.getButtonText(), "Record again: " + name);
    const auto image = view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-bars-korean.png"));

    // The name's glyphs: red ink right of "Record again: " in the button.
    const auto button = in().recordAgainButton.getBounds().translated (in().recordAgainBar.getX(), in().recordAgainBar.getY());
    // Measured in the button's font to find where the name begins.
    const auto prefix = juce::roundToInt (textWidth (uiFont (12.5f, true), "Record again: "));
    // Skips the 9 px of space before the text and then the prefix, leaving only the part where the
    // name is drawn.
    const auto nameArea = button.withTrimmedLeft (9 + prefix);
    // The tolerance is wider than in the English picture, so more of the softened edges of the
    // glyphs count as ink.
    const int ink = testing_support::countInk (image, nameArea, [] (juce::Colour c)
                                               { return testing_support::coloursNear (c, juce::Colour (palette::dangerOnLight), 40); });
    EXPECT_GT (ink, 40) << "the Korean name";
}
