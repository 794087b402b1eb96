// links: offline
// Cleaning a vocal: the time for a 4-minute take, how fast a stop takes effect, and the
// noise reduction and pitch tracker next to sox, ffmpeg and aubio on the same material.
#include "../tests/offline/OfflineSignals.h"
#include "CpuClock.h"
#include "offline/NoiseCleaner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using offline_signals::db;
using offline_signals::meanSquare;
using offline_signals::pinkNoise;
using offline_signals::twoPi;
using offline_signals::whiteNoise;
constexpr double rate = 48000.0;
using Clock = std::chrono::steady_clock;

// Wall time, not processor time. It is used around external programs, whose work would not show up
// in this thread's processor clock.
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// The folder is created on the first call and reused after that. File names inside it are fixed,
// so a file must be read back before the next step writes one of the same name.
juce::File workFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvellin-cleaner-bench");
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Blocks until the shell command has ended, so a time measured around it includes starting the
// shell and the program. The command's own output is discarded to keep the benchmark report
// readable.
int run (const std::string& command)
{
    return std::system ((command + " >/dev/null 2>&1").c_str());
}

// Returns the first channel only, at the wanted rate, or an empty vector when no reader can be
// made for the stream. Callers take emptiness as "no material".
std::vector<float> readWav (const juce::File& file, double wantedRate = rate)
{
    juce::WavAudioFormat format;
    // release() hands the stream to the reader. The true argument makes the format delete the
    // stream if it cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> in (1, (int) reader->lengthInSamples);
    // The two flags ask for the left channel and not the right, so a stereo render is reduced to
    // its left side rather than mixed.
    reader->read (&in, 0, (int) reader->lengthInSamples, 0, true, false);
    if (std::abs (reader->sampleRate - wantedRate) < 0.5)
        return std::vector<float> (in.getReadPointer (0), in.getReadPointer (0) + in.getNumSamples());
    // Input samples consumed for each output sample. One second at 24000 Hz gives a ratio of 0.5
    // and 24000 / 0.5 - 8 = 47992 output samples. The 8 samples held back keep the interpolator
    // from needing input past the end, and the max with 0 stops a very short file from turning
    // into a huge unsigned size.
    const double ratio = reader->sampleRate / wantedRate;
    std::vector<float> out ((size_t) std::max (0.0, (double) reader->lengthInSamples / ratio - 8.0));
    juce::LagrangeInterpolator resampler;
    resampler.process (ratio, in.getReadPointer (0), out.data(), (int) out.size());
    return out;
}

void writeWav (const juce::File& file, const std::vector<float>& x)
{
    // A JUCE output stream on an existing file appends to it, so the old file has to go first.
    file.deleteFile();
    juce::WavAudioFormat format;
    // The writer takes over the stream and completes the file when it is destroyed at the end of
    // this function, so the file can be used once the call returns. At 32 bits JUCE writes WAV
    // samples as floats, so peaks above 1.0 are not clipped.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
    const float* channels[1] = { x.data() };
    writer->writeFromFloatArrays (channels, 1, (int) x.size());
}

// The text is placed between double quotes in a shell command, so it must not contain quotes,
// dollar signs or backticks. The same file is overwritten on each call, and the samples are
// already in memory when it returns.
std::vector<float> speak (const std::string& text, int pitch)
{
    const auto wav = workFolder().getChildFile ("speech.wav");
    run ("espeak-ng -w '" + wav.getFullPathName().toStdString() + "' -p " + std::to_string (pitch) + " \"" + text + "\"");
    return readWav (wav);
}

// Both speech builders loop over exactly four entries, so their loop bounds have to change
// together with this list.
const char* const sentences[] = {
    "The quick brown fox jumps over the lazy dog.",
    "Singing in the evening light, she carried every note across the hall.",
    "We walked along the river until the morning mist had lifted from the water.",
    "Every song begins with a single breath, and ends when the last echo fades.",
};

// Sung-like tone on a curve of MIDI notes.
template <typename NoteOfTime>
void addSung (std::vector<float>& x, size_t start, double seconds, NoteOfTime noteAt, float amplitude = 0.25f)
{
    // The phase is summed sample by sample instead of being computed from f * t. With a gliding
    // pitch, f * t would make the phase run at the wrong frequency, and the known pitch curve
    // would no longer match the sound.
    double phase = 0.0;
    const auto count = (size_t) (seconds * rate);
    for (size_t i = 0; i < count && start + i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        // MIDI note 69 is 440 Hz and 12 notes make an octave, so note 57 gives 440 * 2^(-1) = 220
        // Hz.
        const double f = 440.0 * std::pow (2.0, (noteAt (t) - 69.0) / 12.0);
        phase += twoPi * f / rate;
        double v = 0.0;
        // Up to ten harmonics falling off as 1/h. Those at or above 0.45 * rate = 21600 Hz are
        // left out so that they cannot fold back as false tones.
        for (int h = 1; h <= 10 && h * f < 0.45 * rate; ++h)
            v += std::sin (h * phase) / h;
        // Linear fade of 30 ms at both ends, so that the tone does not start or stop with a click.
        const double envelope = std::min ({ 1.0, t / 0.03, (seconds - t) / 0.03 });
        x[start + i] += (float) (amplitude * 0.6 * envelope * v);
    }
}

