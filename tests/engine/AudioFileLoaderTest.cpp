/*
 * Exercises AudioFileLoader from the outside with real files written to a temporary folder:
 * hand-made WAV headers, files from JUCE's own writers, and output of command line encoders. Most
 * checks put a file through the loader's thread pool and then pump the message loop, because that
 * is where a finished job's result reaches its callback. The tests cover the refusals and their
 * texts, length, level and channels of the clips, and agreement with a plain one-piece conversion.
 * The rest is about lifetime: jobs stopped midway, queued loads, dropped loads and a loader
 * destroyed with results still pending, where a late or repeated callback is the failure looked
 * for.
 */
#include "engine/AudioFileLoader.h"
#include "dsp/SincResampler.h"
#include "dsp/WideVectors.h"
#include "platform/AudioFormats.h"
#include "support/BoundedWait.h"
#include "support/MessagePump.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using testing_support::pumpMessagesUntil;
using testing_support::pumpPendingMessages;

struct AudioFileLoaderTest : ::testing::Test
{
    // Must stay above folder: members are initialised in the order they are declared, and folder
    // copies its path from here.
    testing_support::TempFolder temp { "tv_loader_" };
    const juce::File folder = temp.dir;

    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // folder that could not be made.
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    // Runs one load to its end and hands back what the callback received. It builds the Job itself
    // instead of calling request(), so each call has a fresh loader with a single job in its pool.
    static AudioFileLoader::Result load (const juce::File& file, double targetRate)
    {
        AudioFileLoader loader;
        bool called = false;
        AudioFileLoader::Result result;
        // The closing true gives the job to the pool, which deletes it when it is done. The
        // callback writes to locals by reference, so this function must not return before the call
        // has come.
        loader.pool.addJob (new AudioFileLoader::Job (
                                &loader, file, targetRate,
                                [&] (const AudioFileLoader::Result& r)
                                { result = r; called = true; },
                                "Load " + file.getFileName()),
                            true);
        // The result arrives through the message loop, so this thread has to pump it; merely
        // sleeping would never let the callback run.
        pumpMessagesUntil ([&]
                           { return called; });
        // Has to be an EXPECT: GoogleTest's ASSERT macros return without a value, which does not
        // compile in a function that returns a Result. The same holds for the other helpers here.
        EXPECT_TRUE (called);
        return result;
    }

    // A PCM WAV header whose data chunk claims claimedFrames, followed by
    // only the bytes given; lets a test stand for hours of audio.
    juce::File craftWav (const juce::String& name, int channels, int bits, uint32_t rate, uint64_t claimedFrames,
                         const juce::MemoryBlock& data = {}) const
    {
        // Bytes in one frame over all channels: 2 channels of 24 bits give 2 * 24 / 8 = 6.
        const uint32_t align = (uint32_t) (channels * bits / 8);
        // The product is taken in 64 bits and capped before it is narrowed. At the cap, 0xFFFFFF00
        // + 36 = 0xFFFFFF24 still fits the 32-bit RIFF size; without it a huge claim would wrap to
        // a small one.
        const uint32_t dataBytes = (uint32_t) std::min<uint64_t> (claimedFrames * align, 0xFFFFFF00ull); // the RIFF size must fit too
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        // The RIFF size counts what follows this field: 4 bytes of WAVE, 24 of the fmt chunk and 8
        // of the data chunk's header make 36, plus the samples. With the 8 bytes before it the
        // whole header is 44 bytes, the figure the truncate calls further down rely on.
        out.writeInt ((int) (dataBytes + 36));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) (rate * align));
        out.writeShort ((short) align);
        out.writeShort ((short) bits);
        out.write ("data", 4);
        // This is the claim, while the next write adds only the bytes given. With the default
        // empty block the file is 44 bytes long whatever length it states.
        out.writeInt ((int) dataBytes);
        out.write (data.getData(), data.getSize());
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
        return file;
    }

    // Channel c holds a 1 kHz sine at amplitude 0.5 / (c + 1).
    juce::File writeWithJuce (juce::AudioFormat& format, const juce::String& name, int channels, double rate, int frames,
                              int bits = 24) const
    {
        // The level halves from channel 0 to channel 1 (0.5, then 0.25), so a test can tell from
        // the level which channel it got and notice swapped or mixed ones.
        juce::AudioBuffer<float> audio (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, 0.5f / (float) (c + 1) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        const auto file = folder.getChildFile (name);
        // The writer takes over the released stream. It is destroyed as this function returns,
        // which completes the header and closes the file before a caller can load it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) channels, bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, frames);
        return file;
    }

    // Returns the output path unchanged, so that a call can stand inside a table of cases. The
    // tool has to be installed: if it cannot be run, the expectation fails and shows the command
    // line.
    juce::File runEncoder (const juce::StringArray& command, const juce::File& output) const
    {
        const auto result = testing_support::runCommand (command);
        EXPECT_TRUE (result.succeeded()) << command.joinIntoString (" ") << ": " << result.describe();
        return output;
    }

    // Measures the middle half only, so that fades, encoder delay or filter ringing at the ends do
    // not shift the level. For 24000 samples it reads 12000, starting at 6000.
    static double rmsDb (const AudioClip& clip, int channel)
    {
        const int n = clip.audio.getNumSamples();
        return juce::Decibels::gainToDecibels ((double) clip.audio.getRMSLevel (channel, n / 4, n / 2));
    }
};
} // namespace

