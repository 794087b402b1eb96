#pragma once

#include "MainWindowAccess.h"
#include "app/MainComponent.h"
#include "app/TarvellinApplication.h"
#include "ui/TarvellinLook.h"

#include "support/Environment.h"
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// A component of a type under a parent, the first met depth first; with a
// text, a button that shows it.
template <typename Type>
Type* findChild (juce::Component& parent, const juce::String& text = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child))
        {
            if (text.isEmpty())
                return typed;
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                return typed;
        }
        if (auto* found = findChild<Type> (*child, text))
            return found;
    }
    return nullptr;
}

// A main component in a window of its own, with HOME (and so the settings
// and safety copies) in a folder of the test's own.
class MainWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        environment.set ("HOME", home.dir.getFullPathName().toRawUTF8());
        // The configuration folder follows XDG_CONFIG_HOME: the test's home holds it.
        environment.unset ("XDG_CONFIG_HOME");
        environment.unset ("XDG_DOCUMENTS_DIR");
        settings = makeSettings();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    void TearDown() override
    {
        closeWindow();
        settings.reset();
        // Boxes left over by a test (showMessage's own) go with it.
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
            delete modal;
        testing_support::pumpPendingMessages();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    std::unique_ptr<juce::PropertiesFile> makeSettings()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tarvellin";
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.millisecondsBeforeSaving = -1;
        return std::make_unique<juce::PropertiesFile> (home.dir.getChildFile ("test.settings"), o);
    }

    MainComponent& openWindow()
    {
        window = std::make_unique<juce::DocumentWindow> ("Tarvellin", juce::Colour (0xff101113),
                                                         juce::DocumentWindow::allButtons, false);
        window->setUsingNativeTitleBar (true);
        window->addToDesktop();
        main = new MainComponent (*settings);
        window->setContentOwned (main, true);
        window->setVisible (true);
        testing_support::pumpMessages (50);
        return *main;
    }

    // The content of the application's own main window once it is made; the
    // window's quits are counted in `quits`.
    static MainComponent* contentOnceMade (TarvellinApplication::MainWindow& appWindow, int& quits)
    {
        appWindow.quit = [&quits]
        { ++quits; };
        testing_support::pumpMessagesUntil ([&]
                                            { return appWindow.getContentComponent() != nullptr; });
        return dynamic_cast<MainComponent*> (appWindow.getContentComponent());
    }

    void closeWindow()
    {
        window.reset();
        main = nullptr;
    }

    // A box's buttons, in the order they are shown.
    static juce::StringArray buttonTexts (juce::Component& box)
    {
        juce::StringArray texts;
        for (auto* child : box.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());
        return texts;
    }

    // Presses a box's button and waits for its answer to be handled: the
    // click and the end of the modal state arrive as messages.
    static void press (juce::Component* box, const juce::String& buttonText)
    {
        juce::Component::SafePointer<juce::Component> shown (box);
        ASSERT_TRUE (testing_support::pressButtonOf (box, buttonText));
        testing_support::pumpMessagesUntil ([&]
                                            { return shown == nullptr || ! shown->isCurrentlyModal(); });
        testing_support::pumpPendingMessages();
    }

    // Types a name into the framework's own save dialog, in a folder, and
    // presses its Save button.
    static void saveInDialog (const juce::File& folder, const juce::String& name)
    {
        juce::FileChooserDialogBox* dialog = nullptr;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && dialog == nullptr; ++i)
            dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i));
        ASSERT_NE (dialog, nullptr) << "the framework's own save dialog";
        auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
        ASSERT_NE (browser, nullptr);
        browser->setRoot (folder);
        browser->setFileName (name);
        press (dialog, "Save");
    }

    static juce::File writeWav (const juce::File& file, double seconds = 0.5, double rate = 48000.0)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, (int) (seconds * rate));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.25f * (float) std::sin (i * 0.05));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    TarvellinLook look;
    testing_support::TempFolder home;
    testing_support::ScopedEnvironment environment; // HOME and the XDG folders, put back after the test
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::DocumentWindow> window;
    MainComponent* main = nullptr;
};
