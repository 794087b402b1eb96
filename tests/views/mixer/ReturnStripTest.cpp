/*
 * Drives the delay and reverb strips with simulated mouse and keyboard input and compares what the
 * controls show, what the session tree holds and how many undo steps exist. The fixture builds
 * both strips on the shared session and engine view, so a knob edit reaches the tree, and a tree
 * write or undo comes back to the knob. Writes made with a null undo manager stand for loaded
 * state and add no step. The last tests check the layout against mixerlayout and the painted
 * pixels of both strips.
 */
#include "StripFixture.h"

#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "offline/GenrePreset.h"
#include "ui/MouseEvents.h"
#include "ui/PeerMouse.h"
#include "views/mixer/MixerLayout.h"
#include "views/mixer/ReturnStrip.h"

namespace
{
using strippictures::pixelIs;
using striptest::shownText;

class ReturnStripTest : public striptest::StripFixture
{
protected:
    void SetUp() override
    {
        striptest::StripFixture::SetUp();
        // The strips are made after the base SetUp and dropped before the base TearDown, so they
        // live wholly inside what the base fixture prepares.
        delay = std::make_unique<DelayStrip> (session, engineView);
        reverb = std::make_unique<ReverbStrip> (session, engineView);
        delay->setBounds (0, 0, 200, 260);
        reverb->setBounds (0, 0, 200, 330);
    }

    void TearDown() override
    {
        delay.reset();
        reverb.reset();
        striptest::StripFixture::TearDown();
    }

    // Turns the knob upwards a pixel at a time until it shows at least the value.
    void dragUpTo (ParamKnob& knob, double target)
    {
        // One press and one release enclose all the moves, so the knob sees a single gesture,
        // however many values it passes. The loop ends at the first value at or above the target,
        // which may overshoot by what one pixel is worth.
        uitest::MouseEvents mouse (knob.slider);
        const auto start = knob.slider.getLocalBounds().toFloat().getCentre();
        mouse.press (start);
        auto at = start;
        // The limit of 600 moves ends the loop for a target the knob cannot reach; the caller's
        // own check on the value then fails.
        for (int i = 0; i < 600 && knob.slider.getValue() < target; ++i)
        {
            at = at.translated (0.0f, -1.0f);
            mouse.drag (at);
        }
        mouse.release (at);
    }

    std::unique_ptr<DelayStrip> delay;
    std::unique_ptr<ReverbStrip> reverb;
};
} // namespace

TEST_F (ReturnStripTest, ANewProjectShowsWhatTheEngineUses)
{
    struct Row
    {
        ParamKnob& knob;
        const char* caption;
        const char* text;
        // Values are in the knob's own unit, not always the one shown: "35 %" is 0.35 and "6.00
        // kHz" is 6000.
        double value;
    };
    const Row rows[] = {
        { delay->timeKnob, "Time", "350 ms", 350.0 },
        { delay->feedbackKnob, "Feedback", "35 %", (double) 0.35f },
        { delay->highCutKnob, "High cut", "6.00 kHz", 6000.0 },
        { delay->levelKnob, "Level", "0.0 dB", 0.0 },
        { reverb->decayKnob, "Decay", "1.80 s", (double) 1.8f },
        { reverb->sizeKnob, "Size", "50 %", 0.5 },
        { reverb->preDelayKnob, "Pre-delay", "20 ms", 20.0 },
        { reverb->dampingKnob, "Damping", "50 %", 0.5 },
        { reverb->lowCutKnob, "Low cut", "150 Hz", 150.0 },
        { reverb->levelKnob, "Level", "0.0 dB", 0.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.caption);
        EXPECT_EQ (row.knob.caption.getText(), row.caption);
        EXPECT_EQ (shownText (row.knob.slider), row.text);
        EXPECT_NEAR (row.knob.slider.getValue(), row.value, 1.0e-6); // the knob's step rounds 0.35f
        EXPECT_TRUE (row.knob.isVisible());
    }

    EXPECT_TRUE (delay->onToggle.getToggleState());
    EXPECT_FALSE (delay->pingPongToggle.getToggleState());
    EXPECT_TRUE (reverb->onToggle.getToggleState());
    // The switches keep their names in both states.
    EXPECT_EQ (delay->onToggle.getButtonText(), "On");
    EXPECT_EQ (delay->pingPongToggle.getButtonText(), "Ping-pong");
    EXPECT_EQ (reverb->onToggle.getButtonText(), "On");

    // Showing the defaults wrote nothing.
    EXPECT_TRUE (session.tree.isEquivalentTo (Session().tree));
    EXPECT_FALSE (session.undoManager.canUndo());
}

