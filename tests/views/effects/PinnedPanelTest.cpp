/*
 * Tests how the track editor keeps one pinned effect visible in a side panel while another effect
 * is shown. Each test builds an editor over a track or bus node, changes the pin, the shown
 * effect, a knob or the meter, then reads the result back through Access. The shown and pinned
 * effects are static members of Content, so they outlive an editor and are shared by successive
 * ones. Status text and the panel's reduction are read after refreshStatus(), so a change to a
 * property or meter is followed by that call before it is checked.
 */
#include "EffectsFixture.h"

#include "model/PropertyReading.h"
#include "ui/MouseEvents.h"
#include "ui/Palette.h"

namespace
{
using Content = TrackEditorPanel::Content;

// Adds to the common effects fixture a way to start an editor with a chosen shown and pinned
// effect. Both are plain integers, and -1 is the value left after unpinning.
class PinnedFixture : public EffectsFixture
{
protected:
    std::unique_ptr<Content> editorFor (const juce::ValueTree& node, int shown, int pinned, int width = 1328, int height = 330)
    {
        // Both statics are written before the editor is constructed, so it starts in the requested
        // state and nothing carries over from an earlier test. Every caller therefore has to give
        // both values.
        Content::shownEffect = shown;
        Content::pinnedEffect = pinned;
        auto editor = std::make_unique<Content> (node, session, controller, engineView);
        editor->setBounds (0, 0, width, height);
        editor->setVisible (true);
        return editor;
    }

    // The point is in the component's own coordinates, so the click lands in its middle wherever
    // the layout has placed it.
    static void click (juce::Component& c) { uitest::MouseEvents (c).click (c.getLocalBounds().getCentre().toFloat()); }
};

using Pinned = PinnedFixture;

::testing::AssertionResult panelPixelIs (const juce::Image& image, const char* where, juce::Point<int> p, juce::Colour expected,
                                         int tolerance = 2)
{
    // The assertion result is returned rather than a bool, so that EXPECT_TRUE can print the place
    // name and pixel position appended on failure.
    auto result = testing_support::coloursNear (image.getPixelAt (p.x, p.y), expected, tolerance);
    if (! result)
        result << " at " << where << " (" << p.x << ", " << p.y << ")";
    return result;
}
} // namespace

TEST_F (Pinned, PinningTheShownEffectOnlyLightsItsMarkAndOpenShowsIt)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track, 5, -1);
    // Measured while effect 5 is both shown and pinned, which leaves the panel hidden. This is the
    // full width that the later checks compare against, with and without the 244 px taken by the
    // panel.
    const int wide = Access::sectionDescription (*editor).getWidth();
    Access::chainList (*editor).onPin (5);
    EXPECT_EQ (Content::pinnedEffect, 5);
    EXPECT_EQ (Access::chainList (*editor).getPinned(), 5);
    EXPECT_TRUE (Access::pinnedArea (*editor).isEmpty());
    EXPECT_FALSE (Access::openButton (*editor).isVisible());

    // Another effect shown: the panel appears, the main area 244 px narrower.
    editor->showEffect (2);
    EXPECT_FALSE (Access::pinnedArea (*editor).isEmpty());
    EXPECT_TRUE (Access::openButton (*editor).isVisible());
    EXPECT_EQ (Access::sectionDescription (*editor).getWidth(), wide - 244);
    EXPECT_EQ (Access::pinnedTitle (*editor).getText(), "Compressor");

    click (Access::openButton (*editor));
    EXPECT_EQ (Content::shownEffect, 5);
    EXPECT_TRUE (Access::pinnedArea (*editor).isEmpty()) << "the pinned effect shown hides the panel";

    // Opening the pinned effect hid the panel, so another effect must be shown again before the
    // unpin button can be clicked.
    editor->showEffect (2);
    click (Access::unpinButton (*editor));
    EXPECT_EQ (Content::pinnedEffect, -1);
    EXPECT_TRUE (Access::pinnedArea (*editor).isEmpty());
    EXPECT_EQ (Access::sectionDescription (*editor).getWidth(), wide);
    EXPECT_FALSE (Access::unpinButton (*editor).isVisible());
}

