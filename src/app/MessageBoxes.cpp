/*
 * Builds alert windows, ties those on the desktop to their associated component, and shows the OK
 * warning without blocking the caller.
 */
#include "app/MessageBoxes.h"

#include "app/DialogOwner.h"

namespace messageboxes
{
std::unique_ptr<juce::AlertWindow> makeBox (const juce::String& title, const juce::String& message,
                                            juce::MessageBoxIconType icon, juce::Component* associated,
                                            const std::vector<Button>& buttons)
{
    auto box = buildBox (title, message, icon, associated, buttons);
    if (associated != nullptr && box->isOnDesktop())
        dialogowner::keepInFront (*box, *associated);
    return box;
}
} // namespace messageboxes

void showMessage (juce::Component* associated, const juce::String& title, const juce::String& message)
{
    auto box = messageboxes::makeBox (title, message, juce::MessageBoxIconType::WarningIcon, associated,
                                      { { "OK", 0, true, true } });
    // Obtained before the box goes modal and copied into the callback, which runs it once the box
    // is dismissed.
    auto returnKeyboard = messageboxes::keyboardReturner();
    box->enterModalState (true, juce::ModalCallbackFunction::create ([returnKeyboard] (int)
                                                                     { returnKeyboard(); }),
                          true);
    // Ownership passes on here; otherwise the unique_ptr would destroy the box on return, while it
    // is still showing.
    box.release(); // deleted by the framework when dismissed
}
