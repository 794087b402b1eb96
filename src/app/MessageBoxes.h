#pragma once

#include "ui/MessageBoxHolder.h"

// The main window's boxes: built by hand (ui/MessageBoxHolder.h) and kept in
// front of the main window.
namespace messageboxes
{
std::unique_ptr<juce::AlertWindow> makeBox (const juce::String& title, const juce::String& message,
                                            juce::MessageBoxIconType icon, juce::Component* associated,
                                            const std::vector<Button>& buttons);
} // namespace messageboxes

// The main window's one warning box with an "OK" button; title and message are
// shown as given (callers translate them). Returns at once.
void showMessage (juce::Component* associated, const juce::String& title, const juce::String& message);
