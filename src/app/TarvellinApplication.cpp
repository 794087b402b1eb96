#include "app/TarvellinApplication.h"

#include "app/AppSettings.h"
#include "app/AssertionReport.h"
#include "app/MainComponent.h"
#include "app/StartupCheck.h"
#include "app/WindowManagerAtoms.h"
#include "app/XEventQueue.h"
#include "ui/Palette.h"
#include "ui/Translation.h"

#include <csignal>

namespace
{
// The framework's Ctrl+C handler: it asks the message loop to quit.
void (*interruptHandler) (int) = nullptr;

void onTerminate (int) { interruptHandler (SIGINT); }

// A desktop logout sends SIGTERM; the framework handles only SIGINT, so
// SIGTERM would end the program like a crash, safety copy and all.
void quitOnTerminate()
{
    struct sigaction current = {};
    if (sigaction (SIGINT, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
        return;
    interruptHandler = current.sa_handler;
    struct sigaction terminate = {};
    terminate.sa_handler = onTerminate;
    sigemptyset (&terminate.sa_mask);
    sigaction (SIGTERM, &terminate, nullptr);
}

// The content keeps its minimum size under a window manager: the
// framework counts the frame in a window's limits.
constexpr int minimumContentWidth = 1240, minimumContentHeight = 740;
} // namespace

TarvellinApplication::~TarvellinApplication()
{
    mainWindow.reset();
    settings.reset();
}

void TarvellinApplication::initialise (const juce::String&)
{
    assertionreport::install();
    // Before the framework opens its display: it looks them up only then.
    windowmanageratoms::make();
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    quitOnTerminate();
    settings = appsettings::open();
    translation::setLanguage (appsettings::languageFromSetting (settings->getValue ("tooltipLanguage"),
                                                                translation::systemLanguageIsKorean()));
    // Without an MP3 encoder the check explains why and ends the program.
    if (! startupcheck::run())
        return;
    mainWindow = std::make_unique<MainWindow> ("Tarvellin", settings);
    xeventqueue::keepDrained();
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
    setResizeLimits (minimumContentWidth, minimumContentHeight, 10000, 10000);
    // The framework may not know the screens yet (seen under load):
    // centring needs the main one.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        centreWithSize (1360, 860);
    else
        setSize (1360, 860);
    setVisible (true);

    juce::Component::SafePointer<MainWindow> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self != nullptr)
                                             self->showMainComponent(); });
}

void TarvellinApplication::MainWindow::resized()
{
    juce::DocumentWindow::resized();
    keepContentMinimum();
}

void TarvellinApplication::MainWindow::moved()
{
    juce::DocumentWindow::moved();
    keepContentMinimum();
}

void TarvellinApplication::MainWindow::keepContentMinimum()
{
    // The frame is known once the window manager has framed the window,
    // which moves it.
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    const int width = minimumContentWidth + frame.getLeftAndRight();
    const int height = minimumContentHeight + frame.getTopAndBottom();
    if (auto* limits = getConstrainer(); limits != nullptr && (limits->getMinimumWidth() != width || limits->getMinimumHeight() != height))
        setResizeLimits (width, height, 10000, 10000);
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
    {
        main->confirmQuit (quit);
    }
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
