// Rules every effect of a track chain keeps: no allocation while processing,
// untouched audio when off or neutral, and recovery from non-finite input.
#include "DspTestSupport.h"
#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/Ducker.h"
#include "dsp/Equaliser.h"
#include "dsp/NoiseGate.h"
#include "dsp/Saturator.h"
#include "dsp/StereoImager.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

using namespace dsptest;

namespace
{
// Off keeps the sound-changing values of busy and clears only the switch, so a move from busy to
// off starts from an effect that was really at work. Neutral leaves the switch on and instead sets
// the values that make the effect do nothing.
enum class Mode
{
    busy, // on, with settings that change the sound
    off,
    neutral, // on, with settings that change nothing
};

// A common face over effect classes whose settings types differ, so that one loop can drive them
// all. The tests call prepare first, then configure, then process, which works in place on the
// channels it is given.
struct TestEffect
{
    virtual ~TestEffect() = default;
    virtual void prepare (double rate) = 0;
    virtual void configure (Mode mode) = 0;
    virtual void process (float* const* ch, int numChannels, int n) = 0;
    virtual bool hasNeutral() const { return true; }
};

// Adapts one effect class through three functions that the make functions below fill in. All three
// must be set before configure or process is called, because calling an empty std::function
// throws. The effect is held by value, so each wrapper has state of its own.
template <typename Effect, typename Settings>
struct Wrapped : TestEffect
{
    // Builds a complete settings object on each call, so nothing of the previous mode carries over
    // into the next.
    std::function<Settings (Mode)> settingsFor;
    std::function<void (Effect&, const Settings&)> apply;
    std::function<void (Effect&, float* const*, int, int)> run;
    bool neutralExists = true;
    Effect effect;