TEST_F (ReturnStripTest, SwitchesAndMetersCarryTheirColoursAndTips)
{
    struct Row
    {
        ParamToggle& toggle;
        juce::uint32 onColour;
        const char* tooltip;
    };
    const Row rows[] = {
        { delay->onToggle, 0xff3d9ac2, "Switch the delay on or off for the whole mix" },
        { delay->pingPongToggle, 0xff3d9ac2, "Ping-pong: the echoes bounce between left and right" },
        { reverb->onToggle, 0xff8c6fd6, "Switch the reverb on or off for the whole mix" },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (row.toggle.findColour (juce::TextButton::buttonOnColourId).getARGB(), row.onColour);
        EXPECT_EQ (row.toggle.getTooltip(), row.tooltip);
    }
    EXPECT_EQ (delay->meter.getTooltip(), "Level of the echoes coming back into the mix");
    EXPECT_EQ (reverb->meter.getTooltip(), "Level of the reverb coming back into the mix");
    EXPECT_EQ (delay->timeKnob.slider.getTooltip(), "Time: the gap between the echoes");
    EXPECT_EQ (reverb->lowCutKnob.slider.getTooltip(), "Low cut: keeps bass below this frequency out of the reverb");
}

TEST_F (ReturnStripTest, EachSwitchClickIsOneStep)
{
    struct Row
    {
        ParamToggle& toggle;
        juce::Identifier property;
        // State after one click on a new project, and so the opposite of the default that undo has
        // to bring back.
        bool after;
    };
    const Row rows[] = {
        { delay->onToggle, ids::delayOn, false },
        { delay->pingPongToggle, ids::delayPingPong, true },
        { reverb->onToggle, ids::reverbOn, false },
    };
    int steps = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.property.toString());
        uitest::MouseEvents (row.toggle).click (row.toggle.getLocalBounds().toFloat().getCentre());
        EXPECT_EQ ((bool) session.tree[row.property], row.after);
        EXPECT_EQ (row.toggle.getToggleState(), row.after);
        // The count rises by exactly one per click, so neither a second step from the same click
        // nor a merge with the previous click passes.
        EXPECT_EQ (undoSteps(), ++steps);
    }
    // Undo puts every switch back.
    while (session.undoManager.undo())
    {
    }
    for (const auto& row : rows)
        EXPECT_EQ (row.toggle.getToggleState(), ! row.after);
}

TEST_F (ReturnStripTest, DraggingTimeFrom350To500IsOneStep)
{
    // Counts the writes to this one property from here on, so the many values of the drag can be
    // set against the single undo step.
    uitest::WriteCounter writes (session.tree, ids::delayTime);
    dragUpTo (delay->timeKnob, 500.0);

    const double dragged = delay->timeKnob.slider.getValue();
    EXPECT_GE (dragged, 500.0);
    // The drag stops at the first value from 500 up, so this bound allows the last one-pixel move
    // less than 30 ms of overshoot.
    EXPECT_LT (dragged, 530.0);
    EXPECT_DOUBLE_EQ (props::readDouble (session.tree, ids::delayTime, 0.0), dragged);
    EXPECT_GT (writes.writes, 1); // the drag went through many values...
    EXPECT_EQ (undoSteps(), 1);   // ...all in one step

    session.undoManager.undo();
    // The property was absent before the drag, so undo removes it instead of storing 350; the knob
    // then has to show its default by itself.
    EXPECT_FALSE (session.tree.hasProperty (ids::delayTime));
    EXPECT_DOUBLE_EQ (delay->timeKnob.slider.getValue(), 350.0);
    EXPECT_EQ (shownText (delay->timeKnob.slider), "350 ms");
}

TEST_F (ReturnStripTest, AClickWithoutMovementIsNoEdit)
{
    // Logarithmic knobs included: their value comes back from the travel a hair off.
    session.tree.setProperty (ids::delayTime, 800.0, nullptr);
    for (auto* knob : { &delay->timeKnob, &delay->highCutKnob, &delay->feedbackKnob, &reverb->lowCutKnob,
                        &reverb->decayKnob, &reverb->levelKnob })
    {
        SCOPED_TRACE (knob->caption.getText());
        uitest::MouseEvents (knob->slider).click (knob->slider.getLocalBounds().toFloat().getCentre());
        EXPECT_EQ (undoSteps(), 0);
    }
    // A fresh session given the same 800 ms is the yardstick: a property written by a click, even
    // with its default value, would make the trees differ.
    EXPECT_TRUE (session.tree.isEquivalentTo (Session().tree.setProperty (ids::delayTime, 800.0, nullptr)));
}

