/*
 * Holds the open song as one tree node that outlives every song, so opening or starting a song
 * swaps the node's contents instead of the node. A replacement runs beginReplacing, then
 * moveTracks as often as wanted, then finishReplacing, which alone sets the new file and dirty
 * flag and tells the song listeners. Edits to tracks go through the undo manager, and the tree's
 * callbacks turn each change, undo and redo included, into a higher change counter and a set dirty
 * flag. The lookups at the end read ids, buses and files straight from the tree's properties.
 */
#include "model/Session.h"

#include "model/ProjectRead.h"
#include "model/PropertyReading.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <cmath>
#include <utility>

Session::Session()
    : saveText (std::make_unique<largepages::Buffer>())
{
    tree.setProperty (ids::masterGainDb, 0.0, nullptr);
    // Registered only now, so a new session starts clean with counter 0.
    tree.addListener (this);
}

Session::~Session()
{
    tree.removeListener (this);
}

// Counts even when the session is already dirty: the safety-copy store compares the counter with
// that of its last copy to see whether the copy is stale. Nothing here sets it back, not even a
// replaced song.
void Session::noteChange()
{
    ++changeCounter;
    dirty = true;
}

// The default Read carries an empty file and a clear dirty flag, so the new song shows as
// "Untitled" and starts clean once finishReplacing has run.
void Session::startNewSong()
{
    // Put in place as an opened song is, so that listeners see the old
    // tracks go as one replacement and not as edits one by one.
    Read empty;
    empty.tree = juce::ValueTree (ids::SESSION);
    empty.tree.setProperty (ids::masterGainDb, 0.0, nullptr);
    beginReplacing (std::move (empty));
    finishReplacing();
}

void Session::beginReplacing (Read&& read)
{
    jassert (! replacing && read.result.wasOk() && read.tree.isValid());
    replacing = true;
    incomingFile = read.file;
    incomingDirty = read.dirty;
    // The children are held here and detached from the read tree, since a node can have only one
    // parent and moveTracks appends them to the session's tree later.
    incoming.clear();
    incoming.reserve ((size_t) read.tree.getNumChildren());
    for (const auto& child : read.tree)
        incoming.push_back (child);
    read.tree.removeAllChildren (nullptr);
    nextIncoming = 0;

    // Properties are cleared first so that the new values are never compared
    // with old ones of another type (the framework would parse the text).
    tree.removeAllProperties (nullptr);
    tree.copyPropertiesFrom (read.tree, nullptr);
    tree.removeAllChildren (nullptr);
    // Nothing of the old song may be undone into the half-moved new one.
    undoManager.clearUndoHistory();
}

// Each slot is emptied as its track moves, so the list keeps no reference to it. With 5 tracks and
// a count of 2 the calls return true, true, false; a count of 0 moves nothing and only tells
// whether tracks remain.
bool Session::moveTracks (int count)
{
    for (; count > 0 && nextIncoming < incoming.size(); --count)
        tree.appendChild (std::exchange (incoming[nextIncoming++], {}), nullptr);
    return nextIncoming < incoming.size();
}

void Session::finishReplacing()
{
    jassert (replacing);
    while (moveTracks (1 << 20))
    {
    }
    incoming.clear();
    nextIncoming = 0;
    // Cleared again because the message loop may have run since beginReplacing and left new undo
    // steps.
    undoManager.clearUndoHistory();
    file = incomingFile;
    // Must come after the last track has moved: every append calls noteChange, which sets dirty.
    // The replacing flag then falls before the listeners are told, as views hold back while it is
    // set.
    dirty = incomingDirty;
    replacing = false;
    songWasReplaced();
}

// A second registration of the same listener is ignored, so it is told once per song. The pointers
// are not owned: a listener must be removed before it is destroyed.
void Session::addSongListener (SongListener* listener)
{
    if (std::find (songListeners.begin(), songListeners.end(), listener) == songListeners.end())
        songListeners.push_back (listener);
}

void Session::removeSongListener (SongListener* listener)
{
    songListeners.erase (std::remove (songListeners.begin(), songListeners.end(), listener), songListeners.end());
}

void Session::songWasReplaced()
{
    // A copy: a listener may add or remove listeners; one removed meanwhile is skipped.
    const auto listeners = songListeners;
    // The pointer is looked up in the live list before it is used, as a listener removed meanwhile
    // may already be deleted. One added during the round is first told at the next song.
    for (auto* listener : listeners)
        if (std::find (songListeners.begin(), songListeners.end(), listener) != songListeners.end())
            listener->songReplaced();
}

void Session::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) { noteChange(); }
void Session::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) { noteChange(); }
void Session::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) { noteChange(); }
void Session::valueTreeChildOrderChanged (juce::ValueTree&, int, int) { noteChange(); }

juce::String Session::getDisplayName() const
{
    if (file == juce::File())
        return "Untitled";
    return file.getFileNameWithoutExtension();
}

juce::ValueTree Session::findTrack (const juce::String& trackId) const { return findTrackIn (tree, trackId); }

juce::ValueTree Session::findTrackIn (const juce::ValueTree& session, const juce::String& trackId)
{
    // A child without an id reads as empty text, so an empty id would otherwise match it. When ids
    // repeat, the first child wins.
    if (trackId.isEmpty())
        return {};
    for (const auto& child : session)
        if (child.getProperty (ids::id).toString() == trackId)
            return child;
    return {};
}

