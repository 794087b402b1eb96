#include "MixerFixture.h"

#include "MixerViewAccess.h"
#include "model/Automation.h"
#include "ui/Palette.h"
#include "ui/PeerMouse.h"
#include "views/mixer/MixerLayout.h"

namespace
{
using Rect = juce::Rectangle<int>;

// The pixel at a named point is that colour, each channel within the tolerance.
::testing::AssertionResult pixelIs (const juce::Image& image, const char* where, juce::Point<int> p, juce::Colour expected,
                                    int tolerance = 2)
{
    auto result = testing_support::coloursNear (image.getPixelAt (p.x, p.y), expected, tolerance);
    if (! result)
        result << " at " << where << " (" << p.x << ", " << p.y << ")";
    return result;
}

class MixerPictures : public MixerFixture
{
protected:
    // A bus, three tracks (one panned right, one with a drawn pan line at the
    // far left, one muted and soloed) at 1360 x 700, the third one selected.
    MixerViewTestAccess page()
    {
        addNode (session, "bus", "Drums", true);
        auto right = addNode (session, "right", "Guitar", false, "bus");
        right.setProperty (ids::pan, 0.5, nullptr);
        auto drawn = addNode (session, "drawn", "Keys", false, "bus");
        drawn.setProperty (ids::pan, -1.0, nullptr);
        drawn.setProperty (ids::autoPan, AutomationLine::formatPoints ({ { 0.0, -1.0 }, { 2.0, 1.0 } }), nullptr);
        auto lead = addNode (session, "lead", "Lead vocal", false);
        lead.setProperty (ids::mute, true, nullptr);
        lead.setProperty (ids::solo, true, nullptr);

        view = std::make_unique<MixerView> (session, controller, engineView, selection);
        view->setSize (1360, 700);
        selection.select ("lead");
        testing_support::settleMessages();
        return MixerViewTestAccess (*view);
    }

    juce::Image snapshot() { return view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f); }

    // A child's bounds in the page.
    Rect inPage (juce::Component& c) const { return view->getLocalArea (&c, c.getLocalBounds()); }

    std::unique_ptr<MixerView> view;
};
} // namespace

TEST_F (MixerPictures, PageStripsAndPanDots)
{
    auto v = page();
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "mixer-page.png"));

    const auto bus = inPage (*v.findStrip ("bus"));
    const auto right = inPage (*v.findStrip ("right"));
    const auto drawn = inPage (*v.findStrip ("drawn"));
    const auto lead = inPage (*v.findStrip ("lead"));
    ASSERT_EQ (lead.getWidth(), 232);

    EXPECT_TRUE (pixelIs (image, "page margin", { 6, 300 }, juce::Colour (palette::page)));
    EXPECT_TRUE (pixelIs (image, "gap between strips", { bus.getRight() + 3, 300 }, juce::Colour (palette::page)));
    EXPECT_TRUE (pixelIs (image, "bus", { bus.getX() + 4, bus.getCentreY() }, juce::Colour (0xff181b1e)));
    EXPECT_TRUE (pixelIs (image, "narrow track", { right.getX() + 4, right.getCentreY() }, juce::Colour (0xff16181b)));
    EXPECT_TRUE (pixelIs (image, "narrow outline", { right.getX(), right.getCentreY() },
                          juce::Colour (palette::page).interpolatedWith (juce::Colour (0xff22252a), 0.75f), 8));

    // The selected strip: its fill, the inner outline over it, the outer one at the edge.
    const juce::Colour raised (0xff1b1d21);
    EXPECT_TRUE (pixelIs (image, "selected fill", { lead.getX() + 6, lead.getCentreY() }, raised));
    EXPECT_TRUE (pixelIs (image, "inner outline", { lead.getX() + 2, lead.getCentreY() },
                          raised.overlaidWith (juce::Colour (0x1f5fd4b0))));
    const auto outerEdge = juce::Colour (palette::page).overlaidWith (raised.withAlpha (0.5f)).overlaidWith (juce::Colour (0x8c5fd4b0));
    EXPECT_TRUE (pixelIs (image, "outer outline", { lead.getX(), lead.getCentreY() }, outerEdge, 8));

    // Pan dots: right at 3/4 of the line in the plain colour; at the far left
    // in the accent where a drawn line moves the pan.
    const auto rightArea = v.findStrip ("right")->getPanIndicatorArea() + right.getPosition();
    const auto drawnArea = v.findStrip ("drawn")->getPanIndicatorArea() + drawn.getPosition();
    ASSERT_FALSE (rightArea.isEmpty());
    const int centreY = rightArea.getY() + rightArea.getHeight() / 2;
    EXPECT_TRUE (pixelIs (image, "dot at pan 0.5", { rightArea.getX() + rightArea.getWidth() * 3 / 4, centreY },
                          juce::Colour (0xffd5d9de)));
    EXPECT_TRUE (pixelIs (image, "dot with a pan line", { drawnArea.getX(), centreY }, juce::Colour (0xff5fd4b0)));
    // The 1 px tick sits across two pixels at the centre (68 px line): half each.
    EXPECT_TRUE (pixelIs (image, "centre tick", { rightArea.getX() + 33, centreY - 3 },
                          juce::Colour (0xff16181b).interpolatedWith (juce::Colour (0xff3a3f46), 0.5f), 4));
    EXPECT_TRUE (pixelIs (image, "beside the tick", { rightArea.getX() + 31, centreY - 3 }, juce::Colour (0xff16181b)));
    EXPECT_TRUE (pixelIs (image, "line left of the dot", { rightArea.getX() + 6, centreY }, juce::Colour (0xff2a2e34), 4));
    EXPECT_TRUE (v.findStrip ("lead")->getPanIndicatorArea().isEmpty()) << "no pan line on the wide strip";

    // Mute and solo lit.
    const auto mute = inPage (v.findStrip ("lead")->muteButton);
    const auto solo = inPage (v.findStrip ("lead")->soloButton);
    EXPECT_TRUE (pixelIs (image, "M on", { mute.getX() + 5, mute.getY() + 5 }, juce::Colour (0xffeceef1)));
    EXPECT_TRUE (pixelIs (image, "S on", { solo.getX() + 5, solo.getY() + 5 }, juce::Colour (0xff5fd4b0)));

    // The shared strips.
    for (auto* strip : std::initializer_list<juce::Component*> { &v.delayStrip, &v.reverbStrip })
    {
        const auto r = inPage (*strip);
        EXPECT_TRUE (pixelIs (image, "return strip", { r.getX() + 5, r.getCentreY() }, juce::Colour (0xff181b1e)));
    }
}

