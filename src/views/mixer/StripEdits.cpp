/*
 * Turns strip edits into undoable changes of the session tree, each opening its transaction before
 * the first write so that everything after it is undone together.
 */
#include "views/mixer/StripEdits.h"

#include "model/Identifiers.h"
#include "model/PropertyReading.h"

namespace stripedits
{
juce::String editedName (const juce::String& typed, const juce::String& current)
{
    const auto trimmed = typed.trim();
    return trimmed.isEmpty() ? current : trimmed;
}

void rename (Session& session, juce::ValueTree node, const juce::String& typed)
{
    // Typing "  Drums " stores "Drums", while blanks alone write the current name back, which
    // changes nothing in the tree.
    const auto name = editedName (typed, props::readText (node, ids::name));
    session.undoManager.beginNewTransaction (Session::isBus (node) ? "Rename bus" : "Rename track");
    node.setProperty (ids::name, name, &session.undoManager);
}

bool remove (Session& session, juce::ValueTree node)
{
    const int index = session.tree.indexOf (node);
    if (index < 0)
        return false;

    const bool bus = Session::isBus (node);
    // Opened before the outputs are rerouted, so those writes and the removal share one
    // transaction.
    session.undoManager.beginNewTransaction (bus ? "Remove bus" : "Remove track");
    const auto id = Session::getTrackId (node);
    // An empty id is skipped because an empty output already means the master.
    if (bus && id.isNotEmpty())
        for (auto child : session.tree)
            if (props::readText (child, ids::output) == id)
                child.setProperty (ids::output, juce::String(), &session.undoManager);
    // The index found above still holds, as the loop changed properties and not the order of the
    // children.
    session.tree.removeChild (index, &session.undoManager);
    return true;
}

bool changeOutput (Session& session, juce::ValueTree track, const juce::String& output)
{
    // Compared first, so choosing the same output again opens no empty transaction.
    if (props::readText (track, ids::output) == output)
        return false;
    session.undoManager.beginNewTransaction ("Change output");
    track.setProperty (ids::output, output, &session.undoManager);
    return true;
}
} // namespace stripedits
