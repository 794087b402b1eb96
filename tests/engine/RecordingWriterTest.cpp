/*
 * Runs the recording writer from start to stop and checks the file, the take's report and the
 * input meters. start opens the file, write plays the part of the audio callback, and a background
 * thread empties the queue to disk until stop returns the take's figures. The state read along the
 * way is 0 when idle, 1 once started and 2 after the first block that has a position. Metering
 * also works with no take running, so some tests call write without start. Failures are provoked
 * by swapping the output stream or by stalling the background thread.
 */
#include "engine/RecordingWriter.h"
#include "support/AllocTrap.h"
#include "support/DamagingStream.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using testing_support::TempFolder;

// Samples that 24-bit PCM holds exactly.
std::vector<float> pcm24 (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> d (-8388607, 8388607);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = (float) d (rng) / 8388608.0f;
    return v;
}

// The reader takes over the released stream, and the true argument has the stream deleted if the
// format cannot be opened. In that case the result is null.
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (f.createInputStream().release(), true));
}

// Feeds blocks of varied size; the first `unplaced` blocks have no position.
void feed (RecordingWriter& w, const std::vector<const float*>& inputs, int total, int unplaced, std::int64_t position)
{
    // Sizes from 1 to 5000 frames, 10006 in one round, so the blocks line up with no regular
    // buffer size. With 48123 frames, four rounds and four more blocks leave a last one of 2522.
    const int sizes[] = { 64, 5000, 1, 512, 4096, 333 };
    // Allocated before the trap is set, so that only allocations made during the write calls can
    // be counted.
    std::vector<const float*> at (inputs.size());
    testing_support::ScopedAllocTrap trap;
    for (int b = 0; b < unplaced; ++b)
        w.write (inputs.data(), (int) inputs.size(), 256, -1, 77);
    for (int done = 0, i = 0; done < total; ++i)
    {
        const int n = std::min (total - done, sizes[i % 6]);
        // A missing input stays null in every block; adding the offset to it would turn it into a
        // bad pointer.
        for (size_t k = 0; k < inputs.size(); ++k)
            at[k] = inputs[k] != nullptr ? inputs[k] + done : nullptr;
        w.write (at.data(), (int) at.size(), n, position + done, 77);
        done += n;
    }
    EXPECT_EQ (trap.allocations(), 0u);
}

// Keeps the recording thread busy until released.
struct Staller : juce::TimeSliceClient
{
    juce::WaitableEvent entered, release;
    int useTimeSlice() override
    {
        entered.signal();
        release.wait (10000);
        return 1000;
    }
};
} // namespace

// Each refusal gives its own message and leaves the writer idle. A rate of 0 and channel counts of
// 0 or 3 share one message, since only one or two channels can be recorded.
TEST (RecordingWriter, StartRefusals)
{
    TempFolder tmp;
    const auto existing = tmp.dir.getChildFile ("existing.wav");
    existing.replaceWithText ("x");
    // A plain file used as a parent folder, so the folder for the take cannot be created.
    const auto notAFolder = tmp.dir.getChildFile ("plain.txt");
    notAFolder.replaceWithText ("x");

    struct Case
    {
        juce::File file;
        double rate;
        int channels;
        bool refuseStream;
        juce::String error;
    };
    const Case cases[] = {
        { tmp.dir.getChildFile ("a.wav"), 0.0, 1, false, "The audio device is not ready." },
        { tmp.dir.getChildFile ("a.wav"), 48000.0, 3, false, "The audio device is not ready." },
        { tmp.dir.getChildFile ("a.wav"), 48000.0, 0, false, "The audio device is not ready." },
        { existing, 48000.0, 1, false, "The file for the recording exists already: " + existing.getFullPathName() },
        { notAFolder.getChildFile ("takes/a.wav"), 48000.0, 1, false,
          "The folder for recordings could not be made: " + notAFolder.getChildFile ("takes").getFullPathName() },
        { tmp.dir.getChildFile ("b.wav"), 48000.0, 2, true,
          "The file for the recording could not be made: " + tmp.dir.getChildFile ("b.wav").getFullPathName() },
    };
    for (const auto& c : cases)
    {
        RecordingWriter w;
        if (c.refuseStream)
            w.openStream = [] (const juce::File&)
            { return std::unique_ptr<juce::OutputStream>(); };
        EXPECT_EQ (w.start (c.file, c.rate, c.channels), c.error);
        EXPECT_EQ (w.getState(), 0);
    }

    RecordingWriter w;
    const auto nested = tmp.dir.getChildFile ("new/folder/take.wav");
    // Missing parent folders are made by start. A second start is refused without disturbing the
    // first, so the state stays 1.
    ASSERT_EQ (w.start (nested, 44100.0, 1), juce::String());
    EXPECT_EQ (w.getThread().getThreadName(), "Tarvellin recording");
    EXPECT_EQ (w.start (tmp.dir.getChildFile ("c.wav"), 44100.0, 1), "A recording is already running.");
    EXPECT_EQ (w.getState(), 1);
    // Stopped before any block arrived: this is no error, began stays false, and the file is left
    // in place.
    const auto take = w.stop();
    EXPECT_FALSE (take.began);
    EXPECT_TRUE (take.error.isEmpty());
    EXPECT_TRUE (nested.existsAsFile());
}

