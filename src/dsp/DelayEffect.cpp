/*
 * Fills a stereo pair of ring buffers with filtered input plus fed-back echoes and outputs only
 * the delayed sound. prepare has to run first, since process gives silence until the rings exist.
 * New settings become targets: level, feedback and ping-pong ramp to them over one block, while
 * the echo time glides across blocks. Once the level has faded to zero, process goes idle and
 * schedules a clearing of the rings, which later active blocks carry out piece by piece.
 */
#include "dsp/DelayEffect.h"

#include "dsp/DspMath.h"
#include "dsp/RingSize.h"

#include <algorithm>
#include <cmath>

void DelayEffect::prepare (double newRate)
{
    sampleRate = dspmath::sanitiseRate (newRate);
    const int length = dspring::ringLength (std::ceil (2.0 * sampleRate) + 8.0);
    for (auto& r : rings)
        r.assign ((size_t) length, 0.0f);
    // Wrapping by "& mask" works only when the ring length is a power of two.
    mask = length - 1;
    write = 0;
    ringClear.stop();
    inputCoefficient = (float) dspmath::onePoleCoefficient (100.0, sampleRate);
    prepared = true;
    // Runs again after the rate is known, because the tone coefficient depends on it.
    setSettings (settings);
    inputState[0] = inputState[1] = toneState[0] = toneState[1] = 0.0f;
    firstBlock = true;
    active = false;
}

void DelayEffect::reset()
{
    // The rings are sized for the current rate, so this clears only what it uses.
    for (auto& r : rings)
        std::fill (r.begin(), r.end(), 0.0f);
    inputState[0] = inputState[1] = toneState[0] = toneState[1] = 0.0f;
    ringClear.stop();
}

void DelayEffect::resetInSlices() noexcept
{
    ringClear.start (write);
    inputState[0] = inputState[1] = toneState[0] = toneState[1] = 0.0f;
}

void DelayEffect::setSettings (const DelaySettings& newSettings)
{
    settings = newSettings;
    // At 48000 Hz the corner stays between 100 and 21600 Hz.
    const double f = dspmath::limit (settings.highCut, 100.0, 0.45 * sampleRate);
    toneCoefficient = (float) dspmath::onePoleCoefficient (f, sampleRate);
}

double DelayEffect::delaySamples() const noexcept
{
    // 350 ms at 48000 Hz gives 16800 samples.
    return dspmath::limit (settings.time * 0.001 * sampleRate, 1.0, (double) ringLength() - 5.0);
}