TEST_F (AudioFileLoaderTest, ErrorTable)
{
    // The texts are compared in full, so rewording one in the loader means changing it here too.
    const juce::String notFound = "The file could not be found";
    const juce::String damaged = "This file type is not supported or the file is damaged";
    const juce::String noAudio = "The file contains no audio";
    const juce::String overAnHour = "Files longer than 60 minutes are not supported";
    const juce::String tooLong = "The file is too long";

    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all, only a few words of text");
    // 64 mono frames of 16 bits are 128 bytes, so header and data agree. The file is sound in
    // itself, which leaves the zero target rate as the only reason for its refusal below.
    const auto valid = craftWav ("valid.wav", 1, 16, 48000, 64, juce::MemoryBlock (128, true));
    juce::MemoryBlock head;
    valid.loadFileAsData (head);
    const auto cut = folder.getChildFile ("cut.wav");
    // 20 bytes end just after the fmt chunk's length field, before the first field that describes
    // the format.
    cut.replaceWithData (head.getData(), 20);

    struct Case
    {
        juce::String what;
        juce::File file;
        double target;
        juce::String error;
    };
    // The lengths sit around the limits. 3600001 frames at 1000 Hz are 3600.001 s, one frame over
    // the hour. 2500000000 frames at 768 kHz last only about 3255 s, so the hour limit lets them
    // pass, but they exceed INT_MAX (2147483647) and get the other text. The rates 999 and 768001
    // lie one step outside the accepted range.
    const Case cases[] = {
        { "a folder", folder, 48000.0, notFound },
        { "an empty path", juce::File(), 48000.0, notFound },
        { "a missing file", folder.getChildFile ("missing.wav"), 48000.0, notFound },
        { "text named .wav", text, 48000.0, damaged },
        { "a header cut short", cut, 48000.0, damaged },
        { "no frames", craftWav ("empty.wav", 2, 16, 48000, 0), 48000.0, noAudio },
        { "no target rate", valid, 0.0, noAudio },
        { "60 minutes and one frame", craftWav ("long.wav", 1, 8, 1000, 3600001), 1000.0, overAnHour },
        { "4 G frames at 44.1 kHz", craftWav ("huge.wav", 1, 8, 44100, 0xFFFFFF00ull), 48000.0, overAnHour },
        { "more than INT_MAX frames within the hour", craftWav ("fast.wav", 1, 8, 768000, 2500000000ull), 48000.0, tooLong },
        { "a rate below 1 kHz", craftWav ("slow.wav", 1, 16, 999, 100), 48000.0, damaged },
        { "a rate above 768 kHz", craftWav ("rapid.wav", 1, 16, 768001, 100), 48000.0, damaged },
    };
    for (const auto& c : cases)
    {
        // A refused load still names its file and the target rate asked for, so a callback can
        // tell which request failed. The clip must be null whenever there is an error text.
        const auto result = load (c.file, c.target);
        EXPECT_EQ (result.error, c.error) << c.what;
        EXPECT_EQ (result.clip, nullptr) << c.what;
        EXPECT_EQ (result.file, c.file) << c.what;
        EXPECT_EQ (result.sampleRate, c.target) << c.what;
    }
}

