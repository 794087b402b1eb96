#include "app/AppSettings.h"
#include "app/BusNaming.h"

#include "support/Environment.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (Settings, LanguageSettingIsExact)
{
    using appsettings::languageFromSetting;
    EXPECT_EQ (languageFromSetting ("ko", false), 1);
    EXPECT_EQ (languageFromSetting ("en", true), 0);
    // Anything but exactly "ko" or "en" takes the system language.
    for (const char* other : { "KO", "ko ", "", "kr", "EN" })
    {
        EXPECT_EQ (languageFromSetting (other, false), 0) << other;
        EXPECT_EQ (languageFromSetting (other, true), 1) << other;
    }
}

TEST (Settings, FileLivesInTheConfigFolder)
{
    testing_support::TempFolder home;
    {
        const testing_support::ScopedEnvironment environment ("HOME", home.dir.getFullPathName().toRawUTF8());
        auto settings = appsettings::open();
        settings->setValue ("tooltipLanguage", "ko");
        ASSERT_TRUE (settings->saveIfNeeded());
    }

    const auto file = home.dir.getChildFile (".config/Tarvellin/Tarvellin.settings");
    ASSERT_TRUE (file.existsAsFile());
    // The framework's own choice for these options would have been ~/Tarvellin.
    EXPECT_FALSE (home.dir.getChildFile ("Tarvellin").exists());
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_TRUE (file.loadFileAsString().contains ("tooltipLanguage"));
}

TEST (BusNaming, FirstFreeNumber)
{
    using busnaming::nextBusNumber;
    EXPECT_EQ (nextBusNumber ({}), 1);
    EXPECT_EQ (nextBusNumber ({ "Bus 1", "Bus 3" }), 2);
    // A name that differs only in case blocks nothing.
    EXPECT_EQ (nextBusNumber ({ "bus 1", "BUS 2" }), 1);
    EXPECT_EQ (nextBusNumber ({ "Bus 1", "bus 2" }), 2);
    EXPECT_EQ (nextBusNumber ({ "Bus 1", "Bus 2", "Drums" }), 3);
}
