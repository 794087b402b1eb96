/*
 * Checks the ruler, region and line menus without an edit view or a session: a state struct of
 * flags goes in, a menu comes out, and describe turns it into strings, with [off] for a disabled
 * item, [x] for a ticked one and -- for a separator. Tests that look only at the text pass {} for
 * the actions. Those that run items give choose the menu and the item's text, and look at what the
 * actions left behind. The last test ties an action to a component's life with whileAlive.
 */
#include "views/edit/EditMenus.h"

#include "MenuText.h"

#include <gtest/gtest.h>

using namespace editmenus;

using menutext::choose;
using menutext::describe;

TEST (EditMenus, RulerMenu)
{
    // No range: only the loop item and, with the grid on, bar 1.
    RulerMenuState s;
    // With all three permissions granted, the [off] on the export and record items can come only
    // from the missing range. The loop item needs no range, it just names the whole song instead.
    // gridOn is still unset, so both bar 1 items are off.
    s.canToggleLoop = s.canExport = s.canRecordAgain = true;
    EXPECT_EQ (describe (rulerMenu (s, {})),
               juce::StringArray ({ "Repeat the whole song   (L)", "--", "Export the range... [off]",
                                    "Record the range again on the selected track... [off]",
                                    "Clear the range   (Esc) [off]", "--", "Bar 1: one beat earlier [off]",
                                    "Bar 1: one beat later [off]" }));

    // A range, looping, grid on.
    s.hasRange = s.loopOn = s.gridOn = true;
    EXPECT_EQ (describe (rulerMenu (s, {})),
               juce::StringArray ({ "Repeat the range   (L) [x]", "--", "Export the range...",
                                    "Record the range again on the selected track...", "Clear the range   (Esc)", "--",
                                    "Bar 1: one beat earlier", "Bar 1: one beat later" }));

    // While recording, and without the main window's callbacks.
    struct Case
    {
        RulerMenuState state;
        // Separators count too: 0 is the loop item, 2 export, 3 record again, 4 clear.
        int item; // index in describe's list
        bool enabled;
    };
    // Both variants are copies of s with its range, loop and grid on, so a changed item is due to
    // the one thing altered here.
    auto recording = s;
    recording.recording = true;
    auto noCallbacks = s;
    noCallbacks.canToggleLoop = noCallbacks.canExport = noCallbacks.canRecordAgain = false;
    // Recording blocks item 3 but leaves export at 2 usable. Without callbacks 0, 2 and 3 go off,
    // while 4, clearing the range, needs none.
    for (const auto& c : { Case { recording, 3, false }, Case { recording, 2, true }, Case { noCallbacks, 0, false },
                           Case { noCallbacks, 2, false }, Case { noCallbacks, 3, false }, Case { noCallbacks, 4, true } })
        EXPECT_EQ (! describe (rulerMenu (c.state, {}))[c.item].contains ("[off]"), c.enabled) << c.item;

    // The items run their actions.
    juce::StringArray ran;
    RulerMenuActions a;
    a.toggleLoop = [&]
    { ran.add ("loop"); };
    a.barOneEarlier = [&]
    { ran.add ("-1"); };
    a.barOneLater = [&]
    { ran.add ("+1"); };
    a.clearRange = [&]
    { ran.add ("clear"); };
    // The loop item is ticked in this state, yet choose is given its text without the [x] that
    // describe adds.
    const auto menu = rulerMenu (s, a);
    for (const auto* text : { "Repeat the range   (L)", "Bar 1: one beat earlier", "Bar 1: one beat later",
                              "Clear the range   (Esc)" })
        choose (menu, text);
    EXPECT_EQ (ran, juce::StringArray ({ "loop", "-1", "+1", "clear" }));
}

TEST (EditMenus, RegionMenu)
{
    // Empty lane space: only paste (when something was copied) and timing.
    RegionMenuState s;
    s.canPaste = s.canShowTiming = true;
    EXPECT_EQ (describe (regionMenu (s, {})),
               juce::StringArray ({ "Split here [off]", "--", "Copy   (Ctrl+C) [off]", "Cut   (Ctrl+X) [off]",
                                    "Paste at the playhead   (Ctrl+V)", "Duplicate   (Ctrl+D) [off]", "--",
                                    "Remove the fades [off]", "Delete   (Delete) [off]", "--",
                                    "Timing of this track: earlier / later...   (T)" }));

    // A piece without fades, nothing copied, no timing box.
    s = {};
    // The reset above also dropped canPaste and canShowTiming, so those two items go off while the
    // ones that need a piece come on.
    s.onPiece = true;
    EXPECT_EQ (describe (regionMenu (s, {})),
               juce::StringArray ({ "Split here", "--", "Copy   (Ctrl+C)", "Cut   (Ctrl+X)",
                                    "Paste at the playhead   (Ctrl+V) [off]", "Duplicate   (Ctrl+D)", "--",
                                    "Remove the fades [off]", "Delete   (Delete)", "--",
                                    "Timing of this track: earlier / later...   (T) [off]" }));
    s.pieceHasFades = true;
    // Index 7 is the fades item, counting the separators at 1 and 6. It needs the piece to have
    // fades, not just a piece under the mouse.
    EXPECT_EQ (describe (regionMenu (s, {}))[7], "Remove the fades");
}

TEST (EditMenus, LineMenu)
{
    // The type picks the line's name in the second item: 0 volume, 1 pan, 2 reverb, 3 delay.
    // onPoint switches the first item and hasPoints the second, independently of each other.
    struct Case
    {
        int type;
        bool onPoint, hasPoints;
        juce::StringArray expected;
    };
    for (const auto& c : {
             Case { 0, false, false, { "Remove this point   (Delete) [off]", "Remove the whole volume line of this track [off]" } },
             Case { 1, true, true, { "Remove this point   (Delete)", "Remove the whole pan line of this track" } },
             Case { 2, false, true, { "Remove this point   (Delete) [off]", "Remove the whole reverb line of this track" } },
             Case { 3, false, true, { "Remove this point   (Delete) [off]", "Remove the whole delay line of this track" } },
         })
        EXPECT_EQ (describe (lineMenu ({ c.onPoint, c.hasPoints, c.type }, {})), c.expected) << c.type;
}

TEST (EditMenus, AnItemChosenAfterTheViewIsGoneDoesNothing)
{
    int removed = 0;
    auto view = std::make_unique<juce::Component>();
    LineMenuActions a;
    // whileAlive wraps the action so that it runs only as long as the component exists. The menu
    // made from it outlives the component here.
    a.removeLine = whileAlive (view.get(), [&]
                               { ++removed; });
    const auto menu = lineMenu ({ false, true, 0 }, a);
    choose (menu, "Remove the whole volume line of this track");
    EXPECT_EQ (removed, 1);
    view.reset();
    // The same menu and item as before, so the count staying at 1 is due to the deleted component
    // alone.
    choose (menu, "Remove the whole volume line of this track");
    EXPECT_EQ (removed, 1);
}
