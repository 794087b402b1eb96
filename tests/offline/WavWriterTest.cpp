/*
 * Checks the WAV export byte by byte and through JUCE's own reader. The fixture's write sends
 * samples to WavWriter::write for a target in a temporary folder, and writeAndLoad returns the
 * finished file's bytes, which sampleAt decodes. A result of 0 means written, 1 cancelled by the
 * progress callback and 2 refused or failed. Apart from the sample values, the tests hold the
 * writer to leaving the folder as it was unless the export succeeds, so they count files and
 * compare contents after each cancel or refusal.
 */
#include "offline/WavWriter.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace
{
struct WavWriterTest : ::testing::Test
{
    // Declared before folder, which is initialised from it.
    testing_support::TempFolder temp { "tv_wav_writer_" };
    const juce::File folder = temp.dir;

    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    juce::File target() const { return folder.getChildFile ("mix.wav"); }

    int write (const std::vector<float>& left, const std::vector<float>& right, int64_t frames, int rate,
               int format, const WriterProgress& progress, std::string& error) const
    {
        ExportRequest request;
        request.outputPath = target();
        return WavWriter::write (request, left.data(), right.data(), frames, rate, format, progress, error);
    }

    // The frame count comes from left, so right must be at least as long.
    juce::MemoryBlock writeAndLoad (const std::vector<float>& left, const std::vector<float>& right, int format) const
    {
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function. After a failed write the bytes are just what the target holds, and the
        // caller's own checks fail as well.
        std::string error;
        EXPECT_EQ (write (left, right, (int64_t) left.size(), 48000, format, {}, error), 0) << error;
        juce::MemoryBlock bytes;
        target().loadFileAsData (bytes);
        return bytes;
    }

    // Hidden files count too: a temporary file left behind is a fault.
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }
};

// Reads a little-endian sample of 2 or 3 bytes, highest byte first. The bytes 01 80 give 0x8001;
// shifted up by 16 bits and back down, the top bit fills the upper half and the result is -32767.
int32_t sampleAt (const juce::MemoryBlock& bytes, size_t offset, int width)
{
    const auto* b = static_cast<const uint8_t*> (bytes.getData()) + offset;
    int32_t v = 0;
    for (int i = width; --i >= 0;)
        v = (v << 8) | b[i];
    const int shift = 32 - 8 * width;
    return (int32_t) ((uint32_t) v << shift) >> shift; // sign-extend
}

std::vector<uint8_t> le32 (uint32_t v) { return { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24) }; }
} // namespace

