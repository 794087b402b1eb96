/*
 * Feeds a stereo signal to libebur128 in one go and returns its loudness and peak as a pair, for
 * use as reference values.
 */
#pragma once

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// Integrated loudness (LUFS) and true peak (dBTP) of a stereo signal, by
// libebur128.
inline std::pair<double, double> referenceLoudness (const std::vector<float>& left, const std::vector<float>& right,
                                                    double rate)
{
    auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (2 * left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    // The count is in frames, one sample per channel, so right must be at least as long as left.
    ebur128_add_frames_float (st, interleaved.data(), left.size());
    double lufs = -100.0, tp0 = 0.0, tp1 = 0.0;
    ebur128_loudness_global (st, &lufs);
    ebur128_true_peak (st, 0, &tp0);
    ebur128_true_peak (st, 1, &tp1);
    ebur128_destroy (&st);
    // Peaks arrive as linear amplitudes; the louder channel counts, and 0.5 becomes about -6 dBTP.
    return { lufs, 20.0 * std::log10 (std::max (tp0, tp1)) };
}
