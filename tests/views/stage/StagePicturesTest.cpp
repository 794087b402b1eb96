#include "StageFixture.h"

#include "ui/Palette.h"

#include <functional>

namespace
{
::testing::AssertionResult pixelIs (const juce::Image& image, const char* where, juce::Point<int> p, juce::uint32 expected,
                                    int tolerance = 2)
{
    auto result = testing_support::coloursNear (image.getPixelAt (p.x, p.y), juce::Colour (expected), tolerance);
    if (! result)
        result << " at " << where << " (" << p.x << ", " << p.y << ")";
    return result;
}

// Some pixel of a line drawn through this point, within 2 px of it (the
// outline's anti-aliasing moves its fullest pixel).
::testing::AssertionResult lineNear (const juce::Image& image, const char* where, juce::Point<float> p, juce::uint32 expected,
                                     int tolerance = 8)
{
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (testing_support::coloursNear (image.getPixelAt ((int) p.x + dx, (int) p.y + dy), juce::Colour (expected), tolerance))
                return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no pixel of " << juce::String::toHexString ((int) expected) << " near " << where
                                         << " (" << p.x << ", " << p.y << "), there: "
                                         << image.getPixelAt ((int) p.x, (int) p.y).toDisplayString (true);
}

class Pictures : public StageFixture
{
protected:
    // Four tracks placed by hand at the Stage page's usual size: Vocal
    // selected, Pad muted, Bass and Kick the advice.
    StageView& stageWithFour (int width = 1328, int height = 560)
    {
        addNode ("vocal", "Vocal");
        addNode ("pad", "Pad").setProperty (ids::mute, true, nullptr);
        addNode ("bass", "Bass");
        addNode ("kick", "Kick");
        auto& v = makeView (width, height);
        v.onShowEqualiser = [] (const juce::String&) {};
        auto& items = Access::items (v);
        const float place[4][6] = {
            // pan, height, size, width, haze, alpha
            { 0.0f, 0.7f, 0.8f, 0.2f, 0.6f, 1.0f },
            { 0.6f, 0.5f, 0.6f, 0.8f, 0.0f, 0.25f },
            { -0.55f, 0.15f, 0.7f, 0.0f, 0.0f, 1.0f },
            { -0.45f, 0.12f, 0.5f, 0.0f, 0.3f, 1.0f },
        };
        for (size_t i = 0; i < 4; ++i)
        {
            items[i].pan = place[i][0];
            items[i].height = place[i][1];
            items[i].size = place[i][2];
            items[i].width = place[i][3];
            items[i].haze = place[i][4];
            items[i].alpha = place[i][5];
            items[i].levelDb = -20.0f - (float) i;
        }
        selection.select ("vocal");
        testing_support::settleMessages();
        Access::showPair (v, "bass", "kick");
        return v;
    }

    stagegeometry::Ellipse ellipse (int index) { return stagegeometry::ellipseOf (Access::items (*view)[(size_t) index], Access::plotArea (*view)); }
};
} // namespace

