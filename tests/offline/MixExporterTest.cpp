/*
 * Exports a synthetic one-track session to real files in a temporary folder and checks the bytes,
 * the reported measurements and what is left on disk. toneSession builds the request,
 * MixExporter::run writes the file, and renderMix on the same request supplies the samples and
 * loudness values to compare with. WAV output is read back by readWav; MP3 output first goes
 * through the mpg123 command, which must be installed for those cases to pass. The cases of a test
 * share one folder, so each pass removes or rewrites its files before the next one reads or counts
 * them.
 */
#include "offline/MixExporter.h"
#include "offline/Mp3Writer.h"
#include "offline/WavWriter.h"
#include "support/TempFolder.h"

#include "engine/EngineTestSupport.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
struct MixExporterTest : ::testing::Test
{
    testing_support::TempFolder temp { "tv_mix_export_" };
    // Members are initialised in declaration order, so temp has to stay above folder, which takes
    // its path from it.
    const juce::File folder = temp.dir;

    // A fatal failure in SetUp makes gtest skip the test body, so no case runs without a folder to
    // write to.
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    // One second of a 1 kHz tone at the given rate, as the render copies of
    // a one-track session.
    static ExportRequest toneSession (double rate, int format, const juce::File& target, double seconds = 1.0)
    {
        ExportRequest r;
        r.sampleRate = rate;
        r.format = format;
        r.outputPath = target;
        // Both channels carry the same samples, since the generator ignores its channel argument.
        // The frame count is cut to a whole number: 0.05 s at 44100 Hz gives 2205 frames. Dividing
        // i by the rate keeps the tone at 1 kHz at any session rate.
        r.tracks = { std::make_shared<EngineTrack> (enginetest::makeClip (
            2, (int) (seconds * rate), [rate] (int, int i)
            { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate); },
            rate)) };
        // One entry per track; -1 means the track feeds no bus, and below that no other track
        // ducks it.
        r.trackOutputs = { -1 };
        r.duckSources = { -1 };
        return r;
    }
};

struct FileAudio
{
    double rate = 0.0;
    std::int64_t frames = 0;
    int channels = 0;
    std::vector<float> left;
};

// Reads a whole WAV into memory but keeps only the first channel's samples, which is enough for a
// tone that is the same on both sides. Data that does not open as WAV gives the default zeros,
// which then fail the caller's comparisons.
FileAudio readWav (const juce::File& file)
{
    FileAudio a;
    juce::WavAudioFormat wav;
    // release() hands the stream over to the reader, which deletes it; the true argument has it
    // deleted too when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return a;
    a.rate = reader->sampleRate;
    a.frames = reader->lengthInSamples;
    a.channels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    a.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return a;
}
} // namespace

