/*
 * Tests the model behind the stage in two layers. The free functions are checked with hand-made
 * values: height from band energies, targets from settings or live readings, smoothing, the
 * overlap search and the tracker that turns a lasting overlap into advice. Then StageModel runs
 * them together: rebuild makes an item for each track that is not a bus, and each tick reads
 * settings and readings, moves the items towards their targets and feeds the closest pair to the
 * tracker. The fixture tests set engine.playing to choose between the live path and the settings
 * path.
 */
#include "StageFixture.h"

#include "dsp/StageAnalyser.h"
#include "model/AudioClip.h"
#include "model/Automation.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

using stage::Bands;

namespace
{
// A reading of the live analysis: left and right energies, their cross
// term, band energies and the update count.
EngineView::StageReading reading (float left, float right, float cross, Bands bands = { 0, 0, 1, 0, 0 }, int counter = 1)
{
    EngineView::StageReading r;
    r.left = left;
    r.right = right;
    r.cross = cross;
    for (int b = 0; b < 5; ++b)
        r.bands[b] = bands[(size_t) b];
    // applyLive compares this count with the one the item saw last; a reading whose count stands
    // still grows stale.
    r.counter = counter;
    return r;
}

// Both channels get the same samples, so the clip is mono in effect and its band energies depend
// on the frequency alone.
AudioClip sineClip (double hertz, double seconds, double rate = 48000.0)
{
    AudioClip clip;
    clip.sampleRate = rate;
    clip.audio.setSize (2, (int) (seconds * rate));
    for (int i = 0; i < clip.audio.getNumSamples(); ++i)
    {
        const float v = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hertz * i / rate);
        clip.audio.setSample (0, i, v);
        clip.audio.setSample (1, i, v);
    }
    return clip;
}

// Sets what the overlap search needs: an id, a place on the stage and a level. The other fields
// keep their defaults.
StageItem itemAt (const juce::String& id, float pan, float height, float levelDb)
{
    StageItem item;
    item.id = id;
    item.pan = pan;
    item.height = height;
    item.levelDb = levelDb;
    return item;
}
} // namespace

