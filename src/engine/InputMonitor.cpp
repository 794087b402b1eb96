/*
 * Adds the live input to the device outputs, with an optional reverb send, through a peak limiter.
 * The audio callback does nothing until prepare has sized the buffers and set ready; the release
 * store and acquire load make those buffers visible along with the flag. Each call works in pieces
 * of at most 512 samples and ramps gain and send linearly from where the last call ended.
 */
#include "engine/InputMonitor.h"
#include "engine/MeterAtomics.h"

#include <algorithm>
#include <cmath>

void InputMonitor::prepare (double sampleRate)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    ready.store (false, std::memory_order_relaxed);

    reverb.prepare (fs);
    ReverbSettings room;
    room.on = true;
    room.decay = 1.3f;
    room.size = 0.45f;
    room.preDelay = 12.0f;
    room.damping = 0.55f;
    room.lowCut = 200.0f;
    room.level = 0.0f;
    reverb.setSettings (room);
    reverb.updateCoefficients();

    for (auto* v : { &inLeft, &inRight, &wetLeft, &wetRight })
        v->assign (pieceSize, 0.0f);
    currentGain = 0.0f;
    currentSend = 0.0f;
    limiterGain = 1.0f;
    // One-pole release with a time constant of 100 ms: at 48000 Hz this is 1 - exp(-1 / 4800),
    // about 0.00021 per sample.
    releaseCoefficient = (float) (1.0 - std::exp (-1.0 / (0.1 * fs)));
    ready.store (true, std::memory_order_release);
}

void InputMonitor::process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept
{
    const float gainTarget = targetGain.load (std::memory_order_relaxed);
    // A target of 0 with currentGain still above 0 carries on, so switching off fades out over one
    // block.
    if (! ready.load (std::memory_order_acquire) || numSamples <= 0 || (gainTarget <= 0.0f && currentGain <= 0.0f))
        return;

    const float* srcL = inputs != nullptr && numInputs > 0 ? inputs[0] : nullptr;
    const float* srcR = inputs != nullptr && numInputs > 1 && inputs[1] != nullptr ? inputs[1] : srcL;
    float* outL = outputs != nullptr && numOutputs > 0 ? outputs[0] : nullptr;
    float* outR = outputs != nullptr && numOutputs > 1 ? outputs[1] : nullptr;
    if (srcL == nullptr || outL == nullptr)
    {
        // With nothing to ramp, the gain counts as arrived at its target.
        currentGain = gainTarget;
        return;
    }

    const float sendTarget = targetSend.load (std::memory_order_relaxed);
    if (currentGain <= 0.0f)
    {
        // Coming back from silence, the reverb would still hold the tail of the earlier input.
        reverb.resetInSlices();
        currentSend = sendTarget;
        limiterGain = 1.0f;
    }

    const float gainStep = (gainTarget - currentGain) / (float) numSamples;
    const float sendStep = (sendTarget - currentSend) / (float) numSamples;
    float gain = currentGain, send = currentSend;
    float smallest = 1.0f;

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (pieceSize, numSamples - done);
        std::copy (srcL + done, srcL + done + n, inLeft.begin());
        std::copy (srcR + done, srcR + done + n, inRight.begin());
        // Either end of the send ramp is enough, so a send falling to 0 still fades out.
        const bool wet = send > 0.0f || sendTarget > 0.0f;
        if (wet)
        {
            // A broken input sample is silent in the reverb too: kept there,
            // it would ring on and take every later sample with it.
            for (auto* v : { &inLeft, &inRight })
                for (int i = 0; i < n; ++i)
                    if (! (std::abs ((*v)[(size_t) i]) < 1000000.0f))
                        (*v)[(size_t) i] = 0.0f;
            reverb.process (inLeft.data(), inRight.data(), wetLeft.data(), wetRight.data(), n);
        }

        for (int i = 0; i < n; ++i)
        {
            gain += gainStep;
            send += sendStep;
            float x = srcL[done + i], y = srcR[done + i];
            if (wet)
            {
                x += send * wetLeft[(size_t) i];
                y += send * wetRight[(size_t) i];
            }
            const float a = x * gain, b = y * gain;
            const float w = std::max (std::abs (a), std::abs (b));
            if (! (w < 1000000.0f)) // huge or not a number: this sample stays out
                continue;
            limiterGain += (1.0f - limiterGain) * releaseCoefficient;
            // Attack is immediate, release slow: with limiterGain at 1 and w at 1.416 the gain
            // drops to 0.5 on this very sample, which then peaks at 0.708.
            if (w * limiterGain > 0.708f)
                limiterGain = 0.708f / w;
            smallest = std::min (smallest, limiterGain);

            const int k = done + i;
            if (outR != nullptr)
            {
                outL[k] += a * limiterGain;
                outR[k] += b * limiterGain;
            }
            else
            {
                // A single output gets the average of both channels.
                outL[k] += (a * limiterGain + b * limiterGain) * 0.5f;
            }
        }
        done += n;
    }

    currentGain = gainTarget;
    currentSend = sendTarget;
    if (smallest < 1.0f)
    {
        meter::lower (limiterReduction, 20.0f * std::log10 (std::max (smallest, 0.000001f)));
    }
}
