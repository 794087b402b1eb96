#include "ui/IconButton.h"
#include "PeerMouse.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using uitest::inkOf;
using uitest::near;

juce::Image iconImage (int kind, int width, int height, juce::Colour colour = juce::Colours::white)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    drawIcon (g, kind, { 0.0f, 0.0f, (float) width, (float) height }, colour);
    return image;
}

juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace

TEST (IconGeometry, ScaleIsTheShorterSideOverSixteenCentred)
{
    struct Case
    {
        juce::Rectangle<float> area;
        float scale, x, y;
    };
    const Case cases[] = {
        { { 0, 0, 32, 20 }, 1.25f, 6.0f, 0.0f }, // 6 pixels free either side
        { { 10, 5, 16, 16 }, 1.0f, 10.0f, 5.0f },
        { { 0, 0, 20, 40 }, 1.25f, 0.0f, 10.0f },
        { { 3, 4, 0, 10 }, 0.0f, 3.0f, 9.0f },
    };
    for (const auto& c : cases)
    {
        const auto p = icons::placeIcon (c.area);
        EXPECT_FLOAT_EQ (p.scale, c.scale);
        EXPECT_FLOAT_EQ (p.origin.x, c.x);
        EXPECT_FLOAT_EQ (p.origin.y, c.y);
    }
    EXPECT_FLOAT_EQ (icons::strokeWidth (1.25f), 1.875f);
    EXPECT_FLOAT_EQ (icons::strokeWidth (0.5f), 1.2f);
}

// Every icon drawn into 32 x 20 stays inside the centred 20-pixel square,
// leaving the 6 columns on each side empty; other kinds draw nothing.
TEST (IconGeometry, EveryKindDrawsInsideItsSquare)
{
    for (int kind = 0; kind < icons::numKinds; ++kind)
    {
        SCOPED_TRACE (kind);
        const auto ink = inkOf (iconImage (kind, 32, 20));
        EXPECT_GT (ink.inked, 20);
        EXPECT_GE (ink.bounds.getX(), 6);
        EXPECT_LE (ink.bounds.getRight(), 26);
    }
    for (int kind : { -1, 13, 99 })
        EXPECT_EQ (inkOf (iconImage (kind, 32, 20)).inked, 0);
}

TEST (IconGeometry, FilledAndStrokedShapesLandWhereTheGridSays)
{
    // 16 x 16: one pixel per unit.
    const auto play = iconImage (icons::play, 16, 16);
    EXPECT_EQ (play.getPixelAt (7, 8).getAlpha(), 255); // inside the triangle
    EXPECT_EQ (play.getPixelAt (2, 8).getAlpha(), 0);
    EXPECT_EQ (play.getPixelAt (14, 3).getAlpha(), 0);

    const auto stop = iconImage (icons::stop, 16, 16);
    EXPECT_EQ (stop.getPixelAt (8, 8).getAlpha(), 255);
    EXPECT_EQ (stop.getPixelAt (1, 8).getAlpha(), 0);

    // The record dot fills its circle; the plus is two lines through (8, 8).
    EXPECT_EQ (iconImage (icons::record, 16, 16).getPixelAt (8, 8).getAlpha(), 255);
    const auto plus = iconImage (icons::plus, 32, 32);
    EXPECT_EQ (plus.getPixelAt (16, 8).getAlpha(), 255);
    EXPECT_EQ (plus.getPixelAt (8, 16).getAlpha(), 255);
    EXPECT_EQ (plus.getPixelAt (8, 8).getAlpha(), 0);
}

TEST (IconButton, RightClickHandlerTakesOverTheRightButtonOnly)
{
    IconButton button ("Record", icons::record, true);
    uitest::OnDesktop shown (button, { 100, 100, 40, 40 });
    int clicks = 0, rightClicks = 0;
    button.onClick = [&]
    { ++clicks; };
    button.onRightClick = [&]
    { ++rightClicks; };
    uitest::PeerMouse mouse (button);
    const juce::Point<float> centre (20, 20);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    mouse.move (centre);
    mouse.press (centre, right);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_FALSE (button.isDown());
    mouse.drag ({ 25, 22 }, right);
    EXPECT_FALSE (button.isDown());
    mouse.release ({ 25, 22 });
    testing_support::pumpPendingMessages();
    EXPECT_EQ (clicks, 0);
    EXPECT_EQ (rightClicks, 1);

    mouse.click (centre); // the left button is a plain button's
    testing_support::pumpPendingMessages();
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (rightClicks, 1);

    // Without a handler the right button clicks it as a plain button.
    button.onRightClick = nullptr;
    mouse.click (centre, right);
    testing_support::pumpPendingMessages();
    EXPECT_EQ (clicks, 2);
    mouse.leave();
    EXPECT_FALSE (button.getWantsKeyboardFocus());
}