// A 4-minute mono vocal: spoken phrases and sung lines with pauses, over quiet hiss.
const std::vector<float>& fourMinuteVocal()
{
    // Built on first use and kept, so the benchmarks that ask for it share the same samples and
    // only the first caller pays for the synthesis. Callers fetch it before their timed section.
    static const auto vocal = []
    {
        std::vector<float> x ((size_t) (240 * rate), 0.0f);
        std::vector<std::vector<float>> phrases;
        for (int i = 0; i < 4; ++i)
            phrases.push_back (speak (sentences[i], 30 + 15 * i));
        size_t at = (size_t) (0.5 * rate);
        int line = 0;
        while (at < x.size())
        {
            // Even lines are speech and odd lines are sung. The position also moves on by the 0.4
            // s pause below, so the loop ends even if a spoken phrase came back empty.
            if (line % 2 == 0)
            {
                const auto& p = phrases[(size_t) (line / 2) % phrases.size()];
                for (size_t i = 0; i < p.size() && at + i < x.size(); ++i)
                    x[at + i] += 0.8f * p[i];
                at += p.size();
            }
            else
            {
                const double base = 55.0 + (line * 5) % 12;
                addSung (x, at, 4.0, [base] (double t)
                         {
                    // Holds the base note for 1.5 s, glides up four semitones in 0.3 s and holds
                    // again. At t = 1.65 the glide is halfway, at base + 2. The next line adds a
                    // constant 25 cents and a vibrato of 30 cents either way, so the line is off
                    // the semitone grid and gives pitch correction real work.
                    const double note = t < 1.5 ? base : t < 1.8 ? base + (t - 1.5) / 0.3 * 4.0 : base + 4.0;
                    return note + 0.25 + 0.3 * std::sin (twoPi * 5.5 * t); });
                at += (size_t) (4.0 * rate);
            }
            at += (size_t) (0.4 * rate);
            ++line;
        }
        // Added over the whole length, pauses included, at about -50 dBFS (20 * log10 (0.003)).
        const auto hiss = whiteNoise (x.size(), 0.003, 11);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += hiss[i];
        return x;
    }();
    return vocal;
}

// Hold the figures of the latest iteration for the summary that main prints after the run. They
// stay zero if this benchmark is filtered out on the command line.
double lastNoiseSeconds = 0, lastPitchSeconds = 0;

void BM_Clean4MinuteVocal (benchmark::State& state)
{
    const auto& vocal = fourMinuteVocal();
    // Allocated outside the loop so that memory allocation for the outputs is not part of the
    // measured time.
    std::vector<float> reduced (vocal.size()), corrected (vocal.size());
    for (auto _ : state)
    {
        const float* in[1] = { vocal.data() };
        // The noise reduction writes here and the pitch correction reads from here, so the second
        // stage works on the cleaned signal, not on the raw vocal.
        float* mid[1] = { reduced.data() };
        float* out[1] = { corrected.data() };
        NoiseReductionSettings noise;
        noise.on = true;
        PitchCorrectionSettings pitch;
        pitch.on = true;
        NoiseCleaner::NoiseFigures figures;
        PitchCorrector::Info info;
        // Processor time of this thread: on a shared machine the wall clock
        // also counts the time other programs hold the core.
        const double start = cpuclock::thread();
        NoiseCleaner::process (in, mid, 1, (juce::int64) vocal.size(), rate, noise, {}, figures);
        // One reading serves as the end of the first stage and the start of the second, so no time
        // between them is lost or counted twice.
        const double second = cpuclock::thread();
        lastNoiseSeconds = second - start;
        PitchCorrector::process (mid, out, 1, (juce::int64) vocal.size(), rate, pitch, {}, info);
        lastPitchSeconds = cpuclock::thread() - second;
        state.SetIterationTime (lastNoiseSeconds + lastPitchSeconds);
    }
    state.counters["noise_s"] = lastNoiseSeconds;
    state.counters["pitch_s"] = lastPitchSeconds;
    state.counters["total_s"] = lastNoiseSeconds + lastPitchSeconds;
    // Reported next to the result for comparison only. Nothing fails when the goal is missed.
    state.counters["goal_s"] = 2.0;
}
// UseManualTime is needed for the times passed to SetIterationTime to be the ones reported.
BENCHMARK (BM_Clean4MinuteVocal)->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);

// --- How soon a stop takes effect --------------------------------------------

double worstStopMs = 0;
// One entry for each delay, in the order tried. It is cleared at the start of an iteration, so
// main prints the last iteration only.
std::vector<double> stopTimesMs;

