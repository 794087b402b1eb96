#include "engine/Metronome.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

void Metronome::process (float* left, float* right, int count, std::int64_t position, bool running, bool countIn) noexcept
{
    const double fs = sampleRate.load (std::memory_order_relaxed);
    if (count < 1 || left == nullptr || fs <= 0.0)
        return;

    int clickOffsets[maxClicksPerBlock];
    bool clickAccents[maxClicksPerBlock];
    int numClicks = 0;

    if (running && (countIn || on.load (std::memory_order_relaxed)))
    {
        const double beatLength = 60.0 * fs / tempo.load (std::memory_order_relaxed);
        const double offset = offsetSeconds.load (std::memory_order_relaxed) * fs;
        auto h = (std::int64_t) std::floor (((double) position - offset) / beatLength) - 1;
        for (; numClicks < maxClicksPerBlock; ++h)
        {
            const auto r = (std::int64_t) std::llrint (beatLength * (double) h + offset);
            if (r >= position + count)
                break;
            if (r >= position)
            {
                clickOffsets[numClicks] = (int) (r - position);
                clickAccents[numClicks] = h % 4 == 0; // also true for negative multiples
                ++numClicks;
            }
        }
    }

    if (numClicks == 0 && clickPosition < 0)
        return;

    const float level = gain.load (std::memory_order_relaxed);
    int next = 0;
    for (int k = 0; k < count; ++k)
    {
        while (next < numClicks && clickOffsets[next] <= k)
        {
            const bool accent = clickAccents[next++];
            clickPosition = 0;
            phase = 0.0;
            clickLength = std::max (1, (int) (0.05 * fs));
            attackLength = std::max (1, (int) (0.0005 * fs));
            phaseIncrement = 2.0 * dspmath::pi * (accent ? 1600.0 : 1000.0) / fs;
            decayFactor = std::exp (-1.0 / (0.012 * fs));
            envelope = 1.0;
            clickLevel = level * 0.5f * (accent ? 1.0f : 0.7f);
        }

        if (clickPosition < 0)
            continue;

        const double attack = std::min (1.0, (clickPosition + 1) / (double) attackLength);
        const auto s = (float) (std::cos (phase) * attack * clickLevel * envelope);
        phase += phaseIncrement;
        envelope *= decayFactor;
        left[k] += s;
        if (right != nullptr)
            right[k] += s;
        if (++clickPosition >= clickLength)
            clickPosition = -1;
    }
}
