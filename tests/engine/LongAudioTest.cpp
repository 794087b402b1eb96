// Songs of ordinary length in every format, made in the build tree by the
// encoders the program's users have: a short file hides what a whole song
// shows (the bound on what a file can hold, lengths a decoder cannot tell,
// the converter's blocks). Each is a sine repeated for minutes, so its pitch
// and level can be checked right up to its end.
#include "engine/AudioFileLoader.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <vector>

namespace
{
const double targetRate = 48000.0;

// The level of the ten seconds that end a second before the clip does.
double endLevelDb (const AudioClip& clip)
{
    const int n = clip.audio.getNumSamples();
    const int length = (int) (10 * clip.sampleRate);
    const int start = std::max (0, n - length - (int) clip.sampleRate);
    return juce::Decibels::gainToDecibels ((double) clip.audio.getRMSLevel (0, start, std::min (length, n - start)), -200.0);
}

// The frequency of the sine in those ten seconds, from the first and last
// of its rising passes through +0.1 (after -0.1: the noise of a lossy coder
// near zero counts nothing), placed between samples.
double endFrequency (const AudioClip& clip)
{
    const int n = clip.audio.getNumSamples();
    const int length = (int) (10 * clip.sampleRate);
    const int start = std::max (1, n - length - (int) clip.sampleRate);
    const float* x = clip.audio.getReadPointer (0);
    double first = -1.0, last = -1.0;
    int passes = 0;
    bool low = false;
    for (int i = start; i < std::min (n, start + length); ++i)
    {
        low = low || x[i] < -0.1f;
        if (low && x[i - 1] < 0.1f && x[i] >= 0.1f)
        {
            last = (i - 1) + (0.1 - x[i - 1]) / (double) (x[i] - x[i - 1]);
            first = passes == 0 ? last : first;
            ++passes;
            low = false;
        }
    }
    return passes < 2 ? 0.0 : (passes - 1) / ((last - first) / clip.sampleRate);
}

struct Made
{
    juce::String name, command;
};

// A one-second sine at half scale in the sox format `spec`, as raw samples
// (`rawFormat`) repeated for `seconds`, fed to `encoder`.
Made made (const juce::File& folder, const juce::String& name, const juce::String& spec, int seconds, const juce::String& rawFormat,
           const juce::String& encoder)
{
    const auto one = folder.getChildFile ("one-" + name + ".wav").getFullPathName().quoted ('\'');
    return { name, "sox -D -n " + spec + " " + one + " synth 1 sine 100 vol 0.5 && sox -D " + one + " " + rawFormat + " -t raw - repeat " + juce::String (seconds - 1) + " | " + encoder };
}
} // namespace

