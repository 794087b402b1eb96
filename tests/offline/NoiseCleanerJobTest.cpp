#include "OfflineSignals.h"
#include "offline/NoiseCleaner.h"
#include "support/BoundedWait.h"
#include "support/MessagePump.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace offline_signals;
using testing_support::pumpMessages;

namespace
{
std::shared_ptr<const AudioClip> noisyVoiceClip (int channels, double seconds = 2.0)
{
    const double rate = 48000.0;
    auto tone = sungTone ([seconds] (double t)
                          { return t < seconds / 2 ? 60.3 : 64.3; },
                          rate, seconds);
    std::fill (tone.begin(), tone.begin() + (std::ptrdiff_t) tone.size() / 4, 0.0f); // a pause with only noise
    const auto noise = whiteNoise (tone.size(), 0.01);
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = rate;
    clip->audio.setSize (channels, (int) tone.size());
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < tone.size(); ++i)
            clip->audio.setSample (c, (int) i, (tone[i] + noise[i]) * (c == 0 ? 1.0f : 0.7f));
    return clip;
}

// Runs one job on a cleaner's pool, watching the ticket's progress, and pumps the
// message loop until its result arrives or the job is long gone.
struct JobRun
{
    std::optional<NoiseCleaner::Result> result;
    float minProgress = 2.0f, maxProgress = -1.0f, lastProgress = -1.0f;
    bool sawFirstHalf = false, sawSecondHalf = false;
    bool finished = false;
};

JobRun runJob (NoiseCleaner& cleaner, NoiseCleaner::Result result, std::shared_ptr<const AudioClip> reusable = {},
               std::function<void (NoiseCleaner::Ticket&)> whileRunning = {})
{
    JobRun run;
    auto ticket = std::make_shared<NoiseCleaner::Ticket>();
    ticket->generation = result.generation;
    auto* job = new NoiseCleaner::Job (&cleaner, std::move (result), std::move (reusable), ticket,
                                       [&run] (const NoiseCleaner::Result& r)
                                       { run.result = r; });
    std::atomic<bool> done { false };
    std::thread watcher ([&]
                         {
        while (! done)
        {
            const float p = ticket->progress.load();
            run.minProgress = std::min (run.minProgress, p);
            run.maxProgress = std::max (run.maxProgress, p);
            run.sawFirstHalf |= p > 0.05f && p < 0.5f;
            run.sawSecondHalf |= p > 0.55f;
            if (whileRunning)
                whileRunning (*ticket);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        } });
    cleaner.getPool().addJob (job, true);
    run.finished = testing_support::waitUntilStepping ([&]
                                                       { return cleaner.getPool().getNumJobs() == 0; },
                                                       []
                                                       { pumpMessages (5); });
    if (! run.finished)
    {
        ADD_FAILURE() << "the cleaning job never finished";
        cleaner.getPool().removeAllJobs (true, 20000);
    }
    done = true;
    watcher.join();
    pumpMessages (20);
    run.lastProgress = ticket->progress.load();
    return run;
}
} // namespace

