/*
 * Tests the equaliser's curve view by sending it mouse events, reading the project tree and undo
 * history afterwards, and sampling pixels of its snapshots. The fixture holds one track with known
 * band settings, and the tests turn settings into pixel positions through the view's own geometry,
 * so dots are looked for where the view draws them. Values that only set the scene are written
 * without the undo manager and leave no step, while what the view writes is counted in steps. The
 * wheel's pause and the spectrum's timer are not waited for: the tests trigger them by hand.
 */
#include "EffectsFixture.h"

#include "dsp/Equaliser.h"
#include "model/EffectReaders.h"
#include "model/ParamIds.h"
#include "ui/MixerStyle.h"
#include "ui/MouseEvents.h"
#include "ui/Palette.h"
#include "ui/ParamKnob.h"

#include <array>

namespace
{
const auto& band (int b) { return ParamIds::trackEqBand (b); }

class CurveFixture : public EffectsFixture
{
protected:
    // A track whose equaliser has the high-pass on at 80 Hz, a bell at 1 kHz
    // (+6 dB, Q 1) and the high shelf at 8 kHz (-4 dB); a 402 x 202 curve
    // on it: the plot is 400 x 200 from (1, 1).
    CurveFixture()
    {
        track = addNode ("t", "Vocal");
        set (0, ParamIds::eqOn, true);
        set (0, ParamIds::eqFreq, 80.0);
        set (2, ParamIds::eqFreq, 1000.0);
        set (2, ParamIds::eqGain, 6.0);
        set (2, ParamIds::eqQ, 1.0);
        set (4, ParamIds::eqGain, -4.0);
        // The callback is read at the time the view asks, so a test may change liveGain after
        // construction; bands other than 3 report 0.
        curve = std::make_unique<EqCurveView> (Session::EqTarget { track, false }, session, engineView,
                                               [this] (int b)
                                               { return b == 3 ? liveGain : 0.0f; });
        curve->setBounds (0, 0, 402, 202);
        curve->setVisible (true);
    }

    ~CurveFixture() override { curve.reset(); }

    // The null undo manager keeps these writes out of the history, so a test can set a band up
    // without changing what steps() counts.
    void set (int b, int which, const juce::var& value) { track.setProperty (band (b)[(size_t) which], value, nullptr); }
    // A property that was never written reads as 0.0 here, so a test that must tell missing from
    // zero asks hasProperty instead.
    double get (int b, int which) const { return (double) track[band (b)[(size_t) which]]; }

    // Works the dot's place out afresh from the tree, so the answer moves with a drag, an undo or
    // a set(); a test that needs the old place keeps a copy, as `start` does.
    juce::Point<float> dotOf (int b) const { return curve->geometry().dot (readTrackEq (track), b).toFloat(); }

    juce::ValueTree track;
    float liveGain = 0.0f;
    std::unique_ptr<EqCurveView> curve;
};

// The wide default of 24 lets the softened edge of a stroke count as its colour; flat areas are
// compared with 3 or 6 instead. The cast makes a plain bool of the helper's result.
bool isNear (juce::Colour c, juce::uint32 argb, int tolerance = 24)
{
    return (bool) testing_support::coloursNear (c, juce::Colour (argb), tolerance);
}

// How far from y the nearest pixel of the stroke colour lies in column x.
double strokeDistance (const juce::Image& image, int x, double y, juce::uint32 stroke)
{
    // Stays at 1.0e9 when the column has no pixel of the colour, so a missing stroke fails an
    // upper limit and passes a lower one: the tests use the first for "is drawn" and the second
    // for "is not drawn".
    double best = 1.0e9;
    // Rows are measured at their centres: row 100 counts as 100.5, which is 0.5 away from a y of
    // 101.
    for (int row = 0; row < image.getHeight(); ++row)
        if (isNear (image.getPixelAt (x, row), stroke))
            best = std::min (best, std::abs (row + 0.5 - y));
    return best;
}
} // namespace

using EqCurve = CurveFixture;

