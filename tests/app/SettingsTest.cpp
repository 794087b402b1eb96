/*
 * Checks how the stored language setting is read, where the settings file and the safety copies
 * go, and which number a new bus gets. The folder test points HOME and XDG_CONFIG_HOME into a
 * temporary folder, saves one value through the real settings code and then looks for the file on
 * disk.
 */
#include "app/AppSettings.h"
#include "app/BusNaming.h"
#include "model/SafetyCopyStore.h"

#include "support/Environment.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST (Settings, LanguageSettingIsExact)
{
    using appsettings::languageFromSetting;
    // The second argument says whether the system language is Korean; here it disagrees with the
    // setting, so the setting must win.
    EXPECT_EQ (languageFromSetting ("ko", false), 1);
    EXPECT_EQ (languageFromSetting ("en", true), 0);
    // Anything but exactly "ko" or "en" takes the system language.
    for (const char* other : { "KO", "ko ", "", "kr", "EN" })
    {
        EXPECT_EQ (languageFromSetting (other, false), 0) << other;
        EXPECT_EQ (languageFromSetting (other, true), 1) << other;
    }
}

// The settings and the safety copies live in $XDG_CONFIG_HOME/Tarvellin, by
// default ~/.config/Tarvellin.
TEST (Settings, FileLivesInTheConfigFolder)
{
    testing_support::TempFolder home;
    testing_support::ScopedEnvironment environment ("HOME", home.dir.getFullPathName().toRawUTF8());
    // Only a path so far: saving has to work although the test makes no such folder.
    const auto elsewhere = home.dir.getChildFile ("config elsewhere");
    for (const bool xdg : { false, true })
    {
        // The first round passes null for the variable and expects the default under HOME; the
        // second names a folder, which must win over HOME.
        environment.set ("XDG_CONFIG_HOME", xdg ? elsewhere.getFullPathName().toRawUTF8() : nullptr);
        {
            auto settings = appsettings::open();
            settings->setValue ("tooltipLanguage", "ko");
            // Writes at once and reports failure, so the checks below read a finished file.
            ASSERT_TRUE (settings->saveIfNeeded());
        }
        const auto folder = xdg ? elsewhere.getChildFile ("Tarvellin") : home.dir.getChildFile (".config/Tarvellin");
        EXPECT_EQ (SafetyCopyStore::folder(), folder.getChildFile ("Safety copies"));

        const auto file = folder.getChildFile ("Tarvellin.settings");
        ASSERT_TRUE (file.existsAsFile());
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PROPERTIES");
        EXPECT_TRUE (file.loadFileAsString().contains ("tooltipLanguage"));
    }

    // The framework's own choice for these options would have been ~/Tarvellin.
    EXPECT_FALSE (home.dir.getChildFile ("Tarvellin").exists());
}

TEST (BusNaming, FirstFreeNumber)
{
    using busnaming::nextBusNumber;
    EXPECT_EQ (nextBusNumber ({}), 1);
    // The gap is filled: 1 is taken and 2 is free, so the 3 further on does not matter.
    EXPECT_EQ (nextBusNumber ({ "Bus 1", "Bus 3" }), 2);
    // A name that differs only in case blocks nothing.
    EXPECT_EQ (nextBusNumber ({ "bus 1", "BUS 2" }), 1);
    EXPECT_EQ (nextBusNumber ({ "Bus 1", "bus 2" }), 2);
    EXPECT_EQ (nextBusNumber ({ "Bus 1", "Bus 2", "Drums" }), 3);
}
