#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The language hook every view uses: after each language change the owner
// sets its texts again (retext), then lays itself out again (resized), since
// translated texts have other widths and heights, and repaints.
//
//     class MyView : public juce::Component, private LanguageAware
//     {
//         MyView() : LanguageAware (this) {}
//         void retext() override { LanguageAware::retext(); button.setButtonText (...); }
//     };
class LanguageAware : private juce::ChangeListener
{
public:
    explicit LanguageAware (juce::Component* owner);
    ~LanguageAware() override;

    // What a language change does, at once: retext, resized, repaint.
    void languageChanged();

protected:
    // Sets the texts again. This one refreshes every ScreenTextLabel inside
    // the owner before the layout asks for their sizes; overrides call it.
    virtual void retext();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { languageChanged(); }

    juce::Component& owner;

    JUCE_DECLARE_NON_COPYABLE (LanguageAware)
};
