#pragma once

#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace dsptest
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
inline const double rates[] = { 44100.0, 48000.0, 96000.0 };

// Two channels of audio with the pointer array the effects take.
struct Stereo
{
    explicit Stereo (int n = 0)
        : left ((size_t) n)
        , right ((size_t) n)
    {
    }
    std::vector<float> left, right;
    float* ptrs[2] {};
    float* const* channels()
    {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
        return ptrs;
    }
    int size() const { return (int) left.size(); }
};

inline Stereo sine (double freq, double amplitude, double rate, int n, int phaseOffset = 0)
{
    Stereo s (n);
    for (int i = 0; i < n; ++i)
        s.left[(size_t) i] = s.right[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * freq * (i + phaseOffset) / rate));
    return s;
}

// A wave whose magnitude is the same at every sample, so a peak detector sees a
// steady level.
inline Stereo square (double amplitude, int n)
{
    Stereo s (n);
    for (int i = 0; i < n; ++i)
        s.left[(size_t) i] = s.right[(size_t) i] = (float) ((i & 1) ? -amplitude : amplitude);
    return s;
}

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
inline double gainToDb (double g) { return 20.0 * std::log10 (g); }

// Amplitude of one frequency in a signal, by correlation over whole periods
// of the analysis window (rectangular window; pick n with many periods).
inline double amplitudeAt (const float* x, int n, double freq, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double ph = 2.0 * pi * freq * i / rate;
        re += x[i] * std::cos (ph);
        im += x[i] * std::sin (ph);
    }
    return 2.0 * std::sqrt (re * re + im * im) / n;
}

// The wide (AVX2) code runs only where the processor has AVX2; elsewhere a
// "wide" run would be the fallback again. A test that compares the two asks
// which paths it can run here, and ends skipped, saying why, when the wide
// one is missing.
inline bool widePathsRun()
{
    widevectors::allow (true);
    return widevectors::available();
}

inline std::vector<bool> pathsHere()
{
    return widePathsRun() ? std::vector<bool> { true, false } : std::vector<bool> { false };
}

// Holds the wide code off while it lives.
struct NarrowOnly
{
    NarrowOnly() { widevectors::allow (false); }
    ~NarrowOnly() { widevectors::allow (true); }
};

inline double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, (double) std::fabs (a[i] - b[i]));
    return worst;
}

constexpr const char* noWidePaths = "this processor has no AVX2: the wide code cannot run here, so it was not compared with its fallback";

// Music-like material: two tones, noise and a sharp spike now and then.
inline Stereo musicLike (int n, float level, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Stereo s (n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / 48000.0;
        const float tone = (float) (0.3 * std::sin (2.0 * pi * 110.0 * t) + 0.2 * std::sin (2.0 * pi * 1234.5 * t));
        const float spike = i % 7919 == 0 ? 1.5f : 0.0f;
        s.left[(size_t) i] = level * (tone + 0.2f * noise (random) + spike);
        s.right[(size_t) i] = level * (0.8f * tone + 0.2f * noise (random) - spike);
    }
    return s;
}

// Runs fn(channels, count) over the signal in blocks of the given size.
template <typename Fn>
void inBlocks (Stereo& s, int block, Fn&& fn, int numChannels = 2)
{
    for (int pos = 0; pos < s.size(); pos += block)
    {
        float* ch[2] = { s.left.data() + pos, s.right.data() + pos };
        fn (ch, numChannels, std::min (block, s.size() - pos));
    }
}
} // namespace dsptest