// Compares the reported result, the progress reports and the decoded file for one export per case.
// MP3 from a 96000 or 88200 Hz session comes out at half that rate, while WAV keeps the session's
// rate, 32000 Hz included.
TEST_F (MixExporterTest, WritesAtTheRenderRateOrTheEncodersRate)
{
    struct Case
    {
        int format;
        double sessionRate;
        int fileRate;
    };
    const Case cases[] = {
        { ExportFormat::mp3_320, 96000.0, 48000 },
        { ExportFormat::mp3_192, 88200.0, 44100 },
        { ExportFormat::mp3_320, 44100.0, 44100 },
        { ExportFormat::wav24, 96000.0, 96000 },
        { ExportFormat::wavFloat, 32000.0, 32000 },
    };
    for (const auto& c : cases)
    {
        // Holds only while the MP3 constants are numbered from mp3_320 upwards and the WAV ones
        // below it.
        const bool mp3 = c.format >= ExportFormat::mp3_320;
        const auto target = folder.getChildFile (mp3 ? "mix.mp3" : "mix.wav");
        const auto request = toneSession (c.sessionRate, c.format, target);

        std::vector<std::pair<double, std::string>> reports;
        const auto result = MixExporter::run (request, [&] (double f, const char* text)
                                              {
            reports.emplace_back (f, text);
            return true; });
        SCOPED_TRACE (juce::String (c.format) + " at " + juce::String (c.sessionRate));
        ASSERT_EQ (result.status, ExportResult::done) << result.message;
        EXPECT_TRUE (result.message.empty());
        EXPECT_EQ (result.sampleRate, c.fileRate);
        EXPECT_NEAR (result.seconds, 1.0, 1.0e-4);

        // Measured once, on the render at the session's rate.
        std::vector<float> left, right;
        // The comparison is exact: an MP3 at 48000 Hz still reports the figures of the 96000 Hz
        // mix, not of the converted samples.
        const auto rendered = MixExporter::renderMix (request, {}, left, right);
        EXPECT_EQ (result.truePeak, rendered.truePeak);
        EXPECT_EQ (result.integratedLoudness, rendered.integratedLoudness);
        EXPECT_EQ (result.peak, rendered.peak);

        // Progress only moves forward, through the stages in order.
        std::vector<std::string> stages;
        for (size_t i = 0; i < reports.size(); ++i)
        {
            if (i > 0)
            {
                EXPECT_GE (reports[i].first, reports[i - 1].first);
            }
            // Repeated reports of one stage collapse into one entry. A stage that came back later
            // would be added again and fail the comparison below.
            if (stages.empty() || stages.back() != reports[i].second)
                stages.push_back (reports[i].second);
        }
        std::vector<std::string> expected { "Mixing...", "Measuring the true peak..." };
        // Conversion is a stage only when the rates differ: four stages for an MP3 from 96000 Hz,
        // three for one from 44100 Hz.
        if (c.fileRate != (int) c.sessionRate)
            expected.push_back ("Converting the sample rate...");
        expected.push_back ("Writing the file...");
        EXPECT_EQ (stages, expected);
        EXPECT_LE (reports.back().first, 1.0);

        auto wavFile = target;
        if (mp3)
        {
            wavFile = folder.getChildFile ("decoded.wav");
            const auto decoded = testing_support::runCommand ({ "mpg123", "-q", "-w", wavFile.getFullPathName(), target.getFullPathName() });
            EXPECT_TRUE (decoded.succeeded()) << "mpg123: " << decoded.describe();
        }
        const auto audio = readWav (wavFile);
        EXPECT_EQ (audio.rate, c.fileRate);
        EXPECT_EQ (audio.channels, 2);
        // MP3 stores blocks of 1152 samples, and one second at 48000 Hz is 41.67 of them. The
        // count therefore matches only if the encoder's delay and padding are trimmed on decoding.
        EXPECT_EQ (audio.frames, (std::int64_t) std::llrint (result.seconds * c.fileRate));
        if (! mp3)
        {
            // The file holds the render itself.
            ASSERT_EQ (audio.left.size(), left.size());
            float worst = 0.0f;
            for (size_t i = 0; i < left.size(); ++i)
                worst = std::max (worst, std::abs (audio.left[i] - left[i]));
            // Float samples must come back practically unchanged. For 24 bits the limit is one and
            // a half steps of the integer scale, which leaves room for rounding.
            EXPECT_LT (worst, c.format == ExportFormat::wavFloat ? 1.0e-9f : 1.5f / 8388607.0f);
        }
        else
        {
            // The tone keeps its level through conversion and encoding.
            double e = 0.0;
            // Only the middle half is measured, to keep the edges, where conversion and encoding
            // settle, out of the level.
            const size_t from = audio.left.size() / 4, to = 3 * audio.left.size() / 4;
            for (size_t i = from; i < to; ++i)
                e += (double) audio.left[i] * audio.left[i];
            // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt (2) = 0.354, or -9.03 dB; the
            // result may differ by 0.3 dB.
            EXPECT_NEAR (20.0 * std::log10 (std::sqrt (e / (double) (to - from))), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.3);
        }
        // The next case uses the same names and must not find these files. For WAV both variables
        // name one file, so the second call has nothing left to delete.
        target.deleteFile();
        wavFile.deleteFile();
    }
}

