/*
 * Takes a picture of the whole main window in English and then Korean, writes each one to a PNG
 * file and compares five single pixels with exact colours. The audio device is closed and its
 * error cleared first, so the pictures do not depend on the machine's sound hardware.
 */
#include "MainWindowFixture.h"
#include "support/Screenshots.h"

using testing_support::writeScreenshot;

TEST_F (MainWindowFixture, WindowDrawsItsColoursInBothLanguages)
{
    auto& m = openWindow();
    inside (m).deviceManager().closeAudioDevice();
    inside (m).deviceError() = {};
    m.updateDeviceStatus();
    // The pixel positions below are absolute, so they hold only at this size.
    ASSERT_EQ (m.getWidth(), 1360);
    ASSERT_EQ (m.getHeight(), 860);

    for (const bool korean : { false, true })
    {
        m.setLanguage (korean);
        // Labels re-text themselves from the language's change message.
        testing_support::settleMessages();
        // Run by hand, so the picture does not wait for the timer.
        m.timerCallback();
        const auto image = m.createComponentSnapshot (m.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (writeScreenshot (image, korean ? "main-window-ko.png" : "main-window-en.png"));

        // The top bar, Record's disc and icon, the Mixer tab's bar, the bottom line.
        EXPECT_EQ (image.getPixelAt (700, 60).getARGB(), 0xff101113u);
        EXPECT_EQ (image.getPixelAt (541, 33).getARGB(), 0xff17191cu);
        EXPECT_EQ (image.getPixelAt (553, 33).getARGB(), 0xffff6b5eu);
        EXPECT_EQ (image.getPixelAt (1103, 48).getARGB(), 0xff5fd4b0u);
        EXPECT_EQ (image.getPixelAt (600, 830).getARGB(), 0xff22252au);
    }
    m.setLanguage (false);
}
