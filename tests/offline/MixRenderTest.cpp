/*
 * Checks the rendered mix itself, held in memory as two float vectors. Helpers build clips and
 * requests in code, and render passes them to MixExporter::renderMix and bundles its result with
 * both channels. One test plays the same session through MixerEngine in a test rig and requires
 * identical samples; others compare renders with each other or with lengths and levels worked out
 * by hand. Tracks are shared pointers that carry processing state, so fullSession builds new ones
 * wherever two runs must not affect each other.
 */
#include "offline/MixExporter.h"

#include "dsp/Limiter.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double mixRate = 48000.0;

// The generator f is called with channel and frame index; the rate is a property of the clip and
// does not change what f receives.
std::shared_ptr<EngineTrack> track (int channels, int frames, std::function<float (int, int)> f, double rate = mixRate)
{
    return std::make_shared<EngineTrack> (enginetest::makeClip (channels, frames, std::move (f), rate));
}

// A constant signal makes gains easy to read: after a fade or a cut, a sample divided by the value
// is the gain at that frame.
std::shared_ptr<EngineTrack> dcTrack (int channels, int frames, float value)
{
    return track (channels, frames, [value] (int, int)
                  { return value; });
}

// Sends each track straight to the master with no ducking. The two index lists are sized before
// the move, because tracks is empty afterwards and would give them no entries.
ExportRequest requestFor (std::vector<std::shared_ptr<EngineTrack>> tracks)
{
    ExportRequest r;
    r.sampleRate = mixRate;
    r.trackOutputs.assign (tracks.size(), -1);
    r.duckSources.assign (tracks.size(), -1);
    r.tracks = std::move (tracks);
    return r;
}

// A small song that runs every stage: a vocal through its whole chain with
// automation and sends, a music track through a bus and ducked by the vocal,
// the bus with its own send, and the master chain with the limiter driven.
// Each call builds fresh tracks, as the mixer controller's copies would be.
// Automation gains are taken at chunk ends and ramped across each chunk, so
// with automation lines playback matches the render only in 1024-sample chunks.
ExportRequest fullSession (bool withAutomation)
{
    const int frames = (int) (1.5 * mixRate);
    // The fixed seed gives the same hiss on each call. Without it, two sessions built separately
    // would differ and the sample-exact comparisons would fail.
    juce::Random noise (7);
    std::vector<float> hiss ((size_t) frames);
    for (auto& x : hiss)
        x = 0.02f * (noise.nextFloat() - 0.5f);

    auto vocal = track (1, frames, [&hiss] (int, int i)
                        {
        const double t = i / mixRate;
        // A half sine over each half second: the vocal rises and falls back to silence three times
        // in the song, so the level-dependent stages get both loud and quiet input.
        const double env = std::sin (juce::MathConstants<double>::pi * std::fmod (t, 0.5) / 0.5);
        return (float) (0.6 * env * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)) + hiss[(size_t) i]; });
    // Ends 9000 frames before the vocal, so the vocal sets the song's length of 72000 frames. The
    // channels differ, 110 Hz left and 165 Hz right, which would show swapped or merged channels.
    auto music = track (2, frames - 9000, [] (int ch, int i)
                        { return (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * ch) * i / mixRate)); });
    // A track made from a rate alone has no clip; it serves as the bus.
    auto bus = std::make_shared<EngineTrack> (mixRate);

    GateSettings gate;
    gate.on = true;
    vocal->gateSlot.store (gate);
    EqSettings eq;
    eq.bands[1].gain = 4.0f;
    eq.bands[3].dynamic = true;
    vocal->eqSlot.store (eq);
    CompressorSettings comp;
    comp.on = true;
    vocal->compressorSlot.store (comp);
    DeEsserSettings deEss;
    deEss.on = true;
    vocal->deEsserSlot.store (deEss);
    SaturationSettings sat;
    sat.on = true;
    vocal->saturationSlot.store (sat);
    vocal->gain = 0.8f;
    vocal->pan = -0.3f;
    vocal->reverbSend = 0.3f;
    vocal->delaySend = 0.2f;
    auto automation = std::make_shared<TrackAutomation>();
    // The points lie at frames 0, 30000 and 50000, all inside the song, so the level moves for
    // much of it and then holds.
    automation->volume = { { 0, -6.0f }, { 30000, 0.0f }, { 50000, -3.0f } };
    if (withAutomation)
        vocal->setAutomation (automation);

    DuckSettings duck;
    duck.active = true;
    music->duckSlot.store (duck);
    bus->gain = 0.9f;
    bus->pan = 0.2f;
    bus->reverbSend = 0.1f;

    // The order matters, as routing goes by index: music (1) plays into the bus (2) and is ducked
    // by the vocal (0).
    auto r = requestFor ({ vocal, music, bus });
    r.trackOutputs = { -1, 2, -1 };
    r.duckSources = { -1, 0, -1 };
    r.masterGain = 1.2f;
    r.limiter.on = true;
    r.limiter.gain = 6.0f;
    r.multiband.on = true;
    r.imager.on = true;
    r.imager.width = 1.3f;
    r.masterEq.bands[2].gain = -2.0f;
    return r;
}

