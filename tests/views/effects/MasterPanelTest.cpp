/*
 * Tests the master channel's effect panel: first the plain functions for crossover lines, labels,
 * meters and correlation, then the panel itself, with its knobs, chain list, pages and pictures.
 * Panel tests write properties on the session tree or atomics on the engine, let the panel follow,
 * and compare what it shows with fixed numbers or with colours blended in drawing order. Some
 * build the panel alone; others go through the track editor, where selecting the master channel
 * creates the panel and the editor's tick feeds its meters. The page last shown is static, so the
 * fixture resets it around a test.
 */
#include "EffectsFixture.h"
#include "ShownIsHeard.h"

#include "model/EffectReaders.h"
#include "model/ParamIds.h"
#include "model/PropertyReading.h"
#include "ui/MouseEvents.h"
#include "ui/Palette.h"

namespace
{
class MasterFixture : public EffectsFixture
{
protected:
    // shownPage would carry the page from one test into the next; it is set back before and after.
    MasterFixture() { MasterPanel::shownPage = 0; }
    ~MasterFixture() override
    {
        master.reset();
        MasterPanel::shownPage = 0;
    }

    // A second call destroys the panel made before, along with any reference a test kept into it.
    MasterPanel& makeMaster (int width = 1328, int height = 330)
    {
        master = std::make_unique<MasterPanel> (session, engineView);
        master->setBounds (0, 0, width, height);
        master->setVisible (true);
        return *master;
    }

    // Written without the undo manager, so a test's first counted step is its own.
    void setCrossovers (double a, double b, double c)
    {
        session.tree.setProperty ("mbCross1", a, nullptr);
        session.tree.setProperty ("mbCross2", b, nullptr);
        session.tree.setProperty ("mbCross3", c, nullptr);
    }

    double crossover (int i) const { return props::readDouble (session.tree, ParamIds::multibandCrossover (i), 0.0); }

    std::unique_ptr<MasterPanel> master;
};

using Master = MasterFixture;

// What a knob must show before anything has been written for its property; `property` also serves
// as the label in failure messages.
struct MasterKnobRow
{
    const char* property;
    const char* caption;
    double defaultValue, min, max;
    int plus; // -1: not a decibel knob
    const char* tooltipStart;
};

void expectKnob (ParamKnob* knob, const MasterKnobRow& row)
{
    // An ASSERT in a helper leaves only the helper, so the caller goes on to its next knob.
    ASSERT_NE (knob, nullptr) << row.property;
    EXPECT_EQ (knob->caption.getText(), row.caption) << row.property;
    EXPECT_EQ (knob->slider.getMinimum(), row.min) << row.property;
    EXPECT_EQ (knob->slider.getMaximum(), row.max) << row.property;
    EXPECT_EQ (knob->slider.getDoubleClickReturnValue(), row.defaultValue) << row.property;
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), row.defaultValue) << row.property;
    EXPECT_TRUE (knob->slider.getTooltip().startsWith (row.tooltipStart)) << row.property << ": " << knob->slider.getTooltip();
    if (row.plus >= 0)
    {
        // Asks for the text of 1.0, or of the maximum where the range ends below it: the ceiling
        // ends at 0 dB, so 0 is formatted and must carry no plus sign.
        EXPECT_EQ (knob->slider.getTextFromValue (row.max > 1.0 ? 1.0 : row.max).startsWith ("+"), row.plus == 1) << row.property;
    }
}
} // namespace

