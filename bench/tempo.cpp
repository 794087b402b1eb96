// links: offline
// libs: qm-dsp
// Tempo detection on drum loops of known tempo (rock, four on the floor,
// half-time, shuffle, syncopated; 70 to 175 BPM) rendered with fluidsynth from
// MIDI written here: our detector, `aubio tempo` and the Queen Mary tempo
// tracker side by side. Accuracy1: within 4 %; Accuracy2: within 4 % of the
// tempo or its double, triple, half or third.
#include "offline/TempoDetect.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <qm-dsp/dsp/onsets/DetectionFunction.h>
#include <qm-dsp/dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double renderRate = 44100.0;
// Sets the length of each loop in the MIDI and in the printed report. The real length is a little
// more, because makeMidi rounds up to whole bars.
constexpr double loopSeconds = 30.0;
const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct Hit
{
    double beat; // position in the bar, in beats
    int note;
    int velocity;
};

struct Groove
{
    const char* name;
    // The hits of one 4/4 bar, in no particular order: makeMidi repeats the bar and sorts the
    // events afterwards.
    std::vector<Hit> bar;
};

// Note numbers of the General MIDI drum map, which hold only on the drum channel that makeMidi
// writes to.
enum Drum
{
    kick = 36,
    snare = 38,
    clap = 39,
    closedHat = 42,
    openHat = 46,
    crash = 49
};

std::vector<Groove> grooves()
{
    std::vector<Groove> g;
    {
        Groove rock { "rock", { { 0, kick, 110 }, { 2, kick, 105 }, { 2.5, kick, 95 }, { 1, snare, 110 }, { 3, snare, 110 } } };
        // Eighth-note hats with the on-beat ones louder: even i falls on a whole beat, so i = 2 is
        // beat 1 at 90 and i = 3 is beat 1.5 at 70.
        for (int i = 0; i < 8; ++i)
            rock.bar.push_back ({ i * 0.5, closedHat, i % 2 == 0 ? 90 : 70 });
        g.push_back (rock);
    }
    {
        Groove four { "four on the floor", {} };
        for (int i = 0; i < 4; ++i)
        {
            four.bar.push_back ({ (double) i, kick, 115 });
            four.bar.push_back ({ i + 0.5, openHat, 80 });
        }
        four.bar.push_back ({ 1, clap, 100 });
        four.bar.push_back ({ 3, clap, 100 });
        g.push_back (four);
    }
    {
        // The only snare falls on beat 2, so the backbeat comes once a bar instead of twice. That
        // invites an estimate of half the tempo, which counts for Accuracy2 but not for Accuracy1.
        Groove half { "half-time", { { 0, kick, 115 }, { 1.75, kick, 90 }, { 2, snare, 115 } } };
        for (int i = 0; i < 8; ++i)
            half.bar.push_back ({ i * 0.5, closedHat, i % 2 == 0 ? 85 : 65 });
        g.push_back (half);
    }
    {
        // Off-beats sit at two thirds of a beat, the last note of a triplet. At 480 ticks to the
        // beat that is tick 320, where a straight eighth would be at 240.
        Groove shuffle { "shuffle", { { 0, kick, 110 }, { 2, kick, 105 }, { 2 + 2.0 / 3.0, kick, 90 }, { 1, snare, 110 }, { 3, snare, 110 } } };
        for (int i = 0; i < 4; ++i)
        {
            shuffle.bar.push_back ({ (double) i, closedHat, 90 });
            shuffle.bar.push_back ({ i + 2.0 / 3.0, closedHat, 70 });
        }
        g.push_back (shuffle);
    }
    {
        Groove sync { "syncopated", { { 0, kick, 110 }, { 0.75, kick, 95 }, { 1.5, kick, 100 }, { 2.5, kick, 100 }, { 3.25, kick, 90 }, { 1, snare, 110 }, { 3, snare, 110 }, { 3.75, snare, 50 } } };
        for (int i = 0; i < 16; ++i)
            sync.bar.push_back ({ i * 0.25, closedHat, i % 2 == 0 ? 85 : 55 });
        g.push_back (sync);
    }
    return g;
}

