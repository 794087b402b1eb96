/*
 * Scales the side signal of a stereo block and can fade out its lows, leaving the mid signal as it
 * is. prepare() comes first, then setSettings(), whose first call after it takes effect at once;
 * later changes glide across the next block given to process().
 */
#include "dsp/StereoImager.h"

#include "dsp/DspMath.h"

#include <cmath>

void StereoImager::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    prepared = true;
    // Makes the next setSettings() jump to its values instead of gliding from old ones.
    settled = false;
    filterReady = false;
    updateFilter();
    reset();
}

void StereoImager::reset() noexcept
{
    s1 = s2 = 0.0;
}

void StereoImager::setSettings (const ImagerSettings& newSettings) noexcept
{
    settings = newSettings;
    updateFilter();
    if (! settled)
    {
        currentWidth = settings.on ? dspmath::limit (settings.width, 0.0, 4.0) : 1.0;
        currentBassMono = settings.on && settings.bassMono > 0.0f ? 1.0 : 0.0;
        settled = true;
    }
}

void StereoImager::updateFilter() noexcept
{
    // Keeps the last cutoff while bass mono fades out; otherwise switching it off would move the
    // filter to 20 Hz in mid-fade.
    if (! (settings.bassMono > 0.0f) && filterReady)
        return;
    const double f = dspmath::limit (settings.bassMono, 20.0, 0.25 * sampleRate);
    const double g = std::tan (dspmath::pi * f / sampleRate);
    a1 = 1.0 / ((g + dspmath::sqrt2) * g + 1.0);
    a2 = a1 * g;
    a3 = a1 * g * g;
    filterReady = true;
}

void StereoImager::process (float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    double targetWidth = 1.0, targetBassMono = 0.0;
    if (settings.on)
    {
        targetWidth = dspmath::limit (settings.width, 0.0, 4.0);
        targetBassMono = settings.bassMono > 0.0f ? 1.0 : 0.0;
    }

    // Nothing to change now or by the block's end: the samples stay untouched, and the filter is
    // cleared so it later starts without stale states.
    if (currentWidth == 1.0 && targetWidth == 1.0 && currentBassMono <= 0.0 && targetBassMono <= 0.0)
    {
        reset();
        return;
    }

    const double widthStep = (targetWidth - currentWidth) / numSamples;
    const double bassStep = (targetBassMono - currentBassMono) / numSamples;
    double width = currentWidth, bass = currentBassMono;
    double z1 = s1, z2 = s2;

    for (int i = 0; i < numSamples; ++i)
    {
        width += widthStep;
        bass += bassStep;
        const double l = left[i], r = right[i];
        const double mid = (l + r) * 0.5;
        const double side = (l - r) * 0.5;
        const double t = side - z2;
        const double band = a1 * z1 + a2 * t;
        const double low = z2 + a2 * z1 + a3 * t;
        z1 = 2.0 * band - z1;
        z2 = 2.0 * low - z2;
        const double high = side - dspmath::sqrt2 * band - low;
        // bass blends from the full side signal to its high-passed part. With l = 1, r = 0, width
        // 2 and bass 0, mid is 0.5 and wide 1, giving 1.5 and -0.5.
        const double wide = (side + (high - side) * bass) * width;
        left[i] = (float) (mid + wide);
        right[i] = (float) (mid - wide);
    }

    // Non-finite input would stay in the filter for ever.
    s1 = std::isfinite (z1) ? z1 : 0.0;
    s2 = std::isfinite (z2) ? z2 : 0.0;
    if (! std::isfinite (z1 + z2))
        s1 = s2 = 0.0;
    // Takes the target itself, as the summed steps may round and miss the exact 1.0 tested above.
    currentWidth = targetWidth;
    currentBassMono = targetBassMono;
}
