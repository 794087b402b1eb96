#pragma once

#include <juce_core/juce_core.h>

// The user's language as gettext chooses it from the environment. The process
// locale is never changed for this (no setlocale).
namespace systemlanguage
{
// The locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG; unless
// that locale is unset, "C" or "POSIX", the first entry of the colon-separated
// LANGUAGE list comes before it. Returns the chosen name ("ko_KR.UTF-8", "ko",
// "en_US.UTF-8"), or an empty text when nothing is set.
juce::String chooseLanguageName (const juce::String& language, const juce::String& lcAll,
                                 const juce::String& lcMessages, const juce::String& lang);

// chooseLanguageName over this process's environment.
juce::String preferredLanguageName();
} // namespace systemlanguage