// Each round starts a full cleaning job in the pool, lets it run for a set delay, then changes the
// ticket and times how long the job takes to end. A job that had already finished before the stop
// adds a time near zero.
void BM_StopLatency (benchmark::State& state)
{
    const auto& vocal = fourMinuteVocal();
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = rate;
    clip->audio.setSize (1, (int) vocal.size());
    clip->audio.copyFrom (0, 0, vocal.data(), (int) vocal.size());
    NoiseCleaner cleaner;
    for (auto _ : state)
    {
        stopTimesMs.clear();
        // Stops during measuring, reducing, pitch tracking and resynthesis.
        for (int afterMs : { 30, 150, 400, 700, 1000, 1250, 1400, 1500 })
        {
            NoiseCleaner::Result request;
            request.source = clip;
            request.noise.on = true;
            request.pitch.on = true;
            // The request and the ticket start with the same generation. Raising the ticket to 2
            // further down makes them differ, and that difference is the only stop signal given
            // here.
            request.generation = 1;
            auto ticket = std::make_shared<NoiseCleaner::Ticket>();
            ticket->generation = 1;
            auto* job = new NoiseCleaner::Job (&cleaner, request, {}, ticket, [] (const NoiseCleaner::Result&) {});
            // The false argument means that the pool does not delete the job when it is done. This
            // function keeps ownership and deletes it after the wait.
            cleaner.getPool().addJob (job, false);
            std::this_thread::sleep_for (std::chrono::milliseconds (afterMs));
            // Taken just before the ticket changes, so the sleep is not counted and the measured
            // time runs from the stop to the end of the job.
            const auto stopped = Clock::now();
            ticket->generation = 2;
            cleaner.getPool().waitForJobToFinish (job, 10000);
            stopTimesMs.push_back (secondsSince (stopped) * 1000.0);
            delete job;
        }
        worstStopMs = *std::max_element (stopTimesMs.begin(), stopTimesMs.end());
        // The worst delay stands for the iteration, not the sum or the mean, because the goal
        // applies to the slowest stop.
        state.SetIterationTime (worstStopMs / 1000.0);
    }
    state.counters["worst_stop_ms"] = worstStopMs;
    state.counters["goal_ms"] = 100.0;
}
BENCHMARK (BM_StopLatency)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);

// --- Noise reduction next to sox noisered and ffmpeg afftdn -------------------

struct NoiseScore
{
    // The first three are in dB: gain in overall SNR, mean SNR over speech frames, and the drop of
    // the level in pauses. A positive drop means quieter pauses.
    double snrGain = 0, segSnr = 0, floorDrop = 0, seconds = 0;
    int lag = 0;
    // Stays false when the tool's output was too short to score. The summary then prints a failure
    // line instead of zeros that would look like results.
    bool ok = false;
};

struct NoiseCase
{
    std::string noiseName;
    double snrDb;
    std::map<std::string, NoiseScore> scores;
    double inputSegSnr = 0;
};
std::vector<NoiseCase> noiseCases;

constexpr double leadSeconds = 2.0; // noise alone at the start: the noise sample every tool is given

// Speech with pauses, scaled to -26 dBFS over its active part, after the noise-only lead.
const std::vector<float>& cleanSpeech()
{
    static const auto clean = []
    {
        std::vector<float> x ((size_t) (leadSeconds * rate), 0.0f);
        for (int i = 0; i < 4; ++i)
        {
            const auto p = speak (sentences[i], 35 + 10 * i);
            x.insert (x.end(), p.begin(), p.end());
            // Exact digital silence after each phrase. quality() recognises these stretches as
            // pauses and measures the remaining noise in them.
            x.insert (x.end(), (size_t) (0.6 * rate), 0.0f);
        }
        const size_t lead = (size_t) (leadSeconds * rate);
        double active = 0;
        size_t count = 0;
        // Only samples above a small threshold count towards the level, so the pauses do not lower
        // the average and make the speech come out too loud.
        for (size_t i = lead; i < x.size(); ++i)
            if (std::abs (x[i]) > 1e-4f)
            {
                active += (double) x[i] * x[i];
                ++count;
            }
        // The target of -26 dBFS is an RMS of about 0.0501, so the gain is that value divided by
        // the RMS of the active samples.
        const double gain = std::pow (10.0, -26.0 / 20.0) / std::sqrt (active / (double) count);
        for (auto& v : x)
            v = (float) (v * gain);
        return x;
    }();
    return clean;
}

double activePower (const std::vector<float>& clean)
{
    double active = 0;
    size_t count = 0;
    for (size_t i = (size_t) (leadSeconds * rate); i < clean.size(); ++i)
        if (std::abs (clean[i]) > 1e-5f)
        {
            active += (double) clean[i] * clean[i];
            ++count;
        }
    // Close to 10^(-2.6) = 0.0025 for the scaled speech. The max avoids a division by zero when no
    // sample is active.
    return active / (double) std::max<size_t> (1, count);
}

