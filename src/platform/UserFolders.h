#pragma once

#include <juce_core/juce_core.h>

namespace userfolders
{
// ~/.config/Tarvellin, where the settings file lives. An empty juce::File
// when the home folder is unknown or not a path from the root: settings are
// then not kept rather than written relative to the working folder.
juce::File applicationDataFolder();

// ~/.config/Tarvellin/Tarvellin.settings, or an empty juce::File as above.
juce::File settingsFile();

// The user's documents folder (XDG_DOCUMENTS_DIR, else ~/Documents) when it
// exists, else an empty juce::File.
juce::File documentsFolder();
} // namespace userfolders
