/*
 * Checks one channel's mixer strip, for tracks and buses, against the three things that drive it:
 * its node's properties, the selection and the mouse. Edits made on the strip must reach the node
 * as named undo steps, and changes made elsewhere, undo included, must show on the strip without
 * adding steps. Being selected makes a strip wide, but the tests set the pixel size themselves, so
 * those that look at the wide layout first select and then call setSize. A selection made while a
 * strip exists reaches it as a message, which is why the message loop is settled before its state
 * is read.
 */
#include "MixerFixture.h"

#include "model/Automation.h"
#include "model/ParamIds.h"
#include "ui/MouseEvents.h"
#include "ui/Palette.h"
#include "ui/PeerMouse.h"
#include "ui/UiTestSupport.h"
#include "views/mixer/ChannelStrip.h"

namespace
{
using Rect = juce::Rectangle<int>;

// Goes through fromUTF8 because juce::String's plain char constructor takes ASCII only.
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

juce::Colour textColourOf (const juce::Label& label) { return label.findColour (juce::Label::textColourId); }

// Gives the child's centre in the strip's coordinates, which is what a PeerMouse made for the
// strip is fed with, however deep the child is nested.
juce::Point<float> centreOf (juce::Component& strip, juce::Component& child)
{
    return strip.getLocalArea (&child, child.getLocalBounds()).getCentre().toFloat();
}

class ChannelStripTest : public MixerFixture
{
protected:
    // 92 is the narrow width; tests of the wide layout pass 232 or resize later. The width alone
    // does not make a strip wide: isWide follows the selection, also while the strip still
    // measures 92 pixels.
    std::unique_ptr<ChannelStrip> stripFor (const juce::ValueTree& node, int width = 92, int height = 520)
    {
        auto strip = std::make_unique<ChannelStrip> (node, session, controller, engineView, selection);
        strip->setSize (width, height);
        return strip;
    }

    // Selects the channel and delivers the selection's change message.
    void selectNow (const juce::String& id)
    {
        selection.select (id);
        testing_support::settleMessages();
    }
};
} // namespace

TEST_F (ChannelStripTest, InfoLineShowsLoadStateChannelsAndBusCounts)
{
    auto bus = addNode (session, "bus", "Drums", true);
    auto mono = addFileTrack (writeWav ("Lead vocal.wav", 1));
    auto stereo = addFileTrack (writeWav ("Backing.wav", 2));
    const auto badFile = temp.dir.getChildFile ("Broken.wav");
    badFile.replaceWithText ("this is no audio");
    auto broken = addFileTrack (badFile);

    // Before the loader reports back, every track is still loading.
    auto early = stripFor (mono);
    EXPECT_EQ (early->infoLabel.getText(), "Loading...");
    EXPECT_EQ (textColourOf (early->infoLabel), juce::Colour (0xffbcc1c7));
    EXPECT_EQ (early->infoLabel.getTooltip(), "");

    for (const auto& track : { mono, stereo, broken })
        waitForLoad (track);
    // The expected tooltip of the broken track is the loader's own message, so it is taken from
    // the runtime instead of being spelled out here.
    const auto* brokenRuntime = controller.findRuntime (Session::getTrackId (broken));
    ASSERT_NE (brokenRuntime, nullptr);
    ASSERT_TRUE (brokenRuntime->loadError.isNotEmpty());

    const struct
    {
        juce::ValueTree node;
        juce::String text;
        juce::uint32 colour;
        juce::String tooltip;
    } cases[] = {
        { mono, "Mono", 0xff9ba1a9, temp.dir.getChildFile ("Lead vocal.wav").getFullPathName() },
        { stereo, "Stereo", 0xff9ba1a9, temp.dir.getChildFile ("Backing.wav").getFullPathName() },
        { broken, "Load failed", 0xffff6b5e, brokenRuntime->loadError },
        { bus, "Bus - 0 tracks", 0xff9ba1a9, "Tracks play into this bus when their Output is set to \"Drums\"" },
    };
    for (const auto& c : cases)
    {
        // A fresh strip for each row shows that the constructor alone reads the current load
        // state; no updateInfo is needed for it.
        auto strip = stripFor (c.node);
        EXPECT_EQ (strip->infoLabel.getText(), c.text);
        EXPECT_EQ (textColourOf (strip->infoLabel), juce::Colour (c.colour)) << c.text;
        EXPECT_EQ (strip->infoLabel.getTooltip(), c.tooltip) << c.text;
    }

    // The early strip shows the loaded state once told.
    early->updateInfo();
    EXPECT_EQ (early->infoLabel.getText(), "Mono");

    auto busStrip = stripFor (bus);
    // The routings add up: each pass sends one more track to the bus, so the count goes 1, 2, 3,
    // with the singular for 1. The track that failed to load counts like the others.
    for (const auto& [node, expected] : { std::pair { mono, "Bus - 1 track" }, { stereo, "Bus - 2 tracks" }, { broken, "Bus - 3 tracks" } })
    {
        // The binding is const, so a copy is needed to call setProperty. A ValueTree copy refers
        // to the same node, so the write reaches the session.
        auto target = node;
        target.setProperty (ids::output, "bus", nullptr);
        busStrip->updateInfo();
        EXPECT_EQ (busStrip->infoLabel.getText(), expected);
    }
}

