/*
 * Checks the search that brings a mix to a target loudness under a peak ceiling. Search is tested
 * alone with made-up trials: firstTrial picks settings from the start loudness, then step reads
 * the trials so far and either proposes the next settings or ends. tryLimiter measures one
 * proposal, remaster repeats only the master chain on a kept mix, and remasterWithTrial does both
 * at once; each is compared with a plain sequential way. The tests of run join these steps, from
 * the first mix through trials and new mixes to an outcome, with a callback that reports progress
 * and can cancel.
 */
#include "offline/LoudnessMatch.h"
#include "ReferenceLoudness.h"
#include "SongSession.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakMeter.h"
#include "offline/MixExporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>

using namespace loudnessmatch;

namespace
{
// Has to agree with the first entry of streamingTargets: the first test compares the name directly
// and the two levels through its own table.
const Target spotify { "YouTube, Spotify, Tidal, Amazon Music", -14.0, -1.0 };

Trial trialOf (const Settings& s, double lufs, double peak)
{
    return { s.fader, s.limiterGain, s.ceiling, lufs, peak };
}

// A spare is another set of tracks with the same length and level. With the multiband on, each new
// mix at a lower fader takes one, so the number of spares limits how often that can happen.
Request requestFor (double seconds, float level, bool multiband, int spares)
{
    Request r;
    r.render = songtest::request (seconds, level, multiband);
    for (int i = 0; i < spares; ++i)
        r.spareRenders.push_back (songtest::tracks (seconds, level));
    r.target = spotify;
    return r;
}
} // namespace

TEST (LoudnessMatch, StreamingTargets)
{
    const auto targets = streamingTargets();
    ASSERT_EQ (targets.size(), 3u);
    EXPECT_EQ (targets[0].name, spotify.name);
    EXPECT_EQ (targets[1].name, "Apple Music");
    EXPECT_EQ (targets[2].name, "Deezer");
    const double lufs[] = { -14.0, -16.0, -15.0 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (targets[i].lufs, lufs[i]);
        EXPECT_EQ (targets[i].ceilingDb, -1.0);
    }
}

// Missing loudness goes into limiter gain and excess comes off the fader, not both. At -20.04 LUFS
// the gap of 6.04 dB becomes a gain of 6.0, in steps of 0.1. At -9 LUFS with the fader at -2 the
// mix is 5 dB too loud, so the fader goes to -7 and the gain is 0. The limits apply afterwards: 14
// dB too loud at -70 would mean -84 and stops at -60.
TEST (LoudnessMatch, FirstTrialAndSettingsTable)
{
    struct Case
    {
        double fader, loudness;
        Target target;
        Settings first;
    };
    const Case cases[] = {
        { 0.0, -20.04, spotify, { 0.0, 6.0, -1.0 } },
        { -2.0, -9.0, spotify, { -7.0, 0.0, -1.0 } },
        { 3.0, -14.03, spotify, { 3.0, 0.0, -1.0 } },                         // within 0.05: fader kept
        { 0.0, -50.0, spotify, { 0.0, 24.0, -1.0 } },                         // limiter gain at most 24
        { 10.0, -14.0, spotify, { 6.0, 0.0, -1.0 } },                         // start fader at most +6
        { -70.0, 0.0, spotify, { -60.0, 0.0, -1.0 } },                        // fader never under -60
        { 0.0, -20.0, { "low ceiling", -14.0, -20.0 }, { 0.0, 6.0, -12.0 } }, // lowest ceiling -12
        { 0.0, -20.0, { "high ceiling", -14.0, 2.0 }, { 0.0, 6.0, 0.0 } },    // first ceiling at most 0
    };
    for (const auto& c : cases)
    {
        Search s (c.target, c.fader, c.loudness);
        EXPECT_EQ (s.firstTrial (0.0), c.first) << c.fader << " dB, " << c.loudness << " LUFS";
    }

    // A loudness that is not a number gives no gap to work from, so the fader stays and the
    // argument of firstTrial serves as limiter gain, rounded from 3.04 to 3.0. The lowest ceiling
    // that later steps may use is 3 dB under the target's.
    Search s (spotify, -2.0, std::nan (""));
    EXPECT_EQ (s.lowestCeiling(), -4.0);
    EXPECT_EQ (s.firstCeiling(), -1.0);
    EXPECT_EQ (s.firstTrial (3.04), (Settings { -2.0, 3.0, -1.0 })) << "no start loudness keeps the settings";
}

