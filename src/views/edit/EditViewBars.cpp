/*
 * Runs the two bars that float over the timeline, one for the selected piece and one for the
 * marked range. setUpBars styles the buttons, ties their clicks to the view's edit commands and
 * adds both bars hidden. The two update methods work out bounds relative to the timeline from the
 * current selection, range and lane mode, and place then moves, shows or hides the bar. A bar's
 * width and its button layout come from the same measured texts, so a text change needs both a new
 * layout and a new width.
 */
#include "views/edit/EditView.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/edit/EditBars.h"
#include "views/edit/EditTimeline.h"

// The floating piece bar and record-again bar.

namespace
{
// The rounded one-line widths of the bar's button texts, in child order.
std::vector<int> buttonTextWidths (const juce::Component& bar)
{
    const auto font = uiFont (12.5f, true);
    std::vector<int> widths;
    // Other kinds of children are skipped, and PieceBar::resized skips the same ones, so the
    // widths line up with the buttons one to one.
    for (auto* child : bar.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            widths.push_back (juce::roundToInt (textWidth (font, button->getButtonText())));
    return widths;
}

// Sets what changed only, and brings a bar that appears to the front
// without taking the keyboard focus.
void place (juce::Component& bar, const std::optional<juce::Rectangle<int>>& boundsInTimeline,
            juce::Point<int> timelineOrigin)
{
    if (! boundsInTimeline)
    {
        if (bar.isVisible())
            bar.setVisible (false);
        return;
    }
    // The bars are children of the view, not of the timeline, so the timeline's position is added:
    // with the timeline at (80, 30), bounds at (100, 10) become (180, 40).
    const auto bounds = boundsInTimeline->translated (timelineOrigin.x, timelineOrigin.y);
    if (bar.getBounds() != bounds)
        bar.setBounds (bounds);
    // Only a bar that was hidden is raised; one already showing keeps its place in the stacking
    // order.
    if (! bar.isVisible())
    {
        bar.setVisible (true);
        bar.toFront (false);
    }
}
} // namespace

void EditView::PieceBar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (palette::colour (palette::pieceBarShadow));
    // The shadow sits 2 px lower than the card and the card is 2 px shorter than the bar. For a
    // height of 30 the card covers 0 to 28 and the shadow shows in the strip from 28 to 30.
    g.fillRoundedRectangle (0.0f, 2.0f, w, h, 10.0f);
    // A light card on the dark timeline, as tooltips are.
    g.setColour (palette::colour (palette::text));
    g.fillRoundedRectangle (0.0f, 0.0f, w, std::max (h - 2.0f, 0.0f), 10.0f);
}

void EditView::PieceBar::resized()
{
    // Needs one rectangle for each text button, in child order, as i moves on only when a text
    // button is met.
    const auto bounds = editbars::buttonBounds (buttonTextWidths (*this), getWidth(), getHeight());
    size_t i = 0;
    for (auto* child : getChildren())
        if (dynamic_cast<juce::TextButton*> (child) != nullptr)
            child->setBounds (bounds[i++]);
}

// Depends on the button texts alone and not on the current size, so it can be asked before the bar
// has one.
int EditView::PieceBar::preferredWidth() const { return editbars::preferredWidth (buttonTextWidths (*this)); }

