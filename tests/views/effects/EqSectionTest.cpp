/*
 * Tests the equaliser section, which puts the curve above a row of knobs and switches for five
 * bands, on three levels: the rule that ties a band's gain to its Dyn switch, the layout as plain
 * arithmetic, and the whole section clicked on a track. The rule marks a gain it has set itself,
 * and the view tests follow that mark through click, undo and redo. Setup writes pass no undo
 * manager, while clicks are counted as steps.
 */
#include "EffectsFixture.h"

#include "model/ParamIds.h"
#include "ui/MouseEvents.h"

namespace
{
const auto& eqBand (int b) { return ParamIds::trackEqBand (b); }

class SectionFixture : public EffectsFixture
{
protected:
    SectionFixture()
    {
        track = addNode ("t", "Vocal");
        section = std::make_unique<EqSection> (Session::EqTarget { track, false }, session, engineView,
                                               [] (int)
                                               { return 0.0f; });
        section->setBounds (0, 0, 800, 240);
        section->setVisible (true);
    }

    ~SectionFixture() override { section.reset(); }

    // A click on the band's Dyn switch, as the user's.
    void clickDyn (int b)
    {
        auto* toggle = Access::dynamicToggle (*section, b);
        uitest::MouseEvents (*toggle).click (toggle->getLocalBounds().getCentre().toFloat());
    }

    double gain (int b) const { return (double) track.getProperty (eqBand (b)[ParamIds::eqGain], 0.0); }
    // Only the property's presence counts: it says that the Dyn switch, not the user, wrote the
    // gain.
    bool marked (int b) const { return track.hasProperty (eqBand (b)[ParamIds::eqDynSetGain]); }
    bool thresholdShown (int b) const { return Access::threshold (*section, b)->isVisible(); }

    juce::ValueTree track;
    std::unique_ptr<EqSection> section;
};
} // namespace

// dynamicNow is the state after the click. Switching on replaces a gain near 0 dB by -4 and marks
// it, with 0.04 still near; switching off puts back 0 only if the mark is there and the gain is
// still near -4, as -3.96 is. A changed gain such as -6 stays, but its mark goes.
TEST (EqSectionRules, DynamicGainRule)
{
    struct Case
    {
        const char* what;
        bool dynamicNow;
        double gain;
        bool marked;
        bool writeGain;
        double newGain;
        bool setMarker, removeMarker;
    };
    const Case cases[] = {
        { "on at 0 dB", true, 0.0, false, true, -4.0, true, false },
        { "on at 0.04 dB", true, 0.04, false, true, -4.0, true, false },
        { "on at +3 dB", true, 3.0, false, false, 0.0, false, false },
        { "off again at -4 dB", false, -4.0, true, true, 0.0, false, true },
        { "off at -3.96 dB", false, -3.96, true, true, 0.0, false, true },
        { "off after a change to -6 dB", false, -6.0, true, false, 0.0, false, true },
        { "off without the mark", false, -4.0, false, false, 0.0, false, false },
    };
    for (const auto& c : cases)
    {
        const auto change = eqsection::dynamicGainRule (c.dynamicNow, c.gain, c.marked);
        EXPECT_EQ (change.writeGain, c.writeGain) << c.what;
        // Without a write the gain field means nothing, so the zeros in those rows are not
        // compared.
        if (c.writeGain)
        {
            EXPECT_DOUBLE_EQ (change.gain, c.newGain) << c.what;
        }
        EXPECT_EQ (change.setMarker, c.setMarker) << c.what;
        EXPECT_EQ (change.removeMarker, c.removeMarker) << c.what;
    }
}

TEST (EqSectionRules, TheCurveTakesWhatTheControlsLeave)
{
    const std::array<bool, 5> none {};
    // The controls take 104 pixels of height, 6 + 20 + 3 + 75 as the rectangles below show, and a
    // shorter section gives the curve 0 rather than a negative height.
    EXPECT_EQ (eqsection::layout (500, 98, none).curve.getHeight(), 0);
    EXPECT_EQ (eqsection::layout (500, 60, none).curve.getHeight(), 0);
    EXPECT_EQ (eqsection::layout (500, 104, none).curve.getHeight(), 0);
    EXPECT_EQ (eqsection::layout (500, 105, none).curve.getHeight(), 1);

    // The columns share the width by their knobs: 2 for the high-pass
    // (frequency and Q), 3 for a band, 4 for a band with its threshold shown;
    // here 15 knobs of a 500-pixel section.
    std::array<bool, 5> shown {};
    // Band 2 starts after 5 of the 15 knobs and ends after 9, from x 167 to 300. Less 3 pixels at
    // either side that leaves 127: four knobs of 31, the fourth at 170 + 93 = 263, and a 40-pixel
    // Dyn switch ending at 297 with 84 left for the on switch.
    shown[2] = true;
    const auto l = eqsection::layout (500, 240, shown);
    EXPECT_EQ (l.curve, juce::Rectangle<int> (0, 0, 500, 136));
    const auto& hp = l.bands[0];
    EXPECT_EQ (hp.onToggle, juce::Rectangle<int> (3, 142, 61, 20));
    EXPECT_TRUE (hp.dynamicToggle.isEmpty());
    EXPECT_EQ (hp.frequency, juce::Rectangle<int> (3, 165, 30, 75));
    EXPECT_EQ (hp.q, juce::Rectangle<int> (33, 165, 30, 75));
    EXPECT_TRUE (hp.gain.isEmpty());
    const auto& bell = l.bands[2];
    EXPECT_EQ (bell.dynamicToggle, juce::Rectangle<int> (257, 142, 40, 20));
    EXPECT_EQ (bell.onToggle, juce::Rectangle<int> (170, 142, 84, 20));
    EXPECT_EQ (bell.threshold, juce::Rectangle<int> (263, 165, 31, 75));
    EXPECT_TRUE (l.bands[3].threshold.isEmpty());
    EXPECT_EQ (l.bands[3].q.getWidth(), 31);
    EXPECT_EQ (l.bands[4].q.getRight(), 500 - 3 - 1) << "the last column ends at the section's edge";

    // Every band dynamic in the smallest window's section (668 pixels): no
    // knob narrower than a value such as "-24.0 dB" needs at the smallest size.
    const auto all = eqsection::layout (668, 240, { false, true, true, true, true });
    for (const auto& band : all.bands)
        for (const auto& knob : { band.frequency, band.gain, band.q, band.threshold })
            if (! knob.isEmpty())
            {
                EXPECT_GE (knob.getWidth(), 34) << knob.toString();
            }
}

