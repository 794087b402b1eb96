#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Small radix-2 FFT on separate real and imaginary arrays (forward, unscaled).
class SplitFft
{
public:
    explicit SplitFft (int size); // size must be a power of two
    int size() const noexcept { return n; }
    void perform (float* re, float* im) const noexcept;

private:
    int n;
    std::vector<int> bitReverse;
    std::vector<float> cosTable, sinTable; // cos (2 pi k / n), -sin (2 pi k / n)
};

namespace tempodetect
{
// Asked between pieces of work; returning true ends the work early.
using StopFn = std::function<bool()>;

struct Onsets
{
    std::vector<float> flux;     // per frame: summed positive rises of all bands
    std::vector<float> share;    // per frame: fraction of bands rising by more than 0.15
    std::vector<float> lowFlux;  // per frame: summed positive rises of the bass bands
    std::vector<float> features; // per frame: featureBands values, frame after frame
    uint64_t featureBands = 0;
    double frameRate = 0.0;    // frames per second
    double timeOfFrame0 = 0.0; // seconds from the track start
    double rms = 0.0;          // of the mono mix over the stretch
};

// FFT size (power of two nearest to 23.2 ms, at least 256) and hop (10 ms).
int onsetFftSize (double sampleRate);
int onsetHop (double sampleRate);

// Bin edges of the log-spaced bands; band b spans bins edge[b] .. edge[b + 1] - 1.
std::vector<int> bandEdges (int fftSize, double sampleRate);
bool isBassBand (const std::vector<int>& edges, int band, int fftSize, double sampleRate);
bool isFeatureBand (const std::vector<int>& edges, int band, int fftSize, double sampleRate);

// Fills out from samples [start, start + length) of the track. Returns false
// when stopped (out is then incomplete).
bool computeOnsets (Onsets& out, const float* const* channels, int numChannels,
                    int64_t start, int64_t length, double sampleRate,
                    const StopFn& shouldStop = {});
} // namespace tempodetect
