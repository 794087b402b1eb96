#include "ui/Gesture.h"

#include "model/Identifiers.h"

#include <algorithm>
#include <vector>

namespace
{
// The gestures between their begin and end; message thread only.
std::vector<Gesture*>& heldGestures()
{
    static std::vector<Gesture*> list;
    return list;
}
} // namespace

Gesture::Gesture (Session& s)
    : session (s)
{
    session.addSongListener (this);
}

Gesture::~Gesture()
{
    end();
    session.removeSongListener (this);
}

void Gesture::begin (const juce::String& stepName, std::initializer_list<juce::ValueTree> nodes)
{
    end();
    name = stepName;
    held = true;
    byWheel = false;
    interrupted = false;
    opened = false;
    heldGestures().push_back (this);
    for (const auto& node : nodes)
        watch (node);
}

void Gesture::beginWheel (const juce::String& stepName, std::initializer_list<juce::ValueTree> nodes)
{
    begin (stepName, nodes);
    byWheel = true;
}

void Gesture::watch (const juce::ValueTree& node)
{
    if (! held || ! node.isValid() || isWatched (node))
        return;
    watched.push_back (node);
    watched.back().addListener (this);
}

bool Gesture::isWatched (const juce::ValueTree& tree) const
{
    return std::find (watched.begin(), watched.end(), tree) != watched.end();
}

bool Gesture::touchesWatched (const juce::ValueTree& tree) const
{
    if (isWatched (tree))
        return true;
    const auto parent = tree.getParent();
    return parent.isValid() && ! tree.hasType (ids::TRACK) && isWatched (parent);
}

void Gesture::changedUnderneath (const juce::ValueTree& tree)
{
    if (! writing && touchesWatched (tree))
        interrupt();
}

void Gesture::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) { changedUnderneath (tree); }

void Gesture::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (! child.hasType (ids::TRACK))
        changedUnderneath (parent);
}

void Gesture::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (! writing && isWatched (child))
        interrupt(); // a watched track went away
    else if (! child.hasType (ids::TRACK))
        changedUnderneath (parent);
}

void Gesture::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // Tracks moving in the song change no track's own values.
    if (parent.hasType (ids::TRACK))
        changedUnderneath (parent);
}

void Gesture::valueTreeParentChanged (juce::ValueTree& tree)
{
    if (! writing && isWatched (tree))
        interrupt();
}

void Gesture::valueTreeRedirected (juce::ValueTree& tree)
{
    if (isWatched (tree))
        interrupt();
}

void Gesture::songReplaced()
{
    if (held)
        interrupt();
}

bool Gesture::prepareWrite (const juce::ValueTree& node)
{
    if (! isActive())
        return false;
    // A node no longer in the song (its track was removed): any write would
    // be an undo step on nothing the user can see.
    if (! (node == session.tree || node.isAChildOf (session.tree)))
    {
        interrupt();
        return false;
    }
    watch (node);
    if (! opened)
    {
        if (name.isEmpty())
            session.undoManager.beginNewTransaction();
        else
            session.undoManager.beginNewTransaction (name);
        opened = true;
    }
    return true;
}

bool Gesture::setProperty (juce::ValueTree node, const juce::Identifier& property, const juce::var& value)
{
    if (! isActive())
        return false;
    if (node.hasProperty (property) && node[property] == value)
        return true; // no change: no step opened for it
    if (! prepareWrite (node))
        return false;
    const juce::ScopedValueSetter<bool> own (writing, true);
    node.setProperty (property, value, &session.undoManager);
    return true;
}

bool Gesture::removeProperty (juce::ValueTree node, const juce::Identifier& property)
{
    if (! isActive())
        return false;
    if (! node.hasProperty (property))
        return true;
    if (! prepareWrite (node))
        return false;
    const juce::ScopedValueSetter<bool> own (writing, true);
    node.removeProperty (property, &session.undoManager);
    return true;
}

bool Gesture::write (const juce::ValueTree& node, const std::function<void (juce::UndoManager&)>& writes)
{
    if (! prepareWrite (node))
        return false;
    const juce::ScopedValueSetter<bool> own (writing, true);
    writes (session.undoManager);
    return true;
}

void Gesture::interrupt()
{
    if (! held || interrupted)
        return;
    interrupted = true;
    unwatchAll();
    // No new step here: the change that interrupts may be another writer's,
    // in the middle of its own step, and whoever changed the song began a
    // step of its own.
    if (onInterrupted)
        onInterrupted();
}

void Gesture::end()
{
    if (! held)
        return;
    held = false;
    unwatchAll();
    auto& list = heldGestures();
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    // The next edit never joins this step, whatever it forgets to begin.
    if (opened && ! interrupted)
        session.undoManager.beginNewTransaction();
    interrupted = false;
    opened = false;
}

void Gesture::unwatchAll()
{
    for (auto& node : watched)
        node.removeListener (this);
    watched.clear();
}

bool Gesture::anyHeld() noexcept { return ! heldGestures().empty(); }

void Gesture::interruptAll()
{
    // A copy: an interruption may end or begin gestures.
    const auto list = heldGestures();
    for (auto* gesture : list)
        if (std::find (heldGestures().begin(), heldGestures().end(), gesture) != heldGestures().end())
            gesture->interrupt();
}

void Gesture::endWheelGestures()
{
    // A copy: ending one changes the list.
    const auto list = heldGestures();
    for (auto* gesture : list)
        if (gesture->byWheel)
            gesture->end();
}
