#include "engine/AudioFileLoader.h"

#include "dsp/SincResampler.h"
#include "platform/AudioFormats.h"
#include "platform/PoolThreads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
const char* const notFound = "The file could not be found";
const char* const damaged = "This file type is not supported or the file is damaged";
const char* const noAudio = "The file contains no audio";
const char* const overAnHour = "Files longer than 60 minutes are not supported";
const char* const tooLong = "The file is too long";
const char* const noMemory = "Not enough memory to load this file";

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);

    // Every format that claims the extension gets its own fresh stream, in
    // registration order; the first reader wins.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        auto stream = audioformats::openRegularFile (file);
        if (stream == nullptr)
            continue;
        if (auto* reader = format->createReaderFor (stream.release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }
    return {};
}

// Turns NaN and infinity into silence and limits samples far beyond full
// scale to the garbage level; counts both as garbage.
juce::int64 cleanBlock (juce::AudioBuffer<float>& block, int count)
{
    juce::int64 garbage = 0;
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        float* x = block.getWritePointer (ch);
        for (int i = 0; i < count; ++i)
        {
            if (! std::isfinite (x[i]))
            {
                x[i] = 0.0f;
                ++garbage;
            }
            else if (std::abs (x[i]) > AudioFileLoader::garbageLevel)
            {
                // Kept off the device even when the file passes as a whole.
                x[i] = std::copysign (AudioFileLoader::garbageLevel, x[i]);
                ++garbage;
            }
        }
    }
    return garbage;
}

// Reads a reader that does not know its length until its decoder runs dry,
// but no further than `limit` frames; the length found, unknownLength when
// the file holds more, or -1 when asked to stop.
juce::int64 findLength (juce::AudioFormatReader& reader, int channels, juce::int64 limit, const std::function<bool()>& shouldStop)
{
    juce::AudioBuffer<float> block (channels, AudioFileLoader::readBlockFrames);
    for (juce::int64 pos = 0; reader.lengthInSamples == audioformats::unknownLength && pos <= limit;
         pos += AudioFileLoader::readBlockFrames)
    {
        if (shouldStop && shouldStop())
            return -1;
        reader.read (&block, 0, AudioFileLoader::readBlockFrames, pos, true, channels > 1);
    }
    return reader.lengthInSamples;
}

// The input of one channel on its way through the converter: the stretch
// that the outputs still to come can read, refilled block by block.
struct InputWindow
{
    std::vector<float> samples;
    juce::int64 start = 0; // input index of samples[0]
    juce::int64 end = 0;   // one past the last input index held

    // Forgets everything before `from` and makes room for `more` samples.
    void keepFrom (juce::int64 from, int more)
    {
        from = juce::jlimit (start, end, from);
        const auto kept = (size_t) (end - from);
        std::memmove (samples.data(), samples.data() + (from - start), kept * sizeof (float));
        start = from;
        samples.resize (kept + (size_t) more);
    }
};
} // namespace

AudioFileLoader::AudioFileLoader() = default;

AudioFileLoader::~AudioFileLoader()
{
    poolthreads::endAll (pool, 20000);
    // Results still queued for the message thread find no loader now.
    masterReference.clear();
}

AudioFileLoader::Job::Job (juce::WeakReference<AudioFileLoader> l, const juce::File& f, double rate,
                           std::function<void (const Result&)> done, const juce::String& name)
    : juce::ThreadPoolJob (name)
    , loader (std::move (l))
    , file (f)
    , targetSampleRate (rate)
    , onDone (std::move (done))
{
}

AudioFileLoader::Job::~Job() = default;

juce::ThreadPoolJob::JobStatus AudioFileLoader::Job::runJob()
{
    juce::String error;
    auto clip = decode (error);

    // A job that was told to stop never reports, whatever it produced.
    if (shouldExit())
        return jobHasFinished;

    juce::MessageManager::callAsync ([weakLoader = loader, done = onDone,
                                      result = Result { file, targetSampleRate, std::move (clip), error }]
                                     {
                                         if (weakLoader.get() != nullptr && done)
                                             done (result); });
    return jobHasFinished;
}

std::shared_ptr<const AudioClip> AudioFileLoader::Job::decode (juce::String& error)
{
    return decodeFile (
        file, targetSampleRate, [this]
        { return shouldExit(); },
        error);
}

