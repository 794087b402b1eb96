/*
 * Checks the genre preset in two layers: the plain calculations (shared delay and reverb, music
 * gain, vocal target, grid tempo) against tables of worked numbers, then run() on synthetic clips.
 * A request carries an optional music render and one render per vocal; run() measures the music,
 * chooses its gain, and gives each vocal its chain, fader and sends. runWith() wraps that call and
 * records the progress reports, whose return value is also the way to stop a run. The outcome's
 * status is 0 for done, 1 for stopped and 2 for failed.
 */
#include "OfflineSignals.h"
#include "SongSession.h"
#include "model/Identifiers.h"
#include "offline/GenrePreset.h"
#include "offline/GenreVocal.h"
#include "offline/MixExporter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace genrepreset;

namespace
{
constexpr double fs = songtest::fs;

// Syllables on two notes, peaking near levelDb.
std::shared_ptr<const AudioClip> sungClip (double seconds, float levelDb)
{
    // levelDb becomes a linear factor, and 0.35 scales the syllables down so that their peak comes
    // near it: -6 dB gives 0.501 x 0.35 = 0.175.
    const float gain = std::pow (10.0f, levelDb / 20.0f) * 0.35f;
    return enginetest::makeClip (1, (int) (seconds * fs), [gain] (int, int i)
                                 { return gain * (float) offline_signals::sungSyllables (i / fs); });
}

VocalInput vocalInput (std::shared_ptr<const AudioClip> clip, Role role, const char* id)
{
    VocalInput v;
    v.trackId = id;
    v.role = role;
    // Has to be read here, because the clip is moved into its track further down.
    v.mono = clip->audio.getNumChannels() == 1;
    v.stageText = std::string ("Measuring ") + id + "...";
    v.render.sampleRate = fs;
    v.render.tracks = { std::make_shared<EngineTrack> (std::move (clip)) };
    v.render.trackOutputs = { -1 };
    v.render.duckSources = { -1 };
    return v;
}

struct Ran
{
    Outcome outcome;
    std::vector<std::pair<double, std::string>> calls;
};

// Keeps the progress reports in order and stores each before the answer is asked for, so the
// report that stops a run is recorded too. Returning true lets the run go on; without an answer
// function nothing stops it.
Ran runWith (const Request& request, std::function<bool (double, const std::string&)> answer = {})
{
    Ran r;
    r.outcome = run (request, [&] (double f, const char* text)
                     {
        r.calls.emplace_back (f, text);
        return ! answer || answer (f, text); });
    return r;
}
} // namespace

