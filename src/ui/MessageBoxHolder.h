#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Asynchronous message boxes. JUCE 7's own boxes number their buttons by
// position and cannot be closed from outside, so these are AlertWindows built
// by hand, each button with the result it stands for.
namespace messageboxes
{
struct Button
{
    juce::String text;
    int result = 0;
    bool isDefault = false; // Return presses it
    bool cancels = false;   // Escape presses it
};

// The box with its buttons, not yet shown.
std::unique_ptr<juce::AlertWindow> buildBox (const juce::String& title, const juce::String& message,
                                             juce::MessageBoxIconType icon, juce::Component* associated,
                                             const std::vector<Button>& buttons);

// Gives the keyboard back to the component that has it now, once called.
// A window manager would do this when a box goes; without one the keyboard
// would go nowhere.
std::function<void()> keyboardReturner();

// Holds one asynchronous box: showing another one, close() or the holder's
// end closes it without calling its callback.
class Holder
{
public:
    Holder() = default;
    ~Holder();

    // Shows the box; when a button closes it, the box is deleted and the
    // callback gets that button's result.
    void show (std::unique_ptr<juce::AlertWindow> box, std::function<void (int result)> onResult);
    void close();

    bool isOpen() const noexcept { return box != nullptr; }
    juce::AlertWindow* get() const noexcept { return box.get(); }

private:
    std::unique_ptr<juce::AlertWindow> box;
    std::shared_ptr<bool> token;

    JUCE_DECLARE_NON_COPYABLE (Holder)
};
} // namespace messageboxes