// The RIFF size is the file size less 8: 48 - 8 = 40 for one 16-bit frame. The float format has a
// longer header, 58 bytes instead of 44, because its fmt chunk ends with an extension size of 0
// and a fact chunk holds the frame count.
TEST_F (WavWriterTest, OneFrameHeadersAreByteExact)
{
    struct Case
    {
        int format;
        size_t fileSize;
        std::vector<std::vector<uint8_t>> header; // concatenated
    };
    // Takes exactly four characters, without the terminating zero.
    const auto text = [] (const char* t)
    { return std::vector<uint8_t> (t, t + 4); };
    const std::vector<Case> cases {
        { ExportFormat::wav16, 48, { text ("RIFF"), le32 (40), text ("WAVE"), text ("fmt "), le32 (16), { 1, 0, 2, 0 }, le32 (48000), le32 (192000), { 4, 0, 16, 0 }, text ("data"), le32 (4) } },
        { ExportFormat::wav24, 50, { text ("RIFF"), le32 (42), text ("WAVE"), text ("fmt "), le32 (16), { 1, 0, 2, 0 }, le32 (48000), le32 (288000), { 6, 0, 24, 0 }, text ("data"), le32 (6) } },
        { ExportFormat::wavFloat, 66, { text ("RIFF"), le32 (58), text ("WAVE"), text ("fmt "), le32 (18), { 3, 0, 2, 0 }, le32 (48000), le32 (384000), { 8, 0, 32, 0 }, { 0, 0 }, text ("fact"), le32 (4), le32 (1), text ("data"), le32 (8) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        std::vector<uint8_t> expected;
        for (const auto& part : c.header)
            expected.insert (expected.end(), part.begin(), part.end());

        const auto bytes = writeAndLoad ({ 0.0f }, { 0.0f }, c.format);
        ASSERT_EQ (bytes.getSize(), c.fileSize);
        const auto* data = static_cast<const uint8_t*> (bytes.getData());
        EXPECT_EQ (std::vector<uint8_t> (data, data + expected.size()), expected);
        EXPECT_EQ (WavWriter::makeHeader (1, 48000, c.format), expected);

        // Silence in 16 bits carries dither and may be off by one step, while the other formats
        // must be exactly zero. The modulo moves an odd byte back to the start of its sample: 45
        // becomes 44.
        for (size_t i = expected.size(); i < c.fileSize; ++i)
            if (c.format == ExportFormat::wav16)
                EXPECT_LE (std::abs (sampleAt (bytes, i - (i - expected.size()) % 2, 2)), 1);
            else
                EXPECT_EQ (data[i], 0);
    }
}

TEST_F (WavWriterTest, SixteenBitSilenceIsDeterministicDitherWithinOneStep)
{
    const std::vector<float> silence (40000, 0.0f);
    const auto first = writeAndLoad (silence, silence, ExportFormat::wav16);
    const auto second = writeAndLoad (silence, silence, ExportFormat::wav16);
    ASSERT_EQ (first.getSize(), 44u + 40000u * 4u);
    // Equal files show that the dither generator starts afresh with each export rather than
    // running on.
    EXPECT_TRUE (first == second);

    // The generator, stepped once per value, twice per sample.
    uint32_t state = 0x1234ABCDu;
    // The product is meant to wrap modulo 2^32, so the state has to stay a 32-bit unsigned value.
    const auto step = [&state]
    { state = state * 1664525u + 1013904223u; return state; };
    int counts[3] = {};
    for (size_t i = 0; i < 80000; ++i)
    {
        // The order of the two draws matters, since the second is subtracted. They run on through
        // the interleaved samples, left and right sharing one sequence.
        const uint32_t a = step(), b = step();
        // The top 24 bits fit a float exactly, so each term is in [0, 1) and the difference lies
        // strictly between -1 and 1.
        const float dither = (float) (a >> 8) * 0x1p-24f - (float) (b >> 8) * 0x1p-24f;
        const int32_t v = sampleAt (first, 44 + 2 * i, 2);
        ASSERT_EQ (v, (int32_t) std::lrintf (dither)) << "sample " << i;
        // Must come before the count: any value outside -1 to 1 would index past the three
        // counters.
        ASSERT_LE (std::abs (v), 1);
        ++counts[v + 1];
    }
    // Triangular on (-1, 1): about an eighth of the values round to each side.
    EXPECT_NEAR (counts[0] / 80000.0, 0.125, 0.01);
    EXPECT_NEAR (counts[2] / 80000.0, 0.125, 0.01);
}

// Finite values beyond full scale are limited to it in the integer formats, and NaN and both
// infinities become 0 rather than full scale. Full scale is symmetric: -2.0 gives -8388607, not
// -8388608.
TEST_F (WavWriterTest, OutOfRangeAndNonFiniteSamplesAreClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> left { 2.0f, -2.0f, nan, inf };
    const std::vector<float> right { -inf, 1.0f, -1.0f, 0.5f };

    const auto b24 = writeAndLoad (left, right, ExportFormat::wav24);
    // Interleaved, left before right: 2.0, -inf, -2.0, 1.0 and so on.
    const int32_t expected24[] = { 8388607, 0, -8388607, 8388607, 0, -8388607, 0, (int32_t) std::lrintf (0.5f * 8388607.0f) };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (sampleAt (b24, 44 + 3 * (size_t) i, 3), expected24[i]) << i;

    const auto b16 = writeAndLoad (left, right, ExportFormat::wav16);
    const int32_t expected16[] = { 32767, 0, -32767, 32767, 0, -32767, 0, 16384 };
    for (int i = 0; i < 8; ++i)
    {
        // Dither can move a value by one step. At full scale it must not push past 32767, since
        // that would wrap to -32768 and read back far from the expected value.
        const int32_t v = sampleAt (b16, 44 + 2 * (size_t) i, 2);
        EXPECT_LE (std::abs (v - expected16[i]), 1) << i;
        EXPECT_LE (v, 32767);
    }

    // Float keeps 2.0 and -2.0 as they are; only the non-finite samples are replaced.
    const auto bf = writeAndLoad (left, right, ExportFormat::wavFloat);
    const float expectedFloat[] = { 2.0f, 0.0f, -2.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.5f };
    for (int i = 0; i < 8; ++i)
    {
        float v;
        // Copied out because offset 58 need not be aligned for a float.
        std::memcpy (&v, static_cast<const char*> (bf.getData()) + 58 + 4 * i, 4);
        EXPECT_EQ (v, expectedFloat[i]) << i;
    }
}

TEST_F (WavWriterTest, ReadsBackThroughJuce)
{
    std::vector<float> left (3000), right (3000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 44100.0);
        // A different level and sign on the right make swapped or mixed channels show up.
        right[i] = -0.25f * left[i];
    }
    // Rounding, dither, and JUCE reading full scale as 2^(bits-1) where the
    // writer uses 2^(bits-1) - 1.
    struct Case
    {
        int format;
        int bits;
        float tolerance;
    };
    // For 16 bits the error in steps is at most 1 from dither, 0.5 from rounding and 0.8 from the
    // two scales at a peak of 0.8, together 2.3 of the 2.5 allowed. Without dither, 24 bits need
    // 1.3 of 1.5. Float must match exactly.
    for (const Case c : { Case { ExportFormat::wav16, 16, 2.5f / 32767.0f }, Case { ExportFormat::wav24, 24, 1.5f / 8388607.0f },
                          Case { ExportFormat::wavFloat, 32, 0.0f } })
    {
        std::string error;
        ASSERT_EQ (write (left, right, (int64_t) left.size(), 44100, c.format, {}, error), 0);
        juce::WavAudioFormat wav;
        // The reader takes over the released stream; the true has JUCE delete it if no reader can
        // be made.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target().createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
        ASSERT_EQ (reader->lengthInSamples, 3000);
        juce::AudioBuffer<float> back (2, 3000);
        reader->read (&back, 0, 3000, 0, true, true);
        float worst = 0.0f;
        for (int i = 0; i < 3000; ++i)
            worst = std::max ({ worst, std::abs (back.getSample (0, i) - left[(size_t) i]),
                                std::abs (back.getSample (1, i) - right[(size_t) i]) });
        EXPECT_LE (worst, c.tolerance) << c.bits;
    }
}

TEST_F (WavWriterTest, RefusalsCreateNoFile)
{
    // The size limit is checked before the samples are touched, so tiny
    // arrays stand in for gigabytes. An accepted length reaches the first
    // progress call, which cancels.
    struct Case
    {
        int format;
        int64_t frames;
        int rate;
        int result;
        const char* error;
    };
    const char* tooLong = "The mix is too long for a WAV file (more than 4 GB).";
    const char* noAudio = "There is no audio to write.";
    // The limit is on bytes of audio and is the same for each format: 1073479680 * 4, 715653120 *
    // 6 and 536739840 * 8 are all 4293918720, which is 4 GiB less 1 MiB. One frame more is
    // refused.
    const Case cases[] = {
        { ExportFormat::wav16, 1073479680, 48000, 1, "" },
        { ExportFormat::wav16, 1073479681, 48000, 2, tooLong },
        { ExportFormat::wav24, 715653120, 48000, 1, "" },
        { ExportFormat::wav24, 715653121, 48000, 2, tooLong },
        { ExportFormat::wavFloat, 536739840, 48000, 1, "" },
        { ExportFormat::wavFloat, 536739841, 48000, 2, tooLong },
        { ExportFormat::wav24, 0, 48000, 2, noAudio },
        { ExportFormat::wav24, 10, 0, 2, noAudio },
    };
    const std::vector<float> tiny (4, 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        std::string error;
        int calls = 0;
        EXPECT_EQ (write (
                       tiny, tiny, c.frames, c.rate, c.format, [&calls] (double)
                       { ++calls; return false; },
                       error),
                   c.result);
        EXPECT_EQ (error, c.error);
        // A refusal must come before any progress call.
        EXPECT_EQ (calls, c.result == 1 ? 1 : 0);
        // Holds after the cancelled cases too, so whatever was begun has been removed again.
        EXPECT_EQ (filesInFolder(), 0);
    }

    ExportRequest request;
    // The parent folder is missing, and the writer must report that rather than create it.
    request.outputPath = folder.getChildFile ("no such folder/mix.wav");
    std::string error;
    EXPECT_EQ (WavWriter::write (request, tiny.data(), tiny.data(), 4, 48000, ExportFormat::wav24, {}, error), 2);
    EXPECT_EQ (error, "The file could not be created.");
    EXPECT_EQ (filesInFolder(), 0);
}

// The target must hold either the complete earlier file or the complete new one, never a part.
TEST_F (WavWriterTest, CancelOrFailureKeepsAnEarlierFile)
{
    ASSERT_TRUE (target().replaceWithText ("an earlier export"));
    const std::vector<float> audio (50000, 0.1f);

    // Cancelled in the middle of the file.
    std::string error;
    // With blocks of 16384 frames the callback sees 0, then 0.33, then 32768 / 50000 = 0.66, where
    // it cancels with two blocks already written.
    EXPECT_EQ (write (
                   audio, audio, 50000, 48000, ExportFormat::wav24, [] (double f)
                   { return f < 0.5; },
                   error),
               1);
    EXPECT_TRUE (error.empty());
    EXPECT_EQ (target().loadFileAsString(), "an earlier export");
    EXPECT_EQ (filesInFolder(), 1);

    // Refused: nothing is touched either.
    EXPECT_EQ (write (audio, audio, 0, 48000, ExportFormat::wav24, {}, error), 2);
    EXPECT_EQ (target().loadFileAsString(), "an earlier export");

    // Done: the new file replaces it.
    EXPECT_EQ (write (audio, audio, 50000, 48000, ExportFormat::wav24, {}, error), 0);
    EXPECT_EQ (target().getSize(), 44 + 50000 * 6);
    EXPECT_EQ (filesInFolder(), 1);
}

// Progress is reported once at 0 before any audio and then after each block of 16384 frames. A
// last block of a single frame counts as well, and the final value is exactly 1.0, so the
// comparison needs no tolerance.
TEST_F (WavWriterTest, ProgressFractionsPerBlock)
{
    struct Case
    {
        int64_t frames;
        std::vector<double> fractions;
    };
    const Case cases[] = {
        { 2 * 16384, { 0.0, 0.5, 1.0 } },
        { 16385, { 0.0, 16384.0 / 16385.0, 1.0 } },
        { 1, { 0.0, 1.0 } },
    };
    for (const auto& c : cases)
    {
        const std::vector<float> audio ((size_t) c.frames, 0.0f);
        std::vector<double> seen;
        std::string error;
        EXPECT_EQ (write (
                       audio, audio, c.frames, 48000, ExportFormat::wav16, [&seen] (double f)
                       { seen.push_back (f); return true; },
                       error),
                   0);
        EXPECT_EQ (seen, c.fractions);
    }
}
