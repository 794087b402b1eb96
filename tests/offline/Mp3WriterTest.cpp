/*
 * Checks MP3 export from three sides: choosing an output type, converting float samples to 16-bit,
 * and writing a whole file. The file tests go through one fixture whose helper calls the writer
 * with a fixed target in a temporary folder, then look at the status, the error text and what is
 * left in that folder. The status is 0 for a finished file, 1 for a cancelled one and 2 for a
 * refusal or failure. A finished file is judged by a local frame walker and by the external
 * programs mp3val and mpg123, so both must be installed for the round trip to pass.
 */
#include "offline/Mp3Writer.h"
#include "offline/SampleConversion.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
struct Mp3WriterTest : ::testing::Test
{
    // Must stay above folder: members are initialised in declaration order, and folder is copied
    // from temp.dir.
    testing_support::TempFolder temp { "tv_mp3_writer_" };
    const juce::File folder = temp.dir;

    // A fatal failure here makes GoogleTest skip the test body, so no test writes into a folder
    // that does not exist.
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    juce::File target() const { return folder.getChildFile ("mix.mp3"); }
    // Counts direct children of either kind, so a leftover working file beside the target changes
    // the result as much as the target itself.
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    // Only the data pointers go on to the writer, so both vectors must hold at least the given
    // number of frames unless the call is expected to be refused first.
    int write (const std::vector<float>& left, const std::vector<float>& right, int64_t frames, int rate, int kbps,
               const WriterProgress& progress, std::string& error) const
    {
        ExportRequest request;
        request.outputPath = target();
        return Mp3Writer::write (request, left.data(), right.data(), frames, rate, kbps, progress, error);
    }
};

struct FrameWalk
{
    std::vector<int> kbps;
    size_t bytesWalked = 0;
    bool firstIsInfoFrame = false;
};

// Walks MPEG-1 layer III frame headers from the first byte to the end.
FrameWalk walkFrames (const juce::MemoryBlock& file, int rate)
{
    // Indexed by the top four bits of the third header byte. Entries 0 and 15 hold 0, which the
    // loop treats as the end of the run.
    static const int kbpsTable[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static const int rateTable[] = { 44100, 48000, 32000, 0 };
    const auto* b = static_cast<const uint8_t*> (file.getData());
    FrameWalk walk;
    size_t pos = 0;
    while (pos + 4 <= file.getSize())
    {
        // The mask drops the lowest bit of the second byte, the CRC flag, so frames with and
        // without a checksum both match.
        const bool sync = b[pos] == 0xff && (b[pos + 1] & 0xfe) == 0xfa; // MPEG-1, layer III
        const int kbps = kbpsTable[b[pos + 2] >> 4];
        if (! sync || kbps == 0 || rateTable[(b[pos + 2] >> 2) & 3] != rate)
            break;
        // A frame holds 1152 samples, hence 144 bytes per bit/s over the rate, rounded down, plus
        // the padding bit. 192 kbit/s at 44100 Hz gives 626 or 627 bytes; 320 kbit/s at 48000 Hz
        // gives exactly 960.
        const size_t length = (size_t) (144 * kbps * 1000 / rate + ((b[pos + 2] >> 1) & 1));
        if (pos == 0)
        {
            // The search stays inside the first frame and the file, so the same four letters in
            // later audio data do not count.
            for (size_t i = 0; i + 4 <= std::min (length, file.getSize()); ++i)
                if (std::memcmp (b + i, "Info", 4) == 0)
                    walk.firstIsInfoFrame = true;
        }
        walk.kbps.push_back (kbps);
        pos += length;
    }
    // Equals the file size only if the last frame ends on the last byte. Trailing junk leaves it
    // short, and a cut-off last frame pushes it past the end.
    walk.bytesWalked = pos;
    return walk;
}

// Needs n above zero, because the sum is divided by it.
double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / n);
}
} // namespace