// Writes a MIDI variable-length number: seven bits a byte, highest group first, the top bit set on
// all but the last byte. The groups come off lowest first and are then written backwards. 480 is 3
// * 128 + 96, so the bytes gathered are 60 and 83 in hex and the output is 83 60. Zero still gives
// one byte, and five bytes hold any 32-bit value.
void putVarLen (std::string& out, uint32_t v)
{
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = (uint8_t) (v & 0x7f);
    while ((v >>= 7) != 0)
        bytes[n++] = (uint8_t) (0x80 | (v & 0x7f));
    while (n > 0)
        out += (char) bytes[--n];
}

// Writes the lowest bytes of v, most significant first, as MIDI files want them; higher bits are
// dropped. 500000 in three bytes is 07 a1 20 in hex.
void putBig (std::string& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += (char) ((v >> (8 * i)) & 0xff);
}

// A type-0 MIDI file of the groove on the drum channel for loopSeconds.
std::string makeMidi (const Groove& groove, double bpm, uint32_t seed)
{
    constexpr int ppq = 480;
    struct Event
    {
        uint32_t tick;
        uint8_t status, note, velocity;
    };
    std::vector<Event> events;
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> jitter (-8, 8);
    // Whole bars, rounded up so that the loop is never shorter than loopSeconds. At 70 BPM, 30 s
    // is 35 beats or 8.75 bars, so 9 bars are written, about 30.9 s.
    const int bars = (int) std::ceil (loopSeconds * bpm / 60.0 / 4.0);
    for (int bar = 0; bar < bars; ++bar)
    {
        if (bar % 8 == 0)
            events.push_back ({ (uint32_t) (bar * 4 * ppq), 0x99, crash, 100 });
        for (const auto& h : groove.bar)
        {
            // Rounded, not truncated: two thirds of a beat has no exact double, and a product just
            // under 320 must not become tick 319.
            const auto tick = (uint32_t) std::lround ((bar * 4 + h.beat) * ppq);
            // Kept at 1 or above because a note-on with velocity 0 means note-off in MIDI, and at
            // 127 or below because a data byte has seven bits.
            const int velocity = std::clamp (h.velocity + jitter (rng), 1, 127);
            events.push_back ({ tick, 0x99, (uint8_t) h.note, (uint8_t) velocity });
            // The note ends 60 ticks after it starts. The closest hits of one drum are a sixteenth
            // apart, 120 ticks, so each note-off comes before the next note-on of the same drum.
            events.push_back ({ tick + ppq / 8, 0x89, (uint8_t) h.note, 0 });
        }
    }
    // The file stores the distance from one event to the next as an unsigned number, so an event
    // out of order would wrap to a huge delay. The stable sort also keeps events of equal tick in
    // the order they were added.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b)
                      { return a.tick < b.tick; });

    std::string track;
    putVarLen (track, 0);
    track += "\xff\x51\x03";
    // The tempo event holds microseconds per quarter note: 120 BPM is 500000, 70 BPM is 857143.
    // This sets the true speed of the loop, since the ticks are the same at any tempo.
    putBig (track, (uint32_t) std::lround (60000000.0 / bpm), 3);
    uint32_t last = 0;
    for (const auto& e : events)
    {
        putVarLen (track, e.tick - last);
        last = e.tick;
        track += (char) e.status;
        track += (char) e.note;
        track += (char) e.velocity;
    }
    putVarLen (track, ppq);
    // The length is given because the end-of-track event ends in a zero byte, at which a plain C
    // string would stop.
    track += std::string ("\xff\x2f\x00", 3);

    std::string file = "MThd";
    // The header chunk has six bytes of content: format 0, one track and the ticks per beat. The
    // track was built first because its chunk starts with its size.
    putBig (file, 6, 4);
    putBig (file, 0, 2);
    putBig (file, 1, 2);
    putBig (file, ppq, 2);
    file += "MTrk";
    putBig (file, (uint32_t) track.size(), 4);
    return file + track;
}

