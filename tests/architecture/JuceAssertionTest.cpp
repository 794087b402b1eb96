#include "support/AllocTrap.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
// No handler installed.
class NoHandler
{
public:
    NoHandler()
        : saved (tarvellin_assertions::handler.exchange (nullptr))
    {
    }
    ~NoHandler() { tarvellin_assertions::handler = saved; }

private:
    tarvellin_assertions::Handler saved;
};

void failInHeaderCode() { jassertfalse; }
} // namespace

TEST (JuceAssertions, FailTheRunningTest)
{
    // One in code compiled here, one inside the JUCE library.
    EXPECT_NONFATAL_FAILURE (failInHeaderCode(), "JUCE assertion failed at JuceAssertionTest.cpp");
    EXPECT_NONFATAL_FAILURE (juce::String().paddedLeft (0, 0), "JUCE assertion failed at juce_String.cpp");
}

TEST (JuceAssertions, CostNothingWithoutAHandler)
{
    // Without a handler a failed assertion on the audio thread must neither
    // allocate nor write anything.
    NoHandler programLike;
    testing_support::ScopedAllocTrap trap;
    failInHeaderCode();
    juce::String().paddedLeft (0, 0);
    const auto allocations = trap.allocations();
    const auto frees = trap.frees();
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}