// ------------------------------------------------------------------ plain maths
TEST (MultibandMaths, CrossoversStayApartAndInRange)
{
    const float a[3] = { 150.0f, 900.0f, 1400.0f };
    const float b[3] = { 150.0f, 900.0f, 4000.0f };
    // 1000 x 1.5 and 2250 / 1.5 are both 1500, so the middle line can stand nowhere else.
    const float squeezed[3] = { 1000.0f, 1500.0f, 2250.0f };
    struct Case
    {
        const float (&c)[3];
        int index;
        double hertz, written;
    } cases[] = {
        { a, 1, 1000.0, 933.0 }, // its default, kept 1.5 times below the line above
        { b, 1, 1000.0, 1000.0 },
        { b, 0, 10.0, 40.0 },
        { b, 2, 25000.0, 16000.0 },
        { b, 2, 1000.0, 1350.0 },       // 1.5 times the line below
        { squeezed, 1, 100.0, 1500.0 }, // no room: the lower bound
        { b, 0, 123.4, 123.0 },
        { b, 0, 123.5, 124.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (multiband::crossoverValue (c.index, c.hertz, c.c), c.written) << c.index << " " << c.hertz;
}

TEST (MultibandMaths, LinesAreHitWithinSevenPixelsTheLowerOnATie)
{
    // The plot leaves 4 pixels free at either side, so frequencies outside its range are held at x
    // 4 and x 404.
    const float w = 408.0f; // a plot 400 wide
    const float c[3] = { 120.0f, 1000.0f, 6000.0f };
    const float x = multiband::xForFrequency (1000.0, w);
    // The reach is open at its end: exactly 7 pixels misses and 6.9 hits.
    EXPECT_EQ (multiband::crossoverAt (x + 7.0f, w, c), -1);
    EXPECT_EQ (multiband::crossoverAt (x - 7.0f, w, c), -1);
    EXPECT_EQ (multiband::crossoverAt (x + 6.9f, w, c), 1);
    EXPECT_EQ (multiband::crossoverAt (x, w, c), 1);
    const float same[3] = { 1000.0f, 1000.0f, 6000.0f };
    EXPECT_EQ (multiband::crossoverAt (x + 3.0f, w, same), 0) << "a tie takes the lower line";
    EXPECT_NEAR (multiband::frequencyAtX (x, w), 1000.0, 0.01);
    EXPECT_EQ (multiband::xForFrequency (10.0, w), 4.0f);
    EXPECT_EQ (multiband::xForFrequency (30000.0, w), 404.0f);
}

TEST (MultibandMaths, BandsTileThePlotBetweenTheLinesAndLabelsStayInside)
{
    const float w = 408.0f; // a plot 400 wide from x 4
    const float c[3] = { 120.0f, 1000.0f, 6000.0f };
    const auto spans = multiband::bandSpans (c, w);
    EXPECT_EQ (spans[0].left, 4.0f);
    EXPECT_EQ (spans[3].right, 404.0f);
    for (int i = 0; i < 3; ++i)
    {
        // Neighbouring bands share the very same edge, compared exactly, so no gap or overlap can
        // show between them.
        EXPECT_EQ (spans[(size_t) i].right, multiband::xForFrequency (c[i], w)) << i;
        EXPECT_EQ (spans[(size_t) i + 1].left, spans[(size_t) i].right) << i;
    }

    // The box is 52 wide: 200 - 26 = 174 when centred, 20 - 26 = -6 is moved to 4, and at 400 it
    // stops at 404 - 52 = 352.
    const struct
    {
        float lineX, w, boxX;
    } labels[] = {
        { 200.0f, w, 174.0f }, // centred on its line
        { 20.0f, w, 4.0f },    // held at the plot's left edge
        { 400.0f, w, 352.0f }, // and at its right edge
    };
    for (const auto& l : labels)
        EXPECT_EQ (multiband::labelBoxX (l.lineX, l.w), l.boxX) << l.lineX << " in " << l.w;
}

TEST (MultibandMaths, LabelsPlotAndFallingReduction)
{
    // The unit is chosen by the rounded value: 999.5 already counts as 1000 and is written in kHz.
    // Labels in kHz keep three figures, so 9995 drops from two decimals to one.
    EXPECT_EQ (multiband::crossoverLabel (999.4), "999 Hz");
    EXPECT_EQ (multiband::crossoverLabel (999.5), "1.00 kHz");
    EXPECT_EQ (multiband::crossoverLabel (9994.0), "9.99 kHz");
    EXPECT_EQ (multiband::crossoverLabel (9995.0), "10.0 kHz");
    EXPECT_EQ (multiband::crossoverLabel (40.0), "40 Hz");
    // 20 pixels of the height and 8 of the width are not plot; a smaller view gets 0, not a
    // negative size.
    EXPECT_EQ (multiband::plotHeight (20.0f), 0.0f);
    EXPECT_EQ (multiband::plotHeight (21.0f), 1.0f);
    EXPECT_EQ (multiband::plotWidth (5.0f), 0.0f);

    float shown = multiband::fallReduction (0.0f, 6.0f);
    EXPECT_EQ (shown, 6.0f) << "up at once";
    int ticks = 0;
    float expected = 6.0f;
    // A rise shows at once and a fall takes 0.8 dB a tick: 6 / 0.8 = 7.5, so the eighth tick
    // reaches 0. The limit of 20 ends the loop if it never does.
    while (shown > 0.0f && ticks < 20)
    {
        shown = multiband::fallReduction (shown, 0.0f);
        expected = std::max (expected - 0.8f, 0.0f);
        EXPECT_NEAR (shown, expected, 1.0e-5f) << ticks;
        ++ticks;
    }
    EXPECT_EQ (ticks, 8);
    // 3 - 0.8 would be 2.2, below the new reading, so the reading itself is taken.
    EXPECT_EQ (multiband::fallReduction (3.0f, 2.5f), 2.5f) << "less than 0.8 below";
    EXPECT_EQ (multiband::fallReduction (0.0f, -1.0f), 0.0f);
}

TEST (MasterMaths, CorrelationFollowsAfterAJump)
{
    // 2 lies outside a correlation's range of -1 to 1 and stands for no signal, as which NaN is
    // treated too. To or from it the value jumps; between two real readings it covers 35 % of the
    // distance, from 0.5 towards 1 by 0.175.
    EXPECT_EQ (masterpanel::followCorrelation (2.0f, 2.0f), 2.0f);
    EXPECT_EQ (masterpanel::followCorrelation (2.0f, 0.5f), 0.5f) << "jumps to the first value";
    EXPECT_FLOAT_EQ (masterpanel::followCorrelation (0.5f, 1.0f), 0.5f + 0.5f * 0.35f);
    EXPECT_EQ (masterpanel::followCorrelation (0.3f, 2.0f), 2.0f) << "no signal again";
    EXPECT_EQ (masterpanel::followCorrelation (0.3f, std::nanf ("")), 2.0f);
}

// ------------------------------------------------------------------ the view
TEST_F (Master, EveryMasterKnobIsWiredAsItsTableSays)
{
    auto& m = makeMaster();
    const MasterKnobRow imager[] = {
        { "imagerWidth", "Width", 1.0, 0.0, 2.0, -1, "Width: 100 % = unchanged" },
        { "imagerBassMono", "Bass mono", 0.0, 0.0, 400.0, -1, "Bass mono: everything below this frequency" },
    };
    const MasterKnobRow limiter[] = {
        { "limiterGain", "Gain", 0.0, 0.0, 24.0, 1, "Gain: pushes the mix into the limiter." },
        { "limiterCeiling", "Ceiling", -1.0, -12.0, 0.0, 0, "Ceiling: the output never goes above" },
        { "limiterRelease", "Release", 100.0, 10.0, 1000.0, -1, "Release: how fast the limiter lets go" },
    };
    // The sizes are asserted first because the loops index straight into the vectors.
    ASSERT_EQ (Access::imagerPage (m).knobs.size(), 2u);
    ASSERT_EQ (Access::limiterPage (m).knobs.size(), 3u);
    for (size_t i = 0; i < 2; ++i)
        expectKnob (Access::imagerPage (m).knobs[i].get(), imager[i]);
    for (size_t i = 0; i < 3; ++i)
        expectKnob (Access::limiterPage (m).knobs[i].get(), limiter[i]);
    EXPECT_EQ (Access::imagerPage (m).knobs[0]->slider.getTextFromValue (1.0), "100 %");
    EXPECT_EQ (Access::imagerPage (m).knobs[1]->slider.getTextFromValue (0.0), "off");

    // Attack and release have their own default in each band, faster towards the highs.
    const double attack[4] = { 30, 20, 10, 5 }, release[4] = { 200, 150, 100, 80 };
    auto& page = Access::multibandPage (m);
    for (int b = 0; b < 4; ++b)
    {
        auto& band = Access::band (page, b);
        const juce::String n (b + 1);
        const MasterKnobRow rows[] = {
            { nullptr, "Threshold", -20.0, -60.0, 0.0, 0, "Threshold: the band is turned down" },
            { nullptr, "Ratio", 2.0, 1.0, 20.0, -1, "Ratio: how strongly it is turned down. 2:1 is gentle, 4:1 is firm." },
            { nullptr, "Gain", 0.0, -12.0, 12.0, 1, "Gain: makes the band louder or quieter" },
            { nullptr, "Attack", attack[b], 0.1, 200.0, -1, "Attack: how fast it reacts. Too fast on the low band" },
            { nullptr, "Release", release[b], 10.0, 2000.0, -1, "Release: how fast it lets go again" },
        };
        ParamKnob* knobs[] = { band.threshold.get(), band.ratio.get(), band.gain.get(), band.attack.get(), band.release.get() };
        for (int i = 0; i < 5; ++i)
        {
            auto row = rows[i];
            // The property name is built from the caption, as in mb1Threshold for band 0.
            // row.property points into this local string and is good only while the string lives.
            const juce::String property = "mb" + n + juce::String (row.caption).replace (" ", "");
            row.property = property.toRawUTF8();
            expectKnob (knobs[i], row);
            // Writing the minimum into the tree and seeing this knob move proves which property it
            // is bound to; the default alone could look the same on a knob bound elsewhere.
            session.tree.setProperty (property, row.min, nullptr);
            EXPECT_DOUBLE_EQ (knobs[i]->slider.getValue(), row.min) << property << " is its property";
        }
        EXPECT_EQ (band.onToggle.getButtonText(), multiband::bandName (b));
        EXPECT_TRUE (band.onToggle.getToggleState());
        EXPECT_TRUE (band.onToggle.getTooltip().startsWith (juce::String (multiband::bandName (b)) + " band on / off."));
        EXPECT_EQ (band.soloToggle.getButtonText(), "S");
        EXPECT_FALSE (band.soloToggle.getToggleState());
    }
    EXPECT_EQ (Access::onToggle (page).getButtonText(), "Off");
}

// What is heard is what is shown: a value beyond a master knob's range in the
// project shows as the knob's end, and the effect gets exactly that end.
TEST_F (Master, EveryMasterKnobShowsWhatTheEffectGets)
{
    auto& m = makeMaster();
    auto& tree = session.tree;
    auto& imager = Access::imagerPage (m).knobs;
    // The lambda reads the settings anew on each call, so the helper sees what the effect would
    // get after the tree has changed.
    expectShownIsHeard (tree, imager[0].get(), ids::imagerWidth, [&]
                        { return readImagerSettings (tree).width; });
    expectShownIsHeard (tree, imager[1].get(), ids::imagerBassMono, [&]
                        { return readImagerSettings (tree).bassMono; });
    auto& limiter = Access::limiterPage (m).knobs;
    expectShownIsHeard (tree, limiter[0].get(), ids::limiterGain, [&]
                        { return readLimiterSettings (tree).gain; });
    expectShownIsHeard (tree, limiter[1].get(), ids::limiterCeiling, [&]
                        { return readLimiterSettings (tree).ceiling; });
    expectShownIsHeard (tree, limiter[2].get(), ids::limiterRelease, [&]
                        { return readLimiterSettings (tree).release; });

    for (int b = 0; b < 4; ++b)
    {
        auto& band = Access::band (Access::multibandPage (m), b);
        const auto& names = ParamIds::multibandBand (b);
        const auto heard = [&tree, b]
        { return readMultibandSettings (tree).bands[b]; };
        expectShownIsHeard (tree, band.threshold.get(), names[ParamIds::mbBandThreshold], [&]
                            { return heard().threshold; });
        expectShownIsHeard (tree, band.ratio.get(), names[ParamIds::mbBandRatio], [&]
                            { return heard().ratio; });
        expectShownIsHeard (tree, band.gain.get(), names[ParamIds::mbBandGain], [&]
                            { return heard().gain; });
        expectShownIsHeard (tree, band.attack.get(), names[ParamIds::mbBandAttack], [&]
                            { return heard().attack; });
        expectShownIsHeard (tree, band.release.get(), names[ParamIds::mbBandRelease], [&]
                            { return heard().release; });
    }

    expectEqShownIsHeard (tree, Access::eqPage (m).section, ParamIds::masterEqBand, [&tree] (int band)
                          { return readMasterEq (tree).bands[band]; });
}

TEST_F (Master, CrossoverDragsAndResetsAreOneStepEach)
{
    auto& m = makeMaster();
    m.showPage (1);
    auto& view = Access::view (Access::multibandPage (m));
    // The distances dragged below are in pixels, so the view must have been laid out at a useful
    // width.
    ASSERT_GT (view.getWidth(), 300);
    setCrossovers (150.0, 900.0, 1400.0);
    const float w = (float) view.getWidth();
    const float y = (float) view.getHeight() / 2.0f;
    uitest::MouseEvents mouse (view);

    // Hover makes a line hot.
    const float x2 = multiband::xForFrequency (900.0, w);
    // 3 pixels off the line is inside the 7 it can be hit from.
    view.mouseMove (mouse.at ({ x2 + 3.0f, y }, {}));
    EXPECT_EQ (Access::hoverIndex (view), 1);
    view.mouseExit (mouse.at ({ x2 + 3.0f, y }, {}));
    EXPECT_EQ (Access::hoverIndex (view), -1);

    // The default of 1000 Hz would come too close to the line at 1400, so the reset writes 1400 /
    // 1.5 = 933.
    mouse.doubleClick ({ x2, y });
    EXPECT_EQ (crossover (1), 933.0);
    EXPECT_EQ (undoName(), "Reset crossover");
    EXPECT_EQ (steps(), 1);

    // The first line dragged far left, the last beyond 20 kHz.
    const float x1 = multiband::xForFrequency (150.0, w);
    mouse.press ({ x1, y });
    // Many small moves make one drag: they may add only a single step however many writes they
    // cause.
    for (float x = x1; x > 0.0f; x -= 10.0f)
        mouse.drag ({ x, y });
    mouse.drag ({ 0.0f, y });
    mouse.release ({ 0.0f, y });
    EXPECT_EQ (crossover (0), 40.0);
    EXPECT_EQ (undoName(), "Move crossover");
    EXPECT_EQ (steps(), 2);
    const float x3 = multiband::xForFrequency (1400.0, w);
    mouse.press ({ x3, y });
    mouse.drag ({ w - 20.0f, y });
    mouse.drag ({ w + 50.0f, y });
    mouse.release ({ w + 50.0f, y });
    EXPECT_EQ (crossover (2), 16000.0);
    EXPECT_EQ (steps(), 3);
    EXPECT_EQ (Access::dragIndex (view), -1);

    session.undoManager.undo();
    EXPECT_EQ (crossover (2), 1400.0) << "one undo for the whole drag";

    // A press away from the lines writes nothing.
    mouse.press ({ 4.0f + (w - 8.0f) * 0.95f, y });
    mouse.drag ({ 20.0f, y });
    mouse.release ({ 20.0f, y });
    EXPECT_EQ (steps(), 2);
}

// Ctrl+Z in the middle of a crossover drag takes the drag back, and the rest
// of the drag writes nothing more.
TEST_F (Master, AnUndoMidCrossoverDragEndsItWithNothingMoreWritten)
{
    auto& m = makeMaster();
    m.showPage (1);
    auto& view = Access::view (Access::multibandPage (m));
    setCrossovers (150.0, 900.0, 1400.0);
    // Starts the count at 0, so that the single step after the first move belongs to the drag.
    session.undoManager.clearUndoHistory();
    const float w = (float) view.getWidth();
    const float y = (float) view.getHeight() / 2.0f;
    uitest::MouseEvents mouse (view);

    const float x2 = multiband::xForFrequency (900.0, w);
    mouse.press ({ x2, y });
    mouse.drag ({ x2 + 20.0f, y });
    ASSERT_GT (crossover (1), 900.0);
    EXPECT_EQ (steps(), 1);
    session.undoManager.undo();
    EXPECT_EQ (crossover (1), 900.0);
    mouse.drag ({ x2 + 40.0f, y });
    mouse.release ({ x2 + 40.0f, y });
    EXPECT_EQ (crossover (1), 900.0) << "the drag went on writing after the undo";
    EXPECT_EQ (steps(), 0);
    // A write after the undo would have opened a new step and thrown the redo away.
    EXPECT_TRUE (session.undoManager.canRedo()) << "the undone step is still there to redo";
}

TEST_F (Master, TheTickFeedsBandMetersAndTheFallingPicture)
{
    auto panel = std::make_unique<TrackEditorPanel> (session, controller, engineView, selection);
    panel->setBounds (0, 0, 1360, 338);
    panel->setVisible (true);
    select (masterChannelId());
    auto* m = panel->getMasterPanel();
    ASSERT_NE (m, nullptr);
    auto& page = Access::multibandPage (*m);
    auto& view = Access::view (page);

    engine.multibandReduction[2].store (6.0f);
    // One tick takes the engine's value, leaving 0 behind, and hands it to both the picture and
    // the band's meter. The following ticks find 0 and so let the picture fall from 6 by 0.8 each,
    // to 0.4 and then 0.
    Access::tick (*panel);
    EXPECT_EQ (view.getShownReduction (2), 6.0f);
    EXPECT_EQ (engine.multibandReduction[2].load(), 0.0f) << "taken";
    EXPECT_GT (Access::band (page, 2).meter.getShownReduction(), 0.0f);
    const float expected[] = { 5.2f, 4.4f, 3.6f, 2.8f, 2.0f, 1.2f, 0.4f, 0.0f };
    for (float e : expected)
    {
        Access::tick (*panel);
        EXPECT_NEAR (view.getShownReduction (2), e, 1.0e-4f);
    }
    panel.reset();
}

TEST_F (Master, TheChainRows)
{
    auto& m = makeMaster();
    // Only used until the next write to the tree: after that the test fetches the rows again,
    // since the list may have rebuilt them.
    const auto& rows = Access::rows (Access::chainList (m));
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (Access::title (Access::chainList (m)), "Master");
    EXPECT_EQ (rows[0].name, "Equaliser");
    EXPECT_FALSE (rows[0].on) << "a new session's equaliser changes nothing";
    EXPECT_EQ (rows[0].detail, "No change yet");
    for (const auto& row : rows)
    {
        EXPECT_TRUE (row.available);
        EXPECT_FALSE (row.pinnable);
    }
    EXPECT_EQ (rows[1].name, "Multiband");
    EXPECT_EQ (rows[1].detail, "");
    EXPECT_EQ (rows[2].detail, "Width 100 %");
    EXPECT_EQ (rows[3].detail, "Ceiling -1.0 dB");

    session.tree.setProperty (ParamIds::masterEqBand (0)[ParamIds::eqOn], true, nullptr);
    EXPECT_TRUE (Access::rows (Access::chainList (m))[0].on) << "the high-pass alone counts";
    EXPECT_EQ (Access::rows (Access::chainList (m))[0].detail, "");
    session.tree.setProperty (ParamIds::masterEqBand (0)[ParamIds::eqOn], false, nullptr);
    // The limit for a gain that counts as a change lies between 0.004 and 0.006 dB, so a trace of
    // rounding does not light the row.
    session.tree.setProperty (ParamIds::masterEqBand (2)[ParamIds::eqGain], 0.004, nullptr);
    EXPECT_FALSE (Access::rows (Access::chainList (m))[0].on);
    session.tree.setProperty (ParamIds::masterEqBand (2)[ParamIds::eqGain], 0.006, nullptr);
    EXPECT_TRUE (Access::rows (Access::chainList (m))[0].on);
    session.tree.setProperty (ids::masterEqOn, false, nullptr);
    EXPECT_FALSE (Access::rows (Access::chainList (m))[0].on);
    EXPECT_EQ (Access::rows (Access::chainList (m))[0].detail, "No change yet");

    // The width text follows the value even though the imager is switched off, as the last check
    // shows.
    session.tree.setProperty (ids::imagerWidth, 0.0, nullptr);
    session.tree.setProperty (ids::mbOn, true, nullptr);
    session.tree.setProperty (ids::limiterOn, true, nullptr);
    EXPECT_EQ (Access::rows (Access::chainList (m))[2].detail, "Width 0 %");
    EXPECT_TRUE (Access::rows (Access::chainList (m))[1].on);
    EXPECT_TRUE (Access::rows (Access::chainList (m))[3].on);
    EXPECT_FALSE (Access::rows (Access::chainList (m))[2].on);
}

TEST_F (Master, PagesClampAndComeBackAfterATrack)
{
    addNode ("a", "Vocal");
    auto panel = std::make_unique<TrackEditorPanel> (session, controller, engineView, selection);
    panel->setBounds (0, 0, 1360, 338);
    panel->setVisible (true);
    // The engine's master analyser runs only while a master panel is there: on with the selection,
    // off again for a track or when the editor goes.
    EXPECT_FALSE (engine.masterAnalyserOn.load());
    select (masterChannelId());
    auto* m = panel->getMasterPanel();
    ASSERT_NE (m, nullptr);
    EXPECT_TRUE (engine.masterAnalyserOn.load());
    EXPECT_TRUE (Access::eqPage (*m).isVisible());
    EXPECT_FALSE (Access::hint (*panel).isVisible());

    // A click on the limiter row.
    auto& list = Access::chainList (*m);
    uitest::MouseEvents (list).click (EffectChainList::rowBounds (3, list.getWidth()).getCentre().toFloat());
    EXPECT_EQ (MasterPanel::shownPage, 3);
    EXPECT_TRUE (Access::limiterPage (*m).isVisible());
    EXPECT_FALSE (Access::eqPage (*m).isVisible());
    EXPECT_EQ (list.getSelected(), 3);

    // The change message is delivered later, so the queue is emptied before the panel's pointer is
    // compared.
    selection.sendChangeMessage();
    testing_support::settleMessages();
    EXPECT_EQ (panel->getMasterPanel(), m) << "the master twice keeps the panel";
    EXPECT_TRUE (Access::limiterPage (*m).isVisible());

    // This destroys the panel, so `m` and `list` must not be used again; `m` is fetched anew
    // below.
    select ("a");
    EXPECT_EQ (panel->getMasterPanel(), nullptr);
    EXPECT_FALSE (engine.masterAnalyserOn.load());
    select (masterChannelId());
    m = panel->getMasterPanel();
    ASSERT_NE (m, nullptr);
    EXPECT_TRUE (engine.masterAnalyserOn.load());
    EXPECT_TRUE (Access::limiterPage (*m).isVisible()) << "the page comes back";
    EXPECT_EQ (Access::chainList (*m).getSelected(), 3);

    m->showPage (9);
    EXPECT_EQ (MasterPanel::shownPage, 3);
    m->showPage (-4);
    EXPECT_EQ (MasterPanel::shownPage, 0);
    EXPECT_TRUE (Access::eqPage (*m).isVisible());
    m->showPage (1);
    EXPECT_TRUE (Access::multibandPage (*m).isVisible());
    EXPECT_FALSE (Access::limiterPage (*m).isVisible());
    // Looking at the multiband's page does not switch the multiband on.
    EXPECT_EQ (panel->activeMasterEffects(), juce::StringArray ({ "EQ" }));

    panel.reset();
    EXPECT_FALSE (engine.masterAnalyserOn.load());
}

TEST_F (Master, TheCorrelationMeterShowsNoSignalThenFollows)
{
    auto& m = makeMaster();
    m.showPage (2);
    auto& meter = Access::correlationMeter (m);
    EXPECT_EQ (meter.value, 2.0f);
    EXPECT_TRUE (meter.getTooltip().startsWith ("Correlation of the final mix."));
    EXPECT_FALSE (Access::correlationRunning (m)) << "nothing to show";

    engine.correlation.store (0.5f);
    // tick() only wakes the meter's timer; the value moves with the timer's own tick, called by
    // hand here.
    m.tick();
    EXPECT_TRUE (Access::correlationRunning (m)) << "woken by the sound";
    Access::correlationTick (m);
    EXPECT_EQ (meter.value, 0.5f);
    engine.correlation.store (1.0f);
    Access::correlationTick (m);
    // 0.5 + 0.35 x 0.5 = 0.675; the next tick covers 35 % of the 0.325 that is left.
    EXPECT_FLOAT_EQ (meter.value, 0.675f);
    Access::correlationTick (m);
    EXPECT_FLOAT_EQ (meter.value, 0.675f + 0.325f * 0.35f);
    engine.correlation.store (2.0f);
    Access::correlationTick (m);
    EXPECT_EQ (meter.value, 2.0f);
    EXPECT_FALSE (Access::correlationRunning (m)) << "settled again";

    // Hidden with its page: it does not run.
    engine.correlation.store (0.5f);
    // Page 3 takes the meter's page out of view, so the waiting 0.5 must not wake the timer.
    m.showPage (3);
    m.tick();
    EXPECT_FALSE (Access::correlationRunning (m));
}

// ---------------------------------------------------------------- snapshots
TEST_F (Master, TheMultibandPicture)
{
    session.tree.setProperty (ids::mbOn, true, nullptr);
    session.tree.setProperty (ParamIds::multibandBand (2)[ParamIds::mbBandSolo], true, nullptr);
    auto& m = makeMaster (1328, 330);
    m.showPage (1);
    auto& page = Access::multibandPage (m);
    auto& view = Access::view (page);
    // The reduction is handed in directly and no tick runs after it, so it has not fallen when the
    // picture is taken.
    view.showReduction (2, 12.0f);
    const float w = (float) view.getWidth();
    const float x1 = multiband::xForFrequency (1000.0, w);
    view.mouseMove (uitest::MouseEvents (view).at ({ x1, 60.0f }, {}));
    ASSERT_EQ (Access::hoverIndex (view), 1);

    const auto image = m.createComponentSnapshot (m.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "master-multiband.png"));
    // The snapshot is of the whole panel, so the view's place in its page and the page's place in
    // the panel are added up.
    const auto origin = view.getBounds().getPosition() + page.getPosition();
    const float H = multiband::plotHeight ((float) view.getHeight());
    const auto bg = juce::Colour (palette::multibandView);
    const auto at = [&] (double hertz, float y)
    { return image.getPixelAt (origin.x + (int) multiband::xForFrequency (hertz, w), origin.y + (int) y); };
    // 70 % down the plot lies below the reduction bar, so only a band's own tint is over the
    // background there.
    const float midY = 4.0f + H * 0.7f;
    // One frequency inside each band that is not soloed, away from the lines at 1000 and 6000 Hz.
    for (auto [band, hertz] : { std::pair { 0, 70.0 }, { 1, 300.0 }, { 3, 14000.0 } })
        EXPECT_TRUE (testing_support::coloursNear (at (hertz, midY), bg.overlaidWith (multiband::bandColour (band).withAlpha ((juce::uint8) 8))))
            << "band " << band << " not heard: alpha 8";
    const auto band2 = bg.overlaidWith (multiband::bandColour (2).withAlpha ((juce::uint8) 26));
    EXPECT_TRUE (testing_support::coloursNear (at (3000.0, midY), band2)) << "the soloed band at 26";
    EXPECT_TRUE (testing_support::coloursNear (at (3000.0, 4.0f + H * 0.25f), band2.overlaidWith (multiband::bandColour (2).withAlpha ((juce::uint8) 140)))) << "half its height turned down";
    EXPECT_TRUE (testing_support::coloursNear (at (3000.0, 4.0f + H * 0.55f), band2)) << "below the bar";
    // The hovered line is white with alpha 217 over the tint of the band to its right.
    EXPECT_TRUE (testing_support::coloursNear (image.getPixelAt (origin.x + (int) std::floor (x1), origin.y + (int) midY),
                                               band2.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 217)), 6))
        << "the hot line";
    const float x2 = multiband::xForFrequency (6000.0, w);
    const auto cold = image.getPixelAt (origin.x + (int) std::floor (x2), origin.y + (int) midY);
    EXPECT_LT (cold.getBrightness(), 0.8f) << "the others less bright";
    EXPECT_GT (cold.getBrightness(), 0.5f);
}