TEST_F (AudioFileLoaderTest, ExactlyAnHourAndTruncatedFilesLoad)
{
    // Claimed by the header, not present: the missing frames are silence.
    const auto hour = load (craftWav ("hour.wav", 1, 8, 1000, 3600000), 1000.0);
    // 3600000 frames at 1000 Hz are exactly 3600 s: the limit itself is allowed, and one frame
    // more is refused in ErrorTable.
    ASSERT_NE (hour.clip, nullptr) << hour.error;
    EXPECT_TRUE (hour.error.isEmpty());
    EXPECT_EQ (hour.clip->audio.getNumSamples(), 3600000);
    EXPECT_EQ (hour.clip->audio.getNumChannels(), 1);

    juce::MemoryBlock some (200);
    // 16384 / 32768 = 0.5 at 16 bits. 100 such samples fill the 200 bytes, while the header below
    // claims 1000 frames, so frame 99 is the last real one and frames 100 to 999 must be exact
    // zeros.
    for (size_t i = 0; i < 100; ++i)
        reinterpret_cast<int16_t*> (some.getData())[i] = 16384;
    const auto truncated = load (craftWav ("truncated.wav", 1, 16, 48000, 1000, some), 48000.0);
    ASSERT_NE (truncated.clip, nullptr);
    EXPECT_EQ (truncated.clip->audio.getNumSamples(), 1000);
    EXPECT_FLOAT_EQ (truncated.clip->audio.getSample (0, 99), 0.5f);
    EXPECT_EQ (truncated.clip->audio.getMagnitude (0, 100, 900), 0.0f);
}

TEST_F (AudioFileLoaderTest, EveryFormatLoadsAt48kHz)
{
    const int frames = 22050; // half a second at 44.1 kHz
    // The same formula as in the one-piece test below: 22050 / 0.91875 = 24000 frames.
    const auto expectedFrames = (int) std::llrint (frames / (44100.0 / 48000.0));
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // Written before the table because opusenc and lame read this file as their input.
    const auto wavFile = writeWithJuce (wav, "sine.wav", 2, 44100.0, frames, 16);
    struct Case
    {
        juce::File file;
        int frameTolerance;
        double levelTolerance;
    };
    // Frame and level tolerances are set per format: the lossless ones must meet the level within
    // 0.05 dB, the lossy ones get more room.
    const Case cases[] = {
        { wavFile, 0, 0.05 },
        { writeWithJuce (aiff, "sine.aiff", 2, 44100.0, frames), 0, 0.05 },
        { writeWithJuce (flac, "sine.flac", 2, 44100.0, frames), 0, 0.05 },
        { writeWithJuce (ogg, "sine.ogg", 2, 44100.0, frames, 16), 0, 0.3 },
        // Opus runs at its own rate, so its length is near; the MP3 decoder takes
        // the encoder's delay and padding off exactly.
        { runEncoder ({ "opusenc", "--quiet", wavFile.getFullPathName(), folder.getChildFile ("sine.opus").getFullPathName() },
                      folder.getChildFile ("sine.opus")),
          2, 0.5 },
        { runEncoder ({ "lame", "--quiet", "-b", "192", wavFile.getFullPathName(), folder.getChildFile ("sine.mp3").getFullPathName() },
                      folder.getChildFile ("sine.mp3")),
          0, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto result = load (c.file, 48000.0);
        ASSERT_NE (result.clip, nullptr) << result.error;
        EXPECT_EQ (result.clip->sampleRate, 48000.0);
        EXPECT_EQ (result.clip->audio.getNumChannels(), 2);
        EXPECT_NEAR (result.clip->audio.getNumSamples(), expectedFrames, c.frameTolerance);
        // A sine's RMS is its amplitude over the square root of two: 0.5 gives about -9.03 dB, and
        // 0.25 on the second channel about -15.05 dB.
        EXPECT_NEAR (rmsDb (*result.clip, 0), juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0)), c.levelTolerance);
        EXPECT_NEAR (rmsDb (*result.clip, 1), juce::Decibels::gainToDecibels (0.25 / std::sqrt (2.0)), c.levelTolerance);
    }
}

