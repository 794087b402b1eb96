/*
 * Picks a language name from four environment texts. preferredLanguageName reads them, an unset
 * one becoming empty, and chooseLanguageName applies the precedence, so that its result depends on
 * its arguments alone.
 */
#include "platform/SystemLanguage.h"

#include <cstdlib>

namespace systemlanguage
{
juce::String chooseLanguageName (const juce::String& language, const juce::String& lcAll,
                                 const juce::String& lcMessages, const juce::String& lang)
{
    juce::String locale;
    for (const auto* candidate : { &lcAll, &lcMessages, &lang })
    {
        if (candidate->isNotEmpty())
        {
            locale = *candidate;
            break;
        }
    }

    // gettext ignores LANGUAGE while the locale is the plain C one.
    const bool plainLocale = locale.isEmpty() || locale == "C" || locale == "POSIX";
    if (! plainLocale)
    {
        // "ko:en" gives "ko". A list that starts with a colon has an empty first entry, so the
        // locale is returned instead.
        const auto first = language.upToFirstOccurrenceOf (":", false, false);
        if (first.isNotEmpty())
            return first;
    }
    return locale;
}

juce::String preferredLanguageName()
{
    const auto get = [] (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    };
    return chooseLanguageName (get ("LANGUAGE"), get ("LC_ALL"), get ("LC_MESSAGES"), get ("LANG"));
}
} // namespace systemlanguage
