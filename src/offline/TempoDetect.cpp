/*
 * Estimates the tempo of a recording and the time of a bar start near its first sound. Onset
 * strength from the middle of the recording is flattened into an envelope, whose autocorrelation
 * suggests a beat length; folding the envelope over nearby periods sharpens it in two passes.
 * Beats on that grid are then scored in groups of four to choose the first of the bar, and that
 * position is carried back by whole bars towards the first sound. Positions and periods are in
 * envelope frames until detect converts them to seconds. A stop request at a checkpoint makes
 * detect return an empty result.
 */
#include "offline/TempoDetect.h"

#include <algorithm>
#include <cmath>

namespace tempodetect
{
namespace
{
bool stopped (const StopFn& shouldStop) { return shouldStop && shouldStop(); }

// Offset of the peak of the parabola through three scores, or 0 when they do not bend down.
double parabolaOffset (double before, double at, double after)
{
    const double curvature = before - 2.0 * at + after;
    if (curvature >= 0.0)
        return 0.0;
    // Both terms of the quotient change sign with the curve: for 1, 3, 2 it is -0.5 / -3, about
    // 0.17 towards the higher neighbour.
    return std::clamp ((before - after) * 0.5 / curvature, -0.5, 0.5);
}

// Two frames of slack on each side absorb rounding of the beat position. The result is at least 0,
// also when the centre lies outside the data.
double largestNear (const std::vector<float>& values, long centre)
{
    const long n = (long) values.size();
    float best = 0.0f;
    for (long i = std::max (0L, centre - 2); i <= std::min (n - 1, centre + 2); ++i)
        best = std::max (best, values[(size_t) i]);
    return best;
}

// Scans from the very start in blocks of 5 ms for one louder than 36 dB below stretchRms. Finding
// nothing and being stopped both return 0.0, so the caller has to look at wasStopped.
double firstSoundTime (const float* const* channels, int numChannels, int64_t length, double fs,
                       double stretchRms, const StopFn& shouldStop, bool& wasStopped)
{
    const int64_t block = std::max (1L, std::lround (0.005 * fs));
    const double threshold = std::pow (10.0, -1.8) * stretchRms;
    int64_t count = 0;
    for (int64_t start = 0; start + block <= length; start += block)
    {
        if ((++count & 1023) == 0 && stopped (shouldStop))
        {
            wasStopped = true;
            return 0.0;
        }
        double sum = 0.0;
        for (int64_t i = start; i < start + block; ++i)
        {
            float m = 0.0f;
            // A non-finite sample counts as silence; otherwise a single NaN would spoil its
            // block's sum.
            for (int c = 0; c < numChannels; ++c)
                m += std::isfinite (channels[c][i]) ? channels[c][i] : 0.0f;
            m /= (float) numChannels;
            sum += (double) m * m;
        }
        if (std::sqrt (sum / (double) block) > threshold)
            return (double) start / fs;
    }
    return 0.0;
}
} // namespace

double roundTempo (double t)
{
    const double whole = std::round (t);
    return std::abs (t - whole) <= 0.03 ? whole : std::round (100.0 * t) / 100.0;
}

double barStartBefore (double offset, double time, double bpm)
{
    // The negated range test also turns away a NaN tempo.
    if (! std::isfinite (offset) || ! std::isfinite (time) || ! (bpm >= 1.0 && bpm <= 1000.0))
        return -1.0;
    const double beat = 60.0 / bpm;
    const double bar = 4.0 * beat;
    // Takes the first bar line no earlier than a quarter beat before time. At 120 bpm with offset
    // 5, a sound at 3.1 gives ceil(-1.0125) = -1 and so 3.0, while 3.2 gives 5.0. The small
    // subtraction keeps rounding from skipping a bar line that fits exactly.
    double r = std::ceil ((time - beat / 4.0 - offset) / bar - 1e-9) * bar + offset;
    // A line less than 20 ms before the start is taken as the start itself; an earlier one moves
    // on by a bar.
    if (r < 0.0)
        r = r > -0.02 ? 0.0 : r + bar;
    return std::isfinite (r) && r >= 0.0 ? r : -1.0;
}

// Averages share over the strongest twentieth of the frames, at least one: of 1000 frames, the 50
// largest and any ties. share needs an entry for each flux frame.
double onsetBreadth (const std::vector<float>& flux, const std::vector<float>& share)
{
    const size_t count = flux.size();
    if (count == 0)
        return 0.0;
    // Selection scrambles its input, and the loop below needs flux in step with share, so it works
    // on a copy.
    std::vector<float> sorted (flux);
    const size_t index = count - std::max<size_t> (1, count / 20);
    std::nth_element (sorted.begin(), sorted.begin() + (long) index, sorted.end());
    const float threshold = sorted[index];
    double sum = 0.0;
    int n = 0;
    for (size_t i = 0; i < count; ++i)
        if (flux[i] >= threshold && flux[i] > 0.0f)
        {
            sum += share[i];
            ++n;
        }
    return n > 0 ? sum / n : 0.0;
}

// Subtracts the mean of up to 81 surrounding frames and cuts off what falls below zero, leaving
// the peaks. Prefix sums make each mean two lookups, and near the ends the window shrinks with its
// divisor.
std::vector<float> detrend (const std::vector<float>& values)
{
    const long n = (long) values.size();
    std::vector<double> prefix ((size_t) n + 1, 0.0);
    for (long i = 0; i < n; ++i)
        prefix[(size_t) i + 1] = prefix[(size_t) i] + values[(size_t) i];
    std::vector<float> out ((size_t) n);
    for (long i = 0; i < n; ++i)
    {
        const long lo = std::max (0L, i - 40), hi = std::min (n - 1, i + 40);
        const double mean = (prefix[(size_t) hi + 1] - prefix[(size_t) lo]) / (double) (hi - lo + 1);
        out[(size_t) i] = (float) std::max (0.0, values[(size_t) i] - mean);
    }
    return out;
}

// Returns false only when stopped; an empty envelope succeeds with an empty result.
bool autocorrelate (const std::vector<float>& env, double fpm, std::vector<double>& out,
                    const StopFn& shouldStop)
{
    out.clear();
    const long n = (long) env.size();
    if (n == 0)
        return true;
    double mean = 0.0;
    for (float v : env)
        mean += v;
    mean /= (double) n;
    std::vector<double> x ((size_t) n);
    for (long i = 0; i < n; ++i)
        x[(size_t) i] = env[(size_t) i] - mean;

    // Reaches twice the longest beat because pickBeatLag also looks at double each lag. At 6000
    // frames per minute that is 240 lags.
    const long maxLag = std::min (2L * (long) std::ceil (fpm / 50.0), n - 1);
    out.assign ((size_t) maxLag + 1, 0.0);
    for (long lag = 0; lag <= maxLag; ++lag)
    {
        if (stopped (shouldStop))
            return false;
        double sum = 0.0;
        for (long i = 0; i + lag < n; ++i)
            sum += x[(size_t) (i + lag)] * x[(size_t) i];
        // Dividing by the number of overlapping terms keeps long lags from being marked down for
        // having fewer.
        out[(size_t) lag] = sum / (double) (n - lag);
    }
    const double zero = out[0];
    // Scaled so that lag 0 is 1; a flat envelope has no variance and yields zeros.
    for (auto& a : out)
        a = zero > 1e-12 ? a / zero : 0.0;
    return true;
}

// Returns the beat length in frames, or 0 when no lag scores above zero. At 6000 frames per
// minute, lags 27 to 120 compete.
double pickBeatLag (const std::vector<double>& ac, double fpm)
{
    const long lo = std::max (2L, (long) std::floor (fpm / 220.0));
    const long hi = (long) std::ceil (fpm / 50.0);
    if (hi < lo)
        return 0.0;
    auto at = [&ac] (long lag)
    { return lag >= 0 && lag < (long) ac.size() ? ac[(size_t) lag] : 0.0; };
    std::vector<double> score ((size_t) (hi - lo + 1));
    long best = -1;
    for (long lag = lo; lag <= hi; ++lag)
    {
        const double bpm = fpm / (double) lag;
        const double z = std::log2 (bpm / 115.0) / 0.8;
        const double prior = std::exp (-0.5 * z * z);
        // The prior is a bell curve over octaves around 115 bpm, which helps choose between half
        // and double tempo: 57.5 bpm is one octave off and weighs exp(-0.78), about 0.46. A real
        // beat should also repeat after two lags, hence the second term.
        score[(size_t) (lag - lo)] = prior * (at (lag) + 0.5 * at (2 * lag));
        if (best < 0 || score[(size_t) (lag - lo)] > score[(size_t) (best - lo)])
            best = lag;
    }
    if (! (score[(size_t) (best - lo)] > 0.0))
        return 0.0;
    double lag = (double) best;
    if (best > lo && best < hi)
        lag += parabolaOffset (score[(size_t) (best - lo - 1)], score[(size_t) (best - lo)],
                               score[(size_t) (best - lo + 1)]);
    return lag;
}

// Lays count frames on a circle of one period and returns the sum of squared cells. The cell total
// does not depend on the period, so the score grows only as onsets gather in fewer cells. from +
// count must stay within env, and period must be at least 1 for the single subtraction to keep
// phase below 1.
double foldEnvelope (const std::vector<float>& env, size_t from, size_t count, double period,
                     int numCells, std::vector<double>& cells)
{
    cells.assign ((size_t) numCells, 0.0);
    const double advance = 1.0 / period;
    double phase = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        const double position = numCells * phase;
        int cell = (int) position;
        const double frac = position - cell;
        if (cell >= numCells)
            cell -= numCells;
        // A frame is shared between two cells by distance, and the last cell borders the first:
        // position 15.4 of 16 puts 0.6 in cell 15 and 0.4 in cell 0.
        const int next = cell + 1 == numCells ? 0 : cell + 1;
        cells[(size_t) cell] += env[i] * (1.0 - frac);
        cells[(size_t) next] += env[i] * frac;
        phase += advance;
        if (phase >= 1.0)
            phase -= 1.0;
    }
    double score = 0.0;
    for (double c : cells)
        score += c * c;
    return score;
}