TEST_F (AudioFileLoaderTest, ChannelsAndRatesOfTheClip)
{
    juce::WavAudioFormat wav;
    const auto six = writeWithJuce (wav, "six.wav", 6, 48000.0, 4800);
    const auto mono = writeWithJuce (wav, "mono.wav", 1, 44100.0, 4410);

    // Six channels give their first two; a rate within 0.01 Hz is not converted.
    const auto sixResult = load (six, 48000.005);
    ASSERT_NE (sixResult.clip, nullptr);
    EXPECT_EQ (sixResult.clip->audio.getNumChannels(), 2);
    EXPECT_EQ (sixResult.clip->audio.getNumSamples(), 4800);
    // An unconverted clip carries the rate that was asked for, not the 48000 Hz in the file.
    EXPECT_EQ (sixResult.clip->sampleRate, 48000.005);
    // The peaks 0.5 and 0.25 belong to channels 0 and 1 of the writer's pattern; a downmix of the
    // six channels or another pair would show other values. At 48 samples per cycle the sine's
    // peak falls exactly on a sample.
    EXPECT_NEAR (sixResult.clip->audio.getMagnitude (0, 0, 4800), 0.5f, 1.0e-3f);
    EXPECT_NEAR (sixResult.clip->audio.getMagnitude (1, 0, 4800), 0.25f, 1.0e-3f);

    const auto monoResult = load (mono, 48000.0);
    ASSERT_NE (monoResult.clip, nullptr);
    EXPECT_EQ (monoResult.clip->audio.getNumChannels(), 1);
    // 4410 frames at 44.1 kHz are a tenth of a second, hence 4800 at 48 kHz. The single channel
    // stays single and is not doubled.
    EXPECT_EQ (monoResult.clip->audio.getNumSamples(), 4800);
    EXPECT_EQ (monoResult.clip->sampleRate, 48000.0);
}

// Found once on the loader's thread, for the genre preset dialog.
TEST_F (AudioFileLoaderTest, TheClipSaysWhetherItSoundsMono)
{
    juce::WavAudioFormat wav;
    // 4800 frames of two 16-bit samples, 4 bytes each, interleaved left and right as WAV stores
    // them.
    juce::MemoryBlock twin (4800 * 4);
    auto* samples = static_cast<int16_t*> (twin.getData());
    for (int i = 0; i < 4800; ++i)
        samples[2 * i] = samples[2 * i + 1] = (int16_t) (8000.0 * std::sin (i * 0.05));

    struct Case
    {
        const char* what;
        juce::File file;
        bool mono;
    };
    // The stereo file holds the same sine at two levels, 0.5 and 0.25, so a difference in level
    // alone already makes a clip not mono. At 44.1 kHz it also takes the path through the
    // conversion.
    const Case cases[] = {
        { "one channel", writeWithJuce (wav, "mono.wav", 1, 48000.0, 4800), true },
        { "the same signal twice", craftWav ("twin.wav", 2, 16, 48000, 4800, twin), true },
        { "two different channels", writeWithJuce (wav, "stereo.wav", 2, 44100.0, 4410), false },
    };
    for (const auto& c : cases)
    {
        const auto result = load (c.file, 48000.0);
        ASSERT_NE (result.clip, nullptr) << c.what;
        ASSERT_TRUE (result.clip->mono.has_value()) << c.what;
        EXPECT_EQ (*result.clip->mono, c.mono) << c.what;
        // The stored flag must agree with soundsMono run on the finished audio, so the two cannot
        // drift apart if either is changed.
        EXPECT_EQ (*result.clip->mono, soundsMono (result.clip->audio)) << c.what;
    }
}

TEST_F (AudioFileLoaderTest, JobsRemovedWhileReadingPostNothing)
{
    // Ten minutes of silence at 44.1 kHz (a sparse file): seconds of
    // conversion to 48 kHz, stopped between blocks.
    const auto file = craftWav ("ten.wav", 2, 16, 44100, 44100 * 600);
    // Extends the file to the length its header claims: 44 bytes of header plus 26460000 frames of
    // 4 bytes. The added range reads as zeros without taking up disk space.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 44 + 44100 * 600 * 4), 0);
    // Declared before the loader and so destroyed after it; the job's callback refers to it.
    std::atomic<int> calls { 0 };
    AudioFileLoader loader;
    auto* job = new AudioFileLoader::Job (
        &loader, file, 48000.0, [&calls] (const AudioFileLoader::Result&)
        { ++calls; },
        "Load ten.wav");
    loader.pool.addJob (job, true);
    // The job has to be running when it is removed. One taken out while still waiting would never
    // have read anything and would prove nothing about stopping midway.
    const bool started = testing_support::waitUntilStepping ([&]
                                                             { return loader.pool.isJobRunning (job); },
                                                             []
                                                             { juce::Thread::sleep (1); });
    if (! started)
        loader.pool.removeAllJobs (true, 20000);
    ASSERT_TRUE (started) << "the loading job was never seen running";
    juce::Thread::sleep (50);
    ASSERT_TRUE (loader.pool.isJobRunning (job)) << "the job ended before it was removed";
    // Asks the running job to stop and waits up to 20 s for it. True means that it really ended,
    // not that the wait ran out.
    EXPECT_TRUE (loader.pool.removeAllJobs (true, 20000));
    // Pumped twice with a pause between, so that a result posted slightly late would still be
    // delivered and counted.
    pumpPendingMessages();
    juce::Thread::sleep (20);
    pumpPendingMessages();
    EXPECT_EQ (calls.load(), 0);
}

