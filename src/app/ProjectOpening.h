#pragma once

#include "model/Session.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// Opens a project for the main window without holding the message thread:
// the file is read into a session of its own, then its tracks take the open
// song's place a batch per turn of the message loop, so the window repaints
// and a quit (Ctrl+C among them) is handled between two batches. A timer
// paces them: the framework's loop drains every posted message, those posted
// meanwhile too, before it reads the window's events or looks for Ctrl+C.
// A project that fits one batch opens at once, as loadFrom does.
class ProjectOpening : private juce::Timer
{
public:
    explicit ProjectOpening (Session& session);
    ~ProjectOpening() override;

    // Reads the file now. A failure is reported at once and leaves the session
    // as it was; otherwise done runs once the song is in place.
    void start (const juce::File& file, Session::LoadMode mode, std::function<void (juce::Result)> done);

    bool isOpening() const noexcept { return read != nullptr; }

    // Tracks moved per turn: a batch costs the listeners a few milliseconds.
    int tracksPerBatch = 256;

private:
    void timerCallback() override;
    void finish();

    Session& session;
    std::unique_ptr<Session> read;
    std::function<void (juce::Result)> whenDone;

    JUCE_DECLARE_NON_COPYABLE (ProjectOpening)
};
