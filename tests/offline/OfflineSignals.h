#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

// Test material for the offline cleaning: tones, noises and speech.
namespace offline_signals
{
constexpr double twoPi = 6.283185307179586;

inline std::vector<float> sine (double hz, double rate, double seconds, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) std::llround (seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / rate);
    return x;
}

// Syllables of 0.35 s on two notes in turn (220 and 261.6 Hz) with falling
// harmonics, as a voice sings them: the sample at t seconds, peaking near 1.
inline double sungSyllables (double t)
{
    const double inSyllable = std::fmod (t, 0.45);
    if (inSyllable > 0.35)
        return 0.0;
    const double env = std::min ({ 1.0, inSyllable / 0.02, (0.35 - inSyllable) / 0.02 });
    const double f = (int) (t / 0.45) % 2 == 0 ? 220.0 : 261.6;
    double tone = 0.0;
    for (int k = 1; k <= 8; ++k)
        tone += std::sin (twoPi * k * f * t) / k;
    return env * tone;
}

// A sung-like tone: falling harmonics on a pitch curve given in MIDI notes per second of time.
template <typename NoteOfTime>
std::vector<float> sungTone (NoteOfTime noteAt, double rate, double seconds, float amplitude = 0.3f)
{
    std::vector<float> x ((size_t) std::llround (seconds * rate));
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double f = 440.0 * std::pow (2.0, (noteAt ((double) i / rate) - 69.0) / 12.0);
        phase += twoPi * f / rate;
        double v = 0.0;
        for (int h = 1; h <= 8 && h * f < 0.45 * rate; ++h)
            v += std::sin (h * phase) / h;
        x[i] = amplitude * 0.6f * (float) v;
    }
    return x;
}

inline std::vector<float> whiteNoise (size_t count, double sigma, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, sigma);
    std::vector<float> x (count);
    for (auto& v : x)
        v = (float) dist (rng);
    return x;
}

// Pink noise by Paul Kellet's filter on white noise, scaled to the given RMS.
inline std::vector<float> pinkNoise (size_t count, double rms, unsigned seed = 2)
{
    auto white = whiteNoise (count, 1.0, seed);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
    std::vector<float> x (count);
    for (size_t i = 0; i < count; ++i)
    {
        const double w = white[i];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        x[i] = (float) v;
        sum += v * v;
    }
    const double scale = rms / std::sqrt (sum / (double) std::max<size_t> (1, count));
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

// Mains hum with its first harmonics at the given RMS.
inline std::vector<float> hum (size_t count, double rate, double rms)
{
    std::vector<float> x (count);
    const double a = rms / std::sqrt ((1.0 + 0.25 + 0.0625) / 2.0);
    for (size_t i = 0; i < count; ++i)
    {
        const double t = (double) i / rate;
        x[i] = (float) (a * (std::sin (twoPi * 50 * t) + 0.5 * std::sin (twoPi * 100 * t) + 0.25 * std::sin (twoPi * 150 * t)));
    }
    return x;
}

inline double meanSquare (const float* x, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += (double) x[i] * x[i];
    return count > 0 ? sum / (double) count : 0.0;
}

inline double db (double power) { return 10.0 * std::log10 (std::max (power, 1e-30)); }

// Speech spoken by espeak-ng at the given pitch (0..99), resampled to rate; empty when it failed.
inline std::vector<float> speech (const juce::String& text, int pitch, double rate)
{
    auto wav = juce::File::createTempFile (".wav");
    const auto command = "espeak-ng -w '" + wav.getFullPathName() + "' -p " + juce::String (pitch) + " \"" + text + "\" >/dev/null 2>&1";
    std::vector<float> out;
    if (std::system (command.toRawUTF8()) != 0)
        return out;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    if (reader != nullptr)
    {
        juce::AudioBuffer<float> in (1, (int) reader->lengthInSamples);
        reader->read (&in, 0, (int) reader->lengthInSamples, 0, true, false);
        const double ratio = reader->sampleRate / rate;
        out.resize ((size_t) std::max (0.0, (double) reader->lengthInSamples / ratio - 8.0));
        juce::LagrangeInterpolator resampler;
        resampler.process (ratio, in.getReadPointer (0), out.data(), (int) out.size());
    }
    wav.deleteFile();
    return out;
}
} // namespace offline_signals
