/*
 * Checks how stored properties become effect settings. The usual pattern is a bare ValueTree node
 * with a few properties set on it, one reader called on that node, and the resulting fields
 * compared with literals or with a default-constructed settings struct. Text that is not a number
 * must fall back to the default, while a finite number outside its range must end at the nearest
 * limit; much of the code turns on that difference. Two tests go further: one runs a sine through
 * the equaliser and the saturator to hear the limits, another loads a whole project through a
 * Session.
 */
#include "model/EffectReaders.h"
#include "dsp/Equaliser.h"
#include "dsp/Saturator.h"
#include "model/ControlRanges.h"
#include "model/ParamIds.h"
#include "model/PropertyReading.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace
{
// Field-by-field comparisons; the structs have padding, so no memcmp.
void expectSame (const EqSettings& a, const EqSettings& b, const std::string& where)
{
    // MasterEqSettings objects are passed here as well, so they have to stay convertible to
    // EqSettings. The text argument is what separates this overload from the multiband one.
    EXPECT_EQ (a.on, b.on) << where;
    for (int i = 0; i < 5; ++i)
    {
        const auto &x = a.bands[i], &y = b.bands[i];
        // Exact float comparison is intended: a default must arrive unchanged. A NaN in either
        // struct also fails here, because NaN is not equal to itself.
        EXPECT_TRUE (x.on == y.on && x.freq == y.freq && x.gain == y.gain && x.q == y.q && x.dynamic == y.dynamic && x.threshold == y.threshold)
            << where << " band " << i;
    }
}

void expectSame (const MultibandSettings& a, const MultibandSettings& b)
{
    EXPECT_EQ (a.on, b.on);
    // Three crossovers separate the four bands compared below, hence the two different loop
    // lengths.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (a.crossover[i], b.crossover[i]) << "crossover " << i;
    for (int i = 0; i < 4; ++i)
    {
        const auto &x = a.bands[i], &y = b.bands[i];
        EXPECT_TRUE (x.on == y.on && x.solo == y.solo && x.threshold == y.threshold && x.ratio == y.ratio && x.attack == y.attack && x.release == y.release && x.gain == y.gain)
            << "band " << i;
    }
}

juce::ValueTree loadedFixture (Session& s, const char* name)
{
    // EXPECT is used and not ASSERT because ASSERT can only return from void functions. After a
    // failed load the caller therefore goes on, and has to check the tree's shape itself before
    // relying on it.
    const auto r = s.loadFrom (juce::File (TV_TEST_DATA_DIR).getChildFile (name));
    EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
    return s.tree;
}
} // namespace