TEST_F (MixerPictures, SelectedMasterAndEmptyPage)
{
    auto v = page();
    selection.select (masterChannelId());
    testing_support::settleMessages();
    const auto image = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (image, "mixer-master-selected.png"));
    const auto master = inPage (v.masterStrip);
    EXPECT_TRUE (pixelIs (image, "selected master", { master.getX() + 6, master.getCentreY() }, juce::Colour (0xff1b1d21)));
    const auto lead = inPage (*v.findStrip ("lead"));
    EXPECT_EQ (lead.getWidth(), 92);
    EXPECT_TRUE (pixelIs (image, "lead narrow again", { lead.getX() + 4, lead.getCentreY() }, juce::Colour (0xff16181b)));

    session.tree.removeAllChildren (nullptr);
    testing_support::settleMessages();
    const auto empty = snapshot();
    EXPECT_TRUE (testing_support::writeScreenshot (empty, "mixer-empty.png"));
    const auto hint = inPage (v.dropHint);
    EXPECT_GT (testing_support::countInk (empty, hint, [] (juce::Colour c)
                                          { return testing_support::lighterThan (c, 0.4f); }),
               50)
        << "the hint is written";
}

namespace
{
// Collects what the page asks to have repainted, as a window would.
struct DirtyAreas : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return areas.add (owner->getLocalBounds()), true; }
    bool invalidate (const juce::Rectangle<int>& r) override { return areas.add (r), true; }
    void releaseResources() override {}

    // Draws what was asked for over the picture in one paint clipped to it,
    // as the window's peer does, and forgets it.
    void paintInto (juce::Image& screen)
    {
        if (! areas.isEmpty())
        {
            juce::Graphics g (screen);
            g.reduceClipRegion (areas);
            owner->paintEntireComponent (g, false);
        }
        areas.clear();
    }

    juce::Component* owner = nullptr;
    juce::RectangleList<int> areas;
};

// The pixels where two pictures differ, the first few named.
juce::String differences (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    juce::String first;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y) && count++ < 6)
                first << " (" << x << ", " << y << ") " << a.getPixelAt (x, y).toDisplayString (true) << " for "
                      << b.getPixelAt (x, y).toDisplayString (true);
    return count == 0 ? juce::String() : juce::String (count) + " pixels differ:" + first;
}
} // namespace

// A fader dragged and put back by an undo, its strip wide or narrow and
// selected by the press, with what each event asked to have repainted drawn
// over the picture before, as a window does: the picture of a whole repaint,
// no seam of a card drawn through a clip that ends inside it.
TEST_F (MixerPictures, RepaintsOfAFaderDragAndItsUndoMatchAWholeRepaint)
{
    auto v = page();
    uitest::OnDesktop shown (*view, { 100, 100, 1360, 700 });
    auto* dirty = new DirtyAreas();
    dirty->owner = view.get();
    view->setCachedComponentImage (dirty); // owned by the page
    uitest::PeerMouse mouse (*view);

    for (const juce::String id : { "lead", "right", "bus" })
    {
        SCOPED_TRACE (id.toStdString());
        auto* strip = v.findStrip (id);
        ASSERT_NE (strip, nullptr);
        mouse.leave();
        testing_support::settleMessages();
        auto screen = snapshot();
        dirty->areas.clear();
        const auto step = [&]
        {
            testing_support::settleMessages();
            dirty->paintInto (screen);
        };

        const auto fader = inPage (strip->fader);
        const float x = (float) fader.getCentreX(), y = (float) fader.getY() + 60.0f;
        mouse.move ({ x, y });
        step();
        mouse.press ({ x, y });
        step();
        for (int i = 1; i <= 8; ++i)
        {
            mouse.drag ({ x, y + 20.0f * (float) i });
            step();
        }
        mouse.release ({ x, y + 160.0f });
        step();
        ASSERT_LT ((double) session.tree.getChildWithProperty (ids::id, id)[ids::gainDb], -1.0);
        EXPECT_EQ (differences (screen, snapshot()), juce::String()) << "after the drag";

        session.undoManager.undo();
        step();
        mouse.leave();
        step();
        ASSERT_DOUBLE_EQ (strip->fader.getValue(), 0.0);
        EXPECT_EQ (differences (screen, snapshot()), juce::String())
            << "after the undo; meter at " << inPage (strip->meter).toString() << ", fader at " << fader.toString();
    }
}
