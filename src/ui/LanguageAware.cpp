/*
 * Listens for language changes from construction to destruction and answers each one by refreshing
 * the owner's texts, then its layout, then its picture.
 */
#include "ui/LanguageAware.h"

#include "ui/Translation.h"

LanguageAware::LanguageAware (juce::Component* c)
    : owner (*c)
{
    translation::changeBroadcaster().addChangeListener (this);
}

LanguageAware::~LanguageAware() { translation::changeBroadcaster().removeChangeListener (this); }

void LanguageAware::languageChanged()
{
    retext();
    owner.resized();
    owner.repaint();
}

namespace
{
void refreshLabels (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* label = dynamic_cast<ScreenTextLabel*> (child))
            label->refreshText();
        // Descends into labels too, so nesting depth does not matter.
        refreshLabels (*child);
    }
}
} // namespace

void LanguageAware::retext() { refreshLabels (owner); }