// The slope is the loudness won per dB of limiter gain. It comes from an earlier trial at the same
// ceiling, or else from the start loudness at gain 0. Going from -20 to -17 with 6 dB is a slope
// of 0.5, so the missing 3 dB ask for 6 more, 12 in all. Going from -17 at 6 dB to -15.5 at 12 dB
// is 0.25, so the missing 1.5 dB also ask for 6 more, which makes 18.
TEST (LoudnessMatch, StepTable)
{
    struct Case
    {
        const char* name;
        // The last trial is the one being judged; those before it serve for the slope and show
        // which settings are used up. With 5.8 and 6.0 tried, 5.9 is the step left between them,
        // and once that is tried too the search ends.
        std::vector<Trial> trials;
        // A peak over the ceiling lowers the ceiling by the excess plus 0.1: -0.6 is 0.4 over -1,
        // which gives -1.5. Below a slope of 1 this also costs loudness. At a slope of 5/6, a
        // ceiling 1.1 dB lower loses 1.1 / 6 = 0.18 dB; with 1 dB still missing, the gain rises by
        // 1.18 / (5/6) = 1.42, from 6 to 7.4.
        bool done, limitReached;
        // Stays empty where the search ends, as it is compared only for cases that go on. In the
        // flat case a slope of 0 would ask for endless gain; at 0.15 the missing 3 dB ask for 20
        // more, and 12 + 20 is cut to 24.
        Settings next;
    };
    // Start: fader 0, -20 LUFS.
    const Case cases[] = {
        { "on target", { { 0, 6, -1, -14.1, -1.02 } }, true, false, {} },
        { "peak over the ceiling lowers it", { { 0, 6, -1, -14.0, -0.6 } }, false, false, { 0.0, 6.0, -1.5 } },
        { "ceiling never under -4", { { 0, 6, -1, -14.0, 5.0 } }, false, false, { 0.0, 6.0, -4.0 } },
        { "a lower ceiling at a slope under 1 asks for more gain", { { 0, 6, -1, -15.0, 0.0 } }, false, false, { 0.0, 7.4, -2.1 } },
        { "slope from the start loudness", { { 0, 6, -1, -17.0, -1.0 } }, false, false, { 0.0, 12.0, -1.0 } },
        { "slope from an earlier trial at the same ceiling",
          { { 0, 6, -1, -17.0, -1.0 }, { 0, 12, -1, -15.5, -1.0 } },
          false,
          false,
          { 0.0, 18.0, -1.0 } },
        { "flat slope is held at 0.15",
          { { 0, 6, -1, -17.0, -1.0 }, { 0, 12, -1, -17.0, -1.0 } },
          false,
          false,
          { 0.0, 24.0, -1.0 } },
        { "limit reached", { { 0, 24, -1, -16.0, -1.0 } }, true, true, {} },
        { "too loud lowers the fader", { { 0, 0, -1, -10.0, -1.0 } }, false, false, { -4.0, 0.0, -1.0 } },
        { "repeated proposal moves by 0.1",
          { { 0, 5.8, -1, -14.5, -1.0 }, { 0, 6.0, -1, -13.75, -1.0 } },
          false,
          false,
          { 0.0, 5.9, -1.0 } },
        { "both tried: done",
          { { 0, 5.8, -1, -14.5, -1.0 }, { 0, 5.9, -1, -14.3, -1.0 }, { 0, 6.0, -1, -13.75, -1.0 } },
          true,
          false,
          {} },
        { "ten trials end the search",
          std::vector<Trial> (10, Trial { 0, 6, -1, -17.0, -1.0 }),
          true,
          false,
          {} },
        { "silent trial ends the search", { { 0, 6, -1, -75.0, -100.0 } }, true, false, {} },
    };
    for (const auto& c : cases)
    {
        Search s (spotify, 0.0, -20.0);
        s.trials = c.trials;
        // These values are out of reach for a real proposal, so a step that goes on without
        // writing next fails the comparison.
        s.next = { 99, 99, 99 };
        s.step();
        EXPECT_EQ (s.done, c.done) << c.name;
        // Tells a search that ended at the largest gain from one that ended for another reason,
        // such as a silent trial or ten trials.
        EXPECT_EQ (s.limitReached, c.limitReached) << c.name;
        if (! c.done)
        {
            EXPECT_NEAR (s.next.fader, c.next.fader, 1e-9) << c.name;
            EXPECT_NEAR (s.next.limiterGain, c.next.limiterGain, 1e-9) << c.name;
            EXPECT_NEAR (s.next.ceiling, c.next.ceiling, 1e-9) << c.name;
        }
    }
}

