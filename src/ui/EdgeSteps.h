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

// Sums a row's points, sorted by x, into levels as the edge table does (by
// non-zero winding or even-odd), in place; returns the end of the levelled
// points, the last of which ends the row.
template <typename Item>
inline Item* levelRow (Item* begin, Item* end, bool nonZero) noexcept
{
    auto* out = begin;
    int level = 0;
    for (auto* p = begin; p != end;)
    {
        const int x = p->x;
        level += p->level;
        for (++p; p != end && p->x == x; ++p)
            level += p->level;
        auto corrected = std::abs (level);
        if (corrected / scale)
        {
            if (nonZero)
            {
                corrected = 255;
            }
            else
            {
                corrected &= 511;
                if (corrected / scale)
                    corrected = 511 - corrected;
            }
        }
        *out++ = { x, corrected };
    }
    (out - 1)->level = 0;
    return out;
}

// Walks a levelled row as the renderer does: pixel (x, level) for a pixel
// holding points, with what they cover of it; run (x, count, level) for the
// pixels between.
template <typename Item, typename Pixel, typename Run>
inline void walkRow (const Item* begin, const Item* end, Pixel&& pixel, Run&& run) noexcept
{
    int x = begin->x;
    int accumulated = 0;
    for (auto* p = begin; p + 1 != end; ++p)
    {
        const int runLevel = p->level;
        const int endX = (p + 1)->x;
        const int endOfRun = endX / scale;
        if (endOfRun == x / scale)
        {
            accumulated += (endX - x) * runLevel;
        }
        else
        {
            accumulated += (0x100 - (x & 0xff)) * runLevel;
            accumulated /= scale;
            x /= scale;
            if (accumulated > 0)
                pixel (x, accumulated);
            if (runLevel > 0)
            {
                const int count = endOfRun - ++x;
                if (count > 0)
                    run (x, count, runLevel);
            }
            accumulated = (endX & 0xff) * runLevel;
        }
        x = endX;
    }
    accumulated /= scale;
    if (accumulated > 0)
        pixel (x / scale, accumulated);
}
} // namespace edgesteps
