/*
 * Checks where settings and documents are looked for, by pointing HOME and the XDG variables at a
 * temporary folder and asking again after each change. The steps inside a test build on each
 * other, as variables and folders set up earlier stay in force. The environment belongs to the
 * whole process, so each test restores it through a guard declared after its temporary folder and
 * therefore destroyed before it.
 */
#include "platform/UserFolders.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Sets environment values for one scope and puts the old ones back after.
class ScopedEnvironment
{
public:
    ~ScopedEnvironment()
    {
        // Newest first, because a name set twice is saved twice. With XDG_CONFIG_HOME unset and
        // then set to a path, the second entry holds "unset" and the first the value from before
        // the test, which has to be applied last.
        for (auto i = saved.rbegin(); i != saved.rend(); ++i)
            if (i->second)
                ::setenv (i->first.c_str(), i->second->c_str(), 1);
            else
                ::unsetenv (i->first.c_str());
    }

    // Null removes the variable, while "" leaves it set but empty.
    void set (const std::string& name, const char* value)
    {
        const char* old = std::getenv (name.c_str());
        // The old value is copied before the change, since setenv may invalidate the pointer
        // getenv returned. An empty optional records that the variable was not set.
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        if (value != nullptr)
            ::setenv (name.c_str(), value, 1);
        else
            ::unsetenv (name.c_str());
    }

private:
    // One entry for each call of set, in call order, not one for each name.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
} // namespace

TEST (UserFolders, ConfigurationFollowsXdgConfigHome)
{
    testing_support::TempFolder temp;
    ScopedEnvironment environment;
    environment.set ("HOME", temp.dir.getFullPathName().toRawUTF8());

    environment.set ("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ (userfolders::applicationDataFolder(), temp.dir.getChildFile (".config/Tarvellin"));

    const auto config = temp.dir.getChildFile ("elsewhere");
    environment.set ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    EXPECT_EQ (userfolders::applicationDataFolder(), config.getChildFile ("Tarvellin"));
    EXPECT_EQ (userfolders::settingsFile(), config.getChildFile ("Tarvellin/Tarvellin.settings"));

    // A relative value is not a configuration folder.
    for (const char* ignored : { "relative/config", "" })
    {
        // The empty value gives the same folder as an unset variable.
        environment.set ("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ (userfolders::applicationDataFolder(), temp.dir.getChildFile (".config/Tarvellin")) << ignored;
    }
}

TEST (UserFolders, DocumentsFolderIsTheUsersNeverTheWorkingFolder)
{
    testing_support::TempFolder temp;
    ScopedEnvironment environment;
    const auto home = temp.dir.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory().wasOk());
    environment.set ("HOME", home.getFullPathName().toRawUTF8());
    environment.set ("XDG_CONFIG_HOME", nullptr);
    // Cleared so that a value from the surrounding session cannot decide the result.
    environment.set ("XDG_DOCUMENTS_DIR", nullptr);

    // No Documents folder: the home folder.
    EXPECT_EQ (userfolders::documentsFolder(), home);
    ASSERT_TRUE (home.getChildFile ("Documents").createDirectory().wasOk());
    // The answer follows the disk at each call: the same question gave the home folder before
    // Documents existed.
    EXPECT_EQ (userfolders::documentsFolder(), home.getChildFile ("Documents"));

    // The folder user-dirs.dirs names, in the configuration folder.
    const auto named = home.getChildFile ("Dokumente");
    ASSERT_TRUE (named.createDirectory().wasOk());
    ASSERT_TRUE (home.getChildFile (".config").createDirectory().wasOk());
    // Documents still exists here, so the result also shows that the entry in this file goes
    // before it. The lookup has to pass over the comment and the desktop line and replace $HOME.
    home.getChildFile (".config/user-dirs.dirs").replaceWithText ("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ (userfolders::documentsFolder(), named);
    // One named there that does not exist is passed over.
    home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n");
    // The fallback is Documents, not directly the home folder.
    EXPECT_EQ (userfolders::documentsFolder(), home.getChildFile ("Documents"));

    // Without a home folder there is none, whatever the working folder is.
    environment.set ("HOME", "relative/home");
    EXPECT_EQ (userfolders::documentsFolder(), juce::File());
}