TEST_F (Master, TheMultibandSpectrumGridAndLabelBoxes)
{
    session.tree.setProperty (ids::mbOn, true, nullptr);
    auto& m = makeMaster (1328, 330);
    m.showPage (1);
    auto& view = Access::view (Access::multibandPage (m));
    // Every bin at -42 dB: the spectrum stands 42 + 4.5 dB per octave above
    // 1 kHz of the 84 dB the plot shows (41 % of it at 300 Hz).
    auto& levels = Access::analyser (view).levels;
    std::fill (levels.begin(), levels.end(), -42.0f);

    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "master-multiband-spectrum.png"));
    const float w = (float) view.getWidth();
    const float H = multiband::plotHeight ((float) view.getHeight());
    const auto x = [w] (double hertz)
    { return multiband::xForFrequency (hertz, w); };
    const auto ground = juce::Colour (palette::multibandView);
    const auto lowMid = multiband::bandColour (1).withAlpha (palette::multibandActiveAlpha);
    const auto spectrum = juce::Colour (palette::spectrumFill);
    const float x1k = x (1000.0);
    const float boxX = multiband::labelBoxX (x1k, w);
    ASSERT_LT (x (500.0) + 1.0f, boxX) << "no other line in the label box";

    // At 300 Hz the spectrum is 42 - 7.8 = 34.2 of 84 dB high, 41 % from the floor. A point 30 %
    // down is therefore above it and one 70 % down inside it. The expected colours are blended in
    // drawing order: grid and spectrum under the band's tint, label box over it.
    const struct
    {
        const char* what;
        juce::Point<float> at;
        juce::Colour expected;
    } points[] = {
        { "300 Hz above the spectrum", { x (300.0), 4.0f + 0.3f * H }, ground.overlaidWith (lowMid) },
        { "300 Hz in the spectrum", { x (300.0), 4.0f + 0.7f * H }, ground.overlaidWith (spectrum).overlaidWith (lowMid) },
        { "the 500 Hz grid line", { (float) juce::roundToInt (x (500.0)), 4.0f + 0.3f * H }, ground.overlaidWith (juce::Colour (palette::multibandGrid)).overlaidWith (lowMid) },
        { "the 1 kHz line's label box", { boxX + 2.0f, 14.0f }, ground.overlaidWith (lowMid).overlaidWith (juce::Colour (palette::multibandLabelBox)) },
    };
    for (const auto& p : points)
        EXPECT_TRUE (testing_support::coloursNear (image.getPixelAt ((int) p.at.x, (int) p.at.y), p.expected)) << p.what;
}