// Tries evenly spaced factors around period and interpolates between the best scores. After a stop
// only the stopped flag is meaningful.
Refined refinePeriod (const std::vector<float>& env, double period, double range, double step,
                      int numCells, const StopFn& shouldStop)
{
    Refined result;
    const long m = std::max (3L, (long) std::ceil (range / step));
    std::vector<double> scores ((size_t) (2 * m + 1));
    std::vector<double> cells;
    long best = 0;
    for (long i = -m; i <= m; ++i)
    {
        if (stopped (shouldStop))
        {
            result.stopped = true;
            return result;
        }
        const double s = foldEnvelope (env, 0, env.size(), period * (1.0 + (double) i * step), numCells, cells);
        scores[(size_t) (i + m)] = s;
        if (i == -m || s > scores[(size_t) best])
            best = i + m;
    }
    double index = (double) (best - m);
    if (best > 0 && best < 2 * m)
        index += parabolaOffset (scores[(size_t) best - 1], scores[(size_t) best], scores[(size_t) best + 1]);
    result.period = (index * step + 1.0) * period;

    // The cells still hold the last candidate tried, so the chosen period is folded again before
    // clarity is measured.
    foldEnvelope (env, 0, env.size(), result.period, numCells, cells);
    double total = 0.0, largest = 0.0;
    for (int c = 0; c < numCells; ++c)
    {
        total += cells[(size_t) c];
        const double three = cells[(size_t) ((c + numCells - 1) % numCells)] + cells[(size_t) c] + cells[(size_t) ((c + 1) % numCells)];
        largest = std::max (largest, three);
    }
    // Share of the envelope in the fullest three neighbouring cells. An even spread over 48 cells
    // would give 0.0625.
    result.clarity = total > 0.0 ? largest / total : 0.0;
    return result;
}