// The conversions are tested directly here, without a tree, since the effect tests below depend on
// the same rules for text, overflow and non-finite values.
TEST (PropertyReading, NumbersFromTextAndVariants)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        // A var holds either text or a native number, so one table covers both forms a property
        // can have.
        juce::var value;
        double expected; // 99 = the default came back
    };
    // The whole text has to be a number: white space around it is accepted, but "12abc", "0x10"
    // and "1,5" give the default. "1e999" is too large for a double and gives the default too, not
    // infinity. The 1 << 40 row is beyond 32 bits and shows that int64 values are not cut short.
    const Case cases[] = {
        { "-3.5", -3.5 },
        { " 2 ", 2.0 },
        { "1e3", 1000.0 },
        { "+4", 4.0 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "-0.000001", -0.000001 },
        { "1E-2", 0.01 },
        { "\r\n7\t", 7.0 },
        { "nan", 99 },
        { "NaN", 99 },
        { "-nan", 99 },
        { "inf", 99 },
        { "-inf", 99 },
        { "Infinity", 99 },
        { "abc", 99 },
        { "12abc", 99 },
        { "0x10", 99 },
        { "1,5", 99 },
        { "", 99 },
        { " ", 99 },
        { "e5", 99 },
        { "1e", 99 },
        { "--1", 99 },
        { "1e999", 99 },
        { "1e99999999999999999999", 99 },
        { ".", 99 },
        { 3, 3.0 },
        { (juce::int64) 1 << 40, 1099511627776.0 },
        { true, 1.0 },
        { false, 0.0 },
        { 2.25, 2.25 },
        { nan, 99 },
        { inf, 99 },
        { -inf, 99 },
        { juce::var(), 99 },
    };
    // Equality is exact, which also catches a NaN slipping through, as it would differ from the
    // expected 99.
    for (const auto& c : cases)
        EXPECT_EQ (props::toDouble (c.value, 99.0), c.expected) << "'" << c.value.toString() << "'";

    struct IntCase
    {
        juce::var value;
        int expected;
    };
    // Fractions are cut towards zero, so "-3.7" gives -3 and not -4. A finite number beyond int
    // range ends at INT_MAX or INT_MIN, whereas "inf" does not count as a number and gives the
    // default -1.
    const IntCase intCases[] = {
        { "3.7", 3 },
        { "-3.7", -3 },
        { "14", 14 },
        { "1e20", INT_MAX },
        { "-1e20", INT_MIN },
        { "x", -1 },
        { "inf", -1 },
    };
    for (const auto& c : intCases)
        EXPECT_EQ (props::toInt (c.value, -1), c.expected) << c.value.toString();

    // 1e300 fits a double but not a float, whose largest value is about 3.4e38. Unlike toInt,
    // which goes to the nearest limit, toFloat returns the default.
    EXPECT_EQ (props::toFloat ("1e300", 5.0f), 5.0f) << "beyond float range";
    EXPECT_EQ (props::toFloat ("-2.5", 5.0f), -2.5f);
    // In these first three calls the default is the opposite of the expected result, so merely
    // returning the default would fail. The fourth call, with a void value, is the one that must
    // return it.
    EXPECT_TRUE (props::toBool ("1", false));
    EXPECT_TRUE (props::toBool ("true", false));
    EXPECT_FALSE (props::toBool ("0", true));
    EXPECT_TRUE (props::toBool (juce::var(), true));
}

TEST (EffectReaders, EmptyNodesGiveDefaults)
{
    const juce::ValueTree track (ids::TRACK);
    const auto eq = readTrackEq (track);
    // Comparing with the struct proves that reader and struct agree; the literals after it pin the
    // numbers themselves, so changing both together is noticed as well.
    expectSame (eq, EqSettings(), "track eq");
    EXPECT_TRUE (eq.on);
    EXPECT_FALSE (eq.bands[0].on);
    EXPECT_EQ (eq.bands[0].freq, 80.0f);
    EXPECT_EQ (eq.bands[0].q, 0.707f);
    for (const auto& b : eq.bands)
        EXPECT_EQ (b.gain, 0.0f);

    // The track's inserts are off until a property switches them on, in contrast to the track EQ,
    // which is on as a whole.
    EXPECT_FALSE (readGateSettings (track).on);
    EXPECT_FALSE (readCompressorSettings (track).on);
    EXPECT_FALSE (readDeEsserSettings (track).on);
    EXPECT_FALSE (readSaturationSettings (track).on);
    EXPECT_FALSE (readNoiseSettings (track).on);
    EXPECT_EQ (readNoiseSettings (track).learnAt, -1.0);
    EXPECT_FALSE (readPitchSettings (track).on);
    // -1 lies outside the keys from 0 upwards and is also the lowest value the reader lets
    // through, as the -7 row in LimitsAppliedWhileReading shows.
    EXPECT_EQ (readPitchSettings (track).key, -1);
    EXPECT_FALSE (readDuckSettings (track).active);
    EXPECT_EQ (readDuckSettings (track).amount, 4.0f);

    const juce::ValueTree session (ids::SESSION);
    // Reverb and delay are on by default, unlike the track's inserts, but both start with a level
    // of 0.
    const auto reverb = readReverbSettings (session);
    EXPECT_TRUE (reverb.on);
    EXPECT_EQ (reverb.decay, 1.8f);
    EXPECT_EQ (reverb.size, 0.5f);
    EXPECT_EQ (reverb.preDelay, 20.0f);
    EXPECT_EQ (reverb.damping, 0.5f);
    EXPECT_EQ (reverb.lowCut, 150.0f);
    EXPECT_EQ (reverb.level, 0.0f);
    const auto delay = readDelaySettings (session);
    EXPECT_TRUE (delay.on);
    EXPECT_EQ (delay.time, 350.0f);
    EXPECT_EQ (delay.feedback, 0.35f);
    EXPECT_EQ (delay.highCut, 6000.0f);
    EXPECT_FALSE (delay.pingPong);
    EXPECT_EQ (delay.level, 0.0f);

    const auto master = readMasterEq (session);
    expectSame (master, MasterEqSettings(), "master eq");
    EXPECT_TRUE (master.on);
    // The default bands differ from one another, so reading a value into the wrong band would show
    // up here. The Q values need the f suffix, since 0.707 as a double is not equal to the float
    // field.
    const float freqs[5] = { 30, 100, 400, 3000, 10000 };
    const float qs[5] = { 0.707f, 0.707f, 0.7f, 0.7f, 0.707f };
    for (int i = 0; i < 5; ++i)
    {
        // Band 0 is the one master band that is off by default.
        EXPECT_EQ (master.bands[i].on, i != 0);
        EXPECT_EQ (master.bands[i].freq, freqs[i]);
        EXPECT_EQ (master.bands[i].q, qs[i]);
        EXPECT_EQ (master.bands[i].threshold, -24.0f);
    }
    expectSame (readMultibandSettings (session), MultibandSettings());
    EXPECT_FALSE (readMultibandSettings (session).on);
    EXPECT_FALSE (readImagerSettings (session).on);
    EXPECT_FALSE (readLimiterSettings (session).on);
    EXPECT_EQ (readLimiterSettings (session).ceiling, -1.0f);
}