TEST_F (ChannelStripTest, ChainSummaryShortOnANarrowStripAndWholeOnTheWideOne)
{
    auto track = addNode (session, "t", "Bass", false);
    track.setProperty (ids::gateOn, true, nullptr);
    // ids::eqOn is left alone; one band switched on is enough for "EQ" to appear in the summary.
    track.setProperty (ParamIds::trackEqBand (0)[ParamIds::eqOn], true, nullptr);
    track.setProperty (ids::compOn, true, nullptr);
    track.setProperty (ids::satOn, true, nullptr);

    auto strip = stripFor (track);
    // The narrow strip names the first two effects of the chain and counts the rest: four are on,
    // two are named, so "+2".
    EXPECT_EQ (strip->chainLabel.getText(), "Gate" + dot + "EQ +2");
    EXPECT_EQ (textColourOf (strip->chainLabel), juce::Colour (palette::accent));

    selectNow ("t");
    EXPECT_TRUE (strip->isWide());
    EXPECT_EQ (strip->chainLabel.getText(), "Gate" + dot + "EQ" + dot + "Comp" + dot + "Sat");

    // No channel has this id; selecting it simply takes the selection away from "t", and the short
    // form returns.
    selectNow ("other");
    EXPECT_FALSE (strip->isWide());
    EXPECT_EQ (strip->chainLabel.getText(), "Gate" + dot + "EQ +2");

    // An effect switched off elsewhere (another view, undo) shows at once.
    track.setProperty (ids::compOn, false, nullptr);
    // Three effects are left, so one is unnamed. With saturation off as well, two remain, both are
    // named and the counter disappears.
    EXPECT_EQ (strip->chainLabel.getText(), "Gate" + dot + "EQ +1");
    track.setProperty (ids::satOn, false, nullptr);
    EXPECT_EQ (strip->chainLabel.getText(), "Gate" + dot + "EQ");
}

TEST_F (ChannelStripTest, KnobsDrivenByALineAreDimmedOnTracksOnly)
{
    auto track = addNode (session, "t", "Lead", false);
    auto bus = addNode (session, "b", "Bus", true);
    const auto line = AutomationLine::formatPoints ({ { 0.0, 0.5 }, { 2.0, -0.5 } });
    auto trackStrip = stripFor (track);
    auto busStrip = stripFor (bus);

    // Writes one character per knob in the order pan, reverb, delay: "x" for a disabled knob, "-"
    // for an enabled one. On the way it checks that the opacity agrees with the enabled state, so
    // the two can't drift apart.
    const auto dimmed = [] (ChannelStrip& strip)
    {
        juce::String s;
        for (auto* knob : { &strip.panKnob, &strip.reverbKnob, &strip.delayKnob })
        {
            const bool off = ! knob->isEnabled();
            // The component keeps its alpha in 8 bits.
            EXPECT_NEAR (knob->getAlpha(), off ? 0.35f : 1.0f, 0.5f / 255.0f);
            s << (off ? "x" : "-");
        }
        return s;
    };

    // The steps build on each other: each changes one property and leaves the other two as they
    // were. After the third step the text is "xxx"; the fourth frees only the pan knob and gives
    // "-xx".
    const struct
    {
        juce::Identifier property;
        juce::String value;
        const char* track;
    } steps[] = {
        { ids::autoPan, line, "x--" },
        { ids::autoReverb, line, "xx-" },
        { ids::autoDelay, line, "xxx" },
        { ids::autoPan, "", "-xx" },
        { ids::autoReverb, "", "--x" },
        { ids::autoDelay, "", "---" },
    };
    for (const auto& step : steps)
    {
        track.setProperty (step.property, step.value, nullptr);
        // The bus gets the same lines as the track, and its knobs must stay enabled at each step.
        bus.setProperty (step.property, step.value, nullptr);
        EXPECT_EQ (dimmed (*trackStrip), step.track) << step.property.toString() << " = " << step.value;
        EXPECT_EQ (dimmed (*busStrip), "---");
    }
    EXPECT_TRUE (trackStrip->fader.isEnabled()) << "the fader is never dimmed";
    EXPECT_FLOAT_EQ (trackStrip->fader.getAlpha(), 1.0f);
}

