/*
 * Draws the whole track editor panel into an image, saves it as a screenshot and checks it in
 * three states: with a vocal, in Korean and with nothing selected. Surfaces are checked as single
 * pixels against the palette, text by counting bright pixels in an area. The fixture makes the
 * panel on demand, and snapshot() needs one to exist. Playback and ticks have to run before the
 * picture, since the meters and the spectrum get their content from them.
 */
#include "EffectsFixture.h"

#include "model/ParamIds.h"
#include "ui/Palette.h"

namespace
{
::testing::AssertionResult pixelIs (const juce::Image& image, const char* where, juce::Point<int> p, juce::uint32 expected,
                                    int tolerance = 2)
{
    auto result = testing_support::coloursNear (image.getPixelAt (p.x, p.y), juce::Colour (expected), tolerance);
    // Only a failure needs the place, so that the message says which of the many points was wrong.
    if (! result)
        result << " at " << where << " (" << p.x << ", " << p.y << ")";
    return result;
}

class Pictures : public EffectsFixture
{
protected:
    // The panel at the main window's default size with a playing vocal
    // whose equaliser cuts the lows, lifts the presence and has one dynamic
    // band; its compressor is on and pinned.
    TrackEditorPanel& panelWithAVocal()
    {
        // A real file with a tone, so that there is something to play and analyse.
        auto track = addFileTrack (writeTone ("vocal.wav", 1000.0, 4.0));
        track.setProperty (ids::name, "Lead vocal", nullptr);
        // trackEqBand() gives a band's property ids and which picks one of them. The null pointer
        // means that no undo step is recorded.
        const auto set = [&track] (int b, int which, const juce::var& v)
        { track.setProperty (ParamIds::trackEqBand (b)[(size_t) which], v, nullptr); };
        // Band 0 by being on, band 2 at -3 dB and band 3 at +4 dB make three changed bands, one of
        // them dynamic: the "3" and "1" the Korean test expects in the status.
        set (0, ParamIds::eqOn, true);
        set (0, ParamIds::eqFreq, 90.0);
        set (2, ParamIds::eqGain, -3.0);
        set (2, ParamIds::eqDyn, true);
        set (3, ParamIds::eqGain, 4.0);
        // The pin itself is not set here: it comes from the shared pinnedEffect, 5 for the
        // compressor, which the fixture restores after each test.
        track.setProperty (ids::compOn, true, nullptr);

        panel = std::make_unique<TrackEditorPanel> (session, controller, engineView, selection);
        panel->setBounds (0, 0, 1360, 338);
        panel->setVisible (true);
        select (Session::getTrackId (track));
        startPlaying();
        // Each round moves the engine on, then steps the panel and the curve by hand, so the
        // picture does not depend on when real timers fire.
        for (int tick = 0; tick < 15; ++tick)
        {
            pumpTick();
            Access::tick (*panel);
            Access::spectrumTick (Access::curve (Access::eqSection (*panel->getContent())));
        }
        // Cleared after the last tick, with no tick following here, so the panel keeps what it
        // showed during playback.
        engine.playing.store (false);
        return *panel;
    }

    // At scale 1.0 a pixel of the image is a point of the panel, which the fixed positions in the
    // tests rely on.
    juce::Image snapshot() { return panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f); }

    // The panel refers to the session, controller and selection of the base fixture, so it goes
    // first.
    ~Pictures() override { panel.reset(); }

    std::unique_ptr<TrackEditorPanel> panel;
};
} // namespace

