#include "MainWindowFixture.h"

// The tick no longer reads the settings: the metronome button follows the
// setting's change message, whoever writes it, and its own clicks at once.
TEST_F (MainWindowFixture, TheMetronomeButtonFollowsTheSettingWithoutATick)
{
    auto& m = openWindow();
    m.stopTimer();
    ASSERT_FALSE (inside (m).metronomeButton().getToggleState());

    settings->setValue ("metronomeOn", true);
    testing_support::pumpMessagesUntil ([&]
                                        { return inside (m).metronomeButton().getToggleState(); });
    EXPECT_TRUE (inside (m).metronomeButton().getToggleState());

    m.toggleMetronome();
    EXPECT_FALSE (inside (m).metronomeButton().getToggleState()); // at once, not on the next message
    EXPECT_FALSE (settings->getBoolValue ("metronomeOn", true));
}