struct Item
{
    std::string groove;
    double bpm;
    juce::File wav;
};

// Runs a shell command and returns what it wrote to standard output. The exit status is not passed
// on, and a pipe that can't be opened gives an empty string, so callers judge success by the
// output or by the file produced.
std::string runCommand (const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char buffer[512];
        while (fgets (buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose (pipe);
    }
    return out;
}

std::vector<Item> renderMaterial (const juce::File& folder)
{
    const double tempi[] = { 70, 82, 94, 106, 118, 130, 142, 156, 173 };
    std::vector<Item> items;
    uint32_t seed = 1;
    // Counts files over all grooves. Dividing by 9, the number of tempi, gives the groove's index,
    // so the two must change together. The second groove starts at 72 BPM and the fifth at 78;
    // there 173 + 8 is capped to 175.
    int index = 0;
    for (const auto& groove : grooves())
        for (double base : tempi)
        {
            // Each groove a little faster than the one before, so the set covers more tempi.
            const double bpm = std::min (175.0, base + 2.0 * (index++ / 9));
            const auto stem = juce::String (groove.name).replaceCharacter (' ', '-') + "-" + juce::String (bpm);
            const auto mid = folder.getChildFile (stem + ".mid");
            const auto wav = folder.getChildFile (stem + ".wav");
            // Each file has its own seed, so the velocities differ between loops but are the same
            // on every run.
            const auto bytes = makeMidi (groove, bpm, seed++);
            mid.replaceWithData (bytes.data(), bytes.size());
            runCommand ("fluidsynth -ni -q -g 0.8 -r 44100 -F '" + wav.getFullPathName().toStdString() + "' '" + soundFont + "' '" + mid.getFullPathName().toStdString() + "' >/dev/null 2>&1");
            // A loop that was not rendered is left out. When none was, the list is empty and the
            // benchmark reports an error.
            if (wav.existsAsFile())
                items.push_back ({ groove.name, bpm, wav });
        }
    return items;
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::WavAudioFormat format;
    // The stream is released to the reader, which then owns it; the true flag has it deleted if
    // the reader can't be created.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    rate = reader->sampleRate;
    return true;
}

double ourTempo (const juce::AudioBuffer<float>& audio, double rate)
{
    return tempodetect::detect (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(), rate).bpm;
}

double aubioTempo (const juce::File& wav)
{
    const auto out = runCommand ("aubio tempo '" + wav.getFullPathName().toStdString() + "' 2>/dev/null");
    // Reads the number at the start of the last line that holds "bpm", so a last line of "128.00
    // bpm" gives 128. Without such a line the result is 0, which counts as a miss.
    const auto at = out.rfind ("bpm");
    if (at == std::string::npos)
        return 0.0;
    auto start = out.rfind ('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return std::atof (out.substr (start, at - start).c_str());
}

// The tracker as its beat tracker plug-in drives it: complex spectral
// difference at 512-sample steps, beats by the tracker, tempo from the median beat gap.
double queenMaryTempo (const juce::AudioBuffer<float>& audio, double rate)
{
    const int step = 512, frame = 1024;
    DFConfig config;
    config.stepSize = (unsigned) step;
    config.frameLength = (unsigned) frame;
    config.DFType = DF_COMPLEXSD;
    config.dbRise = 3.0;
    config.adaptiveWhitening = false;
    config.whiteningRelaxCoeff = -1.0;
    config.whiteningFloor = -1.0;
    DetectionFunction df (config);

    const int n = audio.getNumSamples();
    // One frame of zeros follows the audio so that its end still fills whole frames. The channels
    // are averaged into the rest.
    std::vector<double> mono ((size_t) n + frame, 0.0);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += audio.getSample (c, i) / audio.getNumChannels();

    std::vector<double> values;
    for (int start = 0; start + frame <= (int) mono.size(); start += step)
        values.push_back (df.processTimeDomain (mono.data() + start));
    // Drops the trailing values that are zero or less, such as those from the silent padding, so
    // that the tracker doesn't look for beats there.
    size_t nonZero = values.size();
    while (nonZero > 0 && values[nonZero - 1] <= 0.0)
        --nonZero;
    // Leaves out the first two values, since complex spectral difference predicts each frame from
    // the two before it. The minimum keeps the start from passing the end when fewer than two
    // values remain.
    std::vector<double> detection (values.begin() + std::min<size_t> (2, nonZero), values.begin() + (long) nonZero);
    if (detection.size() < 16)
        return 0.0;

    TempoTrackV2 tracker ((float) rate, (size_t) step);
    std::vector<double> periods (detection.size()), tempi, beats;
    // Fills periods, which calculateBeats needs, so this call has to come first.
    tracker.calculateBeatPeriod (detection, periods, tempi, 120.0, false);
    tracker.calculateBeats (detection, periods, beats, 0.9, 4.0);
    if (beats.size() < 3)
        return 0.0;
    std::vector<double> gaps;
    for (size_t i = 1; i < beats.size(); ++i)
        gaps.push_back (beats[i] - beats[i - 1]);
    // Beats are counted in detection steps, so the two values dropped above cancel out in the
    // gaps. The median ignores a few missed or extra beats; with an even count it is the upper of
    // the middle two. A gap of 43 steps at 44.1 kHz is 60 * 44100 / (43 * 512), about 120.2 BPM.
    std::nth_element (gaps.begin(), gaps.begin() + (long) gaps.size() / 2, gaps.end());
    const double gap = gaps[gaps.size() / 2];
    return gap > 0.0 ? 60.0 * rate / (gap * step) : 0.0;
}

// The tolerance is relative to the true tempo and includes its limits: 100 BPM accepts 96 to 104.
// A failed estimate of 0 never matches.
bool within (double estimate, double truth) { return std::abs (estimate - truth) <= 0.04 * truth; }

// Scales the truth, so the tolerance scales with it: for 150 BPM, the half accepts 72 to 78. The
// factor 1 is in the list, so Accuracy2 is never below Accuracy1.
bool withinFolded (double estimate, double truth)
{
    for (double f : { 1.0, 2.0, 3.0, 0.5, 1.0 / 3.0 })
        if (within (estimate, truth * f))
            return true;
    return false;
}

struct Score
{
    const char* name;
    int hit1 = 0, hit2 = 0, count = 0;
    double seconds = 0.0;
    void add (double estimate, double truth, double secs)
    {
        ++count;
        hit1 += within (estimate, truth) ? 1 : 0;
        hit2 += withinFolded (estimate, truth) ? 1 : 0;
        seconds += secs;
    }
    double accuracy1() const { return count > 0 ? (double) hit1 / count : 0.0; }
    double accuracy2() const { return count > 0 ? (double) hit2 / count : 0.0; }
};

// Returns the result of f and overwrites seconds with its wall-clock time; Score::add does the
// summing.
template <typename F>
double timed (F&& f, double& seconds)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double result = f();
    seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    return result;
}

void BM_TempoAccuracy (benchmark::State& state)
{
    // A folder name not yet in use, so that the recursive delete at the end removes only what this
    // run wrote.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("tarvellin-tempo-bench", "", false);
    folder.createDirectory();
    const auto items = renderMaterial (folder);
    if (items.empty())
    {
        folder.deleteRecursively();
        state.SkipWithError ("no material rendered (fluidsynth and FluidR3_GM.sf2 needed)");
        return;
    }

    Score ours { "ours" }, aubio { "aubio" }, qm { "Queen Mary" };
    for (auto _ : state)
    {
        // Scores start again in each iteration, so the counters below describe one pass over the
        // set.
        ours = Score { "ours" };
        aubio = Score { "aubio" };
        qm = Score { "Queen Mary" };
        std::printf ("%-18s %6s %8s %8s %8s\n", "groove", "BPM", "ours", "aubio", "QM");
        for (const auto& item : items)
        {
            juce::AudioBuffer<float> audio;
            double rate = 0.0;
            // A file that can't be read is skipped for all three detectors, which keeps their
            // counts equal.
            if (! readWav (item.wav, audio, rate))
                continue;
            double s1 = 0, s2 = 0, s3 = 0;
            const double a = timed ([&]
                                    { return ourTempo (audio, rate); },
                                    s1);
            // This time includes starting the program and reading the file, while the other two
            // detectors work on audio already in memory.
            const double b = timed ([&]
                                    { return aubioTempo (item.wav); },
                                    s2);
            const double c = timed ([&]
                                    { return queenMaryTempo (audio, rate); },
                                    s3);
            ours.add (a, item.bpm, s1);
            aubio.add (b, item.bpm, s2);
            qm.add (c, item.bpm, s3);
            std::printf ("%-18s %6.1f %8.2f %8.2f %8.2f\n", item.groove.c_str(), item.bpm, a, b, c);
        }
    }
    folder.deleteRecursively();

    for (const Score* s : { &ours, &aubio, &qm })
    {
        state.counters[std::string (s->name) + " Accuracy1"] = s->accuracy1();
        state.counters[std::string (s->name) + " Accuracy2"] = s->accuracy2();
    }
    state.counters["files"] = ours.count;
    std::printf ("\nTempo on %d drum loops of %.0f s (70-175 BPM, 5 grooves), Accuracy1 / Accuracy2:\n", ours.count, loopSeconds);
    for (const Score* s : { &ours, &aubio, &qm })
        std::printf ("  %-11s %.2f / %.2f   (%.3f s per file)\n", s->name, s->accuracy1(), s->accuracy2(),
                     s->count > 0 ? s->seconds / s->count : 0.0);
    std::printf ("  for scale, measured before on such a set: Queen Mary 0.82 / 1.00, aubio 0.68 / 0.68\n");
}
// One pass, fixed: results don't change with repetition, and each pass prints the whole table.
BENCHMARK (BM_TempoAccuracy)->Iterations (1)->Unit (benchmark::kSecond);

// Three minutes of a loop: the longest stretch the detector analyses.
void BM_DetectThreeMinutes (benchmark::State& state)
{
    const double rate = 44100.0;
    std::vector<float> x ((size_t) (200 * rate), 0.0f);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // A decaying noise burst every 60 / 123 s, about 0.488 s. After 800 samples it has fallen to
    // about 0.5 % of its start, so the cut is slight. Exactly 410 periods fit in 200 s, so
    // rounding in t can put a last click right at the end, where the bound on at + i matters.
    for (double t = 0.0; t < 200.0; t += 60.0 / 123.0)
        for (size_t i = 0, at = (size_t) (t * rate); i < 800 && at + i < x.size(); ++i)
            x[at + i] = 0.4f * noise (rng) * std::exp (-(float) i / 150.0f);
    const float* channels[] = { x.data() };
    double bpm = 0.0, longestGap = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // The stop flag is asked between short stretches of work, so a closing view never waits long.
        auto last = std::chrono::steady_clock::now();
        // Measures the time since the previous check, or since the start of the iteration for the
        // first one, and keeps the longest over all iterations. It returns false so that detection
        // runs to its end.
        const auto stop = [&]
        {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max (longestGap, std::chrono::duration<double, std::milli> (now - last).count());
            last = now;
            return false;
        };
        const auto result = tempodetect::detect (channels, 1, (int64_t) x.size(), rate, stop);
        // Keeps the compiler from dropping work whose result is otherwise little used.
        benchmark::DoNotOptimize (result);
        bpm = result.bpm;
    }
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count() / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["bpm"] = bpm;
    state.counters["longest ms between stop checks"] = longestGap;
    std::printf ("Detection on 200 s of clicks (180 s analysed): %.0f ms per run (no goal), %.2f BPM for 123\n", ms, bpm);
    std::printf ("Longest stretch between stop checks: %.2f ms (goal: under 100 ms)\n", longestGap);
}
BENCHMARK (BM_DetectThreeMinutes)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
