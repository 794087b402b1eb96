#include "support/DisplayAtoms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
// JUCE reports a failed jassert through the current logger (assertions are
// logged in every build); inside a test that is a failure of that test.
class AssertionToFailureLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        else
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testing_support::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juceInit;
    AssertionToFailureLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
