#include "support/XDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
// A failed jassert, in JUCE or in our code, is a failure of the running test.
void failTheTest (const char* file, int line)
{
    ADD_FAILURE() << "JUCE assertion failed at " << juce::File::createFileWithoutCheckingPath (file).getFileName() << ":" << line;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testing_support::ignoreXErrors();
    testing_support::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juceInit;
    tarvellin_assertions::handler = failTheTest;
    return RUN_ALL_TESTS();
}
