/*
 * Builds alert windows and runs one at a time without blocking. Holder::show opens the box and
 * leaves a callback that runs later, when the box is dismissed. The shared token tells that
 * callback whether its box is still the current one, so it must be reset before the box is
 * deleted.
 */
#include "ui/MessageBoxHolder.h"

namespace messageboxes
{
std::function<void()> keyboardReturner()
{
    juce::Component::SafePointer<juce::Component> previous (juce::Component::getCurrentlyFocusedComponent());
    return [previous]
    {
        // The component may have been deleted or hidden while the box was open.
        if (previous == nullptr || ! previous->isShowing())
            return;
        // The window needs the focus before a component in it can receive keys.
        if (auto* peer = previous->getPeer(); peer != nullptr && ! peer->isFocused())
            peer->grabFocus();
        previous->grabKeyboardFocus();
    };
}

std::unique_ptr<juce::AlertWindow> buildBox (const juce::String& title, const juce::String& message,
                                             juce::MessageBoxIconType icon, juce::Component* associated,
                                             const std::vector<Button>& buttons)
{
    auto box = std::make_unique<juce::AlertWindow> (title, message, icon, associated);
    box->setEscapeKeyCancels (false);
    for (const auto& b : buttons)
    {
        // Return goes to the default button, with Escape as its second key if it also cancels. A
        // button with neither flag gets no key.
        const auto key = b.isDefault ? juce::KeyPress (juce::KeyPress::returnKey)
                                     : (b.cancels ? juce::KeyPress (juce::KeyPress::escapeKey) : juce::KeyPress());
        const auto second = (b.isDefault && b.cancels) ? juce::KeyPress (juce::KeyPress::escapeKey) : juce::KeyPress();
        box->addButton (b.text, b.result, key, second);
    }
    return box;
}

Holder::~Holder() { close(); }

void Holder::show (std::unique_ptr<juce::AlertWindow> newBox, std::function<void (int)> onResult)
{
    close();
    box = std::move (newBox);
    token = std::make_shared<bool> (true);
    std::weak_ptr<bool> alive = token;
    // Taken before the box opens, since entering the modal state moves the keyboard to the box.
    auto returnKeyboard = keyboardReturner();
    box->enterModalState (true, juce::ModalCallbackFunction::create ([this, alive, onResult, returnKeyboard] (int result)
                                                                     {
                                                                         // A box closed from here (or a holder gone) answers nothing.
                                                                         if (alive.expired())
                                                                             return;
                                                                         // The members are cleared before onResult runs, so
                                                                         // it can show another box from there.
                                                                         auto finished = std::move (box);
                                                                         token.reset();
                                                                         finished.reset();
                                                                         returnKeyboard();
                                                                         if (onResult)
                                                                             onResult (result); }),
                          false);
}

void Holder::close()
{
    // Deleting a modal box can still trigger its callback, which must find the token expired.
    token.reset();
    box.reset();
}
} // namespace messageboxes