// The rules checked are a range of 40 to 16000 and a factor of at least 1.5 between neighbours.
// Broken spacing is repaired upwards first: 500, 100, 50 becomes 500, 750 (500 * 1.5) and 1125
// (750 * 1.5).
TEST (EffectReaders, CrossoversAreOrderedAndLimited)
{
    // Results when the top limit forces the crossovers down. A first crossover of 8000 would need
    // 12000 and 18000 above it, and 18000 is past 16000; so the top is 16000, the middle 16000 /
    // 1.5 = 10666.67 and the lowest 7111.11, below the stored 8000.
    const float top = 16000.0f, mid = 16000.0f / 1.5f, low = 16000.0f / 1.5f / 1.5f;
    struct Case
    {
        // An empty var stands for a property that is missing from the node.
        juce::var c1, c2, c3;
        float e1, e2, e3;
    };
    const Case cases[] = {
        { {}, {}, {}, 120, 1000, 6000 },
        { 10.0, {}, {}, 40, 1000, 6000 },
        { 900.0, 1000.0, {}, 900, 1350, 6000 },
        { {}, {}, 20000.0, 120, 1000, 16000 },
        { 8000.0, {}, {}, low, mid, top },
        { 500.0, 100.0, 50.0, 500, 750, 1125 },
        { "nan", "abc", "inf", 120, 1000, 6000 },
        { -5.0, 0.0, 1e9, 40, 60, 16000 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree s (ids::SESSION);
        const juce::var* values[3] = { &c.c1, &c.c2, &c.c3 };
        // Void values are skipped so that the property is truly absent, not present with a void
        // value.
        for (int i = 0; i < 3; ++i)
            if (! values[i]->isVoid())
                s.setProperty (ParamIds::multibandCrossover (i), *values[i], nullptr);
        const auto m = readMultibandSettings (s);
        const std::string where = (c.c1.toString() + " " + c.c2.toString() + " " + c.c3.toString()).toStdString();
        // EXPECT_FLOAT_EQ allows a few units in the last place, needed because 16000 / 1.5 / 1.5
        // cannot be held exactly in a float.
        EXPECT_FLOAT_EQ (m.crossover[0], c.e1) << where;
        EXPECT_FLOAT_EQ (m.crossover[1], c.e2) << where;
        EXPECT_FLOAT_EQ (m.crossover[2], c.e3) << where;
        // The spacing is checked apart from the table, so a mistaken expected value cannot hide a
        // broken ratio. The factor 1 - 1e-6 leaves room for float rounding.
        EXPECT_GE (m.crossover[1], m.crossover[0] * 1.5f * (1.0f - 1e-6f)) << where;
        EXPECT_GE (m.crossover[2], m.crossover[1] * 1.5f * (1.0f - 1e-6f)) << where;
    }
}

TEST (EffectReaders, LimitsAppliedWhileReading)
{
    struct Case
    {
        juce::Identifier property;
        juce::var value;
        // Picks one field out of whichever settings struct the row is about and returns it as a
        // float, which lets a single table cover several readers.
        std::function<float (const juce::ValueTree&)> read;
        float expected;
    };
    auto key = [] (const juce::ValueTree& t)
    { return (float) readPitchSettings (t).key; };
    auto speed = [] (const juce::ValueTree& t)
    { return readPitchSettings (t).speed; };
    auto amount = [] (const juce::ValueTree& t)
    { return readPitchSettings (t).amount; };
    auto duck = [] (const juce::ValueTree& t)
    { return readDuckSettings (t).amount; };
    auto gateAttack = [] (const juce::ValueTree& t)
    { return readGateSettings (t).attack; };
    auto eqQ = [] (const juce::ValueTree& t)
    { return readTrackEq (t).bands[2].q; };
    auto eqFreq = [] (const juce::ValueTree& t)
    { return readTrackEq (t).bands[4].freq; };
    auto makeup = [] (const juce::ValueTree& t)
    { return readCompressorSettings (t).makeup; };
    auto bandGain = [] (const juce::ValueTree& t)
    { return readMultibandSettings (t).bands[3].gain; };
    // Band indices count from 0 and the built names from 1, so index 3 is the property mb4Gain and
    // must arrive in bands[3].
    const auto mb4Gain = ParamIds::multibandBand (3)[ParamIds::mbBandGain];
    // Rows come in groups: beyond the upper end, beyond the lower end, and a value inside the
    // range that must pass unchanged. Key 30 ends at 24 and -7 at -1, while "11.9" is cut to 11.
    // Text and native numbers are mixed to show that both meet the same limits.
    const std::vector<Case> cases = {
        { ids::pcKey, 30, key, 24 },
        { ids::pcKey, -7, key, -1 },
        { ids::pcKey, "11", key, 11 },
        { ids::pcKey, "11.9", key, 11 },
        { ids::pcSpeed, -0.2, speed, 0 },
        { ids::pcAmount, 1.5, amount, 1 },
        { ids::pcAmount, "0.25", amount, 0.25f },
        { ids::duckAmount, 20, duck, 12 },
        { ids::duckAmount, -3, duck, 0 },
        { ids::duckAmount, "6.5", duck, 6.5f },
        // Kept to their knobs' ranges.
        { ids::compMakeup, 1000.0, makeup, 24 },
        { ids::compMakeup, "-3", makeup, 0 },
        { ids::compMakeup, "7.5", makeup, 7.5f },
        { mb4Gain, 1.0e23, bandGain, 12 },
        { mb4Gain, -40.0, bandGain, -12 },
        { mb4Gain, "-2.5", bandGain, -2.5f },
        // Every other number as well, to the end its knob shows.
        { ids::gateAttack, -5.0, gateAttack, 0.1f },
        { ParamIds::trackEqBand (2)[ParamIds::eqQ], -0.5, eqQ, 0.3f },
        { ParamIds::trackEqBand (2)[ParamIds::eqQ], 40, eqQ, 8 },
        { ParamIds::trackEqBand (4)[ParamIds::eqFreq], 0.0, eqFreq, 20 },
        { ParamIds::trackEqBand (4)[ParamIds::eqFreq], "96000", eqFreq, 20000 },
    };
    for (const auto& c : cases)
    {
        // A new node for each row keeps one row's property from affecting the next. The multiband
        // rows use a TRACK node too, so they pass only if the reader goes by properties and not by
        // node type.
        juce::ValueTree t (ids::TRACK);
        t.setProperty (c.property, c.value, nullptr);
        EXPECT_EQ (c.read (t), c.expected) << c.property.toString() << " = " << c.value.toString();
    }

    // An amount alone does not make ducking active; the same node becomes active once a source id
    // is stored.
    juce::ValueTree t (ids::TRACK);
    t.setProperty (ids::duckAmount, 20, nullptr);
    t.setProperty (ids::duckSource, "", nullptr);
    EXPECT_FALSE (readDuckSettings (t).active);
    t.setProperty (ids::duckSource, "someid", nullptr);
    EXPECT_TRUE (readDuckSettings (t).active);
}

// A value beyond a knob's end plays as that end: a bell at +30 dB in the
// file lifts a sine at its centre by the +18 dB the track's knob shows (+12
// dB on the master's), and a saturation output of +24 dB is 12 dB above one
// of 0 dB, as the knob's +12 dB end.
TEST (EffectReaders, ValuesBeyondAKnobPlayAsItsEnd)
{
    // At 48000 Hz a 500 Hz period is exactly 96 samples, so the 24000 measured samples hold whole
    // periods. That makes a constant offset and the tone's harmonics cancel in the sums below; a
    // part period would let them leak into the result.
    constexpr double rate = 48000.0, freq = 500.0;
    constexpr int settle = 48000, measured = 24000; // 250 periods
    // Amplitude of the tone at `freq` in what comes out after settling.
    const auto levelDb = [&] (const std::function<void (float* const*, int)>& process, float amplitude)
    {
        // Both channels carry the same sine, and the left one is measured.
        std::vector<float> left ((size_t) (settle + measured)), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (double) i / rate);
        // The 72000 samples divide into 144 full blocks of 500, so no short block is needed at the
        // end. The effects keep their state from block to block and write over the buffers in
        // place.
        for (int at = 0; at < settle + measured; at += 500)
        {
            float* channels[] = { left.data() + at, right.data() + at };
            process (channels, 500);
        }
        // Correlating with both cosine and sine gives the tone's size whatever phase shift the
        // effect adds; the sine alone would read too low after a phase shift.
        double re = 0.0, im = 0.0;
        for (int i = settle; i < settle + measured; ++i)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * freq * (double) i / rate;
            re += left[(size_t) i] * std::cos (phase);
            im += left[(size_t) i] * std::sin (phase);
        }
        // A sine of amplitude A sums to A * measured / 2, so doubling and dividing by measured
        // gives A back. Dividing by the input amplitude then turns the result into gain in dB,
        // with 0 for a tone that comes out unchanged.
        return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / measured / amplitude);
    };
    const auto eqLevel = [&] (const EqSettings& settings)
    {
        // A new Equaliser for every measurement keeps filter state of an earlier setting out of
        // the result. It gets the sample rate before the settings.
        Equaliser eq;
        eq.prepare (rate);
        eq.update (settings);
        return levelDb ([&] (float* const* channels, int n)
                        { eq.process (channels, 2, n); },
                        0.001f);
    };
    const auto saturatorLevel = [&] (const SaturationSettings& settings)
    {
        // The level returned here includes whatever gain the drive adds. The checks below
        // therefore use differences between two calls, in which that part cancels.
        Saturator saturator;
        saturator.prepare (rate);
        saturator.setParameters (settings);
        return levelDb ([&] (float* const* channels, int n)
                        { saturator.process (channels, 2, n); },
                        0.01f);
    };

    for (const bool master : { false, true })
    {
        juce::ValueTree node (master ? ids::SESSION : ids::TRACK);
        // Index 2 is the third band in both tables. Its switch is never set here, so the expected
        // levels also depend on that band being on by default.
        const auto& names = master ? ParamIds::masterEqBand (2) : ParamIds::trackEqBand (2);
        // The band is centred on the test tone, because a bell reaches its full gain at its centre
        // and less beside it.
        node.setProperty (names[ParamIds::eqFreq], freq, nullptr);
        node.setProperty (names[ParamIds::eqQ], 1.0, nullptr);
        node.setProperty (names[ParamIds::eqGain], 30.0, nullptr);
        // The target pairs the node with the master flag, and read() applies the limits of that
        // side: the same stored 30 gives 18 on a track and 12 on the master.
        const Session::EqTarget target { node, master };
        EXPECT_NEAR (eqLevel (target.read()), master ? 12.0 : 18.0, 0.05) << (master ? "master" : "track");
        // Changing the node is enough for the next read: ValueTree handles refer to shared data,
        // so the target sees the new gain.
        node.setProperty (names[ParamIds::eqGain], -30.0, nullptr);
        EXPECT_NEAR (eqLevel (target.read()), master ? -12.0 : -18.0, 0.05) << (master ? "master" : "track");
    }

    juce::ValueTree track (ids::TRACK);
    // Saturation is off by default, so without this the output setting could not be measured.
    track.setProperty (ids::satOn, true, nullptr);
    // Reference level with the output at its default of 0 dB.
    const double plain = saturatorLevel (readSaturationSettings (track));
    track.setProperty (ids::satOutput, 24.0, nullptr);
    EXPECT_NEAR (saturatorLevel (readSaturationSettings (track)) - plain, 12.0, 0.01);
    // The range is not symmetric: -100 ends at -24, while the upper end is +12.
    track.setProperty (ids::satOutput, -100.0, nullptr);
    EXPECT_NEAR (saturatorLevel (readSaturationSettings (track)) - plain, -24.0, 0.01);
}