// The second and third trial both miss the loudness by 0.5 dB, so being 0.1 dB over the ceiling
// must weigh more than that. Without trials the index is -1.
TEST (LoudnessMatch, BestTrialPenalisesPeaksOverTheCeiling)
{
    const std::vector<Trial> trials = {
        trialOf ({ 0, 6, -1 }, -14.0, -0.9), // 0.1 dB over: penalised
        trialOf ({ 0, 5, -1 }, -14.5, -1.0),
        trialOf ({ 0, 5.5, -1 }, -13.5, -1.0), // same score: the earlier wins
    };
    EXPECT_EQ (bestTrial (trials, spotify), 1);
    EXPECT_EQ (bestTrial ({}, spotify), -1);
}

TEST (LoudnessMatch, TryLimiterProgressAndCancel)
{
    const size_t n = 200 * 4096;
    std::vector<float> left (n, 0.1f), right (n, -0.1f);
    std::vector<double> calls;
    std::array<double, 2> result {};
    LimiterSettings settings;
    settings.on = true;
    ASSERT_TRUE (tryLimiter (
        left, right, 48000.0, 0.0, settings, [&] (double f)
        { calls.push_back (f); return true; },
        result));
    // The audio is followed by as many extra samples as the limiter delays it, and the progress
    // fraction counts them too. The last call, at block 195, therefore stays below 1.
    const double total = (double) (n + (size_t) Limiter::latencySamples (48000.0));
    ASSERT_EQ (calls.size(), 4u) << "blocks 0, 65, 130 and 195";
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_DOUBLE_EQ (calls[i], 65.0 * 4096.0 * (double) i / total);

    // The second question is answered with no: the trial returns false and must not ask a third
    // time.
    int asked = 0;
    EXPECT_FALSE (tryLimiter (
        left, right, 48000.0, 0.0, settings, [&] (double)
        { return ++asked < 2; },
        result));
    EXPECT_EQ (asked, 2);
}

// The trial measures the limited audio exactly as one thread running the
// limiter and both meters over it would; the peaks lie between the samples.
TEST (LoudnessMatch, TryLimiterMeasuresItsOwnOutput)
{
    const double fs = 48000.0;
    // The extra 1234 samples make the length no multiple of the block size, so a short block is
    // part of the comparison.
    const size_t n = 300 * 4096 + 1234;
    std::vector<float> left (n), right (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double swell = 0.3 + 0.7 * std::abs (std::sin (0.00002 * (double) i));
        // A sine at a quarter of the sample rate with phase 0.7 is sampled only at 0.64 and 0.77
        // of its crest. The true peak therefore falls between samples, and the slow swell changes
        // the level along the way.
        left[i] = (float) (0.5 * swell * std::sin (0.5 * M_PI * (double) i + 0.7));
        right[i] = (float) (0.4 * swell * std::sin (0.013 * (double) i));
    }
    for (const double gainDb : { 0.0, 9.0 })
    {
        LimiterSettings settings;
        settings.on = true;
        settings.gain = 3.0f;
        settings.ceiling = -1.5f;
        std::array<double, 2> result {};
        ASSERT_TRUE (tryLimiter (left, right, fs, gainDb, settings, {}, result));

        Limiter limiter;
        limiter.prepare (fs);
        limiter.setSettings (settings);
        LoudnessMeter loudness;
        loudness.prepare (fs);
        TruePeakMeter peaks[2];
        // The results are compared bit for bit, so 0 dB has to be a factor of exactly 1.
        const float gain = gainDb == 0.0 ? 1.0f : (float) std::pow (10.0, gainDb / 20.0);
        // The limiter's output comes d samples late. The d zeros at the end push the last real
        // samples out, and the peak meters start at d, where the output lines up with the input.
        const auto d = (size_t) Limiter::latencySamples (fs);
        std::vector<float> l (n + d, 0.0f), r (n + d, 0.0f);
        for (size_t i = 0; i < n; ++i)
        {
            l[i] = left[i] * gain;
            r[i] = right[i] * gain;
        }
        // The blocks must run in order, because the limiter and the loudness meter inside this
        // call carry their state from one block to the next.
        for (size_t start = 0; start < n + d; start += 4096)
            limiter.process (l.data() + start, r.data() + start, (int) std::min<size_t> (4096, n + d - start), loudness);
        peaks[0].process (l.data() + d, (int) n);
        peaks[1].process (r.data() + d, (int) n);
        const float zeros[8] = {};
        // A few zeros after the end let the interpolation of the true-peak meter finish, so a peak
        // around the last samples is still counted.
        for (auto& p : peaks)
            p.process (zeros, 8);
        const float peak = std::max (peaks[0].peak.load(), peaks[1].peak.load());
        EXPECT_EQ (result[0], loudness.integrated.load()) << gainDb;
        EXPECT_EQ (result[1], 20.0 * std::log10 ((double) peak)) << gainDb;
        // If the largest sample were also the peak, a meter that reads samples alone would pass
        // this test too.
        EXPECT_GT (peak, std::max (*std::max_element (l.begin(), l.end()), *std::max_element (r.begin(), r.end())))
            << "the peak lies between samples";
    }
}