TEST_F (MixExporterTest, WrittenWhileRenderingHasTheOneThreadWritersBytes)
{
    // The limiter's delay and the reverb's tail move and lengthen what the
    // encoder gets; lengths on and off the writer's block size.
    struct Case
    {
        int format;
        double rate;
        double seconds;
        bool limiter, reverb;
        bool masterChain = false; // multiband, imager and a master EQ band
    };
    // The 0.05 s case is only 2205 frames long, so the limiter's delay is a large part of it. The
    // 7 and 3 in the lengths are whole multiples of 8192 and 16384 frames.
    const Case cases[] = {
        { ExportFormat::mp3_320, 48000.0, 2.5, true, true },
        { ExportFormat::mp3_192, 44100.0, 8192.0 * 7 / 44100.0, false, false },
        { ExportFormat::mp3_320, 44100.0, 0.05, true, false },
        { ExportFormat::mp3_192, 48000.0, 1.3, false, true, true },
        { ExportFormat::wav24, 48000.0, 2.5, true, true, true },
        { ExportFormat::wav16, 44100.0, 16384.0 * 3 / 44100.0, false, false },
        { ExportFormat::wavFloat, 96000.0, 1.3, true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + " at " + juce::String (c.rate) + ", " + juce::String (c.seconds) + " s");
        const bool mp3 = c.format == ExportFormat::mp3_320 || c.format == ExportFormat::mp3_192;
        // The two outputs need different names, as both must exist at once for the byte
        // comparison.
        const auto overlapped = folder.getChildFile (mp3 ? "overlapped.mp3" : "overlapped.wav");
        auto request = toneSession (c.rate, c.format, overlapped, c.seconds);
        request.limiter.on = c.limiter;
        request.limiter.gain = 6.0f;
        request.reverb.on = c.reverb;
        request.tracks[0]->reverbSend = 0.5f;
        request.multiband.on = c.masterChain;
        request.imager.on = c.masterChain;
        request.imager.width = 1.3f;
        request.masterEq.bands[1].gain = c.masterChain ? 4.0f : 0.0f;
        request.masterGain = c.masterChain ? 0.7f : 1.0f;
        const auto result = MixExporter::run (request, {});
        ASSERT_EQ (result.status, ExportResult::done) << result.message;

        std::vector<float> left, right;
        // The same request is rendered a second time to get the samples for the plain writers, so
        // this test also relies on a repeated render giving the same mix.
        const auto rendered = MixExporter::renderMix (request, {}, left, right);
        ASSERT_EQ (rendered.status, ExportResult::done);
        EXPECT_EQ (result.seconds, rendered.seconds);
        EXPECT_EQ (result.truePeak, rendered.truePeak);
        EXPECT_EQ (result.integratedLoudness, rendered.integratedLoudness);

        const auto oneThread = folder.getChildFile (mp3 ? "one thread.mp3" : "one thread.wav");
        // From here the request names the second file; the export above has already finished with
        // the first.
        request.outputPath = oneThread;
        std::string error;
        {
            juce::ScopedNoDenormals noDenormals; // as the export writes
            const auto frames = (std::int64_t) left.size();
            // The writers return 0 on success and put the reason for a failure in error. The bit
            // rate, 320 or 192, has to match the format, or the two MP3 files would differ.
            ASSERT_EQ (mp3 ? Mp3Writer::write (request, left.data(), right.data(), frames, (int) c.rate,
                                               c.format == ExportFormat::mp3_320 ? 320 : 192, {}, error)
                           : WavWriter::write (request, left.data(), right.data(), frames, (int) c.rate, c.format, {}, error),
                       0)
                << error;
        }
        if (! mp3)
        {
            EXPECT_EQ (readWav (overlapped).frames, (std::int64_t) left.size());
        }
        juce::MemoryBlock a, b;
        ASSERT_TRUE (overlapped.loadFileAsData (a));
        ASSERT_TRUE (oneThread.loadFileAsData (b));
        // Two empty or nearly empty files would also compare equal, so a minimum size is asked for
        // first.
        EXPECT_GT (a.getSize(), 1000u);
        EXPECT_TRUE (a == b) << a.getSize() << " and " << b.getSize() << " bytes";
        // Only the two finished files may be in the folder, which also requires the previous pass
        // to have deleted its own.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2) << "no temporary file is left";
        overlapped.deleteFile();
        oneThread.deleteFile();
    }

    // An encoder that cannot start stops the render and says why, as the one-thread writer did.
    const auto result = MixExporter::run (toneSession (48000.0, ExportFormat::mp3_320, folder.getChildFile ("missing/mix.mp3"), 3.0), {});
    // The parent folder "missing" does not exist and the export does not create it, so opening the
    // file fails.
    EXPECT_EQ (result.status, ExportResult::failed);
    EXPECT_EQ (result.message, "The MP3 file could not be created (No such file or directory).");
}

