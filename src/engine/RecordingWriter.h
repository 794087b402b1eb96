#pragma once

#include "engine/SpinFlag.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TakeFileWriter;

// Writes the live input to a 24-bit WAV take. The audio thread only copies
// into a preallocated queue; a background thread named "Tarvellin recording"
// does the disk work.
class RecordingWriter
{
public:
    // What became of a take's file: kept where it was made, written again
    // there from what was still open after someone deleted it, or lost.
    enum class FileFate
    {
        kept,
        madeAgain,
        lost
    };

    struct Take
    {
        juce::File file;
        double sampleRate = 0.0;
        int channels = 0;
        int firstInput = 0;
        bool began = false;             // the first sample was written at a known position
        std::int64_t startPosition = 0; // on the song timeline, in samples
        std::int64_t framesWritten = 0;
        std::int64_t framesDropped = 0; // lost because the queue was full
        std::int64_t clipCount = 0;     // samples at or above 0.999, per channel
        float peak = 0.0f;
        int latency = 0; // output latency when the take began
        // Empty, or why the file does not hold every frame counted above.
        juce::String error;
        bool diskFull = false; // the disk refused to take more
        FileFate fate = FileFate::kept;
    };

    RecordingWriter();
    ~RecordingWriter();

    // Message thread. Returns an empty string on success.
    // firstInput: where the take's first channel lies among the inputs
    // write is given.
    juce::String start (const juce::File& file, double sampleRate, int channels, int firstInput = 0);
    Take stop();

    // Audio thread, once per device block; position -1 when nothing should
    // be written yet.
    void write (const float* const* inputs, int count, int numSamples, std::int64_t position, int latency) noexcept;

    int getState() const noexcept { return state.load (std::memory_order_acquire); }
    // Frames of the take that the system holds with a header that counts
    // them: what a crash from now on would keep.
    std::int64_t getFramesOnDisk() const noexcept { return framesOnDisk.load (std::memory_order_acquire); }
    // Where the running take began on the timeline and the output latency
    // then, in samples; -1 until its first sample was written.
    std::int64_t getStartPosition() const noexcept { return startedAt.load (std::memory_order_acquire); }
    int getStartLatency() const noexcept { return latencyAtStart.load (std::memory_order_relaxed); }
    // The disk refused a write of the running take.
    bool hasFailed() const noexcept { return refusal.load (std::memory_order_relaxed) != 0; }
    // The errno values that mean there is no room: a full disk, a file-size
    // limit or a quota.
    static bool isFullDisk (int error) noexcept;
    std::int64_t getFramesHandled() const noexcept { return framesHandled.load (std::memory_order_relaxed); }

    std::atomic<bool> deviceStopped { false };

    // The inputs the meters read: those a take records. While a take is
    // armed or running, its own; otherwise the chosen device channel (and the
    // one after it for a stereo input), found among the active channels the
    // device hands over. Until an input is chosen, the first two handed over.
    // Message thread.
    void meterInput (int deviceChannel, bool stereo) noexcept;
    // The device's active input channels as its callback starts (the device
    // hands write only those, in order); every channel counts as active until
    // a device says otherwise.
    void setActiveInputs (const juce::BigInteger& active) noexcept;

    // Input meters of the metered inputs, read by the interface (max-hold
    // values are exchanged).
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<bool> inputClipped { false };
    std::atomic<std::int64_t> silentSamples { 0 };
    std::atomic<int> inputChannelCount { 0 };

    // Opens the take's file; tests replace it to make writing fail.
    std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)> openStream;

    juce::TimeSliceThread& getThread() noexcept { return thread; }

private:
    std::atomic<int> state { 0 }; // 0 idle, 1 armed, 2 recording
    std::atomic<std::int64_t> framesHandled { 0 };
    std::atomic<std::int64_t> framesOnDisk { 0 };
    std::atomic<std::int64_t> startedAt { -1 };
    std::atomic<int> latencyAtStart { 0 };
    std::atomic<int> refusal { 0 }; // the errno of a refused write, -1 unknown, 0 none
    // Packed as channel * 4 + count: the chosen device input (-1 none) and
    // the take's first input among those handed over.
    std::atomic<int> chosenInput { -1 };
    std::atomic<int> takeInputs { 0 };
    std::atomic<std::uint64_t> activeInputs { ~std::uint64_t { 0 } };
    juce::TimeSliceThread thread { "Tarvellin recording" };
    SpinFlag writerLock;
    std::unique_ptr<TakeFileWriter> writer;
    Take take;
    std::vector<float> zeroBuffer;
};
