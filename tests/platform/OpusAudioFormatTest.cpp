#include "platform/OpusAudioFormat.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct OpusAudioFormatTest : ::testing::Test
{
    testing_support::TempFolder temp { "tv_opus_" };
    const juce::File folder = temp.dir;
    juce::AudioFormatManager manager;

    void SetUp() override
    {
        ASSERT_TRUE (folder.isDirectory());
        registerAudioFormats (manager);
    }

    // A sine of 1 kHz at amplitude 0.5 on channel 0, and at half of that
    // again on every further channel, encoded by opusenc.
    juce::File makeOpus (const juce::String& name, int channels, int frames)
    {
        const auto wavFile = folder.getChildFile (name + ".wav");
        {
            juce::AudioBuffer<float> audio (channels, frames);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < frames; ++i)
                    audio.setSample (ch, i, (ch == 0 ? 0.5f : 0.25f) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (wavFile.createOutputStream().release(), 48000.0, (unsigned int) channels, 24, {}, 0));
            EXPECT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (audio, 0, frames);
        }
        const auto opusFile = folder.getChildFile (name);
        const auto encoder = testing_support::runCommand ({ "opusenc", "--quiet", "--bitrate", "128", wavFile.getFullPathName(),
                                                            opusFile.getFullPathName() });
        EXPECT_TRUE (encoder.succeeded()) << "opusenc: " << encoder.describe();
        return opusFile;
    }

    static double rms (const juce::AudioBuffer<float>& b, int ch, int from, int n)
    {
        double sum = 0.0;
        for (int i = from; i < from + n; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
        return std::sqrt (sum / n);
    }
};
} // namespace

TEST_F (OpusAudioFormatTest, RegistersEveryFormatInTryingOrder)
{
    juce::StringArray names;
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        names.add (manager.getKnownFormat (i)->getFormatName());
    EXPECT_EQ (names.joinIntoString ("|"), "WAV file|AIFF file|FLAC file|Ogg-Vorbis file|Opus file|MP3 file");
    EXPECT_EQ (manager.getDefaultFormat()->getFormatName(), "WAV file");
    EXPECT_EQ (manager.findFormatForFileExtension ("opus")->getFormatName(), "Opus file");
}

TEST_F (OpusAudioFormatTest, DecodesEncodedFilesWithExactLengthAndLevel)
{
    struct Case
    {
        const char* name;
        int channels;
    };
    for (const Case c : { Case { "stereo.opus", 2 }, Case { "mono.opus", 1 }, Case { "six.opus", 6 }, Case { "named.ogg", 2 } })
    {
        SCOPED_TRACE (c.name);
        const int frames = 48000 + 123;
        const auto file = makeOpus (c.name, c.channels, frames);

        // The Vorbis reader claims ".ogg" first and refuses; Opus takes it.
        std::unique_ptr<juce::AudioFormatReader> reader;
        for (int i = 0; i < manager.getNumKnownFormats() && reader == nullptr; ++i)
            if (manager.getKnownFormat (i)->canHandleFile (file))
                reader.reset (manager.getKnownFormat (i)->createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), "Opus file");
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        EXPECT_EQ (reader->lengthInSamples, frames); // pre-skip and end trimming are honoured

        juce::AudioBuffer<float> audio (c.channels, frames);
        ASSERT_TRUE (reader->read (&audio, 0, frames, 0, true, true));
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (audio, 0, 4800, 38400)),
                     juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0)), 0.5);
        if (c.channels > 1)
        {
            EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (audio, 1, 4800, 38400)),
                         juce::Decibels::gainToDecibels (0.25 / std::sqrt (2.0)), 0.5);
        }

        // Reading again from the middle (a seek) lines up with the first
        // read once the decoder has settled after the seek; on a pure tone
        // that takes a few hundred milliseconds. One sample off would be
        // 0.065 on this sine.
        juce::AudioBuffer<float> part (c.channels, 15000);
        ASSERT_TRUE (reader->read (&part, 0, 15000, 25000, true, true));
        float worst = 0.0f;
        for (int i = 12000; i < 15000; ++i)
            worst = std::max (worst, std::abs (part.getSample (0, i) - audio.getSample (0, 25000 + i)));
        EXPECT_LT (worst, 0.002f);

        // Past the end reads as silence.
        juce::AudioBuffer<float> tail (c.channels, 500);
        ASSERT_TRUE (reader->read (&tail, 0, 500, frames - 100, true, true));
        EXPECT_EQ (tail.getMagnitude (0, 100, 400), 0.0f);
    }
}

