#pragma once

// A trapezoidal state-variable filter with constant coefficients, written as
// a linear update of its state s = (ic1eq, ic2eq): s' = A s + B x and
// y = C s + D x; and the same carried over four samples, so that four outputs
// and the state four samples on come from independent products rather than
// from one long chain. The AVX2 path and its fallback give the same bits.
struct SvfBlockForm
{
    double a11 = 1.0, a12 = 0.0, a21 = 0.0, a22 = 1.0, b1 = 0.0, b2 = 0.0, c1 = 0.0, c2 = 0.0, d = 1.0;
    double out[6][4] {};  // four output samples from x0..x3, s1, s2
    double next[6][4] {}; // (s1, s2, s1, s2) four samples on, from the same

    // The filter with a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2, whose
    // output is x + c0 x + cb band + cl low.
    void make (double g, double k, double c0, double cb, double cl) noexcept;

    // In place on one or two channels; ic1 and ic2 hold one state per channel.
    void filter (float* const* io, int channels, int n, double* ic1, double* ic2) const noexcept;
    // Leaves the audio alone and writes the larger output magnitude of the
    // channels for each sample.
    void largestMagnitude (float* const* in, int channels, int n, double* ic1, double* ic2, double* largest) const noexcept;
    // Only the state moves on.
    void advance (float* const* in, int channels, int n, double* ic1, double* ic2) const noexcept;
};
