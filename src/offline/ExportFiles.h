#pragma once

#include <juce_core/juce_core.h>

// An export's file while it is written lies hidden beside its target, named
// "." + the target's name + ".tarvellin-export-" + 16 hex digits, and is
// renamed over the target only once complete. Its writer holds a lock on it
// (flock) for as long as it writes, and notes its path in a folder of the
// user's settings, so that what an export killed midway leaves behind is
// found at the next start or the next export to that folder, and is never
// mistaken for a file that an export of this run, or of another running
// instance, is still writing.
namespace exportfiles
{
// Where exports note their temporaries: none until the program names a
// folder at its start, so that tests and tools leave no notes behind.
void noteExportsIn (const juce::File& notes);
juce::File notesFolder();

// "Exports being written" in the application-data folder; an empty
// juce::File without one.
juce::File programNotesFolder();

class Temporary
{
public:
    // Removes the leftovers in the target's folder, then makes the file and
    // locks it. Where its path is noted: an empty juce::File notes it nowhere.
    explicit Temporary (const juce::File& target, const juce::File& notes = notesFolder());
    // Deletes the file unless it replaced the target.
    ~Temporary();

    bool isOpen() const noexcept { return fd >= 0; }
    // The errno of a file that could not be made.
    int getError() const noexcept { return error; }
    const juce::File& getFile() const noexcept { return file; }
    // Renames the file over the target.
    bool replaceTarget();

private:
    juce::File target, file, note;
    int fd = -1, error = 0;
    bool replaced = false;

    JUCE_DECLARE_NON_COPYABLE (Temporary)
};

// Whether the name is one the exporter gives a temporary for that target, or
// for any target.
bool isTemporaryFor (const juce::String& fileName, const juce::File& target);
bool isTemporaryName (const juce::String& fileName);

// A leftover must not have changed for this long: longer than the moment
// between making a file and locking it.
constexpr int quietSeconds = 60;

// Removes, directly in the folder, the files named as the exporter names its
// temporaries that no export holds locked and that have not changed for
// quietSeconds; the number removed.
int removeLeftovers (const juce::File& folder);

// Removes the leftovers whose paths the notes hold, with their notes, and the
// notes of files that are gone; the number of files removed.
int removeNotedLeftovers (const juce::File& notes);
} // namespace exportfiles