// Copies a request's master settings and routing into the playback engine. A setting that the
// render uses but this function leaves out would make playback differ from the render. The engine
// shares the request's track objects, so pass a session that is not being rendered as well.
void applyToEngine (MixerEngine& engine, const ExportRequest& r)
{
    engine.masterGain = r.masterGain;
    engine.setReverbSettings (r.reverb);
    engine.setLimiterSettings (r.limiter);
    engine.setDelaySettings (r.delay);
    engine.setImagerSettings (r.imager);
    engine.setMultibandSettings (r.multiband);
    engine.masterEqSlot.store (r.masterEq);
    engine.setTracks (r.tracks, r.trackOutputs, r.duckSources);
}

struct Rendered
{
    ExportResult result;
    std::vector<float> left, right;
};

// With no callback given, renderMix receives an empty std::function and runs to the end.
Rendered render (const ExportRequest& r, const ProgressCallback& progress = {})
{
    Rendered out;
    out.result = MixExporter::renderMix (r, progress, out.left, out.right);
    return out;
}
} // namespace

// Renders the full session, plays a second copy through the engine block by block and compares the
// two with no tolerance. Playback comes out later by the limiter's latency, which the render has
// already removed, so frame i of the render is matched with frame i + latency of playback.
TEST (MixRender, EqualsPlaybackSampleForSample)
{
    const auto songLength = (size_t) (1.5 * mixRate);
    const int latency = Limiter::latencySamples (mixRate);
    // The latency offset is right only with the limiter in the path, so the test stops here if the
    // session no longer turns it on.
    ASSERT_TRUE (fullSession (false).limiter.on);

    struct Case
    {
        int blockSize;
        bool automation;
    };
    const Case cases[] = { { 64, false }, { 512, false }, { 1024, false }, { 1024, true } };
    for (const auto& c : cases)
    {
        const auto session = fullSession (c.automation);
        const auto reference = render (session);
        ASSERT_EQ (reference.result.status, ExportResult::done) << reference.result.message;
        // The render copies feed no display; the render skips their meters.
        for (const auto& t : session.tracks)
        {
            EXPECT_EQ (t->stageAnalyser.getUpdateCount(), 0);
            EXPECT_EQ (t->peak[0].load(), 0.0f);
        }
        // The song has 72000 frames, so the render must exceed 120000, more than a second of tail.
        ASSERT_GT (reference.left.size(), songLength + (size_t) mixRate) << "the reverb tail is kept";

        virtualaudio::Config config;
        config.blockSize = c.blockSize;
        enginetest::Rig rig (config);
        // A newly built session, because the tracks of the first one have already been through a
        // render.
        applyToEngine (rig.engine, fullSession (c.automation));
        // Playback that is already running with settled gains, as a render starts.
        rig.engine.wasPlaying = true;
        rig.engine.snapGains = true;
        ASSERT_FALSE (rig.engine.play());

        // The transport stops at the first chunk past the song whose tail is
        // quiet, so the very end depends on the chunk size; all before it matches.
        std::vector<float> left, right;
        // The 60 second limit ends the loop if the tail never becomes quiet enough for the
        // transport to stop.
        while (rig.engine.playing.load() && left.size() < 60 * (size_t) mixRate)
        {
            const auto out = rig.pump (c.blockSize);
            left.insert (left.end(), out[0].begin(), out[0].end());
            right.insert (right.end(), out[1].begin(), out[1].end());
        }
        // The first latency frames of playback have no partner in the render, so they are taken
        // off its length before the shorter one is chosen.
        const size_t common = std::min (reference.left.size(), left.size() - (size_t) latency);
        EXPECT_GT (common, songLength + (size_t) mixRate) << "block size " << c.blockSize;
        // At most a part of one 1024-frame chunk of the render may stay uncompared; a larger gap
        // would mean that playback stopped too early.
        EXPECT_LT (reference.left.size() - common, 1024u) << "block size " << c.blockSize;

        // Differences are gathered and reported once per case, as one check per frame would flood
        // the output. SIZE_MAX in the message means that no frame differed.
        size_t mismatches = 0, first = SIZE_MAX;
        float maxDiff = 0.0f;
        for (size_t i = 0; i < common; ++i)
        {
            if (reference.left[i] != left[i + (size_t) latency] || reference.right[i] != right[i + (size_t) latency])
            {
                ++mismatches;
                first = std::min (first, i);
                maxDiff = std::max ({ maxDiff, std::abs (reference.left[i] - left[i + (size_t) latency]), std::abs (reference.right[i] - right[i + (size_t) latency]) });
            }
        }
        EXPECT_EQ (mismatches, 0u) << "block size " << c.blockSize << (c.automation ? " with automation" : "")
                                   << ", first at frame " << first << ", largest difference " << maxDiff;
    }
}

