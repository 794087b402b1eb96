#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keyboard's home is the main window, whose keys (Space, Ctrl+S...) work
// only while the keyboard is with it or something inside it. When a text
// field's editing ends (Return, Escape, a click elsewhere), the keyboard
// stayed with the label that held the field, or went nowhere when the field's
// strip was made again; when a dialog, a box or another window of the
// program closes, it goes nowhere, and without a window manager to no window
// at all. A menu whose item is chosen with a click took the keyboard with the
// press, and leaves it with no window when it goes. In each case the home
// takes it back, with its window. One listener for every field and every
// window, on the message thread.
class TarvellinLook;

class KeyboardHome : private juce::FocusChangeListener,
                     private juce::MouseListener,
                     private juce::ComponentListener,
                     private juce::AsyncUpdater
{
public:
    explicit KeyboardHome (juce::Component& home);
    ~KeyboardHome() override;

private:
    void globalFocusChanged (juce::Component* focused) override;
    void watchMenu (juce::Component& window);
    void mouseDown (const juce::MouseEvent&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void handleAsyncUpdate() override;
    bool aWindowClosed() const;
    void rememberShownWindows();

    juce::Component& home;
    // The program's windows shown at the last change (menus and tips aside).
    juce::Array<juce::Component::SafePointer<juce::Component>> shownWindows;
    // Menus shown, and those pressed on, until they go.
    juce::Array<juce::Component::SafePointer<juce::Component>> shownMenus, pressedMenus;
    TarvellinLook* look = nullptr;

    JUCE_DECLARE_NON_COPYABLE (KeyboardHome)
};