// The time is the row's beats times 60000 / tempo, halved while it is too long and rounded to
// whole milliseconds: one beat at 20 BPM is 3000, then 1500, then 750. Exactly 1000 is still
// halved, 750 is not. A tempo outside 20 to 300, or a row with 0 beats, gives the row's own
// milliseconds.
TEST (GenrePresetRun, DelayTable)
{
    struct Case
    {
        Genre genre;
        double tempo;
        float time;
    };
    const Case cases[] = {
        { dancePop, 0.0, 375.0f },   // no tempo: the millisecond column
        { dancePop, 120.0, 375.0f }, // 0.75 beat
        { dancePop, 100.0, 450.0f },
        { dancePop, 40.0, 563.0f }, // 1125 halved to 562.5
        { dancePop, 19.9, 375.0f }, // tempo out of range
        { dancePop, 300.1, 375.0f },
        { acoustic, 60.0, 500.0f }, // one beat, 1000 halved
        { acoustic, 20.0, 750.0f }, // 3000 halved twice
        { hipHop, 100.0, 110.0f },  // 0 beats ignore the tempo
        { rock, 100.0, 120.0f },
    };
    for (const auto& c : cases)
    {
        const auto& row = presetFor (c.genre);
        const auto d = sharedDelay (row, c.tempo);
        EXPECT_EQ (d.time, c.time) << row.name << " at " << c.tempo;
        EXPECT_TRUE (d.on);
        EXPECT_EQ (d.feedback, row.delayFeedback);
        EXPECT_EQ (d.highCut, row.delayHighCut);
        EXPECT_EQ (d.pingPong, row.delayPingPong);
        // The shared effects stay at 0 dB; the sends of the vocals decide how much of them is
        // heard.
        EXPECT_EQ (d.level, 0.0f);
    }

    // A row with values far out of range, each pulled to a limit. With 0 beats the 5000 ms is cut
    // straight to 2000, not halved as a time taken from the tempo would be.
    Preset wild = presetFor (ballad);
    wild.delayBeats = 0.0f;
    wild.delayTime = 5000.0f;
    wild.delayFeedback = 2.0f;
    wild.delayHighCut = 100.0f;
    wild.reverbDecay = 0.0f;
    wild.reverbLowCut = 5000.0f;
    const auto d = sharedDelay (wild, 0.0);
    EXPECT_EQ (d.time, 2000.0f);
    EXPECT_EQ (d.feedback, 0.9f);
    EXPECT_EQ (d.highCut, 500.0f);
    const auto r = sharedReverb (wild);
    EXPECT_TRUE (r.on);
    EXPECT_EQ (r.decay, 0.2f);
    EXPECT_EQ (r.lowCut, 1000.0f);
    EXPECT_EQ (r.level, 0.0f);
}

// The gain is what brings the music to -16, rounded to 0.1 dB and held between maxCut and
// maxBoost: from -20 it wants +4, and with a boost limit of 1 it gets 1 and is flagged as limited.
// A shortfall of 0.24 dB passes unflagged, one of 0.26 does not. At -70 or NaN the music counts as
// unmeasured and is not moved.
TEST (GenrePresetRun, MusicGainTable)
{
    struct Case
    {
        double loudness, maxBoost, maxCut;
        bool measured;
        double gain;
        bool limited;
    };
    const Case cases[] = {
        { -20.0, 6.0, -59.0, true, 4.0, false },
        { -20.0, 1.0, -59.0, true, 1.0, true },
        { -16.24, 0.0, 0.0, true, 0.0, false }, // 0.24 short: not flagged
        { -16.26, 0.0, 0.0, true, 0.0, true },
        { -10.0, 6.0, -59.0, true, -6.0, false },
        { -10.0, 6.0, -3.0, true, -3.0, true },
        { -20.0, -2.0, 3.0, true, 0.0, true },    // the wrong signs count as 0
        { -19.96, 6.0, -59.0, true, 4.0, false }, // 0.1 dB steps
        { -70.0, 6.0, -59.0, false, 0.0, false },
        { std::nan (""), 6.0, -59.0, false, 0.0, false },
    };
    for (const auto& c : cases)
    {
        const auto m = musicMove (c.loudness, c.maxBoost, c.maxCut);
        EXPECT_EQ (m.measured, c.measured) << c.loudness;
        EXPECT_NEAR (m.gain, c.gain, 1e-12) << c.loudness;
        EXPECT_EQ (m.limited, c.limited) << c.loudness;
        // Unmeasured music is given the level of -16 that the gain aims at, while its loudness
        // reads -100.
        EXPECT_NEAR (m.level, c.measured ? c.loudness + c.gain : -16.0, 1e-12);
        EXPECT_EQ (m.loudness, c.measured ? c.loudness : -100.0);
    }
}

