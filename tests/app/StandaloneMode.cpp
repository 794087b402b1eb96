#include <juce_events/juce_events.h>

namespace
{
// Windows of this test program behave as in the real program: the framework
// then makes Xlib thread-safe and handles X errors itself (a window manager's
// atom missing on a bare X server would otherwise end the process).
juce::JUCEApplicationBase* noApplication() { return nullptr; }

const bool standalone = []
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    return true;
}();
} // namespace
