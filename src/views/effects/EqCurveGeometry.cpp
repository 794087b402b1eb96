/*
 * Maps frequencies and gains to pixels and back, finds the band under a point and works out the
 * points of the response line. Nothing is remembered between calls: Geometry holds just the view's
 * size and gain range, and the rest comes in as arguments. A response takes two steps: bandTerms
 * stores a separate column of values for each band, then responseAt adds the columns up and
 * recomputes those marked fresh.
 */
#include "views/effects/EqCurveGeometry.h"

#include "dsp/Equaliser.h"

#include <algorithm>
#include <cmath>

namespace eqcurve
{
double Geometry::plotWidth() const noexcept { return std::max (width - 2.0, 0.0); }
double Geometry::plotHeight() const noexcept { return std::max (height - 2.0, 0.0); }

double Geometry::xForFrequency (double hertz) const noexcept
{
    const double f = std::clamp (hertz, lowestHz, highestHz);
    // In a view 302 pixels wide the plot is 300, and 200 Hz lies a third of the way along (log 10
    // / log 1000), at x = 101.
    return 1.0 + plotWidth() * std::log (f / lowestHz) / std::log (highestHz / lowestHz);
}

double Geometry::frequencyAtX (double x) const noexcept
{
    // The divisor is at least 1, so a view too small for a plot does not divide by zero.
    const double t = std::clamp ((x - 1.0) / std::max (plotWidth(), 1.0), 0.0, 1.0);
    return lowestHz * std::pow (highestHz / lowestHz, t);
}

double Geometry::yForGain (double decibels) const noexcept
{
    const double r = gainRange;
    return 1.0 + plotHeight() * (r - std::clamp (decibels, -r, r)) / (2.0 * r);
}

juce::Point<double> Geometry::dot (const EqSettings& settings, int band) const noexcept
{
    const auto& b = settings.bands[(size_t) std::clamp (band, 0, 4)];
    return { xForFrequency (b.freq), yForGain (band == 0 ? 0.0 : (double) b.gain) };
}

std::vector<GainLine> gainLines (double gainRange, bool master)
{
    const double step = master ? 3.0 : 6.0;
    const double labelled = master ? 6.0 : 12.0;
    std::vector<GainLine> lines;
    // The strict comparison drops lines on the plot's edge: with a range of 12 and steps of 3,
    // they run from -9 to 9.
    for (double gain = -18.0; gain <= 18.0; gain += step)
        if (std::abs (gain) < gainRange)
            lines.push_back ({ gain, std::abs (gain) == labelled });
    return lines;
}

int bandAt (const Geometry& geometry, const EqSettings& settings, juce::Point<double> p) noexcept
{
    int best = -1;
    // Starting at the hit distance lets one strict comparison set both the limit and the tie rule.
    double bestDistance = hitDistance;
    for (int band = 0; band < 5; ++band)
    {
        if (! settings.bands[(size_t) band].on)
            continue;
        const double d = geometry.dot (settings, band).getDistanceFrom (p);
        if (d < bestDistance)
        {
            best = band;
            bestDistance = d;
        }
    }
    return best;
}

double roundedTo (double value, int decimals) noexcept
{
    const double scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

double dragFrequency (const Geometry& geometry, double x) noexcept
{
    return roundedTo (geometry.frequencyAtX (x), 1);
}

double dragGain (const Geometry& geometry, double y) noexcept
{
    const double r = geometry.gainRange;
    const double g = r - 2.0 * r * std::clamp ((y - 1.0) / std::max (geometry.plotHeight(), 1.0), 0.0, 1.0);
    // With a range of 21 the top of the plot gives 21 dB, held to 18 here.
    return roundedTo (std::clamp (g, -dragGainLimit, dragGainLimit), 1);
}

double wheelQ (double q, double deltaY) noexcept
{
    // From a Q of 1, a deltaY of 0.25 multiplies by 2 to the power 0.5 and gives 1.41.
    return roundedTo (std::clamp (q * std::pow (2.0, 2.0 * deltaY), 0.3, 8.0), 2);
}

namespace
{
// The settings with only one band on: their response is that band's term.
EqSettings alone (const EqSettings& settings, int band)
{
    auto s = settings;
    for (int i = 0; i < 5; ++i)
        s.bands[(size_t) i].on = s.bands[(size_t) i].on && i == band;
    return s;
}
} // namespace

BandTerms bandTerms (const Geometry& g, const EqSettings& settings, double sampleRate)
{
    const double W = g.plotWidth();
    // A plot 300 wide gives 150 steps and 151 points; the minimum of 2 keeps the division below
    // valid at width 0.
    const int count = std::max ((int) W / 2, 2);
    BandTerms t;
    t.x.resize ((size_t) count + 1);
    t.hertz.resize ((size_t) count + 1);
    t.db.assign ((size_t) count + 1, {});
    for (int j = 0; j <= count; ++j)
    {
        t.x[(size_t) j] = (double) j * W / count + 1.0;
        t.hertz[(size_t) j] = g.frequencyAtX (t.x[(size_t) j]);
    }
    // Inactive bands keep the zeros assigned above.
    for (int i = 0; i < 5; ++i)
        if (Equaliser::isBandActive (settings, i))
        {
            const auto one = alone (settings, i);
            for (size_t j = 0; j < t.hertz.size(); ++j)
                t.db[j][(size_t) i] = Equaliser::magnitudeDb (one, t.hertz[j], sampleRate);
        }
    return t;
}

std::vector<double> responseAt (const BandTerms& t, const EqSettings& now, const std::array<bool, 5>& fresh, double sampleRate)
{
    std::vector<double> sums (t.hertz.size(), 0.0);
    for (int i = 0; i < 5; ++i)
    {
        if (! Equaliser::isBandActive (now, i))
            continue;
        if (fresh[(size_t) i])
        {
            const auto one = alone (now, i);
            for (size_t j = 0; j < sums.size(); ++j)
                sums[j] += Equaliser::magnitudeDb (one, t.hertz[j], sampleRate);
        }
        else
        {
            for (size_t j = 0; j < sums.size(); ++j)
                sums[j] += t.db[j][(size_t) i];
        }
    }
    return sums;
}
} // namespace eqcurve