// Checks that a dry song is neither padded nor cut, and that a sounding tail extends it within
// limits.
TEST (MixRender, LengthFollowsTheSongAndItsTail)
{
    const int frames = 24000;
    struct Case
    {
        const char* name;
        bool limiter;
        bool ringing; // a loud tone into the reverb instead of a click
        size_t minFrames, maxFrames;
    };
    // The tail case accepts 120000 to 408000 frames: the song's 24000 plus two to eight seconds.
    // The dry cases have equal limits, so a single extra frame fails.
    const Case cases[] = {
        { "dry song", false, false, (size_t) frames, (size_t) frames },
        { "dry song through the limiter", true, false, (size_t) frames, (size_t) frames },
        // The default reverb (1.8 s decay) rings on for a few seconds.
        { "reverb tail", false, true, (size_t) frames + 2 * (size_t) mixRate, (size_t) frames + 8 * (size_t) mixRate },
    };
    for (const auto& c : cases)
    {
        // The tone, about 993 Hz, lasts to the song's end, so the reverb is still being fed when
        // the song stops. The click is one frame of 0.5 followed by silence.
        auto source = c.ringing ? track (2, frames, [] (int, int i)
                                         { return 0.5f * (float) std::sin (0.13 * i); })
                                : track (2, frames, [] (int, int i)
                                         { return i == 0 ? 0.5f : 0.0f; });
        source->reverbSend = c.ringing ? 1.0f : 0.0f;
        auto r = requestFor ({ source });
        r.limiter.on = c.limiter;
        const auto out = render (r);
        ASSERT_EQ (out.result.status, ExportResult::done) << c.name;
        EXPECT_GE (out.left.size(), c.minFrames) << c.name;
        EXPECT_LE (out.left.size(), c.maxFrames) << c.name;
        EXPECT_EQ (out.left.size(), out.right.size()) << c.name;
        EXPECT_DOUBLE_EQ (out.result.seconds, (double) out.left.size() / mixRate) << c.name;
        // renderMix writes no file and leaves the file rate at 0; MixExporter::run reports it.
        EXPECT_EQ (out.result.sampleRate, 0) << c.name;

        if (! c.ringing)
        {
            // The limiter's look-ahead is taken off: the click stays on frame 0.
            const auto loudest = std::max_element (out.left.begin(), out.left.end(),
                                                   [] (float a, float b)
                                                   { return std::abs (a) < std::abs (b); });
            // max_element returns the first of equal maxima, so 0 means that no later frame is
            // louder than the click.
            EXPECT_EQ (loudest - out.left.begin(), 0) << c.name;
            EXPECT_NEAR (out.left[0], 0.5f, 1.0e-4f) << c.name;
        }
    }
}

