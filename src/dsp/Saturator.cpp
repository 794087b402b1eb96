#include "dsp/Saturator.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Both channels side by side; the compiler keeps one in each half of a
// vector register.
typedef double Pair __attribute__ ((vector_size (16)));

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

constexpr int chunk = 64; // input samples per pass through the three stages

struct Filter
{
    Pair s[Saturator::sections][2];

    void load (const double (&from)[Saturator::sections][2][2]) noexcept { std::memcpy (s, from, sizeof (s)); }
    void save (double (&to)[Saturator::sections][2][2]) const noexcept { std::memcpy (to, s, sizeof (s)); }

    inline Pair run (Pair x) noexcept
    {
        for (int i = 0; i < Saturator::sections; ++i)
        {
            const auto& c = lowPass[i];
            const Pair out = c.b0 * x + s[i][0];
            s[i][0] = c.b1 * x - c.a1 * out + s[i][1];
            s[i][1] = c.b2 * x - c.a2 * out;
            x = out;
        }
        return x;
    }

    // The same for a zero input, as three of every four interpolator inputs are.
    inline Pair runZero() noexcept
    {
        const auto& c = lowPass[0];
        Pair x = s[0][0];
        s[0][0] = -c.a1 * x + s[0][1];
        s[0][1] = -c.a2 * x;
        for (int i = 1; i < Saturator::sections; ++i)
        {
            const auto& d = lowPass[i];
            const Pair out = d.b0 * x + s[i][0];
            s[i][0] = d.b1 * x - d.a1 * out + s[i][1];
            s[i][1] = d.b2 * x - d.a2 * out;
            x = out;
        }
        return x;
    }
};

bool isFinite (const Saturator::State& st) noexcept
{
    double sum = st.dcInput[0] + st.dcInput[1] + st.dcOutput[0] + st.dcOutput[1];
    for (int i = 0; i < Saturator::sections; ++i)
        for (int j = 0; j < 2; ++j)
            sum += st.up[i][j][0] + st.up[i][j][1] + st.down[i][j][0] + st.down[i][j][1];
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
    state = State();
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

    // A single channel runs in the left half; the right half carries silence.
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;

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

    Filter up, down;
    up.load (state.up);
    down.load (state.down);
    Pair dcIn = { state.dcInput[0], state.dcInput[1] };
    Pair dcOut = { state.dcOutput[0], state.dcOutput[1] };
    Targets v = current;
    double on = onAmount;

    // Per input sample within a chunk: the gliding values, then the
    // oversampled signal between the stages.
    double drive[chunk], bias[chunk], tanhBias[chunk], norm[chunk], mix[chunk], output[chunk], share[chunk];
    Pair over[chunk * 4];
    Pair shaped[chunk * 4];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);

        for (int i = 0; i < n; ++i)
        {
            v.driveGain += driveStep;
            v.bias += biasStep;
            v.mix += mixStep;
            v.outputGain += outputStep;
            on += onStep;
            drive[i] = v.driveGain;
            bias[i] = v.bias;
            mix[i] = v.mix;
            output[i] = v.outputGain;
            share[i] = on;
            if (shapeGlides)
            {
                tanhBias[i] = std::tanh (v.bias);
                norm[i] = 1.0 / std::sqrt ((1.0 - tanhBias[i] * tanhBias[i]) * v.driveGain);
            }
            else
            {
                tanhBias[i] = fixedTanhBias;
                norm[i] = fixedNorm;
            }
        }

        // Interpolate: four times the input followed by three zeros.
        for (int i = 0; i < n; ++i)
        {
            const Pair x = { (double) left[start + i], right != nullptr ? (double) right[start + i] : 0.0 };
            over[4 * i] = up.run (4.0 * x);
            over[4 * i + 1] = up.runZero();
            over[4 * i + 2] = up.runZero();
            over[4 * i + 3] = up.runZero();
        }

        // Shape, and mix with the unshaped signal.
        for (int j = 0; j < 4 * n; ++j)
            shaped[j] = over[j] * drive[j >> 2] + bias[j >> 2];
        vectormath::tanhInPlace (reinterpret_cast<double*> (shaped), 8 * n);
        for (int j = 0; j < 4 * n; ++j)
        {
            const int i = j >> 2;
            const Pair u = over[j];
            const Pair sat = (shaped[j] - tanhBias[i]) * norm[i];
            over[j] = u + (sat - u) * mix[i];
        }

        // Decimate, keeping every fourth output; then gain, DC blocker and
        // the fade between the dry and the saturated signal.
        for (int i = 0; i < n; ++i)
        {
            down.run (over[4 * i]);
            down.run (over[4 * i + 1]);
            down.run (over[4 * i + 2]);
            const Pair z = down.run (over[4 * i + 3]) * output[i];
            const Pair y = z - dcIn + r * dcOut;
            dcIn = z;
            dcOut = y;
            const double dryL = left[start + i];
            left[start + i] = (float) (dryL + (y[0] - dryL) * share[i]);
            if (right != nullptr)
            {
                const double dryR = right[start + i];
                right[start + i] = (float) (dryR + (y[1] - dryR) * share[i]);
            }
        }
    }

    up.save (state.up);
    down.save (state.down);
    state.dcInput[0] = dcIn[0];
    state.dcInput[1] = dcIn[1];
    state.dcOutput[0] = dcOut[0];
    state.dcOutput[1] = dcOut[1];
    if (! isFinite (state))
        reset();

    current = target;
    onAmount = targetOn;
}
