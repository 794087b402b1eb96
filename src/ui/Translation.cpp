/*
 * Turns English interface texts into Korean, with the English text itself as the key. Screen texts
 * without an entry stay English, while tooltips without one come back empty so that the caller can
 * try something else. setLanguage stores the language and then broadcasts; each ScreenTextLabel
 * listens and rebuilds its text from the English source it keeps. Tooltips need no such message,
 * as they are translated when the window asks for them.
 */
#include "ui/Translation.h"

#include "platform/SystemLanguage.h"

#include <map>
#include <string>

namespace translation
{
std::atomic<int> currentLanguage { english };

namespace
{
using TextMap = std::map<std::string, juce::String>;

// When a table holds the same English text twice, the later pair wins. The Korean bytes are
// decoded as UTF-8 here, once per map.
TextMap buildMap (Table table)
{
    TextMap map;
    for (size_t i = 0; i < table.size; ++i)
        map[table.pairs[i].english] = juce::String::fromUTF8 (table.pairs[i].korean);
    return map;
}

// Lets screenTextMapIsBuilt answer without calling screenMap, which would itself build the map.
std::atomic<bool> screenMapBuilt { false };

const TextMap& screenMap()
{
    static const TextMap map = []
    {
        auto built = buildMap (screenTextTable());
        screenMapBuilt = true;
        return built;
    }();
    return map;
}

// Built at the first tooltip lookup. translateTooltip does not check the language, so its callers
// must, or they build this map for nothing.
const TextMap& tooltipMap()
{
    static const TextMap map = buildMap (tooltipTable());
    return map;
}

// The placeholder number at text[pos] (just after a '%'): the longest run of
// digits, without a leading zero, that names an argument. 0 when none does.
int placeholderAt (const juce::String& text, int pos, int argCount, int& digitsUsed)
{
    digitsUsed = 0;
    int best = 0;
    int value = 0;
    for (int i = pos; i < text.length(); ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9' || (i == pos && c == '0'))
            break;
        // With 1 argument, "%12" reads 1, then 12, which is too large: the result is argument 1
        // with the "2" left as text. With 12 arguments it names the twelfth. Stopping there also
        // keeps value from overflowing.
        value = value * 10 + (int) (c - '0');
        if (value > argCount)
            break;
        best = value;
        digitsUsed = i - pos + 1;
    }
    return best;
}
} // namespace

void setLanguage (int language)
{
    if (currentLanguage.load() == language)
        return;
    // Stored before the message goes out, so that listeners read the new language when they are
    // called.
    currentLanguage = language;
    changeBroadcaster().sendChangeMessage();
}

juce::ChangeBroadcaster& changeBroadcaster()
{
    static juce::ChangeBroadcaster broadcaster;
    return broadcaster;
}

juce::String tr (const juce::String& english)
{
    if (currentLanguage.load() != korean || english.isEmpty())
        return english;

    const auto& map = screenMap();
    const auto found = map.find (english.toStdString());
    return found != map.end() ? found->second : english;
}

juce::String trf (const juce::String& english, const juce::StringArray& args)
{
    const auto text = tr (english);
    if (args.isEmpty())
        return text;

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    int copiedUpTo = 0;
    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] != '%')
            continue;
        int digits = 0;
        const int n = placeholderAt (text, i + 1, args.size(), digits);
        // A '%' that names no argument, as in "50%", stays in the text as it is.
        if (n == 0)
            continue;
        // Arguments go straight into the result and are not scanned again, so a "%1" inside a
        // track name survives. Numbering lets a translation reorder them: "%2 of %1" with "8" and
        // "3" gives "3 of 8".
        result << text.substring (copiedUpTo, i) << args[n - 1];
        copiedUpTo = i + 1 + digits;
        // One less than the next unread position, because the loop adds one.
        i = copiedUpTo - 1;
    }
    result << text.substring (copiedUpTo);
    return result;
}

juce::String translateTooltip (const juce::String& english)
{
    const auto& map = tooltipMap();
    const auto found = map.find (english.toStdString());
    return found != map.end() ? found->second : juce::String();
}