// Uses a steady 0.5 so that length and fade gain can be read straight from the samples. A fade is
// expected only where the range cuts through sound: not at frame 0, and not where a dry song ends
// by itself.
TEST (MixRender, RangeIsCutWithEdgeFades)
{
    const int songFrames = 3 * (int) mixRate;
    const int fade = 240; // 5 ms
    struct Case
    {
        const char* name;
        std::int64_t start, end;
        bool tail; // a tone at the song's end rings on in the reverb
        std::int64_t frames;
        bool fadeIn, fadeOut;
    };
    // The last case takes its end from the block size. The end has to lie after frame 48000 and
    // before the song's end at 144000, so renderBlockFrames must stay above 4000 and below 12000
    // for these expectations to hold.
    const Case cases[] = {
        { "1 s to 2 s", 48000, 96000, false, 48000, true, true },
        { "from the start", 0, 48000, false, 48000, false, true },
        { "past the end of a dry song", 96000, 400000, false, songFrames - 96000, true, false },
        { "to the song's end with a tail after it", 96000, songFrames, true, songFrames - 96000, true, true },
        { "negative start counts from 0", -500, 1000, false, 1000, false, true },
        { "ending where a render block ends", 48000, 12 * MixExporter::renderBlockFrames, false,
          12 * MixExporter::renderBlockFrames - 48000, true, true },
    };
    for (const auto& c : cases)
    {
        std::vector<std::shared_ptr<EngineTrack>> tracks { dcTrack (2, songFrames, 0.5f) };
        if (c.tail)
        {
            // Sounds only in the last tenth of a second, after frame 139200, so the start of the
            // range at 96000 still holds the steady 0.5 alone.
            auto tone = track (2, songFrames, [] (int, int i)
                               { return i > 2.9 * mixRate ? 0.3f * (float) std::sin (0.13 * i) : 0.0f; });
            tone->reverbSend = 1.0f;
            tracks.push_back (tone);
        }
        auto r = requestFor (tracks);
        r.rangeStart = c.start;
        r.rangeEnd = c.end;
        const auto out = render (r);
        ASSERT_EQ (out.result.status, ExportResult::done) << c.name;
        ASSERT_EQ ((std::int64_t) out.left.size(), c.frames) << c.name;
        const auto n = out.left.size();

        for (const auto* v : { &out.left, &out.right })
        {
            const auto& x = *v;
            // The source is never zero, so an exact zero at an edge can only come from a fade, and
            // a non-zero edge shows that there was none.
            EXPECT_EQ (x[0] == 0.0f, c.fadeIn) << c.name;
            EXPECT_EQ (x[n - 1] == 0.0f, c.fadeOut) << c.name;
            // Linear over 240 frames where only the steady 0.5 plays.
            const float expectFirst = c.fadeIn ? 0.25f : 0.5f;
            // Halfway through the fade, at frame 120 of 240, the gain is 0.5 and the sample 0.25.
            // At frame 240 the full 0.5 is back.
            EXPECT_NEAR (x[fade / 2], expectFirst, 1.0e-6f) << c.name;
            EXPECT_NEAR (x[fade], 0.5f, 1.0e-6f) << c.name;
            // With a tail the tone lies on top of the steady level at the end, so the halfway
            // value is not known there; the zero on the last frame is still checked.
            if (! c.tail)
            {
                const float expectLast = c.fadeOut ? 0.25f : 0.5f;
                EXPECT_NEAR (x[n - 1 - fade / 2], expectLast, 1.0e-6f) << c.name;
            }
        }
    }
}