// Puts a known text at the target path, then makes the export stop or fail in each stage. The old
// text must survive, so the target may be replaced only after a complete write. Status 1 is
// cancelled and 2 is failed.
TEST_F (MixExporterTest, FailedOrCancelledExportKeepsAnEarlierFile)
{
    struct Case
    {
        const char* name;
        int format;
        double rate;
        const char* cancelAt; // stage whose first report answers false
        bool nothingToRender;
        int status;
        const char* message;
    };
    const char* const notWritten = "The file could not be written.";
    // Cancelling during conversion needs the 96000 Hz session, because at 48000 Hz that stage is
    // never reported and the export would finish.
    const Case cases[] = {
        { "cancelled while mixing", ExportFormat::wav24, 48000.0, "Mixing...", false, 1, "" },
        { "cancelled while measuring", ExportFormat::mp3_320, 48000.0, "Measuring the true peak...", false, 1, "" },
        { "cancelled while converting", ExportFormat::mp3_320, 96000.0, "Converting the sample rate...", false, 1, "" },
        { "cancelled while writing a WAV", ExportFormat::wav16, 48000.0, "Writing the file...", false, 1, "" },
        { "cancelled while writing an MP3", ExportFormat::mp3_192, 48000.0, "Writing the file...", false, 1, "" },
        { "unknown format", 5, 48000.0, nullptr, false, 2, notWritten },
        { "negative format", -1, 48000.0, nullptr, false, 2, notWritten },
        { "nothing to render", ExportFormat::wav24, 48000.0, nullptr, true, 2, "There is nothing to export." },
    };
    for (const auto& c : cases)
    {
        const auto target = folder.getChildFile ("mix.out");
        // Written anew for each case, so a target damaged by one case cannot affect the next.
        ASSERT_TRUE (target.replaceWithText ("an earlier export"));
        auto request = toneSession (c.rate, c.format, target, 0.5);
        if (c.nothingToRender)
            request.tracks[0]->setRegions ({});

        // A null cancelAt lets the export run on, so those cases must fail for their own reason.
        // Comparing as std::string compares the text, not the pointers.
        const auto result = MixExporter::run (request, [&] (double, const char* text)
                                              { return c.cancelAt == nullptr || std::string (text) != c.cancelAt; });
        EXPECT_EQ (result.status, c.status) << c.name;
        EXPECT_EQ (result.message, c.message) << c.name;
        EXPECT_EQ (target.loadFileAsString(), "an earlier export") << c.name;
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1) << c.name << ": no temporary file is left";
    }

    // Without an earlier file, a refused format leaves nothing behind.
    folder.getChildFile ("mix.out").deleteFile();
    // Here even an empty file at the target would count as a failure, since the folder has to be
    // empty afterwards.
    const auto refused = MixExporter::run (toneSession (48000.0, 5, folder.getChildFile ("mix.out"), 0.2), {});
    EXPECT_EQ (refused.status, ExportResult::failed);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0);
}
