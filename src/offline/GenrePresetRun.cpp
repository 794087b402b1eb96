/*
 * Turns a genre's row into finished settings for one session. The music is rendered and measured
 * first, because its level after the common fader move is what vocals are aimed at; without a
 * usable measurement the reference loudness stands in. Then each vocal is rendered and handed to
 * treatVocal together with the shared reverb and delay. All results gather in one Outcome, which
 * starts as failed and becomes done only when the last vocal is through. Rendering and treatment
 * report through one progress fraction, and a false answer ends the work as cancelled.
 */
#include "offline/GenrePreset.h"
#include "offline/GenreVocal.h"
#include "offline/MixExporter.h"

#include "model/Identifiers.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace genrepreset
{
namespace
{
// LUFS. This is both the goal of the music move and the music level assumed when there is none to
// measure.
constexpr double musicReference = -16.0;
constexpr double silence = -70.0;

// The value when greater than lo, else lo; then at most hi (so NaN gives lo).
double limited (double x, double lo, double hi)
{
    return std::min (x > lo ? x : lo, hi);
}

float limitedF (float x, float lo, float hi)
{
    return (float) limited ((double) x, (double) lo, (double) hi);
}

bool usableTempo (double bpm)
{
    return bpm >= 20.0 && bpm <= 300.0;
}
} // namespace

// The same object is later passed to treatVocal, which measures the reverb send through it, so
// that send fits only these settings.
ReverbSettings sharedReverb (const Preset& row)
{
    ReverbSettings r;
    r.on = true;
    r.decay = limitedF (row.reverbDecay, 0.2f, 10.0f);
    r.size = limitedF (row.reverbSize, 0.0f, 1.0f);
    r.preDelay = limitedF (row.reverbPreDelay, 0.0f, 200.0f);
    r.damping = limitedF (row.reverbDamping, 0.0f, 1.0f);
    r.lowCut = limitedF (row.reverbLowCut, 20.0f, 1000.0f);
    r.level = 0.0f;
    return r;
}

DelaySettings sharedDelay (const Preset& row, double tempo)
{
    float t = row.delayTime;
    if (row.delayBeats > 0.0f && usableTempo (tempo))
    {
        t = (float) (60000.0 / tempo * (double) row.delayBeats);
        // One beat at 60 BPM is 1000 ms and becomes 500 ms, which still falls on the grid.
        while (t > 900.0f)
            t *= 0.5f;
    }
    DelaySettings d;
    d.on = true;
    d.time = (float) limited (std::round ((double) t), 10.0, 2000.0);
    d.feedback = limitedF (row.delayFeedback, 0.0f, 0.9f);
    d.highCut = limitedF (row.delayHighCut, 500.0f, 20000.0f);
    d.pingPong = row.delayPingPong;
    d.level = 0.0f;
    return d;
}

MusicMove musicMove (double loudness, double maxBoost, double maxCut)
{
    MusicMove m;
    // Written as a negation so that NaN also leaves the move unmeasured.
    if (! (loudness > silence))
        return m;
    const double wanted = musicReference - loudness;
    // With a loudness of -20 and a largest boost of 3, 4 dB are wanted, 3 are given, the flag is
    // set and the music ends at -17.
    const double g = roundTo (limited (wanted, std::min (maxCut, 0.0), std::max (maxBoost, 0.0)), 0.1);
    m.measured = true;
    m.loudness = loudness;
    m.gain = g;
    // Rounding to 0.1 dB shifts the gain by 0.05 at most, so 0.25 reacts to the limits alone.
    m.limited = std::abs (g - wanted) > 0.25;
    m.level = loudness + g;
    return m;
}

double vocalTarget (const Preset& row, Role role, int backingCount, double musicLevel, double busGain)
{
    // Two backing vocals are each aimed about 3 dB lower, so their summed power matches that of
    // one. The lower bound of 1 keeps the logarithm finite.
    if (role == backingVocal)
        return musicLevel + (double) backingStyle (row.vocal).levelToMusic - 10.0 * std::log10 ((double) std::max (1, backingCount)) - busGain;
    return musicLevel + (double) row.vocal.levelToMusic - busGain;
}

double gridTempo (const juce::ValueTree& session)
{
    if (! session.hasProperty (ids::gridBpm))
        return 0.0;
    const double bpm = session.getProperty (ids::gridBpm);
    return usableTempo (bpm) ? bpm : 0.0;
}

namespace
{
void work (const Request& request, const std::function<bool (double, const char*)>& progress, Outcome& out)
{
    const Preset& row = presetFor (request.genre);
    out.reverb = sharedReverb (row);
    out.delay = sharedDelay (row, request.tempo);

    // A vocal counts as two units, render and treatment, and the music as one. With music and two
    // vocals, half of the second vocal's render gives (0.5 + 3) / 5 = 0.7.
    const double total = 2.0 * (double) request.vocals.size() + (request.hasMusic ? 1.0 : 0.0);
    double done = 0.0;
    auto report = [&] (double p, const char* text)
    {
        const double f = total > 0.0 ? (limited (p, 0.0, 1.0) + done) / total : 1.0;
        return ! progress || progress (std::min (f, 1.0), text);
    };

    double musicLevel = musicReference;
    if (request.hasMusic)
    {
        std::vector<float> left, right;
        const char* text = request.musicStageText.c_str();
        const auto rendered = MixExporter::renderMix (
            request.music, [&] (double f, const char*)
            { return report (f, text); },
            left, right);
        if (rendered.status != ExportResult::done)
        {
            out.status = rendered.status == ExportResult::cancelled ? 1 : 2;
            out.message = rendered.status == ExportResult::cancelled ? std::string() : rendered.message;
            return;
        }
        done += 1.0;
        // When the music is too quiet to measure, musicLevel stays at the reference and the vocals
        // are still treated.
        const auto move = musicMove (rendered.integratedLoudness, request.musicMaxBoost, request.musicMaxCut);
        if (move.measured)
        {
            out.musicMeasured = true;
            out.musicLoudness = move.loudness;
            out.musicGain = move.gain;
            out.musicLimited = move.limited;
            musicLevel = move.level;
        }
    }

    const int backing = (int) std::count_if (request.vocals.begin(), request.vocals.end(),
                                             [] (const VocalInput& v)
                                             { return v.role == backingVocal; });
    const VocalStyle backStyle = backingStyle (row.vocal);

    for (const auto& vocal : request.vocals)
    {
        const VocalStyle& style = vocal.role == backingVocal ? backStyle : row.vocal;
        const double target = vocalTarget (row, vocal.role, backing, musicLevel, vocal.busGain);
        const char* text = vocal.stageText.c_str();

        Audio audio;
        {
            std::vector<float> left, right;
            const auto rendered = MixExporter::renderMix (
                vocal.render, [&] (double f, const char*)
                { return report (f, text); },
                left, right);
            if (rendered.status != ExportResult::done)
            {
                out.status = rendered.status == ExportResult::cancelled ? 1 : 2;
                out.message = rendered.status == ExportResult::cancelled ? std::string() : rendered.message;
                return;
            }
            audio.sampleRate = vocal.render.sampleRate;
            if (vocal.mono)
            {
                // Loudness measuring multiplies a single channel by 0.7071 again, so this factor
                // brings it back to the rendered level.
                for (auto& x : left)
                    x *= 1.4142135f;
                audio.channels.push_back (std::move (left));
            }
            else
            {
                audio.channels.push_back (std::move (left));
                audio.channels.push_back (std::move (right));
            }
        }
        done += 1.0;

        bool cancelled = false;
        // The treatment alters audio in place, which is why each vocal gets its own copy inside
        // the loop.
        VocalResult result = treatVocal (
            audio, style, target, out.reverb, out.delay,
            [&] (double f)
            { return report (f, text); },
            cancelled);
        done += 1.0;
        if (cancelled)
        {
            out.status = 1;
            return;
        }
        result.trackId = vocal.trackId;
        result.role = vocal.role;
        // A silent vocal is added too, with complete still false, so the results keep the order of
        // the request.
        out.vocals.push_back (std::move (result));
    }
    out.status = 0;
}
} // namespace

Outcome run (const Request& request, const std::function<bool (double, const char*)>& progress)
{
    Outcome out;
    try
    {
        work (request, progress, out);
    }
    catch (const std::bad_alloc&)
    {
        // Results stored before memory ran out stay in the outcome, so status has to be read
        // first.
        out.status = 2;
        out.message = "There is not enough memory to measure tracks of this length.";
    }
    return out;
}
} // namespace genrepreset