TEST (LoudnessMatch, SilentMixAndFailedRenderGiveTheirMessages)
{
    auto request = requestFor (3.0, 0.0001f, false, 0);
    // Both effects are off so that the measured loudness comes from the almost silent tracks
    // alone.
    request.render.reverb.on = false;
    request.render.delay.on = false;
    int trials = 0;
    const auto out = run (request, [&] (double, const char* stage)
                          {
        trials += std::string (stage) == "Trying limiter settings..." ? 1 : 0;
        return true; });
    EXPECT_EQ (out.status, Outcome::failed);
    EXPECT_EQ (out.message, "The mix is silent (or almost), so its loudness cannot be matched.");
    // The loudness is judged before the first trial. No limiter stage is reported, no try is
    // counted, and the loudness keeps the -100 that stands for no value.
    EXPECT_EQ (trials, 0);
    EXPECT_EQ (out.tries, 0);
    EXPECT_EQ (out.lufs, -100.0);

    // A render that fails passes its own message on.
    request.render.tracks.clear();
    const auto empty = run (request, {});
    EXPECT_EQ (empty.status, Outcome::failed);
    EXPECT_EQ (empty.message, "There is nothing to export.");
}

TEST (LoudnessMatch, ProgressStages)
{
    std::vector<std::pair<double, std::string>> calls;
    const auto out = run (requestFor (8.0, 0.2f, false, 0), [&] (double f, const char* stage)
                          {
        calls.emplace_back (f, stage);
        return true; });
    // Relies on the order of the Outcome values, in which the successful ones go up to
    // nearlyMatched. Two trials at least are needed to see how the progress is shared out.
    ASSERT_LE (out.status, Outcome::nearlyMatched);
    ASSERT_GE (out.tries, 2);

    // Mixing up to 0.8, then one share per trial, each starting where the last ended.
    std::vector<double> trialStarts;
    double last = 0.0;
    for (const auto& [f, stage] : calls)
    {
        EXPECT_GE (f, last);
        last = f;
        if (stage == "Mixing the song...")
            EXPECT_LE (f, 0.8);
        else if (stage == "Trying limiter settings...")
        {
            // Trial k, counted from 0, starts at 0.8 + 0.2 x (1 - 0.6^k). Each takes 40 percent of
            // what is left: 0.08, then 0.048, and so on, so the starts stay below 1 however many
            // trials follow. A call that has not reached the next expected start belongs to the
            // trial already running.
            if (trialStarts.empty() || f >= 0.8 + 0.2 * (1.0 - std::pow (0.6, (double) trialStarts.size())) - 1e-12)
                trialStarts.push_back (f);
        }
        else
            ADD_FAILURE() << "stage " << stage;
    }
    ASSERT_EQ ((int) trialStarts.size(), out.tries);
    const double expected[] = { 0.8, 0.88, 0.928, 0.9568, 0.97408 };
    for (size_t i = 0; i < trialStarts.size() && i < 5; ++i)
        EXPECT_NEAR (trialStarts[i], expected[i], 1e-12);
}

