#include "app/StartupCheck.h"

#include "app/MessageBoxes.h"
#include "platform/Mp3Encoder.h"
#include "ui/Translation.h"

namespace startupcheck
{
const char* const refusal = "Tarvellin needs the Windows Media Feature Pack.\n\nWindows N and KN editions don't include it by default.\n"
                            "In Settings, search for \"Optional features\" \xe2\x86\x92 View features \xe2\x86\x92 install \"Media Feature Pack\", "
                            "then restart your PC.";

bool run (const std::function<bool()>& encoderAvailable, std::function<void()> quit)
{
    if (encoderAvailable && encoderAvailable())
        return true;

    auto box = messageboxes::makeBox ("Tarvellin", translation::tr (juce::String::fromUTF8 (refusal)),
                                      juce::MessageBoxIconType::WarningIcon, nullptr, { { "OK", 0, true, true } });
    // No window of the program exists yet: the box stands alone and in front.
    box->setAlwaysOnTop (true);
    box->enterModalState (true, juce::ModalCallbackFunction::create ([quit = std::move (quit)] (int)
                                                                     {
                                                                         if (quit)
                                                                             quit(); }),
                          true);
    box.release(); // the framework deletes it once it is closed
    return false;
}

bool run()
{
    return run (&isMediaFoundationAvailable, []
                { juce::JUCEApplicationBase::quit(); });
}
} // namespace startupcheck
