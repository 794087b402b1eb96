#pragma once

#include "dsp/AnalyserRing.h"

#include <atomic>
#include <cstdint>

// What the engine publishes for the interface: its transport and the master's
// meter values, each an atomic the audio thread writes. The engine owns one;
// the interface reads it through its engine view and never reaches the rest
// of the engine. Max-hold values are read with exchange(0) by their one reader.
struct EnginePublished
{
    // Transport.
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<std::int64_t> playPosition { 0 };
    std::atomic<std::int64_t> pendingSeek { -1 };
    std::atomic<std::int64_t> loopStart { 0 }, loopEnd { 0 };
    std::atomic<std::int64_t> songLength { 0 };
    std::atomic<bool> playing { false };
    std::atomic<bool> recording { false };
    std::atomic<std::int64_t> countInRemaining { 0 };

    // Meters of the master and the returns.
    std::atomic<float> masterPeak[2] {};
    std::atomic<float> reverbReturnPeak[2] {};
    std::atomic<float> delayReturnPeak[2] {};
    std::atomic<float> limiterReduction { 0.0f };
    std::atomic<float> multibandReduction[4] {};
    std::atomic<float> loudnessMomentary { -100.0f }, loudnessShortTerm { -100.0f }, loudnessIntegrated { -100.0f };
    std::atomic<bool> loudnessResetRequest { false };
    std::atomic<float> correlation { 2.0f };
    std::atomic<float> masterEqDynamicGain[5] {};

    // Spectrum taps: the analysed track's and the master's.
    std::atomic<bool> masterAnalyserOn { false };
    AnalyserRing trackAnalyserRing;
    AnalyserRing masterAnalyserRing;
};