// Presses on the bell, moves it in three events and lets go past the top: one step must hold the
// gain and the frequency, whatever the number of events, and a mere click must hold none.
TEST_F (EqCurve, ADragIsOneStepAndATrackDragToTheTopWritesEighteen)
{
    uitest::MouseEvents mouse (*curve);
    const auto start = dotOf (2);
    const int before = steps();
    mouse.press (start);
    EXPECT_EQ (Access::dragIndex (*curve), 2);
    EXPECT_EQ (steps(), before) << "a press writes nothing";
    mouse.drag (start + juce::Point<float> (10.0f, -10.0f));
    mouse.drag (start + juce::Point<float> (40.0f, -30.0f));
    // 20 pixels above the view and so beyond the plot's top at y 1: the gain has to stop at the
    // track's limit rather than run on with the pointer.
    mouse.drag ({ start.x + 60.0f, -20.0f });
    mouse.release ({ start.x + 60.0f, -20.0f });
    EXPECT_EQ (Access::dragIndex (*curve), -1);
    EXPECT_EQ (steps(), before + 1);
    EXPECT_EQ (undoName(), "Change equaliser");
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqGain), 18.0) << "the view shows +21, the drag writes +18";
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqFreq), eqcurve::dragFrequency (curve->geometry(), start.x + 60.0f));
    EXPECT_TRUE (track[band (2)[ParamIds::eqFreq]].isDouble());

    // One undo restores both values, which shows that they were written in the same transaction.
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqGain), 6.0);
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqFreq), 1000.0);

    // A press and release without moving leaves no step.
    mouse.press (dotOf (2));
    mouse.release (dotOf (2));
    EXPECT_EQ (steps(), before);
}

TEST_F (EqCurve, TheHighPassDragChangesOnlyItsFrequency)
{
    uitest::MouseEvents mouse (*curve);
    const auto start = dotOf (0);
    mouse.press (start);
    // Up by 80 and then down by 90 pixels: a band without a gain must ignore y, and no gain
    // property may appear in the tree.
    mouse.drag (start + juce::Point<float> (30.0f, -80.0f));
    mouse.drag (start + juce::Point<float> (50.0f, 90.0f));
    mouse.release (start + juce::Point<float> (50.0f, 90.0f));
    EXPECT_GT (get (0, ParamIds::eqFreq), 80.0);
    EXPECT_FALSE (track.hasProperty (band (0)[ParamIds::eqGain]));
}

TEST_F (EqCurve, OnTheMasterADragToTheTopWritesTwelve)
{
    EqCurveView master (Session::EqTarget { session.tree, true }, session, engineView, {});
    master.setBounds (0, 0, 402, 202);
    const auto& ids = ParamIds::masterEqBand (3);
    uitest::MouseEvents mouse (master);
    const auto dot = master.geometry().dot (readMasterEq (session.tree), 3).toFloat();
    mouse.press (dot);
    // y 0 is one pixel above the plot's top, so the gain is held at the master's 12 dB, where a
    // track's band goes to 18.
    mouse.drag ({ dot.x, 0.0f });
    mouse.release ({ dot.x, 0.0f });
    EXPECT_DOUBLE_EQ ((double) session.tree[ids[ParamIds::eqGain]], 12.0);
    EXPECT_EQ (undoName(), "Change equaliser");
}

TEST_F (EqCurve, ADoubleClickPutsABellBackToZeroDecibels)
{
    set (2, ParamIds::eqGain, 5.0);
    set (2, ParamIds::eqFreq, 2000.0);
    set (2, ParamIds::eqQ, 1.5);
    uitest::MouseEvents mouse (*curve);
    const int before = steps();
    mouse.doubleClick (dotOf (2));
    EXPECT_EQ (steps(), before + 1);
    EXPECT_EQ (undoName(), "Reset equaliser band");
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqGain), 0.0);
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqFreq), 2000.0);
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqQ), 1.5);

    // The high-pass has no gain to reset; far from every dot nothing happens.
    mouse.doubleClick (dotOf (0));
    mouse.doubleClick ({ 200.0f, 190.0f });
    EXPECT_EQ (steps(), before + 1);
    EXPECT_DOUBLE_EQ (get (0, ParamIds::eqFreq), 80.0);
}

