#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>

// The interface is written in English; these turn its texts into Korean when
// that language is chosen. Components keep their English texts and translate
// at the moment a text is shown.
namespace translation
{
enum Language
{
    english = 0,
    korean = 1
};

// 0 English, 1 Korean. Written only by setLanguage. Atomic because a progress
// job may translate its stage texts off the message thread.
extern std::atomic<int> currentLanguage;

// Stores the language and announces the change; the same value does nothing.
void setLanguage (int language);

// Sends one asynchronous change message after each real language change.
juce::ChangeBroadcaster& changeBroadcaster();

// The Korean screen text of exactly this English text while Korean is chosen;
// the text itself otherwise, and for any text the table does not hold.
juce::String tr (const juce::String& english);

// tr, then "%1" ... "%n" replaced by the arguments in one pass over the
// translated text ("%10" is argument 10 when there are ten). Placeholders
// without an argument stay; an inserted argument is never looked at again.
juce::String trf (const juce::String& english, const juce::StringArray& args);

// The Korean text of a tooltip, or an empty text when the table has none.
// Does not look at the language.
juce::String translateTooltip (const juce::String& english);

// True when the user's environment asks for Korean.
bool systemLanguageIsKorean();

// The built-in tables, English first, both UTF-8.
struct TextPair
{
    const char* english;
    const char* korean;
};

struct Table
{
    const TextPair* pairs;
    size_t size;
};

Table screenTextTable();
Table tooltipTable();

// Whether tr has built its lookup map yet (English never needs it).
bool screenTextMapIsBuilt();
} // namespace translation

// A label that keeps its English text (and placeholder arguments) and shows
// their translation, following every language change by itself.
class ScreenTextLabel : public juce::Label, private juce::ChangeListener
{
public:
    ScreenTextLabel();
    ~ScreenTextLabel() override;

    void setSourceText (const juce::String& english);
    void setSourceText (const juce::String& english, const juce::StringArray& args);

    const juce::String& getSourceText() const noexcept { return sourceText; }

    // Sets the shown text only when it really changes (no repaint otherwise).
    void refreshText();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::String sourceText;
    juce::StringArray sourceArgs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenTextLabel)
};

// The application's one tooltip window: lives on the desktop, shows a tip after
// the pointer rests 600 ms, and translates each tip as it is shown.
class TranslatingTooltipWindow : public juce::TooltipWindow
{
public:
    TranslatingTooltipWindow();

    juce::String getTipFor (juce::Component& c) override;

    // The Korean text for a tip (the rules behind getTipFor, without the mouse
    // and process checks).
    static juce::String translateTip (const juce::String& tip);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TranslatingTooltipWindow)
};
