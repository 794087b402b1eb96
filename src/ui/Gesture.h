#pragma once

#include "model/Session.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <initializer_list>
#include <list>

// One held mouse gesture that writes the session: a piece dragged on the
// timeline, a line point moved, a fader, knob or switch turned, a curve
// handle or a stage circle dragged, a timing nudge held down.
//
// The press begins it with the step's name and the nodes it works on; the
// undo step opens on the first real change, so a click leaves none. Every
// node it was given or has written is watched: when anyone else changes one
// (an undo or redo, a key command, a finished take, a preset, another song),
// the gesture ends at once and writes nothing more, so it can never write
// what it computed from a song that is gone. The release ends it and the
// next edit starts a step of its own. While any gesture is held the main
// window refuses the keys that edit the session; a run of wheel moves holds
// no button, so a key ends it instead and then acts.
//
//     void mouseDown (...) { gesture.begin ("Pan", { track }); }
//     void mouseDrag (...) { gesture.setProperty (track, ids::pan, value); }
//     void mouseUp (...)   { gesture.end(); }
//
// Message thread only.
class Gesture : private juce::ValueTree::Listener, private Session::SongListener
{
public:
    explicit Gesture (Session& session);
    ~Gesture() override;

    // The press. An empty name makes the unnamed step a bound control keeps.
    // A gesture still held is ended first.
    void begin (const juce::String& stepName, std::initializer_list<juce::ValueTree> nodes = {});
    // A run of wheel moves, which no button holds: its owner ends it after a
    // pause, and any key ends it first (endWheelGestures), so the key acts at
    // once on the song with the run's step closed.
    void beginWheel (const juce::String& stepName, std::initializer_list<juce::ValueTree> nodes = {});
    // Watches one more node from now on.
    void watch (const juce::ValueTree& node);

    // From begin until end, also after the song changed under it.
    bool isHeld() const noexcept { return held; }
    // From begin until end or until the song changed under it: only then
    // does it write.
    bool isActive() const noexcept { return held && ! interrupted; }
    // Its undo step is open (something was written).
    bool hasWritten() const noexcept { return opened; }

    // One property, through the undo manager; an equal value writes nothing.
    // False when the gesture is not active (nothing was written).
    bool setProperty (juce::ValueTree node, const juce::Identifier& property, const juce::var& value);
    bool removeProperty (juce::ValueTree node, const juce::Identifier& property);
    // Writes of a whole node (a track's pieces, a line): opens the step
    // first and runs them as its own. They must write only through the undo
    // manager they are given and only to node and its children. False when
    // the gesture is not active (nothing run).
    bool write (const juce::ValueTree& node, const std::function<void (juce::UndoManager&)>& writes);

    // The release: nothing more is written; the next edit opens its own step.
    void end();
    // Ends it now, as if the song had changed under it; it stays held until
    // end (the main window does this on a refused key).
    void interrupt();

    // Called once when the song changed under the gesture (or interrupt was
    // called): the owner forgets its drag.
    std::function<void()> onInterrupted;

    // Any gesture held now, in any view or window.
    static bool anyHeld() noexcept;
    // Interrupts every held gesture.
    static void interruptAll();
    // Ends every run of wheel moves, as their pause would (the main window
    // does this before it answers a key).
    static void endWheelGestures();

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void valueTreeParentChanged (juce::ValueTree& tree) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void songReplaced() override;

    bool isWatched (const juce::ValueTree& tree) const;
    // A change of a watched node, or of a child of one that is not a track
    // of its own (a piece of a watched track; not a track of the song when
    // the song's node is watched for the master).
    bool touchesWatched (const juce::ValueTree& tree) const;
    void changedUnderneath (const juce::ValueTree& tree);
    bool prepareWrite (const juce::ValueTree& node);
    // Notes the open step's first change after a write (a write may merge
    // with the one before it, which makes a new first change).
    void markStep();
    // The undo manager's open step is still the one this gesture wrote.
    bool ownsOpenStep() const;
    void unwatchAll();

    Session& session;
    juce::String name;
    // A list, not a vector: a tree's listeners belong to the very object they
    // were added to, and a vector that grows moves its trees and drops them.
    std::list<juce::ValueTree> watched;
    bool held = false, interrupted = false, opened = false, writing = false, byWheel = false;
    // The first change of this gesture's step, while it is the open one.
    const juce::UndoableAction* stepMark = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Gesture)
};
