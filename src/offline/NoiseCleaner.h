#pragma once

#include "dsp/EffectSettings.h"
#include "model/AudioClip.h"
#include "offline/PitchCorrector.h"
#include "platform/RestingPool.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Works out the cleaned audio of tracks in the background: steady noise
// removed, then the pitch corrected, each when switched on.
class NoiseCleaner
{
public:
    NoiseCleaner();
    ~NoiseCleaner();

    RestingPool& getPool() noexcept { return pool; }

    struct NoiseFigures
    {
        double levelDb = -200.0;        // mean square of the noise profile, dBFS; -200 = none
        bool learned = false;           // the learned spot gave the profile
        bool learnedSpotSilent = false; // a spot was set but gave nothing usable
    };

    // Shared between the controller and a running job.
    struct Ticket
    {
        std::atomic<int> generation { 0 };
        std::atomic<float> progress { 0.0f };
    };

    struct Result
    {
        juce::String trackId;
        int generation = 0;
        std::shared_ptr<const AudioClip> source;
        std::shared_ptr<const AudioClip> clip; // empty after a failure
        NoiseReductionSettings noise;
        PitchCorrectionSettings pitch;
        NoiseFigures noiseFigures;
        PitchCorrector::Info pitchInfo;
        juce::String message; // empty on success
    };

    class Job : public juce::ThreadPoolJob
    {
    public:
        Job (juce::WeakReference<NoiseCleaner> cleaner, Result result,
             std::shared_ptr<const AudioClip> reusableNoiseReduced, std::shared_ptr<Ticket> ticket,
             std::function<void (const Result&)> onDone);
        ~Job() override;

        JobStatus runJob() override;

    private:
        bool outdated();
        std::function<bool (double)> progressFunction (double offset, double scale);
        void post();
        void work();

        juce::WeakReference<NoiseCleaner> cleaner;
        Result result;
        std::shared_ptr<const AudioClip> reusableNoiseReduced;
        std::shared_ptr<Ticket> ticket;
        std::function<void (const Result&)> onDone;
    };

    // Removes steady noise from a whole take. Returns false when progress asked to stop.
    static bool process (const float* const* input, float* const* output, int channels, juce::int64 length,
                         double sampleRate, const NoiseReductionSettings& settings,
                         const std::function<bool (double)>& progress, NoiseFigures& figures);

    // A clip of the same shape whose first two channels are left as the
    // allocator gave them: each step writes every sample of those, clearing
    // as it goes, so a stop is not held up by touching a whole take at once.
    static std::shared_ptr<AudioClip> makeUnclearedClipLike (const AudioClip& clip);

    // A job's failure text: memory ran out, or a step failed otherwise.
    static constexpr const char* outOfMemoryMessage = "Not enough memory for working out this track";

private:
    RestingPool pool { 2, 20000 };
    JUCE_DECLARE_WEAK_REFERENCEABLE (NoiseCleaner)
};