// For a bus the two readers ignore what is stored and return their defaults: a reduction of 30
// reads as 12, and key 3 as -1. Checking these values as well as the switches shows that the whole
// struct is replaced, not just turned off.
TEST (EffectReaders, BusHasNoNoiseReductionOrPitchCorrection)
{
    juce::ValueTree bus (ids::TRACK);
    // The flag is given as text, which the readers must accept as true.
    bus.setProperty (ids::isBus, "1", nullptr);
    bus.setProperty (ids::nrOn, true, nullptr);
    bus.setProperty (ids::nrReduction, 30.0, nullptr);
    bus.setProperty (ids::pcOn, true, nullptr);
    bus.setProperty (ids::pcKey, 3, nullptr);
    bus.setProperty (ids::gateOn, true, nullptr);
    EXPECT_FALSE (readNoiseSettings (bus).on);
    EXPECT_EQ (readNoiseSettings (bus).reduction, 12.0f);
    EXPECT_FALSE (readPitchSettings (bus).on);
    EXPECT_EQ (readPitchSettings (bus).key, -1);
    EXPECT_TRUE (readGateSettings (bus).on) << "other effects read as on a track";
}

TEST (EffectReaders, BuiltNamesAndEqTargets)
{
    struct Case
    {
        juce::Identifier id;
        const char* expected;
    };
    // An index outside the table uses the nearest band instead of reading past the end: 9 gives
    // eq5, -2 gives eq1, 7 gives mb4 and crossover 5 gives mbCross3. These strings are the
    // property names the readers look up, so under a changed name a stored value would not be
    // found.
    const Case cases[] = {
        { ParamIds::trackEqBand (2)[ParamIds::eqGain], "eq3Gain" },
        { ParamIds::trackEqBand (0)[ParamIds::eqOn], "eq1On" },
        { ParamIds::masterEqBand (4)[ParamIds::eqDynSetGain], "masterEq5DynSetGain" },
        { ParamIds::trackEqBand (9)[ParamIds::eqThresh], "eq5Thresh" },
        { ParamIds::trackEqBand (-2)[ParamIds::eqFreq], "eq1Freq" },
        { ParamIds::multibandBand (1)[ParamIds::mbBandThreshold], "mb2Threshold" },
        { ParamIds::multibandBand (7)[ParamIds::mbBandGain], "mb4Gain" },
        { ParamIds::multibandBand (-1)[ParamIds::mbBandSolo], "mb1Solo" },
        { ParamIds::multibandCrossover (0), "mbCross1" },
        { ParamIds::multibandCrossover (5), "mbCross3" },
        { ParamIds::multibandCrossover (-5), "mbCross1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.id.toString(), c.expected);

    const auto eqTable = ParamIds::makeEqBands ("eq");
    // The suffixes are in table order, so this also fixes which position belongs to which
    // parameter. Reordering the table without its index constants would make readers pick up the
    // wrong property.
    const char* suffixes[7] = { "On", "Freq", "Gain", "Q", "Dyn", "Thresh", "DynSetGain" };
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ (eqTable[1][(size_t) k].toString(), juce::String ("eq2") + suffixes[k]);

    juce::ValueTree session (ids::SESSION);
    juce::ValueTree track (ids::TRACK);
    const Session::EqTarget master { session, true };
    const Session::EqTarget trackTarget { track, false };
    // bandIds limits its index in the same way as the tables, and position 0 is the On name.
    EXPECT_EQ (master.bandIds (9)[0].toString(), "masterEq5On");
    EXPECT_EQ (trackTarget.bandIds (-2)[0].toString(), "eq1On");
    expectSame (master.defaults(), MasterEqSettings(), "master defaults");
    expectSame (trackTarget.defaults(), EqSettings(), "track defaults");

    // Both nodes set the gain of the same band index but with different values, so a target that
    // read the wrong node or the wrong names would be noticed.
    session.setProperty (ParamIds::masterEqBand (3)[ParamIds::eqGain], 2.5, nullptr);
    session.setProperty (ids::masterEqOn, false, nullptr);
    track.setProperty (ParamIds::trackEqBand (3)[ParamIds::eqGain], -1.5, nullptr);
    EXPECT_EQ (master.read().bands[3].gain, 2.5f);
    EXPECT_FALSE (master.read().on);
    EXPECT_EQ (trackTarget.read().bands[3].gain, -1.5f);
    // Reading through the free function must give the same result as calling read() on the target.
    EXPECT_EQ (readEqSettings (track, trackTarget).bands[3].gain, -1.5f);
}

TEST (EffectReaders, NamesAreMadeOnceAcrossThreads)
{
    // Sized before the threads start and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<const juce::Identifier*> seen (8, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value; by reference, a thread could see it after the loop had
    // already raised it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i]
                              { seen[i] = &ParamIds::multibandBand (2)[ParamIds::mbBandAttack]; });
    // Joining makes the writes visible to this thread before they are compared, and a std::thread
    // destroyed while still joinable would end the program.
    for (auto& t : threads)
        t.join();
    // Comparing addresses, not text, proves that all threads got the same table and not equal
    // copies.
    for (const auto* p : seen)
        EXPECT_EQ (p, seen[0]);
    EXPECT_EQ (seen[0]->toString(), "mb3Attack");
}

TEST (EffectReaders, NonFiniteFixtureReadsDefaults)
{
    Session s;
    const auto session = loadedFixture (s, "projects/nonfinite.tarvellin");
    // This has to stop the test: getChild on a missing index returns an invalid tree, which reads
    // as having no properties, and the default checks below would then pass without testing a
    // track.
    ASSERT_EQ (session.getNumChildren(), 1);
    const auto track = session.getChild (0);

    expectSame (readMasterEq (session), MasterEqSettings(), "master eq");
    expectSame (readMultibandSettings (session), MultibandSettings());
    const auto lim = readLimiterSettings (session);
    // For the effects compared field by field from here on, the numbers are checked and the on
    // switches left out.
    EXPECT_TRUE (lim.gain == 0 && lim.ceiling == -1 && lim.release == 100);
    const auto img = readImagerSettings (session);
    EXPECT_TRUE (img.width == 1 && img.bassMono == 0);
    const auto rev = readReverbSettings (session);
    const ReverbSettings revDefault;
    EXPECT_TRUE (rev.decay == revDefault.decay && rev.size == revDefault.size && rev.preDelay == revDefault.preDelay && rev.damping == revDefault.damping && rev.lowCut == revDefault.lowCut && rev.level == revDefault.level);
    const auto del = readDelaySettings (session);
    const DelaySettings delDefault;
    EXPECT_TRUE (del.time == delDefault.time && del.feedback == delDefault.feedback && del.highCut == delDefault.highCut && del.level == delDefault.level);
    // These plain values have no settings struct, so the default is passed in and must come back.
    EXPECT_EQ (props::readDouble (session, ids::masterGainDb, 0.0), 0.0);

    expectSame (readTrackEq (track), EqSettings(), "track eq");
    const auto gate = readGateSettings (track);
    const GateSettings gateDefault;
    EXPECT_TRUE (gate.threshold == gateDefault.threshold && gate.range == gateDefault.range && gate.attack == gateDefault.attack && gate.hold == gateDefault.hold && gate.release == gateDefault.release);
    const auto comp = readCompressorSettings (track);
    const CompressorSettings compDefault;
    EXPECT_TRUE (comp.threshold == compDefault.threshold && comp.ratio == compDefault.ratio && comp.attack == compDefault.attack && comp.release == compDefault.release && comp.knee == compDefault.knee && comp.makeup == compDefault.makeup);
    const auto ess = readDeEsserSettings (track);
    EXPECT_TRUE (ess.freq == 6000 && ess.threshold == -30 && ess.range == 12);
    const auto sat = readSaturationSettings (track);
    EXPECT_TRUE (sat.drive == 12 && sat.colour == 0 && sat.mix == 1 && sat.output == 0);
    EXPECT_EQ (readDuckSettings (track).amount, 4.0f);
    const auto nr = readNoiseSettings (track);
    EXPECT_TRUE (nr.reduction == 12 && nr.threshold == 3 && nr.smoothing == 0.5f && nr.learnAt == -1.0);
    const auto pc = readPitchSettings (track);
    // The f suffix matters: a float field holding 0.3f is not equal to the double 0.3.
    EXPECT_TRUE (pc.key == -1 && pc.speed == 0.3f && pc.amount == 1.0f);
    EXPECT_EQ (props::readDouble (track, ids::gainDb, 0.0), 0.0);
    EXPECT_EQ (props::readDouble (track, ids::pan, 0.0), 0.0);
}

TEST (ControlRanges, LevelsReadWithinTheirControls)
{
    using namespace controlrange;
    struct Case
    {
        // The same value goes through three readers that differ in range and default, which is why
        // one row has three results.
        juce::var value; // void: missing
        double fader, send, pan;
    };
    // Fader and send both run from -60 to 6, but a missing fader reads as 0 and a missing send as
    // -60. Pan runs from -1 to 1, so "-3.5" stays as a level but becomes -1 as a pan. "1e23" is
    // finite and goes to the upper end, while "inf" gives the default.
    const Case cases[] = {
        { {}, 0.0, -60.0, 0.0 },
        { 1000.0, 6.0, 6.0, 1.0 },
        { -1.0e23, -60.0, -60.0, -1.0 },
        { "1e23", 6.0, 6.0, 1.0 },
        { "-3.5", -3.5, -3.5, -1.0 },
        { 0.25, 0.25, 0.25, 0.25 },
        { "inf", 0.0, -60.0, 0.0 }, // not a number: the default
    };
    for (const auto& c : cases)
    {
        juce::ValueTree t (ids::TRACK);
        // With a void value nothing is stored, so this row tests missing properties.
        if (! c.value.isVoid())
            for (const auto& id : { ids::gainDb, ids::reverbSend, ids::pan })
                t.setProperty (id, c.value, nullptr);
        EXPECT_EQ (readFaderDb (t, ids::gainDb), c.fader) << c.value.toString();
        EXPECT_EQ (readSendDb (t, ids::reverbSend), c.send) << c.value.toString();
        EXPECT_EQ (readPan (t, ids::pan), c.pan) << c.value.toString();
    }
}