TEST (RecordingWriter, TakesReadBackWithTheExactSamples)
{
    struct Case
    {
        int takeChannels;
        int inputChannels;
        bool nullSecond; // a second input pointer that is missing
    };
    // A mono take from two inputs keeps the first. A stereo take with one input, or with a null
    // second pointer, gets silence on the right.
    const Case cases[] = { { 1, 1, false }, { 1, 2, false }, { 2, 2, false }, { 2, 1, false }, { 2, 2, true } };
    const int total = 48000 + 123;
    const auto left = pcm24 (total, 1), right = pcm24 (total, 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.takeChannels << " from " << c.inputChannels);
        TempFolder tmp;
        const auto file = tmp.dir.getChildFile ("take.wav");
        RecordingWriter w;
        ASSERT_EQ (w.start (file, 48000.0, c.takeChannels), juce::String());

        std::vector<const float*> inputs { left.data() };
        if (c.inputChannels > 1)
            inputs.push_back (c.nullSecond ? nullptr : right.data());
        feed (w, inputs, total, 3, 9600);
        EXPECT_EQ (w.getState(), 2);
        // The three unplaced blocks, 768 frames, are not counted. The take starts at 9600, the
        // position of the first placed block.
        EXPECT_EQ (w.getFramesHandled(), total);

        const auto take = w.stop();
        EXPECT_EQ (w.getState(), 0);
        EXPECT_TRUE (take.error.isEmpty()) << take.error;
        EXPECT_TRUE (take.began);
        EXPECT_EQ (take.startPosition, 9600);
        EXPECT_EQ (take.latency, 77);
        EXPECT_EQ (take.framesWritten, total);
        EXPECT_EQ (take.framesDropped, 0);

        auto reader = openWav (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ ((int) reader->numChannels, c.takeChannels);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        ASSERT_EQ (reader->lengthInSamples, total);
        // Read as integers: the reader's own float scaling is not 1/2^23.
        std::vector<int> backL ((size_t) total), backR ((size_t) total);
        int* dest[] = { backL.data(), backR.data() };
        ASSERT_TRUE (reader->read (dest, c.takeChannels, 0, total, false));
        // Integer reads place the 24-bit sample in the top of a 32-bit int. Shifting right by 8
        // brings back the original number, and dividing by 2^23 repeats what pcm24 did.
        auto sampleAt = [&] (int ch, int i)
        { return (float) ((ch == 0 ? backL : backR)[(size_t) i] >> 8) / 8388608.0f; };

        int leftMismatch = 0, rightMismatch = 0;
        for (int i = 0; i < total; ++i)
        {
            leftMismatch += sampleAt (0, i) != left[(size_t) i];
            if (c.takeChannels == 2)
            {
                const bool realRight = c.inputChannels == 2 && ! c.nullSecond;
                rightMismatch += sampleAt (1, i) != (realRight ? right[(size_t) i] : 0.0f);
            }
        }
        EXPECT_EQ (leftMismatch, 0);
        EXPECT_EQ (rightMismatch, 0);
    }
}

