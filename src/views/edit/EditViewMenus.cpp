/*
 * Builds the context menus of the ruler, of a lane's pieces and of its line, and opens them at the
 * mouse. Each builder fills a state, which is a snapshot taken as the menu opens, and a set of
 * actions, and hands both to editmenus. The menu is shown asynchronously, so an item may be chosen
 * after the state has changed or the view is gone. For that reason each action is wrapped by
 * Alive, and the commands behind them test their conditions again.
 */
#include "views/edit/EditView.h"

#include "model/Grid.h"
#include "views/edit/EditMenus.h"

// The context menus of the timeline and bar 1's moves by a beat.

namespace
{
void showAtMouse (juce::PopupMenu menu) { menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition()); }

// Wraps an item's action so that it does nothing once the view is gone.
struct Alive
{
    // Read only while a menu is being built, when the view still exists; after that the guard made
    // by whileAlive has to do the work.
    juce::Component* view;
    std::function<void()> operator() (std::function<void()> action) const
    {
        return editmenus::whileAlive (view, std::move (action));
    }
};
} // namespace

juce::PopupMenu EditView::rulerMenuFor()
{
    editmenus::RulerMenuState state;
    state.hasRange = editgeometry::hasRange (rangeStart, rangeEnd);
    state.loopOn = loopOn;
    state.canToggleLoop = onToggleLoop != nullptr;
    state.canExport = onExportRange != nullptr;
    state.canRecordAgain = onRecordAgain != nullptr;
    // Recording can still start while the menu is open, which is why recordAgain asks the engine
    // once more.
    state.recording = engine.isRecording();
    state.gridOn = readGridSettings (sessionTree).on;

    // A callback is called only when it is still set once the item is chosen.
    const Alive alive { this };
    editmenus::RulerMenuActions actions;
    actions.toggleLoop = alive ([this]
                                {
                                    if (onToggleLoop)
                                        onToggleLoop(); });
    actions.exportRange = alive ([this]
                                 {
                                     if (onExportRange)
                                         onExportRange(); });
    actions.recordAgain = alive ([this]
                                 { recordAgain(); });
    actions.clearRange = alive ([this]
                                { clearRange(); });
    actions.barOneEarlier = alive ([this]
                                   { shiftBarOne (-1); });
    actions.barOneLater = alive ([this]
                                 { shiftBarOne (1); });
    return editmenus::rulerMenu (state, actions);
}

juce::PopupMenu EditView::regionMenuFor (const juce::String& trackId, int pieceIndex, double time)
{
    editmenus::RegionMenuState state;
    state.onPiece = pieceIndex >= 0;
    // With the lane gone or the index out of date, pieceHasFades keeps its default.
    if (const auto* lane = findLane (trackId); lane != nullptr && state.onPiece)
    {
        const auto pieces = lanePieces (*lane);
        if (pieceIndex < (int) pieces.size())
        {
            const auto& piece = pieces[(size_t) pieceIndex];
            // One fade is enough: a fade in of 0 with a fade out of 0.5 counts.
            state.pieceHasFades = piece.fadeIn > 0.0 || piece.fadeOut > 0.0;
        }
    }
    // Paste returns to the track the piece came from, so that track must still have a lane.
    // Whether its audio is loaded is tested only when pasting.
    state.canPaste = hasClipboard && findLane (clipboardTrack) != nullptr;
    state.canShowTiming = onShowTiming != nullptr;

    const Alive alive { this };
    editmenus::RegionMenuActions actions;
    // trackId and time are captured by value, because the parameters are gone by the time an item
    // is chosen.
    actions.splitHere = alive ([this, trackId, time]
                               { splitPieceAt (trackId, time); });
    // Copy, cut, duplicate, remove fades and delete act on the selected piece and not on
    // pieceIndex, so the piece under the mouse has to be selected before the menu is used.
    actions.copy = alive ([this]
                          { copySelectedPiece (false); });
    actions.cut = alive ([this]
                         { copySelectedPiece (true); });
    actions.paste = alive ([this]
                           { pasteAtPlayhead(); });
    actions.duplicate = alive ([this]
                               { duplicateSelectedPiece(); });
    actions.removeFades = alive ([this]
                                 { removeFades(); });
    actions.deletePiece = alive ([this]
                                 { deleteSelectedPiece(); });
    // Uses the track the menu was opened on, while the bar's timing button uses the track of the
    // selected piece.
    actions.showTiming = alive ([this, trackId]
                                {
                                    if (onShowTiming)
                                        onShowTiming (trackId); });
    return editmenus::regionMenu (state, actions);
}

juce::PopupMenu EditView::lineMenuFor (const juce::String& trackId, int pointIndex)
{
    editmenus::LineMenuState state;
    // pointIndex only sets this flag. The remove action works on the selected point, so the caller
    // must have selected the one under the mouse.
    state.onPoint = pointIndex >= 0;
    state.lineType = currentLineType();
    if (const auto* lane = findLane (trackId))
        state.lineHasPoints = AutomationLine::hasPoints (lane->track, state.lineType);

    const Alive alive { this };
    editmenus::LineMenuActions actions;
    actions.removePoint = alive ([this]
                                 { removeSelectedPoint(); });
    // The track is fixed when the menu opens, but the line type is the one shown when the item is
    // chosen.
    actions.removeLine = alive ([this, trackId]
                                { removeLine (trackId); });
    return editmenus::lineMenu (state, actions);
}

void EditView::showRulerMenu() { showAtMouse (rulerMenuFor()); }

void EditView::showRegionMenu (const juce::String& trackId, int pieceIndex, double time)
{
    showAtMouse (regionMenuFor (trackId, pieceIndex, time));
}

void EditView::showLineMenu (const juce::String& trackId, int pointIndex)
{
    showAtMouse (lineMenuFor (trackId, pointIndex));
}

void EditView::shiftBarOne (int beats) { grid.shiftBarOne (beats); }
