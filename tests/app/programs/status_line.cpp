// Draws the main window's bottom line as it looks with a given status text,
// for the end-to-end script to compare with a screenshot of the real window.
// Usage: tv_status_line <out.png> <status text> [ko]
// Needs a display; HOME should be a folder of its own (settings, copies).
#include "../MainWindowAccess.h"
#include "app/MainComponent.h"
#include "ui/TarvellinLook.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: tv_status_line <out.png> <status text> [ko]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    int status = 1;
    {
        const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
        juce::PropertiesFile::Options options;
        options.applicationName = "Tarvellin";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile settings (home.getChildFile ("status-line.settings"), options);
        settings.setValue ("tooltipLanguage", argc > 3 && juce::String (argv[3]) == "ko" ? "ko" : "en");

        MainComponent main (settings);
        inside (main).deviceManager().closeAudioDevice();
        inside (main).statusLabel().setText (juce::String::fromUTF8 (argv[2]), juce::dontSendNotification);
        const auto image = main.createComponentSnapshot (inside (main).statusLabel().getBounds(), true, 1.0f);
        juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
        out.deleteFile();
        juce::FileOutputStream stream (out);
        if (stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream))
            status = 0;
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return status;
}
