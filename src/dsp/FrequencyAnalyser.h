#pragma once

#include "dsp/AnalyserRing.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

// Smoothed level per frequency bin of the newest 4096 samples of an analyser
// ring, for the equaliser and multiband displays. Message thread only.
//
// The ring is read without a lock while the audio thread writes it: the
// newest samples are copied, then the write count is read again, and a copy
// that the writer may have overwritten meanwhile (it moved on by more than
// the ring holds beyond one frame) is thrown away; the levels then fall as on
// a tick without new audio.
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

    // The ring's write count at the last spectrum. A view built while audio
    // already flows sets it to the ring's count, so its first spectrum is of
    // audio that arrives after it.
    void setLastWriteCount (std::int64_t count) noexcept { lastWriteCount = count; }
    std::int64_t getLastWriteCount() const noexcept { return lastWriteCount; }
    // Every level rests at the floor.
    bool isAtRest() const noexcept { return atFloor; }

    // Called between the copy of a frame and the second look at the write
    // count; tests make the writer run there.
    std::function<void()> onFrameCopied;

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

    // The levels one tick nearer the floor; false when they were there already.
    bool fallTowardsFloor (float fall);
};
