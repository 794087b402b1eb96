/*
 * Spectrum levels, the ring they are read from and the stage energy meters are checked here
 * against values worked out by hand or against a second analyser. For the spectrum, audio is
 * written to a ring, then computeSpectrum is called with the seconds since the last tick, and its
 * return value, levels and stored write count are examined. The stage tests prepare an analyser,
 * feed it blocks and read its energies. Two of them run batch calls beside single analysers and
 * demand equal floats, first with wide vectors allowed and then without.
 */
#include "DspTestSupport.h"
#include "dsp/AnalyserRing.h"
#include "dsp/FrequencyAnalyser.h"
#include "dsp/StageAnalyser.h"
#include "dsp/WideVectors.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using dsptest::twoPi;

// Phase starts at zero on the first sample and is worked out in double from the index, so rounding
// does not build up over long tones; only the finished value is narrowed to float.
std::vector<float> sineWave (double hz, double rate, int n, double amplitude = 1.0)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amplitude * std::sin (twoPi * hz * i / rate));
    return v;
}
} // namespace

// The bin follows from 1000 * 4096 / 48000 = 85.33, so bin 85 is the nearest one to the tone.
TEST (SpectrumAnalyser, FullScaleSineAt1kHzPeaksInBin85)
{
    auto ring = std::make_unique<AnalyserRing>();
    SpectrumAnalyser analyser;
    const auto tone = sineWave (1000.0, 48000.0, 48000);

    // Eight blocks of 2048 make 16384 samples, four whole frames, so the last frames hold nothing
    // but the tone. Each tick is told 2048 / 48000 s, about 43 ms, the time the block really
    // lasts.
    for (int block = 0; block < 8; ++block)
    {
        ring->write (tone.data() + block * 2048, 2048);
        EXPECT_TRUE (analyser.computeSpectrum (*ring, 2048 / 48000.0));
    }

    EXPECT_NEAR (analyser.levels[85], 0.0f, 1.0f);
    // Bins 79 and 91 sit about six bins either side of the peak and check how fast the window's
    // skirt falls; 40 and 400 check the far floor.
    for (int k : { 40, 84 - 5, 86 + 5, 400 })
        EXPECT_LT (analyser.levels[(size_t) k], analyser.levels[85] - 30.0f) << "bin " << k;
    // 900 to 1100 Hz spans bins 76.8 to 93.9, so the range holds the peak bin and must return its
    // level unchanged.
    EXPECT_FLOAT_EQ (analyser.peakInRange (900.0, 1100.0, 48000.0), analyser.levels[85]);
}

// Levels are written by hand as a ramp of 0.01 dB per bin, so a returned level tells which bin
// position was read.
TEST (SpectrumAnalyser, PeakInRangeEdges)
{
    SpectrumAnalyser analyser;
    for (size_t k = 0; k < analyser.levels.size(); ++k)
        analyser.levels[k] = -100.0f + (float) k * 0.01f;

    // A rate of zero gives no bin width to divide by; the answer is the -120 dB floor, not a level
    // from the ramp.
    EXPECT_EQ (analyser.peakInRange (900.0, 1100.0, 0.0), -120.0f);
    // 1000..1005 Hz lies between bins 85.33 and 85.76: interpolated at the middle.
    const float mid = analyser.peakInRange (1000.0, 1005.0, 48000.0);
    // The middle is 1002.5 Hz, or bin 85.547, so the ramp gives about -99.1445 dB. Taking the
    // nearest whole bin would be off by more than 0.004 dB, far outside the tolerance of 0.0001.
    const double expectBin = (1000.0 + 1005.0) * 0.5 * 4096.0 / 48000.0;
    EXPECT_NEAR (mid, -100.0 + expectBin * 0.01, 1.0e-4);
    // Frequencies beyond Nyquist are held at the last bin.
    EXPECT_FLOAT_EQ (analyser.peakInRange (30000.0, 40000.0, 48000.0), analyser.levels.back());
}

