// Audio files as a hostile sender would make them, each loaded in a process
// of its own: every one gives its message (or loads as the sound it holds),
// quickly and in little memory. The files are made by a script in the build
// tree. The times are printed; the bound on them only catches a hang.
#include "support/RunCommand.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
const juce::String damaged = "This file type is not supported or the file is damaged";

struct Outcome
{
    juce::String error;
    int frames = 0, channels = 0;
    bool finite = false;
    double peak = 0.0, ms = 0.0;
    long memoryKb = 0;
};

bool loadInOwnProcess (const juce::File& file, Outcome& outcome, const char* targetRate = "48000")
{
    const auto program = juce::File (TV_TEST_PROGRAM_DIR).getChildFile ("tv_load_audio");
    // Far beyond any load; only a hang comes near it.
    const auto run = testing_support::runCommand ({ program.getFullPathName(), file.getFullPathName(), targetRate }, 60.0);
    if (! run.succeeded())
    {
        ADD_FAILURE() << run.describe();
        return false;
    }
    // The result is the last line: a decoder library may have written
    // warnings of its own before it.
    juce::StringArray lines;
    lines.addLines (run.output.trim());
    const auto fields = juce::StringArray::fromTokens (lines[lines.size() - 1], "|", "");
    if (fields.size() != 7)
    {
        ADD_FAILURE() << "no result line: " << run.output;
        return false;
    }
    outcome = { fields[0], fields[1].getIntValue(), fields[2].getIntValue(), fields[3] == "1",
                fields[4].getDoubleValue(), fields[5].getDoubleValue(), (long) fields[6].getLargeIntValue() };
    return true;
}
} // namespace

TEST (CraftedAudio, EachGivesItsMessageQuicklyAndInLittleMemory)
{
    const auto folder = juce::File (TV_TEST_PROGRAM_DIR).getSiblingFile ("crafted-audio");
    juce::ChildProcess maker;
    ASSERT_TRUE (maker.start (juce::StringArray { "python3", juce::String (TV_SOURCE_DIR) + "/tests/engine/crafted/make_crafted_audio.py",
                                                  folder.getFullPathName() }));
    ASSERT_TRUE (maker.waitForProcessToFinish (120000));
    ASSERT_EQ (maker.getExitCode(), 0u) << maker.readAllProcessOutput();

    // Also under the sanitizers, with their shadow memory.
    constexpr long limitKb = 64 * 1024;

    struct Case
    {
        const char* file;
        juce::String error; // empty: loads
        int frames;         // at 48 kHz, when it loads
        int channels;
    };
    const Case cases[] = {
        { "int-min-divide.wav", damaged, 0, 0 },
        { "2881-channels.wav", damaged, 0, 0 },
        { "65535-channels.wav", damaged, 0, 0 },
        { "65535-channels.aiff", damaged, 0, 0 },
        { "fifo.wav", damaged, 0, 0 },
        { "2g-frames-768k.wav", damaged, 0, 0 },
        { "hour-stereo-header.wav", damaged, 0, 0 },
        { "hour-stereo-header.aiff", damaged, 0, 0 },
        { "all-nan-float.wav", damaged, 0, 0 },
        { "garbage.mp3", damaged, 0, 0 },
        { "garbage.flac", damaged, 0, 0 },
        { "garbage.ogg", damaged, 0, 0 },
        // Sound files with something odd about them load as the sound they hold.
        { "smpl-2g-loops.wav", {}, 4800, 2 },
        { "cue-2g-points.wav", {}, 4800, 2 },
        { "nan-inf-float.wav", {}, 4800, 2 },
        { "chained-stereo-mono.ogg", {}, 4800, 2 },
        { "seed-stereo.wav", {}, 4800, 2 },
        { "seed-mono.wav", {}, 4800, 1 },
        { "seed-stereo.aiff", {}, 4800, 2 },
        { "seed-stereo.flac", {}, 4800, 2 },
        { "seed-stereo.ogg", {}, 4800, 2 },
        { "seed-stereo.opus", {}, 4800, 2 },
        { "seed-stereo.mp3", {}, 4800, 2 },
    };
    std::printf ("%-26s %-9s %8s %10s\n", "file", "outcome", "ms", "memory KB");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        Outcome o;
        ASSERT_TRUE (loadInOwnProcess (folder.getChildFile (c.file), o)) << "the load crashed or hung";
        std::printf ("%-26s %-9s %8.1f %10ld\n", c.file, o.error.isEmpty() ? "loaded" : "refused", o.ms, o.memoryKb);
        EXPECT_EQ (o.error, c.error);
        EXPECT_LT (o.memoryKb, limitKb);
        if (c.error.isEmpty())
        {
            EXPECT_EQ (o.frames, c.frames);
            EXPECT_EQ (o.channels, c.channels);
            EXPECT_TRUE (o.finite);
            EXPECT_LT (o.peak, 1.0);
            EXPECT_GT (o.peak, 0.25) << "the sound is there";
        }
    }

    // Frames of a sync word and noise: the decoder finds nothing to play
    // but near silence, or refuses; either way no garbage gets through.
    Outcome o;
    ASSERT_TRUE (loadInOwnProcess (folder.getChildFile ("garbage-sync.mp3"), o));
    EXPECT_TRUE (o.error == damaged || (o.error.isEmpty() && o.finite && o.peak < 1.0)) << o.error << " peak " << o.peak;

    // Free-format frames of noise, most of which decode to something: too
    // few samples far beyond full scale to refuse the file, and those few
    // reach the clip limited to the garbage level (+48 dB), never as
    // decoded. The file is at 48 kHz; at other rates the converter's ringing
    // around those samples is limited too.
    for (const char* rate : { "48000", "44100", "96000", "22050" })
    {
        SCOPED_TRACE (rate);
        ASSERT_TRUE (loadInOwnProcess (folder.getChildFile ("free-format.mp3"), o, rate));
        EXPECT_TRUE (o.error == damaged || (o.error.isEmpty() && o.finite && o.peak <= 256.0)) << o.error << " peak " << o.peak;
    }
}
