#pragma once

// exp, log and tanh over arrays of doubles, in place. They use the C
// library's vector versions where it has them: the same accuracy as the
// scalar functions (a few units in the last place) at a fraction of the cost.
namespace vectormath
{
void expInPlace (double* x, int count) noexcept;
void logInPlace (double* x, int count) noexcept;
void tanhInPlace (double* x, int count) noexcept;
void expInPlace (float* x, int count) noexcept;
void logInPlace (float* x, int count) noexcept;
} // namespace vectormath