TEST (Mp3OutputType, ClosestStereoTypeAtTheRate)
{
    mp3encoder::OutputType t;
    // The bit rate is passed in bytes per second: kbit/s times 1000 / 8 is kbit/s times 125, so
    // 192 becomes 24000.
    ASSERT_TRUE (Mp3Writer::findOutputType (44100, 192 * 125, t));
    EXPECT_EQ (t.sampleRate, 44100);
    EXPECT_EQ (t.channels, 2);
    EXPECT_EQ (t.averageBytesPerSecond, 24000);
    ASSERT_TRUE (Mp3Writer::findOutputType (48000, 320 * 125, t));
    EXPECT_EQ (t.averageBytesPerSecond, 40000);
    EXPECT_FALSE (Mp3Writer::findOutputType (22050, 320 * 125, t)); // only MPEG-1 rates

    // Ties keep the first; mono types and other rates never count.
    const std::vector<mp3encoder::OutputType> offered {
        { 48000, 1, 22000 },
        { 44100, 2, 22000 },
        { 48000, 2, 20000 },
        { 48000, 2, 24000 },
    };
    // The first two entries match 22000 exactly but are mono or at 44100 Hz. The last two are both
    // 2000 away, so the earlier one, 20000, wins.
    ASSERT_TRUE (Mp3Writer::findOutputType (offered, 48000, 22000, t));
    EXPECT_EQ (t.averageBytesPerSecond, 20000);
    EXPECT_FALSE (Mp3Writer::findOutputType ({ { 48000, 1, 40000 } }, 48000, 40000, t));
}

TEST (Mp3SampleConversion, ClampsAndZeroesWithoutDither)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Full scale is 32767 on both sides, so -32768 is not expected even for -2.0. Infinities
    // become silence rather than clamping, and 0.5 gives 16383.5, which rounds to 16384.
    const std::pair<float, int16_t> cases[] = {
        { 2.0f, 32767 },
        { -2.0f, -32767 },
        { nan, 0 },
        { inf, 0 },
        { -inf, 0 },
        { 0.0f, 0 },
        { 0.5f, 16384 },
        { -1.0f, -32767 },
    };
    for (const auto& [x, expected] : cases)
        EXPECT_EQ (exportsamples::toInt16 (x), expected) << x;
}

// The block conversion gives each sample exactly what toInt16 gives it, at
// every length (the tail after the last whole group of four too), under the
// writer thread's denormal modes as well.
TEST (Mp3SampleConversion, InterleavedBlockMatchesEachSample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Besides the special values, the list holds numbers just past full scale and values about
    // half a step between two integers, where a different rounding mode would show up.
    std::vector<float> values = { nan, -nan, inf, -inf, 0.0f, -0.0f, 1.0f, -1.0f, 1.0000001f, -1.0000001f, 3.0e38f,
                                  std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min(),
                                  0.5f / 32767.0f, 1.5f / 32767.0f, 2.5f / 32767.0f, -0.5f / 32767.0f, -2.5f / 32767.0f };
    juce::Random random (7);
    // Two thirds of the values span ±1.2, so some must clamp. Each third one is scaled down to
    // about ±39 steps, where rounding matters most.
    for (int i = 0; i < 4000; ++i)
        values.push_back ((random.nextFloat() * 2.4f - 1.2f) * (i % 3 == 0 ? 1.0e-3f : 1.0f));

    for (const bool noDenormals : { false, true })
    {
        // Holding the guard in an optional lets one loop body run with and without it. The modes
        // last until the end of the iteration, so toInt16 is compared under the same modes as the
        // block conversion.
        std::optional<juce::ScopedNoDenormals> modes;
        if (noDenormals)
            modes.emplace();
        // Lengths 0 to 9 cover none, one and two whole groups of four, with each possible tail.
        // Right starts one sample after left, so swapped channels are noticed.
        for (int frames = 0; frames <= 9; ++frames)
            for (size_t start = 0; start + (size_t) frames + 1 < values.size(); start += 11)
            {
                const float* left = values.data() + start;
                const float* right = values.data() + start + 1;
                // The two extra slots keep the marker 12345; the check after the loop reads the
                // first of them to catch a write past the end.
                std::vector<int16_t> out ((size_t) frames * 2 + 2, 12345);
                exportsamples::interleaveInt16 (left, right, out.data(), frames);
                for (int k = 0; k < frames; ++k)
                {
                    ASSERT_EQ (out[(size_t) (2 * k)], exportsamples::toInt16 (left[k])) << left[k];
                    ASSERT_EQ (out[(size_t) (2 * k + 1)], exportsamples::toInt16 (right[k])) << right[k];
                }
                EXPECT_EQ (out[(size_t) frames * 2], 12345) << "written past the block";
            }
    }
}

