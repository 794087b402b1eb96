#include "app/KeyboardHome.h"

#include "ui/TarvellinLook.h"

KeyboardHome::KeyboardHome (juce::Component& h)
    : home (h)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    // Menus are watched from the look that makes their windows: a global
    // mouse listener would keep a timer polling the pointer at rest.
    look = dynamic_cast<TarvellinLook*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    if (look != nullptr)
        look->onMenuWindow = [this] (juce::Component& window)
        { watchMenu (window); };
}

KeyboardHome::~KeyboardHome()
{
    cancelPendingUpdate();
    if (look != nullptr)
        look->onMenuWindow = nullptr;
    for (auto& menu : shownMenus)
        if (menu != nullptr)
        {
            menu->removeComponentListener (this);
            menu->removeMouseListener (this);
        }
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool KeyboardHome::aWindowClosed() const
{
    for (const auto& window : shownWindows)
        if (window == nullptr || ! window->isShowing())
            return true;
    return false;
}

void KeyboardHome::rememberShownWindows()
{
    shownWindows.clear();
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing())
            if (auto* peer = window->getPeer(); peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0)
                shownWindows.add (window);
}

void KeyboardHome::globalFocusChanged (juce::Component* focused)
{
    // Focus changes are told later, and several at once as the last of them:
    // a window that has closed since the last one is seen here.
    const bool windowClosed = aWindowClosed();
    rememberShownWindows();

    // A box, a menu or a field being edited holds the keys while it is up.
    if (auto* modal = juce::Component::getCurrentlyModalComponent(); modal != nullptr && ! home.isParentOf (modal))
        return;

    if (focused != nullptr)
    {
        // The window itself: it takes the keys when it comes back to the
        // front and what had them inside went meanwhile (a field whose
        // editing ended with the focus). Keys only go up from the home.
        if (focused->isParentOf (&home))
        {
            home.grabKeyboardFocus();
            return;
        }
        // A label whose editor has closed: the keyboard goes to the first
        // one above it that takes keys (a dialog on the page, or the home).
        if (auto* label = dynamic_cast<juce::Label*> (focused); label != nullptr && ! label->isBeingEdited() && home.isParentOf (label))
            for (auto* above = label->getParentComponent(); above != nullptr; above = above->getParentComponent())
                if (above == &home || above->getWantsKeyboardFocus())
                {
                    above->grabKeyboardFocus();
                    return;
                }
        return;
    }

    // Nothing has the keyboard: something inside the home's window went, or
    // a window of the program closed. Otherwise the user went to another
    // program, which keeps it.
    auto* peer = home.getPeer();
    if (peer != nullptr && home.isShowing() && (peer->isFocused() || windowClosed))
        home.grabKeyboardFocus();
}

void KeyboardHome::watchMenu (juce::Component& window)
{
    shownMenus.add (&window);
    window.addComponentListener (this);
    window.addMouseListener (this, true);
}

void KeyboardHome::mouseDown (const juce::MouseEvent& e)
{
    // The press makes the menu's window active. It goes, with its submenus,
    // before the release is told (or within it), and tells no focus change.
    if (auto* window = e.eventComponent != nullptr ? e.eventComponent->getTopLevelComponent() : nullptr;
        window != nullptr && shownMenus.contains (window) && ! pressedMenus.contains (window))
        pressedMenus.add (window);
}

void KeyboardHome::componentVisibilityChanged (juce::Component& menu)
{
    if (! menu.isVisible())
        componentBeingDeleted (menu);
}

void KeyboardHome::componentBeingDeleted (juce::Component& menu)
{
    menu.removeComponentListener (this);
    menu.removeMouseListener (this);
    shownMenus.removeFirstMatchingValue (&menu);
    // Only a menu pressed on took the keyboard; one dismissed otherwise (a
    // click on another program) leaves it where it went.
    if (pressedMenus.contains (&menu))
        triggerAsyncUpdate();
    pressedMenus.removeFirstMatchingValue (&menu);
}

void KeyboardHome::handleAsyncUpdate()
{
    pressedMenus.removeIf ([] (const auto& menu)
                           { return menu == nullptr; });
    shownMenus.removeIf ([] (const auto& menu)
                         { return menu == nullptr; });
    // A menu still up (a submenu's row was pressed) keeps the keyboard; so do
    // a box the item opened, and whatever has it now.
    for (auto& menu : shownMenus)
        if (menu->isShowing())
            return;
    if (auto* modal = juce::Component::getCurrentlyModalComponent(); modal != nullptr && ! home.isParentOf (modal))
        return;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
        focused != nullptr && focused->getPeer() != nullptr && focused->getPeer()->isFocused())
        return;
    auto* peer = home.getPeer();
    if (peer == nullptr || peer->isFocused() || ! home.isShowing())
        return;
    if (home.hasKeyboardFocus (true))
        peer->grabFocus();
    else
        home.grabKeyboardFocus();
}
