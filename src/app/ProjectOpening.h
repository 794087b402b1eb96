#pragma once

#include "model/ProjectRead.h"
#include "model/Session.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

// Opens a project for the main window without holding the message thread:
// a large file is read on a thread of its own, then its tracks take the open
// song's place a batch per turn of the message loop, so the window repaints
// and a quit (Ctrl+C among them) is handled between two batches.
//
// The turns are paced by a descriptor the loop polls, not by posted messages
// or a timer: the framework's loop delivers every posted message, those
// posted meanwhile too, before it polls the window's connection or looks
// for Ctrl+C, and runs a fast timer's callbacks back to back for up to
// 100 ms. A poll round runs at most one batch, whatever the machine's speed.
// A small project opens at once, as loadFrom does.
class ProjectOpening
{
public:
    explicit ProjectOpening (Session& session);
    // A read still running is given up (the session stays as it is).
    ~ProjectOpening();

    // A failure is reported through done and leaves the session as it was;
    // otherwise done runs once the song is in place. Either may happen
    // before start returns.
    void start (const juce::File& file, Session::LoadMode mode, std::function<void (juce::Result)> done);

    bool isOpening() const noexcept { return opening; }

    // Tracks moved per turn: a batch costs the listeners a few milliseconds.
    int tracksPerBatch = 256;
    // Files up to this size are read at once, larger ones on the reader thread.
    juce::int64 readAtOnceBytes = 256 * 1024;

private:
    void turn();
    void placeRead();
    void finish (juce::Result result);
    void ring();
    void stopReader();

    Session& session;
    bool opening = false;
    bool placing = false;
    std::function<void (juce::Result)> whenDone;

    std::thread reader;
    std::atomic<bool> readDone { false }, cancelRead { false };
    Session::Read read; // the reader's until readDone

    int wakeFd = -1;

    JUCE_DECLARE_NON_COPYABLE (ProjectOpening)
};
