#include "app/ProjectOpening.h"

ProjectOpening::ProjectOpening (Session& s)
    : session (s)
{
}

ProjectOpening::~ProjectOpening() { stopTimer(); }

void ProjectOpening::start (const juce::File& file, Session::LoadMode mode, std::function<void (juce::Result)> done)
{
    jassert (! isOpening());
    auto fresh = std::make_unique<Session>();
    const auto result = fresh->loadFrom (file, mode);
    if (result.failed())
    {
        if (done)
            done (result);
        return;
    }
    read = std::move (fresh);
    whenDone = std::move (done);
    session.beginReplacing (*read);
    if (session.moveTracks (tracksPerBatch))
        startTimer (1);
    else
        finish();
}

void ProjectOpening::timerCallback()
{
    if (isOpening() && session.moveTracks (tracksPerBatch))
        return;
    stopTimer();
    if (isOpening())
        finish();
}

void ProjectOpening::finish()
{
    session.finishReplacing();
    read.reset();
    if (auto done = std::exchange (whenDone, nullptr))
        done (juce::Result::ok());
}
