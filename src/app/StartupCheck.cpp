/*
 * Asks whether the encoder works and, when it does not, puts up a modal box and returns at once.
 * The program therefore ends later, from the box's callback, once the message loop has run and the
 * user has dismissed the box.
 */
#include "app/StartupCheck.h"

#include "app/MessageBoxes.h"
#include "platform/Mp3Encoder.h"
#include "ui/Translation.h"

namespace startupcheck
{
const char* const refusal = "Tarvellin needs the LAME MP3 encoder (libmp3lame), but it could not be started on this computer.\n\n"
                            "Install it again with the package manager of your distribution (on Debian and Ubuntu: "
                            "sudo apt install --reinstall libmp3lame0), then start Tarvellin again.";

bool run (const std::function<bool()>& encoderAvailable, std::function<void()> quit)
{
    // An empty encoderAvailable counts as no encoder, so the box is shown.
    if (encoderAvailable && encoderAvailable())
        return true;

    auto box = messageboxes::makeBox ("Tarvellin", translation::tr (juce::String::fromUTF8 (refusal)),
                                      juce::MessageBoxIconType::WarningIcon, nullptr, { { "OK", 0, true, true } });
    // No window of the program exists yet: the box stands alone and in front.
    box->setAlwaysOnTop (true);
    // The callback takes quit over by move, because it runs after this function and its parameter
    // are gone.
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