std::shared_ptr<const AudioClip> AudioFileLoader::decodeFile (const juce::File& file, double targetSampleRate,
                                                              const std::function<bool()>& shouldStop, juce::String& error)
{
    try
    {
        // A FIFO or a device is never opened: it could block or never end.
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (! audioformats::isSpecialFile (file))
            reader = openReader (file);
        if (reader == nullptr)
        {
            const bool exists = file.getFullPathName().isNotEmpty() && file.existsAsFile();
            error = exists ? damaged : notFound;
            return {};
        }

        // Everything the header says is checked before anything is allocated.
        const int fileChannels = (int) reader->numChannels;
        const int channels = juce::jlimit (1, 2, fileChannels);
        const double fileRate = reader->sampleRate;
        juce::int64 length = reader->lengthInSamples;
        const bool rateUsable = std::isfinite (fileRate) && fileRate >= minFileRate && fileRate <= maxFileRate;

        // A length the decoder cannot tell is found by decoding, up to just
        // past the hour; the file then loads with what it holds, from a
        // fresh reader at its start.
        if (length == audioformats::unknownLength && rateUsable && targetSampleRate > 0.0)
        {
            length = findLength (*reader, channels, (juce::int64) std::floor (maxSeconds * fileRate), shouldStop);
            if (length < 0)
                return {};
            reader = openReader (file);
            if (reader == nullptr || reader->sampleRate != fileRate || (int) reader->numChannels != fileChannels)
            {
                error = damaged;
                return {};
            }
        }

        if (fileRate <= 0.0 || length < 1 || targetSampleRate <= 0.0)
        {
            error = noAudio;
            return {};
        }
        if (fileChannels < 1 || ! rateUsable)
        {
            error = damaged;
            return {};
        }
        if ((double) length / fileRate > maxSeconds)
        {
            error = overAnHour;
            return {};
        }
        if (length > (juce::int64) INT_MAX)
        {
            error = tooLong;
            return {};
        }

        const bool convert = std::abs (fileRate - targetSampleRate) >= 0.01;
        const double ratio = fileRate / targetSampleRate;
        const juce::int64 newLength = convert ? std::max (1LL, std::llrint ((double) length / ratio)) : length;
        if (newLength > (juce::int64) INT_MAX)
        {
            error = tooLong;
            return {};
        }

        // A file cut short loads with silence for what is missing, but a
        // header may not claim more than the file holds by more than a
        // bounded amount of clip: a few bytes must not ask for gigabytes.
        const juce::int64 framesInFile = audioformats::framesHeldBy (*reader, file.getSize());
        if (length > framesInFile)
        {
            const double missingBytes = (double) (length - framesInFile) / (convert ? ratio : 1.0) * channels * (double) sizeof (float);
            if (missingBytes > (double) maxUnheldBytes)
            {
                error = damaged;
                return {};
            }
        }

        auto clip = std::make_shared<AudioClip>();
        clip->sampleRate = targetSampleRate;
        // Allocated cleared: fresh pages come zeroed, with no pass over them,
        // and pages only silence ever reaches are never touched.
        clip->audio.setSize (channels, (int) newLength, false, true);

        std::unique_ptr<SincResampler> resampler;
        InputWindow windows[2];
        if (convert)
        {
            resampler = std::make_unique<SincResampler> (fileRate, targetSampleRate);
            for (auto& w : windows)
                w.samples.reserve ((size_t) (readBlockFrames + 2 * resampler->getTaps() + 8));
        }

        // The file is read in blocks; each block goes through the converter
        // into the clip at once, so the decoded source is never held whole.
        juce::AudioBuffer<float> block (channels, readBlockFrames);
        juce::int64 garbage = 0;
        juce::int64 nextOutput = 0;
        bool decoding = true;
        for (juce::int64 pos = 0; pos < length; pos += readBlockFrames)
        {
            if (shouldStop && shouldStop())
                return {};
            const int count = (int) std::min<juce::int64> (readBlockFrames, length - pos);

            // Frames a reader does not deliver stay silent; once it has run
            // dry it is not asked again.
            block.clear();
            if (decoding)
                decoding = reader->read (&block, 0, count, pos, true, channels > 1);
            garbage += cleanBlock (block, count);
            // A decoder that keeps giving garbage is reading something that
            // is not what it thinks.
            if (garbage > 0 && garbage * 16 > (pos + count) * channels)
            {
                error = damaged;
                return {};
            }

            if (! convert)
            {
                for (int ch = 0; ch < channels; ++ch)
                    clip->audio.copyFrom (ch, (int) pos, block, ch, 0, count);
                if (! decoding)
                    break; // the rest of the clip is silence already
                continue;
            }

            const juce::int64 known = pos + count; // input known from 0 to here
            for (int ch = 0; ch < channels; ++ch)
            {
                auto& w = windows[ch];
                w.keepFrom (std::max<juce::int64> (0, resampler->firstInput (nextOutput)), count);
                std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + count, w.samples.end() - count);
                w.end = known;
            }

            const int taps = resampler->getTaps();
            juce::int64 outputEnd = newLength;
            if (! decoding)
            {
                // Only silence from here on: finish the outputs that still
                // read something; the rest of the clip stays as cleared.
                outputEnd = nextOutput;
                while (outputEnd < newLength && resampler->firstInput (outputEnd) < known)
                    ++outputEnd;
                for (auto& w : windows)
                {
                    w.samples.resize (w.samples.size() + (size_t) taps, 0.0f);
                    w.end += taps;
                }
            }
            else if (known < length)
            {
                // Every output whose last tap has arrived.
                outputEnd = juce::jlimit (nextOutput, newLength, (juce::int64) ((double) (known - taps) / ratio));
                while (outputEnd > nextOutput && resampler->firstInput (outputEnd - 1) + taps > known)
                    --outputEnd;
                while (outputEnd < newLength && resampler->firstInput (outputEnd) + taps <= known)
                    ++outputEnd;
            }
            if (outputEnd > nextOutput)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    auto& w = windows[ch];
                    float* out = clip->audio.getWritePointer (ch, (int) nextOutput);
                    if (! resampler->processWindow (w.samples.data(), w.start, length, out, nextOutput, outputEnd, shouldStop))
                        return {};
                    // The filter rings around samples near the garbage level
                    // and can reach beyond it.
                    juce::FloatVectorOperations::clip (out, out, -garbageLevel, garbageLevel, (int) (outputEnd - nextOutput));
                }
                nextOutput = outputEnd;
            }
            if (! decoding)
                break;
        }
        clip->mono = soundsMono (clip->audio);
        return clip;
    }
    catch (const std::bad_alloc&)
    {
        error = noMemory;
        return {};
    }
    catch (...)
    {
        // Whatever else a decoder throws, the file is at fault, not the program.
        error = damaged;
        return {};
    }
}