void DelayEffect::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples)
{
    if (numSamples < 1)
        return;
    // The outputs are zeroed before the inputs are read, so the two must not share memory.
    std::fill (outLeft, outLeft + numSamples, 0.0f);
    std::fill (outRight, outRight + numSamples, 0.0f);
    if (! prepared)
        return;

    const float targetLevel = dspmath::returnLevel (settings.on, settings.level);
    const float targetFeedback = (float) dspmath::limit (settings.feedback, 0.0, 0.95);
    const float targetPingPong = settings.pingPong ? 1.0f : 0.0f;
    const float targetDelay = (float) delaySamples();

    // The first block starts at its targets, with no fade-in or glide from the defaults.
    if (firstBlock)
    {
        currentLevel = targetLevel;
        currentFeedback = targetFeedback;
        currentPingPong = targetPingPong;
        currentDelay = targetDelay;
        firstBlock = false;
    }

    // Reached only when switched off, as even -100 dB is a gain above zero. The block that fades
    // out still runs in full; the next one lands here and asks for the clearing once.
    if (currentLevel <= 0.0f && targetLevel <= 0.0f)
    {
        if (active)
        {
            resetInSlices();
            active = false;
        }
        currentDelay = targetDelay;
        return;
    }

    active = true;
    const float w = 1.0f / (float) numSamples;
    const float levelStep = (targetLevel - currentLevel) * w;
    const float feedbackStep = (targetFeedback - currentFeedback) * w;
    const float pingPongStep = (targetPingPong - currentPingPong) * w;
    const float glide = (float) (1.0 - std::exp (-1.0 / (0.08 * sampleRate)));
    if (ringClear.isPending())
    {
        // Each sample reads two samples around a delay gliding to its target.
        const double reach = dspring::glideReach (currentDelay, targetDelay, glide, numSamples);
        // Reads lie between the whole delay and one sample more, so these bounds leave one spare
        // on each side.
        const int minLag = (int) std::min<double> (currentDelay, reach) - 1;
        const int maxLag = (int) std::max<double> (currentDelay, reach) + 2;
        for (int ch = 0; ch < 2; ++ch)
            ringClear.beforeReads (ch, rings[ch].data(), mask, minLag, maxLag, numSamples);
    }
    float* left = rings[0].data();
    float* right = rings[1].data();

    // Samples go in runs no longer than the shortest delay in the run, so a
    // run reads only what earlier runs wrote: the reads of a whole run come
    // first, then the echo filter and the writes. That keeps the long path
    // from the delay time through the memory reads off the filter's chain,
    // with the same arithmetic per sample.
    constexpr int runLength = 64;
    float heard[2][runLength], delayed[2][runLength];
    float inL = inputState[0], inR = inputState[1], toneL = toneState[0], toneR = toneState[1];
    float delayNow = currentDelay, level = currentLevel, feedback = currentFeedback, pingPong = currentPingPong;
    const int ringMask = mask;
    int writeIndex = write;

    for (int done = 0; done < numSamples;)
    {
        const int shortest = (int) std::min (delayNow, targetDelay) - 1;
        // A delay of 40.5 samples allows runs of 39, and a delay of 1 still advances by one
        // sample.
        const int count = std::max (1, std::min ({ runLength, numSamples - done, shortest }));

        for (int n = 0; n < count; ++n)
        {
            delayNow += (targetDelay - delayNow) * glide;
            const float xL = inLeft[done + n], xR = inRight[done + n];
            inL += (xL - inL) * inputCoefficient;
            inR += (xR - inR) * inputCoefficient;
            heard[0][n] = xL - inL;
            heard[1][n] = xR - inR;

            const int whole = (int) delayNow;
            const float frac = delayNow - (float) whole;
            const int at = writeIndex + n;
            // A negative index wraps too: with a length of 8, -3 & 7 is 5.
            const int i0 = (at - whole) & ringMask;
            const int i1 = (at - whole - 1) & ringMask;
            delayed[0][n] = left[i0] + (left[i1] - left[i0]) * frac;
            delayed[1][n] = right[i0] + (right[i1] - right[i0]) * frac;
        }

        for (int n = 0; n < count; ++n)
        {
            level += levelStep;
            feedback += feedbackStep;
            pingPong += pingPongStep;
            toneL += (delayed[0][n] - toneL) * toneCoefficient;
            toneR += (delayed[1][n] - toneR) * toneCoefficient;
            const float dL = toneL;
            const float dR = toneR;
            const float hL = heard[0][n];
            const float hR = heard[1][n];

            const float b = feedback;
            const float p = pingPong;
            const float a = hL + dL * b;
            // With p at 0 each side feeds itself. With p at 1 the left ring takes the mono input
            // plus the right echo times feedback, and the right ring takes the left echo unscaled.
            // At feedback 0.35, a pulse of 1 is heard left at 1, right at 1, then left at 0.35,
            // before the high cut.
            left[writeIndex] = ((hL + hR) * 0.5f + dR * b - a) * p + a;
            const float e = hR + dR * b;
            right[writeIndex] = (dL - e) * p + e;
            writeIndex = (writeIndex + 1) & ringMask;

            outLeft[done + n] = dL * level;
            outRight[done + n] = dR * level;
        }
        done += count;
    }

    inputState[0] = inL;
    inputState[1] = inR;
    toneState[0] = toneL;
    toneState[1] = toneR;
    currentDelay = delayNow;
    write = writeIndex;
    ringClear.afterBlock (numSamples, ringLength());

    // Storing the exact targets drops the ramps' rounding error, so a finished fade-out passes the
    // zero test above.
    currentLevel = targetLevel;
    currentFeedback = targetFeedback;
    currentPingPong = targetPingPong;
}