// Covers the fall once audio stops: computeSpectrum returns true while levels still move and false
// once they rest at the floor.
TEST (SpectrumAnalyser, StillRingFallsThenRests)
{
    auto ring = std::make_unique<AnalyserRing>();
    SpectrumAnalyser analyser;
    EXPECT_FALSE (analyser.computeSpectrum (*ring, 0.1)); // nothing ever arrived

    const auto tone = sineWave (1000.0, 48000.0, 4096);
    ring->write (tone.data(), 4096);
    // The elapsed time of zero leaves no room for any fall, so the level read next is a clean
    // starting point for the measured drop.
    ASSERT_TRUE (analyser.computeSpectrum (*ring, 0.0));
    const float start = analyser.levels[85];
    ASSERT_GT (start, -60.0f);

    // Nothing was written since the last tick, so this one only lets the levels fall: 18 dB in 0.5
    // s, a rate of 36 dB per second.
    ASSERT_TRUE (analyser.computeSpectrum (*ring, 0.5));
    EXPECT_NEAR (analyser.levels[85], start - 18.0f, 1.0e-3);

    int calls = 0;
    // At 36 dB per call even a level of 0 dB needs only four calls to reach -120. The bound of ten
    // turns a fall that never ends into a failure instead of a hang.
    while (analyser.computeSpectrum (*ring, 1.0))
        ASSERT_LT (++calls, 10);
    for (float level : analyser.levels)
        EXPECT_EQ (level, -120.0f);
}

TEST (SpectrumAnalyser, RingShorterThanAFrameReadsInsideTheRing)
{
    // 100 samples written: the frame reaches back before the first sample.
    auto ring = std::make_unique<AnalyserRing>();
    const auto tone = sineWave (1000.0, 48000.0, 100);
    ring->write (tone.data(), 100);
    SpectrumAnalyser analyser;
    EXPECT_TRUE (analyser.computeSpectrum (*ring, 0.0));
    // The 3996 positions before the first sample must yield usable values; a NaN or infinity in
    // even one of them would spread through the transform to the levels.
    for (float level : analyser.levels)
        EXPECT_TRUE (std::isfinite (level));
}

TEST (SpectrumAnalyser, ACopyTheWriterOverranMeanwhileIsThrownAway)
{
    // A tone has shown; then, while the next frame is copied, the writer moves
    // on by one sample more than the ring holds beyond a frame: the copy may
    // mix old and new audio, so the levels fall as on a tick without audio.
    // Exactly that many samples is still a clean copy.
    auto ring = std::make_unique<AnalyserRing>();
    const auto tone = sineWave (1000.0, 48000.0, 8192);
    ring->write (tone.data(), 8192);
    SpectrumAnalyser analyser;
    ASSERT_TRUE (analyser.computeSpectrum (*ring, 0.0));
    const float shown = analyser.levels[85];
    const auto seen = analyser.getLastWriteCount();
    // The stored count is the ring's running total of samples, and it serves below to tell whether
    // a frame was accepted.
    EXPECT_EQ (seen, 8192);

    // One sample more than the ring can take before it overwrites the oldest sample of a frame
    // that ends at the current write position.
    const std::vector<float> silence ((size_t) (AnalyserRing::size - SpectrumAnalyser::fftSize + 1), 0.0f);
    ring->write (tone.data(), 4096);
    // The hook runs inside computeSpectrum after the copy, which stands in for a writer thread
    // without needing one. The count is 12288 at the copy, so the frame covers samples 8192 to
    // 12287. Writing size - 4095 more leaves sample 8193 as the oldest held, and 8192 is lost.
    // With one sample less, 8192 is still there.
    analyser.onFrameCopied = [&]
    { ring->write (silence.data(), (int) silence.size()); };
    EXPECT_TRUE (analyser.computeSpectrum (*ring, 0.5));
    EXPECT_NEAR (analyser.levels[85], shown - 18.0f, 1.0e-3) << "fell as without audio";
    EXPECT_EQ (analyser.getLastWriteCount(), seen) << "the next tick looks again";

    // The next copy is left alone by the writer but one sample short of the
    // limit: kept, and the tone shows again.
    analyser.onFrameCopied = [&]
    { ring->write (silence.data(), (int) silence.size() - 1); };
    ring->write (tone.data(), 4096);
    // Read before the call, because the hook moves the count on during it. The analyser must store
    // the count its frame ended at; storing the later one would make it pass over the samples
    // written meanwhile.
    const auto before = ring->writeCount.load();
    EXPECT_TRUE (analyser.computeSpectrum (*ring, 0.0));
    EXPECT_EQ (analyser.getLastWriteCount(), before);
    // No time passes in this tick, so a rejected frame would leave the level where the last fall
    // put it; only an accepted frame can raise it.
    EXPECT_GT (analyser.levels[85], shown - 18.0f);
}