TEST_F (ReturnStripTest, ADoubleClickWritesTheDefaultAsAStep)
{
    // As a loaded project would have them.
    session.tree.setProperty (ids::delayTime, 800.0, nullptr);
    // No undo manager here, so the history is still empty and the double-clicks below count from
    // one.
    session.tree.setProperty (ids::reverbDecay, 4.0, nullptr);
    EXPECT_EQ (shownText (delay->timeKnob.slider), "800 ms");

    const auto centre = delay->timeKnob.slider.getLocalBounds().toFloat().getCentre();
    uitest::MouseEvents (delay->timeKnob.slider).doubleClick (centre);
    EXPECT_DOUBLE_EQ ((double) session.tree[ids::delayTime], 350.0);
    EXPECT_EQ (undoSteps(), 1);

    uitest::MouseEvents (reverb->decayKnob.slider).doubleClick (centre);
    EXPECT_DOUBLE_EQ ((double) session.tree[ids::reverbDecay], (double) 1.8f);
    EXPECT_EQ (shownText (reverb->decayKnob.slider), "1.80 s");
    EXPECT_EQ (undoSteps(), 2);

    session.undoManager.undo();
    session.undoManager.undo();
    EXPECT_EQ (shownText (delay->timeKnob.slider), "800 ms");
    EXPECT_EQ (shownText (reverb->decayKnob.slider), "4.00 s");
}

TEST_F (ReturnStripTest, TypedValuesAreHeldToTheKnobsRange)
{
    // Typing needs the keyboard focus, so the strips are on screen.
    uitest::OnDesktop shownDelay (*delay, { 100, 100, 200, 260 });
    uitest::OnDesktop shownReverb (*reverb, { 320, 100, 200, 330 });
    struct Row
    {
        ParamKnob& knob;
        juce::Identifier property;
        const char* typed;
        // What the tree holds after limiting: "95 %" is read as 0.95 and stops at 0.9, "-20" stops
        // at 0.
        double stored;
        const char* shown;
    };
    const Row rows[] = {
        // The echoes must always die away.
        { delay->feedbackKnob, ids::delayFeedback, "95 %", 0.9, "90 %" },
        { delay->timeKnob, ids::delayTime, "5000", 2000.0, "2000 ms" },
        { delay->highCutKnob, ids::delayHighCut, "2.5k", 2500.0, "2.50 kHz" },
        { reverb->preDelayKnob, ids::reverbPreDelay, "-20", 0.0, "0 ms" },
        { reverb->levelKnob, ids::reverbLevel, "12 dB", 6.0, "+6.0 dB" },
    };
    int steps = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        ASSERT_TRUE (striptest::typeInto (row.knob.slider, row.typed));
        // The fallback -1.0 is no row's stored value, so a property that was never written fails,
        // which matters most for the pre-delay's 0.0.
        EXPECT_DOUBLE_EQ (props::readDouble (session.tree, row.property, -1.0), row.stored);
        EXPECT_EQ (shownText (row.knob.slider), row.shown);
        EXPECT_EQ (undoSteps(), ++steps);
    }
}

