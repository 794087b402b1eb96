#include "engine/RecordingWriter.h"
#include "engine/MeterAtomics.h"

#include <algorithm>
#include <cmath>

// A lock-free queue in front of a file writer. The audio thread pushes
// without waking anyone (waking takes a mutex); the background thread polls
// every few milliseconds, which the queue of several seconds easily covers.
class TakeFileWriter : private juce::TimeSliceClient
{
public:
    TakeFileWriter (std::unique_ptr<juce::AudioFormatWriter> w, int channels, juce::TimeSliceThread& t, int queueFrames, int flushInterval)
        : fifo (queueFrames)
        , buffer (channels, queueFrames)
        , writer (std::move (w))
        , thread (t)
        , samplesPerFlush (flushInterval)
        , untilFlush (flushInterval)
        , scratch ((size_t) channels * scratchFrames)
    {
        thread.addTimeSliceClient (this);
    }

    // Writes what is left in the queue, then closes the file.
    ~TakeFileWriter() override
    {
        thread.removeTimeSliceClient (this);
        while (writePending() == 0)
        {
        }
        writer.reset();
    }

    // Audio thread: false when the queue has no room for all of it.
    bool push (const float* const* data, int numSamples) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
        if (size1 + size2 < numSamples)
            return false;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            buffer.copyFrom (ch, start1, data[ch], size1);
            if (size2 > 0)
                buffer.copyFrom (ch, start2, data[ch] + size1, size2);
        }
        fifo.finishedWrite (size1 + size2);
        return true;
    }

    bool failed() const noexcept { return writeFailed.load (std::memory_order_relaxed); }

private:
    int useTimeSlice() override { return writePending() == 0 ? 0 : 5; }

    // 0 when something was written, else nonzero.
    int writePending()
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
        if (size1 <= 0)
            return 1;
        bool ok = writeInts (start1, size1);
        if (size2 > 0)
            ok = writeInts (start2, size2) && ok;
        fifo.finishedRead (size1 + size2);
        if (! ok)
            writeFailed.store (true, std::memory_order_relaxed);

        untilFlush -= size1 + size2;
        if (untilFlush <= 0)
        {
            untilFlush = samplesPerFlush;
            writer->flush();
        }
        return 0;
    }

    // The framework's float conversion scales by 2^31 - 1, which moves
    // samples above 0.5 by one step of 24 bits; a take must keep every sample
    // exactly, so it is converted here with a scale of 2^23.
    bool writeInts (int start, int count)
    {
        const int channels = buffer.getNumChannels();
        bool ok = true;
        for (int done = 0; done < count;)
        {
            const int n = std::min (scratchFrames, count - done);
            const int* chans[3] = { nullptr, nullptr, nullptr };
            for (int ch = 0; ch < channels; ++ch)
            {
                int* out = scratch.data() + (size_t) ch * scratchFrames;
                const float* in = buffer.getReadPointer (ch, start + done);
                for (int i = 0; i < n; ++i)
                {
                    const double x = in[i];
                    const long v = x == x ? std::lrint (juce::jlimit (-8388608.0, 8388607.0, x * 8388608.0)) : 0;
                    out[i] = (int) (v * 256);
                }
                chans[ch] = out;
            }
            ok = writer->write (chans, n) && ok;
            done += n;
        }
        return ok;
    }

    static constexpr int scratchFrames = 4096;

    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> buffer;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::TimeSliceThread& thread;
    int samplesPerFlush, untilFlush;
    std::vector<int> scratch;
    std::atomic<bool> writeFailed { false };
};

RecordingWriter::RecordingWriter()
    : zeroBuffer (4096, 0.0f)
{
    openStream = [] (const juce::File& file) -> std::unique_ptr<juce::OutputStream>
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
        if (stream->failedToOpen())
            return {};
        return stream;
    };
}

RecordingWriter::~RecordingWriter()
{
    if (state.load() != 0)
        stop();
    thread.stopThread (4000);
}