TEST (StageHeight, FromBandEnergies)
{
    struct Case
    {
        const char* what;
        Bands bands;
        float height;
    };
    // The proportions of the bands decide, not their level: five times 0.01 gives the same height
    // as five times 1. With no usable energy there is no proportion to take, so the answer is the
    // middle, 0.5.
    const Case cases[] = {
        { "only below 150 Hz", { 1, 0, 0, 0, 0 }, 0.0f },
        { "equal in all five bands", { 1, 1, 1, 1, 1 }, 0.5811845f },
        { "equal at another level", { 0.01f, 0.01f, 0.01f, 0.01f, 0.01f }, 0.5811845f },
        { "only above 8 kHz", { 0, 0, 0, 0, 1 }, 1.0f },
        { "silence", { 0, 0, 0, 0, 0 }, 0.5f },
        { "negative energy counts as none", { -1, 0, 0, 0, 0 }, 0.5f },
        { "below the silence floor", { 1.0e-14f, 0, 0, 0, 0 }, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (stage::heightFromBands (c.bands), c.height, 1.0e-6f) << c.what;
}

TEST (StageHeight, MeasuringWindows)
{
    const auto ten = stage::measuringWindows (480000, 48000.0);
    // Ten seconds give ten windows of one second each, end to end.
    ASSERT_EQ (ten.size(), 10u);
    for (size_t i = 0; i < ten.size(); ++i)
    {
        EXPECT_EQ (ten[i].start, (std::int64_t) i * 48000);
        EXPECT_EQ (ten[i].length, 48000);
    }

    const std::int64_t frames = 90 * 48000 + 17;
    const auto ninety = stage::measuringWindows (frames, 48000.0);
    // One window per second would make 90 of them; the number stops at 20, so a long clip costs no
    // more to measure than one of 20 seconds.
    ASSERT_EQ (ninety.size(), 20u);
    EXPECT_EQ (ninety.front().start, 0);
    EXPECT_EQ (ninety.back().start + ninety.back().length, frames) << "the last one ends at the last frame";
    // A strict comparison: there is a gap between each window and the next, so no sound is counted
    // twice.
    for (size_t i = 1; i < ninety.size(); ++i)
        EXPECT_GT (ninety[i].start, ninety[i - 1].start + ninety[i - 1].length) << "spread out, not overlapping";

    // A clip shorter than a window is still measured, with a single window of its own length.
    const auto half = stage::measuringWindows (24000, 48000.0);
    ASSERT_EQ (half.size(), 1u);
    EXPECT_EQ (half[0].start, 0);
    EXPECT_EQ (half[0].length, 24000);

    EXPECT_TRUE (stage::measuringWindows (0, 48000.0).empty());
    // Without a rate a window is 1024 frames.
    const auto noRate = stage::measuringWindows (4096, 0.0);
    // 4096 / 1024 = 4 windows, and the last starts at 3 * 1024 = 3072.
    ASSERT_EQ (noRate.size(), 4u);
    EXPECT_EQ (noRate[3].start, 3072);
}

TEST (StageHeight, MeasuredFromTheSound)
{
    // Physics: a low hum sits deep, a hiss-like high tone high, both
    // within the analyser's bands.
    EXPECT_LT (stage::measureHeight (sineClip (60.0, 3.0)), 0.15f);
    EXPECT_GT (stage::measureHeight (sineClip (12000.0, 3.0)), 0.8f);
    const float mid = stage::measureHeight (sineClip (1500.0, 3.0));
    EXPECT_GT (mid, 0.3f);
    EXPECT_LT (mid, 0.8f);

    // The sum of the windows' bands, each window from fresh filter states:
    // the same as measuring each window with an analyser of its own.
    const auto clip = sineClip (440.0, 2.5);
    // Energies are summed over all windows before the height is taken. Averaging one height per
    // window would let a quiet window weigh as much as a loud one.
    Bands sums {};
    for (const auto& w : stage::measuringWindows (clip.audio.getNumSamples(), clip.sampleRate))
    {
        StageAnalyser fresh;
        fresh.prepare (clip.sampleRate);
        // Feeds blocks of 1024 samples; the last one takes what remains. A window of 48000 is 46
        // full blocks and one of 896.
        for (std::int64_t done = 0; done < w.length; done += 1024)
        {
            const int n = (int) std::min<std::int64_t> (1024, w.length - done);
            fresh.process (clip.audio.getReadPointer (0, (int) (w.start + done)), clip.audio.getReadPointer (1, (int) (w.start + done)), n);
        }
        for (int b = 0; b < 5; ++b)
            sums[(size_t) b] += fresh.getBandEnergy (b);
    }
    EXPECT_FLOAT_EQ (stage::measureHeight (clip), stage::heightFromBands (sums));

    // Without samples: the middle.
    EXPECT_EQ (stage::measureHeight (AudioClip {}), 0.5f);
    // A clip with a rate and two channels but no frames yields no window, which is a different
    // path from a clip with nothing set.
    AudioClip noFrames;
    noFrames.sampleRate = 48000.0;
    noFrames.audio.setSize (2, 0);
    EXPECT_EQ (stage::measureHeight (noFrames), 0.5f);
}

TEST_F (StageFixture, SettingsTargetsWhileStopped)
{
    auto track = addNode ("t1", "Guitar");
    StageItem item;
    item.track = track;
    item.height = 0.42f;
    // The targets from the settings as the tick reads them.
    const auto targets = [&] (double seconds)
    {
        // settingsTargets looks at the settings stored in the item, not at the track. Without this
        // read a changed property would go unnoticed.
        item.settings.read (track);
        return stage::settingsTargets (item, seconds);
    };

    auto t = targets (0.0);
    // The fader maps -40 to +6 dB onto sizes from 0.15 to 0.6: (0 + 40) / 46 * 0.45 + 0.15 =
    // 0.5413.
    EXPECT_NEAR (t.size, 0.5413043f, 1.0e-6f) << "0 dB";
    EXPECT_EQ (t.alpha, 0.5f);
    EXPECT_EQ (t.pan, 0.0f);
    EXPECT_EQ (t.haze, 0.0f) << "no send";
    EXPECT_EQ (t.height, 0.42f) << "not measured yet: stays";

    // From here on the measured height is the target; before, the item's current height was, so it
    // did not move.
    item.analysed = true;
    item.staticHeight = 0.8f;
    EXPECT_EQ (targets (0.0).height, 0.8f);

    track.setProperty (ids::mute, true, nullptr);
    // Muting halves the 0.5 of a stopped track.
    EXPECT_EQ (targets (0.0).alpha, 0.25f);
    track.setProperty (ids::mute, false, nullptr);

    for (double gain : { -40.0, -60.0 })
    {
        track.setProperty (ids::gainDb, gain, nullptr);
        // -40 dB is the bottom of the range, so -60 dB gives no smaller circle.
        EXPECT_NEAR (targets (0.0).size, 0.15f, 1.0e-6f) << gain;
    }
    track.setProperty (ids::gainDb, 12.0, nullptr);
    // (12 + 40) / 46 is above 1 and is cut to 1, which gives 0.45 + 0.15 = 0.6.
    EXPECT_NEAR (targets (0.0).size, 0.6f, 1.0e-6f) << "capped";

    track.setProperty (ids::pan, -3.0, nullptr);
    EXPECT_EQ (targets (0.0).pan, -1.0f);
    track.setProperty (ids::reverbSend, -20.0, nullptr);
    // The haze runs from 0 at -40 dB to 1 at 0 dB, so -20 dB is halfway.
    EXPECT_NEAR (targets (0.0).haze, 0.5f, 1.0e-6f);

    // The lines, read at the play position.
    track.setProperty (ids::gainDb, 0.0, nullptr);
    // The lines take the place of the fixed values: the pan property is still -3 and the send
    // still -20 dB, yet neither shows in the results below.
    AutomationLine::writePoints (track, AutomationLine::Pan, { { 0.0, -1.0 }, { 10.0, 1.0 } }, nullptr);
    AutomationLine::writePoints (track, AutomationLine::Volume, { { 0.0, -40.0 }, { 10.0, 0.0 } }, nullptr);
    AutomationLine::writePoints (track, AutomationLine::Reverb, { { 0.0, -60.0 }, { 10.0, 0.0 } }, nullptr);
    t = targets (5.0);
    EXPECT_NEAR (t.pan, 0.0f, 1.0e-6f);
    EXPECT_NEAR (t.size, juce::jlimit (0.0f, 1.0f, 20.0f / 46.0f) * 0.45f + 0.15f, 1.0e-6f) << "-20 dB";
    // Halfway between -60 and 0 dB the send is -30, and (-30 + 40) / 40 = 0.25.
    EXPECT_NEAR (t.haze, 0.25f, 1.0e-6f) << "-30 dB send";
    t = targets (10.0);
    EXPECT_NEAR (t.pan, 1.0f, 1.0e-6f);
    EXPECT_NEAR (t.size, 0.5413043f, 1.0e-6f);
    EXPECT_NEAR (t.haze, 1.0f, 1.0e-6f);
}

TEST (StageLive, TargetsFromWhatIsHeard)
{
    const float p = 0.01f; // -20 dB
    struct Case
    {
        const char* what;
        EngineView::StageReading r;
        float pan, width;
    };
    // Pan comes from the amplitudes, the square roots of the energies: atan ((R - L) / (R + L)) *
    // 4 / pi, which is -1 for left alone. Width grows as the channels differ: equal channels give
    // 0, unrelated ones 1, and opposite ones stay at 1. With one channel almost silent the width
    // is 0, although the cross term is 0 there too.
    const Case cases[] = {
        { "fully left", reading (p, 0.0f, 0.0f), -1.0f, 0.0f },
        { "fully right", reading (0.0f, p, 0.0f), 1.0f, 0.0f },
        { "a mono source in the middle", reading (p, p, p), 0.0f, 0.0f },
        { "uncorrelated channels of equal power", reading (p, p, 0.0f), 0.0f, 1.0f },
        { "opposite channels", reading (p, p, -p), 0.0f, 1.0f },
        { "one channel a millionth of the other", reading (p, p * 1.0e-6f, 0.0f), 1.2732395f * std::atan ((std::sqrt (p * 1.0e-6f) - std::sqrt (p)) / (std::sqrt (p * 1.0e-6f) + std::sqrt (p))), 0.0f },
    };
    for (const auto& c : cases)
    {
        StageItem item;
        stage::Targets t;
        stage::applyLive (item, c.r, t);
        EXPECT_NEAR (t.pan, c.pan, 1.0e-5f) << c.what;
        EXPECT_NEAR (t.width, c.width, 1.0e-5f) << c.what;
        // A track that is heard is drawn fully opaque, whatever its settings say.
        EXPECT_EQ (t.alpha, 1.0f) << c.what;
        EXPECT_NEAR (t.height, stage::heightFromBands ({ 0, 0, 1, 0, 0 }), 1.0e-6f) << c.what;
    }

    StageItem item;
    stage::Targets t;
    stage::applyLive (item, reading (p, p, p), t);
    // Both channels hold 0.01 and the level is -20 dB, not the -17 dB their sum would give.
    EXPECT_NEAR (item.levelDb, -20.0f, 1.0e-4f);
    EXPECT_NEAR (t.size, 30.0f / 44.0f, 1.0e-5f);
}

TEST (StageLive, StaleOrQuietFallsBackToTheSettings)
{
    StageItem item;
    stage::Targets settings;
    settings.pan = 0.5f;
    settings.width = 0.1f;

    // The counter moves once, then stands still: live on the first three
    // ticks, the settings from the third unchanged one on.
    const float expectedPan[] = { -1.0f, -1.0f, -1.0f, 0.5f, 0.5f };
    // The first call sees a new count and sets staleTicks to 0. The repeats raise it to 1, 2 and
    // 3, and at 3 the reading is no longer used.
    for (int tick = 0; tick < 5; ++tick)
    {
        // A fresh copy each time, since applyLive overwrites the targets when the reading is live
        // and leaves them alone when it is not.
        auto t = settings;
        item.levelDb = -100.0f;
        stage::applyLive (item, reading (0.01f, 0.0f, 0.0f, { 0, 0, 1, 0, 0 }, 7), t);
        EXPECT_EQ (t.pan, expectedPan[tick]) << "tick " << tick;
        EXPECT_EQ (item.lastCounter, 7);
        EXPECT_EQ (item.staleTicks, tick);
    }
    // A moving counter makes it fresh again.
    auto t = settings;
    // The count goes from 7 to 8, and this one change is enough to make the reading live at once.
    stage::applyLive (item, reading (0.01f, 0.0f, 0.0f, { 0, 0, 1, 0, 0 }, 8), t);
    EXPECT_EQ (t.pan, -1.0f);

    // -60 dB or below is too quiet.
    for (float power : { 1.0e-6f, 1.0e-7f, 0.0f })
    {
        // A new item has not seen count 3, so the reading is fresh and only its low level can turn
        // it down. The power of 1e-6 is exactly -60 dB and already too quiet.
        StageItem quiet;
        auto q = settings;
        stage::applyLive (quiet, reading (power, power, power, { 0, 0, 1, 0, 0 }, 3), q);
        EXPECT_EQ (q.pan, 0.5f) << power;
        EXPECT_EQ (q.alpha, settings.alpha) << power;
        // The level keeps its resting value of -100 dB; a power of 0 must not turn into minus
        // infinity.
        EXPECT_EQ (quiet.levelDb, -100.0f) << power;
    }

    // Stale ticks stop counting at 1000.
    StageItem old;
    // The count matches the last one seen, so this tick would raise staleTicks to 1001 if it had
    // no upper limit.
    old.staleTicks = 1000;
    old.lastCounter = 4;
    stage::applyLive (old, reading (0.01f, 0.01f, 0.0f, {}, 4), t);
    EXPECT_EQ (old.staleTicks, 1000);
}

TEST (StageLive, SmoothingMovesAFixedFraction)
{
    StageItem item;
    // Starting at 0 with targets of 1 makes each result equal to the fraction moved in one tick.
    item.pan = item.height = item.width = item.size = item.alpha = item.haze = 0.0f;
    stage::Targets t { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    stage::smooth (item, t, false, 0.0f);
    EXPECT_FLOAT_EQ (item.pan, 0.3f);
    EXPECT_FLOAT_EQ (item.height, 0.15f);
    EXPECT_FLOAT_EQ (item.width, 0.2f);
    EXPECT_FLOAT_EQ (item.size, 0.35f);
    EXPECT_FLOAT_EQ (item.alpha, 0.2f);
    EXPECT_FLOAT_EQ (item.haze, 0.2f);

    stage::smooth (item, t, true, -0.62f);
    // The pan argument replaces the target and skips the smoothing, so the circle stays under the
    // pointer. In the call before, dragging was false and the 0.0 passed was ignored.
    EXPECT_EQ (item.pan, -0.62f) << "a dragged item takes the drag's pan at once";
}

TEST (StageOverlap, TheClosestAudiblePairWins)
{
    std::vector<StageItem> items { itemAt ("a", 0.1f, 0.50f, -20.0f), itemAt ("b", 0.2f, 0.55f, -20.0f) };
    auto pair = stage::findOverlap (items);
    EXPECT_EQ (pair.first, 0);
    EXPECT_EQ (pair.second, 1);
    // The score is the pan distance times 4 plus the height distance over 0.12: 0.1 * 4 = 0.4 and
    // 0.05 / 0.12 = 0.4167. Smaller is closer.
    EXPECT_NEAR (pair.score, 0.4f + 0.4166667f, 1.0e-5f);

    struct Case
    {
        const char* what;
        float pan, height, levelDb;
    };
    // Each row breaks a single condition against an otherwise matching partner. Both distances
    // must stay below their limits: 0.25 * 4 is 1 and is already too far.
    const Case apart[] = {
        { "0.25 apart", 0.35f, 0.50f, -20.0f },
        { "0.12 higher", 0.1f, 0.62f, -20.0f },
        { "below -45 dB", 0.1f, 0.50f, -45.5f },
        { "no live level", 0.1f, 0.50f, -100.0f },
    };
    for (const auto& c : apart)
    {
        std::vector<StageItem> two { itemAt ("a", 0.1f, 0.5f, -20.0f), itemAt ("b", c.pan, c.height, c.levelDb) };
        EXPECT_EQ (stage::findOverlap (two).first, -1) << c.what;
    }
    std::vector<StageItem> atTheLimit { itemAt ("a", 0.1f, 0.5f, -45.0f), itemAt ("b", 0.1f, 0.5f, -45.0f) };
    EXPECT_EQ (stage::findOverlap (atTheLimit).first, 0) << "-45 dB still counts";

    // The smallest score, the first pair on a tie.
    std::vector<StageItem> four { itemAt ("a", 0.0f, 0.5f, -20.0f), itemAt ("b", 0.2f, 0.5f, -20.0f),
                                  itemAt ("c", 0.5f, 0.5f, -20.0f), itemAt ("d", 0.52f, 0.5f, -20.0f) };
    pair = stage::findOverlap (four);
    // The pair c and d scores 0.02 * 4 = 0.08, against 0.8 for a and b, so a later pair wins when
    // it is closer.
    EXPECT_EQ (pair.first, 2);
    EXPECT_EQ (pair.second, 3);
    // As floats 0.2 is exactly twice 0.1, so a with b and b with c have the very same score and
    // only their order can decide.
    std::vector<StageItem> tie { itemAt ("a", 0.0f, 0.5f, -20.0f), itemAt ("b", 0.1f, 0.5f, -20.0f),
                                 itemAt ("c", 0.2f, 0.5f, -20.0f) };
    pair = stage::findOverlap (tie);
    EXPECT_EQ (pair.first, 0);
    EXPECT_EQ (pair.second, 1);
}

namespace
{
// The search as it was, trying every pair: the sweep must find the same pair
// with the same score on any layout.
stage::Pair everyPair (const std::vector<StageItem>& items)
{
    stage::Pair best;
    // Both parts of a score are below 1 when they get this far, so any pair found beats 2.
    float bestScore = 2.0f;
    const int n = (int) items.size();
    for (int i = 0; i < n; ++i)
    {
        const auto& a = items[(size_t) i];
        if (a.levelDb < -45.0f)
            continue;
        for (int j = i + 1; j < n; ++j)
        {
            const auto& b = items[(size_t) j];
            if (b.levelDb < -45.0f)
                continue;
            const float pans = std::abs (a.pan - b.pan) * 4.0f;
            const float heights = std::abs (a.height - b.height) / 0.12f;
            // A NaN passes this check because comparisons with it are false. The score is then NaN
            // as well and fails the test below, so such an item is never part of a pair.
            if (pans >= 1.0f || heights >= 1.0f)
                continue;
            const float score = pans + heights;
            // Strictly smaller, so among equal scores the pair with the lowest first index stays,
            // then the one with the lowest second index.
            if (score < bestScore)
            {
                bestScore = score;
                best = { i, j, score };
            }
        }
    }
    return best;
}
} // namespace

TEST (StageOverlap, TheSweepFindsWhatTryingEveryPairFinds)
{
    struct Layout
    {
        const char* what;
        int count;
        // The item's pan and height from uniform draws in 0..1, and its index.
        std::function<std::pair<float, float> (float, float, int)> place;
    };
    // For items whose pan or height is NaN. They break any plain ordering by value, which a search
    // that sorts has to guard against.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The layouts aim at crowded or equal positions, tied scores and neighbours at rounding
    // distance. The one with no pair steps by 0.3 in pan and 0.2 in height: 0.3 * 4 = 1.2 and 0.2
    // / 0.12 = 1.67, both beyond the limit.
    const Layout layouts[] = {
        { "scattered", 400, [] (float u, float v, int)
          { return std::make_pair (2.0f * u - 1.0f, v); } },
        { "every track in the middle", 400, [] (float, float v, int)
          { return std::make_pair (0.0f, v); } },
        { "one height", 400, [] (float u, float, int)
          { return std::make_pair (2.0f * u - 1.0f, 0.5f); } },
        { "pans and heights in steps of 0.05 and 0.03: equal scores", 300,
          [] (float u, float v, int)
          { return std::make_pair (std::round (40.0f * u) * 0.05f - 1.0f, std::round (33.0f * v) * 0.03f); } },
        { "a lattice of sixteenths and thirty-seconds, each point once: exactly equal scores", 300,
          [] (float, float, int i)
          { return std::make_pair (-1.0f + (float) (i % 32) / 16.0f, (float) (i / 32) / 32.0f); } },
        { "pans in hundredths, as a drag writes them, three heights", 300,
          [] (float u, float v, int)
          { return std::make_pair (std::round (200.0f * u) / 100.0f - 1.0f, 0.2f + 0.3f * std::floor (3.0f * v)); } },
        { "crowds in two spots among others", 200,
          [] (float u, float v, int i)
          { return i % 7 == 3 ? std::make_pair (0.25f, 0.5f) : i % 11 == 5 ? std::make_pair (-0.5f, 0.25f)
                                                                           : std::make_pair (2.0f * u - 1.0f, v); } },
        { "left and right of zero, signed zeros", 60,
          [] (float u, float v, int i)
          { return std::make_pair (i % 2 == 0 ? 0.0f : -0.0f, std::round (4.0f * v) / 4.0f + 0.001f * u); } },
        { "a tight cluster a few floats apart", 200,
          [] (float u, float v, int)
          { return std::make_pair (0.3f + 1.0e-6f * std::round (8.0f * u), 0.6f + 1.0e-6f * std::round (8.0f * v)); } },
        { "far apart, none close enough", 12,
          [] (float, float, int i)
          { return std::make_pair (-1.0f + 0.3f * (float) (i % 7), 0.2f * (float) (i / 7) + 0.05f); } },
        { "some not a number", 200,
          [nan] (float u, float v, int i)
          { return i % 9 == 0 ? std::make_pair (nan, v) : i % 13 == 0 ? std::make_pair (u, nan)
                                                                      : std::make_pair (2.0f * u - 1.0f, v); } },
    };
    // Levels: most audible, some at the limit, some too quiet or silent.
    const float levels[] = { -20.0f, -45.0f, -30.0f, -45.5f, -12.0f, -100.0f, -3.0f, -40.0f };
    for (const auto& layout : layouts)
    {
        // Seeds 1 to 4 have all items audible and even seeds are shuffled, so both kinds of levels
        // are tried in both orders.
        for (unsigned seed = 1; seed <= 12; ++seed)
        {
            // Seeded by number, so a failure reported for a layout and seed can be run again.
            std::mt19937 random (seed);
            std::uniform_real_distribution<float> draw (0.0f, 1.0f);
            std::vector<StageItem> items;
            for (int i = 0; i < layout.count; ++i)
            {
                // Both numbers are drawn even for layouts that ignore them, which keeps the random
                // sequence in step between layouts of one seed.
                const float u = draw (random), v = draw (random);
                const auto [pan, height] = layout.place (u, v, i);
                // The first seeds have every item audible.
                const float level = seed <= 4 ? -20.0f : levels[random() % 8];
                items.push_back (itemAt (juce::String (i), pan, height, level));
            }
            // Half the seeds put the tracks in another order than the layout's.
            if (seed % 2 == 0)
                std::shuffle (items.begin(), items.end(), random);
            // Computed after the shuffle, because the pair is given as indices into this very
            // order.
            const auto expected = everyPair (items);
            const auto found = stage::findOverlap (items);
            EXPECT_EQ (found.first, expected.first) << layout.what << ", seed " << seed;
            EXPECT_EQ (found.second, expected.second) << layout.what << ", seed " << seed;
            if (expected.first >= 0)
            {
                // Compared exactly: the sweep has to compute a score with the same float
                // operations as the loop above, or ties could fall differently.
                EXPECT_EQ (found.score, expected.score) << layout.what << ", seed " << seed;
            }
        }
    }
}

// The tick gathers the audible items as it moves them and searches them with
// buffers it keeps: each tick it must find the pair a search of its items
// finds, as tracks fall silent, come back or go, in one spot or apart.
TEST_F (StageFixture, TheTickFindsThePairItsItemsShow)
{
    const auto tone = writeTone ("t.wav", 440.0, 0.2);
    // All nine tracks share one short file. They need an engine track with an analyser; the sound
    // itself is not played.
    for (int i = 0; i < 9; ++i)
        addFileTrack (tone, "T" + juce::String (i));
    StageModel model (engineView);
    model.rebuild (session.tree);
    // A reference to the model's own vector, so it shows the items after each tick and after the
    // rebuild too.
    const auto& items = Access::items (model);
    ASSERT_EQ (items.size(), 9u);
    // Makes the tick take the live path. No device is started, so the analyser values written
    // below are what it reads.
    engine.playing.store (true);
    int found = 0;
    for (int n = 0; n < 80; ++n)
    {
        if (n == 50)
        {
            // Fewer items than the buffers held.
            session.tree.removeChild (session.tree.getChild (3), nullptr);
            model.rebuild (session.tree);
        }
        int i = 0;
        for (const auto& track : session.tree)
        {
            auto& a = controller.findRuntime (Session::getTrackId (track))->engineTrack->stageAnalyser;
            // Every third track in the middle, the others moving; some silent
            // on each tick, a different few each time.
            const float level = (i + n) % 4 == 0 ? 0.0f : 0.01f * (float) (1 + (i * 5 + n) % 7);
            // The share of the energy on the right: 0.5 puts every third track in the middle, the
            // others wander with n.
            const float side = i % 3 == 0 ? 0.5f : (float) ((i * 37 + n) % 101) / 100.0f;
            a.leftEnergy.store (level * (1.0f - side));
            a.rightEnergy.store (level * side);
            // The root of left times right would mean fully matching channels; half of it is a
            // correlation of 0.5, so the items have some width.
            a.crossEnergy.store (0.5f * level * std::sqrt (side * (1.0f - side)));
            // For every third track the pattern depends on the band alone. Those tracks share a
            // height as well as a pan, which gives the search pairs to find.
            for (int b = 0; b < 5; ++b)
                a.bandEnergy[b].store (level * (float) (1 + (i % 3 == 0 ? b : i * (b + 3)) % 5));
            // Without a new count the tick would take the values for stale after three repeats and
            // go back to the settings.
            a.updateCount.fetch_add (1);
            ++i;
        }
        model.tick();
        // Searched after the tick, since the tick looks for its pair among the items as it has
        // just moved them.
        const auto expected = stage::findOverlap (items);
        const auto& candidate = Access::overlap (model).candidatePair;
        if (expected.first < 0)
        {
            // Without a pair the candidate must be empty; one left from the tick before would
            // count towards advice.
            EXPECT_TRUE (candidate.isEmpty()) << "tick " << n;
            continue;
        }
        ++found;
        EXPECT_EQ (candidate.first, items[(size_t) expected.first].id) << "tick " << n;
        EXPECT_EQ (candidate.second, items[(size_t) expected.second].id) << "tick " << n;
    }
    // Guards the test itself: if the items hardly ever overlapped, the comparisons above would
    // prove little.
    EXPECT_GT (found, 40) << "most ticks have a pair to find";
    engine.playing.store (false);
}

TEST (StageOverlap, AdviceAfterOneSecondClearedAfterTwo)
{
    stage::OverlapTracker tracker;
    const stage::IdPair ab { "a", "b" };
    // step returns true only when the shown pair changes, so the whole waiting time returns false.
    for (int tick = 1; tick <= 30; ++tick)
        ASSERT_FALSE (tracker.step (&ab)) << tick;
    EXPECT_TRUE (tracker.shownPair.isEmpty());
    EXPECT_TRUE (tracker.step (&ab)) << "the 31st tick in a row";
    EXPECT_EQ (tracker.shownPair, ab);
    EXPECT_FALSE (tracker.step (&ab)) << "already shown";

    for (int tick = 1; tick <= 59; ++tick)
        ASSERT_FALSE (tracker.step (nullptr)) << tick;
    EXPECT_EQ (tracker.shownPair, ab);
    // The quiet time is twice the waiting time, so advice does not flicker when two tracks part
    // for a moment.
    EXPECT_TRUE (tracker.step (nullptr)) << "the 60th tick without a pair";
    EXPECT_TRUE (tracker.shownPair.isEmpty());

    // A pair found again resets the quiet count.
    stage::OverlapTracker again;
    for (int tick = 0; tick < 31; ++tick)
        again.step (&ab);
    for (int tick = 0; tick < 50; ++tick)
        again.step (nullptr);
    again.step (&ab);
    // The two quiet stretches add up to 100 ticks, well over 60. The advice survives because the
    // single tick between them starts the count again.
    for (int tick = 0; tick < 50; ++tick)
        again.step (nullptr);
    EXPECT_EQ (again.shownPair, ab);
}

TEST (StageOverlap, AlternatingPairsNeverBecomeAdvice)
{
    stage::OverlapTracker tracker;
    const stage::IdPair ab { "a", "b" }, ac { "a", "c" };
    for (int tick = 0; tick < 200; ++tick)
        EXPECT_FALSE (tracker.step (tick % 2 == 0 ? &ab : &ac));
    EXPECT_TRUE (tracker.shownPair.isEmpty());
    // A different pair puts the count at 0, not 1. That is why a steady pair needs 31 ticks, one
    // to set it and 30 to count.
    EXPECT_EQ (tracker.candidateTicks, 0);
}

TEST_F (StageFixture, RebuildsFollowTheSessionAndKeepState)
{
    addNode ("t1", "Drums");
    addNode ("bus", "Bus", true);
    addNode ("t2", "Bass");
    StageModel model (engineView);
    model.rebuild (session.tree);
    auto& items = Access::items (model);
    ASSERT_EQ (items.size(), 2u) << "a bus gets no item";
    EXPECT_EQ (items[0].id, "t1");
    EXPECT_EQ (items[1].id, "t2");
    // Far above the three ticks at which a reading is stale, so a new item follows its settings
    // until a count moves.
    EXPECT_EQ (items[0].staleTicks, 100);
    EXPECT_EQ (items[0].alpha, 0.6f);
    EXPECT_EQ (items[0].size, 0.3f);

    // Values no rebuild would produce by itself, so finding them again proves they were carried
    // over.
    items[1].height = 0.1f;
    items[1].staticHeight = 0.12f;
    items[1].analysed = true;
    items[1].lastCounter = 44;
    items[1].levelDb = -12.0f;
    // Drags the item at index 1, which is t2 at this point.
    model.startDrag (1, 0.3f);

    // A new track in front: t2 keeps its state, the drag ends.
    juce::ValueTree first (ids::TRACK);
    first.setProperty (ids::id, "t0", nullptr);
    first.setProperty (ids::pan, 0.7, nullptr);
    session.tree.addChild (first, 0, nullptr);
    model.rebuild (session.tree);
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].id, "t0");
    EXPECT_EQ (items[0].pan, 0.7f) << "a new item starts at its pan";
    EXPECT_EQ (items[2].id, "t2");
    // State is carried over by id: t2 was at index 1 and is now at 2.
    EXPECT_EQ (items[2].height, 0.1f);
    EXPECT_EQ (items[2].staticHeight, 0.12f);
    EXPECT_TRUE (items[2].analysed);
    EXPECT_EQ (items[2].lastCounter, 44);
    EXPECT_EQ (items[2].levelDb, -100.0f) << "the level starts afresh";
    // The drag is kept as an index, and index 1 now belongs to t1. Carrying on would move the
    // wrong track.
    EXPECT_EQ (Access::dragIndex (model), -1);
}

// The tick keeps what it read of each track's settings: every change is
// seen at the next tick, and a line is parsed again only when its text
// changed.
TEST_F (StageFixture, TheTickReadsEachChangeAndParsesOnlyChangedLines)
{
    auto guitar = addNode ("t1", "Guitar");
    // Two tracks with one id, to show further down that a tick does not look tracks up by id.
    auto first = addNode ("twin", "Twin A");
    auto second = addNode ("twin", "Twin B");
    StageModel model (engineView);
    model.rebuild (session.tree);
    auto& items = Access::items (model);
    ASSERT_EQ (items.size(), 3u);
    model.tick();
    EXPECT_EQ (items[0].settings.gainDb, 0.0);
    // A null pointer stands for no line, and the fixed pan applies.
    EXPECT_EQ (items[0].settings.panLine.points, nullptr);

    AutomationLine::writePoints (guitar, AutomationLine::Pan, { { 0.0, -1.0 }, { 10.0, 1.0 } }, nullptr);
    guitar.setProperty (ids::gainDb, -6.0, nullptr);
    model.tick();
    EXPECT_EQ (items[0].settings.gainDb, -6.0);
    // The address serves as a marker: the same pointer later means the points were kept, another
    // means the text was parsed again.
    const auto parsed = items[0].settings.panLine.points;
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->size(), 2u);

    // Other properties, and the same line written again: the points stay.
    guitar.setProperty (ids::reverbSend, -12.0, nullptr);
    guitar.setProperty (ids::mute, true, nullptr);
    model.tick();
    EXPECT_EQ (items[0].settings.reverbSend, -12.0);
    EXPECT_TRUE (items[0].settings.muted);
    EXPECT_EQ (items[0].settings.panLine.points, parsed);
    // Writes the text anew with equal content. It is the content that counts, not the fact that
    // the property was set.
    AutomationLine::writePoints (guitar, AutomationLine::Pan, { { 0.0, -1.0 }, { 10.0, 1.0 } }, nullptr);
    model.tick();
    EXPECT_EQ (items[0].settings.panLine.points, parsed) << "the same text";

    // Another line: parsed, and used.
    AutomationLine::writePoints (guitar, AutomationLine::Pan, { { 0.0, 0.5 } }, nullptr);
    model.tick();
    ASSERT_NE (items[0].settings.panLine.points, nullptr);
    EXPECT_NE (items[0].settings.panLine.points, parsed);
    // A line with a single point holds its value, so 3 seconds in the pan is still 0.5.
    EXPECT_EQ (stage::settingsTargets (items[0], 3.0).pan, 0.5f);
    AutomationLine::writePoints (guitar, AutomationLine::Pan, {}, nullptr);
    guitar.setProperty (ids::pan, -0.25, nullptr);
    model.tick();
    EXPECT_EQ (items[0].settings.panLine.points, nullptr) << "the line removed";
    EXPECT_EQ (stage::settingsTargets (items[0], 3.0).pan, -0.25f);

    // Two tracks of one id, and a track whose id changed: each item follows its own.
    second.setProperty (ids::gainDb, -20.0, nullptr);
    first.setProperty (ids::gainDb, -30.0, nullptr);
    // No rebuild follows, so the item still has the old id. It must read from the track node it
    // holds to see the new gain.
    guitar.setProperty (ids::id, "renamed", nullptr);
    guitar.setProperty (ids::gainDb, -9.0, nullptr);
    model.tick();
    EXPECT_EQ (items[1].settings.gainDb, -30.0);
    EXPECT_EQ (items[2].settings.gainDb, -20.0);
    EXPECT_EQ (items[0].settings.gainDb, -9.0);
}