TEST (LoudnessMatch, CancelKeepsTheInitialValues)
{
    struct Case
    {
        const char* stage;
        int answerAt; // the call to this stage that says stop
    };
    const Case cases[] = { { "Mixing the song...", 1 }, { "Trying limiter settings...", 1 } };
    for (const auto& c : cases)
    {
        int seen = 0;
        // The counter moves only in the chosen stage, because the comparison in front of it must
        // hold first. Calls from other stages are told to go on.
        const auto out = run (requestFor (4.0, 0.2f, false, 0), [&] (double, const char* stage)
                              { return ! (std::string (stage) == c.stage && ++seen == c.answerAt); });
        EXPECT_EQ (out.status, Outcome::cancelled) << c.stage;
        EXPECT_TRUE (out.message.empty());
        EXPECT_EQ (out.masterGainDb, 0.0);
        EXPECT_EQ (out.limiterCeilingDb, -1.0);
        // A trial stopped at its first question does not count as a try, and no half-finished
        // proposal reaches the outcome.
        EXPECT_EQ (out.tries, 0);
    }
}

TEST (LoudnessMatch, QuietMixIsNotLoudEnough)
{
    auto request = requestFor (4.0, 0.002f, false, 0);
    const auto out = run (request, {});
    EXPECT_EQ (out.status, Outcome::notLoudEnough);
    // The search ends at the largest limiter gain. The outcome still carries the settings and the
    // loudness reached, so a caller can tell how much is missing.
    EXPECT_EQ (out.limiterGainDb, 24.0);
    EXPECT_LT (out.lufs, -14.2);
}

// The kept mix with only the master chain run again gives the very samples of
// a full render with fresh tracks at the new fader.
TEST (LoudnessMatch, RemasterEqualsAFullRender)
{
    for (const bool limiter : { false, true })
    {
        auto first = songtest::request (6.0, 0.5f, true);
        first.limiter.on = limiter;
        first.limiter.gain = 3.0f;
        MixExporter::KeptMix kept;
        std::vector<float> l0, r0;
        // The last argument keeps the mix as it is before the master chain, which is where
        // remaster starts.
        const auto withKept = MixExporter::renderMix (first, {}, l0, r0, &kept);
        ASSERT_EQ (withKept.status, ExportResult::done);

        // Keeping the mix changes nothing in the render or its measurements.
        std::vector<float> plainL, plainR;
        auto plainRequest = songtest::request (6.0, 0.5f, true);
        plainRequest.limiter = first.limiter;
        const auto plain = MixExporter::renderMix (plainRequest, {}, plainL, plainR);
        EXPECT_TRUE (plainL == l0 && plainR == r0);
        EXPECT_EQ (plain.integratedLoudness, withKept.integratedLoudness);
        EXPECT_EQ (plain.truePeak, withKept.truePeak);
        EXPECT_EQ (plain.peak, withKept.peak);

        auto again = songtest::request (6.0, 0.5f, true);
        again.limiter = first.limiter;
        // The fader belongs to the part that remaster repeats, so the kept mix stays valid for a
        // new value. A change to anything before that part would need a new mix.
        again.masterGain = 0.5f;
        std::vector<float> l1, r1, l2, r2;
        ASSERT_EQ (MixExporter::renderMix (again, {}, l1, r1).status, ExportResult::done);
        ASSERT_EQ (MixExporter::remaster (again, kept, {}, l2, r2).status, ExportResult::done);
        ASSERT_EQ (l1.size(), l2.size());
        EXPECT_TRUE (l1 == l2 && r1 == r2) << (limiter ? "limiter on" : "limiter off");
        // Guards the comparison above: if the fader had no effect, equal samples would prove
        // nothing.
        EXPECT_NE (l0, l1);
    }
}