TEST (NoiseCleanerJob, StagesReusableClipAndProgress)
{
    NoiseCleaner cleaner;
    const auto shortSource = noisyVoiceClip (2);
    // Long enough that a watcher held back by a busy machine still sees both stages.
    const auto longSource = noisyVoiceClip (2, 30.0);
    const auto reusable = noisyVoiceClip (2); // stands for an earlier noise-reduced clip

    struct Case
    {
        bool noise, pitch, reuse;
        float progressAtEnd;
        bool bothHalves;
    };
    const Case cases[] = {
        { false, false, false, 0.0f, false },
        { true, false, false, 1.0f, false },
        { false, true, false, 0.8f, false },
        { true, true, false, 0.9f, true },
        { true, true, true, 0.8f, false },
        { true, false, true, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "noise " << c.noise << " pitch " << c.pitch << " reuse " << c.reuse);
        const auto& source = c.bothHalves ? longSource : shortSource;
        NoiseCleaner::Result request;
        request.trackId = "t1";
        request.generation = 3;
        request.source = source;
        request.noise.on = c.noise;
        request.pitch.on = c.pitch;
        request.pitch.key = 0;
        request.noiseFigures.levelDb = -77.0; // what the controller copied from the earlier run
        auto run = runJob (cleaner, request, c.reuse ? reusable : nullptr);
        // The watcher samples the progress from a thread of its own: on a loaded
        // machine it can sleep through a whole stage, so the job runs again
        // until it has been seen in both halves.
        for (int again = 0; again < 5 && c.bothHalves && ! (run.sawFirstHalf && run.sawSecondHalf); ++again)
            run = runJob (cleaner, request, c.reuse ? reusable : nullptr);

        ASSERT_TRUE (run.result.has_value());
        const auto& r = *run.result;
        EXPECT_EQ (r.trackId, "t1");
        EXPECT_EQ (r.generation, 3);
        EXPECT_TRUE (r.message.isEmpty());
        ASSERT_NE (r.clip, nullptr);
        EXPECT_EQ (r.clip->audio.getNumChannels(), 2);
        EXPECT_EQ (r.clip->audio.getNumSamples(), source->audio.getNumSamples());
        EXPECT_EQ (r.clip->sampleRate, source->sampleRate);

        const bool reduced = c.noise && ! c.reuse;
        if (! c.noise && ! c.pitch)
        {
            EXPECT_EQ (r.clip, source);
        }
        if (c.noise && ! c.pitch)
        {
            EXPECT_EQ (r.clip == reusable, c.reuse);
        }
        EXPECT_EQ (r.noiseFigures.levelDb == -77.0, ! reduced);
        if (reduced)
        {
            EXPECT_NEAR (r.noiseFigures.levelDb, db (0.01 * 0.01 * (1.0 + 0.49) / 2.0), 1.5); // mean of the channels
        }
        EXPECT_EQ (r.pitchInfo.key, c.pitch ? 0 : 24);
        EXPECT_EQ (r.pitchInfo.voicedSeconds > 0.8, c.pitch);

        // The noise-reduced stage is kept on a clip that went through both stages.
        if (c.noise && c.pitch)
        {
            ASSERT_NE (r.clip->noiseReducedStage, nullptr);
            EXPECT_NE (r.clip->noiseReducedStage, source);
            if (c.reuse)
            {
                EXPECT_EQ (r.clip->noiseReducedStage, reusable);
            }
        }
        else
        {
            EXPECT_EQ (r.clip->noiseReducedStage, nullptr);
        }

        EXPECT_GE (run.minProgress, 0.0f);
        EXPECT_LE (run.maxProgress, 1.0f);
        EXPECT_GE (run.lastProgress, c.progressAtEnd);
        EXPECT_LE (run.lastProgress, c.progressAtEnd == 0.0f ? 0.0f : 1.0f);
        if (c.bothHalves)
        {
            EXPECT_TRUE (run.sawFirstHalf && run.sawSecondHalf);
        }
    }
}

TEST (NoiseCleanerJob, MonoInGivesMonoOut)
{
    NoiseCleaner cleaner;
    NoiseCleaner::Result request;
    request.source = noisyVoiceClip (1);
    request.noise.on = true;
    request.pitch.on = true;
    const auto run = runJob (cleaner, request);
    ASSERT_TRUE (run.result.has_value());
    ASSERT_NE (run.result->clip, nullptr);
    EXPECT_EQ (run.result->clip->audio.getNumChannels(), 1);
    EXPECT_EQ (run.result->clip->noiseReducedStage->audio.getNumChannels(), 1);
    // The noise went down.
    const auto& out = run.result->clip->audio;
    const auto& in = request.source->audio;
    EXPECT_LT (out.getRMSLevel (0, 0, out.getNumSamples()), in.getRMSLevel (0, 0, in.getNumSamples()));
}

TEST (NoiseCleanerJob, OutdatedJobsPostNothing)
{
    NoiseCleaner cleaner;
    NoiseCleaner::Result request;
    request.source = noisyVoiceClip (2, 10.0);
    request.noise.on = true;
    request.pitch.on = true;
    request.generation = 1;

    // Bumped before it starts, and bumped in each stage while it runs. A run
    // whose watcher was held back until the job was nearly done tells nothing
    // and is run again: the bump must be seen with work still to come.
    for (float bumpAt : { -1.0f, 0.2f, 0.7f })
    {
        bool judged = false;
        for (int attempt = 0; attempt < 10 && ! judged; ++attempt)
        {
            float progressAfterBump = 2.0f;
            const auto run = runJob (cleaner, request, {}, [bumpAt, &progressAfterBump] (NoiseCleaner::Ticket& t)
                                     {
                if (t.generation.load() == 2 || t.progress.load() < bumpAt)
                    return;
                t.generation = 2;
                progressAfterBump = t.progress.load(); });
            if (progressAfterBump > 0.95f)
                continue;
            judged = true;
            EXPECT_FALSE (run.result.has_value()) << bumpAt;
            EXPECT_LT (run.lastProgress, 1.0f) << bumpAt;
        }
        EXPECT_TRUE (judged) << "the watcher never bumped the job before it was nearly done, at " << bumpAt;
    }

    // A stop asked by the pool is obeyed the same way. A run where this thread
    // was held back until the job was past half its work is run again.
    bool stopJudged = false;
    for (int attempt = 0; attempt < 10 && ! stopJudged; ++attempt)
    {
        std::optional<NoiseCleaner::Result> posted;
        auto ticket = std::make_shared<NoiseCleaner::Ticket>();
        ticket->generation = 1;
        auto* job = new NoiseCleaner::Job (&cleaner, request, {}, ticket, [&] (const NoiseCleaner::Result& r)
                                           { posted = r; });
        cleaner.getPool().addJob (job, true);
        const bool underway = testing_support::waitUntil ([&]
                                                          { return ticket->progress.load() >= 0.1f; });
        const float progressAtStop = ticket->progress.load();
        cleaner.getPool().removeAllJobs (true, 5000);
        ASSERT_TRUE (underway) << "the cleaning job never reached a tenth of its work";
        pumpMessages (50);
        if (progressAtStop >= 0.5f)
            continue;
        stopJudged = true;
        EXPECT_FALSE (posted.has_value());
        EXPECT_LT (ticket->progress.load(), 1.0f);
    }
    EXPECT_TRUE (stopJudged) << "this thread never asked the stop before the job was half done";
}

