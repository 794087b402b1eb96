#pragma once

namespace testing_support
{
// Makes the X server know the window-manager atoms that JUCE's windows use,
// so windows can be shown on a bare Xvfb. Does nothing without a display.
void internWindowManagerAtoms();
} // namespace testing_support