TEST_F (StageFixture, OneTrackMeasuredPerTick)
{
    addFileTrack (writeTone ("low.wav", 60.0, 3.0), "Low");
    addNode ("empty", "Not loaded");
    addFileTrack (writeTone ("high.wav", 12000.0, 3.0), "High");
    StageModel model (engineView);
    model.rebuild (session.tree);
    auto& items = Access::items (model);
    ASSERT_EQ (items.size(), 3u);

    model.tick();
    EXPECT_TRUE (items[0].analysed);
    EXPECT_FALSE (items[2].analysed) << "one item per tick";
    EXPECT_LT (items[0].staticHeight, 0.15f);
    // The second tick passes over the track without audio and measures the next one, so a track
    // that fails to load does not hold up the others.
    model.tick();
    EXPECT_FALSE (items[1].analysed) << "without audio: tried again later";
    EXPECT_EQ (items[1].staticHeight, 0.5f);
    EXPECT_TRUE (items[2].analysed);
    EXPECT_GT (items[2].staticHeight, 0.8f);

    // While stopped the circles move toward the measured heights and the
    // fader's size; no level, no advice.
    for (int tick = 0; tick < 60; ++tick)
        model.tick();
    // Height moves 0.15 of the way each tick, so after 60 ticks about 0.85^60, or 0.00006, of the
    // distance is left.
    EXPECT_NEAR (items[0].height, items[0].staticHeight, 0.01f);
    EXPECT_NEAR (items[2].size, 0.5413043f, 0.001f);
    EXPECT_NEAR (items[2].alpha, 0.5f, 0.001f);
    EXPECT_EQ (items[2].levelDb, -100.0f);
    // Without a measurement the target is the item's own height, so it stays at the default.
    EXPECT_EQ (items[1].height, 0.5f);
    EXPECT_TRUE (model.getShownPair().isEmpty());
}

