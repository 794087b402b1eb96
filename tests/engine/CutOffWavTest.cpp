#include "engine/AudioFileLoader.h"
#include "engine/RecordingWriter.h"
#include "platform/AudioFormats.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using testing_support::TempFolder;

constexpr int frames = 1000;

// A sample 24 bits keep exactly, different on each frame and channel.
float sampleAt (int channel, int frame) { return (float) (((frame * 7919 + channel * 104729) % 1600001) - 800000) / 8388608.0f; }

// A stereo 24-bit WAV of `frames` frames as the framework writes it: the
// data chunk last.
juce::MemoryBlock wavBytes()
{
    juce::AudioBuffer<float> audio (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, sampleAt (c, i));
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 2, 24, {}, 0));
        EXPECT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return bytes;
}

juce::uint32 le32 (const juce::MemoryBlock& b, size_t at) { return juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + at); }

void putLe32 (juce::MemoryBlock& b, size_t at, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (size_t) i] = (char) (v >> (8 * i));
}

size_t dataSizeAt (const juce::MemoryBlock& b)
{
    for (size_t at = 12; at + 8 <= b.getSize(); at += 8 + le32 (b, at + 4))
        if (std::memcmp (static_cast<const char*> (b.getData()) + at, "data", 4) == 0)
            return at + 4;
    ADD_FAILURE() << "no data chunk";
    return 0;
}
} // namespace

// A take cut off by a crash has a header that counts fewer frames than
// follow it: it loads by what it holds; chunks after the samples stay chunks.
TEST (CutOffWav, LoadsByTheDataItHolds)
{
    TempFolder tmp;
    const auto whole = wavBytes();
    const auto sizeAt = dataSizeAt (whole);
    const auto dataStart = sizeAt + 4;
    const struct
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> change;
        int expectedFrames;
        bool mended;
    } cases[] = {
        { "the header is right", {}, frames, false },
        { "the header counts 100 frames", [&] (juce::MemoryBlock& b)
          {
              putLe32 (b, sizeAt, 100 * 6);
              putLe32 (b, 4, (juce::uint32) (dataStart - 8 + 100 * 6));
          },
          frames, true },
        { "the header of an empty take", [&] (juce::MemoryBlock& b)
          {
              putLe32 (b, sizeAt, 0);
              putLe32 (b, 4, (juce::uint32) (dataStart - 8));
          },
          frames, true },
        { "a part frame at the end", [&] (juce::MemoryBlock& b)
          {
              putLe32 (b, sizeAt, 6);
              putLe32 (b, 4, (juce::uint32) (dataStart - 8 + 6));
              b.append ("\1\2\3\4", 4);
          },
          frames, true },
        { "a chunk after the samples", [&] (juce::MemoryBlock& b)
          {
              b.append ("LIST\4\0\0\0INFO", 12);
              putLe32 (b, 4, (juce::uint32) (b.getSize() - 8));
          },
          frames, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = whole;
        if (c.change)
            c.change (bytes);
        const auto mend = audioformats::findWavMend (bytes.getData(), std::min<size_t> (bytes.getSize(), 8192), (juce::int64) bytes.getSize());
        EXPECT_EQ (mend.needed(), c.mended);
        EXPECT_EQ (mend.dataStart, (juce::int64) dataStart);

        const auto file = tmp.dir.getChildFile ("take.wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String error;
        const auto clip = AudioFileLoader::decodeFile (file, 48000.0, {}, error);
        ASSERT_NE (clip, nullptr) << error;
        ASSERT_EQ (clip->audio.getNumSamples(), c.expectedFrames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.expectedFrames; ++i)
                ASSERT_EQ (clip->audio.getSample (ch, i), sampleAt (ch, i)) << ch << " " << i;
    }
}

// While recording, the header on disk counts all but the last moments of
// what came in: a crash keeps nearly everything even for a plain reader.
TEST (CutOffWav, TheHeaderFollowsTheDataWhileRecording)
{
    TempFolder tmp;
    const auto file = tmp.dir.getChildFile ("take.wav");
    RecordingWriter w;
    ASSERT_EQ (w.start (file, 48000.0, 1), juce::String());
    std::vector<float> block (480);
    const float* inputs[] = { block.data() };
    std::int64_t fed = 0;
    for (int round = 0; round < 3; ++round)
    {
        for (int b = 0; b < 70; ++b, fed += 480)
        {
            for (int i = 0; i < 480; ++i)
                block[(size_t) i] = sampleAt (0, (int) fed + i);
            w.write (inputs, 1, 480, fed, 0);
        }
        // The writer runs beside this thread: wait for what it reports as done.
        for (int waited = 0; w.getFramesOnDisk() < fed - 2400 && waited < 60000; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_GE (w.getFramesOnDisk(), fed - 2400);

        // What a crash now would leave, read by its header alone.
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (file.loadFileAsData (onDisk));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (new juce::MemoryInputStream (onDisk, false), true));
        ASSERT_NE (r, nullptr);
        EXPECT_GE (r->lengthInSamples, fed - 4800) << "round " << round;
        EXPECT_LE (r->lengthInSamples, fed);
    }
    w.stop();
}

// A data chunk of an odd size is followed by a pad byte that the RIFF size
// counts: that byte is no sample (as 8-bit unsigned, 0 is full scale).
TEST (CutOffWav, ThePadByteAfterAnOddDataChunkIsNoSample)
{
    TempFolder tmp;
    for (const int bits : { 8, 24 })
    {
        SCOPED_TRACE (bits);
        const int bytesPerSample = bits / 8;
        const int count = 1001;
        juce::MemoryOutputStream out;
        const auto dataBytes = (juce::uint32) (count * bytesPerSample);
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + 8 + 16 + 8 + dataBytes + 1));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1); // PCM
        out.writeShort (1); // mono
        out.writeInt (48000);
        out.writeInt (48000 * bytesPerSample);
        out.writeShort ((short) bytesPerSample);
        out.writeShort ((short) bits);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        // Half scale: 8-bit samples are unsigned, wider ones signed.
        for (int i = 0; i < count; ++i)
            for (int b = 0; b < bytesPerSample; ++b)
                out.writeByte ((char) (b < bytesPerSample - 1 ? 0 : (bits == 8 ? 0xc0 : 0x40)));
        out.writeByte (0);
        ASSERT_EQ ((int) out.getDataSize() % 2, 0);

        EXPECT_FALSE (audioformats::findWavMend (out.getData(), out.getDataSize(), (juce::int64) out.getDataSize()).needed());
        const auto file = tmp.dir.getChildFile ("odd.wav");
        ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
        juce::String error;
        const auto clip = AudioFileLoader::decodeFile (file, 48000.0, {}, error);
        ASSERT_NE (clip, nullptr) << error;
        EXPECT_EQ (clip->audio.getNumSamples(), count);
        EXPECT_EQ (clip->audio.getMagnitude (0, clip->audio.getNumSamples()), 0.5f);
    }
}