TEST (RecordingWriter, FailedDiskWritesAreReported)
{
    TempFolder tmp;
    const auto file = tmp.dir.getChildFile ("take.wav");
    RecordingWriter w;
    w.openStream = [] (const juce::File& f)
    { return std::make_unique<testing_support::DamagingStream> (f, 100000); };
    ASSERT_EQ (w.start (file, 48000.0, 2), juce::String());
    const auto audio = pcm24 (48000, 3);
    feed (w, { audio.data(), audio.data() }, 48000, 0, 0);
    const auto take = w.stop();
    // All 48000 frames count as written although the stream failed, so the count does not prove
    // that they are on disk. Only the error text tells.
    EXPECT_EQ (take.framesWritten, 48000);
    EXPECT_EQ (take.error, "The recording could not be written completely.");
}

TEST (RecordingWriter, FullQueueDropsAndCountsButKeepsTheFileConsistent)
{
    TempFolder tmp;
    const auto file = tmp.dir.getChildFile ("take.wav");
    RecordingWriter w;
    ASSERT_EQ (w.start (file, 8000.0, 1), juce::String()); // queue of 80000 frames

    Staller staller;
    w.getThread().addTimeSliceClient (&staller);
    // Waits until the recording thread is really inside the staller. Feeding earlier would let it
    // drain part of the queue, and the limit of 80000 below would not hold.
    ASSERT_TRUE (staller.entered.wait (5000));

    const auto audio = pcm24 (100000, 4);
    feed (w, { audio.data() }, 100000, 0, 0);
    // Released before it is removed, because removing a client waits for a callback in progress.
    // The removal must also come before the staller goes out of scope, as the thread holds a
    // pointer to it.
    staller.release.signal();
    w.getThread().removeTimeSliceClient (&staller);

    const auto take = w.stop();
    EXPECT_GT (take.framesDropped, 0);
    EXPECT_LE (take.framesWritten, 80000);
    // With nothing drained, at most 80000 of the 100000 frames fit and at least 20000 are dropped.
    // Every frame is in one count or the other, and the file is as long as the written count;
    // drops alone set no error.
    EXPECT_EQ (take.framesWritten + take.framesDropped, 100000);
    EXPECT_TRUE (take.error.isEmpty()) << take.error;
    EXPECT_EQ (openWav (file)->lengthInSamples, take.framesWritten);
}

TEST (RecordingWriter, InputMetersAndTakeStatistics)
{
    RecordingWriter w;
    std::vector<float> zeros (512, 0.0f), loud (512, 0.0f);
    loud[100] = -0.9995f;
    loud[200] = 0.5f;
    const float* silent[] = { zeros.data(), nullptr };
    const float* hot[] = { zeros.data(), loud.data() };

    w.write (silent, 2, 512, -1, 0);
    w.write (silent, 2, 300, -1, 0);
    // 512 + 300 samples of silence add up across blocks, and a null input counts as silent. One
    // block with sound sets the count back to 0.
    EXPECT_EQ (w.silentSamples.load(), 812);
    EXPECT_FALSE (w.inputClipped.load());
    w.write (hot, 2, 512, -1, 0);
    EXPECT_EQ (w.silentSamples.load(), 0);
    // The loudest sample is negative, so clipping and peak go by magnitude. The exchange calls
    // read a value and clear it, so each reading covers only what came since the last.
    EXPECT_TRUE (w.inputClipped.exchange (false));
    EXPECT_FLOAT_EQ (w.inputPeak.exchange (0.0f), 0.9995f);
    w.write (nullptr, 0, 512, -1, 0);
    EXPECT_EQ (w.inputChannelCount.load(), 0);

    TempFolder tmp;
    ASSERT_EQ (w.start (tmp.dir.getChildFile ("t.wav"), 48000.0, 2), juce::String());
    w.write (hot, 2, 512, 0, 0);
    w.write (hot, 2, 512, 512, 0);
    const auto take = w.stop();
    // Each of the two blocks holds one sample at 0.9995 and one at 0.5; only the first kind counts
    // as clipped.
    EXPECT_EQ (take.clipCount, 2);
    EXPECT_FLOAT_EQ (take.peak, 0.9995f);
}

