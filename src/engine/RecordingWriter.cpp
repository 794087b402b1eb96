#include "engine/RecordingWriter.h"
#include "engine/MeterAtomics.h"
#include "platform/AudioFormats.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace
{
// The take's file on a descriptor of its own: each flush hands what was
// written to the system at once (a crash or a kill then loses nothing that
// was flushed), the first refusal is kept with its reason, and after the
// framework's writer is done the file can still be mended or copied.
class TakeFileStream : public juce::OutputStream
{
public:
    explicit TakeFileStream (const juce::File& f)
        : fd (::open (f.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644))
    {
        buffer.reserve (bufferBytes);
        if (fd < 0)
            error = errno;
    }

    ~TakeFileStream() override
    {
        flushBuffer();
        if (fd >= 0)
            ::close (fd);
    }

    bool openedOk() const noexcept { return fd >= 0; }
    int getFd() const noexcept { return fd; }

    void flush() override { flushBuffer(); }
    juce::int64 getPosition() override { return position + (juce::int64) buffer.size(); }

    // Always moves: after a refusal the framework's writer still seeks back
    // to its header (which then fails to write and is mended afterwards).
    bool setPosition (juce::int64 p) override
    {
        flushBuffer();
        position = p;
        return true;
    }

    bool write (const void* data, size_t n) override
    {
        if (error != 0)
            return false;
        const auto* bytes = static_cast<const char*> (data);
        buffer.insert (buffer.end(), bytes, bytes + n);
        return buffer.size() < bufferBytes || flushBuffer();
    }

    int error = 0; // the errno of the first refusal

private:
    bool flushBuffer()
    {
        size_t done = 0;
        while (error == 0 && done < buffer.size())
        {
            const auto n = ::pwrite (fd, buffer.data() + done, buffer.size() - done, (off_t) (position + (juce::int64) done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? errno : ENOSPC;
            else
                done += (size_t) n;
        }
        position += (juce::int64) done;
        buffer.clear();
        return error == 0;
    }

    static constexpr size_t bufferBytes = 65536;
    int fd = -1;
    juce::int64 position = 0;
    std::vector<char> buffer;
};

// What the framework's writer writes through; it deletes this, never the
// stream behind it, which the take keeps until the file is done.
class ForwardingStream : public juce::OutputStream
{
public:
    explicit ForwardingStream (juce::OutputStream& s)
        : target (s)
    {
    }
    void flush() override { target.flush(); }
    bool setPosition (juce::int64 p) override { return target.setPosition (p); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t n) override { return target.write (data, n); }

private:
    juce::OutputStream& target;
};

// Copies everything of a descriptor to a new file.
bool copyToNewFile (int fd, const juce::File& file)
{
    const int out = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    std::vector<char> block (1 << 16);
    bool ok = true;
    for (off_t at = 0; ok;)
    {
        const auto got = ::pread (fd, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        for (ssize_t put = 0; ok && put < got;)
        {
            const auto n = ::write (out, block.data() + put, (size_t) (got - put));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            put += std::max<ssize_t> (n, 0);
        }
        at += got;
    }
    ok = ::close (out) == 0 && ok;
    if (! ok)
        file.deleteFile();
    return ok;
}
} // namespace

// A lock-free queue in front of a file writer. The audio thread pushes
// without waking anyone (waking takes a mutex); the background thread polls
// every few milliseconds, which the queue of several seconds easily covers.
class TakeFileWriter : private juce::TimeSliceClient
{
public:
    TakeFileWriter (std::unique_ptr<juce::OutputStream> s, std::unique_ptr<juce::AudioFormatWriter> w, int channels,
                    juce::TimeSliceThread& t, int queueFrames, int flushInterval, std::atomic<std::int64_t>& flushed,
                    std::atomic<int>& refused)
        : fifo (queueFrames)
        , buffer (channels, queueFrames)
        , stream (std::move (s))
        , writer (std::move (w))
        , thread (t)
        , samplesPerFlush (flushInterval)
        , untilFlush (flushInterval)
        , framesFlushed (flushed)
        , refusal (refused)
        , scratch ((size_t) channels * scratchFrames)
    {
        thread.addTimeSliceClient (this);
    }

    // Writes what is left in the queue, then closes the file.
    ~TakeFileWriter() override { finish ({}); }

    // Writes what is left in the queue and the header. The file is made to
    // hold exactly what its header says; when it was deleted meanwhile, it
    // is written again at its place from what is still open.
    RecordingWriter::FileFate finish (const juce::File& file)
    {
        if (writer == nullptr)
            return RecordingWriter::FileFate::kept;
        thread.removeTimeSliceClient (this);
        while (writePending() == 0)
        {
        }
        writer.reset();
        stream->flush();

        auto fate = RecordingWriter::FileFate::kept;
        if (auto* own = dynamic_cast<TakeFileStream*> (stream.get()))
        {
            if (own->error != 0 && refusal.load (std::memory_order_relaxed) <= 0)
                refusal.store (own->error, std::memory_order_relaxed);
            audioformats::fitWavHeaderToData (own->getFd());
            if (file != juce::File() && ! file.existsAsFile())
            {
                const auto folder = file.getParentDirectory();
                const bool madeAgain = (folder.isDirectory() || folder.createDirectory().wasOk()) && copyToNewFile (own->getFd(), file);
                fate = madeAgain ? RecordingWriter::FileFate::madeAgain : RecordingWriter::FileFate::lost;
            }
        }
        stream.reset();
        return fate;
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

    bool failed() const noexcept { return refusal.load (std::memory_order_relaxed) != 0; }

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
        if (ok)
            framesWritten += size1 + size2;
        else
            fail();

        // The header follows the data closely: a take cut off by a crash
        // opens with nearly all of it.
        untilFlush -= size1 + size2;
        if (untilFlush <= 0 && ! failed())
        {
            untilFlush = samplesPerFlush;
            if (writer->flush())
                framesFlushed.store (framesWritten, std::memory_order_release);
        }
        return 0;
    }

    void fail()
    {
        const auto* own = dynamic_cast<TakeFileStream*> (stream.get());
        refusal.store (own != nullptr && own->error != 0 ? own->error : -1, std::memory_order_relaxed);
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
    std::unique_ptr<juce::OutputStream> stream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::TimeSliceThread& thread;
    int samplesPerFlush, untilFlush;
    std::int64_t framesWritten = 0;
    std::atomic<std::int64_t>& framesFlushed;
    std::atomic<int>& refusal;
    std::vector<int> scratch;
};

RecordingWriter::RecordingWriter()
    : zeroBuffer (4096, 0.0f)
{
    openStream = [] (const juce::File& file) -> std::unique_ptr<juce::OutputStream>
    {
        auto stream = std::make_unique<TakeFileStream> (file);
        if (! stream->openedOk())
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

juce::String RecordingWriter::start (const juce::File& file, double sampleRate, int channels, int firstInput)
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
    auto forwarding = std::make_unique<ForwardingStream> (*stream);
    std::unique_ptr<juce::AudioFormatWriter> wavWriter (
        wav.createWriterFor (forwarding.get(), sampleRate, (unsigned int) channels, 24, {}, 0));
    if (wavWriter == nullptr)
    {
        // The writer takes the stream only when it is made.
        forwarding.reset();
        stream.reset();
        file.deleteFile();
        return "The WAV file for the recording could not be started.";
    }
    forwarding.release();
    // The header of an empty take is on disk from the start.
    wavWriter->flush();

    if (! thread.isThreadRunning())
        thread.startThread();

    framesOnDisk.store (0, std::memory_order_relaxed);
    refusal.store (0, std::memory_order_relaxed);
    takeInputs.store (std::max (firstInput, 0) * 4 + channels, std::memory_order_relaxed);
    startedAt.store (-1, std::memory_order_relaxed);
    auto fresh = std::make_unique<TakeFileWriter> (std::move (stream), std::move (wavWriter), channels, thread,
                                                   std::max (65536, (int) (10.0 * sampleRate)),
                                                   std::max (256, (int) (sampleRate / 20.0)), framesOnDisk, refusal);
    Take newTake;
    newTake.file = file;
    newTake.sampleRate = sampleRate;
    newTake.channels = channels;
    newTake.firstInput = std::max (firstInput, 0);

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

void RecordingWriter::meterInput (int deviceChannel, bool stereo) noexcept
{
    chosenInput.store (std::max (deviceChannel, 0) * 4 + (stereo ? 2 : 1), std::memory_order_relaxed);
}

void RecordingWriter::setActiveInputs (const juce::BigInteger& active) noexcept
{
    const auto low = (std::uint64_t) (juce::uint32) active.getBitRangeAsInt (0, 32);
    const auto high = (std::uint64_t) (juce::uint32) active.getBitRangeAsInt (32, 32);
    activeInputs.store (low | (high << 32), std::memory_order_relaxed);
}

bool RecordingWriter::isFullDisk (int error) noexcept { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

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
    if (finished != nullptr)
    {
        done.fate = finished->finish (done.file);
        done.diskFull = isFullDisk (refusal.load (std::memory_order_relaxed));
    }
    const bool failed = finished != nullptr && finished->failed();
    finished.reset();
    framesHandled.store (0, std::memory_order_relaxed);

    if (done.file != juce::File())
    {
        // The file must hold every frame counted; anything else means the
        // disk refused part of it (full, removed, read-only).
        std::int64_t framesInFile = -1;
        juce::WavAudioFormat wav;
        if (auto in = audioformats::openRegularFile (done.file))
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

    // Only what a take records moves the meters: with other inputs on as
    // well, sound on them would show while the take stays silent.
    int first = 0, metered = std::min (count, 2);
    if (state.load (std::memory_order_acquire) != 0)
    {
        const int t = takeInputs.load (std::memory_order_relaxed);
        first = t / 4;
        metered = t % 4;
    }
    else if (const int chosen = chosenInput.load (std::memory_order_relaxed); chosen >= 0)
    {
        const int channel = chosen / 4, n = chosen % 4;
        const auto active = activeInputs.load (std::memory_order_relaxed);
        const auto wanted = channel + n <= 64 ? (n == 2 ? std::uint64_t { 3 } : std::uint64_t { 1 }) << channel : 0;
        const bool on = wanted != 0 && (active & wanted) == wanted;
        first = on ? __builtin_popcountll (active & ((std::uint64_t { 1 } << channel) - 1)) : 0;
        metered = on ? n : 0;
    }

    if (count > 0 && numSamples >= 1)
    {
        float peak = 0.0f;
        bool anyInput = false;
        for (int ch = first; ch < std::min (first + metered, count); ++ch)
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
        latencyAtStart.store (take.latency, std::memory_order_relaxed);
        startedAt.store (position, std::memory_order_release);
        state.store (2, std::memory_order_release);
    }

    const int channels = juce::jlimit (1, 2, take.channels);
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (4096, numSamples - done);
        const float* piece[2];
        for (int k = 0; k < channels; ++k)
        {
            const int in = take.firstInput + k;
            piece[k] = in < count && inputs[in] != nullptr ? inputs[in] + done : zeroBuffer.data();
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
