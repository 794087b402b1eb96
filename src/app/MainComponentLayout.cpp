/*
 * Draws and arranges the main window and manages the separate stage window. resized() places the
 * controls by the rectangles from mainlayout::compute; hiding the effects panel or dragging the
 * divider changes the stored state and then runs it again. currentView selects one of three pages
 * and is also the index into hiddenPerView, so each page remembers whether its effects panel is
 * hidden. The stage window is created when first opened and deleted a moment after it is closed,
 * unless it is opened again before that.
 */
#include "app/MainComponent.h"

#include "app/DialogOwner.h"
#include "app/MainLayout.h"
#include "ui/Palette.h"

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::page));
    g.setColour (juce::Colour (palette::separator));
    // The limits keep the line valid in a tiny window: at a height of 20 its y is 0, and at a
    // width of 30 its length is 0 instead of -2.
    g.fillRect (16, getHeight() - std::min (getHeight(), 30), std::max (getWidth() - 32, 0), 1);
}

// Also called directly when the effects panel changes its height or visibility, without any change
// in the window's size.
void MainComponent::resized()
{
    // The floating bars of the Edit page follow on the next tick.
    wakeTick();
    const int w = getWidth(), h = getHeight();
    const auto l = mainlayout::compute (w, h, effectsHidden, effectsPanelHeight);

    titleLabel.setBounds (l.title);
    projectLabel.setBounds (l.project);
    fileButton.setBounds (l.file);
    addTracksButton.setBounds (l.addTracks);
    addBusButton.setBounds (l.addBus);
    stopButton.setBounds (l.stop);
    playButton.setBounds (l.play);
    recordButton.setBounds (l.record);
    loopButton.setBounds (l.loop);
    metronomeButton.setBounds (l.metronome);
    timeLabel.setBounds (l.time);
    positionSlider.setBounds (l.slider);
    mixerTab.setBounds (l.mixerTab);
    editTab.setBounds (l.editTab);
    stageTab.setBounds (l.stageTab);
    undoButton.setBounds (l.undo);
    redoButton.setBounds (l.redo);

    hideEffectsButton.setBounds (l.hideEffects);
    safetyCopyLabel.setBounds (l.safetyCopy);
    statusLabel.setBounds (l.status);
    recordingStrip.setBounds (l.status);

    // Panel and summary bar take turns in the same area; the one not in use gets an empty
    // rectangle.
    effectsPanel.setBounds (effectsHidden ? juce::Rectangle<int>() : l.effectsArea);
    summaryBar.setBounds (effectsHidden ? l.effectsArea : juce::Rectangle<int>());
    divider.setBounds (l.divider);
    // Hidden pages get their bounds too, so showView only has to switch visibility.
    for (auto* view : { static_cast<juce::Component*> (&mixerView), static_cast<juce::Component*> (&editView),
                        static_cast<juce::Component*> (&stageView) })
        view->setBounds (l.views);

    if (recordSetup != nullptr)
        recordSetup->setBounds (getLocalBounds());
    if (auto* dialog = flows.openGenreDialog())
        dialog->setBounds (getLocalBounds());

    // This comes after the pages are placed, because the position depends on the mixer page's
    // bottom edge. With no settings object, the same defaults apply as for missing entries.
    const double x = settings != nullptr ? settings->getDoubleValue ("timingBoxX", 0.5) : 0.5;
    const double y = settings != nullptr ? settings->getDoubleValue ("timingBoxY", -1.0) : -1.0;
    timingBar.setTopLeftPosition (mainlayout::timingBoxPosition (w, h, x, y, mixerView.getBottom()));
}

// The number is clamped because it indexes hiddenPerView: 5 shows page 2, and -1 shows page 0.
void MainComponent::showView (int view)
{
    wakeTick();
    const int previous = currentView;
    currentView = std::clamp (view, 0, 2);
    if (currentView != previous)
    {
        // A tip of the page that goes would stay until the mouse moves; the
        // framework learns what is under the still mouse from a move.
        tooltipWindow.hideTip();
        juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove();
    }
    mixerView.setVisible (currentView == 0);
    editView.setVisible (currentView == 1);
    stageView.setVisible (currentView == 2);
    mixerTab.setToggleState (currentView == 0, juce::dontSendNotification);
    editTab.setToggleState (currentView == 1, juce::dontSendNotification);
    stageTab.setToggleState (currentView == 2, juce::dontSendNotification);
    // Brings the panel to the state this page was left in. currentView already names the new page,
    // so setEffectsPanelHidden writes to the right entry.
    if (hiddenPerView[currentView] != effectsHidden)
        setEffectsPanelHidden (hiddenPerView[currentView]);
}