TEST (MixRender, RangeLoudnessIsMeasuredOnTheRangeAlone)
{
    // Loud for two seconds, then 20 dB quieter; a range inside the quiet half
    // reads like a song made only of the quiet part.
    auto sine = [] (float level)
    {
        // Captures level by value, because the returned generator outlives the call that made it.
        return [level] (int, int i)
        {
            return level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / mixRate);
        };
    };
    auto loudThenQuiet = track (2, 4 * (int) mixRate, [&] (int ch, int i)
                                { return sine (i < 2 * (int) mixRate ? 0.5f : 0.05f) (ch, i); });
    auto r = requestFor ({ loudThenQuiet });
    // The range covers frames 120000 to 168000. The loud part ends at 96000, so half a second of
    // quiet tone lies between them.
    r.rangeStart = (std::int64_t) (2.5 * mixRate);
    r.rangeEnd = (std::int64_t) (3.5 * mixRate);
    const auto range = render (r);

    const auto quietOnly = render (requestFor ({ track (2, (int) mixRate, sine (0.05f)) }));
    const auto whole = render (requestFor ({ loudThenQuiet }));
    ASSERT_EQ (range.result.status, ExportResult::done);
    EXPECT_NEAR (range.result.integratedLoudness, quietOnly.result.integratedLoudness, 0.2);
    // Averaging the energy of both halves already puts the whole song about 17 dB above its quiet
    // part, so 10 dB separates the two readings clearly.
    EXPECT_GT (whole.result.integratedLoudness, range.result.integratedLoudness + 10.0);
    // A 1 kHz sine's inter-sample peaks are barely above its samples.
    EXPECT_NEAR (quietOnly.result.peak, 20.0 * std::log10 (0.05), 0.01);
    // The sample peak is 20 log10 (0.05) = -26.02 dB, and the true peak has to stay within 0.2 dB
    // of it.
    EXPECT_NEAR (quietOnly.result.truePeak, quietOnly.result.peak, 0.2);
}

// Feeds a constant 1.5, above full scale, to each format. The MP3 formats count as clipping here
// too; only the float WAV can hold such samples.
TEST (MixRender, OnlyIntegerFormatsReportClipping)
{
    const int formats[] = { ExportFormat::wav16, ExportFormat::wav24, ExportFormat::wavFloat, ExportFormat::mp3_320, ExportFormat::mp3_192 };
    for (const int format : formats)
    {
        auto r = requestFor ({ dcTrack (2, 4800, 1.5f) });
        r.format = format;
        const auto out = render (r);
        ASSERT_EQ (out.result.status, ExportResult::done);
        EXPECT_EQ (out.result.clipped, format != ExportFormat::wavFloat) << format;
        // The peak is reported as rendered, +3.52 dB, not capped at 0 dB, and is the same for all
        // five formats.
        EXPECT_NEAR (out.result.peak, 20.0 * std::log10 (1.5), 1.0e-4) << format;
    }
}

