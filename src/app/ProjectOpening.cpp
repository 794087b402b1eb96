/*
 * Opens a project along two paths that both end in finish, which reports through whenDone. A small
 * file is read inside start; a larger one is read on a thread that sets readDone and then rings an
 * eventfd. The message loop answers each ring with turn, which first collects the read and
 * afterwards moves one batch of tracks at a time.
 */
#include "app/ProjectOpening.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

ProjectOpening::ProjectOpening (Session& s)
    : session (s)
{
}

ProjectOpening::~ProjectOpening()
{
    // Joined before the descriptor is closed, because the reader's last act is to write to it.
    stopReader();
    if (wakeFd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (wakeFd);
        ::close (wakeFd);
    }
}

void ProjectOpening::stopReader()
{
    cancelRead = true;
    if (reader.joinable())
        reader.join();
    cancelRead = false;
}

void ProjectOpening::ring()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
}

void ProjectOpening::start (const juce::File& file, Session::LoadMode mode, std::function<void (juce::Result)> done)
{
    jassert (! isOpening());
    if (wakeFd < 0)
    {
        wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        juce::LinuxEventLoop::registerFdCallback (wakeFd, [this] (int)
                                                  { turn(); });
    }
    opening = true;
    placing = false;
    whenDone = std::move (done);

    if (file.getSize() <= readAtOnceBytes)
    {
        read = Session::readProject (file, mode);
        placeRead();
        return;
    }
    readDone = false;
    reader = std::thread ([this, file, mode]
                          {
                              read = Session::readProject (file, mode, &cancelRead);
                              readDone = true;
                              ring(); });
}

void ProjectOpening::turn()
{
    // Reading sets the counter back to zero; left unread, the descriptor would stay readable and
    // the loop would keep calling turn.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read (wakeFd, &count, sizeof (count));
    if (! opening)
        return;
    if (! placing)
    {
        if (readDone.exchange (false))
        {
            // Only the ring can still be left for the thread to do, so this join is brief.
            reader.join();
            placeRead();
        }
        return;
    }
    if (session.moveTracks (tracksPerBatch))
        ring();
    else
        finish (juce::Result::ok());
}

void ProjectOpening::placeRead()
{
    if (read.result.failed())
    {
        const auto result = read.result;
        read = {};
        finish (result);
        return;
    }
    placing = true;
    session.beginReplacing (std::move (read));
    read = {};
    if (session.moveTracks (tracksPerBatch))
        ring();
    else
        finish (juce::Result::ok());
}

void ProjectOpening::finish (juce::Result result)
{
    if (placing)
        session.finishReplacing();
    placing = false;
    opening = false;
    // whenDone is emptied and opening cleared before the call, so done may start another opening.
    if (auto done = std::exchange (whenDone, nullptr))
        done (result);
}