juce::String Session::newTrackId()
{
    return juce::Uuid().toString().toLowerCase();
}

bool Session::isAbsolutePath (const juce::String& path)
{
    // Only paths from the root: juce::File treats anything else as relative to
    // the working folder, which would make a project depend on where it was
    // started from.
    return path.startsWithChar ('/');
}

juce::String Session::nameFromPath (const juce::String& path)
{
    if (isAbsolutePath (path))
        return juce::File (path).getFileNameWithoutExtension();

    // Not given to juce::File, which needs an absolute path. "songs/take.one.wav" gives
    // "take.one", "take" stays as it is, and ".wav" gives an empty name.
    const auto fileName = path.fromLastOccurrenceOf ("/", false, false);
    const int dot = fileName.lastIndexOfChar ('.');
    return dot >= 0 ? fileName.substring (0, dot) : fileName;
}

void Session::addTracks (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return;

    // One transaction covers all paths, so three added files go with a single undo.
    undoManager.beginNewTransaction (paths.size() == 1 ? "Add track" : "Add tracks");
    for (const auto& path : paths)
    {
        juce::ValueTree track (ids::TRACK);
        // Properties are set without the undo manager while the track is still detached; appending
        // it is then the one undoable action and the one change counted per track.
        track.setProperty (ids::id, newTrackId(), nullptr);
        track.setProperty (ids::file, path, nullptr);
        track.setProperty (ids::name, nameFromPath (path), nullptr);
        track.setProperty (ids::gainDb, 0.0, nullptr);
        track.setProperty (ids::pan, 0.0, nullptr);
        track.setProperty (ids::mute, false, nullptr);
        track.setProperty (ids::solo, false, nullptr);
        tree.appendChild (track, &undoManager);
    }
}

juce::ValueTree Session::addRecordedTrack (const juce::String& path, const juce::String& name,
                                           double start, double offset, double length)
{
    // NaN and infinity fail the first test too.
    auto positive = [] (double v)
    { return std::isfinite (v) && v > 0.0 ? v : 0.0; };

    undoManager.beginNewTransaction ("Record");
    juce::ValueTree track (ids::TRACK);
    track.setProperty (ids::id, newTrackId(), nullptr);
    track.setProperty (ids::file, path, nullptr);
    track.setProperty (ids::name, name, nullptr);
    track.setProperty (ids::gainDb, 0.0, nullptr);
    track.setProperty (ids::pan, 0.0, nullptr);
    track.setProperty (ids::mute, false, nullptr);
    track.setProperty (ids::solo, false, nullptr);
    track.setProperty (ids::regionsEdited, true, nullptr);

    juce::ValueTree region (ids::REGION);
    region.setProperty (ids::start, positive (start), nullptr);
    region.setProperty (ids::offset, positive (offset), nullptr);
    region.setProperty (ids::length, positive (length), nullptr);
    region.setProperty (ids::fadeIn, 0.0, nullptr);
    region.setProperty (ids::fadeOut, 0.0, nullptr);
    // The region goes in before the track joins the tree, so undo removes both together and
    // listeners never see the track without it.
    track.appendChild (region, nullptr);

    tree.appendChild (track, &undoManager);
    return track;
}

// The checks come before the transaction begins, so a refused call leaves tree and history
// untouched. A new track that already has a parent is refused.
bool Session::replaceTrack (const juce::ValueTree& oldTrack, juce::ValueTree newTrack, const juce::String& undoName)
{
    const int index = tree.indexOf (oldTrack);
    if (index < 0)
        return false;
    if (! newTrack.isValid() || ! newTrack.hasType (ids::TRACK) || newTrack.getParent().isValid())
        return false;

    undoManager.beginNewTransaction (undoName);
    tree.removeChild (index, &undoManager);
    // Removing first makes the same index right again: a track at 2 is taken out and its successor
    // put in at 2. Both steps share one transaction, so one undo restores the old track.
    tree.addChild (newTrack, index, &undoManager);
    return true;
}

juce::ValueTree Session::getOutputBus (const juce::ValueTree& track) const
{
    const auto output = track.getProperty (ids::output).toString();
    // A bus never has an output bus, whatever its output property says.
    if (output.isEmpty() || isBus (track))
        return {};

    for (const auto& child : tree)
        if (child.getProperty (ids::id).toString() == output)
            return isBus (child) ? child : juce::ValueTree();
    return {};
}

juce::Array<juce::ValueTree> Session::getBuses() const
{
    juce::Array<juce::ValueTree> buses;
    for (const auto& child : tree)
        if (isBus (child))
            buses.add (child);
    return buses;
}

bool Session::isBus (const juce::ValueTree& node)
{
    return node.isValid() && props::readBool (node, ids::isBus, false);
}

juce::String Session::getTrackId (const juce::ValueTree& node)
{
    if (! node.isValid())
        return {};
    return node.getProperty (ids::id).toString();
}

juce::File Session::getTrackFile (const juce::ValueTree& node)
{
    if (isBus (node))
        return {};
    const auto path = node.getProperty (ids::file).toString();
    if (! isAbsolutePath (path))
        return {};
    return juce::File (path);
}