// Changes one thing per case in a valid request of 4800 frames, then checks status, message,
// outputs and progress. Status 1 is cancelled, 2 is failed.
TEST (MixRender, FailuresAndCancel)
{
    struct Case
    {
        const char* name;
        std::function<void (ExportRequest&)> change;
        const char* cancelAt; // stage text whose first report answers false
        int status;
        const char* message;
    };
    const char* const nothing = "There is nothing to export.";
    // A range starting at 4800 is already past the last frame, 4799. A range from -100 to 0 has no
    // frames left once its start counts from 0. A range end of 2^50 frames would need 4 PiB of
    // floats per channel, so it must end in a message and not in an escaping exception.
    const Case cases[] = {
        { "no sample rate", [] (ExportRequest& r)
          { r.sampleRate = 0.0; },
          nullptr, 2, nothing },
        { "no tracks", [] (ExportRequest& r)
          { r.tracks.clear(); },
          nullptr, 2, nothing },
        { "only a bus", [] (ExportRequest& r)
          { r.tracks = { std::make_shared<EngineTrack> (mixRate) }; },
          nullptr, 2, nothing },
        { "a track without regions", [] (ExportRequest& r)
          { r.tracks[0]->setRegions ({}); },
          nullptr, 2, nothing },
        { "range starts at the song's end", [] (ExportRequest& r)
          { r.rangeStart = 4800; r.rangeEnd = 9600; },
          nullptr, 2,
          "The selected range starts after the end of the song." },
        { "range ends before the song starts", [] (ExportRequest& r)
          { r.rangeStart = -100; r.rangeEnd = 0; },
          nullptr, 2, nothing },
        { "range longer than memory", [] (ExportRequest& r)
          { r.rangeEnd = (std::int64_t) 1 << 50; },
          nullptr, 2,
          "There is not enough memory for a mix of this length." },
        { "cancelled while mixing", {}, "Mixing...", 1, "" },
        { "cancelled while measuring", {}, "Measuring the true peak...", 1, "" },
    };
    for (const auto& c : cases)
    {
        auto r = requestFor ({ dcTrack (2, 4800, 0.5f) });
        // The two cancel cases leave change empty, and calling an empty std::function would throw.
        if (c.change)
            c.change (r);

        std::vector<std::pair<double, std::string>> reports;
        ProgressCallback progress = [&] (double f, const char* text)
        {
            reports.emplace_back (f, text);
            return c.cancelAt == nullptr || std::string (text) != c.cancelAt;
        };
        // The outputs start with one sample, so finding them empty proves that a failed render
        // cleared them. They are not checked after a cancel.
        std::vector<float> left { 1.0f }, right { 1.0f };
        const auto result = MixExporter::renderMix (r, progress, left, right);
        EXPECT_EQ (result.status, c.status) << c.name;
        EXPECT_EQ (result.message, c.message) << c.name;
        if (c.status == 2)
        {
            EXPECT_TRUE (left.empty() && right.empty()) << c.name;
        }

        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_GE (reports[i].first, reports[i - 1].first) << c.name;
        // A request refused early may report no progress at all, and back() on an empty vector is
        // undefined.
        if (! reports.empty())
        {
            EXPECT_LE (reports.back().first, 1.0) << c.name;
        }
    }
}

// Very long delay times must all act like the longest echo that fits the ring, with the same
// samples and the same length.
TEST (MixRender, DelayTimesBeyondTheRingKeepTheirTail)
{
    // The ring holds 131072 samples at 48 kHz: every time from about 2.73 s
    // on gives the longest echo. It sounds before the song ends, and the tail
    // is kept for 2048 samples and 1.25 such echo times after that.
    const int frames = 3 * (int) mixRate;
    // 131067 samples are 2730.6 ms at 48 kHz, so the 3000 ms reference is already at the limit.
    // The song's 144000 frames are longer than that, which puts the echo inside the song.
    const int longestEcho = 131072 - 5;
    auto renderWithTime = [&] (float ms)
    {
        auto click = track (2, frames, [] (int, int i)
                            { return i == 0 ? 0.5f : 0.0f; });
        click->delaySend = 1.0f;
        auto r = requestFor ({ click });
        r.delay.time = ms;
        // Without feedback the click gives a single echo, so the length does not depend on repeats
        // dying away.
        r.delay.feedback = 0.0f;
        return render (r);
    };
    const auto reference = renderWithTime (3000.0f);
    ASSERT_EQ (reference.result.status, ExportResult::done);
    // The kept tail predicts about 144000 + 2048 + 163834 = 309882 frames, above the 262134 asked
    // for here. The song alone would fall short.
    ASSERT_GT (reference.left.size(), (size_t) longestEcho * 2);
    // Converted to samples, these times go far beyond integer ranges: 2.8e9 ms is 1.3e11 samples
    // and 1e30 ms exceeds 64 bits. Converting such a float to an integer is undefined in C++, so
    // the limit has to be applied before the conversion.
    for (const float ms : { 1.0e30f, std::numeric_limits<float>::infinity(), 1.0e10f, 2.8e9f, 5000.0f })
    {
        SCOPED_TRACE (ms);
        const auto out = renderWithTime (ms);
        ASSERT_EQ (out.result.status, ExportResult::done);
        ASSERT_EQ (out.left.size(), reference.left.size());
        // Vector equality also rejects NaN, which never equals itself, so an infinite time cannot
        // spoil both mixes unnoticed.
        EXPECT_TRUE (out.left == reference.left && out.right == reference.right);
    }
}