    void prepare (double rate) override { effect.prepare (rate); }
    void configure (Mode mode) override { apply (effect, settingsFor (mode)); }
    void process (float* const* ch, int nc, int n) override { run (effect, ch, nc, n); }
    bool hasNeutral() const override { return neutralExists; }
};

// The name only labels failures. The make function returns a fresh effect on each call, which the
// recovery test needs in order to run two instances side by side.
struct EffectCase
{
    const char* name;
    std::function<std::unique_ptr<TestEffect>()> make;
};

std::unique_ptr<TestEffect> makeCompressor()
{
    auto w = std::make_unique<Wrapped<Compressor, CompressorSettings>>();
    w->settingsFor = [] (Mode m)
    {
        CompressorSettings s;
        s.on = m != Mode::off;
        // The test noise reaches 0.5, about -6 dB, so much of it lies far above this threshold and
        // the compressor has work to do.
        s.threshold = -30.0f;
        s.makeup = 3.0f;
        // A ratio of 1 leaves levels above the threshold as they are, but the makeup gain would
        // still raise the audio, so both have to be reset.
        if (m == Mode::neutral)
        {
            s.ratio = 1.0f;
            s.makeup = 0.0f;
        }
        return s;
    };
    w->apply = [] (Compressor& c, const CompressorSettings& s)
    { c.setSettings (s); };
    w->run = [] (Compressor& c, float* const* ch, int nc, int n)
    { c.process (ch, nc, n); };
    return w;
}

std::unique_ptr<TestEffect> makeGate()
{
    auto w = std::make_unique<Wrapped<NoiseGate, GateSettings>>();
    w->settingsFor = [] (Mode m)
    {
        GateSettings s;
        s.on = m != Mode::off;
        // Set just below the peak of the test noise: -7 dB is about 0.447 and the noise reaches
        // 0.5, so only about a tenth of the samples in a channel lie above it.
        s.threshold = -7.0f;
        s.hold = 1.0f;
        s.release = 5.0f;
        // With a range of 0 a closed gate takes nothing off, so the audio passes whether or not
        // the threshold is reached.
        if (m == Mode::neutral)
            s.range = 0.0f;
        return s;
    };
    w->apply = [] (NoiseGate& g, const GateSettings& s)
    { g.setSettings (s); };
    w->run = [] (NoiseGate& g, float* const* ch, int nc, int n)
    { g.process (ch, nc, n); };
    return w;
}

std::unique_ptr<TestEffect> makeDeEsser()
{
    auto w = std::make_unique<Wrapped<DeEsser, DeEsserSettings>>();
    w->settingsFor = [] (Mode m)
    {
        DeEsserSettings s;
        s.on = m != Mode::off;
        s.freq = 2000.0f;
        s.threshold = -40.0f;
        // The detector still sees audio above its threshold here; it is the range of 0 that leaves
        // no reduction to apply.
        if (m == Mode::neutral)
            s.range = 0.0f;
        return s;
    };
    w->apply = [] (DeEsser& d, const DeEsserSettings& s)
    { d.setSettings (s); };
    w->run = [] (DeEsser& d, float* const* ch, int nc, int n)
    { d.process (ch, nc, n); };
    return w;
}

// Five bands on, two of them dynamic.
EqSettings busyEq()
{
    EqSettings s;
    // Only this band needs its switch set. The other four are on by default and idle at 0 dB until
    // they are given a gain.
    s.bands[0].on = true;
    s.bands[1].gain = 4.0f;
    s.bands[2].gain = -6.0f;
    s.bands[2].dynamic = true;
    s.bands[3].gain = 3.0f;
    s.bands[3].dynamic = true;
    s.bands[3].threshold = -40.0f;
    s.bands[4].gain = -2.0f;
    return s;
}

std::unique_ptr<TestEffect> makeEqualiser()
{
    auto w = std::make_unique<Wrapped<Equaliser, EqSettings>>();
    w->settingsFor = [] (Mode m)
    {
        auto s = busyEq();
        if (m == Mode::off)
            s.on = false;
        // Replaces the busy settings as a whole, since the defaults leave every band without
        // effect.
        if (m == Mode::neutral)
            s = EqSettings();
        return s;
    };
    w->apply = [] (Equaliser& e, const EqSettings& s)
    { e.update (s); };
    w->run = [] (Equaliser& e, float* const* ch, int nc, int n)
    { e.process (ch, nc, n); };
    return w;
}

// The ducker is keyed by its own input, as the engine would key it by
// another track's largest sample.
std::unique_ptr<TestEffect> makeDucker()
{
    auto w = std::make_unique<Wrapped<Ducker, DuckSettings>>();
    // Allocated here rather than in run, so that the allocation test does not count it. It holds
    // 1024 samples, the longest block any test passes; a longer block would write past its end.
    // Shared ownership lets the lambda be copied, as std::function requires, and keeps the buffer
    // alive as long as the wrapper.
    auto key = std::make_shared<std::vector<float>> (1024);
    w->settingsFor = [] (Mode m)
    {
        DuckSettings s;
        s.active = m != Mode::off;
        s.amount = m == Mode::neutral ? 0.0f : 8.0f;
        return s;
    };
    w->apply = [] (Ducker& d, const DuckSettings& s)
    { d.setSettings (s); };
    w->run = [key] (Ducker& d, float* const* ch, int nc, int n)
    {
        // The key has to be taken before process is called, because that call overwrites the same
        // channels.
        for (int i = 0; i < n; ++i)
            (*key)[(size_t) i] = std::max (std::fabs (ch[0][i]), nc > 1 ? std::fabs (ch[1][i]) : 0.0f);
        d.process (ch, nc, n, key->data());
    };
    return w;
}

// Every saturator setting changes the sound, so it has no neutral case.
std::unique_ptr<TestEffect> makeSaturator()
{
    auto w = std::make_unique<Wrapped<Saturator, SaturationSettings>>();
    // This makes the pass-through test skip the neutral mode. The allocation test still asks for
    // neutral and then simply gets the sound-changing settings again.
    w->neutralExists = false;
    w->settingsFor = [] (Mode m)
    {
        SaturationSettings s;
        s.on = m != Mode::off;
        s.colour = 0.5f;
        return s;
    };
    w->apply = [] (Saturator& sat, const SaturationSettings& s)
    { sat.setParameters (s); };
    w->run = [] (Saturator& sat, float* const* ch, int nc, int n)
    { sat.process (ch, nc, n); };
    return w;
}

std::unique_ptr<TestEffect> makeImager()
{
    auto w = std::make_unique<Wrapped<StereoImager, ImagerSettings>>();
    w->settingsFor = [] (Mode m)
    {
        ImagerSettings s;
        s.on = m != Mode::off;
        // Both values have to be at rest for neutral: a width of 1 alone would still leave the
        // bass being narrowed.
        s.width = m == Mode::neutral ? 1.0f : 1.7f;
        s.bassMono = m == Mode::neutral ? 0.0f : 150.0f;
        return s;
    };
    w->apply = [] (StereoImager& im, const ImagerSettings& s)
    { im.setSettings (s); };
    // The channel count is ignored and ch[1] is always used, so the imager must be given two
    // channels.
    w->run = [] (StereoImager& im, float* const* ch, int, int n)
    { im.process (ch[0], ch[1], n); };
    return w;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<EffectCase>& effectCases()
{
    static const std::vector<EffectCase> cases {
        { "noise gate", makeGate },
        { "equaliser", makeEqualiser },
        { "de-esser", makeDeEsser },
        { "compressor", makeCompressor },
        { "saturator", makeSaturator },
        { "ducker", makeDucker },
        { "stereo imager", makeImager },
    };
    return cases;
}

// The same seed gives the same samples in each run. Left and right are drawn in turn from one
// generator, so the channels differ and a mix-up between them would show.
Stereo noise (int n, unsigned seed, float level = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    Stereo s (n);
    for (int i = 0; i < n; ++i)
    {
        s.left[(size_t) i] = dist (rng);
        s.right[(size_t) i] = dist (rng);
    }
    return s;
}
} // namespace

// Counts heap calls over eight blocks for each effect, rate and block size. Preparing, the first
// configure and the test signal come before the trap and are not counted.
TEST (EffectContract, ProcessingNeverAllocates)
{
    const int blockSizes[] = { 1, 64, 512, 1024 };
    for (const auto& c : effectCases())
        for (double rate : rates)
            for (int block : blockSizes)
            {
                SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " in blocks of " << block);
                auto fx = c.make();
                fx->prepare (rate);
                fx->configure (Mode::busy);
                auto s = noise (8 * 1024, 1);
                const Mode sequence[] = { Mode::busy, Mode::off, Mode::neutral, Mode::busy };
                std::uint64_t allocations = 0;
                int pos = 0;
                for (int round = 0; round < 8; ++round)
                {
                    float* ch[2] = { s.left.data() + pos, s.right.data() + pos };
                    // The wrap keeps pos + block within the signal. With 8192 samples and blocks
                    // of 1024, pos runs from 0 to 6144 and then returns to 0, since 7168 % 7168 is
                    // 0.
                    pos = (pos + block) % (s.size() - block);
                    testing_support::ScopedAllocTrap trap;
                    // Settings change inside the trap, so configure must not allocate either.
                    // Rounds 1, 3, 5 and 7 pick entries 0 to 3, that is busy, off, neutral and
                    // busy, and the even rounds process with settings left as they were.
                    if (round % 2 == 1)
                        fx->configure (sequence[(round / 2) % 4]);
                    fx->process (ch, 2, block);
                    // Read while the trap is still alive. The expectation comes after the loop, so
                    // that whatever the test framework allocates is not counted.
                    allocations += trap.allocations() + trap.frees();
                }
                EXPECT_EQ (allocations, 0u);
            }
}