// The engine plays generated tracks on the virtual device: a track panned
// fully left, two tracks of the same sound in the middle.
// The tick keeps where each track's live analysis is, and looks again after
// a load: a track removed reads nothing, the same track added again reads
// its new engine track.
TEST_F (StageFixture, ATrackLoadedAgainIsReadFromItsNewEngineTrack)
{
    auto track = addFileTrack (writeTone ("t.wav", 300.0, 2.0), "T");
    const auto id = Session::getTrackId (track);
    StageModel model (engineView);
    model.rebuild (session.tree);
    auto& items = Access::items (model);
    engine.playing.store (true);
    model.tick();
    ASSERT_NE (controller.findRuntime (id), nullptr);
    // The item keeps an address inside the engine track to avoid a lookup on each tick. That
    // address is good only as long as this engine track lives.
    EXPECT_EQ (items[0].stageSource.readings, &controller.findRuntime (id)->engineTrack->stageAnalyser.getReadings());

    session.tree.removeChild (track, nullptr);
    // A tick without a rebuild: the item still exists though its track has left the session, and
    // the tick alone must drop the old address.
    model.tick();
    EXPECT_EQ (items[0].stageSource.readings, nullptr) << "removed";

    // The same node goes back in, so the item that still refers to it can pick up the new engine
    // track.
    session.tree.appendChild (track, nullptr);
    testing_support::pumpMessagesUntil ([&]
                                        {
        const auto* runtime = controller.findRuntime (id);
        // The runtime may exist before its engine track does, so both are waited for.
        return runtime != nullptr && runtime->engineTrack != nullptr; });
    model.tick();
    EXPECT_EQ (items[0].stageSource.readings, &controller.findRuntime (id)->engineTrack->stageAnalyser.getReadings()) << "loaded again";
    engine.playing.store (false);
}