// Returns the beat position in frames after from, within one period. Light smoothing around the
// circle keeps a lone cell from deciding the peak.
double beatPhase (const std::vector<float>& env, size_t from, size_t count, double period)
{
    constexpr int numCells = 96;
    std::vector<double> cells;
    foldEnvelope (env, from, count, period, numCells, cells);
    auto at = [&cells] (int c)
    { return cells[(size_t) ((c + numCells) % numCells)]; };
    std::vector<double> smooth ((size_t) numCells);
    int best = 0;
    for (int c = 0; c < numCells; ++c)
    {
        smooth[(size_t) c] = 0.25 * at (c - 1) + 0.5 * at (c) + 0.25 * at (c + 1);
        if (smooth[(size_t) c] > smooth[(size_t) best])
            best = c;
    }
    const double offset = parabolaOffset (smooth[(size_t) ((best + numCells - 1) % numCells)],
                                          smooth[(size_t) best],
                                          smooth[(size_t) ((best + 1) % numCells)]);
    double fraction = (best + offset) / numCells;
    if (fraction < 0.0)
        fraction += 1.0;
    // Adding 1 to a tiny negative fraction can round to exactly 1, so this is checked after it.
    if (fraction >= 1.0)
        fraction -= 1.0;
    return fraction * period;
}

