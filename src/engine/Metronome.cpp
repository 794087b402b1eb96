#include "engine/Metronome.h"
#include "dsp/DspMath.h"
#include "model/Grid.h"

#include <algorithm>
#include <cmath>

void Metronome::process (float* left, float* right, int count, std::int64_t position, bool running, bool countIn) noexcept
{
    // Outside these the click arithmetic would leave the range of its integers;
    // no device runs there.
    constexpr double lowestRate = 1000.0, highestRate = 1.0e7, furthestOffsetSeconds = 1.0e9;

    const double fs = sampleRate.load (std::memory_order_relaxed);
    if (count < 1 || left == nullptr || ! (fs >= lowestRate && fs <= highestRate))
        return;

    int clickOffsets[maxClicksPerBlock];
    bool clickAccents[maxClicksPerBlock];
    int numClicks = 0;

    const double bpm = tempo.load (std::memory_order_relaxed);
    const double offsetSecs = offsetSeconds.load (std::memory_order_relaxed);
    // A tempo that is no tempo at all (0, negative, not finite) gives no clicks;
    // any other is held to the grid's range, so that a beat is never so short
    // or so long that the search below runs away.
    const bool onGrid = bpm > 0.0 && std::isfinite (bpm) && std::abs (offsetSecs) <= furthestOffsetSeconds;

    if (running && onGrid && (countIn || on.load (std::memory_order_relaxed)))
    {
        const double beatLength = 60.0 * fs / std::clamp (bpm, GridSettings::minBpm, GridSettings::maxBpm);
        const double offset = offsetSecs * fs;
        auto h = (std::int64_t) std::floor (((double) position - offset) / beatLength) - 1;
        // The first beat looked at lies before the block, and so may the next;
        // every other one either clicks or ends the search.
        for (int looked = 0; numClicks < maxClicksPerBlock && looked < maxClicksPerBlock + 2; ++looked, ++h)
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
