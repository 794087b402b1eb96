/*
 * Builds the timeline's right-click menus as values and returns them without showing them. Each
 * builder takes two structs: the state decides which items are enabled, ticked or worded
 * differently, and the actions hold what a click runs. As every item carries its own callback, the
 * caller gets no result code to translate.
 */
#include "views/edit/EditMenus.h"

#include "model/Automation.h"

namespace editmenus
{
namespace
{
void add (juce::PopupMenu& menu, const juce::String& text, bool enabled, const std::function<void()>& action,
          bool ticked = false)
{
    juce::PopupMenu::Item item (text);
    item.setEnabled (enabled).setTicked (ticked).setAction (action);
    menu.addItem (std::move (item));
}
} // namespace

std::function<void()> whileAlive (juce::Component* view, std::function<void()> action)
{
    // SafePointer turns null when the component is deleted, so a callback that runs later finds no
    // view and returns. The second test covers an empty function, which would throw when called.
    return [safe = juce::Component::SafePointer<juce::Component> (view), action = std::move (action)]
    {
        if (safe != nullptr && action)
            action();
    };
}

juce::PopupMenu rulerMenu (const RulerMenuState& s, const RulerMenuActions& a)
{
    juce::PopupMenu menu;
    // Stays enabled without a range, as it then repeats the whole song; only canToggleLoop greys
    // it, and loopOn ticks it in both cases.
    add (menu, s.hasRange ? "Repeat the range   (L)" : "Repeat the whole song   (L)", s.canToggleLoop, a.toggleLoop,
         s.loopOn);
    menu.addSeparator();
    add (menu, "Export the range...", s.hasRange && s.canExport, a.exportRange);
    // Unlike the export above, this is also greyed while a recording runs.
    add (menu, "Record the range again on the selected track...", s.hasRange && s.canRecordAgain && ! s.recording,
         a.recordAgain);
    add (menu, "Clear the range   (Esc)", s.hasRange, a.clearRange);
    menu.addSeparator();
    add (menu, "Bar 1: one beat earlier", s.gridOn, a.barOneEarlier);
    add (menu, "Bar 1: one beat later", s.gridOn, a.barOneLater);
    return menu;
}

juce::PopupMenu regionMenu (const RegionMenuState& s, const RegionMenuActions& a)
{
    juce::PopupMenu menu;
    add (menu, "Split here", s.onPiece, a.splitHere);
    menu.addSeparator();
    add (menu, "Copy   (Ctrl+C)", s.onPiece, a.copy);
    add (menu, "Cut   (Ctrl+X)", s.onPiece, a.cut);
    add (menu, "Paste at the playhead   (Ctrl+V)", s.canPaste, a.paste);
    add (menu, "Duplicate   (Ctrl+D)", s.onPiece, a.duplicate);
    menu.addSeparator();
    add (menu, "Remove the fades", s.onPiece && s.pieceHasFades, a.removeFades);
    add (menu, "Delete   (Delete)", s.onPiece, a.deletePiece);
    menu.addSeparator();
    add (menu, "Timing of this track: earlier / later...   (T)", s.canShowTiming, a.showTiming);
    return menu;
}

juce::PopupMenu lineMenu (const LineMenuState& s, const LineMenuActions& a)
{
    juce::PopupMenu menu;
    add (menu, "Remove this point   (Delete)", s.onPoint, a.removePoint);
    add (menu, "Remove the whole " + AutomationLine::typeName (s.lineType).toLowerCase() + " line of this track",
         s.lineHasPoints, a.removeLine);
    return menu;
}
} // namespace editmenus
