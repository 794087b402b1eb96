#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Message boxes of the main window. JUCE 7's own boxes number their buttons
// by position and cannot be closed from outside, so these are AlertWindows
// built by hand, each button with the result it stands for.
namespace messageboxes
{
struct Button
{
    juce::String text;
    int result = 0;
    bool isDefault = false; // Return presses it
    bool cancels = false;   // Escape presses it
};

std::unique_ptr<juce::AlertWindow> makeBox (const juce::String& title, const juce::String& message,
                                            juce::MessageBoxIconType icon, juce::Component* associated,
                                            const std::vector<Button>& buttons);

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

// The main window's one warning box with an "OK" button; title and message are
// shown as given (callers translate them). Returns at once.
void showMessage (juce::Component* associated, const juce::String& title, const juce::String& message);