// A lead aims at the music level plus levelToMusic minus the last argument: -16 - 1.5 + 2 = -15.5,
// whatever the count. A backing vocal goes 7 dB lower, and lower again by 10 log10 of the number
// of backing vocals, 4.771 for three. A count of 0 is treated like 1, which keeps the logarithm
// finite.
TEST (GenrePresetRun, VocalTargets)
{
    const auto& ballads = presetFor (ballad);
    ASSERT_EQ (ballads.vocal.levelToMusic, -1.5f);
    EXPECT_NEAR (vocalTarget (ballads, leadVocal, 3, -16.0, 0.0), -17.5, 1e-9);
    EXPECT_NEAR (vocalTarget (ballads, leadVocal, 3, -16.0, -2.0), -15.5, 1e-9);
    EXPECT_NEAR (vocalTarget (ballads, backingVocal, 3, -16.0, 0.0), -16.0 - 1.5 - 7.0 - 4.771, 1e-3);
    EXPECT_NEAR (vocalTarget (ballads, backingVocal, 2, -12.0, 1.0), -12.0 - 1.5 - 7.0 - 3.010 - 1.0, 1e-3);
    EXPECT_NEAR (vocalTarget (ballads, backingVocal, 0, -16.0, 0.0), -24.5, 1e-9);
}

// Both ends, 20 and 300, are valid. Anything outside them, text that is no number and a missing
// property give 0, which sharedDelay() takes as no tempo.
TEST (GenrePresetRun, GridTempo)
{
    struct Case
    {
        juce::var value;
        double tempo;
    };
    const Case cases[] = {
        { 120.0, 120.0 },
        { 320.0, 0.0 },
        { 20.0, 20.0 },
        { 300.0, 300.0 },
        { 19.99, 0.0 },
        { "140.5", 140.5 }, // read back from a project file as text
        { "fast", 0.0 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree session (ids::SESSION);
        session.setProperty (ids::gridBpm, c.value, nullptr);
        // The tempo counts even while the grid is switched off.
        session.setProperty (ids::gridOn, false, nullptr);
        EXPECT_EQ (gridTempo (session), c.tempo) << c.value.toString();
    }
    EXPECT_EQ (gridTempo (juce::ValueTree (ids::SESSION)), 0.0);
}

// Three backing vocals sit 10 log10 3 = 4.77 dB below a lone one; a silent
// vocal keeps its defaults; the music is measured and moved.
TEST (GenrePresetRun, WholePreset)
{
    const auto voice = sungClip (6.0, -6.0f);
    auto silent = enginetest::constantClip (1, (int) (4 * fs), 0.0f);

    Request request;
    request.genre = ballad;
    request.tempo = 90.0;
    request.hasMusic = true;
    request.music = songtest::request (6.0, 0.3f, false);
    request.musicStageText = "Measuring the music...";
    request.musicMaxBoost = 6.0;
    request.musicMaxCut = -59.0;
    // Results come back in this order and are looked up by index below; the progress shares follow
    // it too.
    request.vocals = { vocalInput (voice, leadVocal, "lead"), vocalInput (voice, backingVocal, "b1"),
                       vocalInput (voice, backingVocal, "b2"), vocalInput (voice, backingVocal, "b3"),
                       vocalInput (silent, leadVocal, "quiet") };
    const auto three = runWith (request);

    auto one = request;
    // The same voice and music with a single backing vocal, so the faders differ by the allowance
    // for the number of backing vocals.
    one.vocals = { vocalInput (voice, backingVocal, "b1") };
    one.music = songtest::request (6.0, 0.3f, false);
    const auto single = runWith (one);

    const auto& out = three.outcome;
    ASSERT_EQ (out.status, 0) << out.message;
    ASSERT_EQ (out.vocals.size(), 5u);
    EXPECT_EQ (out.vocals[1].trackId, "b1");
    EXPECT_EQ (out.vocals[1].role, backingVocal);

    // The music: measured on its own render.
    std::vector<float> l, r;
    const auto music = MixExporter::renderMix (songtest::request (6.0, 0.3f, false), {}, l, r);
    const auto move = musicMove (music.integratedLoudness, 6.0, -59.0);
    EXPECT_TRUE (out.musicMeasured);
    EXPECT_EQ (out.musicLoudness, music.integratedLoudness);
    EXPECT_EQ (out.musicGain, move.gain);
    EXPECT_EQ (out.delay.time, 667.0f) << "one beat at 90 BPM";

    ASSERT_EQ (single.outcome.status, 0);
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_TRUE (out.vocals[(size_t) i].complete);
        // Same clip, role and count, so these faders have to agree exactly.
        EXPECT_EQ (out.vocals[(size_t) i].fader, out.vocals[1].fader);
        EXPECT_NEAR (single.outcome.vocals[0].fader - out.vocals[(size_t) i].fader, 4.77, 0.1);
    }

    // With nothing to measure, the fader stays at 0 and the sends take the style's return levels
    // directly, in steps of 0.5 dB.
    const auto& quiet = out.vocals[4];
    const auto& style = presetFor (ballad).vocal;
    EXPECT_FALSE (quiet.complete);
    EXPECT_EQ (quiet.fader, 0.0);
    EXPECT_EQ (quiet.reverbSend, roundTo (style.reverbReturn, 0.5));
    EXPECT_EQ (quiet.delaySend, roundTo (style.delayReturn, 0.5));
    EXPECT_EQ (quiet.eq.bands[0].freq, style.highPassDefault);

    // Progress: one share for the music, two per vocal, ending at 1.
    double last = 0.0;
    for (const auto& [f, text] : three.calls)
    {
        // The tolerance absorbs rounding in the share arithmetic; a real step backwards still
        // fails.
        EXPECT_GE (f, last - 1e-12) << text;
        last = f;
    }
    EXPECT_EQ (three.calls.front().second, "Measuring the music...");
    // The silent vocal is last, after 1 + 4 x 2 = 9 of the 11 shares.
    EXPECT_GE (three.calls.back().first, 9.0 / 11.0) << "into the silent vocal's treatment";
    for (const auto& [f, text] : three.calls)
        if (text == "Measuring b2...")
        {
            EXPECT_GE (f, 5.0 / 11.0 - 1e-12); // after the music and two shares of the lead and of b1
            EXPECT_LE (f, 7.0 / 11.0 + 1e-12);
        }
}