TEST_F (Pinned, NoiseReductionPinnedIsHiddenOnABus)
{
    auto track = addNode ("a", "Vocal");
    auto bus = addNode ("b", "Drums", true);
    // Effect 0 is pinned while 3 is shown, so the panel is hidden because the node is a bus and
    // not because the two effects are the same. The same pair on the track below does show it.
    auto busEditor = editorFor (bus, 3, 0);
    EXPECT_TRUE (Access::pinnedArea (*busEditor).isEmpty());
    EXPECT_EQ (Access::pinnedKnob (*busEditor, 0)->isVisible(), false);
    // The bus editor is destroyed first, since the next editorFor call rewrites the statics it
    // shares.
    busEditor.reset();
    auto trackEditor = editorFor (track, 3, 0);
    EXPECT_FALSE (Access::pinnedArea (*trackEditor).isEmpty());
    EXPECT_EQ (Access::pinnedTitle (*trackEditor).getText(), "Noise reduction");
    EXPECT_EQ (Access::pinnedKnob (*trackEditor, 0)->caption.getText(), "Reduction");
    EXPECT_EQ (Access::pinnedKnob (*trackEditor, 1)->caption.getText(), "Threshold");
}

TEST_F (Pinned, TheCopyAndTheSectionsKnobMoveTogether)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track, 3, 5);
    auto* copy = Access::pinnedKnob (*editor, 0);
    ASSERT_NE (copy, nullptr);
    EXPECT_TRUE (copy->isVisible());
    EXPECT_EQ (copy->caption.getText(), "Threshold");
    EXPECT_EQ (Access::pinnedKnob (*editor, 1)->caption.getText(), "Ratio");
    auto* source = Access::knobs (*editor, 5)[0];
    EXPECT_EQ (copy->slider.getMinimum(), source->slider.getMinimum());
    EXPECT_EQ (copy->slider.getTooltip(), source->slider.getTooltip());
    // Equal text for the same value shows that the copy formats numbers as the section's knob
    // does, beyond sharing its range and tooltip.
    EXPECT_EQ (copy->slider.getTextFromValue (-12.0), source->slider.getTextFromValue (-12.0));

    uitest::MouseEvents mouse (copy->slider);
    const auto c = copy->slider.getLocalBounds().toFloat().getCentre();
    mouse.press (c);
    // Eight drags of 5 px each end 40 px above the centre, where the release also happens, so
    // letting go adds no further movement.
    for (int i = 1; i <= 8; ++i)
        mouse.drag (c.translated (0.0f, -5.0f * (float) i));
    mouse.release (c.translated (0.0f, -40.0f));
    // The fallback of -18 is also the value both sliders return to after the undo. The strict
    // comparison below thus fails if the drag left the threshold unchanged.
    const double turned = props::readDouble (track, ids::compThreshold, -18.0);
    EXPECT_GT (turned, -18.0);
    EXPECT_DOUBLE_EQ (source->slider.getValue(), turned);
    // The whole gesture has to count as one undo step despite its eight moves; otherwise the
    // single undo below would not bring both sliders back to -18.
    EXPECT_EQ (steps(), 1);
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (source->slider.getValue(), -18.0);
    EXPECT_DOUBLE_EQ (copy->slider.getValue(), -18.0);
}