TEST_F (Pictures, TheStagePage)
{
    auto& v = stageWithFour();
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "stage-page.png"));

    const auto stage = Access::stageArea (v).toNearestInt();
    EXPECT_TRUE (pixelIs (image, "page", { 6, 300 }, palette::page, 1));
    EXPECT_TRUE (pixelIs (image, "card near its bottom middle", { stage.getCentreX(), stage.getBottom() - 3 }, 0xff1b1e22, 2));
    EXPECT_TRUE (pixelIs (image, "card near its top", { stage.getCentreX(), 3 }, 0xff131517, 2));
    EXPECT_TRUE (pixelIs (image, "stopped: the pill's dot", { stage.getX() + 104, 21 }, 0xff9ba1a9, 3));

    // The selected circle's outline, the muted one's outline and empty body,
    // the advice's outline.
    const auto vocal = ellipse (0);
    EXPECT_TRUE (lineNear (image, "selected outline", { vocal.cx + vocal.rx, vocal.cy }, 0xff5fd4b0));
    const auto pad = ellipse (1);
    // Its 1.4 px line covers whole pixels only when drawn at twice the size.
    const auto twice = view->createComponentSnapshot (view->getLocalBounds(), true, 2.0f);
    EXPECT_TRUE (lineNear (twice, "muted outline", { 2.0f * pad.cx, 2.0f * (pad.cy - pad.ry) }, 0xff4a5058, 3));
    const int y = (int) (pad.cy + pad.ry * 0.6f);
    const auto inside = image.getPixelAt ((int) pad.cx, y);
    const auto outside = image.getPixelAt ((int) (pad.cx + pad.rx + 10.0f), y);
    EXPECT_TRUE (testing_support::coloursNear (inside, outside, 2)) << "no body, no haze";
    const auto kick = ellipse (3);
    EXPECT_TRUE (lineNear (image, "advice outline", { kick.cx, kick.cy + kick.ry }, 0xfff2c94c));
    const auto bass = ellipse (2);
    EXPECT_TRUE (lineNear (image, "advice outline", { bass.cx, bass.cy - bass.ry }, 0xfff2c94c));

    // The side panel: the selected card, the advice card with its button.
    const auto panel = Access::panelArea (v);
    EXPECT_TRUE (pixelIs (image, "selected card", { panel.getX() + 8, panel.getY() + 100 }, 0xff16181b, 1));
    EXPECT_TRUE (Access::eqButton (v).isVisible());
    EXPECT_EQ (Access::eqButton (v).getButtonText(), "Open EQ for Kick");
    const auto amber = [] (juce::Colour c)
    { return testing_support::coloursNear (c, juce::Colour (0xfff2c94c), 40); };
    EXPECT_GT (testing_support::countInk (image, { panel.getX() + 16, 222, 280, 20 }, amber), 30) << "the advice title";

    // Playing: the dot turns to the accent.
    engine.playing.store (true);
    const auto live = snapshot();
    engine.playing.store (false);
    EXPECT_TRUE (testing_support::writeScreenshot (live, "stage-page-live.png"));
    EXPECT_TRUE (pixelIs (live, "playing: the pill's dot", { stage.getX() + 104, 21 }, 0xff5fd4b0, 3));
}

TEST_F (Pictures, NarrowShowsTheAdviceInTheHintLine)
{
    auto& v = stageWithFour (880, 500);
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "stage-narrow.png"));
    EXPECT_TRUE (Access::panelArea (v).isEmpty());
    EXPECT_FALSE (Access::eqButton (v).isVisible());
    const auto stage = Access::stageArea (v).toNearestInt();
    const juce::Rectangle<int> hint (stage.getX() + 18, stage.getBottom() - 36, stage.getWidth() - 36, 32);
    const auto amber = [] (juce::Colour c)
    { return testing_support::coloursNear (c, juce::Colour (0xfff2c94c), 12); };
    EXPECT_GT (testing_support::countInk (image, hint, amber), 50) << "the long advice in amber";
}

TEST_F (Pictures, NoTracksYet)
{
    auto& v = makeView (800, 500);
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "stage-empty.png"));
    const auto plot = Access::plotArea (v).toNearestInt();
    const auto ink = [] (juce::Colour c)
    { return c.getBrightness() > 0.45f; };
    EXPECT_GT (testing_support::countInk (image, plot.withSizeKeepingCentre (400, 24), ink), 50);
}

