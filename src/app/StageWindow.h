#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Session;
class MixerController;
class EngineView;
class TrackSelection;
class StageView;

// The stage view in a window of its own. It never deletes itself: the close
// button only calls onClose, and its owner decides.
class StageWindow : public juce::DocumentWindow
{
public:
    StageWindow (juce::Component& owner, Session& session, MixerController& controller, EngineView& engine,
                 TrackSelection& selection, std::function<bool (const juce::KeyPress&)> keyHandler,
                 std::function<void()> closeCallback);
    ~StageWindow() override;

    void closeButtonPressed() override;
    void activeWindowStatusChanged() override;

    StageView* getStageView() const;

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageWindow)
};