TEST_F (AudioFileLoaderTest, QueuedLoadsUseTwoJobsAndEachComesBackOnce)
{
    // Many missing files, with two real ones among them, queued at once.
    const auto real = craftWav ("short.wav", 1, 16, 48000, 100, juce::MemoryBlock (200, true));
    AudioFileLoader loader;
    constexpr int count = 500;
    // One counter per request, not a total: a load answered twice and another never answered would
    // cancel out in a sum.
    std::vector<int> calls (count, 0);
    std::vector<AudioFileLoader::Result> results (count);
    for (int i = 0; i < count; ++i)
    {
        const auto file = i == 7 || i == 400 ? real : folder.getChildFile ("missing " + juce::String (i) + ".wav");
        // The index is captured by value, since the loop variable has moved on by the time the
        // callback runs; the two vectors are shared by reference.
        loader.request (file, 48000.0, [&calls, &results, i] (const AudioFileLoader::Result& r)
                        {
                            ++calls[(size_t) i];
                            results[(size_t) i] = r; });
        // Two jobs take the files, not one per file. A job that found the
        // queue empty and said so is still counted by the pool until it lets
        // it go, and a new one may start meanwhile: up to two such.
        EXPECT_LE (loader.pool.getNumJobs(), 4);
    }
    // Waits for at least one call each. The extra pump after it gives a second delivery the chance
    // to show, which the check for exactly 1 then catches.
    pumpMessagesUntil ([&]
                       { return std::all_of (calls.begin(), calls.end(), [] (int c)
                                             { return c > 0; }); });
    pumpPendingMessages();
    for (int i = 0; i < count; ++i)
    {
        ASSERT_EQ (calls[(size_t) i], 1) << i;
        EXPECT_EQ (results[(size_t) i].sampleRate, 48000.0);
        if (i == 7 || i == 400)
        {
            EXPECT_EQ (results[(size_t) i].file, real);
            ASSERT_NE (results[(size_t) i].clip, nullptr) << i;
            EXPECT_EQ (results[(size_t) i].clip->audio.getNumSamples(), 100);
        }
        else
        {
            EXPECT_EQ (results[(size_t) i].clip, nullptr) << i;
            EXPECT_FALSE (results[(size_t) i].error.isEmpty()) << i;
        }
    }

    // A load queued from a callback comes back too; a destroyed loader calls nobody.
    bool again = false;
    // The inner request is made while the outer callback is still running, so the loader has to
    // accept new work in the middle of delivering a result. The flag is set only if the second
    // load yields a clip.
    loader.request (real, 48000.0, [&] (const AudioFileLoader::Result&)
                    { loader.request (real, 44100.0, [&] (const AudioFileLoader::Result& r)
                                      { again = r.clip != nullptr; }); });
    pumpMessagesUntil ([&]
                       { return again; });
    EXPECT_TRUE (again);

    int late = 0;
    {
        // Nothing pumps the messages while this loader lives, so its 50 loads are waiting, running
        // or already posted when it is destroyed. In none of these states may a callback follow.
        AudioFileLoader gone;
        for (int i = 0; i < 50; ++i)
            gone.request (real, 48000.0, [&late] (const AudioFileLoader::Result&)
                          { ++late; });
    }
    pumpPendingMessages();
    EXPECT_EQ (late, 0);
}

TEST_F (AudioFileLoaderTest, DestroyedLoaderNeverCallsBack)
{
    const auto file = craftWav ("short.wav", 1, 16, 48000, 100, juce::MemoryBlock (200, true));
    std::atomic<int> calls { 0 };
    {
        AudioFileLoader loader;
        loader.pool.addJob (new AudioFileLoader::Job (
                                &loader, file, 48000.0,
                                [&calls] (const AudioFileLoader::Result&)
                                { ++calls; },
                                "Load short.wav"),
                            true);
        // Finished, its result queued, but the message loop has not run.
        ASSERT_TRUE (testing_support::waitUntilStepping ([&]
                                                         { return loader.pool.getNumJobs() == 0; },
                                                         []
                                                         { juce::Thread::sleep (1); }))
            << "the loading job never finished";
    }
    pumpPendingMessages();
    EXPECT_EQ (calls.load(), 0);

    // The same job with the loader alive does call back.
    const auto result = load (file, 48000.0);
    // Guards the check above: if this file and job never called back at all, a count of zero would
    // mean nothing.
    EXPECT_NE (result.clip, nullptr);
}

