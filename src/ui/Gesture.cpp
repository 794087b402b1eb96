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

// The first change of the undo manager's open step; null when none is open.
const juce::UndoableAction* firstActionOfOpenStep (const juce::UndoManager& undoManager)
{
    juce::Array<const juce::UndoableAction*> actions;
    undoManager.getActionsInCurrentTransaction (actions);
    return actions.isEmpty() ? nullptr : actions.getFirst();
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
    // Another step opened since this one's (a take that ended, a click while
    // a run of the wheel pauses): the song changed under it, and what it
    // wrote next would land in that other step.
    if (stepMark != nullptr && ! ownsOpenStep())
    {
        interrupt();
        return false;
    }
    watch (node);
    if (! opened || stepMark == nullptr)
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
    {
        const juce::ScopedValueSetter<bool> own (writing, true);
        node.setProperty (property, value, &session.undoManager);
    }
    markStep();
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
    {
        const juce::ScopedValueSetter<bool> own (writing, true);
        node.removeProperty (property, &session.undoManager);
    }
    markStep();
    return true;
}

bool Gesture::write (const juce::ValueTree& node, const std::function<void (juce::UndoManager&)>& writes)
{
    if (! prepareWrite (node))
        return false;
    {
        const juce::ScopedValueSetter<bool> own (writing, true);
        writes (session.undoManager);
    }
    markStep();
    return true;
}

void Gesture::markStep() { stepMark = firstActionOfOpenStep (session.undoManager); }

bool Gesture::ownsOpenStep() const
{
    return stepMark != nullptr && firstActionOfOpenStep (session.undoManager) == stepMark;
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
    // The next edit never joins this step, nor takes its name when it wrote
    // nothing, whatever it forgets to begin; a step opened since (another
    // held gesture's) stays open for its owner.
    const bool stillOpen = stepMark != nullptr ? ownsOpenStep() : session.undoManager.getNumActionsInCurrentTransaction() == 0;
    if (opened && ! interrupted && stillOpen)
        session.undoManager.beginNewTransaction();
    stepMark = nullptr;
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
