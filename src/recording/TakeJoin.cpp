#include "recording/TakeJoin.h"
#include "platform/AudioFormats.h"
#include "recording/RecordController.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int copyBlock = 65536;
// Room kept free beyond the joined file itself: 101 MiB.
constexpr juce::int64 spareBytes = 105906176;

// In blocks: the writer interleaves each call into a buffer of its own, which
// for a whole track would be as large as the file.
bool writeTrack (const juce::AudioBuffer<float>& audio, juce::AudioFormatWriter& writer)
{
    for (int p = 0; p < audio.getNumSamples(); p += copyBlock)
        if (! writer.writeFromAudioSampleBuffer (audio, p, std::min (copyBlock, audio.getNumSamples() - p)))
            return false;
    return true;
}

bool copyTake (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer, int channels)
{
    const int takeChannels = std::max ((int) reader.numChannels, 1);
    juce::AudioBuffer<float> in (takeChannels, copyBlock), out (channels, copyBlock);
    const juce::int64 total = reader.lengthInSamples;
    for (juce::int64 p = 0; p < total;)
    {
        const int n = (int) std::min<juce::int64> (total - p, copyBlock);
        if (! reader.read (&in, 0, n, p, true, takeChannels >= 2))
            return false;
        for (int c = 0; c < channels; ++c)
        {
            if (takeChannels == channels)
                out.copyFrom (c, 0, in, c, 0, n);
            else if (takeChannels == 1)
                out.copyFrom (c, 0, in, 0, 0, n);
            else
            {
                out.copyFrom (c, 0, in.getReadPointer (0), n, 0.5f);
                out.addFrom (c, 0, in, 1, 0, n, 0.5f);
            }
        }
        if (! writer.writeFromAudioSampleBuffer (out, 0, n))
            return false;
        p += n;
    }
    return writer.flush();
}
} // namespace

juce::String writeJoinedFile (const AudioClip& audio, const juce::File& takeFile, double rate, const juce::File& target,
                              const std::function<juce::int64 (const juce::File&)>& freeSpace)
{
    const int channels = audio.audio.getNumChannels();
    const juce::int64 audioFrames = audio.audio.getNumSamples();
    if ((channels != 1 && channels != 2) || ! (rate > 0.0))
        return "The track's audio cannot be used.";

    auto reader = openWavReader (takeFile);
    if (reader == nullptr)
        return "The recording could not be read back.";
    if (std::abs (reader->sampleRate - rate) > 0.5)
        return "The recording and the track are at different sample rates.";

    const juce::String cannotMake = "The file could not be made: " + target.getFullPathName();
    if (target.exists() || ! target.getParentDirectory().createDirectory().wasOk())
        return cannotMake;

    const juce::int64 takeFrames = reader->lengthInSamples;
    const juce::int64 free = freeSpace ? freeSpace (target) : -1;
    if (free >= 0 && free < (audioFrames + takeFrames) * channels * 4 + spareBytes)
        return "There is not enough free space on the disk.";

    auto stream = std::make_unique<juce::FileOutputStream> (target, 16384);
    if (stream->failedToOpen())
        return cannotMake;

    bool ok = false;
    {
        juce::WavAudioFormat wav;
        // 32 bits: floating-point samples. The writer owns the stream only once it is made.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            ok = writeTrack (audio.audio, *writer) && copyTake (*reader, *writer, channels);
        }
        stream.reset();
    }
    reader.reset();

    if (ok)
    {
        auto check = openWavReader (target);
        ok = check != nullptr && check->lengthInSamples == audioFrames + takeFrames && (int) check->numChannels == channels;
        // The last samples are written as the file closes, unchecked: the
        // header may promise more than the disk took.
        if (ok)
        {
            juce::MemoryBlock head;
            juce::FileInputStream in (target);
            in.readIntoMemoryBlock (head, 8192);
            const auto size = target.getSize();
            // An RF64 file (past 4 GiB) is not read here: its header is at least as long as a plain one.
            const auto dataStart = audioformats::findWavMend (head.getData(), head.getSize(), size).dataStart;
            ok = std::max<juce::int64> (dataStart, 44) + (audioFrames + takeFrames) * channels * 4 <= size;
        }
    }
    if (! ok)
    {
        target.deleteFile();
        return "The file could not be written (is the disk full?).";
    }
    return {};
}
