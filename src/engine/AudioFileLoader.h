#pragma once

#include "model/AudioClip.h"
#include "platform/RestingPool.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Decodes audio files into clips at the engine's rate on two worker threads
// and hands each result back on the message thread. The owner makes one Job
// per file and adds it to `pool`, which deletes it when finished.
class AudioFileLoader
{
public:
    struct Result
    {
        juce::File file;
        double sampleRate = 0.0;               // the rate the clip was wanted at
        std::shared_ptr<const AudioClip> clip; // empty on failure
        juce::String error;                    // empty on success
    };

    class Job : public juce::ThreadPoolJob
    {
    public:
        Job (juce::WeakReference<AudioFileLoader> loader, const juce::File& file, double targetSampleRate,
             std::function<void (const Result&)> onDone, const juce::String& name);
        ~Job() override;

        JobStatus runJob() override;

        juce::WeakReference<AudioFileLoader> loader;
        juce::File file;
        double targetSampleRate = 0.0;
        std::function<void (const Result&)> onDone;

    private:
        std::shared_ptr<const AudioClip> decode (juce::String& error);
    };

    AudioFileLoader();
    ~AudioFileLoader();

    // Queues a load for two jobs of the pool that take the queued files in
    // turn; results come back on the message thread, all that are ready in one
    // message. A project of many tracks so costs neither a pool job per file
    // nor a message per file (the framework's queues shift every entry on
    // each removal).
    void request (const juce::File& file, double targetSampleRate, std::function<void (const Result&)> onDone);

    // Forgets the loads not started yet: their callbacks are never called.
    void dropWaiting();

    // Called with true before the callbacks of one message's results and with
    // false after them, so the owner can do once per batch what each result
    // would otherwise ask for. Not called when a callback deleted the loader.
    std::function<void (bool starting)> onBatch;

    // What a job does, on the caller's thread: the clip, or an empty pointer
    // with the error text set (left empty when shouldStop asked to stop).
    static std::shared_ptr<const AudioClip> decodeFile (const juce::File& file, double targetSampleRate,
                                                        const std::function<bool()>& shouldStop, juce::String& error);

    RestingPool pool { 2, 20000 };

    // The longest file accepted, in seconds, and the file rates we trust.
    static constexpr double maxSeconds = 3600.0;
    static constexpr double minFileRate = 1000.0;
    static constexpr double maxFileRate = 768000.0;
    static constexpr int readBlockFrames = 0x10000;
    // A stereo clip converted at least this long converts its second channel
    // on a thread of its own.
    static constexpr juce::int64 minFramesForSecondThread = 4 * readBlockFrames;
    // How much clip a header may claim beyond what its file can hold: a file
    // cut short loads with silence for the rest, a few bytes claiming an hour
    // are refused.
    static constexpr juce::int64 maxUnheldBytes = 32 * 1024 * 1024;
    // Samples beyond this (+48 dB) count as garbage, as NaN and infinity do;
    // a file that gives more than one in 16 of them is refused.
    static constexpr float garbageLevel = 256.0f;

private:
    struct Waiting
    {
        juce::File file;
        double targetSampleRate = 0.0;
        std::function<void (const Result&)> onDone;
    };
    class QueueJob;
    void deliver();

    std::mutex queueLock;
    std::deque<Waiting> waiting;
    int queueJobs = 0;
    std::vector<std::pair<std::function<void (const Result&)>, Result>> ready;
    bool deliveryPosted = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioFileLoader)
    JUCE_DECLARE_NON_COPYABLE (AudioFileLoader)
};