bool systemLanguageIsKorean()
{
    return systemlanguage::preferredLanguageName().startsWithIgnoreCase ("ko");
}

bool screenTextMapIsBuilt()
{
    return screenMapBuilt.load();
}
} // namespace translation

//==============================================================================
ScreenTextLabel::ScreenTextLabel()
{
    translation::changeBroadcaster().addChangeListener (this);
}

ScreenTextLabel::~ScreenTextLabel()
{
    // The broadcaster keeps a plain pointer to the label, so the label must leave the list before
    // it is gone.
    translation::changeBroadcaster().removeChangeListener (this);
}

void ScreenTextLabel::setSourceText (const juce::String& english)
{
    sourceText = english;
    // Arguments from an earlier text must not fill placeholders in this one.
    sourceArgs.clear();
    refreshText();
}

void ScreenTextLabel::setSourceText (const juce::String& english, const juce::StringArray& args)
{
    sourceText = english;
    sourceArgs = args;
    refreshText();
}

void ScreenTextLabel::refreshText()
{
    const auto shown = sourceArgs.isEmpty() ? translation::tr (sourceText)
                                            : translation::trf (sourceText, sourceArgs);
    // No notification is sent, so the label's listeners do not take a change of language for an
    // edit.
    if (shown != getText())
        setText (shown, juce::dontSendNotification);
}

void ScreenTextLabel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshText();
}

//==============================================================================
TranslatingTooltipWindow::TranslatingTooltipWindow()
    : juce::TooltipWindow (nullptr, 600)
{
}

juce::String TranslatingTooltipWindow::getTipFor (juce::Component& c)
{
    return translateTip (juce::TooltipWindow::getTipFor (c));
}

juce::String TranslatingTooltipWindow::translateTip (const juce::String& tip)
{
    if (translation::currentLanguage.load() != translation::korean || tip.isEmpty())
        return tip;

    // An exact entry for the whole tip comes before the patterns below.
    const auto whole = translation::translateTooltip (tip);
    if (whole.isNotEmpty())
        return whole;

    // A bound knob's tip is its caption plus this ending.
    const juce::String resetEnding (" (double-click to reset)");
    if (tip.endsWith (resetEnding))
    {
        const auto rest = tip.dropLastCharacters (resetEnding.length());
        const auto translated = translation::translateTooltip (rest);
        // A caption without a translation stays English, but still gets the Korean ending.
        return (translated.isNotEmpty() ? translated : rest) + juce::String::fromUTF8 (" (더블클릭: 초기화)");
    }

    // A bus strip names the bus between quotes.
    const juce::String busStart ("Tracks play into this bus when their Output is set to \"");
    // The start itself ends in a quote, so the length check keeps that same quote from being taken
    // for the closing one as well.
    if (tip.startsWith (busStart) && tip.length() > busStart.length() && tip.getLastCharacter() == '"')
    {
        const auto busName = tip.substring (busStart.length(), tip.length() - 1);
        return juce::String::fromUTF8 ("트랙의 Output을 \"") + busName + juce::String::fromUTF8 ("\"(으)로 정하면 그 트랙이 이 버스로 들어옵니다");
    }

    // A channel strip's chain line: the track name, then what NR and PC mean.
    juce::String rest = tip;
    juce::String lines;
    const juce::String pcEnding ("\nPC = pitch correction");
    const juce::String nrEnding ("\nNR = noise reduction");
    // The endings are taken off from the back: with both present PC comes last, and NR is at the
    // end only once PC is gone. Putting the NR line in front of lines restores their order.
    if (rest.endsWith (pcEnding))
    {
        rest = rest.dropLastCharacters (pcEnding.length());
        lines = juce::String::fromUTF8 ("\nPC = 음정 보정");
    }
    if (rest.endsWith (nrEnding))
    {
        rest = rest.dropLastCharacters (nrEnding.length());
        lines = juce::String::fromUTF8 ("\nNR = 노이즈 제거") + lines;
    }
    // Whatever stands before the endings, such as the track name, is kept untranslated. A tip that
    // matched nothing is returned unchanged.
    return lines.isNotEmpty() ? rest + lines : tip;
}
