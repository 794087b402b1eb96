#include "app/MainLayout.h"

#include <gtest/gtest.h>

namespace
{
// Wherever the box was dragged to (the drag keeps it inside the window), the
// fractions stored when it is let go put it back on the same pixel at the next
// start in a window of the same size.
TEST (TimingBoxPlace, StoredFractionsPutItBackWhereItWasLeft)
{
    const juce::Point<int> sizes[] = { { 1240, 740 }, { 1600, 1000 }, { 717, 147 }, { 718, 148 }, { 716, 146 } };
    for (const auto& size : sizes)
    {
        const int freeX = size.x - mainlayout::timingBoxWidth, freeY = size.y - mainlayout::timingBoxHeight;
        int wrong = 0;
        for (int y = 0; y <= freeY; ++y)
            for (int x = 0; x <= freeX; ++x)
            {
                const auto f = mainlayout::timingBoxFractions (size.x, size.y, { x, y });
                if (mainlayout::timingBoxPosition (size.x, size.y, f.x, f.y, 0) != juce::Point<int> (x, y))
                    ++wrong;
            }
        EXPECT_EQ (wrong, 0) << size.toString();
    }
}
} // namespace
