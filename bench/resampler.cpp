// links: dsp
// pkg: samplerate soxr
// Quality and speed of the sample-rate converter next to libsamplerate (best
// sinc) and soxr (high and very high quality), on the same signals: passband
// ripple to 20 kHz, rejection of a tone the conversion must remove, the
// signal-to-noise ratio of a 1 kHz sine (and the worst over 20 Hz..20 kHz),
// and speed in output samples per second.
#include "dsp/SincResampler.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Goals of our own: the loader's conversion must be inaudible in a 24-bit
// export and far quicker than decoding.
constexpr double rippleGoalDb = 0.1;
constexpr double rejectionGoalDb = 80.0;
constexpr double snrGoalDb = 96.0;
constexpr double speedGoal = 5.0e6; // output samples per second

// Rates are in Hz. The name labels the rows of the quality table and the speed runs.
struct Conversion
{
    double in, out;
    const char* name;
};
const Conversion conversions[] = {
    { 44100.0, 48000.0, "44.1->48" },
    { 48000.0, 44100.0, "48->44.1" },
    { 96000.0, 44100.0, "96->44.1" },
};

// The values double as indices into converterNames and as the first argument of BM_Convert, so
// order and names must change together. numConverters has to stay last because printQuality loops
// up to it.
enum Converter
{
    ours,
    libsamplerateBest,
    soxrHigh,
    soxrVeryHigh,
    numConverters
};
const char* converterNames[] = { "SincResampler", "libsamplerate best", "soxr HQ", "soxr VHQ" };

// Converts one channel and returns exactly the rounded length, whichever converter ran: 44100
// samples from 44.1 to 48 kHz become 48000. The common length lets fitSine look at the same
// stretch of every result.
std::vector<float> convert (Converter c, const std::vector<float>& in, double inRate, double outRate)
{
    const double ratio = outRate / inRate;
    const auto outCount = (size_t) std::llround ((double) in.size() * ratio);
    // The zero fill matters when a converter delivers fewer samples than asked: the rest is then
    // silence, not garbage. The 64 extra places are room at the end that the resize below cuts off
    // again.
    std::vector<float> out (outCount + 64, 0.0f);
    switch (c)
    {
        case ours:
        {
            const SincResampler r (inRate, outRate);
            r.process (in.data(), (std::int64_t) in.size(), out.data(), (std::int64_t) outCount, {});
            break;
        }
        case libsamplerateBest:
        {
            SRC_DATA d {};
            d.data_in = in.data();
            d.input_frames = (long) in.size();
            d.data_out = out.data();
            // libsamplerate is offered the spare places too, while the other converters are asked
            // for outCount samples exactly.
            d.output_frames = (long) out.size();
            d.src_ratio = ratio;
            src_simple (&d, SRC_SINC_BEST_QUALITY, 1);
            break;
        }
        case soxrHigh:
        case soxrVeryHigh:
        {
            // With one channel, interleaved and separate layouts are the same, so plain float
            // vectors fit this format.
            const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const auto q = soxr_quality_spec (c == soxrHigh ? SOXR_HQ : SOXR_VHQ, 0);
            size_t done = 0;
            soxr_oneshot (inRate, outRate, 1, in.data(), in.size(), nullptr, out.data(), outCount, &done, &io, &q, nullptr);
            break;
        }
        default:
            break;
    }
    out.resize (outCount);
    return out;
}

// The phase is worked out in double from the sample index, not added up step by step, so it does
// not drift over long signals. Rounding to float comes last.
std::vector<float> tone (double freq, double amplitude, double rate, size_t n)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * M_PI * freq * (double) i / rate));
    return x;
}