TEST_F (OpusAudioFormatTest, RefusesOtherDataAndKeepsTheStreamWhenAsked)
{
    OpusAudioFormat opus;
    const char text[] = "this is not an opus file at all, just some text in a file";
    juce::MemoryInputStream kept (text, sizeof text, false);
    EXPECT_EQ (opus.createReaderFor (&kept, false), nullptr);
    EXPECT_TRUE (kept.setPosition (0)); // still ours and usable

    EXPECT_EQ (opus.createReaderFor (new juce::MemoryInputStream (text, sizeof text, false), true), nullptr);
    EXPECT_EQ (opus.createReaderFor (nullptr, true), nullptr);
    EXPECT_EQ (opus.createWriterFor (nullptr, 48000.0, 2, 16, {}, 0), nullptr);
}

// A chained file whose second stream has fewer channels (stereo, then mono)
// read in stretches shorter than a packet: each read fills what it was asked
// for and not a sample more, and the file plays through at its length.
TEST_F (OpusAudioFormatTest, ChainedStreamsWithFewerChannelsStayInsideEachRead)
{
    const int frames = 9600;
    const auto first = makeOpus ("first.opus", 2, frames);
    const auto second = makeOpus ("second.opus", 1, frames);
    juce::MemoryBlock chained;
    ASSERT_TRUE (first.loadFileAsData (chained));
    juce::MemoryBlock tail;
    ASSERT_TRUE (second.loadFileAsData (tail));
    chained.append (tail.getData(), tail.getSize());
    const auto file = folder.getChildFile ("chained.opus");
    ASSERT_TRUE (file.replaceWithData (chained.getData(), chained.getSize()));

    OpusAudioFormat opus;
    std::unique_ptr<juce::AudioFormatReader> reader (opus.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ ((int) reader->numChannels, 2);
    ASSERT_EQ (reader->lengthInSamples, 2 * frames);

    // Each stretch lands at the start of a buffer with room behind it that
    // holds a mark; the mark must stay.
    constexpr float mark = 12345.0f;
    constexpr int room = 4096;
    int64_t at = 0;
    int reads = 0, marksHit = 0;
    double secondHalfEnergy = 0.0;
    for (const int stretch : { 100, 7, 333, 960, 1 })
    {
        for (int k = 0; k < 12 && at < 2 * frames; ++k)
        {
            const int n = (int) std::min<int64_t> (stretch, 2 * frames - at);
            juce::AudioBuffer<float> buffer (2, n + room);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), mark, n + room);
            reader->read (&buffer, 0, n, at, true, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = n; i < n + room; ++i)
                    marksHit += buffer.getSample (ch, i) != mark;
            if (at >= frames)
                secondHalfEnergy += buffer.getRMSLevel (0, 0, n);
            at += n;
            ++reads;
        }
        // On into the mono stream in one go, then small stretches again.
        if (at < frames + 480)
        {
            const int n = (int) (frames + 480 - at);
            juce::AudioBuffer<float> skip (2, n);
            reader->read (&skip, 0, n, at, true, true);
            at += n;
        }
    }
    EXPECT_GT (reads, 40);
    EXPECT_EQ (marksHit, 0) << "samples were written beyond a read";
    EXPECT_GT (secondHalfEnergy, 0.0) << "the mono stream sounds";
}