// Quitting while files load: every job stops between two blocks, and a FIFO
// named like audio never holds one. The time is printed; the bound only
// catches a job that does not stop (the pool would wait 20 s for it).
TEST_F (AudioFileLoaderTest, DestroyingTheLoaderStopsItsJobsAtOnce)
{
    const auto long1 = craftWav ("long1.wav", 2, 16, 44100, 44100 * 600);
    const auto long2 = craftWav ("long2.wav", 2, 24, 96000, 96000 * 600);
    ASSERT_EQ (::truncate (long1.getFullPathName().toRawUTF8(), 44 + 44100 * 600 * 4), 0);
    // Two channels of 24 bits are 6 bytes per frame, against 4 in the 16-bit file.
    ASSERT_EQ (::truncate (long2.getFullPathName().toRawUTF8(), 44 + 96000 * 600 * 6), 0);
    const auto fifo = folder.getChildFile ("fifo.wav");
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. A loader that simply opened it would hold a pool thread for good.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    std::atomic<int> calls { 0 };
    auto loader = std::make_unique<AudioFileLoader>();
    std::vector<AudioFileLoader::Job*> jobs;
    // The FIFO goes first on purpose: the pool has two threads, so if it kept one of them, only
    // one long file could start and the wait below would run out.
    for (const auto& f : { fifo, long1, long2 })
    {
        jobs.push_back (new AudioFileLoader::Job (
            loader.get(), f, 48000.0, [&calls] (const AudioFileLoader::Result&)
            { ++calls; },
            "Load " + f.getFileName()));
        loader->pool.addJob (jobs.back(), true);
    }
    // The FIFO is refused at once, so both long files get a thread.
    for (int waited = 0; ! (loader->pool.isJobRunning (jobs[1]) && loader->pool.isJobRunning (jobs[2])); ++waited)
    {
        ASSERT_LT (waited, 10000) << "the jobs never started";
        juce::Thread::sleep (1);
    }
    juce::Thread::sleep (100);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The destructor has to stop both running jobs and wait for them, so the time taken here is
    // how long quitting would hang.
    loader.reset();
    const double ms = juce::Time::getMillisecondCounterHiRes() - start;
    std::printf ("destroying the loader with two files loading took %.1f ms\n", ms);
    EXPECT_LT (ms, 5000.0);
    pumpPendingMessages();
    EXPECT_LE (calls.load(), 1) << "only the FIFO's refusal may have been posted";
}

// A FLAC encoder writing to a pipe cannot go back to its header: the length
// there is what the WAV header it read said (itself written to a pipe, so a
// placeholder of 536,869,888 frames) or nothing. A download that stopped
// claims more than it holds too. Each loads as the sound its frames hold.
TEST_F (AudioFileLoaderTest, FlacWhoseHeaderMisstatesItsLength)
{
    // Quotes the path for the shell, since the commands below run as a single sh script with pipes
    // and redirections.
    const auto path = [&] (const char* name)
    { return folder.getChildFile (name).getFullPathName().quoted ('\''); };
    const juce::String tone = "sox -D -n -r 44100 -b 16 -c 2 -t wav - synth 10 sine 1000 vol 0.5";
    // piped.flac goes to standard output, where the encoder cannot return to the header;
    // whole.flac is named with -o, so it can. Leaving out padding and seek table keeps nearly all
    // of the file audio, which the cut below depends on.
    const auto made = testing_support::runCommand (
        { "sh", "-c", "set -e; " + tone + " | flac --silent -c - > " + path ("piped.flac") + "; " + tone + " | flac --silent --no-padding --no-seektable -o " + path ("whole.flac") + " -" });
    ASSERT_TRUE (made.succeeded()) << made.describe();
    juce::MemoryBlock whole;
    ASSERT_TRUE (folder.getChildFile ("whole.flac").loadFileAsData (whole));
    const auto cut = folder.getChildFile ("cut.flac");
    // Six tenths of the bytes hold about 6 of the 10 seconds, while the header still states the
    // full length. The clip should be near 288000 frames, give or take one block, and not 480000.
    ASSERT_TRUE (cut.replaceWithData (whole.getData(), whole.getSize() * 6 / 10));

    // Nearly all of the bytes are audio, of an even density. A 4096-frame
    // block at 44.1 kHz is 4458 frames at 48 kHz.
    struct Case
    {
        const char* file;
        double seconds;
        int tolerance;
    };
    const Case cases[] = {
        { "piped.flac", 10.0, 0 },
        { "whole.flac", 10.0, 0 },
        { "cut.flac", 6.0, 4458 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto result = load (folder.getChildFile (c.file), 48000.0);
        ASSERT_NE (result.clip, nullptr) << result.error;
        const int n = result.clip->audio.getNumSamples();
        EXPECT_NEAR (n, c.seconds * 48000.0, c.tolerance);
        // The tone to its last block: nothing was padded with silence.
        const double lastDb = juce::Decibels::gainToDecibels ((double) result.clip->audio.getRMSLevel (0, n - 9000, 4800));
        EXPECT_NEAR (lastDb, juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0)), 0.1);
    }
}