// Least-squares fit of a sine of known frequency (with any phase and a DC
// term) over the middle half; returns its amplitude and the residual's power.
struct Fit
{
    // residualPower is the mean square of what the fitted sine and DC term leave over, so noise,
    // distortion and aliases count in it but a constant offset does not.
    double amplitude, residualPower;
};
// Leaving out the first and last quarter keeps the converters' start and end effects out of the
// figures: of 48000 samples, 12000 to 35999 are used. The frequency must lie strictly between 0
// and half the rate, or the basis functions are no longer independent and a pivot becomes zero.
Fit fitSine (const std::vector<float>& x, double freq, double rate)
{
    const size_t from = x.size() / 4, to = 3 * x.size() / 4;
    // m collects the products of the basis functions (cosine, sine, constant) with one another, v
    // their products with the signal. Solving m s = v gives the three weights.
    double m[3][3] = {}, v[3] = {};
    for (size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * M_PI * freq * (double) i / rate;
        const double b[3] = { std::cos (w), std::sin (w), 1.0 };
        for (int r = 0; r < 3; ++r)
        {
            v[r] += b[r] * x[i];
            for (int c = 0; c < 3; ++c)
                m[r][c] += b[r] * b[c];
        }
    }
    // Gaussian elimination of the 3 x 3 normal equations.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c)
                m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    double s[3];
    // Back-substitution runs from the last row up, since a row needs the weights found below it.
    for (int r = 2; r >= 0; --r)
    {
        double acc = v[r];
        for (int c = r + 1; c < 3; ++c)
            acc -= m[r][c] * s[c];
        s[r] = acc / m[r][r];
    }
    double residual = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * M_PI * freq * (double) i / rate;
        const double e = x[i] - (s[0] * std::cos (w) + s[1] * std::sin (w) + s[2]);
        residual += e * e;
    }
    // Cosine and sine weights combine to an amplitude that does not depend on phase, so a
    // converter's delay does no harm: weights 0.3 and 0.4 give 0.5.
    return { std::hypot (s[0], s[1]), residual / (double) (to - from) };
}

// A sine of amplitude 0.5 has power 0.125, so a residual power of 1.25e-11 gives 100 dB. The floor
// keeps a perfect fit from dividing by zero.
double snrDb (const Fit& f)
{
    return 10.0 * std::log10 ((f.amplitude * f.amplitude / 2.0) / std::max (f.residualPower, 1e-30));
}

struct Quality
{
    double rippleDb, rejectionDb, snr1kDb, worstSnrDb;
};

Quality measure (Converter c, const Conversion& conv)
{
    const size_t n = (size_t) conv.in; // one second
    const double amplitude = 0.5;
    Quality q {};

    double lo = 1e9, hi = -1e9, worst = 1e9;
    // Forty equal ratio steps span the three decades, 41 tones in all. Repeated multiplication may
    // land slightly above 20 kHz; the small margin in the condition still admits that last tone
    // and the min below brings it back to 20 kHz.
    for (double f = 20.0; f <= 20000.0 * 1.0001; f *= std::pow (1000.0, 1.0 / 40.0))
    {
        const double freq = std::min (f, 20000.0);
        const auto fit = fitSine (convert (c, tone (freq, amplitude, conv.in, n), conv.in, conv.out), freq, conv.out);
        const double gain = 20.0 * std::log10 (fit.amplitude / amplitude);
        lo = std::min (lo, gain);
        hi = std::max (hi, gain);
        worst = std::min (worst, snrDb (fit));
    }
    // Ripple is the spread between highest and lowest gain, so a level error equal at all
    // frequencies does not show here.
    q.rippleDb = hi - lo;
    q.worstSnrDb = worst;
    q.snr1kDb = snrDb (fitSine (convert (c, tone (1000.0, amplitude, conv.in, n), conv.in, conv.out), 1000.0, conv.out));

    // Downsampling: a tone between the two Nyquist frequencies must not fold
    // back. Upsampling: the image of a 21 kHz tone must not appear.
    double toneHz, foldHz;
    if (conv.out < conv.in)
    {
        // From 48 to 44.1 kHz the tone is midway between 22050 and 24000, at 23025 Hz, and would
        // fold to 21075 Hz. From 96 kHz the upper limit is the output rate, not 48000, which gives
        // 33075 Hz folding to 11025 Hz and keeps the fold frequency positive.
        toneHz = 0.5 * (conv.out / 2.0 + std::min (conv.in / 2.0, conv.out));
        foldHz = conv.out - toneHz;
    }
    else
    {
        toneHz = 21000.0;
        // From 44.1 to 48 kHz the image would be at 23100 Hz, just below the output's 24000 Hz
        // limit, where it can be measured.
        foldHz = conv.in - toneHz;
    }
    const auto fit = fitSine (convert (c, tone (toneHz, amplitude, conv.in, n), conv.in, conv.out), foldHz, conv.out);
    // Fitting at the alias frequency measures the unwanted tone alone. An alias of amplitude
    // 0.00005 from a 0.5 input is 80 dB down; the floor keeps the logarithm finite when nothing is
    // left.
    q.rejectionDb = -20.0 * std::log10 (std::max (fit.amplitude, 1e-12) / amplitude);
    return q;
}