// Item ids start at 1, since a ComboBox uses 0 for no selection. Master is 1 and the buses follow
// from 2 in the order of getBusIds, so a bus's id is its index there plus 2: "b2" has index 1 and
// id 3.
TEST_F (ChannelStripTest, OutputListNamesEveryBusAndWritesOneStepPerChange)
{
    addNode (session, "b1", "Drums", true);
    // A bus without a name must still be recognisable in the list, where it appears as "Bus".
    auto unnamed = addNode (session, "b2", "", true);
    auto routed = addNode (session, "t1", "Kick", false, "b2");
    auto lost = addNode (session, "t2", "Snare", false, "gone");
    auto empty = addNode (session, "t3", "Hat", false);

    const auto items = [] (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));
        return texts.joinIntoString (",");
    };

    auto routedStrip = stripFor (routed);
    EXPECT_EQ (items (routedStrip->outputBox), "1:Master,2:Drums,3:Bus");
    EXPECT_EQ (routedStrip->getBusIds(), juce::StringArray ({ "b1", "b2" }));
    EXPECT_EQ (routedStrip->outputBox.getSelectedId(), 3);
    EXPECT_EQ (routedStrip->outputBox.getText(), "Bus");
    for (auto node : { lost, empty })
    {
        auto strip = stripFor (node);
        EXPECT_EQ (strip->outputBox.getSelectedId(), 1) << "an unknown or empty output is the master";
        EXPECT_EQ (strip->outputBox.getText(), "Master");
    }

    // A bus plays into the master only, so its list has that one item and is disabled.
    auto busStrip = stripFor (unnamed);
    EXPECT_EQ (items (busStrip->outputBox), "1:Master");
    EXPECT_EQ (busStrip->outputBox.getText(), "Master");
    EXPECT_FALSE (busStrip->outputBox.isEnabled());

    // Choosing in the list, as the box's menu does.
    routedStrip->outputBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (routed[ids::output].toString(), "b1");
    EXPECT_EQ (undoName(), "Change output");
    EXPECT_EQ (steps(), 1);
    routedStrip->outputBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (routed[ids::output].toString(), "");
    EXPECT_EQ (steps(), 2);

    session.undoManager.undo();
    EXPECT_EQ (routed[ids::output].toString(), "b1");
    EXPECT_EQ (routedStrip->outputBox.getSelectedId(), 2) << "undo shows on the list";
}