// However the loader reads and converts block by block, its clip is the whole
// file decoded, cleaned, converted in one piece and limited, sample for
// sample. Noise over a wide range of levels shows any change in the order of
// the additions; a few stretches beyond the garbage level and a NaN are
// cleaned on the way in, and the ringing around them on the way out.
TEST_F (AudioFileLoaderTest, TheClipIsTheWholeFileConvertedInOnePiece)
{
    struct Case
    {
        double fileRate, target;
        int channels, frames;
    };
    // Covers conversion up and down, a rate pair without a simple ratio (44100 to 47999), one and
    // two channels, and equal rates, where the samples are only cleaned and limited.
    const Case cases[] = {
        { 44100.0, 48000.0, 2, 300000 },
        { 48000.0, 44100.0, 2, 200000 },
        { 96000.0, 44100.0, 1, 300000 },
        { 44100.0, 47999.0, 1, 150000 },
        { 8000.0, 48000.0, 2, 30000 },
        { 44100.0, 44100.0, 2, 150000 },
    };
    // A fixed seed, so a mismatch comes back at the same frame on the next run.
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    // Scaling by powers of two from 2^-24 to 1 puts very small samples next to large ones;
    // rounding then depends on the order in which products are summed.
    std::uniform_int_distribution<int> exponent (-24, 0);
    juce::WavAudioFormat wav;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fileRate << " -> " << c.target << ", " << c.channels << " channels");
        juce::AudioBuffer<float> audio (c.channels, c.frames);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                audio.setSample (ch, i, std::ldexp (uniform (random), exponent (random)));
        // Steps far beyond the level, limited to it, overshoot it once
        // filtered.
        for (const int at : { 1000, c.frames / 2 + 1, c.frames - 30 })
            for (int i = at; i < at + 30; ++i)
                audio.setSample (0, i, 3000.0f);
        audio.setSample (c.channels - 1, c.frames / 3, std::numeric_limits<float>::quiet_NaN());

        const auto file = folder.getChildFile ("noise.wav");
        // JUCE's file output stream appends to an existing file, and every case uses this name;
        // without the delete a later case would follow the earlier one's bytes.
        file.deleteFile();
        {
            // At 32 bits JUCE's WAV writer stores floats, so the 3000 and the NaN reach the loader
            // as they are. The block around it destroys the writer, and so completes the file,
            // before the reader opens it.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (file.createOutputStream().release(), c.fileRate, (unsigned int) c.channels, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, c.frames));
        }

        // The plain way, with the converter's narrow code.
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> decoded (c.channels, c.frames);
        ASSERT_TRUE (reader->read (&decoded, 0, c.frames, 0, true, true));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
            {
                const float x = decoded.getSample (ch, i);
                // Cleaning before conversion matters: a NaN fed to the filter would spread to
                // every output sample whose window touches it. Here it becomes 0 and 3000 becomes
                // 256.
                decoded.setSample (ch, i, std::isfinite (x) ? juce::jlimit (-256.0f, 256.0f, x) : 0.0f);
            }
        const bool convert = c.fileRate != c.target;
        const SincResampler resampler (c.fileRate, c.target);
        // The ratio is file rate over target rate, so dividing gives the output length: 300000 /
        // 0.91875 = 326530.6, rounded to 326531.
        const auto outFrames = convert ? std::llrint (c.frames / resampler.getRatio()) : c.frames;
        juce::AudioBuffer<float> expected (c.channels, (int) outFrames);
        // Wide code is off only while the expected samples are made and on again before decodeFile
        // runs, so the comparison also requires wide and narrow code to give the same bits.
        widevectors::allow (false);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            float* out = expected.getWritePointer (ch);
            if (! convert)
                std::copy (decoded.getReadPointer (ch), decoded.getReadPointer (ch) + c.frames, out);
            else
                ASSERT_TRUE (resampler.process (decoded.getReadPointer (ch), c.frames, out, outFrames, {}));
            // The filter overshoots beside the limited steps, so its output can pass 256 although
            // its input did not; hence the second limiting.
            for (int i = 0; i < (int) outFrames; ++i)
                out[i] = juce::jlimit (-256.0f, 256.0f, out[i]);
        }
        widevectors::allow (true);

        juce::String error;
        const auto clip = AudioFileLoader::decodeFile (file, c.target, {}, error);
        ASSERT_NE (clip, nullptr) << error;
        ASSERT_EQ (clip->audio.getNumChannels(), c.channels);
        ASSERT_EQ (clip->audio.getNumSamples(), (int) outFrames);
        // Without a sample exactly at 256 in the expected output, a loader that skipped the
        // limiting could pass unnoticed.
        EXPECT_GT (std::count (expected.getReadPointer (0), expected.getReadPointer (0) + outFrames, 256.0f), 0) << "the limit is reached";
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const float* got = clip->audio.getReadPointer (ch);
            const float* want = expected.getReadPointer (ch);
            // Compares bits, not values: == would take -0 and 0 as equal. Only the first
            // difference in each channel is reported, since one slip usually upsets many frames
            // after it.
            for (int i = 0; i < (int) outFrames; ++i)
                if (std::memcmp (got + i, want + i, sizeof (float)) != 0)
                {
                    ADD_FAILURE() << "channel " << ch << ", frame " << i << ": " << got[i] << " instead of " << want[i];
                    break;
                }
        }
    }
}