// Times whole conversions of ten seconds of sound, including the making of the converter and the
// output buffer, as convert does both on each call.
void BM_Convert (benchmark::State& state)
{
    const auto c = (Converter) state.range (0);
    const auto& conv = conversions[state.range (1)];
    const auto in = tone (997.0, 0.5, conv.in, (size_t) (conv.in * 10.0));
    size_t produced = 0;
    for (auto _ : state)
    {
        auto out = convert (c, in, conv.in, conv.out);
        benchmark::DoNotOptimize (out.data());
        produced += out.size();
    }
    state.SetItemsProcessed ((int64_t) produced);
    state.counters["outSamplesPerSec"] = benchmark::Counter ((double) produced, benchmark::Counter::kIsRate);
    // SpeedSummary recognises our converter by the start of this label, so the converter's name
    // must come first.
    state.SetLabel (std::string (converterNames[c]) + " " + conv.name);
}
// The lists are indices into the converters and conversions above, twelve runs in all; a new entry
// in either table needs its index added here.
BENCHMARK (BM_Convert)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1, 2 } })->Unit (benchmark::kMillisecond)->MinTime (0.5);

void printQuality()
{
    std::printf ("Converter quality (goals for SincResampler: ripple <= %.2f dB to 20 kHz, rejection >= %.0f dB, "
                 "1 kHz SNR >= %.0f dB; soxr HQ measures about 131 dB worst-case SNR for scale)\n",
                 rippleGoalDb, rejectionGoalDb, snrGoalDb);
    std::printf ("%-10s %-20s %12s %14s %12s %16s\n", "rates", "converter", "ripple dB", "rejection dB", "SNR 1k dB", "worst SNR dB");
    for (const auto& conv : conversions)
    {
        for (int c = 0; c < numConverters; ++c)
        {
            const auto q = measure ((Converter) c, conv);
            std::printf ("%-10s %-20s %12.4f %14.1f %12.1f %16.1f%s\n", conv.name, converterNames[c], q.rippleDb,
                         q.rejectionDb, q.snr1kDb, q.worstSnrDb,
                         c != ours ? ""
                                   : (q.rippleDb <= rippleGoalDb && q.rejectionDb >= rejectionGoalDb && q.snr1kDb >= snrGoalDb
                                          ? "  (meets goals)"
                                          : "  (MISSES a goal)"));
        }
    }
    std::fflush (stdout);
}

// Prints the usual console table and also keeps one line per run, so that main can repeat the
// speeds together at the end.
class SpeedSummary : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& r : runs)
        {
            const auto it = r.counters.find ("outSamplesPerSec");
            if (it == r.counters.end())
                continue;
            const bool isOurs = r.report_label.rfind ("SincResampler", 0) == 0;
            lines.push_back (r.report_label + ": " + std::to_string ((long long) it->second.value) + " output samples/s" + (isOurs ? (it->second.value >= speedGoal ? "  (goal >= 5000000: met)" : "  (goal >= 5000000: MISSED)") : ""));
        }
    }
    std::vector<std::string> lines;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // The quality table does not depend on the benchmark filter: it is measured and printed before
    // the timed runs start.
    printQuality();
    SpeedSummary reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    std::printf ("Speed, output samples per second:\n");
    for (const auto& l : reporter.lines)
        std::printf ("  %s\n", l.c_str());
    benchmark::Shutdown();
    return 0;
}