// The matching's first render reads only the loudness: without the passes
// for the peaks it still gives the audio, the kept mix and the loudness of a
// plain render, with the multiband on or off.
TEST (LoudnessMatch, FirstRenderLeavesOutOnlyThePeaks)
{
    for (const bool multiband : { false, true })
    {
        auto request = songtest::request (6.0, 0.5f, multiband);
        request.limiter.on = false;
        std::vector<float> plainL, plainR, l, r;
        const auto plain = MixExporter::renderMix (request, {}, plainL, plainR);
        MixExporter::KeptMix kept, plainKept;
        std::vector<float> ignoredL, ignoredR;
        ASSERT_EQ (MixExporter::renderMix (request, {}, ignoredL, ignoredR, &plainKept).status, ExportResult::done);
        bool measuredPeaks = false;
        // The two closing flags set this call apart from the plain renders. The kept mix is asked
        // for only with the multiband on; a null pointer means none is wanted.
        const auto first = MixExporter::renderMix (
            request, [&] (double, const char* stage)
            {
                // A stage under another name would be a pass for the peaks, which must not run
                // here.
                measuredPeaks = measuredPeaks || std::string (stage) != "Mixing...";
                return true; },
            l, r, multiband ? &kept : nullptr, true, true);
        ASSERT_EQ (first.status, ExportResult::done);
        EXPECT_TRUE (l == plainL && r == plainR) << multiband;
        EXPECT_EQ (first.integratedLoudness, plain.integratedLoudness) << multiband;
        EXPECT_EQ (first.seconds, plain.seconds);
        // The plain render did find a peak, so the -100 in the other result means not measured,
        // rather than silent.
        EXPECT_GT (plain.truePeak, -20.0);
        EXPECT_EQ (first.truePeak, -100.0);
        EXPECT_EQ (first.peak, -100.0);
        EXPECT_FALSE (measuredPeaks);
        if (multiband)
        {
            EXPECT_TRUE (kept.left == plainKept.left && kept.right == plainKept.right && kept.songLength == plainKept.songLength);
        }
    }
}

// The trial beside a master re-run measures the re-run's own audio, as a
// re-run followed by a trial does, with the imager on or off; a stop in the
// run or in the trial ends it.
TEST (LoudnessMatch, TrialBesideARemasterEqualsOneAfterTheOther)
{
    auto first = songtest::request (6.0, 0.5f, true);
    first.limiter.on = false;
    MixExporter::KeptMix kept;
    std::vector<float> l0, r0;
    ASSERT_EQ (MixExporter::renderMix (first, {}, l0, r0, &kept).status, ExportResult::done);

    struct Case
    {
        float masterGain;
        bool imager;
        float limiterGain, ceiling;
    };
    const Case cases[] = { { 0.5f, true, 6.0f, -1.0f }, { 0.8f, false, 12.0f, -1.5f } };
    LimiterSettings settings;
    settings.on = true;
    for (const auto& c : cases)
    {
        // Copied from the first request so that everything that shaped the kept mix stays the
        // same; only the master settings may differ.
        auto again = first;
        again.masterGain = c.masterGain;
        again.imager.on = c.imager;
        settings.gain = c.limiterGain;
        settings.ceiling = c.ceiling;
        std::vector<float> l1, r1, l2, r2;
        ASSERT_EQ (MixExporter::remaster (again, kept, {}, l1, r1).status, ExportResult::done);
        std::array<double, 2> plain {}, beside {};
        // The gain is 0 dB because the re-run before it has already applied the fader.
        ASSERT_TRUE (tryLimiter (l1, r1, songtest::fs, 0.0, settings, {}, plain));
        // The returned status speaks for the run alone, so a stop in the trial needs this separate
        // flag.
        bool trialStopped = false;
        ASSERT_EQ (remasterWithTrial (again, kept, settings, {}, {}, l2, r2, beside, trialStopped).status, ExportResult::done);
        EXPECT_FALSE (trialStopped);
        EXPECT_TRUE (l1 == l2 && r1 == r2) << c.masterGain;
        EXPECT_EQ (plain, beside) << c.masterGain;
    }

    std::vector<float> l, r;
    std::array<double, 2> measured {};
    bool trialStopped = false;
    // The first callback belongs to the run and refuses at once. The status is cancelled, and the
    // flag stays false because it was not the trial that was stopped.
    EXPECT_EQ (remasterWithTrial (
                   first, kept, settings, []
                   { return false; },
                   {}, l, r, measured, trialStopped)
                   .status,
               ExportResult::cancelled);
    EXPECT_FALSE (trialStopped);
    // The trial's first word comes once the run is over; the trial may end
    // before a second one.
    int asked = 0;
    // The first call comes with f = 0 and raises the counter to 1; since 1 > 1 is false, the trial
    // is told to stop. A later call with another f would be refused without being counted. By then
    // the run's audio is complete, so its status is still done.
    EXPECT_EQ (remasterWithTrial (
                   first, kept, settings, {}, [&] (double f)
                   { return f == 0.0 && ++asked > 1; },
                   l, r, measured, trialStopped)
                   .status,
               ExportResult::done);
    EXPECT_TRUE (trialStopped);
    EXPECT_EQ (asked, 1);
}

