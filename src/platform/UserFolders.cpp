/*
 * Finds the user's home, settings and documents folders from the environment, the password
 * database and the user-dirs.dirs file. The home folder feeds configFolder, which gives both the
 * application's own folder and the place of user-dirs.dirs. An empty juce::File means not found,
 * and callers test for it before they build a child path. No folder is created here.
 */
#include "platform/UserFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace userfolders
{
namespace
{
// An environment value that names a folder from the root, else empty.
juce::String absolutePathFromEnvironment (const char* name)
{
    // A relative path counts as unset, since its meaning would depend on the working directory.
    const char* value = std::getenv (name);
    if (value == nullptr || value[0] != '/')
        return {};
    return juce::String::fromUTF8 (value);
}

// XDG_DOCUMENTS_DIR as user-dirs.dirs writes it: "$HOME/Some folder" or an
// absolute path, in double quotes.
juce::File documentsFromUserDirs (const juce::File& configFolder, const juce::File& home)
{
    if (configFolder == juce::File())
        return {};
    const auto file = configFolder.getChildFile ("user-dirs.dirs");
    // The size limit bounds what is read into memory; a file of exactly 65536 bytes is still read.
    if (! file.existsAsFile() || file.getSize() > 65536)
        return {};
    juce::StringArray lines;
    file.readLines (lines);
    for (auto line : lines)
    {
        line = line.trim();
        if (! line.startsWith ("XDG_DOCUMENTS_DIR="))
            continue;
        // With the home /home/ann, "$HOME/Texts" becomes /home/ann/Texts: the five characters of
        // $HOME are replaced.
        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
        if (value.startsWith ("$HOME"))
            value = home.getFullPathName() + value.substring (5);
        // The first matching line decides: a relative value there ends the search with nothing,
        // whatever follows.
        return value.startsWithChar ('/') ? juce::File (value) : juce::File();
    }
    return {};
}

juce::File configFolder (const juce::File& home)
{
    const auto xdg = absolutePathFromEnvironment ("XDG_CONFIG_HOME");
    if (xdg.isNotEmpty())
        return juce::File (xdg);
    return home == juce::File() ? juce::File() : home.getChildFile (".config");
}
} // namespace

juce::File homeFolder()
{
    // A HOME that is set but not a path from the root names no folder: the
    // password database is asked only when it is unset.
    juce::String home;
    if (std::getenv ("HOME") != nullptr)
        home = absolutePathFromEnvironment ("HOME");
    else if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        home = juce::String::fromUTF8 (entry->pw_dir);
    if (home.isEmpty())
        return {};
    // A home of "/" counts as none, so no path is built from the root folder.
    const juce::File folder (home);
    return folder == juce::File ("/") ? juce::File() : folder;
}

juce::File applicationDataFolder()
{
    const auto config = configFolder (homeFolder());
    return config == juce::File() ? juce::File() : config.getChildFile ("Tarvellin");
}

juce::File settingsFile()
{
    const auto folder = applicationDataFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("Tarvellin.settings");
}

juce::File documentsFolder()
{
    const auto home = homeFolder();
    // Tried in this order; a candidate that is not an existing folder is passed over, and the home
    // folder itself is the last resort.
    for (const auto& candidate : { juce::File (absolutePathFromEnvironment ("XDG_DOCUMENTS_DIR")),
                                   documentsFromUserDirs (configFolder (home), home),
                                   home == juce::File() ? juce::File() : home.getChildFile ("Documents") })
        if (candidate != juce::File() && candidate.isDirectory())
            return candidate;
    return home != juce::File() && home.isDirectory() ? home : juce::File();
}
} // namespace userfolders
