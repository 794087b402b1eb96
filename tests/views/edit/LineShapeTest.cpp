#include "views/edit/LineShape.h"

#include <gtest/gtest.h>

using namespace lineshape;

TEST (LineShape, DotsAndStrokeLieWhereTheLineIsAtThisZoom)
{
    const std::vector<AutomationPoint> points { { 1.0, 0.0 }, { 3.0, -60.0 } };
    const Key key { "1:0;3:-60", AutomationLine::Volume, -6.0, 10.0, 70.0f, 30.0 };
    const auto shape = build (key, points, 0.5);
    ASSERT_EQ (shape.dots.size(), 2u);
    // x from the origin at 10 pixels a second; y down from the area's top.
    const float y0 = (float) (70.0 - AutomationLine::valueToHeight (AutomationLine::Volume, 0.0) * 70.0);
    EXPECT_FLOAT_EQ (shape.dots[0].x, 5.0f);
    EXPECT_FLOAT_EQ (shape.dots[0].y, y0);
    EXPECT_FLOAT_EQ (shape.dots[1].x, 25.0f);
    EXPECT_FLOAT_EQ (shape.dots[1].y, 70.0f);
    EXPECT_FALSE (shape.empty);
    // From time 0 (before the origin) to a second past the song's length, 2 pixels thick.
    const auto bounds = shape.stroke.getBounds();
    EXPECT_LE (bounds.getX(), -5.0f);
    EXPECT_GE (bounds.getRight(), 305.0f);
    EXPECT_TRUE (shape.stroke.contains (15.0f, (y0 + 70.0f) * 0.5f)) << "half way down between the points";
    EXPECT_FALSE (shape.stroke.contains (15.0f, y0));

    // Without points a thinner flat line at the base value.
    const auto flat = build ({ "", AutomationLine::Volume, -6.0, 10.0, 70.0f, 30.0 }, {}, 0.0);
    EXPECT_TRUE (flat.empty);
    EXPECT_TRUE (flat.dots.empty());
    EXPECT_NEAR (flat.stroke.getBounds().getHeight(), 1.2f, 0.01f);

    // A million pixels away at the most.
    EXPECT_FALSE (shape.tooFarFrom (0.5 + 99999.0));
    EXPECT_TRUE (shape.tooFarFrom (0.5 + 100001.0));
}

TEST (LineShape, ADotImageHoldsTheColourInItsMiddleAndNothingAtItsCorners)
{
    const auto image = dotImage (juce::Colour (0xff40c0a0), 4.0f);
    ASSERT_EQ (image.getWidth(), 12);
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff40c0a0));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (11, 11).getAlpha(), 0);
}
