/*
 * Checks the MP3 writer by the output types it lists, the calls it refuses and one complete
 * encode. A SinkWriter is driven in a fixed order: create, addStream, setInputType, beginWriting,
 * writeSamples, finalize, and 0 from each means success. The encode is judged from outside: mpg123
 * turns the file into a WAV, which is then read back, so that program has to be installed.
 */
#include "platform/Mp3Encoder.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

TEST (Mp3Encoder, OffersStereoAndMonoCbrTypesAtTheMpeg1Rates)
{
    const auto types = mp3encoder::availableOutputTypes();
    // Three sample rates, two channel counts and the 14 bit rates of MPEG-1 layer III: 84 types.
    EXPECT_EQ (types.size(), 3u * 2u * 14u);
    for (const auto& t : types)
    {
        EXPECT_TRUE (t.sampleRate == 32000 || t.sampleRate == 44100 || t.sampleRate == 48000);
        EXPECT_TRUE (t.channels == 1 || t.channels == 2);
        EXPECT_GE (t.kbps(), 32);
        EXPECT_LE (t.kbps(), 320);
        // 125 bytes per second are 1 kbit/s, so a multiple of 125 is a whole bit rate: 40000 gives
        // 320.
        EXPECT_EQ (t.averageBytesPerSecond % 125, 0);
    }
}

TEST (Mp3Encoder, SinkWriterRefusesStepsItCannotTake)
{
    const auto file = juce::File::createTempFile (".mp3");
    {
        mp3encoder::SinkWriter early;
        EXPECT_NE (early.addStream ({ 48000, 2, 40000 }), 0u); // no file yet
        EXPECT_NE (early.beginWriting(), 0u);
        const int16_t pcm[4] = {};
        EXPECT_NE (early.writeSamples (pcm, 2), 0u);
        EXPECT_NE (early.finalize(), 0u);
    }
    {
        mp3encoder::SinkWriter writer;
        ASSERT_EQ (writer.create (file), 0u);
        EXPECT_NE (writer.addStream ({ 48000, 2, 25000 }), 0u); // 200 kbit/s is no layer III rate
        // The refusal before leaves the writer usable: the same object now takes 320 kbit/s.
        ASSERT_EQ (writer.addStream ({ 48000, 2, 40000 }), 0u);
        EXPECT_NE (writer.setInputType (44100, 2, 16), 0u); // it does not resample
        EXPECT_NE (writer.setInputType (48000, 2, 24), 0u);
        EXPECT_NE (writer.setInputType (48000, 3, 16), 0u);
    }
    file.deleteFile();
}

TEST (Mp3Encoder, MonoTypeWritesAMonoFile)
{
    const auto file = juce::File::createTempFile (".mp3");
    std::vector<int16_t> pcm (2 * 48000);
    for (size_t i = 0; i < 48000; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = (int16_t) std::lrint (16000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / 48000.0));
    {
        mp3encoder::SinkWriter writer;
        ASSERT_EQ (writer.create (file), 0u);
        // One channel at 128 kbit/s, while the input set next is stereo: the writer has to bring
        // two channels down to one.
        ASSERT_EQ (writer.addStream ({ 48000, 1, 16000 }), 0u);
        ASSERT_EQ (writer.setInputType (48000, 2, 16), 0u);
        ASSERT_EQ (writer.beginWriting(), 0u);
        // The count is in frames, so 48000 covers all 96000 interleaved values.
        ASSERT_EQ (writer.writeSamples (pcm.data(), 48000), 0u);
        ASSERT_EQ (writer.finalize(), 0u);
    }
    const auto decoded = juce::File::createTempFile (".wav");
    const auto mpg123 = testing_support::runCommand ({ "mpg123", "-q", "-w", decoded.getFullPathName(), file.getFullPathName() });
    ASSERT_TRUE (mpg123.succeeded()) << "mpg123: " << mpg123.describe();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (decoded.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->numChannels, 1);
    // 48000 is no multiple of the 1152 samples in an MP3 frame, so the exact length comes back
    // only if the padding is cut off again.
    EXPECT_EQ (reader->lengthInSamples, 48000);
    reader.reset();
    decoded.deleteFile();
    file.deleteFile();
}
