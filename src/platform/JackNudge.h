#pragma once

#include <memory>

// JACK tells every client of each change of connections, and the framework's
// JACK device reads which of its own ports are connected only then. The
// server applies a change at its next cycle, though, and a device that reads
// at once (on a machine with cores to spare) can miss its last connection
// for good: a port stays off although the server shows it connected. A
// connection made and undone between two ports of a client of our own is a
// change every client is told of, so each reads its ports again.
// libjack is loaded as the framework loads it; no server is ever started.
class JackNudge
{
public:
    JackNudge();
    ~JackNudge();

    // One nudge to every client of the running server, through a client that
    // lives for it only; false when there is no server (or no libjack).
    bool nudge();

private:
    struct Library;
    std::unique_ptr<Library> library;

    JackNudge (const JackNudge&) = delete;
    JackNudge& operator= (const JackNudge&) = delete;
};
