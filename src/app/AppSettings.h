#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace appsettings
{
// The options the settings file is made with: XML, saved 1000 ms after a
// change, no process lock.
juce::PropertiesFile::Options options();

// The settings file in $XDG_CONFIG_HOME/Tarvellin, by default
// ~/.config/Tarvellin (the framework's own choice of folder for these options
// would be ~/Tarvellin on Linux). Without a usable
// home folder the settings live in memory only and are never written.
std::unique_ptr<juce::PropertiesFile> open();

// The language for a "tooltipLanguage" value: exactly "ko" is Korean (1),
// exactly "en" English (0), anything else the system's language.
int languageFromSetting (const juce::String& value, bool systemIsKorean);
} // namespace appsettings