TEST_F (AudioFileLoaderTest, ResultsReadyTogetherComeInOneBatchAndDroppedLoadsNever)
{
    AudioFileLoader loader;
    std::vector<juce::String> seen;
    // Batch marks and results go into the same list, so their order shows whether each result fell
    // between an opening and a closing call.
    loader.onBatch = [&seen] (bool starting)
    { seen.push_back (starting ? "(" : ")"); };
    for (int i = 0; i < 3; ++i)
        loader.request (folder.getChildFile ("missing " + juce::String (i) + ".wav"), 48000.0, [&seen, i] (const AudioFileLoader::Result&)
                        { seen.push_back (juce::String (i)); });
    // Every result is ready before the message thread looks.
    ASSERT_TRUE (testing_support::waitUntil ([&]
                                             { return loader.pool.getNumJobs() == 0; }));
    pumpPendingMessages();
    // The two jobs may finish in either order: one batch around all three.
    ASSERT_EQ (seen.size(), 5u);
    EXPECT_EQ (seen.front(), "(");
    EXPECT_EQ (seen.back(), ")");
    std::sort (seen.begin() + 1, seen.end() - 1);
    // Only the three results were sorted, as their order is free; the brackets were checked in
    // place before that. Exactly five entries rule out a second batch.
    EXPECT_EQ (seen, (std::vector<juce::String> { "(", "0", "1", "2", ")" }));

    // Loads dropped before a job took them never call back: both of the
    // pool's threads are held until the loads are dropped.
    seen.clear();
    // Removed so that the batch marks cannot fill the list, which from here on must stay empty
    // unless a load calls back.
    loader.onBatch = nullptr;
    std::atomic<bool> release { false };
    // With both threads held by these two jobs, the 50 loads requested next can only wait.
    for (int i = 0; i < 2; ++i)
        loader.pool.addJob ([&release]
                            {
                                while (! release)
                                    std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
    for (int i = 0; i < 50; ++i)
        loader.request (folder.getChildFile ("gone " + juce::String (i) + ".wav"), 48000.0, [&seen] (const AudioFileLoader::Result&)
                        { seen.push_back ("x"); });
    // Must come before release is set: the other way round, a freed thread could take a load
    // before it is dropped, and its callback would be legitimate.
    loader.dropWaiting();
    release = true;
    ASSERT_TRUE (testing_support::waitUntil ([&]
                                             { return loader.pool.getNumJobs() == 0; }));
    pumpPendingMessages();
    EXPECT_TRUE (seen.empty());

    // The loader goes on loading what is asked after.
    loader.request (folder.getChildFile ("later.wav"), 48000.0, [&seen] (const AudioFileLoader::Result&)
                    { seen.push_back ("later"); });
    pumpMessagesUntil ([&]
                       { return ! seen.empty(); });
    // Dropping the waiting loads must not leave the loader believing that jobs are still on their
    // way, or this request would never start one. The file is missing, but a refusal calls back as
    // well.
    EXPECT_EQ (seen, (std::vector<juce::String> { "later" }));
}
