#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The framework's own file dialog, mended where typing into it goes wrong.
namespace filedialogs
{
// In a file browser: a name typed in the folder box that is not a whole path
// is taken from the folder shown, and refused (the box shows that folder
// again) when it names no folder there; the framework took it for a whole
// path, asserted, and went to the folder the program was started from. And
// in a save dialog, Return after a typed path to a file saves, as Save does;
// the framework only went to the file's folder.
void mend (juce::FileBrowserComponent& browser);

// Launches the chooser; when it shows the framework's own dialog (there is
// no system dialog), mends that dialog's browser.
void launch (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> chosen);
} // namespace filedialogs