// Once an effect is switched off and its fade has run, or runs at settings
// that change nothing, the audio passes bit for bit.
TEST (EffectContract, OffOrNeutralPassesAudioUntouched)
{
    for (const auto& c : effectCases())
        for (double rate : rates)
            for (Mode mode : { Mode::off, Mode::neutral })
            {
                auto fx = c.make();
                if (mode == Mode::neutral && ! fx->hasNeutral())
                    continue;
                SCOPED_TRACE (testing::Message() << c.name << " at " << rate << (mode == Mode::off ? " off" : " neutral"));
                fx->prepare (rate);
                auto warmUp = noise (4096, 2);
                if (mode == Mode::off)
                {
                    // Run busy first, then switch off and let the fade run.
                    fx->configure (Mode::busy);
                    inBlocks (warmUp, 512, [&] (float* const* ch, int nc, int n)
                              { fx->process (ch, nc, n); });
                    fx->configure (mode);
                    // Long enough for the ducker's gain smoothing as well.
                    auto fade = noise (4096, 3);
                    inBlocks (fade, 512, [&] (float* const* ch, int nc, int n)
                              { fx->process (ch, nc, n); });
                }
                else
                {
                    // Neutral is set before any audio arrives, so there is no busy sound to fade
                    // from; the warm-up only takes the effect past its start.
                    fx->configure (mode);
                    inBlocks (warmUp, 512, [&] (float* const* ch, int nc, int n)
                              { fx->process (ch, nc, n); });
                }

                // The effect works in place, so the input is kept apart for the comparison. The
                // blocks are half as long as during the warm-up, so passing audio through must not
                // hang on one block size.
                const auto input = noise (4096, 4);
                auto output = input;
                inBlocks (output, 256, [&] (float* const* ch, int nc, int n)
                          { fx->process (ch, nc, n); });
                EXPECT_TRUE (output.left == input.left);
                EXPECT_TRUE (output.right == input.right);
            }
}