// A master re-run with the multiband on finishes each chunk on a second
// thread: the samples of a full render also when every thread (and the trial
// beside it) shares one core, frames told only once final, and a stop at any
// check ends it.
TEST (LoudnessMatch, RemasterSharedWithASecondThread)
{
    auto first = songtest::request (6.0, 0.5f, true);
    first.limiter.on = false;
    MixExporter::KeptMix kept;
    std::vector<float> l0, r0;
    ASSERT_EQ (MixExporter::renderMix (first, {}, l0, r0, &kept).status, ExportResult::done);
    auto again = songtest::request (6.0, 0.5f, true);
    again.limiter.on = false;
    again.masterGain = 0.6f;
    std::vector<float> plainL, plainR;
    ASSERT_EQ (MixExporter::renderMix (again, {}, plainL, plainR).status, ExportResult::done);

    LimiterSettings limiter;
    limiter.on = true;
    limiter.gain = 9.0f;
    std::array<double, 2> plainTrial {}, besideTrial {};
    // Both trials below are judged by this one, taken on the audio of the full render with nothing
    // running beside it.
    ASSERT_TRUE (tryLimiter (plainL, plainR, songtest::fs, 0.0, limiter, {}, plainTrial));

    // On one core: the run and everything it starts, alone and with a trial.
    std::vector<float> l, r, withTrialL, withTrialR;
    bool trialStopped = false;
    std::int64_t told = 0;
    int toldEarly = 0, toldCalls = 0;
    ExportResult result;
    // On Linux a new thread inherits the affinity of the thread that starts it. Setting it inside
    // this thread therefore ties down everything the re-run starts, while the rest of the test
    // keeps its cores.
    std::thread oneCore ([&]
                         {
        cpu_set_t mine, one;
        CPU_ZERO (&one);
        // Picks the first core this process may use; core 0 need not be among them.
        if (sched_getaffinity (0, sizeof mine, &mine) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET (c, &mine))
                {
                    CPU_SET (c, &one);
                    break;
                }
        ASSERT_EQ (pthread_setaffinity_np (pthread_self(), sizeof one, &one), 0);
        result = MixExporter::remaster (again, kept, {}, l, r, [&] (float* left, float* right, std::int64_t frames)
                                        {
            ++toldCalls;
            // A call is in order when the count has grown, stays within the song, and all samples
            // up to it already equal the full render. A chunk told before the second thread has
            // finished it would differ here and count as early.
            toldEarly += frames > told && frames <= (std::int64_t) plainL.size()
                                 && std::equal (left, left + frames, plainL.begin()) && std::equal (right, right + frames, plainR.begin())
                             ? 0 : 1;
            told = frames; });
        remasterWithTrial (again, kept, limiter, {}, {}, withTrialL, withTrialR, besideTrial, trialStopped); });
    // The thread writes the results without a lock, so nothing may be read before the join.
    oneCore.join();
    EXPECT_TRUE (withTrialL == plainL && withTrialR == plainR);
    EXPECT_EQ (plainTrial, besideTrial);
    EXPECT_FALSE (trialStopped);
    ASSERT_EQ (result.status, ExportResult::done);
    EXPECT_TRUE (l == plainL && r == plainR);
    EXPECT_EQ (toldEarly, 0);
    EXPECT_GT (toldCalls, 10);
    // The last count must cover the whole song, or a listener would miss its end.
    EXPECT_EQ (told, (std::int64_t) kept.left.size());

    // 6 s is 282 chunks: the run is asked at chunks 0, 64, 128, 192 and 256.
    for (const int stopAt : { 2, 3, 5 })
    {
        int asked = 0;
        EXPECT_EQ (MixExporter::remaster (
                       again, kept, [&]
                       { return ++asked < stopAt; },
                       l, r)
                       .status,
                   ExportResult::cancelled);
        EXPECT_EQ (asked, stopAt);
    }
}

