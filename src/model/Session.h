#pragma once

#include "dsp/EffectSettings.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "platform/LargePages.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <vector>

// The one open project: its tree, its undo history, the file it belongs to and
// the bookkeeping the main window needs for saving and safety copies. Lives for
// the whole run; new, opened and recovered projects all reuse this object and
// its one tree node, so listeners on the tree stay attached.
// Message thread only.
class Session : public juce::ValueTree::Listener
{
public:
    // Which equaliser a view or reader works on: a track's or the master's.
    struct EqTarget
    {
        juce::ValueTree tree; // the TRACK, or the SESSION for the master
        bool master = false;

        EqSettings read() const;
        EqSettings defaults() const;
        // band clamped to 0..4
        const ParamIds::EqBandIds& bandIds (int band) const;
    };

    // How loadFrom treats the file. Only the safety-copy store opens files as a
    // recovery; a file opened by the user can never name another file as the
    // place its next save goes to.
    enum class LoadMode
    {
        project,
        recovery
    };

    // Told after another song took the open one's place (a project opened or
    // recovered, a new one started). What a listener kept of the old song, a
    // range, a clipboard, a selection, a zoom chosen by hand, goes.
    class SongListener
    {
    public:
        virtual ~SongListener() = default;
        virtual void songReplaced() = 0;
    };

    Session();
    ~Session() override;

    void addSongListener (SongListener* listener);
    void removeSongListener (SongListener* listener);

    // An empty, unsaved song without history in place of the open one.
    void startNewSong();

    // The project file's name without extension, or "Untitled".
    juce::String getDisplayName() const;

    // A deep copy of the tree prepared for writing next to projectFolder.
    juce::ValueTree createSaveCopy (const juce::File& projectFolder) const;
    // What createSaveCopy does to its plain copy of the tree; touches only
    // that copy, so it may run on another thread.
    static void prepareSaveCopy (juce::ValueTree& copy, const juce::File& projectFolder);
    // The relativeFile a save copy gives a child of the session: false when it gives none.
    static bool relativeFileOf (const juce::ValueTree& child, const juce::File& projectFolder, juce::String& relative);
    // diskWasFull, when given, says whether a failure was for want of room.
    juce::Result saveTo (const juce::File& target, bool* diskWasFull = nullptr);
    // On failure the session (tree, file, dirty flag, undo history) is unchanged.
    juce::Result loadFrom (const juce::File& fileToOpen, LoadMode mode = LoadMode::project);

    // A project file read and repaired as loadFrom reads it, apart from any
    // session: it touches nothing shared, so it may run on another thread.
    // Once cancel (when given) is set, the read ends early as a failure.
    struct Read
    {
        juce::Result result = juce::Result::ok();
        juce::ValueTree tree; // the SESSION and its tracks
        juce::File file;      // where the next save goes
        bool dirty = false;
    };
    static Read readProject (const juce::File& fileToOpen, LoadMode mode, const std::atomic<bool>* cancel = nullptr);

    // A large project opens in steps, so the message loop runs between them:
    // its successful read takes the open song's place with beginReplacing,
    // moveTracks until none remain and finishReplacing; loadFrom is all of
    // them at once. Views wait for songReplaced while isReplacing().
    void beginReplacing (Read&& read);
    // Moves up to count tracks over; false once none remain.
    bool moveTracks (int count);
    void finishReplacing();
    bool isReplacing() const noexcept { return replacing; }

    juce::ValueTree findTrack (const juce::String& trackId) const;
    // The child of a SESSION node with that id (a track or a bus); none for an empty id.
    static juce::ValueTree findTrackIn (const juce::ValueTree& session, const juce::String& trackId);
    void addTracks (const juce::StringArray& paths);
    juce::ValueTree addRecordedTrack (const juce::String& path, const juce::String& name,
                                      double start, double offset, double length);
    bool replaceTrack (const juce::ValueTree& oldTrack, juce::ValueTree newTrack, const juce::String& undoName);

    juce::ValueTree getOutputBus (const juce::ValueTree& track) const;
    juce::Array<juce::ValueTree> getBuses() const;

    static bool isBus (const juce::ValueTree& node);
    static juce::String getTrackId (const juce::ValueTree& node);
    // Empty for a bus, a track without file and a path that is not absolute.
    static juce::File getTrackFile (const juce::ValueTree& node);

    // Helpers shared with the other parts of the model.
    static juce::String newTrackId();
    // True for text that names a file without depending on the working folder.
    static bool isAbsolutePath (const juce::String& path);
    // The file name without extension of a path: "take.one" for /tmp/my.dir/take.one.wav.
    static juce::String nameFromPath (const juce::String& path);

    juce::ValueTree tree { ids::SESSION };
    juce::UndoManager undoManager;
    juce::File file;
    bool dirty = false;
    juce::int64 changeCounter = 0;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

private:
    void noteChange();

    // Where a save's text is made, a few megabytes at a time, kept from
    // save to save: fresh memory costs a fault per page on first touch.
    largepages::Buffer saveText;
    void songWasReplaced();

    std::vector<SongListener*> songListeners;

    bool replacing = false;
    std::vector<juce::ValueTree> incoming;
    size_t nextIncoming = 0;
    juce::File incomingFile;
    bool incomingDirty = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Session)
};