TEST_F (Mp3WriterTest, SineRoundTripsThroughMpg123AtEveryRateAndBitRate)
{
    const int frames = 57331; // not a multiple of the block or of an MP3 frame
    for (const int rate : { 44100, 48000 })
    {
        std::vector<float> left ((size_t) frames), right ((size_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate);
            // A quarter of the left level is about 12 dB lower, so swapped or mixed channels miss
            // the level checks below.
            right[(size_t) i] = 0.25f * left[(size_t) i];
        }
        for (const int kbps : { 192, 320 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (kbps) + " kbit/s");
            std::string error;
            int calls = 0;
            ASSERT_EQ (write (
                           left, right, frames, rate, kbps, [&calls] (double)
                           { ++calls; return true; },
                           error),
                       0)
                << error;
            // The block count is rounded up because the last block is partial, and one more call
            // is expected on top.
            EXPECT_EQ (calls, (frames + Mp3Writer::blockFrames - 1) / Mp3Writer::blockFrames + 1);
            EXPECT_EQ (filesInFolder(), 1);

            juce::MemoryBlock bytes;
            ASSERT_TRUE (target().loadFileAsData (bytes));
            const auto walk = walkFrames (bytes, rate);
            EXPECT_EQ (walk.bytesWalked, bytes.getSize()) << "not a clean run of frames";
            EXPECT_TRUE (walk.firstIsInfoFrame);
            ASSERT_FALSE (walk.kbps.empty());
            for (int k : walk.kbps)
            {
                ASSERT_EQ (k, kbps);
            }

            const auto checked = testing_support::runCommand ({ "mp3val", target().getFullPathName() });
            // Only a normal run is required here; the verdict comes from the report lines below.
            ASSERT_TRUE (checked.started && checked.finished && checked.signal == 0) << "mp3val: " << checked.describe();
            const auto report = checked.output;
            EXPECT_TRUE (report.contains ("MPEG 1 Layer III")) << report;
            juce::StringArray lines;
            lines.addLines (report);
            for (const auto& line : lines)
            {
                const bool complaint = line.startsWith ("WARNING") || line.startsWith ("PROBLEM") || line.startsWith ("ERROR");
                EXPECT_TRUE (! complaint || line.contains ("No supported tags")) << line; // we write no tags on purpose
            }

            const auto decoded = folder.getChildFile ("decoded.wav");
            const auto decoder = testing_support::runCommand ({ "mpg123", "-q", "-w", decoded.getFullPathName(), target().getFullPathName() });
            ASSERT_TRUE (decoder.succeeded()) << "mpg123: " << decoder.describe();
            juce::WavAudioFormat wav;
            // The released stream now belongs to the format call: the reader owns it, and passing
            // true deletes it if no reader can be made.
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (decoded.createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->sampleRate, (double) rate);
            EXPECT_EQ ((int) reader->numChannels, 2);
            EXPECT_EQ (reader->lengthInSamples, frames); // delay and padding come off exactly

            juce::AudioBuffer<float> back (2, frames);
            reader->read (&back, 0, frames, 0, true, true);
            // The reader holds the WAV file open, so it goes before the delete. The file must be
            // gone because the next pass expects a single file in the folder.
            reader.reset();
            decoded.deleteFile();

            // Away from the ends: the level is kept (LAME itself loses about
            // 0.27 dB on this tone at 192 kbit/s), and the decoded signal
            // lines up with the input sample for sample.
            const int from = 4096, n = frames - 8192;
            EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (back.getReadPointer (0, from), n)),
                         juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0)), 0.35);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (back.getReadPointer (1, from), n)),
                         juce::Decibels::gainToDecibels (0.125 / std::sqrt (2.0)), 0.35);
            std::vector<float> difference ((size_t) n);
            for (int i = 0; i < n; ++i)
                difference[(size_t) i] = back.getSample (0, from + i) - left[(size_t) (from + i)];
            // -30 dB is about 3% of the tone. A shift of one sample at 1000 Hz would already leave
            // about -17 dB, so this catches any misalignment.
            EXPECT_LT (juce::Decibels::gainToDecibels (rms (difference.data(), n) / (0.5 / std::sqrt (2.0))), -30.0);
        }
    }
}

