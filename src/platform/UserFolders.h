#pragma once

#include <juce_core/juce_core.h>

namespace userfolders
{
// The user's home folder: HOME, or the password database's entry when HOME
// is unset; an empty juce::File when that is not a path from the root.
juce::File homeFolder();

// $XDG_CONFIG_HOME/Tarvellin (~/.config/Tarvellin when that is unset or not a
// path from the root), where the settings and safety copies live. An empty
// juce::File when no such folder can be named: settings are then not kept
// rather than written relative to the working folder.
juce::File applicationDataFolder();

// The settings file in that folder, or an empty juce::File as above.
juce::File settingsFile();

// Where file dialogs start when the user has not chosen a folder yet: the
// Documents folder (XDG_DOCUMENTS_DIR, else ~/Documents) when it exists, else
// the home folder; never the working folder. Empty only without a home folder.
juce::File documentsFolder();
} // namespace userfolders