// Changes the flag of the current page only. The layout comes last because it reads effectsHidden.
void MainComponent::setEffectsPanelHidden (bool hidden)
{
    effectsHidden = hidden;
    hiddenPerView[currentView] = hidden;
    effectsPanel.setVisible (! hidden);
    summaryBar.setVisible (hidden);
    summaryBar.refresh();
    updateHideEffectsButton();
    resized();
}

void MainComponent::updateHideEffectsButton()
{
    hideEffectsButton.setButtonText (effectsHidden ? "Show effects" : "Hide effects");
}

// The pages share one panel height but have a hidden flag each.
void MainComponent::saveEffectsPanelSettings()
{
    if (settings == nullptr)
        return;
    settings->setValue ("effectsPanelHeight", effectsPanelHeight);
    settings->setValue ("effectsPanelHidden", hiddenPerView[0]);
    settings->setValue ("effectsPanelHiddenEdit", hiddenPerView[1]);
    settings->setValue ("effectsPanelHiddenStage", hiddenPerView[2]);
}

// A drag that hides the panel leaves effectsPanelHeight alone, so the last visible height is still
// there when the panel is shown again.
void MainComponent::dividerDragged (int offset)
{
    const auto drag = mainlayout::dividerDrag (dragStartHeight, offset, getHeight(), effectsPanelHeight);
    if (! drag.hidden)
    {
        effectsPanelHeight = drag.panelHeight;
        if (effectsHidden)
            setEffectsPanelHidden (false);
        else
            resized();
    }
    else if (! effectsHidden)
    {
        setEffectsPanelHidden (true);
    }
}

void MainComponent::openStageWindow()
{
    if (stageWindow != nullptr)
    {
        // Cancels a deletion that closeStageWindow may have queued; without this, the window would
        // vanish just after being shown again.
        stageWindowClosing = false;
        stageWindow->setVisible (true);
        stageWindow->toFront (true);
        saveStageWindowState (true);
        return;
    }

    // Key presses in the stage window go to the main window's keyPressed, so its shortcuts work
    // there too.
    stageWindow = std::make_unique<StageWindow> (
        *this, session, controller, engineView, selection, [this] (const juce::KeyPress& key)
        { return keyPressed (key); },
        [this]
        { closeStageWindow(); });
    stageWindow->getStageView()->onShowEqualiser = [this] (const juce::String& trackId)
    { showEqualiserOf (trackId); };

    const auto state = settings != nullptr ? settings->getValue ("stageWindowState") : juce::String();
    if (state.isEmpty() || ! stageWindow->restoreWindowStateFromString (state))
    {
        // With no usable saved state, the window goes to the top right. On a screen from 0 to
        // 1920, x is 1340 and the right edge 1900, which leaves a gap of 20.
        const auto screen = getScreenBounds();
        stageWindow->setBounds (screen.getRight() - 580, screen.getY() + 60, 560, 400);
    }
    stageWindowClosing = false;
    stageWindow->setVisible (true);
    // It belongs to the main window, as boxes do: the window manager keeps it
    // in front of it.
    dialogowner::keepInFront (*stageWindow, *this);
    saveStageWindowState (true);
}

// The window calls this through its own callback, so it is only hidden here and deleted from the
// message loop afterwards. stageWindowClosing makes a second call do nothing.
void MainComponent::closeStageWindow()
{
    if (stageWindow == nullptr || stageWindowClosing)
        return;
    saveStageWindowState (false);
    stageWindowClosing = true;
    stageWindow->setVisible (false);
    juce::Component::SafePointer<MainComponent> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self == nullptr || ! self->stageWindowClosing)
                                             return;
                                         self->stageWindow.reset();
                                         self->stageWindowClosing = false; });
}

// The position can be stored only while the window exists, so closing saves before it deletes.
void MainComponent::saveStageWindowState (bool open)
{
    if (settings == nullptr)
        return;
    settings->setValue ("stageWindowOpen", open);
    if (stageWindow != nullptr)
        settings->setValue ("stageWindowState", stageWindow->getWindowStateAsString());
}
