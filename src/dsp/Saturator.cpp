#include "dsp/Saturator.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// Elliptic low-pass at the fourfold rate, flat to just under the input
// Nyquist frequency and 80 dB down from 0.14 of the fourfold rate. Used both
// to interpolate and to decimate.
struct Section
{
    double b0, b1, b2, a1, a2;
};

constexpr Section lowPass[Saturator::sections] = {
    { 0.0006232504745756924, 0.0008321190012985628, 0.0006232504745756925, -1.4103347221258433, 0.5138911831507789 },
    { 1.0, -0.405573199075618, 1.0, -1.4155730233611907, 0.6271874278791622 },
    { 1.0, -1.0285747438912436, 1.0, -1.4248471390069604, 0.7703533650913067 },
    { 1.0, -1.2415119136977146, 1.0, -1.4394864354518053, 0.8842688658911293 },
    { 1.0, -1.3131382879096734, 1.0, -1.4659685772846942, 0.9651762031385891 },
};

inline double runFilter (double x, double (&s)[Saturator::sections][2]) noexcept
{
    for (int i = 0; i < Saturator::sections; ++i)
    {
        const auto& c = lowPass[i];
        const double out = c.b0 * x + s[i][0];
        s[i][0] = c.b1 * x - c.a1 * out + s[i][1];
        s[i][1] = c.b2 * x - c.a2 * out;
        x = out;
    }
    return x;
}

bool isFinite (const Saturator::ChannelState& st) noexcept
{
    double sum = st.dcInput + st.dcOutput;
    for (int i = 0; i < Saturator::sections; ++i)
        sum += st.up[i][0] + st.up[i][1] + st.down[i][0] + st.down[i][1];
    return std::isfinite (sum);
}
} // namespace

void Saturator::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    dcCoefficient = 1.0 - 31.41592653589793 / sampleRate;
    settled = false;
    reset();
}

void Saturator::reset() noexcept
{
    for (auto& st : state)
        st = ChannelState();
}

void Saturator::setParameters (const SaturationSettings& newSettings) noexcept
{
    settings = newSettings;
    target.driveGain = std::exp (dspmath::limit (settings.drive, 0.0, 24.0) * dspmath::dbToLn);
    target.bias = dspmath::limit (settings.colour, 0.0, 1.0) * 0.6;
    target.mix = dspmath::limit (settings.mix, 0.0, 1.0);
    target.outputGain = std::exp (dspmath::limit (settings.output, -60.0, 24.0) * dspmath::dbToLn);
    if (! settled)
    {
        current = target;
        onAmount = settings.on ? 1.0 : 0.0;
        settled = true;
    }
}

void Saturator::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    const double targetOn = settings.on ? 1.0 : 0.0;
    if (onAmount <= 0.0 && targetOn <= 0.0)
    {
        reset();
        current = target;
        return;
    }

    const int count = std::min (numChannels, 2);
    const double inv = 1.0 / numSamples;
    const double driveStep = (target.driveGain - current.driveGain) * inv;
    const double biasStep = (target.bias - current.bias) * inv;
    const double mixStep = (target.mix - current.mix) * inv;
    const double outputStep = (target.outputGain - current.outputGain) * inv;
    const double onStep = (targetOn - onAmount) * inv;
    const bool shapeGlides = driveStep != 0.0 || biasStep != 0.0;

    const double fixedTanhBias = std::tanh (target.bias);
    const double fixedNorm = 1.0 / std::sqrt ((1.0 - fixedTanhBias * fixedTanhBias) * target.driveGain);
    const double r = dcCoefficient;

    for (int c = 0; c < count; ++c)
    {
        float* x = channels[c];
        auto& st = state[c];
        Targets v = current;
        double on = onAmount;
        double tanhBias = fixedTanhBias;
        double norm = fixedNorm;

        for (int i = 0; i < numSamples; ++i)
        {
            v.driveGain += driveStep;
            v.bias += biasStep;
            v.mix += mixStep;
            v.outputGain += outputStep;
            on += onStep;
            if (shapeGlides)
            {
                tanhBias = std::tanh (v.bias);
                norm = 1.0 / std::sqrt ((1.0 - tanhBias * tanhBias) * v.driveGain);
            }

            const double in = x[i];
            double last = 0.0;
            for (int phase = 0; phase < 4; ++phase)
            {
                const double u = runFilter (phase == 0 ? 4.0 * in : 0.0, st.up);
                const double s = (std::tanh (u * v.driveGain + v.bias) - tanhBias) * norm;
                last = runFilter (u + (s - u) * v.mix, st.down);
            }

            const double z = last * v.outputGain;
            const double y = z - st.dcInput + r * st.dcOutput;
            st.dcInput = z;
            st.dcOutput = y;
            x[i] = (float) (in + (y - in) * on);
        }

        if (! isFinite (st))
            st = ChannelState();
    }

    current = target;
    onAmount = targetOn;
}
