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

// Lane 0 takes an interpolator step between inputs, exactly as runZero;
// lane 1 a full step on its input, exactly as run.
inline Pair runZeroAndFull (Filter& f, Pair x) noexcept
{
    const auto& c = lowPass[0];
    const Pair full = c.b0 * x + f.s[0][0];
    const Pair out = { f.s[0][0][0], full[1] };
    const Pair zeroS0 = -c.a1 * out + f.s[0][1];
    const Pair fullS0 = c.b1 * x - c.a1 * out + f.s[0][1];
    const Pair zeroS1 = -c.a2 * out;
    const Pair fullS1 = c.b2 * x - c.a2 * out;
    f.s[0][0] = Pair { zeroS0[0], fullS0[1] };
    f.s[0][1] = Pair { zeroS1[0], fullS1[1] };
    x = out;
    for (int i = 1; i < Saturator::sections; ++i)
    {
        const auto& d = lowPass[i];
        const Pair o = d.b0 * x + f.s[i][0];
        f.s[i][0] = d.b1 * x - d.a1 * o + f.s[i][1];
        f.s[i][1] = d.b2 * x - d.a2 * o;
        x = o;
    }
    return x;
}

bool sameBits (double a, double b) noexcept
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

// A single channel runs in the left half of every pair; the right half
// carries silence, which usually settles into a state that one more sample
// leaves exactly as it is. While it does, and nothing glides but the on/off
// fade, the right half need not run at all.
bool rightHalfRests (const Saturator::State& st, const Saturator::Targets& v, double tanhBias, double norm, double r) noexcept
{
    Filter up, down;
    up.load (st.up);
    down.load (st.down);
    Pair o[4];
    o[0] = up.run (4.0 * Pair { 0.0, 0.0 });
    o[1] = up.runZero();
    o[2] = up.runZero();
    o[3] = up.runZero();
    Pair shaped[4];
    for (int j = 0; j < 4; ++j)
        shaped[j] = o[j] * v.driveGain + v.bias;
    vectormath::tanhInPlace (reinterpret_cast<double*> (shaped), 8);
    for (int j = 0; j < 4; ++j)
    {
        const Pair u = o[j];
        const Pair sat = (shaped[j] - tanhBias) * norm;
        o[j] = u + (sat - u) * v.mix;
    }
    down.run (o[0]);
    down.run (o[1]);
    down.run (o[2]);
    const Pair z = down.run (o[3]) * v.outputGain;
    const Pair dcIn = { st.dcInput[0], st.dcInput[1] };
    const Pair dcOut = { st.dcOutput[0], st.dcOutput[1] };
    const Pair y = z - dcIn + r * dcOut;
    if (! sameBits (z[1], st.dcInput[1]) || ! sameBits (y[1], st.dcOutput[1]))
        return false;
    for (int i = 0; i < Saturator::sections; ++i)
        for (int j = 0; j < 2; ++j)
            if (! sameBits (up.s[i][j][1], st.up[i][j][1]) || ! sameBits (down.s[i][j][1], st.down[i][j][1]))
                return false;
    return true;
}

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

    if (right == nullptr && ! shapeGlides && mixStep == 0.0 && outputStep == 0.0)
    {
        // Every sample of the block sees the values of the first.
        Targets first = current;
        first.driveGain += driveStep;
        first.bias += biasStep;
        first.mix += mixStep;
        first.outputGain += outputStep;
        if (rightHalfRests (state, first, fixedTanhBias, fixedNorm, r))
        {
            processMono (left, numSamples, first, onStep, fixedTanhBias, fixedNorm);
            if (! isFinite (state))
                reset();
            current = target;
            onAmount = targetOn;
            return;
        }
    }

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