using EqSectionView = SectionFixture;

TEST_F (EqSectionView, SwitchingDynOnAndOffIsOneStepWithItsGain)
{
    EXPECT_FALSE (thresholdShown (2));
    const int before = steps();
    clickDyn (2);
    EXPECT_TRUE ((bool) track[eqBand (2)[ParamIds::eqDyn]]);
    EXPECT_DOUBLE_EQ (gain (2), -4.0);
    EXPECT_TRUE (marked (2));
    EXPECT_TRUE (thresholdShown (2));
    EXPECT_EQ (steps(), before + 1);

    // One undo takes back the switch and the gain; the knob follows.
    session.undoManager.undo();
    EXPECT_FALSE ((bool) track.getProperty (eqBand (2)[ParamIds::eqDyn], false));
    EXPECT_DOUBLE_EQ (gain (2), 0.0);
    EXPECT_FALSE (marked (2));
    EXPECT_FALSE (thresholdShown (2));
    EXPECT_FALSE (Access::dynamicToggle (*section, 2)->getToggleState());
    // The redo has to bring gain and threshold back together; the knob is read too, since it must
    // follow the tree without a click.
    session.undoManager.redo();
    EXPECT_DOUBLE_EQ (gain (2), -4.0);
    EXPECT_TRUE (thresholdShown (2));
    EXPECT_DOUBLE_EQ (Access::gain (*section, 2)->slider.getValue(), -4.0);

    // Off again: back to 0 dB, the mark gone, the knob hidden.
    clickDyn (2);
    EXPECT_DOUBLE_EQ (gain (2), 0.0);
    EXPECT_FALSE (marked (2));
    EXPECT_FALSE (thresholdShown (2));
    EXPECT_EQ (steps(), before + 2);
}

TEST_F (EqSectionView, AGainTheUserSetIsLeftAlone)
{
    // 3 dB is not near 0, so the switch writes neither a gain nor a mark, and switching off has
    // nothing to take back.
    track.setProperty (eqBand (3)[ParamIds::eqGain], 3.0, nullptr);
    clickDyn (3);
    EXPECT_DOUBLE_EQ (gain (3), 3.0);
    EXPECT_FALSE (marked (3));
    clickDyn (3);
    EXPECT_DOUBLE_EQ (gain (3), 3.0);

    clickDyn (1);
    ASSERT_DOUBLE_EQ (gain (1), -4.0);
    // The user's -6 replaces the -4 the switch wrote; the mark is still set, and the rule has to
    // see that the gain differs.
    track.setProperty (eqBand (1)[ParamIds::eqGain], -6.0, &session.undoManager);
    clickDyn (1);
    EXPECT_DOUBLE_EQ (gain (1), -6.0);
    EXPECT_FALSE (marked (1));
}

TEST_F (EqSectionView, TheHighPassHasNoGainDynOrThreshold)
{
    EXPECT_EQ (Access::gain (*section, 0), nullptr);
    EXPECT_EQ (Access::dynamicToggle (*section, 0), nullptr);
    EXPECT_EQ (Access::threshold (*section, 0), nullptr);
    EXPECT_EQ (Access::onToggle (*section, 0)->getButtonText(), "High-pass");
    EXPECT_EQ (Access::frequency (*section, 0)->getWidth(), Access::q (*section, 0)->getWidth());
    // Two of the section's fourteen knobs, with no empty slot beside them.
    EXPECT_EQ (Access::frequency (*section, 0)->getWidth(), (juce::roundToInt (800 * 2 / 14.0) - 6) / 2);
    for (int b = 1; b < 5; ++b)
    {
        EXPECT_NE (Access::gain (*section, b), nullptr);
        EXPECT_NE (Access::dynamicToggle (*section, b), nullptr);
    }
    EXPECT_EQ (Access::onToggle (*section, 4)->getButtonText(), "High shelf");
    // The track's defaults: the high-pass off, the others on.
    EXPECT_FALSE (Access::onToggle (*section, 0)->getToggleState());
    EXPECT_TRUE (Access::onToggle (*section, 1)->getToggleState());
    EXPECT_DOUBLE_EQ (Access::frequency (*section, 3)->slider.getValue(), 3000.0);
}

TEST_F (EqSectionView, TheDynSwitchStopsWhenTheTrackIsGone)
{
    // Clicked after its track was removed from the song: nothing is written.
    session.undoManager.beginNewTransaction ("Remove");
    session.tree.removeChild (track, &session.undoManager);
    const int before = steps();
    // The button must be off again afterwards too, in line with a track that was not written.
    clickDyn (2);
    EXPECT_EQ (steps(), before);
    EXPECT_FALSE ((bool) track.getProperty (eqBand (2)[ParamIds::eqDyn], false));
    EXPECT_FALSE (Access::dynamicToggle (*section, 2)->getToggleState());
}