// With more inputs on than the chosen one, the meters read only what a take
// records: sound on any other input moves nothing, and the chosen input is
// found among the active channels the device hands over.
TEST (RecordingWriter, MetersReadOnlyTheInputsATakeRecords)
{
    std::vector<float> zeros (256, 0.0f), loud (256, 0.5f), full (256, 1.0f);
    struct Case
    {
        const char* what;
        // Bit n stands for device channel n, and only active channels are handed over, closed up.
        // With 0b101, channels 0 and 2 are on, so channel 2 arrives as input 1; with 0b1101,
        // channels 2 and 3 arrive as inputs 1 and 2.
        juce::uint64 active; // device channels on
        int channel;         // the chosen device channel, -1 none
        bool stereo;
        std::vector<int> soundingOn; // inputs handed over (not device channels) with sound
        bool moves;
        bool countsSilence = ! moves; // false where nothing is metered at all
    };
    const Case cases[] = {
        { "Input 1 chosen, only the second fed", 0b11, 0, false, { 1 }, false },
        { "Input 1 chosen and fed", 0b11, 0, false, { 0 }, true },
        { "Input 2 chosen, only the first fed", 0b11, 1, false, { 0 }, false },
        { "Input 3 chosen, handed over second", 0b101, 2, false, { 1 }, true },
        { "Input 3 chosen, input 1 fed", 0b101, 2, false, { 0 }, false },
        { "Inputs 3+4 chosen, the right one fed", 0b1101, 2, true, { 2 }, true },
        { "Inputs 3+4 chosen, input 1 fed", 0b1101, 2, true, { 0 }, false },
        { "Input 2 chosen but off", 0b101, 1, false, { 0, 1 }, false, false },
        { "nothing chosen: the first two", 0b111, -1, false, { 1 }, true },
        { "nothing chosen: not the third", 0b111, -1, false, { 2 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordingWriter w;
        juce::BigInteger active;
        active.setBitRangeAsInt (0, 32, (juce::uint32) c.active);
        w.setActiveInputs (active);
        if (c.channel >= 0)
            w.meterInput (c.channel, c.stereo);
        const int count = active.countNumberOfSetBits();
        std::vector<const float*> inputs ((size_t) count, zeros.data());
        for (const int i : c.soundingOn)
            inputs[(size_t) i] = full.data();
        for (int b = 0; b < 400; ++b)
            w.write (inputs.data(), count, 256, -1, 0);
        EXPECT_EQ (w.inputPeak.exchange (0.0f) > 0.0f, c.moves);
        EXPECT_EQ (w.inputClipped.exchange (false), c.moves);
        // Silence on the metered input adds up to 400 * 256 = 102400 samples. A chosen channel
        // that is off gives neither a level nor silence, so its count stays 0.
        EXPECT_EQ (w.silentSamples.load(), c.countsSilence ? 400 * 256 : 0);
    }

    // A take on the second input handed over meters that one alone, whatever
    // was chosen before.
    TempFolder tmp;
    RecordingWriter w;
    w.meterInput (0, false);
    // The last argument picks the second input handed over. From here the meters follow the take,
    // not the earlier meterInput call, so the loud first input reads as 256 silent samples.
    ASSERT_EQ (w.start (tmp.dir.getChildFile ("t.wav"), 48000.0, 1, 1), juce::String());
    const float* firstLoud[] = { loud.data(), zeros.data() };
    w.write (firstLoud, 2, 256, 0, 0);
    EXPECT_EQ (w.inputPeak.exchange (0.0f), 0.0f);
    EXPECT_EQ (w.silentSamples.load(), 256);
    const float* secondLoud[] = { zeros.data(), loud.data() };
    w.write (secondLoud, 2, 256, 256, 0);
    EXPECT_EQ (w.inputPeak.exchange (0.0f), 0.5f);
    const auto take = w.stop();
    EXPECT_EQ (take.peak, 0.5f);
}