TEST_F (Pinned, KnobsBarsAndStatusByKind)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track, 3, 6);
    EXPECT_EQ (Access::pinnedKnob (*editor, 0)->caption.getText(), "Drive");
    EXPECT_EQ (Access::pinnedKnob (*editor, 1)->caption.getText(), "Mix");
    EXPECT_TRUE (Access::pinnedMeterArea (*editor).isEmpty()) << "saturation has no bar";
    editor->refreshStatus();
    EXPECT_EQ (Access::pinnedStatus (*editor).getText(), "Off");
    // Passing a null undo manager sets the property without recording an undo step.
    track.setProperty (ids::satOn, true, nullptr);
    editor->refreshStatus();
    EXPECT_EQ (Access::pinnedStatus (*editor).getText(), "Drive +12.0 dB");

    editor->setPinnedEffect (7);
    EXPECT_EQ (Access::pinnedKnob (*editor, 0)->caption.getText(), "Amount");
    // Effect 7 has a single knob, so the second slot gives null. Code that walks the slots must
    // check for that.
    EXPECT_EQ (Access::pinnedKnob (*editor, 1), nullptr);
    const auto amount = Access::pinnedKnob (*editor, 0)->getBounds();
    const auto area = Access::pinnedArea (*editor);
    EXPECT_LE (amount.getWidth(), 100);
    // Taking 12 px off every side leaves the centre where it was, so the lone knob must sit in the
    // middle of the panel.
    EXPECT_EQ (amount.getCentreX(), area.reduced (12).getCentreX());
    EXPECT_FALSE (Access::pinnedMeterArea (*editor).isEmpty());

    editor->setPinnedEffect (5);
    EXPECT_FALSE (Access::pinnedMeterArea (*editor).isEmpty());
    editor->refreshStatus();
    EXPECT_EQ (Access::pinnedStatus (*editor).getText(), "Off") << "the compressor switched off";
    track.setProperty (ids::compOn, true, nullptr);
    // Reduction is given to the meter as a positive amount, and the status shows it as a negative
    // gain: 10 becomes "-10.0 dB".
    Access::compMeter (*editor).setReduction (10.0f);
    editor->refreshStatus();
    EXPECT_EQ (Access::pinnedReduction (*editor), Access::compMeter (*editor).getShownReduction());
    EXPECT_EQ (Access::pinnedStatus (*editor).getText(), "-10.0 dB");

    // Numbers that match no effect are stored unchanged but give no panel and no knobs. Refreshing
    // and laying out again must also cope with them and keep the status hidden.
    for (int odd : { 9, -5 })
    {
        editor->setPinnedEffect (odd);
        EXPECT_EQ (Content::pinnedEffect, odd) << "kept as given";
        EXPECT_TRUE (Access::pinnedArea (*editor).isEmpty());
        EXPECT_EQ (Access::pinnedKnob (*editor, 0), nullptr);
        editor->refreshStatus();
        editor->resized();
        EXPECT_FALSE (Access::pinnedStatus (*editor).isVisible());
    }
    editor->setPinnedEffect (3);
    EXPECT_TRUE (Access::pinnedArea (*editor).isEmpty()) << "the equaliser shown";
}

TEST_F (Pinned, ThePanelsPicture)
{
    auto track = addNode ("a", "Vocal");
    track.setProperty (ids::compOn, true, nullptr);
    auto editor = editorFor (track, 3, 5);
    const auto bar = Access::pinnedMeterArea (*editor);
    // Fatal, because the sample points below are worked out from this rectangle and mean nothing
    // if it is empty.
    ASSERT_FALSE (bar.isEmpty());
    const auto snap = [&]
    { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); };

    Access::compMeter (*editor).setReduction (10.0f);
    editor->refreshStatus();
    // The expected edge of the bar depends on exactly 10 dB reaching the panel, so the test stops
    // here if it did not.
    ASSERT_FLOAT_EQ (Access::pinnedReduction (*editor), 10.0f);
    auto image = snap();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-pinned-compressor.png"));
    const auto area = Access::pinnedArea (*editor);
    EXPECT_TRUE (panelPixelIs (image, "panel", { area.getX() + 6, area.getCentreY() }, juce::Colour (palette::pinnedCard)));
    // The outline is sampled on the panel's very edge, with a tolerance of 8 instead of the
    // default 2.
    EXPECT_TRUE (panelPixelIs (image, "outline", { area.getX(), area.getCentreY() }, juce::Colour (palette::pinnedCardOutline), 8));
    const int y = bar.getCentreY();
    // The bar fills from the right, and 10 dB covers half of it. In a bar 200 px wide, the point
    // 150 px from the left is filled and the one at 50 px is still empty.
    EXPECT_TRUE (panelPixelIs (image, "bar, right half", { bar.getX() + bar.getWidth() * 3 / 4, y }, juce::Colour (palette::pinnedMeterFill)));
    EXPECT_TRUE (panelPixelIs (image, "bar, left half", { bar.getX() + bar.getWidth() / 4, y }, juce::Colour (palette::pinnedMeterWell)));
    // Sampling 2 px either side of the centre pins the fill's edge closely, which the quarter
    // points alone would not do.
    EXPECT_TRUE (panelPixelIs (image, "bar, just right of half", { bar.getCentreX() + 2, y }, juce::Colour (palette::pinnedMeterFill)));
    EXPECT_TRUE (panelPixelIs (image, "bar, just left of half", { bar.getCentreX() - 2, y }, juce::Colour (palette::pinnedMeterWell)));

    // The full bar is expected only after three equal readings, so the test does not require the
    // first one to reach it.
    for (int tick = 0; tick < 3; ++tick)
        Access::compMeter (*editor).setReduction (25.0f);
    editor->refreshStatus();
    image = snap();
    // Only 5 px from the left end, in the half that was empty at 10 dB, so the fill must now span
    // nearly the whole bar.
    EXPECT_TRUE (panelPixelIs (image, "full bar", { bar.getX() + 5, y }, juce::Colour (palette::pinnedMeterFill)));
}