TEST (LongAudio, SongsOfEveryFormatLoadWhole)
{
    const auto folder = juce::File (TV_TEST_PROGRAM_DIR).getSiblingFile ("long-audio");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    const auto out = [&] (const char* name)
    { return folder.getChildFile (name).getFullPathName().quoted ('\''); };

    const juce::String stereo441 = "-r 44100 -b 16 -c 2", mono16k = "-r 16000 -b 16 -c 1";
    const juce::String flacRaw = "flac --silent -0 --force-raw-format --endian=little --sign=signed ";
    const juce::String raw441 = "sox -D -t raw -r 44100 -b 16 -c 2 -e signed-integer - ";
    const Made encoded[] = {
        made (folder, "wav", stereo441, 300, "", raw441 + out ("song.wav")),
        made (folder, "aiff", "-r 48000 -b 24 -c 2", 240, "", "sox -D -t raw -r 48000 -b 24 -c 2 -e signed-integer - " + out ("song.aiff")),
        made (folder, "flac-441", stereo441, 600, "", flacRaw + "--channels=2 --bps=16 --sample-rate=44100 -o " + out ("song-441.flac") + " -"),
        made (folder, "flac-96", "-r 96000 -b 16 -c 2", 600, "-b 24",
              flacRaw + "--channels=2 --bps=24 --sample-rate=96000 -o " + out ("song-96.flac") + " -"),
        // Written to a pipe, the stream cannot say its length: from raw
        // samples it says nothing, from a WAV written to a pipe the WAV's
        // placeholder (536,869,888 frames, over three hours).
        made (folder, "pipe", stereo441, 120, "", flacRaw + "--channels=2 --bps=16 --sample-rate=44100 -c - > " + out ("pipe.flac")),
        made (folder, "wav-pipe", stereo441, 300, "", raw441 + "-t wav - | flac --silent -0 -c - > " + out ("wav-pipe.flac")),
        made (folder, "pipe-hour", "-r 1000 -b 16 -c 1", 3601, "-b 8 -e signed-integer",
              flacRaw + "--channels=1 --bps=8 --sample-rate=1000 -c - > " + out ("pipe-hour.flac")),
        made (folder, "ogg", mono16k, 600, "", "oggenc --quiet -q -1 --raw --raw-bits=16 --raw-chan=1 --raw-rate=16000 -o " + out ("song.ogg") + " -"),
        made (folder, "opus", mono16k, 600, "", "opusenc --quiet --raw --raw-bits 16 --raw-rate 16000 --raw-chan 1 --bitrate 8 --comp 0 - " + out ("song.opus")),
        made (folder, "mp3", mono16k, 600, "", "lame --quiet -r -s 16 --bitwidth 16 --signed --little-endian -m m -b 8 - " + out ("song.mp3")),
    };
    // The encoders run side by side: a few seconds for all of them.
    std::vector<std::future<testing_support::CommandResult>> runs;
    for (const auto& m : encoded)
        runs.push_back (std::async (std::launch::async, [command = m.command]
                                    { return testing_support::runCommand ({ "sh", "-c", "set -e; " + command }, 300.0); }));
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto run = runs[i].get();
        ASSERT_TRUE (run.succeeded()) << encoded[i].name << ": " << run.describe();
    }

    // An Ogg file cut in the middle, as a download that stopped; what it
    // holds is what the reference decoder finds in it.
    juce::MemoryBlock whole;
    ASSERT_TRUE (folder.getChildFile ("song.ogg").loadFileAsData (whole));
    const auto cut = folder.getChildFile ("cut.ogg");
    ASSERT_TRUE (cut.replaceWithData (whole.getData(), whole.getSize() / 2));
    const auto decoded = testing_support::runCommand ({ "oggdec", "--quiet", "--raw", "-o", folder.getChildFile ("cut.raw").getFullPathName(), cut.getFullPathName() });
    ASSERT_TRUE (decoded.succeeded()) << decoded.describe();
    const double cutSeconds = (double) folder.getChildFile ("cut.raw").getSize() / 2.0 / 16000.0;
    ASSERT_GT (cutSeconds, 200.0);
    ASSERT_LT (cutSeconds, 400.0);

    // The sine at half scale reads -9 dB; the low bit rates of the lossy
    // files keep it within a decibel or two.
    const double sineDb = juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0));
    struct Case
    {
        const char* file;
        int channels;
        double seconds, secondsTolerance, levelTolerance;
    };
    const Case cases[] = {
        { "song.wav", 2, 300.0, 0.0, 0.1 },
        { "song.aiff", 2, 240.0, 0.0, 0.1 },
        { "song-441.flac", 2, 600.0, 0.0, 0.1 },
        { "song-96.flac", 2, 600.0, 0.0, 0.1 },
        { "pipe.flac", 2, 120.0, 0.0, 0.1 },
        { "wav-pipe.flac", 2, 300.0, 0.0, 0.1 },
        { "song.ogg", 1, 600.0, 0.0, 1.0 },
        { "cut.ogg", 1, cutSeconds, 0.05, 1.0 },
        // The Opus decoder takes off the encoder's delay; the MP3 decoder
        // keeps some of it (at 8 kHz a frame is 0.14 s).
        { "song.opus", 1, 600.0, 0.05, 2.0 },
        { "song.mp3", 1, 600.0, 0.3, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::String error;
        const auto started = std::chrono::steady_clock::now();
        const auto clip = AudioFileLoader::decodeFile (folder.getChildFile (c.file), targetRate, {}, error);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        ASSERT_NE (clip, nullptr) << error;
        std::printf ("%-14s %6.1f s of audio loaded in %.2f s, ending at %.3f Hz\n", c.file, clip->audio.getNumSamples() / targetRate,
                     seconds, endFrequency (*clip));
        EXPECT_EQ (clip->audio.getNumChannels(), c.channels);
        EXPECT_EQ (clip->sampleRate, targetRate);
        EXPECT_NEAR (clip->audio.getNumSamples(), c.seconds * targetRate, c.secondsTolerance * targetRate + 0.5);
        EXPECT_NEAR (endLevelDb (*clip), sineDb, c.levelTolerance) << "the sound reaches the end";
        EXPECT_NEAR (endFrequency (*clip), 100.0, 0.05) << "at its pitch";
    }

    juce::String error;
    EXPECT_EQ (AudioFileLoader::decodeFile (folder.getChildFile ("pipe-hour.flac"), targetRate, {}, error), nullptr);
    EXPECT_EQ (error, "Files longer than 60 minutes are not supported");
    folder.deleteRecursively(); // hundreds of megabytes
}
