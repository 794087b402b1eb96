#pragma once

#include "views/stage/StageGeometry.h"
#include "views/stage/StageView.h"

// The stage tests' one way into the view and its model: what they read and
// drive of their private state.
struct StageTestAccess
{
    // The model.
    static std::vector<StageItem>& items (StageModel& m) { return m.items; }
    static stage::OverlapTracker& overlap (StageModel& m) { return m.overlap; }
    static int dragIndex (const StageModel& m) { return m.dragIndex; }

    // The view.
    static StageModel& model (StageView& v) { return v.model; }
    static std::vector<StageItem>& items (StageView& v) { return v.model.items; }
    static void tick (StageView& v) { v.tick(); }
    // What the tick does when it rests: every circle drawn exactly where it is.
    static void repaintRest (StageView& v) { v.repaintMoved (0.0f); }
    static bool ticking (const StageView& v) { return v.isTimerRunning(); }
    static void timerFires (StageView& v) { v.timerCallback(); }
    static void flush (StageView& v) { v.rebuildUpdate.flush(); }
    static void updateAdvicePanel (StageView& v) { v.updateAdvicePanel(); }
    static juce::TextButton& eqButton (StageView& v) { return v.eqButton; }
    static juce::TextButton& popOutButton (StageView& v) { return v.popOutButton; }
    static juce::Label& titleLabel (StageView& v) { return v.titleLabel; }
    static juce::Label& legendLabel (StageView& v) { return v.legendLabel; }
    static juce::String adviceText (const StageView& v, bool longForm) { return v.adviceText (longForm); }
    static const juce::String& eqTargetId (const StageView& v) { return v.eqTargetId; }
    static juce::Rectangle<float> stageArea (const StageView& v) { return v.stageArea(); }
    static juce::Rectangle<float> plotArea (const StageView& v) { return v.plotArea(); }
    static juce::Rectangle<int> panelArea (const StageView& v) { return v.panelArea(); }
    static juce::Rectangle<int> adviceCardArea (const StageView& v) { return v.adviceCardArea; }
    static float grabOffset (const StageView& v) { return v.grabOffset; }
    static bool gestureHeld (const StageView& v) { return v.gesture.isHeld(); }

    // Puts advice for these two ids in place, as 31 ticks with the pair would.
    static void showPair (StageView& v, const juce::String& a, const juce::String& b)
    {
        v.model.overlap.shownPair = { a, b };
        v.updateAdvicePanel();
    }
    // The centre of an item's circle.
    static juce::Point<float> centreOf (StageView& v, int index)
    {
        const auto e = stagegeometry::ellipseOf (v.model.items[(size_t) index], v.plotArea());
        return { e.cx, e.cy };
    }
};