TEST (SpectrumAnalyser, AViewBuiltWhileAudioFlowsStartsFromTheCountItWasGiven)
{
    auto ring = std::make_unique<AnalyserRing>();
    const auto tone = sineWave (1000.0, 48000.0, 4096);
    ring->write (tone.data(), 4096);
    SpectrumAnalyser analyser;
    // Without this the 4096 samples already in the ring would count as new, and the first tick
    // would draw audio from before the view existed.
    analyser.setLastWriteCount (ring->writeCount.load());
    EXPECT_FALSE (analyser.computeSpectrum (*ring, 0.033)) << "nothing new since it was built";
    EXPECT_TRUE (analyser.isAtRest());
    // 1600 samples last 33 ms, one tick's worth. They are fewer than a frame, and yet they must be
    // enough to wake the analyser.
    ring->write (tone.data(), 1600);
    EXPECT_TRUE (analyser.computeSpectrum (*ring, 0.033));
    EXPECT_FALSE (analyser.isAtRest());
}

TEST (AnalyserRing, WriteIsRealTimeSafeAndWraps)
{
    auto ring = std::make_unique<AnalyserRing>();
    // The buffers are made before the trap, so that their own allocations are not counted.
    std::vector<float> left (1000, 0.25f), right (1000, 0.75f);
    testing_support::ScopedAllocTrap trap;
    for (int i = 0; i < 20; ++i)
        ring->writeMono (left.data(), right.data(), 1000);
    // With no right channel the left is stored as it is, not halved.
    ring->writeMono (left.data(), nullptr, 1000);
    EXPECT_EQ (trap.allocations(), 0u);
    EXPECT_EQ (ring->writeCount.load(), 21000);
    // Positions are running sample numbers, not offsets into the storage: 20999 is the last sample
    // of the mono write, 0.25, and 19999 the last of the stereo writes, (0.25 + 0.75) / 2 = 0.5.
    EXPECT_EQ (ring->read (20999), 0.25f);
    EXPECT_EQ (ring->read (19999), 0.5f);
}

TEST (StageAnalyser, PublishesZeroUntilFed)
{
    StageAnalyser stage;
    stage.prepare (48000.0);
    // Later counts are compared with this one, so the test does not depend on where counting
    // starts.
    const int before = stage.getUpdateCount();
    EXPECT_EQ (stage.getLeftEnergy(), 0.0f);
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ (stage.getBandEnergy (b), 0.0f);

    const auto tone = sineWave (440.0, 48000.0, 512);
    stage.process (tone.data(), nullptr, 512);
    EXPECT_EQ (stage.getUpdateCount(), before + 1);
    // Energies go back to zero but the count goes on, so a reader that compares counts does not
    // mistake a restart for an old update.
    stage.prepare (48000.0); // a new measurement keeps the count
    EXPECT_EQ (stage.getUpdateCount(), before + 1);
    EXPECT_EQ (stage.getCrossEnergy(), 0.0f);
}

TEST (StageAnalyser, MonoFeedGivesEqualSidesAndCross)
{
    StageAnalyser stage;
    stage.prepare (48000.0);
    const auto tone = sineWave (1000.0, 48000.0, 48000, 0.5);
    testing_support::ScopedAllocTrap trap;
    // A null right channel means the left is used for both sides, so left, right and cross energy
    // come from the same products and must be equal to the last bit.
    for (int i = 0; i < 48000; i += 1000)
        stage.process (tone.data() + i, nullptr, 1000);
    EXPECT_EQ (trap.allocations(), 0u);
    // A sine of amplitude 0.5 has a mean square of 0.125. After one second, more than three
    // smoothing times, about 96 percent of it is reached, or 0.12.
    EXPECT_GT (stage.getLeftEnergy(), 0.1f);
    EXPECT_EQ (stage.getLeftEnergy(), stage.getRightEnergy());
    EXPECT_EQ (stage.getLeftEnergy(), stage.getCrossEnergy());
}

