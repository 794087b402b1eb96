#include "app/DisplayCheck.h"
#include "app/TarvellinApplication.h"

#include <cstdio>

namespace
{
juce::JUCEApplicationBase* createApplication() { return new TarvellinApplication(); }
} // namespace

// START_JUCE_APPLICATION's main, after the check that needs no framework.
int main (int argc, char* argv[])
{
    if (const auto problem = displaycheck::problem(); ! problem.empty())
    {
        std::fputs (problem.c_str(), stderr);
        return 69; // "service unavailable": a status no sanitizer ends with
    }
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
