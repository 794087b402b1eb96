#include "engine/AudioFileLoader.h"

#include "dsp/SincResampler.h"
#include "platform/OpusAudioFormat.h"

#include <climits>
#include <cmath>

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
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
            continue;
        if (auto* reader = format->createReaderFor (stream.release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }
    return {};
}
} // namespace

AudioFileLoader::AudioFileLoader() = default;

AudioFileLoader::~AudioFileLoader()
{
    pool.removeAllJobs (true, 20000);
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
    try
    {
        auto reader = openReader (file);
        if (reader == nullptr)
        {
            const bool exists = file.getFullPathName().isNotEmpty() && file.existsAsFile();
            error = exists ? damaged : notFound;
            return {};
        }

        const int channels = juce::jlimit (1, 2, (int) reader->numChannels);
        const double fileRate = reader->sampleRate;
        const juce::int64 length = reader->lengthInSamples;

        if (fileRate <= 0.0 || length < 1 || targetSampleRate <= 0.0)
        {
            error = noAudio;
            return {};
        }
        // The header is all we know yet; a crafted one must not make us
        // allocate, or overflow an int frame count.
        if (! std::isfinite (fileRate) || fileRate < AudioFileLoader::minFileRate || fileRate > AudioFileLoader::maxFileRate)
        {
            error = damaged;
            return {};
        }
        if ((double) length / fileRate > AudioFileLoader::maxSeconds)
        {
            error = overAnHour;
            return {};
        }
        if (length > (juce::int64) INT_MAX)
        {
            error = tooLong;
            return {};
        }

        const int frames = (int) length;
        // Allocated cleared: fresh pages come zeroed, with no pass over them.
        juce::AudioBuffer<float> decoded;
        decoded.setSize (channels, frames, false, true);

        for (int pos = 0; pos < frames; pos += AudioFileLoader::readBlockFrames)
        {
            if (shouldExit())
                return {};
            const int count = juce::jmin (AudioFileLoader::readBlockFrames, frames - pos);
            // Frames a reader cannot deliver stay silent.
            reader->read (&decoded, pos, count, pos, true, channels > 1);
        }
        reader.reset();

        auto clip = std::make_shared<AudioClip>();
        clip->sampleRate = targetSampleRate;

        if (std::abs (fileRate - targetSampleRate) < 0.01)
        {
            clip->audio = std::move (decoded);
            return clip;
        }

        SincResampler resampler (fileRate, targetSampleRate);
        const double ratio = fileRate / targetSampleRate;
        const long long newLength = std::max (1LL, std::llrint ((double) frames / ratio));
        if (newLength > (long long) INT_MAX)
        {
            error = tooLong;
            return {};
        }

        clip->audio.setSize (channels, (int) newLength);
        const std::function<bool()> stop = [this]
        { return shouldExit(); };
        for (int ch = 0; ch < channels; ++ch)
            if (! resampler.process (decoded.getReadPointer (ch), frames, clip->audio.getWritePointer (ch), newLength, stop))
                return {};
        return clip;
    }
    catch (const std::bad_alloc&)
    {
        error = noMemory;
        return {};
    }
}
