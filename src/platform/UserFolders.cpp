#include "platform/UserFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace userfolders
{
juce::File applicationDataFolder()
{
    const char* home = std::getenv ("HOME");
    if (home == nullptr)
    {
        const auto* entry = getpwuid (getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
        return {};

    // ~/.config on Linux. The framework finds it from "~", which it takes
    // from HOME or else the password database; text that is not a path from
    // the root would make it relative to the working folder.
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    if (! base.getFullPathName().startsWithChar ('/') || base == juce::File ("/"))
        return {};
    return base.getChildFile ("Tarvellin");
}

juce::File settingsFile()
{
    const auto folder = applicationDataFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("Tarvellin.settings");
}

juce::File documentsFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return folder.isDirectory() ? folder : juce::File();
}
} // namespace userfolders