TEST (IconButton, DisabledFlatButtonShowsItsIconAtFortyPercentWithoutBackground)
{
    IconButton undo ("Undo", icons::undo, false);
    undo.setSize (40, 32);
    const auto enabled = inkOf (snapshot (undo));
    undo.setEnabled (false);
    const auto image = snapshot (undo);
    const auto disabled = inkOf (image);

    EXPECT_EQ (disabled.inked, enabled.inked);
    EXPECT_NEAR (disabled.maxAlpha, 0.4 * enabled.maxAlpha, 2.0);
    EXPECT_EQ (image.getPixelAt (4, 16).getAlpha(), 0); // inside the background's corner radius: nothing
    // The icon is 16 pixels, centred: (40 - 2 - 16) / 2 + 1 = 12 from the left.
    EXPECT_GE (disabled.bounds.getX(), 12);
    EXPECT_LE (disabled.bounds.getRight(), 28);

    // A toggled flat button shows the tinted background and the accent icon.
    undo.setEnabled (true);
    undo.setToggleState (true, juce::dontSendNotification);
    const auto toggled = snapshot (undo);
    EXPECT_TRUE (near (toggled.getPixelAt (4, 16), juce::Colour (0x295fd4b0), 2));
}

TEST (IconButton, RoundRecordAndAccentPlayColours)
{
    IconButton record ("Record", icons::record, true);
    record.setSize (40, 40); // d = 38 from (1, 1), centre (20, 20)
    auto off = snapshot (record);
    EXPECT_TRUE (near (off.getPixelAt (20, 20), juce::Colour (0xffff6b5e))); // the red record icon
    EXPECT_TRUE (near (off.getPixelAt (20, 5), juce::Colour (0xff17191c)));  // the neutral disc

    record.setToggleState (true, juce::dontSendNotification);
    auto on = snapshot (record);
    EXPECT_TRUE (near (on.getPixelAt (20, 20), juce::Colours::white));      // the square, side 11.4
    EXPECT_TRUE (near (on.getPixelAt (20, 10), juce::Colour (0xffff6b5e))); // the disc around it
    EXPECT_TRUE (near (on.getPixelAt (20, 5), juce::Colour (0xffff6b5e)));
    EXPECT_EQ (on.getPixelAt (1, 1).getAlpha(), 0); // outside disc and halo

    IconButton play ("Play", icons::play, true);
    play.accent = true;
    play.setSize (40, 40);
    auto image = snapshot (play);
    EXPECT_TRUE (near (image.getPixelAt (20, 5), juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (near (image.getPixelAt (20, 20), juce::Colour (0xff0b1411))); // the play icon
    // The halo: 2 pixels outside the disc, accent at a quarter.
    EXPECT_TRUE (near (image.getPixelAt (20, 0), juce::Colour (0xff5fd4b0).withAlpha (0.25f), 12));

    play.setEnabled (false);
    image = snapshot (play);
    // The disc at 0.4 over its halo at 0.25 x 0.4: 1 - 0.6 x 0.9 = 0.46.
    EXPECT_NEAR (image.getPixelAt (20, 5).getAlpha(), 117, 3);
}

TEST (IconButton, RoundButtonWithoutAccentFollowsItsToggle)
{
    IconButton loop ("Loop", icons::loop, true);
    loop.setSize (40, 40);
    auto off = snapshot (loop);
    EXPECT_TRUE (near (off.getPixelAt (20, 4), juce::Colour (0xff17191c)));
    loop.setToggleState (true, juce::dontSendNotification);
    auto on = snapshot (loop);
    EXPECT_TRUE (near (on.getPixelAt (20, 4), juce::Colour (0xff141619).interpolatedWith (juce::Colour (0xff5fd4b0), 0.16f)));
}
