#include "app/TarvellinApplication.h"

#include "app/AppSettings.h"
#include "app/MainComponent.h"
#include "app/StartupCheck.h"
#include "ui/Palette.h"
#include "ui/Translation.h"

TarvellinApplication::~TarvellinApplication()
{
    mainWindow.reset();
    settings.reset();
}

void TarvellinApplication::initialise (const juce::String&)
{
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    settings = appsettings::open();
    translation::setLanguage (appsettings::languageFromSetting (settings->getValue ("tooltipLanguage"),
                                                                translation::systemLanguageIsKorean()));
    // Without an MP3 encoder the check explains why and ends the program.
    if (! startupcheck::run())
        return;
    mainWindow = std::make_unique<MainWindow> ("Tarvellin", settings);
}

void TarvellinApplication::shutdown()
{
    mainWindow.reset();
    if (settings != nullptr)
        settings->saveIfNeeded();
    settings.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void TarvellinApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->requestClose();
    else
        quit();
}

TarvellinApplication::MainWindow::MainWindow (const juce::String& name, std::shared_ptr<juce::PropertiesFile> s)
    : juce::DocumentWindow (name, juce::Colour (palette::page), juce::DocumentWindow::allButtons, true)
    , settings (std::move (s))
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setResizeLimits (1240, 740, 10000, 10000);
    centreWithSize (1360, 860);
    setVisible (true);

    juce::Component::SafePointer<MainWindow> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self != nullptr)
                                             self->showMainComponent(); });
}

void TarvellinApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

void TarvellinApplication::MainWindow::focusGained (FocusChangeType)
{
    if (auto* content = getContentComponent(); content != nullptr && content->isShowing())
        content->grabKeyboardFocus();
}

void TarvellinApplication::MainWindow::requestClose()
{
    if (auto* main = dynamic_cast<MainComponent*> (getContentComponent()))
        main->confirmDiscardChanges (quit);
    else if (quit)
        quit();
}

void TarvellinApplication::MainWindow::showMainComponent()
{
    if (dynamic_cast<MainComponent*> (getContentComponent()) != nullptr || settings == nullptr)
        return;
    auto* main = new MainComponent (*settings);
    setContentOwned (main, false);
    main->grabKeyboardFocus();
}