// Matched outcomes, rendered with their settings and measured by libebur128.
TEST (LoudnessMatch, MatchedSongMeasuresOnTargetElsewhere)
{
    struct Case
    {
        const char* name;
        float level;
        bool multiband;
        Target target;
    };
    const Case cases[] = {
        { "quiet mix", 0.15f, false, spotify },
        { "loud mix", 1.5f, false, { "Apple Music", -16.0, -1.0 } },
        { "loud mix through the multiband", 1.5f, true, spotify },
    };
    for (const auto& c : cases)
    {
        // Only the multiband case gets spares. Without the multiband a lower fader needs no new
        // mix, which the check for zero re-renders confirms.
        auto request = requestFor (12.0, c.level, c.multiband, c.multiband ? 3 : 0);
        request.target = c.target;
        int reRenders = 0;
        bool againFirst = false;
        int trials = 0;
        const auto out = run (request, [&] (double, const char* stage)
                              {
            const std::string s (stage);
            if (s == "Mixing the song again, with the master fader lower...")
            {
                // If no trial has been reported when this stage appears, the new mix came before
                // the first trial.
                againFirst = againFirst || trials == 0;
                ++reRenders;
            }
            trials += s == "Trying limiter settings..." ? 1 : 0;
            return true; });
        ASSERT_EQ (out.status, Outcome::matched) << c.name << ": " << out.lufs << " LUFS, " << out.truePeakDb << " dBTP";
        EXPECT_LE (out.tries, Search::maxTrials);
        if (c.multiband)
            EXPECT_TRUE (againFirst) << "a too loud mix is mixed again before the first trial";
        else
            EXPECT_EQ (reRenders, 0);

        auto check = songtest::request (12.0, c.level, c.multiband);
        // Turns the fader from dB into a factor, for example -6 dB into 10^-0.3 = 0.50. At -60 dB
        // and below it counts as closed and gives 0.
        check.masterGain = out.masterGainDb <= -60.0 ? 0.0f : (float) std::pow (10.0, 0.05 * out.masterGainDb);
        check.limiter.on = true;
        check.limiter.gain = (float) out.limiterGainDb;
        check.limiter.ceiling = (float) out.limiterCeilingDb;
        std::vector<float> left, right;
        ASSERT_EQ (MixExporter::renderMix (check, {}, left, right).status, ExportResult::done);
        // The song is rendered anew with the outcome's settings and measured by another meter, so
        // an error shared by the search and its own meters would show. The tolerances leave room
        // for small differences between them.
        const auto [lufs, peak] = referenceLoudness (left, right, songtest::fs);
        EXPECT_NEAR (lufs, c.target.lufs, 0.5) << c.name;
        EXPECT_LE (peak, c.target.ceilingDb + 0.2) << c.name;
    }
}

// With the multiband on, a lower fader means mixing again, once per spare set
// of tracks; without one left the search ends where it is.
TEST (LoudnessMatch, MixesAgainOnlyWithSpareTracks)
{
    struct Case
    {
        int spares;
        int status; // -1: any outcome with trials
    };
    // This mix is too loud from the start. With no spare it cannot be mixed at a lower fader, so
    // there is nothing to try and the run fails. With spares the exact outcome is left open, but
    // it must be a successful one.
    const Case cases[] = { { 0, Outcome::failed }, { 1, -1 }, { 3, -1 } };
    for (const auto& c : cases)
    {
        int runs = 0, trials = 0;
        std::string previous;
        std::vector<double> againFractions;
        const auto out = run (requestFor (6.0, 1.5f, true, c.spares), [&] (double f, const char* stage)
                              {
            const std::string s (stage);
            if (s == "Mixing the song again, with the master fader lower...")
            {
                // A stage may report many times, so a run is counted only when the stage name
                // changes to it.
                runs += previous != s ? 1 : 0;
                againFractions.push_back (f);
            }
            trials += s == "Trying limiter settings..." && previous != s ? 1 : 0;
            previous = s;
            return true; });
        EXPECT_LE (runs, c.spares);
        if (c.status >= 0)
        {
            EXPECT_EQ (out.status, c.status);
            EXPECT_EQ (out.message, "The loudness could not be measured.");
            EXPECT_EQ (trials, 0);
        }
        else
        {
            EXPECT_GE (runs, 1);
            EXPECT_LE (out.status, Outcome::nearlyMatched);
            EXPECT_EQ (out.tries, trials);
            ASSERT_FALSE (againFractions.empty());
            // The first mix ends at 0.8, and a new mix takes its progress from the same last fifth
            // as the trials.
            EXPECT_EQ (againFractions.front(), 0.8) << "the first run comes before the first trial";
        }
    }
}
