#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The three context menus of the timeline, built from what the view knows at
// the right-click. EditView::showRulerMenu, showRegionMenu and showLineMenu
// fill these states and actions and show the menu at the mouse.
namespace editmenus
{
// An action that does nothing once the view it belongs to is gone.
std::function<void()> whileAlive (juce::Component* view, std::function<void()> action);

struct RulerMenuState
{
    bool hasRange = false;
    bool loopOn = false;
    bool canToggleLoop = false;  // onToggleLoop is set
    bool canExport = false;      // onExportRange is set
    bool canRecordAgain = false; // onRecordAgain is set
    bool recording = false;
    bool gridOn = false;
};

struct RulerMenuActions
{
    std::function<void()> toggleLoop, exportRange, recordAgain, clearRange, barOneEarlier, barOneLater;
};

juce::PopupMenu rulerMenu (const RulerMenuState& state, const RulerMenuActions& actions);

struct RegionMenuState
{
    bool onPiece = false; // the right-click hit a piece
    bool pieceHasFades = false;
    bool canPaste = false;      // a piece was copied and its track still has a lane
    bool canShowTiming = false; // onShowTiming is set
};

struct RegionMenuActions
{
    std::function<void()> splitHere, copy, cut, paste, duplicate, removeFades, deletePiece, showTiming;
};

juce::PopupMenu regionMenu (const RegionMenuState& state, const RegionMenuActions& actions);

struct LineMenuState
{
    bool onPoint = false;
    bool lineHasPoints = false;
    int lineType = 0; // AutomationLine type
};

struct LineMenuActions
{
    std::function<void()> removePoint, removeLine;
};

juce::PopupMenu lineMenu (const LineMenuState& state, const LineMenuActions& actions);
} // namespace editmenus
