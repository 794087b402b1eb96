/*
 * Works out how far each frame of a tracked voice must move to sit on a scale, and drives the
 * correction from input to output. process gets the note track, takes or detects a key, and turns
 * it into a twelve-bit mask of allowed pitch classes for buildTargetCurve. The resulting curve
 * holds semitones to add, one entry per track frame, and goes to render with the track. Keys share
 * one numbering: 0 to 11 major, 12 to 23 minor, 24 all notes, -1 a request for detection.
 */
#include "offline/PitchCorrector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr std::array<double, 12> majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr std::array<double, 12> minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// The second remainder keeps notes below zero within 0 to 11: -1 % 12 is -1 in C++, and adding 12
// gives 11.
int pitchClass (juce::int64 note) { return (int) (((note % 12) + 12) % 12); }

double pearson (const std::array<double, 12>& a, const std::array<double, 12>& b)
{
    double meanA = 0.0, meanB = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        meanA += a[(size_t) i];
        meanB += b[(size_t) i];
    }
    meanA /= 12.0;
    meanB /= 12.0;
    double products = 0.0, squaresA = 0.0, squaresB = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const double da = a[(size_t) i] - meanA, db = b[(size_t) i] - meanB;
        products += da * db;
        squaresA += da * da;
        squaresB += db * db;
    }
    // A flat histogram scores 0 instead of dividing by zero. Only a is tested, so b must not be
    // constant.
    return squaresA == 0.0 ? 0.0 : products / std::sqrt (squaresA * squaresB);
}
} // namespace

std::string PitchCorrector::keyName (int key)
{
    static const char* const majorNames[] = { "C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    static const char* const minorNames[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B" };
    if (key == -1)
        return "Auto";
    if (key >= 0 && key < 12)
        return std::string (majorNames[key]) + " major";
    if (key >= 12 && key < 24)
        return std::string (minorNames[key - 12]) + " minor";
    return "Chromatic";
}

unsigned PitchCorrector::scaleMask (int key)
{
    if ((unsigned) key >= 24u)
        return 0xFFFu;
    const unsigned base = key < 12 ? 0xAB5u : 0x5ADu;
    const unsigned t = (unsigned) (key % 12);
    // Rotates the scale within twelve bits so that bit 0 stays C. G major, key 7, moves bits 0, 2,
    // 4, 5, 7, 9, 11 to 7, 9, 11, 0, 2, 4, 6.
    return ((base << t) | (base >> (12u - t))) & 0xFFFu;
}

int PitchCorrector::snapToScale (double pitch, unsigned mask)
{
    const auto r = (juce::int64) std::floor (pitch);
    juce::int64 best = r;
    double bestDistance = -1.0;
    // The span reaches six semitones to both sides of the pitch, enough even when mask allows a
    // single pitch class. Ties go to the lower note: 61.0 in C major gives 60, not 62.
    for (auto note = r - 6; note <= r + 7; ++note)
    {
        if ((mask & (1u << pitchClass (note))) == 0)
            continue;
        const double distance = std::abs (pitch - (double) note);
        if (bestDistance < 0.0 || distance < bestDistance)
        {
            best = note;
            bestDistance = distance;
        }
    }
    return (int) best;
}

// Runs a one-pole low-pass forwards and then backwards in place, so the second pass undoes the
// delay of the first. Starting each pass from the value at its own end leaves a constant input
// unchanged.
void PitchCorrector::smoothZeroPhase (float* values, juce::int64 count, double timeConstant, double timeStep)
{
    if (timeConstant <= 0.0 || count < 2)
        return;
    const double c = std::exp (-timeStep / timeConstant);
    double y = values[0];
    for (juce::int64 i = 0; i < count; ++i)
    {
        y = values[i] * (1.0 - c) + y * c;
        values[i] = (float) y;
    }
    y = values[count - 1];
    for (auto i = count - 1; i >= 0; --i)
    {
        y = values[i] * (1.0 - c) + y * c;
        values[i] = (float) y;
    }
}