TEST_F (ChannelStripTest, RenameTrimsAndNeverEmpties)
{
    auto track = addNode (session, "t", "Vocal", false);
    auto bus = addNode (session, "b", "Group", true);
    // The first click selects the strip, which the page then widens.
    auto trackStrip = stripFor (track, 232);
    auto busStrip = stripFor (bus, 232);
    uitest::OnDesktop shownTrack (*trackStrip, { 100, 100, 232, 520 });
    uitest::OnDesktop shownBus (*busStrip, { 400, 100, 232, 520 });
    EXPECT_EQ (textColourOf (busStrip->nameLabel), juce::Colour (0xffb8c4c0));

    // A double-click opens the editor; Return stores what was typed.
    const auto type = [this] (ChannelStrip& strip, const juce::String& text)
    {
        // Selecting first means that the clicks below fall on a strip that is already wide.
        selectNow (strip.id);
        uitest::PeerMouse mouse (strip);
        const auto at = centreOf (strip, strip.nameLabel);
        // Two clicks at the same spot make up the double-click; the test below shows that a single
        // one opens no editor.
        mouse.click (at);
        mouse.click (at);
        auto* editor = strip.nameLabel.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr) << "a double-click edits the name";
        editor->setText (text, false);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        testing_support::settleMessages(); // the editor posts its Return
        EXPECT_EQ (strip.nameLabel.getCurrentTextEditor(), nullptr);
    };
    {
        selectNow ("t");
        uitest::PeerMouse mouse (*trackStrip);
        mouse.click (centreOf (*trackStrip, trackStrip->nameLabel));
        EXPECT_EQ (trackStrip->nameLabel.getCurrentTextEditor(), nullptr) << "one click does not edit";
        mouse.leave();
    }

    // Blanks alone trim to nothing, so the rename is refused and the node keeps "Vocal".
    type (*trackStrip, "   ");
    EXPECT_EQ (track[ids::name].toString(), "Vocal");
    EXPECT_EQ (trackStrip->nameLabel.getText(), "Vocal") << "the label shows the kept name again";

    type (*trackStrip, " Lead ");
    EXPECT_EQ (track[ids::name].toString(), "Lead");
    EXPECT_EQ (trackStrip->nameLabel.getText(), "Lead");
    EXPECT_EQ (undoName(), "Rename track");
    // The count is taken between the two renames, so the check below proves that the bus rename
    // added exactly one step.
    const int afterTrack = steps();

    type (*busStrip, "Choir");
    EXPECT_EQ (bus[ids::name].toString(), "Choir");
    EXPECT_EQ (undoName(), "Rename bus");
    EXPECT_EQ (steps(), afterTrack + 1);

    session.undoManager.undo();
    EXPECT_EQ (busStrip->nameLabel.getText(), "Group");
}

TEST_F (ChannelStripTest, ClicksOnButtonsAndFaderAreOneNamedStepEach)
{
    auto track = addNode (session, "t", "Lead", false);
    auto strip = stripFor (track, 92, 520);
    uitest::OnDesktop shown (*strip, { 100, 100, 92, 520 });
    uitest::PeerMouse mouse (*strip);

    // The rows hold references to the strip's own buttons, so the loop clicks and reads the real
    // ones. Undoing at the end of each pass gives the next button a clean start.
    const struct
    {
        juce::TextButton& button;
        juce::Identifier property;
        const char* name;
    } toggles[] = { { strip->muteButton, ids::mute, "Mute track" }, { strip->soloButton, ids::solo, "Solo track" } };
    for (const auto& t : toggles)
    {
        const int before = steps();
        mouse.click (centreOf (*strip, t.button));
        EXPECT_TRUE ((bool) track[t.property]) << t.name;
        EXPECT_TRUE (t.button.getToggleState());
        EXPECT_EQ (undoName(), t.name);
        EXPECT_EQ (steps(), before + 1);
        session.undoManager.undo();
        EXPECT_FALSE ((bool) track[t.property]) << t.name;
        EXPECT_FALSE (t.button.getToggleState()) << "undo shows on the button";
    }

    // A drag over the fader, however long, is one step; undo moves the fader back.
    const auto fader = strip->getLocalArea (&strip->fader, strip->fader.getLocalBounds());
    const float x = (float) fader.getCentreX();
    const int before = steps();
    mouse.move ({ x, (float) fader.getY() + 60.0f });
    mouse.press ({ x, (float) fader.getY() + 60.0f });
    // Twenty moves of 5 pixels go from 60 to 160 below the fader's top, where the button is
    // released. Each move may write the gain, yet the undo count must grow by one for the whole
    // gesture.
    for (int i = 1; i <= 20; ++i)
        mouse.drag ({ x, (float) fader.getY() + 60.0f + 5.0f * (float) i });
    mouse.release ({ x, (float) fader.getY() + 160.0f });
    const double dragged = track[ids::gainDb];
    // The exact value depends on the fader's scale, so the test asks only for a clear drop and
    // then for agreement between fader and node.
    EXPECT_LT (dragged, -1.0);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), dragged);
    EXPECT_EQ (undoName(), "Change volume");
    EXPECT_EQ (steps(), before + 1);
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ ((double) track[ids::gainDb], 0.0);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), 0.0);

    // An outside change moves the fader without writing a step.
    session.undoManager.clearUndoHistory();
    track.setProperty (ids::gainDb, -6.0, nullptr);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), -6.0);
    EXPECT_EQ (steps(), 0);

    // A double-click returns it to 0 dB as a step of its own.
    const auto thumb = juce::Point<float> (x, (float) fader.getY() + 40.0f);
    // The gain stands at -6 dB here, so ending at 0 can only come from the double-click's reset,
    // not from a value left over.
    mouse.click (thumb);
    mouse.click (thumb);
    EXPECT_DOUBLE_EQ ((double) track[ids::gainDb], 0.0);
    EXPECT_EQ (undoName(), "Change volume");
}