// Largest distance, as a fraction of a beat, between the global phase and that of each full
// 16-beat window. With period 50 and phase 2, a window at 800 with its own phase 48 gives 846 mod
// 50 = 46, so 0.92, folded to -0.08.
double phaseDrift (const std::vector<float>& env, double period, double phase, const StopFn& shouldStop)
{
    const long window = std::lround (16.0 * period);
    if (window <= 0)
        return 0.0;
    double drift = 0.0;
    for (size_t start = 0; start + (size_t) window <= env.size(); start += (size_t) window)
    {
        if (stopped (shouldStop))
            return 0.0;
        const double own = beatPhase (env, start, (size_t) window, period);
        double h = std::fmod (own + (double) start - phase, period) / period;
        if (h < -0.5)
            h += 1.0;
        if (h > 0.5)
            h -= 1.0;
        drift = std::max (drift, std::abs (h));
    }
    return drift;
}

void addPhaseScores (const std::vector<double>& values, size_t from, size_t to, double weight,
                     double scores[4])
{
    double sums[4] = {}, means[4] = {};
    int counts[4] = {};
    for (size_t i = from; i < to && i < values.size(); ++i)
    {
        // Grouped by absolute beat index, so series that start at different beats still add to the
        // same four phases.
        sums[i % 4] += values[i];
        ++counts[i % 4];
    }
    double overall = 0.0;
    for (int p = 0; p < 4; ++p)
    {
        means[p] = counts[p] > 0 ? sums[p] / counts[p] : 0.0;
        overall += means[p] / 4.0;
    }
    if (overall > 1e-9)
        for (int p = 0; p < 4; ++p)
            scores[p] += (means[p] / overall - 1.0) * weight;
}

// Measures each beat's accent, bass and mean features, then lets the four possible bar positions
// compete. features is read as frames times bands and has to cover the envelope's frames.
BarOne findBarOne (const std::vector<float>& env, const Onsets& onsets, double period,
                   const StopFn& shouldStop)
{
    BarOne bar;
    const long n = (long) env.size();
    const double phase = beatPhase (env, 0, env.size(), period);
    const auto lowEnv = detrend (onsets.lowFlux);
    const size_t bands = (size_t) onsets.featureBands;

    std::vector<double> accent, bass, bandMeans;
    for (long i = 0;; ++i)
    {
        const long b0 = std::lround ((double) i * period + phase);
        const long b1 = std::lround (period + (double) i * period + phase);
        if (b1 > n || b1 <= b0)
            break;
        accent.push_back (largestNear (env, b0));
        bass.push_back (b0 < (long) lowEnv.size() ? largestNear (lowEnv, b0) : 0.0);
        for (size_t u = 0; u < bands; ++u)
        {
            double sum = 0.0;
            for (long k = b0; k < b1; ++k)
                sum += onsets.features[(size_t) k * bands + u];
            bandMeans.push_back (sum / (double) (b1 - b0));
        }
    }
    const size_t beats = accent.size();
    if (beats < 16)
        return bar;
    if (stopped (shouldStop))
    {
        bar.stopped = true;
        return bar;
    }

    std::vector<double> novelty (beats, 0.0);
    // Compares the four beats from i with the four before, so a change of harmony or texture peaks
    // where it begins.
    for (size_t i = 4; i + 4 <= beats; ++i)
    {
        double sum = 0.0;
        for (size_t u = 0; u < bands; ++u)
        {
            double after = 0.0, before = 0.0;
            for (size_t k = 0; k < 4; ++k)
            {
                after += bandMeans[(i + k) * bands + u];
                before += bandMeans[(i - 4 + k) * bands + u];
            }
            sum += 0.25 * std::abs (after - before);
        }
        novelty[i] = bands > 0 ? sum / (double) bands : 0.0;
    }

    double scores[4] = {};
    // Ends at beats - 3 because the last beat with four following it is beats - 4; the zeros
    // outside would distort the means.
    addPhaseScores (novelty, 4, beats - 3, 1.0, scores);
    addPhaseScores (bass, 0, beats, 1.0, scores);
    addPhaseScores (accent, 0, beats, 0.5, scores);

    int q = 0;
    for (int p = 1; p < 4; ++p)
        if (scores[p] > scores[q])
            q = p;
    double others = -1e9;
    for (int p = 0; p < 4; ++p)
        if (p != q)
            others = std::max (others, scores[p]);

    bar.margin = scores[q] - others;
    bar.offset = q * period + phase;
    bar.bars = (int) (beats / 4);
    bar.drift = phaseDrift (env, period, phase, shouldStop);
    // Asked again because phaseDrift returns 0 when stopped, which would pass for a perfectly
    // steady beat.
    bar.stopped = stopped (shouldStop);
    return bar;
}