TEST (MixRender, RenderingARequestAgainGivesTheSameMix)
{
    // Loudness matching renders one request several times: the track chains
    // start each render as they started the first.
    for (const bool automation : { false, true })
    {
        SCOPED_TRACE (automation ? "with automation" : "without automation");
        // The request is passed as const, but its tracks are shared pointers, so state left in
        // them by the first render would reach the second.
        const auto session = fullSession (automation);
        const auto first = render (session);
        const auto second = render (session);
        // A newly built session is compared as well, to show that the first render of used and
        // unused tracks agree.
        const auto fresh = render (fullSession (automation));
        ASSERT_EQ (first.result.status, ExportResult::done);
        ASSERT_EQ (second.result.status, ExportResult::done);
        size_t differing = 0;
        // The count runs over the shorter length to stay inside both vectors; a difference in
        // length is caught by the whole-vector comparison after it.
        for (size_t i = 0; i < std::min (first.left.size(), second.left.size()); ++i)
            differing += first.left[i] != second.left[i] || first.right[i] != second.right[i];
        EXPECT_EQ (differing, 0u);
        EXPECT_TRUE (second.left == first.left && second.right == first.right);
        EXPECT_TRUE (fresh.left == first.left && fresh.right == first.right);
        EXPECT_EQ (second.result.integratedLoudness, first.result.integratedLoudness);
    }
}