TEST_F (ChannelStripTest, AnUndoMidDragEndsTheFaderDragWithNothingMoreWritten)
{
    auto track = addNode (session, "t", "Lead", false);
    // Selected before the strip is built, so it is wide from the start and its fader takes the
    // mouse at once.
    selectNow ("t");
    auto strip = stripFor (track, 232, 520);
    uitest::OnDesktop shown (*strip, { 100, 100, 232, 520 });
    uitest::PeerMouse mouse (*strip);
    const float x = (float) strip->fader.getBounds().getCentreX();
    // Turns a gain into a height in the strip: getPositionOfValue counts from the slider's own
    // top, so the fader's y is added. Aiming by value keeps the test free of pixel numbers for the
    // scale.
    auto yOf = [&] (double value)
    { return (float) strip->fader.getY() + strip->fader.getPositionOfValue (value); };
    // Presses at one gain and moves to the other in ten equal parts, for instance 0.6 dB each from
    // 0 to -6. The button stays down, so the caller must release it, or can act in the middle of
    // the drag.
    auto dragFrom = [&] (double from, double to)
    {
        mouse.move ({ x, yOf (from) });
        mouse.press ({ x, yOf (from) });
        for (int i = 1; i <= 10; ++i)
            mouse.drag ({ x, yOf (from + (to - from) * i / 10.0) });
    };

    // A first drag, released: one step.
    dragFrom (0.0, -6.0);
    mouse.release ({ x, yOf (-6.0) });
    const double first = track[ids::gainDb];
    // The mouse path only approximates a value, so half a dB is allowed, and later checks compare
    // with what was really stored.
    ASSERT_NEAR (first, -6.0, 0.5);

    // A second drag, Ctrl+Z in the middle of it, the drag goes on.
    dragFrom (first, -12.0);
    // Makes sure the second drag has already written something; otherwise the undo below would
    // take back the first drag and the test would prove nothing.
    ASSERT_LT ((double) track[ids::gainDb], first - 3.0);
    // Counting starts after the drag's own writes and before the undo, so the undo's write is the
    // one that may be counted.
    uitest::WriteCounter writes (track, ids::gainDb);
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ ((double) track[ids::gainDb], first);
    // The mouse goes on from -13 to -22 dB with the button still down. The undo has ended the
    // drag, so none of these moves may reach the node.
    for (int i = 1; i <= 10; ++i)
        mouse.drag ({ x, yOf (-12.0 - i) });
    mouse.release ({ x, yOf (-22.0) });

    EXPECT_EQ (writes.writes, 1) << "only the undo itself";
    EXPECT_DOUBLE_EQ ((double) track[ids::gainDb], first);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), first) << "the released fader shows the song";
    EXPECT_EQ (session.undoManager.getUndoDescriptions(), juce::StringArray ({ "Change volume" }));
    // A new action would clear the redo list, so finding the undone drag still there shows that
    // the remaining moves and the release performed nothing through the undo manager.
    EXPECT_EQ (session.undoManager.getRedoDescriptions(), juce::StringArray ({ "Change volume" }));
    EXPECT_EQ (uitest::countUndoSteps (session.undoManager), 1) << "no unnamed step";

    // The next drag is a step of its own again.
    dragFrom (first, -3.0);
    mouse.release ({ x, yOf (-3.0) });
    EXPECT_GT ((double) track[ids::gainDb], first);
    // The new drag adds its step to the one from the first drag; the undone drag does not come
    // back into the undo list.
    EXPECT_EQ (session.undoManager.getUndoDescriptions(), juce::StringArray ({ "Change volume", "Change volume" }));
}