TEST_F (StageFixture, LiveOnTheVirtualDevice)
{
    auto left = addFileTrack (writeTone ("left.wav", 300.0, 6.0), "Left");
    left.setProperty (ids::pan, -1.0, nullptr);
    auto a = addFileTrack (writeTone ("a.wav", 110.0, 6.0), "Bass");
    // The same pitch as the bass gives the same height, and both stay in the middle, so the two
    // overlap. The lower amplitude makes their levels differ.
    auto b = addFileTrack (writeTone ("b.wav", 110.0, 6.0, 0.2f), "Kick");
    StageModel model (engineView);
    model.rebuild (session.tree);
    const auto& items = model.getItems();
    ASSERT_EQ (items.size(), 3u);

    startPlaying();
    int shownAt = -1;
    // The limit of 90 ticks ends the loop when no advice comes; shownAt then stays -1 and the
    // assertion below fails.
    for (int tick = 0; tick < 90 && shownAt < 0; ++tick)
    {
        pumpTick();
        if (model.tick())
            shownAt = tick;
    }
    // Ticks count from 0 here, so the 31st is number 30. It may come later, as the circles first
    // have to move together.
    ASSERT_GE (shownAt, 30) << "advice only after 31 ticks with the pair";
    EXPECT_EQ (model.getShownPair().first, Session::getTrackId (a));
    EXPECT_EQ (model.getShownPair().second, Session::getTrackId (b));

    // Not exactly -1, because the circle approaches its target by a fraction on each tick.
    EXPECT_LT (items[0].pan, -0.95f) << "heard fully left";
    EXPECT_NEAR (items[1].pan, 0.0f, 0.02f);
    EXPECT_LT (items[1].width, 0.05f) << "a mono source is narrow";
    EXPECT_GT (items[1].levelDb, -25.0f);
    EXPECT_GT (items[1].levelDb, items[2].levelDb) << "the second is quieter";
    EXPECT_EQ (items[0].alpha > 0.9f, true) << "heard live";

    // Stopped: nothing new is read; the levels go, the advice stays two
    // seconds and is then cleared.
    device->stop();
    engine.playing.store (false);
    int clearedAt = -1;
    for (int tick = 0; tick < 100 && clearedAt < 0; ++tick)
        if (model.tick())
            clearedAt = tick;
    // The 60th tick without a pair, counted from 0. It comes out exactly because the first stopped
    // tick already has no audible pair.
    EXPECT_EQ (clearedAt, 59);
    EXPECT_TRUE (model.getShownPair().isEmpty());
    EXPECT_EQ (items[1].levelDb, -100.0f);
}