TEST (StageAnalyser, SineLandsInItsBand)
{
    // The one-pole splits are gentle: the sine's band is the strongest, and
    // deep inside the lowest band it holds nearly everything.
    struct Case
    {
        double hz;
        int band;
        // The least part of the summed band energy that the sine's own band must hold.
        float share;
    };
    for (const Case c : { Case { 60.0, 0, 0.9f }, Case { 100.0, 0, 0.6f }, Case { 1200.0, 2, 0.3f }, Case { 10000.0, 4, 0.4f } })
    {
        StageAnalyser stage;
        stage.prepare (48000.0);
        // Two seconds of sound, long enough for the smoothed energies to settle before they are
        // compared.
        const auto tone = sineWave (c.hz, 48000.0, 96000);
        for (int i = 0; i < 96000; i += 960)
            stage.process (tone.data() + i, tone.data() + i, 960);

        float total = 0.0f;
        for (int b = 0; b < 5; ++b)
        {
            total += stage.getBandEnergy (b);
            if (b != c.band)
            {
                EXPECT_LT (stage.getBandEnergy (b), stage.getBandEnergy (c.band)) << c.hz << " Hz, band " << b;
            }
        }
        EXPECT_GT (stage.getBandEnergy (c.band), c.share * total) << c.hz << " Hz";
    }
}

TEST (StageAnalyser, SmoothingTimeIsThreeHundredMillisecondsForAnyBlockLength)
{
    // A constant left of 1 reaches 1 - 1/e of its energy after 300 ms.
    for (int block : { 1, 7, 480, 1024 })
    {
        // A fresh analyser for each block length, since smoothing must start from zero for the 300
        // ms to mean anything.
        StageAnalyser stage;
        stage.prepare (48000.0);
        std::vector<float> ones (1024, 1.0f), zeros (1024, 0.0f);
        int fed = 0;
        // 14400 samples are 300 ms at 48 kHz. Blocks of 7 and 1024 do not divide that, so the last
        // call takes the remaining 1 or 64 samples, and smoothing has to follow the samples given,
        // not the number of calls.
        while (fed < 14400)
        {
            const int n = std::min (block, 14400 - fed);
            stage.process (ones.data(), zeros.data(), n);
            fed += n;
        }
        EXPECT_NEAR (stage.getLeftEnergy(), 1.0 - std::exp (-1.0), 1.0e-4) << "block " << block;
        // Exact, since silence on the right adds nothing at any step; a trace of the left channel
        // would show.
        EXPECT_EQ (stage.getRightEnergy(), 0.0f);
    }
}

TEST (StageAnalyser, StretchesMeasuredSideBySideGiveEachAnalysersOwnBits)
{
    // Different sound in each stretch, so a lane that read another's samples
    // or kept another's state would show; lengths with a short last block,
    // mono and stereo, and fewer stretches than lanes.
    const int total = 5000;
    std::vector<std::vector<float>> lefts, rights;
    for (int k = 0; k < StageAnalyser::maxStretches; ++k)
    {
        // Frequencies grow with the square of the index on the left, 70, 280, 630 Hz, and shrink
        // on the right, 9000, 4500, 3000 Hz, so no two stretches share a spectrum.
        lefts.push_back (sineWave (70.0 * (k + 1) * (k + 1), 44100.0, total, 0.9));
        rights.push_back (sineWave (9000.0 / (k + 1), 44100.0, total, 0.2 + 0.1 * k));
    }
    struct Case
    {
        int count;
        // Must not exceed the 5000 samples generated above, as the buffers are read up to this
        // length.
        long long length;
        bool stereo;
        double rate;
    };
    // The wide path where the processor has one, and the baseline.
    for (const bool wide : { true, false })
        for (const Case c : { Case { 1, 1024, true, 44100.0 }, Case { 2, 3000, false, 44100.0 }, Case { 3, 5000, true, 48000.0 },
                              Case { 4, 2049, true, 0.0 }, Case { 4, 17, false, 96000.0 } })
        {
            // Set before both the batch and the single measurement, so the two are compared under
            // the same setting.
            widevectors::allow (wide);
            const float* l[StageAnalyser::maxStretches];
            const float* r[StageAnalyser::maxStretches];
            for (int k = 0; k < c.count; ++k)
            {
                l[k] = lefts[(size_t) k].data();
                r[k] = c.stereo ? rights[(size_t) k].data() : nullptr;
            }
            float energies[StageAnalyser::maxStretches][5] {};
            StageAnalyser::measureStretches (l, r, c.count, c.length, c.rate, energies);
            for (int k = 0; k < c.count; ++k)
            {
                StageAnalyser own;
                own.prepare (c.rate);
                // The reference is fed in blocks of measureBlock with a shorter last one. Float
                // results depend on where blocks end, so equality can only be asked for with the
                // same cuts.
                for (long long done = 0; done < c.length; done += StageAnalyser::measureBlock)
                    own.process (l[k] + done, r[k] != nullptr ? r[k] + done : nullptr,
                                 (int) std::min<long long> (StageAnalyser::measureBlock, c.length - done));
                for (int b = 0; b < 5; ++b)
                    EXPECT_EQ (energies[k][b], own.getBandEnergy (b)) << "stretch " << k << " of " << c.count << ", band " << b
                                                                      << ", length " << c.length << (wide ? ", wide" : "");
            }
        }
    // The loops end with wide vectors disallowed; this puts the setting back for the tests that
    // run afterwards.
    widevectors::allow (true);
}

