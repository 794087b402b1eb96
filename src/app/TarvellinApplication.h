#pragma once

#include "ui/TarvellinLook.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The process's one application object: the look every window uses, the
// settings file, and the main window.
class TarvellinApplication : public juce::JUCEApplication
{
public:
    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, std::shared_ptr<juce::PropertiesFile> settings);

        void closeButtonPressed() override;
        void resized() override;
        void moved() override;
        // When a dialog or box closes, the framework gives the keyboard back
        // to the window itself; its content's shortcuts must keep working.
        void focusGained (FocusChangeType cause) override;
        // Asks about unsaved work first once the window has its content;
        // before that it quits at once.
        void requestClose();
        // The content is made after the window shows, so the window appears
        // without waiting for the audio device.
        void showMainComponent();

        std::shared_ptr<juce::PropertiesFile> settings;
        // Ends the program; tests put their own here.
        std::function<void()> quit = []
        { juce::JUCEApplication::quit(); };

    private:
        void keepContentMinimum();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    TarvellinApplication() = default;
    ~TarvellinApplication() override;

    const juce::String getApplicationName() override { return "Tarvellin"; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    TarvellinLook look;
    std::shared_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<MainWindow> mainWindow;
};
