#pragma once

#include "dsp/AnalyserRing.h"

#include <complex>
#include <cstdint>
#include <vector>

// Smoothed level per frequency bin of the newest 4096 samples of an analyser
// ring, for the equaliser and multiband displays. Message thread only.
class SpectrumAnalyser
{
public:
    static constexpr int fftSize = 4096;
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr float floorDb = -120.0f;

    SpectrumAnalyser();

    // Returns false when nothing changed: no new samples and every level
    // already resting at the floor.
    bool computeSpectrum (const AnalyserRing& ring, double elapsedSeconds);

    float peakInRange (double lowHz, double highHz, double sampleRate) const;

    void fft (std::complex<float>* data) const;

    // Bin k stands for k * sampleRate / 4096 Hz.
    std::vector<float> levels;

private:
    std::vector<float> window;
    std::vector<std::complex<float>> twiddles;
    std::vector<int> bitReverse;
    std::vector<float> frame;
    std::vector<std::complex<float>> work;
    std::int64_t lastWriteCount = 0;
    bool atFloor = true;
};
