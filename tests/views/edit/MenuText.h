#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Reading pop-up menus in tests without showing them.
namespace menutext
{
// Each item as "text", with " [off]" when disabled and " [x]" when ticked;
// separators as "--".
inline juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            lines.add ("--");
            continue;
        }
        lines.add (item.text + (item.isEnabled ? "" : " [off]") + (item.isTicked ? " [x]" : ""));
    }
    return lines;
}

// The texts of the items that can be chosen.
inline juce::StringArray enabledItems (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator && it.getItem().isEnabled)
            texts.add (it.getItem().text);
    return texts;
}

// Runs the action of the item with this text, as choosing it would.
inline void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
        {
            ASSERT_TRUE (it.getItem().action != nullptr) << text;
            it.getItem().action();
            return;
        }
    FAIL() << "no item " << text;
}
} // namespace menutext
