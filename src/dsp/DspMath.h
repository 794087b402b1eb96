#pragma once

#include <cmath>

namespace dspmath
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrt2 = 1.4142135623730951;

// dB = lnToDb * ln(x); linear = exp(dB * dbToLn).
constexpr double lnToDb = 8.685889638065037;
constexpr double dbToLn = 0.11512925464970229;

inline float dbToGain (float db) noexcept { return std::pow (10.0f, db * 0.05f); }
inline float gainToDb (float gain, float floorDb = -100.0f) noexcept
{
    return gain > 0.0f ? std::fmax (floorDb, 20.0f * std::log10 (gain)) : floorDb;
}

// Limits a value to a range; a value that is not a number becomes the lowest.
inline double limit (double v, double lowest, double highest) noexcept
{
    return std::isnan (v) ? lowest : (v < lowest ? lowest : (v > highest ? highest : v));
}

// Coefficient of a one-pole smoother or filter with its corner at hz.
inline double onePoleCoefficient (double hz, double sampleRate) noexcept
{
    return 1.0 - std::exp (-2.0 * pi * hz / sampleRate);
}

// Gain of a shared effect's return: its level in dB (-100..+24), silent when off.
inline float returnLevel (bool on, double levelDb) noexcept
{
    return on ? (float) std::pow (10.0, limit (levelDb, -100.0, 24.0) / 20.0) : 0.0f;
}

// Sample rate used when a prepare step is given none.
inline double sanitiseRate (double sampleRate, double fallback = 48000.0) noexcept
{
    return sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : fallback;
}
} // namespace dspmath