TEST_F (ReturnStripTest, UndoingAGenrePresetMovesTheReverbKnobsWithoutWriting)
{
    const auto preset = genrepreset::sharedReverb (genrepreset::presetFor (genrepreset::rock));
    const std::pair<juce::Identifier, double> values[] = {
        { ids::reverbDecay, preset.decay },
        { ids::reverbSize, preset.size },
        { ids::reverbPreDelay, preset.preDelay },
        { ids::reverbDamping, preset.damping },
        { ids::reverbLowCut, preset.lowCut },
        { ids::reverbLevel, preset.level },
    };
    // All six writes fall in this one transaction, so a single undo takes the whole preset back.
    session.undoManager.beginNewTransaction ("Genre preset: Rock");
    for (const auto& [property, value] : values)
        session.tree.setProperty (property, value, &session.undoManager);
    // Closes the preset's step, so an undoable write made by a knob in answer would start another
    // one and show in the history below.
    session.undoManager.beginNewTransaction();

    // Same order as values above and defaults below, because the index i pairs the three lists.
    ParamKnob* knobs[] = { &reverb->decayKnob, &reverb->sizeKnob, &reverb->preDelayKnob,
                           &reverb->dampingKnob, &reverb->lowCutKnob, &reverb->levelKnob };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (knobs[i]->slider.getValue(), values[i].second, 1.0e-6) << values[i].first.toString();
    // The preset differs from a new project's reverb, so undo has something to move.
    EXPECT_NE (preset.decay, ReverbSettings {}.decay);

    // The counters start after the preset was applied, so they see only what undo does. Each sits
    // behind a unique_ptr, which keeps its address fixed while the vector grows.
    std::vector<std::unique_ptr<uitest::WriteCounter>> writes;
    for (const auto& value : values)
        writes.push_back (std::make_unique<uitest::WriteCounter> (session.tree, value.first));

    session.undoManager.undo();
    const ReverbSettings fresh;
    const double defaults[] = { fresh.decay, fresh.size, fresh.preDelay, fresh.damping, fresh.lowCut, fresh.level };
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (values[i].first.toString());
        EXPECT_DOUBLE_EQ (knobs[i]->slider.getValue(), defaults[i]);
        EXPECT_FALSE (session.tree.hasProperty (values[i].first));
        EXPECT_EQ (writes[(size_t) i]->writes, 1); // the undo itself, nothing written back
    }
    EXPECT_FALSE (session.undoManager.canUndo());
    // A new undoable write after the undo would clear the redo history, so this too would reveal a
    // knob writing back.
    EXPECT_TRUE (session.undoManager.canRedo());
    EXPECT_EQ (shownText (reverb->decayKnob.slider), "1.80 s");
}

TEST_F (ReturnStripTest, ControlsTakeTheirPlacesAtAnySize)
{
    // Sizes run from roomy to nothing: 120 by 90 is tight, and 0 by 0 is the size of a component
    // not yet laid out.
    for (const auto size : { juce::Point<int> (200, 150), juce::Point<int> (200, 330), juce::Point<int> (120, 90),
                             juce::Point<int> (0, 0) })
    {
        SCOPED_TRACE (size.toString());
        delay->setSize (size.x, size.y);
        reverb->setSize (size.x, size.y);
        // The expected places come from the layout function itself, so this loop checks that each
        // control is given its own rectangle; the fixed numbers below check the layout.
        const auto d = mixerlayout::delayStrip (size.x, size.y);
        EXPECT_EQ (delay->onToggle.getBounds(), d.on);
        EXPECT_EQ (delay->pingPongToggle.getBounds(), d.pingPong);
        EXPECT_EQ (delay->timeKnob.getBounds(), d.time);
        EXPECT_EQ (delay->feedbackKnob.getBounds(), d.feedback);
        EXPECT_EQ (delay->highCutKnob.getBounds(), d.highCut);
        EXPECT_EQ (delay->levelKnob.getBounds(), d.level);
        EXPECT_EQ (delay->meter.getBounds(), d.meter);

        const auto r = mixerlayout::reverbStrip (size.x, size.y);
        EXPECT_EQ (reverb->onToggle.getBounds(), r.on);
        EXPECT_EQ (reverb->decayKnob.getBounds(), r.decay);
        EXPECT_EQ (reverb->sizeKnob.getBounds(), r.size);
        EXPECT_EQ (reverb->preDelayKnob.getBounds(), r.preDelay);
        EXPECT_EQ (reverb->dampingKnob.getBounds(), r.damping);
        EXPECT_EQ (reverb->lowCutKnob.getBounds(), r.lowCut);
        EXPECT_EQ (reverb->levelKnob.getBounds(), r.level);
        EXPECT_EQ (reverb->meter.getBounds(), r.meter);
    }

    // 150 px high: the rows get what the 68 px header leaves, 78 at most.
    reverb->setSize (200, 150);
    EXPECT_EQ (reverb->decayKnob.getY(), 68);
    // Three rows of 23 px end at 137 and the delay's two rows of 35 px, below, at 138, so both fit
    // in 150.
    EXPECT_EQ (reverb->levelKnob.getBottom(), 68 + 3 * 23);
    for (auto* knob : { &reverb->decayKnob, &reverb->preDelayKnob, &reverb->lowCutKnob })
        EXPECT_LE (knob->getHeight(), 78);
    delay->setSize (200, 150);
    EXPECT_EQ (delay->timeKnob.getBounds(), juce::Rectangle<int> (10, 68, 79, 35));
    EXPECT_EQ (delay->highCutKnob.getBottom(), 68 + 2 * 35);
}

