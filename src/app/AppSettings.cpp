#include "app/AppSettings.h"

#include "platform/UserFolders.h"

namespace appsettings
{
juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Tarvellin";
    o.filenameSuffix = ".settings";
    o.folderName = "Tarvellin";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = 1000;
    o.processLock = nullptr;
    return o;
}

std::unique_ptr<juce::PropertiesFile> open()
{
    auto o = options();
    auto file = userfolders::settingsFile();
    if (file == juce::File())
    {
        o.doNotSave = true;
        // A name the framework never writes (saving is off); it keeps the
        // object from looking at a file relative to the working folder.
        file = juce::File ("/dev/null");
    }
    return std::make_unique<juce::PropertiesFile> (file, o);
}

int languageFromSetting (const juce::String& value, bool systemIsKorean)
{
    if (value == "ko")
        return 1;
    if (value == "en")
        return 0;
    return systemIsKorean ? 1 : 0;
}
} // namespace appsettings
