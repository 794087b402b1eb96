#pragma once

#include "model/Session.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// Keeps a copy of unsaved work in a file of this run's own, so that a crash
// loses nothing, and finds the copies that crashed runs left behind. Each run
// holds an inter-process lock named after its run id for as long as it lives:
// a copy whose lock can be entered belongs to a run that is gone.
// Message thread only.
class SafetyCopyStore
{
public:
    struct Orphan
    {
        juce::File file;
        juce::String projectName; // the project it belongs to, or "Untitled"
        juce::Time modified;
    };

    // ~/.config/Tarvellin/Safety copies (the user's application-data folder).
    // An empty juce::File when the user's home folder is unknown: safety
    // copies are then off rather than written relative to the working folder.
    static juce::File folder();

    // copyFolder is where this store writes and looks for copies; an empty
    // juce::File turns safety copies off.
    explicit SafetyCopyStore (Session& session, const juce::File& copyFolder = folder());
    ~SafetyCopyStore();

    // Copies left by runs that are no longer running, newest first.
    std::vector<Orphan> findOrphaned() const;

    // The session is dirty and the file does not hold its latest state.
    bool needsCopy() const;
    // Writes the copy now; false (and nothing changed here) when it failed.
    // Waits for a copy being written on the worker first.
    bool writeCopy();
    // Takes a snapshot of the tree here and writes and syncs it on a worker,
    // so that a large session never holds up the message thread; false when
    // no copy was started (one is still being written, or copies are off).
    bool startCopy();
    // Takes the outcome of a copy written on the worker, waiting for it or
    // only when it is done; true when none is left running.
    bool finishCopy (bool wait);
    // Deletes this run's copy, if any.
    void removeCopy();
    // The run ends with work not saved: the copy is brought up to date (the
    // session and the take kept, a copy being written waited for) and left
    // on disk for the next start to offer.
    void leaveForNextStart();
    // A recording running now (an invalid tree when none) goes into the copy
    // as a child of its own, so that recovering brings the take back. A new
    // or changed one starts a copy at once, clean session or not, taken a
    // slice a tick as update takes it; a finished one leaves the copy as
    // soon: by a new copy while the session is dirty, else by removing it.
    void keepTake (const juce::ValueTree& take);
    // The copy on disk holds the take as last kept (or, with none kept, no
    // copy for it is pending).
    bool holdsKeptTake() const noexcept { return ! takeCopyDue && taking == nullptr && pending == nullptr; }
    bool keepsTake() const noexcept { return keptTake.isValid(); }

    // What the main window's timer does each tick: a new copy at most once a
    // copy interval while the session is dirty, no copy once it was saved.
    // The snapshot of a large song is taken a slice a tick, begun again
    // whenever the song changed in between; the worker starts once it is whole.
    void update (double nowMs);
    // A snapshot is being taken a slice a tick, or written on the worker:
    // update() has work on every tick until it is done.
    bool isWriting() const noexcept { return taking != nullptr || pending != nullptr; }
    // How long until update() next has something to do, in ms (0: now), or
    // -1 while nothing is due until the session changes: a tick that rests
    // in between misses nothing.
    double msUntilDue (double nowMs) const;

    static constexpr double copyIntervalMs = 60000.0;
    // About a millisecond of the message thread's time a tick.
    static constexpr int nodesPerSlice = 8192;
    // After this many changed songs in a row the snapshot is taken at once.
    static constexpr int maxSliceRestarts = 20;

    Session& session;
    juce::String runId;
    juce::InterProcessLock lock;
    bool lockHeld = false;
    juce::File file;
    juce::int64 copiedChangeCount = 0;
    bool written = false;
    double lastAttemptMs = 0.0;
    juce::int64 lastCopyTime = 0; // ms since 1970 of the last copy; 0 = none
    juce::File copyFolder;
    juce::ValueTree keptTake;

    static constexpr const char* filePrefix = "safety-copy-";
    static constexpr const char* fileExtension = ".tarvellin";
    static constexpr const char* lockPrefix = "Tarvellin-safety-copy-";
    // Where the framework keeps the file behind the lock of a run.
    static juce::File lockFileOf (const juce::String& runId);

private:
    struct Snapshot;
    struct PendingCopy
    {
        std::unique_ptr<Snapshot> snapshot; // the worker's until finished
        std::thread thread;
        std::atomic<bool> finished { false };
        bool ok = false; // read once finished
        juce::int64 changeCount = 0;
    };
    std::unique_ptr<PendingCopy> pending;
    std::unique_ptr<Snapshot> taking; // being taken, a slice a tick
    std::unique_ptr<Snapshot> spareSnapshot;
    bool takeCopyDue = false;    // the kept take changed since a copy last took it
    bool takeCopyFailed = false; // the last copy of the kept take failed: tried again an interval on

    // Begins a snapshot and takes its first slice.
    void beginSlices();
    // Adds a slice to the snapshot being taken; true once it is whole and
    // being written.
    bool takeSlice();
    void startWriting();
    void dropSnapshot();

    // Makes a plain copy of the tree what a safety copy writes.
    static void markCopy (juce::ValueTree& copy, const juce::File& projectFile, const juce::File& copyFolder);
    static bool writeTree (const juce::ValueTree& copy, const juce::File& target, const juce::File& folderToMake);
    void noteWritten (juce::int64 changeCount);

    JUCE_DECLARE_NON_COPYABLE (SafetyCopyStore)
};