TEST_F (ReturnStripTest, PictureOfBothStrips)
{
    striptest::Page page;
    page.setSize (440, 360);
    // Both strips become children of the page, so the bounds set next are in page coordinates,
    // which are also the picture's. The page does not own them; the fixture's pointers still do.
    page.addAndMakeVisible (*delay);
    page.addAndMakeVisible (*reverb);
    delay->setBounds (10, 10, 200, 260);
    reverb->setBounds (224, 10, 200, 330);
    delay->meter.setLevels (0.5f, 0.5f); // -6 dB: the bars' low part lights
    // The switch-off goes through the tree, not a click, so the picture also shows that the strip
    // follows the session.
    session.tree.setProperty (ids::reverbOn, false, nullptr);

    const auto image = strippictures::snapshot (page);
    ASSERT_TRUE (testing_support::writeScreenshot (image, "mixer-return-strips.png"));

    const juce::Colour controlFace (palette::control);
    // A lit button's face is the control colour moved 20 % towards the switch's own colour, not
    // the full colour.
    const auto lit = [&] (juce::uint32 on)
    { return controlFace.interpolatedWith (juce::Colour (on), 0.2f); };
    // The off face is read from Ping-pong, which is off by default, and is expected of the
    // reverb's switched-off On button as well.
    const auto darkFace = delay->pingPongToggle.findColour (juce::TextButton::buttonColourId);

    for (auto* strip : { static_cast<juce::Component*> (delay.get()), static_cast<juce::Component*> (reverb.get()) })
    {
        const auto b = strip->getBounds();
        EXPECT_TRUE (pixelIs (image, "strip ground", b.getX() + 5, b.getCentreY(), juce::Colour (palette::busPanel)));
        EXPECT_TRUE (pixelIs (image, "left edge", b.getX(), b.getCentreY(), juce::Colour (palette::separator)));
        EXPECT_TRUE (pixelIs (image, "right edge", b.getRight() - 1, b.getCentreY(), juce::Colour (palette::separator)));
        EXPECT_TRUE (pixelIs (image, "rounded corner", b.getX() + 1, b.getY() + 1, juce::Colour (palette::page)));
        // The title in light ink.
        const auto title = strip->getChildComponent (0)->getBounds() + b.getPosition();
        // The title is looked up as the strip's first child, so it has to be added before the
        // other controls. More than 20 light pixels count as drawn text.
        EXPECT_GT (testing_support::countInk (image, title, [] (juce::Colour c)
                                              { return testing_support::lighterThan (c, 0.6f); }),
                   20);
    }
    // The delay ends at x 210 and the reverb starts at 224, so 215 falls in the gap.
    EXPECT_TRUE (pixelIs (image, "page", 215, 5, juce::Colour (palette::page)));

    // Adds the control's place in its strip to the strip's place on the page, then goes dx px in
    // from the left at half height. This works for direct children of a strip only.
    const auto at = [] (const juce::Component& c, int dx)
    { return c.getBoundsInParent().getPosition() + c.getParentComponent()->getPosition() + juce::Point<int> (dx, c.getHeight() / 2); };
    const auto delayOn = at (delay->onToggle, 4);
    EXPECT_TRUE (pixelIs (image, "delay On lit", delayOn.x, delayOn.y, lit (palette::delayOn)));
    const auto pingPong = at (delay->pingPongToggle, 4);
    EXPECT_TRUE (pixelIs (image, "Ping-pong dark", pingPong.x, pingPong.y, darkFace));
    const auto reverbOn = at (reverb->onToggle, 4);
    EXPECT_TRUE (pixelIs (image, "reverb On dark after a switch-off", reverbOn.x, reverbOn.y, darkFace));

    // The delay meter lit at the bottom, the reverb meter an empty well.
    const auto delayMeter = delay->meter.getBounds() + delay->getPosition();
    EXPECT_TRUE (pixelIs (image, "delay meter low zone", delayMeter.getX() + 3, delayMeter.getBottom() - 3,
                          juce::Colour (palette::accent)));
    // No levels were set on this meter, so the spot that is lit on the delay's shows the bare well
    // here.
    const auto reverbMeter = reverb->meter.getBounds() + reverb->getPosition();
    EXPECT_TRUE (pixelIs (image, "reverb meter well", reverbMeter.getX() + 3, reverbMeter.getBottom() - 3,
                          juce::Colour (palette::well)));
}