Result detect (const float* const* channels, int numChannels, int64_t length, double fs,
               const StopFn& shouldStop)
{
    const Result none;
    if (channels == nullptr || numChannels < 1 || length < 1 || ! (fs >= 8000.0 && fs <= 400000.0) || (double) length / fs < 10.0)
        return none;
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
            return none;

    // At most 180 seconds from the middle: a 300-second recording is analysed from 60 to 240
    // seconds.
    const int64_t stretch = std::min (length, (int64_t) (180.0 * fs));
    const int64_t start = (length - stretch) / 2;
    Onsets onsets;
    if (! computeOnsets (onsets, channels, numChannels, start, stretch, fs, shouldStop))
        return none;
    if (onsets.flux.size() < 900 || ! (onsets.frameRate > 0.0))
        return none;

    const double breadth = onsetBreadth (onsets.flux, onsets.share);
    const auto env = detrend (onsets.flux);
    double envSum = 0.0;
    for (float v : env)
        envSum += v;
    if (envSum <= 1e-6)
        return none;

    const double fpm = onsets.frameRate * 60.0;
    std::vector<double> ac;
    if (! autocorrelate (env, fpm, ac, shouldStop))
        return none;
    const double lag = pickBeatLag (ac, fpm);
    if (lag <= 1.0)
        return none;

    const double n = (double) env.size();
    // n / lag is the number of beats, so one step moves the last beat by a quarter of one of the
    // 16 cells. The second pass does the same with 48 cells around the first result.
    const double step1 = 0.25 / (16.0 * n / lag);
    const auto coarse = refinePeriod (env, lag, 0.03, step1, 16, shouldStop);
    if (coarse.stopped)
        return none;
    const auto fine = refinePeriod (env, coarse.period, 4.0 * step1, 0.25 / (48.0 * n / coarse.period), 48,
                                    shouldStop);
    if (fine.stopped)
        return none;

    const double period = fine.period;
    if (! (period > 1.0))
        return none;
    const double tempo = fpm / period;
    // Slightly wider than the 50 to 220 bpm searched, as refinement can shift the period by a few
    // percent.
    if (! (tempo >= 47.5 && tempo <= 231.0) || fine.clarity < 0.12 || breadth < 0.25)
        return none;

    Result result;
    result.bpm = roundTempo (tempo);
    result.confidence = fine.clarity < 0.2 || breadth < 0.33 ? 1 : 2;

    const auto bar = findBarOne (env, onsets, period, shouldStop);
    if (bar.stopped)
        return none;
    if (bar.offset >= 0.0)
    {
        const double barTime = bar.offset / onsets.frameRate + onsets.timeOfFrame0;
        bool wasStopped = false;
        result.firstSound = firstSoundTime (channels, numChannels, length, fs, onsets.rms, shouldStop, wasStopped);
        if (wasStopped)
            return none;
        // Uses the unrounded tempo because the bar is carried back over a long stretch: 128
        // instead of 127.98 would be off by about 9 ms after a minute.
        result.barOne = barStartBefore (barTime, result.firstSound, tempo);
        result.barOneSure = result.barOne >= 0.0 && result.confidence == 2 && bar.bars >= 8 && bar.margin >= 0.12 && bar.drift <= 0.07;
    }
    return result;
}
} // namespace tempodetect
