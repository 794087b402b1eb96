#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

// An outline's edge as the framework's edge table takes it, so that fillers
// of our own lay the pixels its renderer lays: the rows it crosses in 256ths
// of a pixel from the top of an area (clipped to it), and a point in each
// step of at most a row (shorter for flat edges), at its x half way down the
// step, weighted by the step's height.
namespace edgesteps
{
constexpr int scale = 256;

struct Edge
{
    double startX, multiplier;
    int y1, y2, startY, direction, stepSize;
};

// False where the edge crosses no row of the area; topLimit and heightLimit
// are the area's top and height in 256ths.
inline bool make (float xa, float ya, float xb, float yb, int topLimit, int heightLimit, Edge& e) noexcept
{
    int y1 = juce::roundToInt (ya * 256.0f), y2 = juce::roundToInt (yb * 256.0f);
    if (y1 == y2)
        return false;
    y1 -= topLimit;
    y2 -= topLimit;
    e.startY = y1;
    e.direction = -1;
    if (y1 > y2)
    {
        std::swap (y1, y2);
        e.direction = 1;
    }
    e.y1 = std::max (y1, 0);
    e.y2 = std::min (y2, heightLimit);
    if (e.y1 >= e.y2)
        return false;
    e.startX = 256.0f * xa;
    e.multiplier = (xb - xa) / (yb - ya);
    e.stepSize = juce::jlimit (1, scale, scale / (1 + (int) std::abs (e.multiplier)));
    return true;
}

// Calls point (y, x, level) for each step: y where the step starts, x
// within leftLimit to rightLimit - 1.
template <typename Point>
inline void walk (const Edge& e, int leftLimit, int rightLimit, Point&& point) noexcept
{
    int y = e.y1;
    do
    {
        const int step = std::min ({ e.stepSize, e.y2 - y, scale - (y & (scale - 1)) });
        int x = juce::roundToInt (e.startX + e.multiplier * ((y + (step >> 1)) - e.startY));
        x = x < leftLimit ? leftLimit : x >= rightLimit ? rightLimit - 1
                                                        : x;
        point (y, x, e.direction * step);
        y += step;
    } while (y < e.y2);
}
} // namespace edgesteps