PitchCorrector::DetectedKey PitchCorrector::detectKey (const PitchTrack& track)
{
    std::array<double, 12> chroma {}, deviation {};
    double total = 0.0;
    const auto& notes = track.notes;
    for (size_t j = 1; j + 1 < notes.size(); ++j)
    {
        const float v = notes[j], before = notes[j - 1], after = notes[j + 1];
        if (v <= 0.0f || before <= 0.0f || after <= 0.0f || std::abs (after - before) > 0.25f)
            continue;
        const auto nearest = (juce::int64) std::round ((double) v);
        const int pc = pitchClass (nearest);
        const double dev = std::abs ((double) v - (double) nearest);
        // A frame exactly on a note counts 1, one half a semitone off counts 0.2.
        const double weight = 1.0 - 1.6 * dev;
        chroma[(size_t) pc] += weight;
        deviation[(size_t) pc] += dev * weight;
        total += weight;
    }

    DetectedKey result;
    // Below a total weight of 200 the key stays 24, all notes.
    if (0.005 * total < 1.0)
        return result;

    double best = -2.0;
    for (int k = 0; k < 24; ++k)
    {
        std::array<double, 12> rotated {};
        for (int i = 0; i < 12; ++i)
            rotated[(size_t) i] = chroma[(size_t) ((k % 12 + i) % 12)];
        const double r = pearson (rotated, k < 12 ? majorProfile : minorProfile);
        if (r > best)
        {
            best = r;
            result.key = k;
        }
    }

    const unsigned mask = scaleMask (result.key);
    // A note outside the key is admitted when it holds 5 percent of the weight and lies on average
    // at most 0.3 semitones off. The share test comes first and keeps the division away from zero.
    for (int p = 0; p < 12; ++p)
        if ((mask & (1u << p)) == 0 && chroma[(size_t) p] >= 0.05 * total && deviation[(size_t) p] / chroma[(size_t) p] <= 0.3)
            result.addedNotes |= 1u << p;
    return result;
}

std::vector<float> PitchCorrector::buildTargetCurve (const PitchTrack& track, unsigned mask, float speed,
                                                     float amount, double sampleRate)
{
    std::vector<float> curve (track.notes.size(), 0.0f);
    if ((mask & 0xFFFu) == 0)
        mask = 0xFFFu;
    speed = std::clamp (speed, 0.0f, 1.0f);
    amount = std::clamp (amount, 0.0f, 1.0f);
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double dt = (double) track.hop / fs;
    // Speed 1 gives 0, which switches this smoothing off; 0.5 gives 0.05 s and 0 gives 0.2 s.
    const double tc = (1.0 - speed) * (1.0 - speed) * 0.2;

    std::vector<float> pitch, correction;
    for (const auto& [start, end] : voicedRuns (track.notes))
    {
        pitch.assign (track.notes.begin() + (std::ptrdiff_t) start, track.notes.begin() + (std::ptrdiff_t) end);
        const auto count = (juce::int64) pitch.size();
        smoothZeroPhase (pitch.data(), count, 0.025, dt);

        correction.resize (pitch.size());
        int target = snapToScale (pitch[0], mask);
        for (juce::int64 j = 0; j < count; ++j)
        {
            const double x = pitch[(size_t) j];
            // Between 60 and 61 a rising pitch switches only above 60.6 and a falling one only
            // below 60.4.
            const int nearest = snapToScale (x, mask);
            // A new note must be clearly closer before the target moves to it.
            if (nearest != target && std::abs (x - target) - std::abs (x - nearest) > 0.2)
                target = nearest;
            // The smoothed pitch chooses the target, but the correction is measured from the raw
            // note, so quick wobbles are corrected too when tc is short.
            correction[(size_t) j] = (float) target - track.notes[(size_t) (start + j)];
        }

        smoothZeroPhase (correction.data(), count, tc, dt);
        for (juce::int64 j = 0; j < count; ++j)
            curve[(size_t) (start + j)] = std::clamp (amount * correction[(size_t) j], -2.0f, 2.0f);
    }
    return curve;
}

bool PitchCorrector::process (const float* const* input, float* const* output, int channels, juce::int64 length,
                              double sampleRate, const PitchCorrectionSettings& settings, const Progress& progress,
                              Info& info)
{
    info = {};
    PitchTrack track;
    const Progress tracking = [&progress] (double p)
    { return ! progress || progress (p * 0.8); };
    // The extra call reports 0.8 and gives the caller a chance to stop before the key is chosen.
    if (! trackPitch (input, channels, length, sampleRate, tracking, track) || ! tracking (1.0))
        return false;

    int key = settings.key;
    unsigned added = 0;
    if (key == -1)
    {
        const auto detected = detectKey (track);
        key = detected.key;
        added = detected.addedNotes;
        info.keyDetected = key != 24;
    }
    info.key = std::clamp (key, 0, 24);
    info.addedNotes = (int) added;
    const unsigned mask = added | scaleMask (info.key);

    const auto curve = buildTargetCurve (track, mask, settings.speed, settings.amount, sampleRate);
    if (progress && ! progress (0.8))
        return false;

    juce::int64 voiced = 0;
    double cents = 0.0;
    for (size_t j = 0; j < track.notes.size(); ++j)
    {
        if (track.notes[j] > 0.0f)
        {
            ++voiced;
            // The curve is signed, so magnitudes are summed to keep upward and downward
            // corrections from cancelling.
            cents += std::abs ((double) curve[j]) * 100.0;
        }
    }
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    info.voicedSeconds = (double) (track.hop * voiced) / fs;
    info.meanCorrectionCents = voiced > 0 ? cents / (double) voiced : 0.0;

    const Progress rendering = [&progress] (double p)
    { return ! progress || progress (0.8 + 0.2 * p); };
    return render (input, output, channels, length, sampleRate, track, curve, rendering);
}
