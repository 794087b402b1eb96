#pragma once

#include "dsp/Compressor.h"

// Four stereo compressors run side by side, one per vector lane. Each lane
// does exactly what Compressor::process does for its compressor, in the same
// order, so the samples and meters come out with the same bits; only the four
// serial gain chains overlap in time.
namespace compressorlanes
{
constexpr int lanes = 4;

// left[k] and right[k] are compressor k's two channels, numSamples long.
void process (Compressor (&compressors)[lanes], float* const (&left)[lanes], float* const (&right)[lanes],
              int numSamples) noexcept;
} // namespace compressorlanes
