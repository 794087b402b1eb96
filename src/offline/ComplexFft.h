#pragma once

#include <complex>
#include <utility>
#include <vector>

// In-place radix-2 complex transform of a fixed power-of-two size. The inverse
// uses the conjugate twiddles and does not scale, so forward then inverse
// gives back size times the input. One object serves one thread at a time
// (it keeps its working rows).
class ComplexFft
{
public:
    explicit ComplexFft (int size);

    int getSize() const noexcept { return n; }
    void perform (std::complex<float>* data, bool inverse) const noexcept;
    // The same transform on real and imaginary parts kept in two rows.
    void performSplit (float* re, float* im, bool inverse) const noexcept;

private:
    int n;
    std::vector<std::complex<float>> twiddles; // n / 2 values of exp(-2 pi i k / n)
    std::vector<int> bitReversed;              // n indices
    // The twiddles of each span laid out one after another (span 2 first), so
    // the butterfly loops read them contiguously.
    std::vector<float> stageRe, stageIm;
    // The rows being transformed, filled in bit-reversed order.
    mutable std::vector<float> workRe, workIm;
    // perform's data with real and imaginary parts apart, so the butterflies vectorise.
    mutable std::vector<float> splitRe, splitIm;
};