// Checks where one wheel gesture ends and the next begins, and how Q moves: 0.5 of wheel doubles
// it, so two events take 1 to 2 and then 4, written as a single step.
TEST_F (EqCurve, EachWheelGestureIsAStepOfItsOwn)
{
    uitest::MouseEvents mouse (*curve);
    const int before = steps();

    // A knob edit (an unnamed step), then the wheel: the undo takes back only Q.
    ParamKnob knob (track, band (2)[ParamIds::eqGain], session, "Gain", 0.0);
    mixerstyle::configureEqGainKnob (knob.slider);
    knob.syncFromTree();
    knob.slider.setValue (3.0, juce::sendNotificationSync);
    ASSERT_DOUBLE_EQ (get (2, ParamIds::eqGain), 3.0);
    mouse.wheel (dotOf (2), 0.5f);
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqQ), 2.0);
    mouse.wheel (dotOf (2), 0.5f);
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqQ), 4.0);
    EXPECT_TRUE (Access::wheelHeld (*curve));
    // Ends the gesture without a wait; without it the next wheel event would join the same step.
    Access::wheelRests (*curve);
    EXPECT_FALSE (Access::wheelHeld (*curve)) << "half a second without wheel ends it";
    EXPECT_EQ (steps(), before + 2);
    EXPECT_EQ (undoName(), "Change equaliser");
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqQ), 1.0);
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqGain), 3.0) << "the knob's edit stays";

    // Capped at 8, not below 0.3, two decimals; the high-pass too.
    set (2, ParamIds::eqQ, 6.0);
    // 6 doubled would be 12, so the cap holds it at 8; below, 0.5 halved would be 0.25 and ends at
    // 0.3.
    mouse.wheel (dotOf (2), 0.5f);
    EXPECT_DOUBLE_EQ (get (2, ParamIds::eqQ), 8.0);
    Access::wheelRests (*curve);
    set (0, ParamIds::eqQ, 0.5);
    mouse.wheel (dotOf (0), -0.5f);
    EXPECT_DOUBLE_EQ (get (0, ParamIds::eqQ), 0.3);
    Access::wheelRests (*curve);
    set (0, ParamIds::eqQ, 1.234);
    // Almost no wheel: Q stays at about 1.2342, and the write rounds it to 1.23.
    mouse.wheel (dotOf (0), 0.0001f);
    EXPECT_DOUBLE_EQ (get (0, ParamIds::eqQ), 1.23);
    Access::wheelRests (*curve);

    // Another edit in the middle of a wheel gesture ends it: the next wheel
    // event is a step of its own.
    const int mid = steps();
    mouse.wheel (dotOf (2), -0.5f);
    session.undoManager.beginNewTransaction ("Other");
    // A write that has nothing to do with the equaliser is enough to end the gesture; the three
    // steps are the first wheel event, this one and the second wheel event.
    track.setProperty (ids::gainDb, -3.0, &session.undoManager);
    mouse.wheel (dotOf (2), -0.5f);
    Access::wheelRests (*curve);
    EXPECT_EQ (steps(), mid + 3);
    EXPECT_EQ (undoName(), "Change equaliser");
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ ((double) track[ids::gainDb], -3.0);

    // Away from the dots the wheel does nothing.
    const int now = steps();
    mouse.wheel ({ 200.0f, 195.0f }, 0.5f);
    EXPECT_EQ (steps(), now);
}

TEST_F (EqCurve, OffBandsCannotBeHitAndATieTakesTheLowerBand)
{
    set (1, ParamIds::eqOn, false);
    uitest::MouseEvents mouse (*curve);
    mouse.press (dotOf (1));
    EXPECT_EQ (Access::dragIndex (*curve), -1);
    mouse.release (dotOf (1));

    // Band 3 is laid exactly on band 2, at 1 kHz and +6 dB, so both dots are equally near and the
    // lower index decides; 14 pixels off reaches neither.
    set (3, ParamIds::eqFreq, 1000.0);
    set (3, ParamIds::eqGain, 6.0);
    EXPECT_EQ (curve->bandAt (dotOf (2)), 2);
    EXPECT_EQ (curve->bandAt (dotOf (2) + juce::Point<float> (0.0f, 14.0f)), -1);
}