// Lag (output behind clean) with the largest correlation, within +-2048 samples.
int bestLag (const std::vector<float>& clean, const std::vector<float>& out)
{
    int best = 0;
    double bestValue = -1e300;
    // Starting after the lead and ending 4096 samples early keeps i + lag inside both signals for
    // lags up to 2048 either way.
    const size_t from = (size_t) (leadSeconds * rate), to = std::min (clean.size(), out.size()) - 4096;
    for (int lag = -2048; lag <= 2048; lag += 1)
    {
        double c = 0;
        // Every seventh sample is enough to find the peak and cuts the cost of trying 4097 lags.
        for (size_t i = from; i < to; i += 7)
            c += (double) clean[i] * out[(size_t) ((std::ptrdiff_t) i + lag)];
        // Strictly greater, so the first lag tried wins a tie. An all-zero output ties everywhere
        // and therefore gives -2048.
        if (c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    }
    return best;
}

struct Quality
{
    double snr, segSnr, pausePower;
};

// Compares 20 ms frames of 960 samples, with the output shifted by lag. The output must be at
// least as long as the clean signal, and lag must lie within +-2048, since the loop bound reserves
// only that much room.
Quality quality (const std::vector<float>& clean, const std::vector<float>& out, int lag)
{
    const size_t from = (size_t) (leadSeconds * rate), frame = (size_t) (0.02 * rate);
    double signal = 0, error = 0, seg = 0, pause = 0;
    int segFrames = 0, pauseFrames = 0;
    for (size_t f = from; f + frame + 2048 < clean.size(); f += frame)
    {
        double s = 0, e = 0, o = 0;
        for (size_t i = f; i < f + frame; ++i)
        {
            const double y = out[(size_t) ((std::ptrdiff_t) i + lag)];
            s += (double) clean[i] * clean[i];
            // The difference from the clean signal holds leftover noise as well as damage to the
            // speech, so a tool that removes noise by dulling the voice is marked down too.
            e += (y - clean[i]) * (y - clean[i]);
            o += y * y;
        }
        signal += s;
        error += e;
        if (s / (double) frame > 1e-6) // speech active (above -60 dBFS)
        {
            // The clamp stops a few extreme frames from ruling the mean: a frame with a power
            // ratio of 10000 (40 dB) counts as 35. The floor of 1e-20 covers a frame without
            // error.
            seg += std::clamp (db (s / std::max (e, 1e-20)), -10.0, 35.0);
            ++segFrames;
        }
        else if (s / (double) frame < 1e-9)
        {
            pause += o / (double) frame;
            ++pauseFrames;
        }
    }
    return { db (signal / error), seg / std::max (1, segFrames), pause / std::max (1, pauseFrames) };
}

NoiseScore score (const std::vector<float>& clean, const std::vector<float>& noisy, std::vector<float> out,
                  double seconds)
{
    NoiseScore s;
    // An output shorter than nine tenths of the clean signal is treated as a failed run.
    if (out.size() < clean.size() * 9 / 10)
        return s;
    out.resize (clean.size() + 4096, 0.0f); // sox leaves off the last partial window
    s.lag = bestLag (clean, out);
    // The unprocessed mix is aligned by construction, so it is measured at lag 0, while the tool's
    // output is measured at the lag found for it.
    const auto before = quality (clean, noisy, 0);
    const auto after = quality (clean, out, s.lag);
    s.snrGain = after.snr - before.snr;
    s.segSnr = after.segSnr;
    // A pause power going from 1e-4 to 1e-6 gives -40 - (-60) = 20 dB.
    s.floorDrop = db (before.pausePower) - db (after.pausePower);
    s.seconds = seconds;
    s.ok = true;
    return s;
}

void BM_NoiseReductionComparison (benchmark::State& state)
{
    const auto& clean = cleanSpeech();
    const double speechPower = activePower (clean);
    const auto folder = workFolder();
    const auto noisyFile = folder.getChildFile ("noisy.wav"), outFile = folder.getChildFile ("out.wav"),
               profile = folder.getChildFile ("noise.prof");
    const auto q = [] (const juce::File& f)
    { return "'" + f.getFullPathName().toStdString() + "'"; };

    for (auto _ : state)
    {
        noiseCases.clear();
        for (const std::string kind : { "white", "pink" })
        {
            for (double snr : { 0.0, 10.0 })
            {
                NoiseCase nc { kind, snr, {}, 0.0 };
                // SNR is a power ratio relative to active speech. At 10 dB the noise power is a
                // tenth of the speech power, about 0.00025, which is an RMS near 0.016.
                const double noiseRms = std::sqrt (speechPower / std::pow (10.0, snr / 10.0));
                const auto noise = kind == "white" ? whiteNoise (clean.size(), noiseRms, 21) : pinkNoise (clean.size(), noiseRms, 22);
                std::vector<float> noisy (clean.size());
                for (size_t i = 0; i < clean.size(); ++i)
                    noisy[i] = clean[i] + noise[i];
                nc.inputSegSnr = quality (clean, noisy, 0).segSnr;
                writeWav (noisyFile, noisy);

                {
                    std::vector<float> out (noisy.size());
                    const float* in[1] = { noisy.data() };
                    float* o[1] = { out.data() };
                    NoiseReductionSettings settings;
                    // Puts the start of the noise sample at time 0, in the lead that holds noise
                    // alone.
                    settings.learnAt = 0.0;
                    NoiseCleaner::NoiseFigures figures;
                    const auto start = Clock::now();
                    NoiseCleaner::process (in, o, 1, (juce::int64) noisy.size(), rate, settings, {}, figures);
                    // The elapsed time is worked out as an argument, before score() runs, so the
                    // scoring is not counted.
                    nc.scores["tarvellin"] = score (clean, noisy, out, secondsSince (start));
                }
                {
                    const auto start = Clock::now();
                    // The profile covers the first 1.9 s, which stays 0.1 s clear of the speech.
                    // The measured time spans both sox runs with their file reading and writing,
                    // while the in-process case above has neither.
                    run ("sox " + q (noisyFile) + " -n trim 0 " + std::to_string (leadSeconds - 0.1) + " noiseprof " + q (profile));
                    run ("sox " + q (noisyFile) + " " + q (outFile) + " noisered " + q (profile) + " 0.21");
                    const double seconds = secondsSince (start);
                    nc.scores["sox noisered"] = score (clean, noisy, readWav (outFile), seconds);
                }
                {
                    // Noise power in dBFS, kept within the range that afftdn accepts for its noise
                    // floor. At 0 dB SNR it is about -26, at 10 dB about -36.
                    const double floorDb = std::clamp (db (noiseRms * noiseRms), -80.0, -20.0);
                    const auto start = Clock::now();
                    // asendcmd comes first in the filter chain and tells afftdn to sample the
                    // noise from 0 to 1.9 s. Float output avoids rounding in the file that is
                    // scored.
                    run ("ffmpeg -hide_banner -loglevel error -y -i " + q (noisyFile) + " -af \"asendcmd=c='0.0 afftdn sn start; " + std::to_string (leadSeconds - 0.1) + " afftdn sn stop',afftdn=nf=" + std::to_string (floorDb) + "\" -c:a pcm_f32le " + q (outFile));
                    const double seconds = secondsSince (start);
                    nc.scores["ffmpeg afftdn"] = score (clean, noisy, readWav (outFile), seconds);
                }
                noiseCases.push_back (nc);
            }
        }
    }
    // Only the hardest white-noise case becomes counters. The name is cut at the first space, so
    // "sox noisered" becomes "sox", and a name without a space is kept whole.
    for (const auto& nc : noiseCases)
        if (nc.noiseName == "white" && nc.snrDb == 0.0)
            for (const auto& [tool, sc] : nc.scores)
                state.counters[tool.substr (0, tool.find (' ')) + "_snr_gain_db_white0"] = sc.snrGain;
}
BENCHMARK (BM_NoiseReductionComparison)->Iterations (1)->Unit (benchmark::kMillisecond);

// --- Pitch tracker next to aubiopitch -----------------------------------------

struct PitchScore
{
    // rpa and gross are percentages of the scored frames. Frames where the tracker reported no
    // pitch belong to neither, so the two need not add up to 100.
    double rpa = 0, gross = 0, medianCents = 0, shiftMs = 0;
    int frames = 0;
};

struct PitchMaterial
{
    std::string name;
    std::vector<float> audio;
    std::vector<std::pair<double, double>> truthSpans; // start, end seconds of each note
    std::vector<double> truthNotes;                    // nominal note of each span; <0 = use curve
    std::function<double (double)> curve;              // exact pitch for synthetic material
    std::map<std::string, PitchScore> scores;
};
std::vector<PitchMaterial> pitchMaterials;

// Gives the true note at time t, or -1 outside the notes. The margins trim each span: a note from
// 0.15 to 0.75 s with margins 0.06 and 0.05 counts from 0.21 to 0.70 s, leaving out attack and
// release.
double truthAt (const PitchMaterial& m, double t, double startMargin, double endMargin)
{
    for (size_t i = 0; i < m.truthSpans.size(); ++i)
        if (t >= m.truthSpans[i].first + startMargin && t <= m.truthSpans[i].second - endMargin)
            return m.curve ? m.curve (t) : m.truthNotes[i];
    return -1.0;
}

PitchScore scoreAt (const PitchMaterial& m, const std::vector<std::pair<double, double>>& estimate, double shift)
{
    PitchScore s;
    s.shiftMs = shift * 1000.0;
    std::vector<double> errors;
    int within = 0, gross = 0;
    for (const auto& [time, note] : estimate)
    {
        const double t = time + shift;
        const double truth = truthAt (m, t, 0.06, 0.05);
        if (truth <= 0)
            continue;
        // Counted before the estimate is checked, so a missed pitch on a voiced frame lowers the
        // accuracy.
        ++s.frames;
        if (note <= 0)
            continue;
        // One semitone is 100 cents, so an octave slip is an error of 1200 and lands among the
        // gross ones.
        const double cents = std::abs (note - truth) * 100.0;
        errors.push_back (cents);
        if (cents <= 50.0)
            ++within;
        else
            ++gross;
    }
    if (s.frames > 0)
    {
        s.rpa = 100.0 * within / s.frames;
        s.gross = 100.0 * gross / s.frames;
    }
    if (! errors.empty())
    {
        // Only the middle element has to be in place, so a full sort is not needed. With an even
        // count this is the upper of the two middle values.
        std::nth_element (errors.begin(), errors.begin() + (std::ptrdiff_t) errors.size() / 2, errors.end());
        s.medianCents = errors[errors.size() / 2];
    }
    return s;
}

// Each tracker's time stamps mean a different point of its analysis window: the shift
// that suits it best on the sung tones, whose pitch is known at every instant, is used
// for it on all material.
double bestShift (const PitchMaterial& m, const std::vector<std::pair<double, double>>& estimate)
{
    double shift = 0.0;
    PitchScore best = scoreAt (m, estimate, 0.0);
    // Tries 25 shifts in steps of 5 ms. Accuracy decides first and the median error breaks ties,
    // because several shifts can keep the same frames within 50 cents.
    for (int ms = -60; ms <= 60; ms += 5)
    {
        const auto s = scoreAt (m, estimate, ms / 1000.0);
        if (s.rpa > best.rpa + 1e-9 || (s.rpa >= best.rpa - 1e-9 && s.medianCents < best.medianCents))
        {
            best = s;
            shift = ms / 1000.0;
        }
    }
    return shift;
}

void writeMidi (const juce::File& file, int program, const std::vector<int>& notes, double noteSeconds, double gapSeconds)
{
    // One track, 480 ticks a quarter at 120 bpm: 960 ticks a second.
    std::vector<unsigned char> track;
    // MIDI variable-length number: groups of 7 bits, highest first, with the top bit set on all
    // but the last byte. 576 is 4 * 128 + 64 and becomes 0x84 0x40. Four bytes hold values below
    // 2^28.
    auto varLen = [&] (unsigned v)
    {
        unsigned char bytes[4];
        int n = 0;
        do
        {
            bytes[n++] = (unsigned char) (v & 0x7f);
            v >>= 7;
        } while (v != 0);
        for (int i = n - 1; i >= 0; --i)
            track.push_back ((unsigned char) (bytes[i] | (i > 0 ? 0x80 : 0)));
    };
    varLen (0);
    track.insert (track.end(), { 0xC0, (unsigned char) program });
    const auto on = (unsigned) std::lround (noteSeconds * 960), off = (unsigned) std::lround (gapSeconds * 960);
    for (int note : notes)
    {
        // The gap comes before each note, so the first one starts at gapSeconds. The truth spans
        // in makePitchMaterials() rely on this order.
        varLen (off);
        track.insert (track.end(), { 0x90, (unsigned char) note, 100 });
        varLen (on);
        track.insert (track.end(), { 0x80, (unsigned char) note, 0 });
    }
    // One second before the end-of-track event leaves time for the last note to ring out.
    varLen (960);
    track.insert (track.end(), { 0xFF, 0x2F, 0x00 });

    // Header chunk of 6 bytes: format 0, one track, and 0x01E0 = 480 ticks a quarter. No tempo
    // event is written, so the standard default of 120 bpm applies.
    std::vector<unsigned char> smf = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k' };
    const auto size = (unsigned) track.size();
    smf.insert (smf.end(), { (unsigned char) (size >> 24), (unsigned char) (size >> 16), (unsigned char) (size >> 8), (unsigned char) size });
    smf.insert (smf.end(), track.begin(), track.end());
    file.replaceWithData (smf.data(), smf.size());
}

std::vector<PitchMaterial> makePitchMaterials()
{
    std::vector<PitchMaterial> out;
    {
        PitchMaterial m;
        m.name = "sung tones";
        // Notes with vibrato and glides between them, over breath noise at -40 dB.
        const std::vector<double> line = { 48, 52, 55, 57, 60, 64, 67, 72, 69, 62 };
        const double noteLength = 0.8;
        // Captures by value, because the function object is kept in the material and outlives
        // these local variables.
        m.curve = [line, noteLength] (double t)
        {
            // The min keeps the index on the last note when t reaches the very end.
            const auto i = std::min (line.size() - 1, (size_t) (t / noteLength));
            const double local = t - (double) i * noteLength;
            double note = line[i];
            // The first 120 ms of a note glide from the previous one. At t = 0.86 the index is 1
            // and local is 0.06, so the note is halfway from 48 to 52, at 50.
            if (local < 0.12 && i > 0)
                note = line[i - 1] + (line[i] - line[i - 1]) * local / 0.12;
            return note + 0.35 * std::sin (twoPi * 5.5 * t);
        };
        m.audio.assign ((size_t) (line.size() * noteLength * rate), 0.0f);
        addSung (m.audio, 0, line.size() * noteLength, m.curve, 0.3f);
        const auto breath = whiteNoise (m.audio.size(), 0.01, 31);
        for (size_t i = 0; i < m.audio.size(); ++i)
            m.audio[i] += breath[i];
        // One span covers the whole line, so glides are scored too and the margins cut only its
        // two ends. truthNotes can stay empty because the curve is used instead.
        m.truthSpans.push_back ({ 0.0, line.size() * noteLength });
        // This material must stay first in the list: the time shift of each tracker is chosen on
        // entry 0.
        out.push_back (std::move (m));
    }

    struct Instrument
    {
        const char* name;
        int program;
        std::vector<int> notes;
    };
    const Instrument instruments[] = {
        { "voice (fluidsynth)", 53, { 55, 57, 59, 60, 62, 64, 65, 67, 64, 60 } },
        { "alto sax (fluidsynth)", 65, { 49, 53, 56, 60, 63, 65, 68, 72, 67, 58 } },
        { "violin (fluidsynth)", 40, { 55, 59, 62, 67, 71, 74, 79, 76, 69, 64 } },
        { "flute (fluidsynth)", 73, { 60, 64, 67, 72, 74, 76, 79, 84, 81, 71 } },
    };
    const double noteSeconds = 0.6, gapSeconds = 0.15;
    const auto sf2 = std::string ("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    for (const auto& inst : instruments)
    {
        PitchMaterial m;
        m.name = inst.name;
        const auto mid = workFolder().getChildFile ("notes.mid"), wav = workFolder().getChildFile ("notes.wav");
        writeMidi (mid, inst.program, inst.notes, noteSeconds, gapSeconds);
        // Removed first, so that a failed render cannot leave the previous instrument's notes to
        // be scored under this name.
        wav.deleteFile();
        run ("fluidsynth -ni -g 0.7 -r 48000 -F '" + wav.getFullPathName().toStdString() + "' " + sf2 + " '" + mid.getFullPathName().toStdString() + "'");
        m.audio = readWav (wav);
        if (m.audio.empty())
            continue;
        for (size_t i = 0; i < inst.notes.size(); ++i)
        {
            // Mirrors the timing in writeMidi(): the third note starts at 0.15 + 2 * 0.75 = 1.65
            // s.
            const double start = gapSeconds + (double) i * (noteSeconds + gapSeconds);
            m.truthSpans.push_back ({ start, start + noteSeconds });
            m.truthNotes.push_back (inst.notes[i]);
        }
        out.push_back (std::move (m));
    }
    return out;
}

std::vector<std::pair<double, double>> aubio (const std::vector<float>& audio, const std::string& method)
{
    const auto wav = workFolder().getChildFile ("pitch.wav");
    writeWav (wav, audio);
    // A hop of 240 samples is 5 ms at 48 kHz, and the window of 2048 is about 43 ms. Error output
    // is dropped so that only the lines of time and note reach the parser.
    const auto command = "aubiopitch -i '" + wav.getFullPathName().toStdString() + "' -p " + method + " -u midi -H 240 -B 2048 -s -70 2>/dev/null";
    std::vector<std::pair<double, double>> frames;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        double t, note;
        // Reading stops at the first line that is not a pair of numbers. Notes of 0 or less are
        // stored as -1, the mark for "no pitch" that scoreAt() expects.
        while (std::fscanf (pipe, "%lf %lf", &t, &note) == 2)
            frames.push_back ({ t, note > 0 ? note : -1.0 });
        pclose (pipe);
    }
    return frames;
}

std::map<std::string, double> pitchSeconds;

void BM_PitchTrackerComparison (benchmark::State& state)
{
    for (auto _ : state)
    {
        pitchMaterials = makePitchMaterials();
        // The same material again under white noise at 10 dB SNR.
        const size_t clean = pitchMaterials.size();
        for (size_t i = 0; i < clean; ++i)
        {
            auto noisy = pitchMaterials[i];
            noisy.name += " +noise";
            // Mean power over the whole material, gaps between notes included. A tenth of it as
            // noise power gives the 10 dB.
            const double power = meanSquare (noisy.audio.data(), noisy.audio.size());
            const auto noise = whiteNoise (noisy.audio.size(), std::sqrt (power / 10.0), 41 + (unsigned) i);
            for (size_t k = 0; k < noise.size(); ++k)
                noisy.audio[k] += noise[k];
            pitchMaterials.push_back (std::move (noisy));
        }

        pitchSeconds.clear();
        std::map<std::string, std::vector<std::vector<std::pair<double, double>>>> estimates;
        for (auto& m : pitchMaterials)
        {
            PitchCorrector::PitchTrack track;
            const float* in[1] = { m.audio.data() };
            auto start = Clock::now();
            PitchCorrector::trackPitch (in, 1, (juce::int64) m.audio.size(), rate, {}, track);
            // Covers the tracker call alone, while the aubio time below also includes writing the
            // WAV file and starting the program.
            pitchSeconds["tarvellin"] += secondsSince (start);
            std::vector<std::pair<double, double>> ours;
            // Frame j is stamped j * hop / rate seconds. Any constant offset of this stamp from
            // the middle of the analysis window is taken up by the shift search.
            for (size_t j = 0; j < track.notes.size(); ++j)
                ours.push_back ({ (double) j * (double) track.hop / rate, track.notes[j] });
            estimates["tarvellin"].push_back (ours);
            for (const std::string method : { "yin", "yinfft" })
            {
                start = Clock::now();
                estimates["aubio " + method].push_back (aubio (m.audio, method));
                pitchSeconds["aubio " + method] += secondsSince (start);
            }
        }
        // One estimate was pushed for each material in order, so index i means the same material
        // in both lists.
        for (const auto& [tool, perMaterial] : estimates)
        {
            // Chosen once for each tracker, on the sung tones without added noise, and then
            // applied unchanged to the rest.
            const double shift = bestShift (pitchMaterials[0], perMaterial[0]);
            for (size_t i = 0; i < pitchMaterials.size(); ++i)
                pitchMaterials[i].scores[tool] = scoreAt (pitchMaterials[i], perMaterial[i], shift);
        }
    }
    // The counter name starts after the first space: "aubio yin" becomes "yin". For a name without
    // a space, npos + 1 wraps to 0 and the whole name is kept.
    for (const auto& m : pitchMaterials)
        if (m.name == "sung tones +noise")
            for (const auto& [tool, sc] : m.scores)
                state.counters[tool.substr (tool.find (' ') + 1) + "_rpa_sung_noisy"] = sc.rpa;
}
BENCHMARK (BM_PitchTrackerComparison)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // Must live until main returns, since the benchmarks use JUCE files and audio formats.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The tables are printed after the run from the globals that the benchmarks filled. A
    // benchmark left out by a filter shows zeros or an empty table here.
    std::printf ("\n4-minute mono vocal at 48 kHz on one core, processor time (goal: 2 s for both together)\n");
    std::printf ("  noise reduction %.3f s + pitch correction %.3f s = %.3f s   goal 2.000 s\n", lastNoiseSeconds,
                 lastPitchSeconds, lastNoiseSeconds + lastPitchSeconds);

    std::printf ("\nStop of a running cleaning job (goal: within 100 ms)\n  ");
    for (double ms : stopTimesMs)
        std::printf ("%.1f ", ms);
    std::printf ("ms; worst %.1f ms   goal 100 ms\n", worstStopMs);

    std::printf ("\nNoise reduction on speech, same 1.9 s noise sample for all (for scale, 0 dB white: sox +10.2 dB, afftdn +8.5 dB)\n");
    std::printf ("  %-6s %5s %-14s %9s %9s %11s %8s %5s\n", "noise", "SNR", "tool", "SNR gain", "seg SNR", "pause drop",
                 "time", "lag");
    for (const auto& nc : noiseCases)
    {
        std::printf ("  %-6s %3.0f dB %-14s %9s %6.1f dB %11s %8s   (input)\n", nc.noiseName.c_str(), nc.snrDb, "input", "", nc.inputSegSnr, "", "");
        for (const auto& [tool, sc] : nc.scores)
            if (sc.ok)
                std::printf ("  %-6s %3.0f dB %-14s %+6.1f dB %6.1f dB %8.1f dB %6.3f s %5d\n", nc.noiseName.c_str(), nc.snrDb,
                             tool.c_str(), sc.snrGain, sc.segSnr, sc.floorDrop, sc.seconds, sc.lag);
            else
                std::printf ("  %-6s %3.0f dB %-14s failed to run\n", nc.noiseName.c_str(), nc.snrDb, tool.c_str());
    }

    std::printf ("\nPitch tracking: raw pitch accuracy (within 50 cents), gross errors, median error on voiced frames\n");
    std::printf ("  %-29s %-12s %8s %8s %10s %7s %8s\n", "material", "tracker", "RPA", "gross", "median", "frames", "shift");
    for (const auto& m : pitchMaterials)
        for (const auto& [tool, sc] : m.scores)
            std::printf ("  %-29s %-12s %7.1f%% %7.1f%% %7.1f ct %7d %5.0f ms\n", m.name.c_str(), tool.c_str(), sc.rpa,
                         sc.gross, sc.medianCents, sc.frames, sc.shiftMs);
    std::printf ("  time over all material:");
    for (const auto& [tool, seconds] : pitchSeconds)
        std::printf ("  %s %.3f s", tool.c_str(), seconds);
    std::printf ("\n");
    // The exit code does not depend on the figures, so missed goals are visible only in the
    // printed text and the counters.
    return 0;
}