TEST_F (Pictures, InKorean)
{
    translation::setLanguage (translation::korean);
    auto& v = stageWithFour();
    testing_support::settleMessages();
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "stage-page-korean.png"));
    EXPECT_NE (Access::adviceText (v, false), "Both are deep sounds. Deep sounds belong in the middle: give each its own range with the EQ instead of moving them apart.");
    EXPECT_EQ (Access::adviceText (v, false), translation::tr ("Both are deep sounds. Deep sounds belong in the middle: give each its own range with the EQ instead of moving them apart."));

    const auto ink = [] (juce::Colour c)
    { return c.getBrightness() > 0.5f; };
    const auto panel = Access::panelArea (v);
    const auto cards = stagegeometry::sidePanelCards (panel.toFloat(), true);
    EXPECT_GT (testing_support::countInk (image, cards.selected.toNearestInt().reduced (16, 40), ink), 100) << "the selected card's rows";
    EXPECT_GT (testing_support::countInk (image, cards.advice.toNearestInt().reduced (16, 40), ink), 100) << "the advice";
    const auto stage = Access::stageArea (v).toNearestInt();
    EXPECT_GT (testing_support::countInk (image, { stage.getX() + 18, stage.getBottom() - 36, 400, 32 }, ink), 50) << "the hint line";
}

namespace
{
// Collects the areas the view asks to be repainted and draws them as the
// window's peer does: one paint clipped to all of them.
struct PeerScreen : juce::CachedComponentImage
{
    static PeerScreen& attachTo (juce::Component& c)
    {
        auto* s = new PeerScreen();
        s->owner = &c;
        c.setVisible (true);           // a hidden component asks for nothing
        c.setCachedComponentImage (s); // owned by the component
        s->screen = juce::Image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (s->screen);
        c.paintEntireComponent (g, false);
        s->areas.clear();
        return *s;
    }
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return areas.add (owner->getLocalBounds()), true; }
    bool invalidate (const juce::Rectangle<int>& r) override { return areas.add (r), true; }
    void releaseResources() override {}

    // Paints what was asked for; the share of the view it covered.
    double show()
    {
        double covered = 0.0;
        for (const auto& r : areas)
            covered += (double) r.getWidth() * r.getHeight();
        if (! areas.isEmpty())
        {
            juce::Graphics g (screen);
            g.reduceClipRegion (areas);
            owner->paintEntireComponent (g, false);
        }
        areas.clear();
        return covered / ((double) owner->getWidth() * owner->getHeight());
    }

    juce::Component* owner = nullptr;
    juce::RectangleList<int> areas;
    juce::Image screen;
};

