#include "engine/AudioFileLoader.h"

#include "dsp/SincResampler.h"
#include "platform/AudioFormats.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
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
juce::int64 cleanBlock (float* const* channels, int numChannels, int count)
{
    juce::int64 garbage = 0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* x = channels[ch];
        // Nearly always nothing to do: one quick pass tells. As integers,
        // the magnitudes of infinity and NaN lie above every finite one.
        std::uint32_t limit, over = 0;
        std::memcpy (&limit, &AudioFileLoader::garbageLevel, sizeof limit);
        for (int i = 0; i < count; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, x + i, sizeof bits);
            over |= (std::uint32_t) ((bits & 0x7fffffffu) > limit);
        }
        if (over == 0)
            continue;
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
// that the outputs still to come can read, refilled block by block. The
// decoder writes each block straight into it.
struct InputWindow
{
    std::unique_ptr<float[]> samples;
    size_t size = 0, capacity = 0;
    juce::int64 start = 0; // input index of samples[0]
    juce::int64 end = 0;   // one past the last input index held

    // Forgets everything before `from` and gives room for `more` samples
    // after those kept, to be filled by the caller up to end + more.
    float* keepFrom (juce::int64 from, int more)
    {
        from = juce::jlimit (start, end, from);
        const auto kept = (size_t) (end - from);
        if (kept + (size_t) more > capacity)
        {
            // Not with the room the loader gives it; kept for safety.
            std::unique_ptr<float[]> larger (new float[kept + (size_t) more]);
            std::copy (samples.get() + (from - start), samples.get() + (from - start) + kept, larger.get());
            samples = std::move (larger);
            capacity = kept + (size_t) more;
        }
        else
        {
            std::memmove (samples.get(), samples.get() + (from - start), kept * sizeof (float));
        }
        start = from;
        size = kept + (size_t) more;
        return samples.get() + kept;
    }
};
// Runs one piece of work at a time beside the caller, who waits for it.
class ChannelThread
{
public:
    // None when the system gives no thread: the caller then does it all.
    static std::unique_ptr<ChannelThread> create()
    {
        auto helper = std::make_unique<ChannelThread>();
        try
        {
            helper->thread = std::thread ([h = helper.get()]
                                          { h->run(); });
        }
        catch (const std::system_error&)
        {
            return {};
        }
        return helper;
    }

    ~ChannelThread()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }

    void start (std::function<bool()> next)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            work = std::move (next);
            busy = true;
        }
        changed.notify_all();
    }

    // What the work returned.
    bool finish()
    {
        std::unique_lock<std::mutex> hold (lock);
        changed.wait (hold, [this]
                      { return ! busy; });
        return result;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold (lock);
        for (;;)
        {
            changed.wait (hold, [this]
                          { return busy || quit; });
            if (quit)
                return;
            hold.unlock();
            const bool ok = work();
            hold.lock();
            result = ok;
            busy = false;
            changed.notify_all();
        }
    }

    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    std::function<bool()> work;
    bool busy = false, quit = false, result = true;
};
} // namespace

AudioFileLoader::AudioFileLoader() = default;

AudioFileLoader::~AudioFileLoader()
{
    {
        const std::lock_guard<std::mutex> hold (queueLock);
        waiting.clear();
    }
    pool.endAll();
    // Results still queued for the message thread find no loader now.
    masterReference.clear();
}

class AudioFileLoader::QueueJob : public juce::ThreadPoolJob
{
public:
    explicit QueueJob (AudioFileLoader& l)
        : juce::ThreadPoolJob ("Load")
        , loader (l)
        , weakLoader (&l)
    {
    }

    JobStatus runJob() override
    {
        for (;;)
        {
            Waiting next;
            {
                const std::lock_guard<std::mutex> hold (loader.queueLock);
                if (loader.waiting.empty() || shouldExit())
                {
                    --loader.queueJobs;
                    return jobHasFinished;
                }
                next = std::move (loader.waiting.front());
                loader.waiting.pop_front();
            }

            juce::String error;
            auto clip = decodeFile (
                next.file, next.targetSampleRate, [this]
                { return shouldExit(); },
                error);
            // A job that was told to stop never reports, whatever it produced.
            if (shouldExit())
            {
                const std::lock_guard<std::mutex> hold (loader.queueLock);
                --loader.queueJobs;
                return jobHasFinished;
            }

            bool post = false;
            {
                const std::lock_guard<std::mutex> hold (loader.queueLock);
                loader.ready.emplace_back (std::move (next.onDone), Result { next.file, next.targetSampleRate, std::move (clip), error });
                post = ! loader.deliveryPosted;
                loader.deliveryPosted = true;
            }
            if (post)
                juce::MessageManager::callAsync ([weak = weakLoader]
                                                 {
                                                     if (auto* l = weak.get())
                                                         l->deliver(); });
        }
    }

private:
    AudioFileLoader& loader; // ends every job before it goes
    juce::WeakReference<AudioFileLoader> weakLoader;
};

void AudioFileLoader::request (const juce::File& file, double targetSampleRate, std::function<void (const Result&)> onDone)
{
    constexpr int jobsAtOnce = 2;
    {
        const std::lock_guard<std::mutex> hold (queueLock);
        waiting.push_back ({ file, targetSampleRate, std::move (onDone) });
        if (queueJobs >= jobsAtOnce)
            return;
        ++queueJobs;
    }
    pool.addJob (new QueueJob (*this), true);
}