TEST_F (Mp3WriterTest, RefusedBeforeTheEncoderStarts)
{
    struct Case
    {
        int64_t frames;
        int rate;
    };
    const std::vector<float> tiny (16, 0.0f);
    // Zero frames at a supported rate are expected to end just like an unsupported rate: same
    // status, same text, no progress call and no file.
    for (const Case c : { Case { 16, 32000 }, Case { 0, 44100 }, Case { 0, 48000 }, Case { 16, 96000 } })
    {
        std::string error;
        int calls = 0;
        EXPECT_EQ (write (
                       tiny, tiny, c.frames, c.rate, 320, [&calls] (double)
                       { ++calls; return true; },
                       error),
                   2);
        EXPECT_EQ (error, "MP3 files need a sample rate of 44100 or 48000 Hz.");
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (filesInFolder(), 0);
    }
}

TEST_F (Mp3WriterTest, CancelLeavesNoFileAndKeepsAnEarlierOne)
{
    const std::vector<float> audio (20000, 0.1f);
    std::string error;
    EXPECT_EQ (write (
                   audio, audio, 20000, 48000, 320, [] (double)
                   { return false; },
                   error),
               1);
    EXPECT_TRUE (error.empty());
    EXPECT_EQ (filesInFolder(), 0);

    ASSERT_TRUE (target().replaceWithText ("an earlier export"));
    // Accepts progress below one half and then stops, so the cancel comes after the export has
    // begun, and the earlier file must still be intact.
    EXPECT_EQ (write (
                   audio, audio, 20000, 48000, 320, [] (double f)
                   { return f < 0.5; },
                   error),
               1);
    EXPECT_EQ (target().loadFileAsString(), "an earlier export");
    EXPECT_EQ (filesInFolder(), 1);

    ExportRequest request;
    request.outputPath = folder.getChildFile ("no such folder/mix.mp3");
    // The parent folder is missing, so creating the file fails. This is status 2 with the system's
    // reason in the text, unlike a cancel, which leaves the error empty.
    EXPECT_EQ (Mp3Writer::write (request, audio.data(), audio.data(), 20000, 48000, 192, {}, error), 2);
    EXPECT_EQ (error, "The MP3 file could not be created (No such file or directory).");
}

// The encoder's codes as a Linux user can read them: what the system calls
// an errno value, LAME's own statuses, and the writer's own codes.
TEST (Mp3Writer, FailuresNameTheirCause)
{
    // The code arrives unsigned, so -10 is passed as 0xFFFFFFF6 and must be printed as negative
    // again. 0x80040001 also has its top bit set yet is expected in hex, so the sign alone cannot
    // select the LAME wording.
    const struct
    {
        uint32_t code;
        const char* text;
    } cases[] = {
        { (uint32_t) ENOSPC, "Writing the MP3 file failed (No space left on device)." },
        { (uint32_t) EACCES, "Writing the MP3 file failed (Permission denied)." },
        { (uint32_t) -10, "Writing the MP3 file failed (LAME error -10)." },
        { 0x80040001u, "Writing the MP3 file failed (error 0x80040001)." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Mp3Writer::withCode ("Writing the MP3 file failed", c.code), c.text) << c.code;
}

TEST (Mp3Encoder, PresenceCheckAnswersTrueWithTheLinkedLibrary)
{
    EXPECT_TRUE (isMediaFoundationAvailable());
}