TEST (GenrePresetRun, WithoutMusicStopsAndFailures)
{
    Request request;
    request.genre = rock;
    request.vocals = { vocalInput (sungClip (4.0, -6.0f), leadVocal, "lead"),
                       vocalInput (sungClip (4.0, -6.0f), leadVocal, "second") };

    // A stop during the first vocal's treatment: nothing more is asked.
    bool stopped = false, askedAfter = false;
    // Two vocals without music make four shares, so the first vocal's treatment runs from 0.25 to
    // 0.5 and 0.3 falls inside it.
    const auto cancelled = runWith (request, [&] (double f, const std::string&)
                                    {
        // Looked at before stopped is updated, so the call that refuses does not count as one made
        // after the refusal.
        askedAfter = askedAfter || stopped;
        stopped = stopped || f > 0.3;
        return ! stopped; });
    EXPECT_EQ (cancelled.outcome.status, 1);
    EXPECT_TRUE (cancelled.outcome.vocals.empty());
    EXPECT_FALSE (askedAfter);
    // The shared effects come from the row alone, so even a stopped run returns them.
    EXPECT_EQ (cancelled.outcome.reverb.decay, presetFor (rock).reverbDecay);

    request.vocals.pop_back();
    const auto dry = runWith (request);
    ASSERT_EQ (dry.outcome.status, 0);
    EXPECT_FALSE (dry.outcome.musicMeasured);
    EXPECT_EQ (dry.outcome.musicLoudness, -100.0);
    // Rock has 0 delay beats, hence its own 120 ms.
    EXPECT_EQ (dry.outcome.delay.time, 120.0f);

    // One vocal with no track to render fails the whole run.
    request.vocals[0].render.tracks.clear();
    const auto failed = runWith (request);
    EXPECT_EQ (failed.outcome.status, 2);
    EXPECT_EQ (failed.outcome.message, "There is nothing to export.");
}