void AudioFileLoader::deliver()
{
    std::vector<std::pair<std::function<void (const Result&)>, Result>> batch;
    {
        const std::lock_guard<std::mutex> hold (queueLock);
        batch.swap (ready);
        deliveryPosted = false;
    }
    // A callback may queue another load or delete the owner of this loader.
    juce::WeakReference<AudioFileLoader> self (this);
    if (onBatch)
        onBatch (true);
    for (auto& [done, result] : batch)
    {
        if (self.get() == nullptr)
            return;
        if (done)
            done (result);
    }
    if (self.get() != nullptr && onBatch)
        onBatch (false);
}

void AudioFileLoader::dropWaiting()
{
    std::deque<Waiting> dropped;
    {
        const std::lock_guard<std::mutex> hold (queueLock);
        dropped.swap (waiting);
    }
    // Their callbacks go here, outside the lock.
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
        // Taken once, here: asking the buffer for a write pointer also marks
        // it as not clear, which the second channel's thread must not do at
        // the same time as this one.
        float* const channelData[2] = { clip->audio.getWritePointer (0), channels > 1 ? clip->audio.getWritePointer (1) : nullptr };
        // The channels lie one after the other in one block.
        largepages::prefer (channelData[0], (size_t) channels * (size_t) newLength * sizeof (float));

        std::unique_ptr<SincResampler> resampler;
        InputWindow windows[2];
        std::unique_ptr<ChannelThread> secondChannel;
        if (convert)
        {
            resampler = std::make_unique<SincResampler> (fileRate, targetSampleRate);
            for (int ch = 0; ch < channels; ++ch)
            {
                // The block, what the next outputs still read of the one
                // before, and the silence after a decoder that ran dry.
                windows[ch].capacity = (size_t) (readBlockFrames + 2 * resampler->getTaps() + 8);
                windows[ch].samples.reset (new float[windows[ch].capacity]);
            }
            // Converting costs more than decoding: the second channel of a
            // long stereo file goes on a thread of its own. Bit for bit the
            // same, as each channel is converted on its own anyway.
            if (channels == 2 && newLength >= minFramesForSecondThread)
                secondChannel = ChannelThread::create();
        }

        // The file is read in blocks, each decoded straight into the clip or,
        // when converted, into the converter's input and from there into the
        // clip at once, so the decoded source is never held whole.
        juce::int64 garbage = 0;
        juce::int64 nextOutput = 0;
        for (juce::int64 pos = 0; pos < length; pos += readBlockFrames)
        {
            if (shouldStop && shouldStop())
                return {};
            const int count = (int) std::min<juce::int64> (readBlockFrames, length - pos);

            float* dest[2] = {};
            for (int ch = 0; ch < channels; ++ch)
                dest[ch] = convert ? windows[ch].keepFrom (std::max<juce::int64> (0, resampler->firstInput (nextOutput)), count)
                                   : channelData[ch] + pos;
            // The readers give silence for frames they do not deliver; once
            // one has run dry it is not asked again.
            juce::AudioBuffer<float> decoded (dest, channels, count);
            const bool decoding = reader->read (&decoded, 0, count, pos, true, channels > 1);
            garbage += cleanBlock (dest, channels, count);
            // A decoder that keeps giving garbage is reading something that
            // is not what it thinks.
            if (garbage > 0 && garbage * 16 > (pos + count) * channels)
            {
                error = damaged;
                return {};
            }

            if (! convert)
            {
                if (! decoding)
                    break; // the rest of the clip is silence already
                continue;
            }

            const juce::int64 known = pos + count; // input known from 0 to here
            for (int ch = 0; ch < channels; ++ch)
                windows[ch].end = known;

            const int taps = resampler->getTaps();
            juce::int64 outputEnd = newLength;
            if (! decoding)
            {
                // Only silence from here on: finish the outputs that still
                // read something; the rest of the clip stays as cleared.
                outputEnd = nextOutput;
                while (outputEnd < newLength && resampler->firstInput (outputEnd) < known)
                    ++outputEnd;
                for (int ch = 0; ch < channels; ++ch)
                {
                    auto& w = windows[ch];
                    std::fill_n (w.keepFrom (w.start, taps), taps, 0.0f);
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
                const auto convertChannel = [&, from = nextOutput, to = outputEnd] (int ch)
                {
                    auto& w = windows[ch];
                    float* out = channelData[ch] + from;
                    if (! resampler->processWindow (w.samples.get(), w.start, length, out, from, to, shouldStop))
                        return false;
                    // The filter rings around samples near the garbage level
                    // and can reach beyond it.
                    juce::FloatVectorOperations::clip (out, out, -garbageLevel, garbageLevel, (int) (to - from));
                    return true;
                };
                if (secondChannel != nullptr)
                {
                    secondChannel->start ([&convertChannel]
                                          { return convertChannel (1); });
                    const bool first = convertChannel (0);
                    if (! secondChannel->finish() || ! first)
                        return {};
                }
                else
                {
                    for (int ch = 0; ch < channels; ++ch)
                        if (! convertChannel (ch))
                            return {};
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
