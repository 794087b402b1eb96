#include "platform/SystemLanguage.h"
#include "support/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct LanguageCase
{
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* chosen;
};

// Sets the four variables for one test and puts the old values back.
struct ScopedLanguageEnvironment : testing_support::ScopedEnvironment
{
    explicit ScopedLanguageEnvironment (const LanguageCase& c)
    {
        set ("LANGUAGE", c.language);
        set ("LC_ALL", c.lcAll);
        set ("LC_MESSAGES", c.lcMessages);
        set ("LANG", c.lang);
    }
};
} // namespace

TEST (SystemLanguage, ChoosesAsGettextDoes)
{
    const LanguageCase cases[] = {
        { nullptr, nullptr, nullptr, "ko_KR.UTF-8", "ko_KR.UTF-8" },
        // LANGUAGE is ignored while the locale is the plain C one...
        { "ko:en", nullptr, nullptr, "C", "C" },
        { "ko:en", nullptr, nullptr, "POSIX", "POSIX" },
        { "ko:en", nullptr, nullptr, nullptr, "" },
        // ...and otherwise comes first.
        { "ko:en", nullptr, nullptr, "en_US.UTF-8", "ko" },
        { "en", nullptr, nullptr, "ko_KR.UTF-8", "en" },
        // LC_ALL, then LC_MESSAGES, then LANG.
        { nullptr, "en_US.UTF-8", nullptr, "ko_KR.UTF-8", "en_US.UTF-8" },
        { nullptr, nullptr, "ko_KR.UTF-8", "en_US.UTF-8", "ko_KR.UTF-8" },
        { nullptr, "", "", "ko_KR.UTF-8", "ko_KR.UTF-8" },
        // An empty first entry of LANGUAGE falls back to the locale.
        { ":ko", nullptr, nullptr, "en_US.UTF-8", "en_US.UTF-8" },
        { nullptr, nullptr, nullptr, nullptr, "" },
    };

    for (const auto& c : cases)
    {
        ScopedLanguageEnvironment env (c);
        EXPECT_EQ (systemlanguage::preferredLanguageName(), juce::String (c.chosen))
            << "LANGUAGE=" << (c.language ? c.language : "(unset)")
            << " LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
            << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}
