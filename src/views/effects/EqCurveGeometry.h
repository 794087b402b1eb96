#pragma once

#include "dsp/EffectSettings.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// Where the equaliser curve draws what, and what its mouse writes: plain
// arithmetic over the view's size. The plot starts at (1, 1) and is
// max(width - 2, 0) by max(height - 2, 0) pixels; frequencies run
// logarithmically from 20 Hz to 20 kHz, gains from -range to +range with
// 0 dB in the middle.
namespace eqcurve
{
constexpr double trackGainRange = 21.0;
constexpr double masterGainRange = 12.0;
constexpr double lowestHz = 20.0;
constexpr double highestHz = 20000.0;
// A press this far from every dot (or farther) hits no band.
constexpr double hitDistance = 14.0;
// The gains a drag can write, whatever the view shows.
constexpr double dragGainLimit = 18.0;

struct Geometry
{
    double width = 0.0, height = 0.0;
    double gainRange = trackGainRange;

    double plotWidth() const noexcept;  // W
    double plotHeight() const noexcept; // H

    double xForFrequency (double hertz) const noexcept;
    // The inverse of xForFrequency inside the plot; held at its ends outside.
    double frequencyAtX (double x) const noexcept;
    double yForGain (double decibels) const noexcept;

    // A band's dot; the high-pass sits on the 0 dB line.
    juce::Point<double> dot (const EqSettings& settings, int band) const noexcept;
};

// The gain grid: a line every 6 dB on a track and every 3 dB on the master,
// inside the shown range, from the lowest up; the labelled ones at +-12 dB on
// a track and +-6 dB on the master.
struct GainLine
{
    double gain;
    bool labelled;
};
std::vector<GainLine> gainLines (double gainRange, bool master);

// The switched-on band whose dot is nearest to p, when nearer than the hit
// distance; the lower band on a tie; -1 for none.
int bandAt (const Geometry& geometry, const EqSettings& settings, juce::Point<double> p) noexcept;

// What a drag to (x, y) writes: the frequency rounded to 0.1 Hz, the gain
// (bands 1 to 4 only) limited to +-18 dB and rounded to 0.1 dB.
double dragFrequency (const Geometry& geometry, double x) noexcept;
double dragGain (const Geometry& geometry, double y) noexcept;

// Q after a wheel move: doubled for every +0.5, halved for every -0.5,
// limited to 0.3 ... 8 and rounded to 0.01.
double wheelQ (double q, double deltaY) noexcept;

// Rounded to that many decimals (1 for 0.1, 2 for 0.01), away from zero at
// the half; the nearest double of the decimal number.
double roundedTo (double value, int decimals) noexcept;

// The response line's points, one every two pixels of the plot: each active
// band's term in dB at each (NaN where it cannot be drawn). The response is
// the terms added in band order, as the equaliser adds them.
struct BandTerms
{
    std::vector<double> x, hertz;
    std::vector<std::array<double, 5>> db;
};
BandTerms bandTerms (const Geometry& g, const EqSettings& settings, double sampleRate);

// The response at each point for `now`, whose bands are those of the terms'
// settings but for the ones marked fresh, whose terms are worked out again
// (the dynamic bands at their live gains).
std::vector<double> responseAt (const BandTerms& terms, const EqSettings& now, const std::array<bool, 5>& fresh, double sampleRate);
} // namespace eqcurve
