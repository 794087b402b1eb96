#include "views/mixer/StripCard.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

// A strip's card drawn whole, or only into one area of a picture that holds
// something else.
juce::Image card (int w, int h, Rect only = {})
{
    juce::Component strip;
    strip.setSize (w, h);
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::magenta);
    if (! only.isEmpty())
        g.reduceClipRegion (only);
    stripcard::paint (g, strip, juce::Colour (0xff16181b), juce::Colour (0xff22252a));
    return image;
}
} // namespace

TEST (StripCard, AreasClearOfTheOutlineAndTheCorners)
{
    const struct
    {
        Rect area;
        bool clear;
    } cases[] = {
        { { 50, 200, 12, 250 }, true }, // a meter
        { { 1, 15, 90, 490 }, true },   // the whole band between the corners
        { { 15, 1, 62, 518 }, true },   // the whole band down the middle
        { { 0, 200, 10, 10 }, false },  // on the left outline
        { { 85, 200, 7, 10 }, false },  // on the right outline
        { { 40, 0, 10, 5 }, false },    // on the top outline
        { { 2, 2, 8, 8 }, false },      // in a corner
        { { 80, 510, 8, 8 }, false },   // in another corner
        { { 50, 200, 0, 0 }, false },   // nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ (stripcard::clearOfOutline (c.area, 92, 520, 0.5f, stripcard::corner, 0.5f), c.clear) << c.area.toString();
}

// The plain fill of an area clear of the outline is the very pixels of the card.
TEST (StripCard, AnAreaClearOfTheOutlineDrawnAloneMatchesTheWholeCard)
{
    const auto whole = card (92, 520);
    for (const Rect area : { Rect (50, 200, 12, 250), Rect (1, 15, 90, 490), Rect (15, 1, 62, 518) })
    {
        const auto part = card (92, 520, area);
        int differ = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                differ += part.getPixelAt (x, y) != whole.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differ, 0) << area.toString();
    }
}