TEST (StageAnalyser, AnalysersFedSideBySideEachEndAsTheirOwnFeedLeavesThem)
{
    // Several blocks in a row (states carried), each analyser with its own
    // rate and sound, mono and stereo; one without samples is left alone.
    const int total = 3000;
    std::vector<std::vector<float>> lefts, rights;
    for (int k = 0; k < StageAnalyser::maxStretches; ++k)
    {
        lefts.push_back (sineWave (90.0 * (k + 1) * (k + 1), 48000.0, total, 0.8));
        rights.push_back (sineWave (7000.0 / (k + 1), 48000.0, total, 0.3 + 0.1 * k));
    }
    // Indexed by analyser, so it needs an entry for each one up to maxStretches.
    const double rates[] = { 48000.0, 44100.0, 96000.0, 8000.0 };
    for (const bool wide : { true, false })
        for (int count = 1; count <= StageAnalyser::maxStretches; ++count)
            for (const int block : { 1, 37, 512 })
            {
                widevectors::allow (wide);
                // New analysers for every combination, so no state carries over from another block
                // length or path.
                StageAnalyser together[StageAnalyser::maxStretches], own[StageAnalyser::maxStretches];
                StageAnalyser* fed[StageAnalyser::maxStretches];
                for (int k = 0; k < count; ++k)
                {
                    together[k].prepare (rates[k]);
                    own[k].prepare (rates[k]);
                    fed[k] = &together[k];
                }
                // From three analysers on, the second gets no samples, which leaves a gap between
                // lanes that are in use rather than at the end.
                const bool skipSecond = count >= 3;
                // A remainder shorter than a block is left out: blocks of 512 stop after 2560 of
                // the 3000 samples.
                for (int done = 0; done + block <= total; done += block)
                {
                    const float* l[StageAnalyser::maxStretches];
                    const float* r[StageAnalyser::maxStretches];
                    for (int k = 0; k < count; ++k)
                    {
                        l[k] = skipSecond && k == 1 ? nullptr : lefts[(size_t) k].data() + done;
                        r[k] = k % 2 == 0 ? rights[(size_t) k].data() + done : nullptr;
                        own[k].process (l[k], r[k], block);
                    }
                    StageAnalyser::processTogether (fed, l, r, count, block);
                }
                for (int k = 0; k < count; ++k)
                {
                    const auto where = "analyser " + std::to_string (k) + " of " + std::to_string (count) + ", blocks of " + std::to_string (block) + (wide ? ", wide" : "");
                    // The count is compared too, so an analyser passed over in the batch must
                    // report exactly as many updates as one given a null channel by itself.
                    EXPECT_EQ (together[k].getUpdateCount(), own[k].getUpdateCount()) << where;
                    EXPECT_EQ (together[k].getLeftEnergy(), own[k].getLeftEnergy()) << where;
                    EXPECT_EQ (together[k].getRightEnergy(), own[k].getRightEnergy()) << where;
                    EXPECT_EQ (together[k].getCrossEnergy(), own[k].getCrossEnergy()) << where;
                    for (int b = 0; b < 5; ++b)
                        EXPECT_EQ (together[k].getBandEnergy (b), own[k].getBandEnergy (b)) << where << ", band " << b;
                }
                // Guards against an empty pass: if nothing were measured, all the comparisons
                // above would hold between zeros.
                EXPECT_GT (together[0].getBandEnergy (0), 0.0f);
            }
    widevectors::allow (true);
}
