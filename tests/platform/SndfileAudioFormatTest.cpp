#include "platform/AudioFormats.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A 16-bit mono WAV whose header claims `claimed` frames while only `held`
// follow; frame i holds (i + 1) / 32768.
juce::File writeShortWav (const juce::File& file, int claimed, int held)
{
    juce::MemoryOutputStream out;
    const auto u32 = [&] (juce::uint32 v)
    { out.writeInt ((int) v); };
    const auto u16 = [&] (int v)
    { out.writeShort ((short) v); };
    out.write ("RIFF", 4);
    u32 ((juce::uint32) (36 + claimed * 2));
    out.write ("WAVEfmt ", 8);
    u32 (16);
    u16 (1);
    u16 (1);
    u32 (48000);
    u32 (96000);
    u16 (2);
    u16 (16);
    out.write ("data", 4);
    u32 ((juce::uint32) (claimed * 2));
    for (int i = 0; i < held; ++i)
        u16 (i + 1);
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}
} // namespace

// The reader can be asked for any stretch in any order: each answer holds the
// file's frames at that place (silence beyond what the file holds, and then
// false), whatever was asked before, also after the decoder ran dry or a
// seek past the data failed.
TEST (SndfileAudioFormat, ReadsAnyStretchInAnyOrder)
{
    testing_support::TempFolder temp { "tv_sndfile_" };
    constexpr int claimed = 4000, held = 1000;
    const auto file = writeShortWav (temp.dir.getChildFile ("short.wav"), claimed, held);

    juce::AudioFormatManager manager;
    registerAudioFormats (manager);
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, claimed);

    struct Step
    {
        int start, count;
        const char* what;
    };
    const Step steps[] = {
        { 0, 100, "the start" },
        { 2000, 100, "beyond the data" },
        { 2000, 100, "the same place again" },
        { 500, 100, "the middle" },
        { 900, 300, "across the end of the data" },
        { 0, 100, "the start again, after the decoder ran dry" },
        { 600, 100, "on from the middle" },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        juce::AudioBuffer<float> buffer (1, s.count);
        buffer.clear();
        const bool whole = reader->read (&buffer, 0, s.count, s.start, true, false);
        EXPECT_EQ (whole, s.start + s.count <= held);
        int wrong = 0;
        for (int i = 0; i < s.count; ++i)
        {
            const int frame = s.start + i;
            const float expected = frame < held ? (float) (frame + 1) / 32768.0f : 0.0f;
            wrong += buffer.getSample (0, i) != expected;
        }
        EXPECT_EQ (wrong, 0);
    }
}

// A WAV written to a pipe cannot go back to its header: its data chunk
// claims nothing or (as sox writes it) 0x7ffff000 bytes. Its
// length is what the file holds.
TEST (SndfileAudioFormat, AHeaderWrittenToAPipeClaimsNoLength)
{
    testing_support::TempFolder temp { "tv_sndfile_" };
    constexpr int held = 1000;
    juce::AudioFormatManager manager;
    registerAudioFormats (manager);
    for (const int claimed : { 0, 0x7ffff000 / 2 })
    {
        SCOPED_TRACE (claimed);
        const auto file = writeShortWav (temp.dir.getChildFile ("piped.wav"), claimed, held);
        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (audioformats::openRegularFile (file)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, held);
    }
}