void EditView::setUpBars()
{
    const auto button = [] (PieceBar& bar, juce::TextButton& b, const char* tip, juce::uint32 textColour)
    {
        b.setTooltip (tip);
        // A clicked button does not take the keyboard focus itself, so key presses do not end up
        // in the bar.
        b.setWantsKeyboardFocus (false);
        setButtonStyle (b, buttonstyle::quiet);
        // Both the on and the off colour are set, so the text looks the same in either toggle
        // state.
        b.setColour (juce::TextButton::textColourOffId, palette::colour (textColour));
        b.setColour (juce::TextButton::textColourOnId, palette::colour (textColour));
        bar.addAndMakeVisible (b);
    };
    // Dark text on the light card, as tooltips have; what removes or replaces audio in red.
    button (pieceBar, pieceSplitButton, "Cut the selected track in two at the playhead (S)", palette::tooltipText);
    button (pieceBar, pieceCopyButton, "Copy the piece (Ctrl+C); paste puts it at the playhead (Ctrl+V)",
            palette::tooltipText);
    button (pieceBar, pieceDuplicateButton, "Put a copy right after the piece (Ctrl+D)", palette::tooltipText);
    button (pieceBar, pieceRemoveFadesButton, "Remove the fade in and the fade out of the piece", palette::tooltipText);
    button (pieceBar, pieceTimingButton,
            "Move this whole track a little earlier or later, so it sits in time with the song (T)",
            palette::tooltipText);
    button (pieceBar, pieceDeleteButton, "Remove the piece (Delete). Undo brings it back.", palette::dangerOnLight);
    button (recordAgainBar, recordAgainButton,
            "Record this part of the selected track again (punch in): the song starts 3 seconds before it, the "
            "recording stops by itself just after it, and only this part is replaced. Undo brings the old take back.",
            palette::dangerOnLight);

    pieceSplitButton.onClick = [this]
    { splitAtPlayhead (false); };
    pieceCopyButton.onClick = [this]
    { copySelectedPiece (false); };
    pieceDuplicateButton.onClick = [this]
    { duplicateSelectedPiece(); };
    pieceRemoveFadesButton.onClick = [this]
    { removeFades(); };
    pieceTimingButton.onClick = [this]
    {
        // Both are tested at the click, since the callback may be unset or the selection gone by
        // then.
        if (onShowTiming && selectedPieceTrack.isNotEmpty())
            onShowTiming (selectedPieceTrack);
    };
    pieceDeleteButton.onClick = [this]
    { deleteSelectedPiece(); };
    recordAgainButton.onClick = [this]
    { recordAgain(); };

    for (auto* bar : { &pieceBar, &recordAgainBar })
    {
        // Comes after the buttons are added, because the preferred width is measured from the
        // children. Setting the size also runs resized, which lays the buttons out.
        bar->setSize (bar->preferredWidth(), editbars::barHeight);
        addChildComponent (*bar);
    }
}

void EditView::updatePieceBar()
{
    if (timeline == nullptr)
        return;
    std::optional<juce::Rectangle<int>> bounds;
    // An index of -1 means that no piece is selected. bounds then stays empty, which makes place
    // hide the bar.
    const auto* lane = selectedPieceIndex >= 0 ? findLane (selectedPieceTrack) : nullptr;
    if (lane != nullptr)
    {
        const auto pieces = lanePieces (*lane);
        // The selection may be older than the pieces: index 3 in a lane that now has 3 pieces
        // gives no bounds.
        if (selectedPieceIndex < (int) pieces.size())
        {
            const editbars::BarState state { laneMode, isInPieceDrag(), visibleInWindow (*this) };
            // The lane's row is its distance from the start of lanes, so findLane has to return a
            // pointer into that vector; the third lane gives 2.
            bounds = editbars::pieceBarBounds (state, geometry(), pieces[(size_t) selectedPieceIndex],
                                               (int) (lane - lanes.data()), verticalScroll, timeline->getWidth(),
                                               timeline->getHeight(), pieceBar.preferredWidth());
        }
    }
    place (pieceBar, bounds, timeline->getPosition());
}

void EditView::updateRecordAgainBar()
{
    if (timeline == nullptr)
        return;
    const editbars::BarState state { laneMode, isInPieceDrag(), visibleInWindow (*this), engine.isRecording(),
                                     onRecordAgain != nullptr };
    std::optional<juce::Rectangle<int>> bounds;
    if (editbars::recordAgainCandidate (state, rangeStart, rangeEnd))
    {
        // Stays empty for the master channel, for a bus and for an id that no track has, so
        // recordAgainText must cope with an empty name.
        juce::String name;
        if (selection.selectedId != masterChannelId())
            if (const auto track = session.findTrack (selection.selectedId); track.isValid() && ! Session::isBus (track))
                name = track[ids::name].toString();
        const auto text = editbars::recordAgainText (name);
        if (text != recordAgainButton.getButtonText())
        {
            // Must come before the bounds below, which use the width of the new text. The layout
            // is redone by hand because setBounds would not run resized if the bar's size came out
            // the same.
            recordAgainButton.setButtonText (text);
            recordAgainBar.resized();
        }
        bounds = editbars::recordAgainBounds (state, geometry(), rangeStart, rangeEnd, timeline->getWidth(),
                                              timeline->getHeight(), recordAgainBar.preferredWidth());
    }
    place (recordAgainBar, bounds, timeline->getPosition());
}

void EditView::recordAgain()
{
    // Checked here and not only in the bar, as the ruler menu calls this too and recording may
    // have started since the menu opened.
    if (editgeometry::hasRange (rangeStart, rangeEnd) && onRecordAgain && ! engine.isRecording())
        onRecordAgain (rangeStart, rangeEnd);
}