TEST_F (ChannelStripTest, AClickThatSelectsANarrowStripLeavesItsFaderAlone)
{
    auto track = addNode (session, "t", "Lead", false);
    track.setProperty (ids::gainDb, -6.0, nullptr);
    auto strip = stripFor (track, 92, 520);
    uitest::OnDesktop shown (*strip, { 100, 100, 92, 520 });
    uitest::PeerMouse mouse (*strip);
    const auto fader = strip->getLocalArea (&strip->fader, strip->fader.getLocalBounds());

    // Near the top, near the bottom and on the thumb's own height.
    for (const float fraction : { 0.05f, 0.5f, 0.95f })
    {
        // Each pass has to start unselected, because the click of the pass before selected the
        // strip and a wide strip's fader does react.
        selectNow ({});
        testing_support::settleMessages();
        ASSERT_FALSE (strip->isWide());
        const juce::Point<float> at ((float) fader.getCentreX(), (float) fader.getY() + fraction * (float) fader.getHeight());
        mouse.move (at);
        mouse.click (at);
        testing_support::settleMessages();
        EXPECT_EQ (selection.selectedId, "t") << fraction;
        EXPECT_DOUBLE_EQ ((double) track[ids::gainDb], -6.0) << fraction;
        EXPECT_DOUBLE_EQ (strip->fader.getValue(), -6.0) << fraction;
        EXPECT_EQ (uitest::countUndoSteps (session.undoManager), 0) << fraction;
    }

    // On the wide strip the fader takes the click as before.
    ASSERT_TRUE (strip->isWide());
    strip->setSize (232, 520);
    const auto wide = strip->getLocalArea (&strip->fader, strip->fader.getLocalBounds());
    // Nine tenths of the way down lies well below the height of -6 dB, so a click that is taken
    // must lower the gain.
    const juce::Point<float> low ((float) wide.getCentreX(), (float) wide.getY() + 0.9f * (float) wide.getHeight());
    mouse.move (low);
    mouse.click (low);
    EXPECT_LT ((double) track[ids::gainDb], -6.0);
    EXPECT_EQ (undoName(), "Change volume");
}

