#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testing_support
{
// The test command installs and generates the locales that the locale tests
// need and sets TARVELLIN_REQUIRE_LOCALES=1: there a missing locale is a
// fault of the machine's set-up, not a reason to skip.
inline bool localesRequired()
{
    const char* value = std::getenv ("TARVELLIN_REQUIRE_LOCALES");
    return value != nullptr && std::strcmp (value, "1") == 0;
}
} // namespace testing_support

// Ends the test: skipped, or failed where the locales are required.
#define TV_LOCALE_MISSING(why)                          \
    do                                                  \
    {                                                   \
        if (testing_support::localesRequired())         \
            FAIL() << why << " (locales are required)"; \
        GTEST_SKIP() << why;                            \
    } while (false)