juce::Image wholePaint (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

// Pixels that differ by more than the tolerance in any channel, and where.
struct Differences
{
    int count = 0;
    juce::Rectangle<int> bounds;
};

Differences differences (const juce::Image& a, const juce::Image& b, int tolerance)
{
    Differences d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! testing_support::coloursNear (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
            {
                ++d.count;
                d.bounds = d.bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : d.bounds.getUnion ({ x, y, 1, 1 });
            }
    return d;
}
} // namespace

// Circles crossing the stage to new pans, the song started and stopped: a screen
// built from the partial repaints the ticks ask for shows what one whole
// repaint of the same state shows, with no trail of a moved circle.
TEST_F (Pictures, PartialRepaintsLeaveNoTrail)
{
    const float pans[] = { -0.8f, -0.4f, 0.0f, 0.3f, 0.7f, 0.9f };
    for (int i = 0; i < 6; ++i)
    {
        auto node = addNode ("t" + juce::String (i), "Track " + juce::String (i));
        node.setProperty (ids::pan, pans[i], nullptr);
        node.setProperty (ids::gainDb, -6.0 * i, nullptr);
        node.setProperty (ids::reverbSend, -40.0 + 8.0 * i, nullptr);
        node.setProperty (ids::mute, i == 4, nullptr);
    }
    auto& v = makeView (1328, 560);
    v.onShowEqualiser = [] (const juce::String&) {};
    selection.select ("t2");
    testing_support::settleMessages();
    Access::tick (v);
    auto& peer = PeerScreen::attachTo (v);

    int partial = 0;
    for (int t = 0; t < 40; ++t)
    {
        // The pans turned round: the circles cross the stage over the ticks
        // after the one that shows the change.
        if (t == 5)
            for (int i = 0; i < 6; ++i)
                session.tree.getChild (i).setProperty (ids::pan, -pans[i], nullptr);
        engine.playing.store (t >= 10 && t < 20);
        Access::tick (v);
        const double covered = peer.show();
        partial += covered > 0.0 && covered < 0.5 ? 1 : 0;
    }
    EXPECT_GT (partial, 10) << "the circles moved in partial repaints";
    Access::repaintRest (v);
    peer.show();

    // A shape filled across the last column of a clip's area may come out a
    // level darker there; a trail would differ by far more.
    const auto whole = wholePaint (v);
    const auto d = differences (peer.screen, whole, 2);
    EXPECT_EQ (d.count, 0) << "differing pixels within " << d.bounds.toString();
    EXPECT_TRUE (testing_support::writeScreenshot (peer.screen, "stage-partial-repaints.png"));
}

// The area a repaint of a circle covers (and its drawing is clipped to)
// holds everything drawn for it: at the far edge of its haze, of the advice
// ring, of a wide oval and of a name below a small circle the pixel changes
// when the circle moves away, and lies within the area.
TEST_F (Pictures, ACircleDrawsWithinItsArea)
{
    struct Case
    {
        const char* what;
        float size, width, haze;
        bool advice;
        // Where to look, from the ellipse.
        std::function<juce::Point<float> (const stagegeometry::Ellipse&)> at;
    };
    const Case cases[] = {
        { "the outer haze ring", 0.6f, 0.0f, 1.0f, false, [] (const stagegeometry::Ellipse& e)
          { return juce::Point<float> (e.cx + 1.62f * e.rx, e.cy); } },
        { "the outer haze ring of a wide oval, above", 1.0f, 1.0f, 1.0f, false, [] (const stagegeometry::Ellipse& e)
          { return juce::Point<float> (e.cx, e.cy - 1.62f * e.ry); } },
        { "the advice ring", 1.0f, 0.0f, 0.0f, true, [] (const stagegeometry::Ellipse& e)
          { return juce::Point<float> (e.cx + e.rx + 5.0f, e.cy); } },
        { "the name below a small circle", 0.0f, 0.0f, 0.0f, false, [] (const stagegeometry::Ellipse& e)
          { return juce::Point<float> (e.cx - 40.0f, e.cy + e.ry + 10.0f); } },
    };
    addNode ("a", "Wwwwwwwwwwwwwwwwwwwwwwwwwwwwww");
    addNode ("b", "Other");
    auto& v = makeView (1328, 560);
    v.onShowEqualiser = [] (const juce::String&) {};
    auto& items = Access::items (v);
    const auto plot = Access::plotArea (v);
    for (const auto& c : cases)
    {
        Access::showPair (v, c.advice ? "a" : "", c.advice ? "b" : "");
        items[1].pan = 0.9f;
        items[1].height = 0.95f;
        items[1].size = 0.0f;
        const auto place = [&] (float pan, float height)
        {
            auto& a = items[0];
            a.pan = pan;
            a.height = height;
            a.size = c.size;
            a.width = c.width;
            a.haze = c.haze;
            a.alpha = 1.0f;
            return stagegeometry::ellipseOf (a, plot);
        };
        const auto e = place (-0.5f, 0.4f);
        const auto area = stagegeometry::drawnArea (e, c.haze);
        const auto with = wholePaint (v);
        place (0.5f, 0.4f);
        const auto without = wholePaint (v);
        // The pixel at the point or the one to its right or above or below
        // (a thin line's fullest pixel moves with its anti-aliasing).
        const auto p = c.at (e);
        bool drawn = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = 0; dx <= 1; ++dx)
            {
                const int x = (int) p.x + dx, y = (int) p.y + dy;
                if (area.contains (x, y) && ! testing_support::coloursNear (with.getPixelAt (x, y), without.getPixelAt (x, y), 3))
                    drawn = true;
            }
        EXPECT_TRUE (drawn) << c.what << " at (" << p.x << ", " << p.y << "), area " << area.toString();
    }
}