TEST_F (Pictures, TheEditorOnItsCard)
{
    auto& p = panelWithAVocal();
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-panel.png"));

    // The page around the card, the card, its outline.
    EXPECT_TRUE (pixelIs (image, "left of the card", { 8, 150 }, palette::effectsBackground));
    // 8 px in from the right edge (1360 - 8), the mirror of the point on the left.
    EXPECT_TRUE (pixelIs (image, "right of the card", { 1352, 150 }, palette::effectsBackground));
    EXPECT_TRUE (pixelIs (image, "below the card", { 680, 334 }, palette::effectsBackground));
    EXPECT_TRUE (pixelIs (image, "the card", { 20 + 16, 320 }, palette::effectsCard));
    EXPECT_TRUE (pixelIs (image, "the outline", { 16, 150 }, palette::effectsCardOutline, 6));

    // The divider right of the chain list, the selected row, the curve.
    auto* editor = p.getContent();
    // Bounds are relative to the parent, so the editor's position is added to get a place in the
    // panel's picture.
    const auto list = Access::chainList (*editor).getBounds() + editor->getPosition();
    EXPECT_TRUE (pixelIs (image, "divider", { list.getRight() + 8, 150 }, palette::editorDivider));
    // A 30 px header, then rows of 34 px: the equaliser, kind 3, starts at 30 + 102 = 132, and 2
    // px further is inside its row, near the top edge.
    EXPECT_TRUE (pixelIs (image, "equaliser row", { list.getX() + 150, list.getY() + 30 + 34 * 3 + 2 }, palette::chainSelectedRow));
    const auto& section = Access::eqSection (*editor);
    // The curve sits in the section and the section in the editor, so two positions are added.
    const auto curve = Access::curve (const_cast<EqSection&> (section)).getBounds() + section.getPosition() + editor->getPosition();
    EXPECT_TRUE (pixelIs (image, "curve ground", { curve.getRight() - 20, curve.getBottom() - 4 }, palette::curveBackground));
    // The pinned compressor's panel.
    const auto strip = Access::pinnedArea (*editor) + editor->getPosition();
    // Without a pin the area is empty and the points taken from it mean nothing, so the test stops
    // here.
    ASSERT_FALSE (strip.isEmpty());
    EXPECT_TRUE (pixelIs (image, "pinned panel", { strip.getX() + 6, strip.getCentreY() }, palette::pinnedCard));
    EXPECT_EQ (strip.getWidth(), 226);
}

TEST_F (Pictures, TheEditorInKorean)
{
    // Set before the panel is made, so its texts are Korean from the start.
    translation::setLanguage (translation::korean);
    auto& p = panelWithAVocal();
    testing_support::settleMessages();
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-panel-korean.png"));
    auto* editor = p.getContent();
    EXPECT_EQ (Access::sectionDescription (*editor).getText(), translation::tr ("Shapes the tone. The grey area is what you hear now; the line is your setting."));
    EXPECT_EQ (editor->getStatusText (3), translation::tr ("%1 bands, %2 dynamic").replace ("%1", "3").replace ("%2", "1"));
    // Text ink where the description and "Signal order" are drawn.
    const auto ink = [] (juce::Colour c)
    { return c.getBrightness() > 0.5f; };
    const auto description = Access::sectionDescription (*editor).getBounds() + editor->getPosition();
    // getText() would pass even if nothing were drawn; bright pixels in the first 200 px show that
    // the text reached the picture.
    EXPECT_GT (testing_support::countInk (image, description.withWidth (200), ink), 50);
}

TEST_F (Pictures, TheHintWithoutASelection)
{
    // Nothing is selected, so the panel has no track to edit and shows its hint.
    panel = std::make_unique<TrackEditorPanel> (session, controller, engineView, selection);
    panel->setBounds (0, 0, 1360, 338);
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-panel-hint.png"));
    const auto ink = [] (juce::Colour c)
    { return c.getBrightness() > 0.45f; };
    EXPECT_GT (testing_support::countInk (image, { 300, 150, 760, 30 }, ink), 100) << "the hint in the middle";
    // The top left corner stays free of bright text, so the editor is not drawn behind the hint.
    EXPECT_EQ (testing_support::countInk (image, { 30, 20, 200, 100 }, ink), 0);
}
