#include "app/StageWindow.h"

#include "ui/Palette.h"
#include "views/stage/StageView.h"

StageWindow::StageWindow (juce::Component&, Session& session, MixerController& controller, EngineView& engine,
                          TrackSelection& selection, std::function<bool (const juce::KeyPress&)> keyHandler,
                          std::function<void()> closeCallback)
    : juce::DocumentWindow ("Tarvellin - Stage", juce::Colour (palette::page), juce::DocumentWindow::closeButton, false)
    , onClose (std::move (closeCallback))
{
    // The main component makes it the main window's once it is shown (the
    // framework has no owner for a desktop window).
    setUsingNativeTitleBar (true);
    // Sized before it goes on the desktop, so it asks for no other size: a
    // window manager frames a window at the size it has when it is shown and
    // may answer the resizes asked for meanwhile only later; the framework,
    // told of that first size, would then shrink the window to its smallest.
    setResizable (true, false);
    setResizeLimits (380, 280, 4000, 3000);
    setSize (560, 400);
    addToDesktop();

    auto view = std::make_unique<StageView> (session, controller, engine, selection, true);
    view->onKey = std::move (keyHandler);
    setContentOwned (view.release(), false);
}

StageWindow::~StageWindow()
{
    onClose = nullptr;
    clearContentComponent();
}

void StageWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

void StageWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();
    // A window manager gives the window the keyboard but none of its parts:
    // the view takes it, so the main window's keys work here at once.
    if (auto* view = getStageView(); view != nullptr && isActiveWindow() && view->isShowing() && ! view->hasKeyboardFocus (true))
        view->grabKeyboardFocus();
}

StageView* StageWindow::getStageView() const { return dynamic_cast<StageView*> (getContentComponent()); }