TEST_F (Master, AFlatViewDrawsNoGrid)
{
    session.tree.setProperty (ids::mbOn, true, nullptr);
    auto& m = makeMaster();
    m.showPage (1);
    auto& view = Access::view (Access::multibandPage (m));
    // 20 pixels of height leave a plot height of 0, and the column where the 500 Hz line would
    // stand has to stay background.
    view.setSize (400, 20);
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    const auto bg = juce::Colour (palette::multibandView);
    const int x = (int) std::round (multiband::xForFrequency (500.0, 400.0f));
    for (int y = 4; y < 16; ++y)
        EXPECT_TRUE (testing_support::coloursNear (image.getPixelAt (x, y), bg, 1)) << y;
}

TEST_F (Master, ItsTextsFollowALanguageSwitch)
{
    // The multiband page's description and the chain list's details are in
    // the new language as soon as it is chosen, not once the panel is made
    // again for another channel.
    auto& m = makeMaster();
    auto& description = Access::description (Access::multibandPage (m));
    const juce::String english = "Compresses the lows, low mids, high mids and highs of the whole mix each on their own.";
    ASSERT_EQ (description.getText(), english);
    ASSERT_EQ (Access::rows (Access::chainList (m))[0].detail, "No change yet");

    translation::setLanguage (translation::korean);
    // Lets queued messages through, since the texts need not have changed by the time setLanguage
    // returns.
    testing_support::settleMessages();
    EXPECT_EQ (description.getText(), translation::tr (english));
    // A text missing from the translation would come back unchanged and make the line above pass
    // with nothing translated.
    EXPECT_NE (description.getText(), english);
    EXPECT_EQ (Access::rows (Access::chainList (m))[0].detail, translation::tr ("No change yet"));
    EXPECT_NE (Access::rows (Access::chainList (m))[0].detail, "No change yet");

    // The language is set for the whole program rather than for this fixture, so English is put
    // back for the tests that compare English texts.
    translation::setLanguage (translation::english);
    testing_support::settleMessages();
    EXPECT_EQ (description.getText(), english);
    EXPECT_EQ (Access::rows (Access::chainList (m))[0].detail, "No change yet");
}