// One channel with nothing gliding but the on/off fade; the right halves of
// the state stay as they are (see rightHalfRests). The interpolator and the
// decimator run as the two halves of one filter, the interpolator a chunk
// ahead; each half does exactly what it does in the two-channel path.
void Saturator::processMono (float* left, int numSamples, const Targets& v, double onStep, double tanhBias, double norm) noexcept
{
    Filter both;
    for (int i = 0; i < sections; ++i)
        for (int j = 0; j < 2; ++j)
            both.s[i][j] = Pair { state.up[i][j][0], state.down[i][j][0] };
    double dcIn = state.dcInput[0], dcOut = state.dcOutput[0];
    const double r = dcCoefficient;
    double on = onAmount;

    double over[2][chunk * 4];
    double shaped[chunk * 4];
    double share[chunk];

    // While only one half has work, the other is kept aside and put back.
    double kept[sections][2];
    auto keep = [&] (int lane) noexcept
    {
        for (int i = 0; i < sections; ++i)
            for (int j = 0; j < 2; ++j)
                kept[i][j] = both.s[i][j][lane];
    };
    auto restore = [&] (int lane) noexcept
    {
        for (int i = 0; i < sections; ++i)
            for (int j = 0; j < 2; ++j)
                both.s[i][j][lane] = kept[i][j];
    };
    auto output = [&] (double decimated, int at, int i) noexcept
    {
        const double z = decimated * v.outputGain;
        const double y = z - dcIn + r * dcOut;
        dcIn = z;
        dcOut = y;
        const double dry = left[at];
        left[at] = (float) (dry + (y - dry) * share[i]);
    };

    keep (1);
    for (int i = 0, first = std::min (chunk, numSamples); i < first; ++i)
    {
        over[0][4 * i] = both.run (4.0 * Pair { (double) left[i], 0.0 })[0];
        over[0][4 * i + 1] = both.runZero()[0];
        over[0][4 * i + 2] = both.runZero()[0];
        over[0][4 * i + 3] = both.runZero()[0];
    }
    restore (1);

    for (int start = 0, now = 0; start < numSamples; start += chunk, now ^= 1)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            on += onStep;
            share[i] = on;
        }

        double* const block = over[now];
        for (int j = 0; j < 4 * n; ++j)
            shaped[j] = block[j] * v.driveGain + v.bias;
        vectormath::tanhInPlace (shaped, 4 * n);
        for (int j = 0; j < 4 * n; ++j)
        {
            const double u = block[j];
            const double sat = (shaped[j] - tanhBias) * norm;
            block[j] = u + (sat - u) * v.mix;
        }

        const int nextStart = start + chunk;
        const int nextN = nextStart < numSamples ? std::min (chunk, numSamples - nextStart) : 0;
        double* const next = over[now ^ 1];
        int i = 0;
        for (; i < nextN; ++i)
        {
            const double* x = block + 4 * i;
            next[4 * i] = both.run (Pair { 4.0 * (double) left[nextStart + i], x[0] })[0];
            next[4 * i + 1] = runZeroAndFull (both, Pair { 0.0, x[1] })[0];
            next[4 * i + 2] = runZeroAndFull (both, Pair { 0.0, x[2] })[0];
            const Pair last = runZeroAndFull (both, Pair { 0.0, x[3] });
            next[4 * i + 3] = last[0];
            output (last[1], start + i, i);
        }
        if (i < n)
        {
            keep (0);
            for (; i < n; ++i)
            {
                const double* x = block + 4 * i;
                both.run (Pair { 0.0, x[0] });
                both.run (Pair { 0.0, x[1] });
                both.run (Pair { 0.0, x[2] });
                output (both.run (Pair { 0.0, x[3] })[1], start + i, i);
            }
            restore (0);
        }
    }

    for (int i = 0; i < sections; ++i)
        for (int j = 0; j < 2; ++j)
        {
            state.up[i][j][0] = both.s[i][j][0];
            state.down[i][j][0] = both.s[i][j][1];
        }
    state.dcInput[0] = dcIn;
    state.dcOutput[0] = dcOut;
}