TEST (NoiseCleanerJob, ResultsQueuedForADestroyedCleanerAreDropped)
{
    std::optional<NoiseCleaner::Result> posted;
    {
        NoiseCleaner cleaner;
        NoiseCleaner::Result request;
        request.source = noisyVoiceClip (1, 0.5);
        request.noise.on = true;
        auto* job = new NoiseCleaner::Job (&cleaner, request, {}, std::make_shared<NoiseCleaner::Ticket>(),
                                           [&] (const NoiseCleaner::Result& r)
                                           { posted = r; });
        cleaner.getPool().addJob (job, true);
        ASSERT_TRUE (testing_support::waitUntilStepping ([&]
                                                         { return cleaner.getPool().getNumJobs() == 0; },
                                                         []
                                                         { std::this_thread::sleep_for (std::chrono::milliseconds (1)); }))
            << "the cleaning job never finished";
        // The result now waits in the message queue.
    }
    pumpMessages (50);
    EXPECT_FALSE (posted.has_value());
}

TEST (NoiseCleanerJob, RunningOutOfMemoryPostsAMessage)
{
    // A separate process with a capped address space, so the allocation really fails.
    const auto program = juce::File (TV_TEST_PROGRAM_DIR).getChildFile ("tv_cleaner_out_of_memory");
    const auto child = testing_support::runCommand ({ program.getFullPathName() });
    const auto output = child.output;
    EXPECT_TRUE (child.succeeded()) << child.describe();
    EXPECT_TRUE (output.contains ("message: Not enough memory for working out this track")) << output;
    EXPECT_TRUE (output.contains ("clip: none")) << output;
}

TEST (NoiseCleanerJob, AnyOtherFailurePostsAFailureWithoutText)
{
    // A step that throws something other than bad_alloc ends the job as a
    // failure without a text (the controller's "failed" line) instead of
    // ending the program; it is not called a lack of memory. The step here is the copy
    // of the completion callback that posting makes: it throws once.
    struct Callback
    {
        std::shared_ptr<std::atomic<int>> throwsLeft;
        std::optional<NoiseCleaner::Result>* posted;
        Callback (std::shared_ptr<std::atomic<int>> t, std::optional<NoiseCleaner::Result>* p)
            : throwsLeft (std::move (t))
            , posted (p)
        {
        }
        Callback (const Callback& other)
            : throwsLeft (other.throwsLeft)
            , posted (other.posted)
        {
            if (throwsLeft->fetch_sub (1) > 0)
                throw std::runtime_error ("the step failed");
        }
        void operator() (const NoiseCleaner::Result& r) const { *posted = r; }
    };

    NoiseCleaner cleaner;
    std::optional<NoiseCleaner::Result> posted;
    auto throwsLeft = std::make_shared<std::atomic<int>> (0);
    NoiseCleaner::Result request;
    request.trackId = "t2";
    request.source = noisyVoiceClip (1, 0.5);
    request.noise.on = true;
    NoiseCleaner::Job job (&cleaner, request, {}, std::make_shared<NoiseCleaner::Ticket>(), Callback (throwsLeft, &posted));
    throwsLeft->store (1);
    EXPECT_NO_THROW (job.runJob());
    pumpMessages (50);
    ASSERT_TRUE (posted.has_value());
    EXPECT_EQ (posted->trackId, "t2");
    EXPECT_TRUE (posted->message.isEmpty());
    EXPECT_EQ (posted->clip, nullptr);
}
