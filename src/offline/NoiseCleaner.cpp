/*
 * Runs noise reduction and then pitch correction on a clip as a pool job and hands the outcome to
 * the message thread. runJob shields the pool from exceptions, work chains the two steps through
 * new clips, and post delivers a copy of result to onDone. The shared ticket links job and
 * controller: a changed generation makes the job outdated, and progress carries the fraction done.
 * A job that notices it is outdated stops without posting.
 */
#include "offline/NoiseCleaner.h"

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <new>

NoiseCleaner::NoiseCleaner() = default;

NoiseCleaner::~NoiseCleaner()
{
    pool.endAll();
    // Results already queued for the message thread must find no cleaner.
    masterReference.clear();
}

std::shared_ptr<AudioClip> NoiseCleaner::makeUnclearedClipLike (const AudioClip& clip)
{
    auto made = std::make_shared<AudioClip>();
    made->audio.setSize (clip.audio.getNumChannels(), clip.audio.getNumSamples(), false, false, false);
    // The steps handle two channels at most, so further ones would otherwise keep uninitialised
    // memory.
    for (int c = 2; c < made->audio.getNumChannels(); ++c)
        made->audio.clear (c, 0, made->audio.getNumSamples());
    made->sampleRate = clip.sampleRate;
    return made;
}

NoiseCleaner::Job::Job (juce::WeakReference<NoiseCleaner> cleanerToUse, Result resultToFill,
                        std::shared_ptr<const AudioClip> reusable, std::shared_ptr<Ticket> ticketToUse,
                        std::function<void (const Result&)> onDoneToCall)
    : juce::ThreadPoolJob ("Noise reduction and pitch correction")
    , cleaner (std::move (cleanerToUse))
    , result (std::move (resultToFill))
    , reusableNoiseReduced (std::move (reusable))
    , ticket (std::move (ticketToUse))
    , onDone (std::move (onDoneToCall))
{
}

NoiseCleaner::Job::~Job() = default;

// Without a ticket only the pool can stop the job. Relaxed order is enough because the generation
// is merely compared and guards no other data.
bool NoiseCleaner::Job::outdated()
{
    return shouldExit() || (ticket != nullptr && ticket->generation.load (std::memory_order_relaxed) != result.generation);
}

// Maps a step's own 0 to 1 onto its share of the whole job: with offset 0.5 and scale 0.5, a step
// at 0.4 stores 0.7. Returning false tells the step to stop. The function captures this, so it
// must not outlive the job.
std::function<bool (double)> NoiseCleaner::Job::progressFunction (double offset, double scale)
{
    return [this, offset, scale] (double p)
    {
        if (ticket != nullptr)
            ticket->progress.store ((float) (scale * p + offset), std::memory_order_relaxed);
        return ! outdated();
    };
}

void NoiseCleaner::Job::post()
{
    // Everything is captured by value because the job may be gone when the message thread gets
    // here.
    juce::MessageManager::callAsync ([weak = cleaner, done = onDone, r = result]
                                     {
        if (weak.get() != nullptr && done)
            done (r); });
}

namespace
{
bool isOutOfMemory (std::exception_ptr failure)
{
    try
    {
        // Rethrowing is the way to learn the type of a stored exception; the pointer must not be
        // null.
        std::rethrow_exception (failure);
    }
    catch (const std::bad_alloc&)
    {
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace

juce::ThreadPoolJob::JobStatus NoiseCleaner::Job::runJob()
{
    if (outdated())
        return jobHasFinished;

    try
    {
        work();
    }
    catch (const abi::__forced_unwind&)
    {
        throw; // the pool is killing this thread: it must unwind
    }
    catch (...)
    {
        // Out of memory has its own text; any other failure posts none, which
        // the controller shows as a failed job, rather than ending the program.
        result.clip.reset();
        result.message = isOutOfMemory (std::current_exception()) ? juce::String (outOfMemoryMessage) : juce::String();
        // Posting copies the result and allocates, so it can itself throw when memory is short.
        try
        {
            post();
        }
        catch (const abi::__forced_unwind&)
        {
            throw;
        }
        catch (...)
        {
            // Nothing can be handed back; the track keeps what it plays.
        }
    }
    return jobHasFinished;
}

void NoiseCleaner::Job::work()
{
    const bool noiseOn = result.noise.on, pitchOn = result.pitch.on;
    // Progress is split in halves only when both steps really run; with a reused noise-reduced
    // clip, pitch correction gets the full range.
    const double scale = noiseOn && pitchOn && reusableNoiseReduced == nullptr ? 0.5 : 1.0;
    double offset = 0.0;
    std::shared_ptr<const AudioClip> working = result.source;
    if (working != nullptr && working->audio.getNumChannels() < 1)
        working = nullptr; // nothing to clean: the source comes back as it is

    auto channelsOf = [] (const AudioClip& clip)
    { return std::clamp (clip.audio.getNumChannels(), 1, 2); };

    if (noiseOn && working != nullptr)
    {
        if (reusableNoiseReduced != nullptr)
        {
            // Nothing here compares this clip with the source or the noise settings, so the caller
            // must pass one that matches both. The noise figures stay as they came in with result.
            working = reusableNoiseReduced;
        }
        else
        {
            auto reduced = makeUnclearedClipLike (*working);
            const int c = channelsOf (*working);
            // For mono, c - 1 is 0 and both entries point at the same channel.
            const float* in[2] = { working->audio.getReadPointer (0), working->audio.getReadPointer (c - 1) };
            float* out[2] = { reduced->audio.getWritePointer (0), reduced->audio.getWritePointer (c - 1) };
            // The extra outdated check is needed because process ignores the answer to its final
            // progress call and still returns true.
            if (! process (in, out, c, working->audio.getNumSamples(), working->sampleRate, result.noise,
                           progressFunction (offset, scale), result.noiseFigures) ||
                outdated())
                return;
            working = reduced;
            // Pitch correction continues where noise reduction ended, at 0.5 when both run.
            offset = scale;
        }
    }

    if (pitchOn && working != nullptr)
    {
        auto corrected = makeUnclearedClipLike (*working);
        const int c = channelsOf (*working);
        const float* in[2] = { working->audio.getReadPointer (0), working->audio.getReadPointer (c - 1) };
        float* out[2] = { corrected->audio.getWritePointer (0), corrected->audio.getWritePointer (c - 1) };
        if (! PitchCorrector::process (in, out, c, working->audio.getNumSamples(), working->sampleRate, result.pitch,
                                       progressFunction (offset, scale), result.pitchInfo) ||
            outdated())
            return;
        // Keeps the clip from before pitch correction alive together with the corrected one.
        if (noiseOn)
            corrected->noiseReducedStage = working;
        working = corrected;
    }

    // With both switches off, working is still the source, so the source itself is handed back
    // without a copy.
    result.clip = working != nullptr ? working : result.source;
    post();
}