// Starts a drag, changes the song from elsewhere, then goes on dragging: the values recorded after
// the change must stand and no step may be added.
TEST_F (EqCurve, ADragStopsWritingWhenTheSongChangesUnderIt)
{
    struct Change
    {
        const char* what;
        std::function<void()> run;
    };
    const Change changes[] = {
        { "an undo", [this]
          { session.undoManager.undo(); } },
        { "a preset", [this]
          {
              session.undoManager.beginNewTransaction ("Genre preset");
              track.setProperty (band (2)[ParamIds::eqGain], -2.0, &session.undoManager);
              track.setProperty (band (2)[ParamIds::eqFreq], 700.0, &session.undoManager);
          } },
        { "another song", [this]
          { session.startNewSong(); } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        uitest::MouseEvents mouse (*curve);
        const auto start = dotOf (2);
        mouse.press (start);
        // The drag has to write once first, so that the undo case has a step to take back.
        mouse.drag (start + juce::Point<float> (20.0f, -20.0f));
        const auto afterFirst = session.undoManager.getUndoDescriptions();
        change.run();
        const auto freq = get (2, ParamIds::eqFreq), gain = get (2, ParamIds::eqGain);
        const int stepsNow = steps();
        EXPECT_EQ (Access::dragIndex (*curve), -1) << "the drag is forgotten";
        mouse.drag (start + juce::Point<float> (60.0f, -60.0f));
        mouse.release (start + juce::Point<float> (60.0f, -60.0f));
        EXPECT_EQ (get (2, ParamIds::eqFreq), freq);
        EXPECT_EQ (get (2, ParamIds::eqGain), gain);
        EXPECT_EQ (steps(), stepsNow);

        // Back to the start for the next case.
        session.undoManager.clearUndoHistory();
        set (2, ParamIds::eqFreq, 1000.0);
        set (2, ParamIds::eqGain, 6.0);
        juce::ignoreUnused (afterFirst);
    }
}

TEST_F (EqCurve, TheStrokeFollowsTheEqualisersResponse)
{
    const auto settings = readTrackEq (track);
    const auto geo = curve->geometry();
    // The stroke at a frequency, or beside a dot that covers it there.
    auto check = [&] (const juce::Image& image, double hertz, juce::uint32 stroke)
    {
        // Picks the column whose centre is nearest the frequency, then steps 9 pixels right past a
        // dot less than 8 away: at 1000 Hz the bell's own dot covers the stroke. The expected y is
        // taken at the column actually read, not at the frequency asked for.
        int x = juce::roundToInt (geo.xForFrequency (hertz) - 0.5);
        for (int b = 0; b < 5; ++b)
            if (settings.bands[(size_t) b].on && std::abs (geo.dot (settings, b).x - x) < 8.0)
                x += 9;
        const double expected = geo.yForGain (Equaliser::magnitudeDb (settings, geo.frequencyAtX (x + 0.5), 48000.0));
        EXPECT_LE (strokeDistance (image, x, expected, stroke), 1.5) << hertz << " Hz (column " << x << ")";
    };

    auto image = curve->createComponentSnapshot (curve->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-curve.png"));
    for (const double f : { 50.0, 100.0, 1000.0, 3000.0, 10000.0 })
        check (image, f, palette::curveOn);
    // The background and the dots in their band colours.
    EXPECT_TRUE (isNear (image.getPixelAt (200, 190), palette::curveBackground, 3));
    for (int b : { 0, 1, 2, 3, 4 })
    {
        const auto dot = dotOf (b).toInt();
        EXPECT_TRUE (isNear (image.getPixelAt (dot.x, dot.y), palette::eqBandColours[b], 6)) << "dot " << b;
    }

    // Switched off: the same shape in grey, the dots dimmed, no rings.
    set (3, ParamIds::eqDyn, true);
    // ids::eqOn switches the whole equaliser; ParamIds::eqOn, used elsewhere, is the index of one
    // band's switch.
    track.setProperty (ids::eqOn, false, nullptr);
    image = curve->createComponentSnapshot (curve->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-curve-off.png"));
    for (const double f : { 50.0, 100.0, 1000.0, 3000.0, 10000.0 })
        check (image, f, palette::curveOff);
    const auto shelf = dotOf (4).toInt();
    const auto dimmed = juce::Colour (palette::curveBackground)
                            .overlaidWith (juce::Colour (palette::withAlpha (palette::eqBandColours[4], palette::curveDotOffAlpha)));
    EXPECT_TRUE (testing_support::coloursNear (image.getPixelAt (shelf.x, shelf.y), dimmed, 6));
    const auto mid = dotOf (3);
    // Bright and almost without colour: the ring counts, the coloured dot inside it and the grey
    // stroke do not.
    const auto ringInk = [] (juce::Colour c)
    { return c.getBrightness() > 0.75f && c.getSaturation() < 0.15f; };
    EXPECT_EQ (testing_support::countInk (image, juce::Rectangle<float> (mid.x - 11.0f, mid.y - 11.0f, 22.0f, 22.0f).toNearestInt(), ringInk), 0);

    // On again: the dynamic band has its ring.
    track.setProperty (ids::eqOn, true, nullptr);
    image = curve->createComponentSnapshot (curve->getLocalBounds(), true, 1.0f);
    EXPECT_GT (testing_support::countInk (image, juce::Rectangle<float> (mid.x - 11.0f, mid.y - 11.0f, 22.0f, 22.0f).toNearestInt(), ringInk), 8);
}

TEST_F (EqCurve, TheGridLinesAndTheirLabels)
{
    const auto geo = curve->geometry();
    const auto image = curve->createComponentSnapshot (curve->getLocalBounds(), true, 1.0f);
    const auto ground = juce::Colour (palette::curveBackground);
    // A 1 px line between pixel rows or columns: the ink over the ground that
    // its pixels hold together is that of one pixel of the line's colour (less
    // up to 2 a pixel, which the blend of a partly covered pixel rounds off).
    const auto lineInk = [&] (const char* what, juce::Point<int> a, juce::Point<int> b, juce::uint32 line)
    {
        const auto rgb = [] (juce::Colour c)
        { return std::array<int, 3> { c.getRed(), c.getGreen(), c.getBlue() }; };
        const auto pa = rgb (image.getPixelAt (a.x, a.y)), pb = rgb (image.getPixelAt (b.x, b.y));
        const auto bare = rgb (ground), one = rgb (ground.overlaidWith (juce::Colour (line)));
        // If the line adds 20 to a channel and covers the two pixels by 30 and 70 %, they hold 6
        // and 14 over the ground, 20 together.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (pa[i] + pb[i] - 2 * bare[i], one[i] - bare[i], 4) << what << ", channel " << i;
    };

    // Below the 0 dB line at 700 Hz, where the bell lifts the curve away.
    const int x700 = (int) geo.xForFrequency (700.0);
    // The next line reads row 101 directly, so the test stops here if the zero line lies
    // elsewhere.
    ASSERT_EQ (geo.yForGain (0.0), 101.0);
    EXPECT_TRUE (isNear (image.getPixelAt (x700, 101), ground.overlaidWith (juce::Colour (palette::curveZeroLine)).getARGB(), 3));
    const int x1k = (int) geo.xForFrequency (1000.0);
    lineInk ("the 1 kHz line", { x1k, 150 }, { x1k + 1, 150 }, palette::curveGridStrong);
    const int x500 = (int) geo.xForFrequency (500.0);
    lineInk ("the 500 Hz line", { x500, 150 }, { x500 + 1, 150 }, palette::curveGridWeak);
    const int y12 = (int) geo.yForGain (-12.0);
    lineInk ("the -12 dB line", { x700, y12 }, { x700, y12 + 1 }, palette::curveGridWeak);

    // Labels beside the strong lines and at +-12 dB, none beside the others.
    const auto textInk = [] (juce::Colour c)
    { return c.getBrightness() > 0.3f; };
    const auto y = [&geo] (double gain)
    { return (float) geo.yForGain (gain); };
    const auto x = [&geo] (double hertz)
    { return (float) geo.xForFrequency (hertz); };
    const struct
    {
        const char* what;
        juce::Rectangle<float> box;
        bool labelled;
    } boxes[] = {
        { "+12 dB", { 4.0f, y (12.0) - 12.0f, 44.0f, 12.0f }, true },
        { "+6 dB", { 4.0f, y (6.0) - 12.0f, 44.0f, 12.0f }, false },
        { "1k", { x (1000.0) + 3.0f, 188.0f, 30.0f, 12.0f }, true },
        { "2 kHz", { x (2000.0) + 3.0f, 188.0f, 30.0f, 12.0f }, false },
    };
    for (const auto& b : boxes)
    {
        const int ink = testing_support::countInk (image, b.box.toNearestInt(), textInk);
        if (b.labelled)
            EXPECT_GT (ink, 10) << b.what;
        else
            EXPECT_EQ (ink, 0) << b.what;
    }
}

TEST_F (EqCurve, TheDynamicLineShowsOnlyWhilePlaying)
{
    set (3, ParamIds::eqGain, -3.0);
    set (3, ParamIds::eqDyn, true);
    liveGain = -12.0f;
    auto now = readTrackEq (track);
    // What the dynamic line should draw: the track's own settings with band 3's gain of -3
    // replaced by the live -12.
    now.bands[3].gain = liveGain;
    const auto geo = curve->geometry();
    // Left of the band's dot and ring, where the line dips towards -12 dB.
    const int x = juce::roundToInt (geo.xForFrequency (3000.0)) - 14;
    const double y = geo.yForGain (Equaliser::magnitudeDb (now, geo.frequencyAtX (x + 0.5), 48000.0));

    auto stopped = curve->createComponentSnapshot (curve->getLocalBounds(), true, 1.0f);
    EXPECT_GT (strokeDistance (stopped, x, y, palette::curveDynamicLine), 3.0);

    engine.playing.store (true);
    auto playing = curve->createComponentSnapshot (curve->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (playing, "effects-curve-dynamic.png"));
    EXPECT_LE (strokeDistance (playing, x, y, palette::curveDynamicLine), 1.5);

    // Switched off, no line even while playing.
    track.setProperty (ids::eqOn, false, nullptr);
    auto off = curve->createComponentSnapshot (curve->getLocalBounds(), true, 1.0f);
    EXPECT_GT (strokeDistance (off, x, y, palette::curveDynamicLine), 3.0);
    engine.playing.store (false);
}

TEST_F (EqCurve, AToneRaisesTheSpectrumAtItsFrequencyAndTheTimerRunsOnlyWhileSoundFlows)
{
    auto tone = addFileTrack (writeTone ("tone.wav", 1000.0, 4.0));
    controller.setAnalysedTrack (Session::getTrackId (tone));
    EqCurveView view (Session::EqTarget { tone, false }, session, engineView, {});
    view.setBounds (0, 0, 402, 202);
    view.setVisible (true);

    view.wakeIfSoundArrived();
    EXPECT_FALSE (view.isSpectrumRunning()) << "nothing arrived yet";

    startPlaying();
    // The test does the timer's work by hand: sound into the ring, wake the view, then one
    // spectrum tick.
    for (int tick = 0; tick < 20; ++tick)
    {
        pumpTick();
        view.wakeIfSoundArrived();
        ASSERT_TRUE (view.isSpectrumRunning());
        Access::spectrumTick (view);
    }
    const auto& analyser = Access::analyser (view);
    EXPECT_GT (analyser.peakInRange (950.0, 1050.0, 48000.0), analyser.peakInRange (90.0, 110.0, 48000.0) + 40.0f);

    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-curve-tone.png"));
    const auto geo = view.geometry();
    // Low in the plot, below the response: grey at 1 kHz, the bare ground at 100 Hz.
    const int y = 195;
    // 3 pixels left of the frequency, so that the grid line there is not what is read.
    const auto at1k = image.getPixelAt (juce::roundToInt (geo.xForFrequency (1000.0)) - 3, y);
    const auto at100 = image.getPixelAt (juce::roundToInt (geo.xForFrequency (100.0)) - 3, y);
    EXPECT_TRUE (testing_support::coloursNear (at100, juce::Colour (palette::curveBackground), 3));
    EXPECT_TRUE (testing_support::coloursNear (at1k, juce::Colour (palette::curveBackground).overlaidWith (juce::Colour (palette::spectrumFill)), 3));

    // Stopped: the levels fall, then the timer stops by itself.
    engine.playing.store (false);
    int ticks = 0;
    // The limit of 200 only keeps a timer that never stops from hanging the test; the check below
    // then fails.
    while (view.isSpectrumRunning() && ticks < 200)
    {
        pumpTick(); // a stopped engine writes no more to the ring
        Access::spectrumTick (view);
        ++ticks;
    }
    EXPECT_FALSE (view.isSpectrumRunning());
    view.wakeIfSoundArrived();
    EXPECT_FALSE (view.isSpectrumRunning()) << "silent and settled";

    // Hidden, it does not start even when sound arrives.
    engineView.play();
    pumpTick();
    view.setVisible (false);
    view.wakeIfSoundArrived();
    EXPECT_FALSE (view.isSpectrumRunning());
    // Becoming visible has to start the timer by itself, with no further wake call.
    view.setVisible (true);
    EXPECT_TRUE (view.isSpectrumRunning()) << "shown again with sound waiting";
}
