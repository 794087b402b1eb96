#pragma once

// The one place that decides whether the wide code runs: AVX2 with FMA, the
// level every wide path is written for. The processor is asked once, when
// the program loads (a plain static initialiser, so that a sanitizer's
// runtime is up first: no loader-chosen clones), and the audio thread never
// waits on it. A test can switch the wide paths off to check that the
// fallback gives the same bits.
namespace widevectors
{
// The processor has AVX2 and FMA, whatever allow says.
bool supported() noexcept;
// The wide paths run: supported and allowed.
bool available() noexcept;
void allow (bool allowed) noexcept;
// The processor also has AVX-512F, and the widest paths (eight doubles, the
// same arithmetic lane by lane as the four-wide ones) run: available and
// allowed on their own, so a test can compare the two.
bool widestAvailable() noexcept;
// The processor has AVX-512F too, whatever the switches say.
bool widestSupported() noexcept;
void allowWidest (bool allowed) noexcept;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Copies of work for each path: everything work calls is inlined into them
// and compiled for that path.
template <typename Work>
__attribute__ ((target ("avx2,fma"), flatten)) void runWide (const Work& work)
{
    work();
}

template <typename Work>
__attribute__ ((flatten)) void runNarrow (const Work& work)
{
    work();
}

// Runs work compiled for AVX2 and FMA where they are available, else for the
// baseline. For loops left to the compiler's vectoriser.
template <typename Work>
void run (const Work& work)
{
    if (available())
        runWide (work);
    else
        runNarrow (work);
}
#else
template <typename Work>
void run (const Work& work)
{
    work();
}
#endif
} // namespace widevectors