juce::String RecordingWriter::start (const juce::File& file, double sampleRate, int channels)
{
    if (state.load (std::memory_order_acquire) != 0)
        return "A recording is already running.";
    if (! (sampleRate > 0.0) || (channels != 1 && channels != 2))
        return "The audio device is not ready.";
    if (file.exists())
        return "The file for the recording exists already: " + file.getFullPathName();

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return "The folder for recordings could not be made: " + folder.getFullPathName();

    auto stream = openStream (file);
    if (stream == nullptr)
        return "The file for the recording could not be made: " + file.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 24, {}, 0));
    if (wavWriter == nullptr)
    {
        // The writer takes the stream only when it is made.
        stream.reset();
        file.deleteFile();
        return "The WAV file for the recording could not be started.";
    }
    stream.release();

    if (! thread.isThreadRunning())
        thread.startThread();

    auto fresh = std::make_unique<TakeFileWriter> (std::move (wavWriter), channels, thread,
                                                   std::max (65536, (int) (10.0 * sampleRate)),
                                                   std::max (4096, (int) sampleRate));
    Take newTake;
    newTake.file = file;
    newTake.sampleRate = sampleRate;
    newTake.channels = channels;

    deviceStopped.store (false, std::memory_order_relaxed);
    framesHandled.store (0, std::memory_order_relaxed);

    std::unique_ptr<TakeFileWriter> previous;
    {
        ScopedSpinLock hold (writerLock);
        take = newTake;
        previous = std::move (writer);
        writer = std::move (fresh);
        state.store (1, std::memory_order_release);
    }
    return {};
}

RecordingWriter::Take RecordingWriter::stop()
{
    std::unique_ptr<TakeFileWriter> finished;
    Take done;
    {
        ScopedSpinLock hold (writerLock);
        state.store (0, std::memory_order_release);
        finished = std::move (writer);
        done = take;
        take = Take {};
    }

    // Empties the queue and closes the file, here on the message thread.
    const bool failed = finished != nullptr && finished->failed();
    finished.reset();
    framesHandled.store (0, std::memory_order_relaxed);

    if (done.file != juce::File())
    {
        // The file must hold every frame counted; anything else means the
        // disk refused part of it (full, removed, read-only).
        std::int64_t framesInFile = -1;
        juce::WavAudioFormat wav;
        if (auto in = done.file.createInputStream())
        {
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (in.release(), true));
            if (reader != nullptr)
            {
                const auto dataBytes = (std::int64_t) reader->lengthInSamples * (std::int64_t) reader->numChannels * 3;
                if (done.file.getSize() >= dataBytes)
                    framesInFile = reader->lengthInSamples;
            }
        }
        if (failed || framesInFile != done.framesWritten)
            done.error = "The recording could not be written completely.";
    }
    return done;
}

void RecordingWriter::write (const float* const* inputs, int count, int numSamples, std::int64_t position, int latency) noexcept
{
    if (inputs == nullptr)
        count = 0;
    inputChannelCount.store (count, std::memory_order_relaxed);

    if (count > 0 && numSamples >= 1)
    {
        float peak = 0.0f;
        bool anyInput = false;
        for (int ch = 0; ch < count; ++ch)
        {
            if (inputs[ch] == nullptr)
                continue;
            anyInput = true;
            const auto range = juce::FloatVectorOperations::findMinAndMax (inputs[ch], numSamples);
            peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
        }
        meter::raise (inputPeak, peak);
        if (peak >= 0.999f)
            inputClipped.store (true, std::memory_order_relaxed);
        if (anyInput && peak == 0.0f)
            silentSamples.fetch_add (numSamples, std::memory_order_relaxed);
        else
            silentSamples.store (0, std::memory_order_relaxed);
    }
    else
    {
        silentSamples.store (0, std::memory_order_relaxed);
    }

    if (state.load (std::memory_order_acquire) == 0 || numSamples <= 0)
        return;

    ScopedSpinTryLock hold (writerLock);
    if (! hold.ownsLock() || writer == nullptr)
        return;

    if (state.load (std::memory_order_relaxed) == 1)
    {
        if (position < 0)
            return;
        take.began = true;
        take.startPosition = position;
        take.latency = std::max (latency, 0);
        state.store (2, std::memory_order_release);
    }

    const int channels = juce::jlimit (1, 2, take.channels);
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (4096, numSamples - done);
        const float* piece[2];
        for (int k = 0; k < channels; ++k)
        {
            piece[k] = k < count && inputs[k] != nullptr ? inputs[k] + done : zeroBuffer.data();
            for (int i = 0; i < n; ++i)
            {
                const float a = std::abs (piece[k][i]);
                take.peak = std::max (take.peak, a);
                if (a >= 0.999f)
                    ++take.clipCount;
            }
        }
        if (writer->push (piece, n))
            take.framesWritten += n;
        else
            take.framesDropped += n;
        done += n;
    }
    framesHandled.store (take.framesWritten + take.framesDropped, std::memory_order_relaxed);
}