// A block holding NaN and infinite samples must not leave the effect stuck:
// once finite audio returns, the output is finite and matches an instance
// that never saw the bad block.
TEST (EffectContract, RecoversFromNonFiniteInput)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (const auto& c : effectCases())
        for (float b : bad)
        {
            SCOPED_TRACE (testing::Message() << c.name << " with " << b);
            const double rate = 48000.0;
            auto hit = c.make();
            auto clean = c.make();
            for (auto* fx : { hit.get(), clean.get() })
            {
                fx->prepare (rate);
                fx->configure (Mode::busy);
            }
            // Both instances first process the same finite audio, so the bad block meets filters
            // and envelopes that already hold something.
            auto first = noise (2048, 5);
            auto firstCopy = first;
            inBlocks (first, 512, [&] (float* const* ch, int nc, int n)
                      { hit->process (ch, nc, n); });
            inBlocks (firstCopy, 512, [&] (float* const* ch, int nc, int n)
                      { clean->process (ch, nc, n); });

            auto poisoned = noise (512, 6);
            auto reference = poisoned;
            // The right channel is hit one sample after the left. Around the first two positions
            // this gives sample 10 bad on the left only, 11 on both and 12 on the right only. The
            // reference holds zeros in the same places.
            for (int i : { 10, 11, 300 })
            {
                poisoned.left[(size_t) i] = b;
                poisoned.right[(size_t) i + 1] = b;
                reference.left[(size_t) i] = reference.right[(size_t) i + 1] = 0.0f;
            }
            hit->process (poisoned.channels(), 2, 512);
            clean->process (reference.channels(), 2, 512);

            // Two seconds, 96000 samples, give the two instances time to forget that one heard bad
            // samples where the other heard zeros.
            auto after = noise ((int) rate * 2, 7);
            auto afterCopy = after;
            inBlocks (after, 512, [&] (float* const* ch, int nc, int n)
                      { hit->process (ch, nc, n); });
            inBlocks (afterCopy, 512, [&] (float* const* ch, int nc, int n)
                      { clean->process (ch, nc, n); });

            // Finiteness is asked of all the audio after the bad block, from its first sample on.
            // It also backs up the comparison below, where std::max would pass over a NaN
            // difference and leave worst unchanged.
            bool allFinite = true;
            for (int i = 0; i < after.size(); ++i)
                allFinite = allFinite && std::isfinite (after.left[(size_t) i]) && std::isfinite (after.right[(size_t) i]);
            EXPECT_TRUE (allFinite);
            // Only the last 512 samples are compared, so the instances may differ while they
            // converge. The limit of 1.0e-4 is -80 dB relative to full scale.
            float worst = 0.0f;
            for (int i = after.size() - 512; i < after.size(); ++i)
                worst = std::max ({ worst, std::fabs (after.left[(size_t) i] - afterCopy.left[(size_t) i]),
                                    std::fabs (after.right[(size_t) i] - afterCopy.right[(size_t) i]) });
            EXPECT_LT (worst, 1.0e-4f);
        }
}