TEST_F (ChannelStripTest, EachWheelMoveAndEachTypedValueIsAStepOfItsOwn)
{
    auto track = addNode (session, "t", "Lead", false);
    auto strip = stripFor (track, 92, 520);
    uitest::OnDesktop shown (*strip, { 100, 100, 92, 520 });

    uitest::MouseEvents wheel (strip->fader);
    const auto middle = strip->fader.getLocalBounds().getCentre().toFloat();
    double last = 0.0;
    // The steps share one name, so the name can't tell them apart; the count must rise with each
    // move, and the gain must fall each time.
    for (int move = 1; move <= 3; ++move)
    {
        wheel.wheel (middle, -0.2f);
        EXPECT_EQ (steps(), move);
        EXPECT_EQ (undoName(), "Change volume");
        EXPECT_LT ((double) track[ids::gainDb], last);
        last = track[ids::gainDb];
    }

    // A value typed into the box under the fader.
    strip->fader.showTextBox();
    juce::TextEditor* editor = nullptr;
    // The slider keeps its value box as a child Label, and the text editor exists only while that
    // label is being edited, so it is looked up after showTextBox.
    for (auto* child : strip->fader.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("-4.5", false);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testing_support::settleMessages();
    EXPECT_NEAR ((double) track[ids::gainDb], -4.5, 1e-9);
    // Three wheel moves and the typed value make four; the undo below therefore goes back to the
    // third wheel move, not to 0 dB.
    EXPECT_EQ (steps(), 4);
    EXPECT_EQ (undoName(), "Change volume");

    session.undoManager.undo();
    EXPECT_DOUBLE_EQ ((double) track[ids::gainDb], last);
    EXPECT_DOUBLE_EQ (strip->fader.getValue(), last);
}

TEST_F (ChannelStripTest, AClickAnywhereSelectsAndTheSelectedStripWidens)
{
    auto track = addNode (session, "t", "Lead", false);
    auto strip = stripFor (track);
    uitest::OnDesktop shown (*strip, { 100, 100, 92, 520 });
    uitest::PeerMouse mouse (*strip);
    EXPECT_FALSE (strip->removeButton.isVisible());
    EXPECT_FALSE (strip->panKnob.isVisible());
    // The narrow strip has no pan knob and keeps an area for a pan indicator instead; the wide one
    // has the knob and an empty indicator area.
    EXPECT_FALSE (strip->getPanIndicatorArea().isEmpty());

    // The list's type is spelled out because the children have different classes, from which a
    // braced list can't deduce a common pointer type.
    for (auto* child : std::initializer_list<juce::Component*> { &strip->meter, &strip->infoLabel, &strip->nameLabel })
    {
        // Clearing the selection before each click makes sure that this child, not the one before,
        // did the selecting.
        selectNow ({});
        mouse.click (centreOf (*strip, *child));
        EXPECT_EQ (selection.selectedId, "t");
    }
    testing_support::settleMessages();
    EXPECT_TRUE (strip->isWide());
    strip->setSize (232, 520);
    EXPECT_TRUE (strip->removeButton.isVisible());
    EXPECT_TRUE (strip->outputBox.isVisible());
    EXPECT_TRUE (strip->getPanIndicatorArea().isEmpty());
    EXPECT_EQ (strip->fader.findColour (juce::Slider::thumbColourId), juce::Colour (palette::accent));
}

// Taking the bus away involves four changes, the removal itself and the output of three tracks,
// and one undo must bring them back together.
TEST_F (ChannelStripTest, RemoveButtonTakesABusAndItsRoutingInOneStep)
{
    auto bus = addNode (session, "b", "Drums", true);
    for (const auto* id : { "k", "s", "h" })
        addNode (session, id, id, false, "b");
    // No settling is needed here, as the strip is built after the selection and starts from it.
    selection.select ("b");
    auto strip = stripFor (bus, 232, 520);
    uitest::OnDesktop shown (*strip, { 100, 100, 232, 520 });
    EXPECT_EQ (strip->infoLabel.getText(), "Bus - 3 tracks");

    uitest::PeerMouse mouse (*strip);
    mouse.click (centreOf (*strip, strip->removeButton));
    EXPECT_FALSE (bus.getParent().isValid());
    EXPECT_EQ (undoName(), "Remove bus");
    EXPECT_EQ (steps(), 1);
    for (const auto& child : session.tree)
        EXPECT_EQ (child[ids::output].toString(), "");

    // A second click on the strip that is about to go does nothing.
    mouse.click (centreOf (*strip, strip->removeButton));
    EXPECT_EQ (steps(), 1);

    session.undoManager.undo();
    // Undo has to restore the position as well: the bus was added first, so it returns to index 0
    // with its three tracks behind it.
    EXPECT_EQ (session.tree.indexOf (bus), 0);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ (session.tree.getChild (i)[ids::output].toString(), "b");
}

TEST_F (ChannelStripTest, NarrowAndWideLayouts)
{
    auto track = addNode (session, "t", "Lead", false);
    auto strip = stripFor (track, 92, 520);
    // 92 less a margin of 8 on each side leaves 76. The two buttons fill it as 34 + 8 + 34, and
    // the fader row as 58 + 2 + 16.
    EXPECT_EQ (strip->nameLabel.getWidth(), 76) << "inner width";
    EXPECT_EQ (strip->muteButton.getWidth(), 34);
    EXPECT_EQ (strip->soloButton.getWidth(), 34);
    EXPECT_EQ (strip->fader.getWidth(), 58);
    EXPECT_EQ (strip->meter.getWidth(), 16);
    EXPECT_EQ (strip->meter.getX(), strip->fader.getRight() + 2);

    selectNow ("t");
    strip->setSize (232, 520);
    // The name gives up 22 pixels to the remove button, which leaves it 112 of the column's 134.
    EXPECT_EQ (strip->nameLabel.getWidth() + 22, 134) << "left column";
    EXPECT_EQ (strip->outputBox.getWidth(), 134);
    EXPECT_EQ (strip->panKnob.getWidth(), 70);
    // The column starts at x 12, so the knob stands at 12 + 32 = 44. The reverb and delay knobs
    // share the full width, 67 each.
    EXPECT_EQ (strip->panKnob.getX() - 12, (134 - 70) / 2) << "centred in the column";
    EXPECT_EQ (strip->reverbKnob.getWidth(), 67);
    EXPECT_EQ (strip->delayKnob.getWidth(), 67);
    // The button ends at 124 + 22 = 146, which is the column's right edge, 12 + 134.
    EXPECT_EQ (strip->removeButton.getBounds(), Rect (124, 14, 22, 22));
}