// A render that keeps its mix, or is asked to mix ahead, renders some tracks'
// chunks on a second thread while the first sums every track in its place:
// the one-thread mix, bit for bit, with buses, ducking, sends, solo and mute,
// and a stop at any point ends both threads.
TEST (MixRender, TracksOnASecondThreadGiveTheOneThreadMix)
{
    // More music tracks after the full session's three: each with its EQ and
    // sends, every other one through the bus, the last ducked under the first.
    auto more = [] (ExportRequest& r)
    {
        const int frames = (int) (1.2 * mixRate);
        // Taken before the loop adds anything, so it is the index of the first new track: 3 after
        // the full session.
        const auto first = (int) r.tracks.size();
        for (int i = 0; i < 4; ++i)
        {
            auto t = track (2, frames, [i] (int ch, int n)
                            { return (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * (150.0 + 70.0 * i + 5.0 * ch) * n / mixRate)); });
            EqSettings eq;
            eq.bands[2].gain = 2.0f + (float) i;
            t->eqSlot.store (eq);
            t->reverbSend = 0.2f;
            t->delaySend = 0.1f * (float) i;
            DuckSettings duck;
            duck.active = i == 3;
            t->duckSlot.store (duck);
            r.tracks.push_back (t);
            // Added tracks 3 and 5 play into the bus at index 2, while 4 and 6 go straight to the
            // master. Track 6 is ducked by track 3. The lists must grow together, as an index
            // means the same track in each.
            r.trackOutputs.push_back (i % 2 == 0 ? 2 : -1);
            r.duckSources.push_back (i == 3 ? first : -1);
        }
    };
    struct Case
    {
        const char* name;
        bool automation;
        std::function<void (ExportRequest&)> change;
        bool stops = true; // runs long enough to be stopped at its 20th report
    };
    // Track 4 is an added track with no bus, track 3 plays into the bus and also ducks track 6,
    // and track 2 is the bus itself, so mute and solo are tried at different places in the
    // routing. The last case replaces the whole request with a song of 4800 frames.
    const Case cases[] = {
        { "the full session", false, {} },
        { "with automation", true, {} },
        { "seven tracks", true, more },
        { "one muted", false, [&] (ExportRequest& r)
          { more (r); r.tracks[4]->mute = true; } },
        { "a track soloed", false, [&] (ExportRequest& r)
          { more (r); r.tracks[3]->solo = true; } },
        { "the bus soloed", false, [&] (ExportRequest& r)
          { more (r); r.tracks[2]->solo = true; } },
        { "reverb and delay on", true, [&] (ExportRequest& r)
          { more (r); r.reverb.on = true; r.delay.on = true; } },
        { "a song shorter than a block", false, [] (ExportRequest& r)
          { r = requestFor ({ dcTrack (2, 4800, 0.5f) }); },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Builds new tracks on each call, so no render here starts from tracks that another one,
        // finished or stopped, has used.
        auto session = [&]
        {
            auto r = fullSession (c.automation);
            if (c.change)
                c.change (r);
            return r;
        };
        // The reference: neither a kept mix nor mixing ahead is asked for, so it is rendered on
        // one thread.
        const auto plain = render (session());
        ASSERT_EQ (plain.result.status, ExportResult::done);
        // Keeping the mix, or only mixing ahead.
        for (const bool keep : { true, false })
        {
            SCOPED_TRACE (keep ? "kept" : "mixed ahead");
            MixExporter::KeptMix kept;
            Rendered split;
            // The fourth argument receives the kept mix, or is null to keep none; the last one
            // asks for mixing ahead and stays true in both passes.
            split.result = MixExporter::renderMix (session(), {}, split.left, split.right, keep ? &kept : nullptr, true);
            ASSERT_EQ (split.result.status, ExportResult::done);
            // Stops on a length difference before the loop below, which indexes both mixes by the
            // plain one's length.
            ASSERT_EQ (split.left.size(), plain.left.size());
            size_t differing = 0;
            for (size_t i = 0; i < plain.left.size(); ++i)
                differing += split.left[i] != plain.left[i] || split.right[i] != plain.right[i];
            EXPECT_EQ (differing, 0u);
            EXPECT_EQ (split.result.integratedLoudness, plain.result.integratedLoudness);
            EXPECT_EQ (split.result.truePeak, plain.result.truePeak);
            EXPECT_EQ (split.result.peak, plain.result.peak);
            // With keep off, kept was never passed on and has to stay empty; with keep on it must
            // hold samples.
            EXPECT_EQ (kept.left.empty(), ! keep);

            // Stopped at the first report, within the first block, and later.
            for (const int reports : { 1, 2, 5, 20 })
            {
                // The short song is stopped only at its first report, as it may finish before a
                // later one.
                if (! c.stops && reports > 1)
                    continue;
                // The callback returns false once told reaches reports: with 1 the very first call
                // stops the render, with 20 the first 19 let it continue.
                int told = 0;
                std::vector<float> l, r;
                MixExporter::KeptMix stopped;
                const auto result = MixExporter::renderMix (
                    session(), [&] (double, const char*)
                    { return ++told < reports; },
                    l, r, keep ? &stopped : nullptr, true);
                // The output vectors and the kept mix are destroyed at the end of this pass, so
                // both threads must have finished with them when renderMix returns.
                EXPECT_EQ (result.status, ExportResult::cancelled) << reports << " reports";
            }
        }
    }
}
