// Feeds arbitrary bytes to the project loader as a file. A file that loads
// must save and load again to the same tree, and a refused file must leave
// the open session untouched.
#include "WorkFolder.h"
#include "model/ProjectFile.h"
#include "model/Session.h"

#include <cstdint>
#include <cstdlib>

namespace
{
// Writes each input to a file, loads it into a Session and compares trees to judge the outcome.
// After a refusal, the tree, change counter and undo history are checked; after a successful load,
// the number conversions and a round trip through a second session. A failed check ends in fail(),
// whose abort makes libFuzzer report the input as a crash. The folder is made once per process,
// and later inputs overwrite the files in it.
juce::File workFolder()
{
    static const juce::File folder = fuzzing::makeWorkFolder ("tarvellin-fuzz-");
    return folder;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Properties are matched by name, so their order does not matter, and by text, so the number 1
// equals the string "1". Equal counts make the one-way lookup enough. Children must match in
// order.
bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
        return false;
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (! b.hasProperty (name) || a[name].toString() != b[name].toString())
            return false;
    }
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! sameTree (a.getChild (i), b.getChild (i)))
            return false;
    return true;
}
void touchAsNumbers (const juce::ValueTree& node)
{
    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        if (projectfile::isTextProperty (node.getPropertyName (i)))
            continue;
        const auto& value = node[node.getPropertyName (i)];
        // The conversions are themselves the check: casting a double such as 1e300 to int is
        // undefined behaviour, which a sanitizer can report. volatile keeps the compiler from
        // dropping the unused results.
        volatile double d = static_cast<double> (value);
        volatile int n = static_cast<int> (value);
        juce::ignoreUnused (d, n);
    }
    for (const auto& child : node)
        touchAsNumbers (child);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // libFuzzer calls this once before the first input, so the message manager exists before any
    // Session is made.
    juce::MessageManager::getInstance();
    std::atexit ([]
                 { juce::MessageManager::deleteInstance(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto input = workFolder().getChildFile ("input.tarvellin");
    const auto saved = workFolder().getChildFile ("saved.tarvellin");
    if (! input.replaceWithData (data, size))
        fail ("could not write the input");

    Session session;
    // Gives a refused load something to damage; the canUndo() check below relies on the undo step
    // this leaves.
    session.addTracks ({ "/tmp/untouched.wav" });
    // A ValueTree is a handle to shared data, so a plain assignment would follow later changes and
    // the comparison could not notice them.
    const auto before = session.tree.createCopy();
    const auto counter = session.changeCounter;

    // The last byte's lowest bit picks the mode, letting the fuzzer reach both: 0x31 loads as
    // recovery, 0x30 as project. Empty input loads as project.
    const auto mode = (size > 0 && (data[size - 1] & 1) != 0) ? Session::LoadMode::recovery : Session::LoadMode::project;
    const auto result = session.loadFrom (input, mode);
    if (result.failed())
    {
        if (! sameTree (before, session.tree) || session.changeCounter != counter || ! session.undoManager.canUndo())
            fail ("a refused file changed the session");
        return 0;
    }

    if (session.tree.hasProperty (ids::formatVersion) || session.tree.hasProperty (ids::safetyCopy))
        fail ("file-only properties stayed in the tree");

    // Whatever stays in the tree must be safe for the framework's own number
    // conversions too, which other code may use.
    touchAsNumbers (session.tree);

    // Copied before saving, so the round trip is compared with what was loaded even if saving
    // altered the tree.
    const auto loaded = session.tree.createCopy();
    if (session.saveTo (saved).failed())
        fail ("a loaded project could not be saved");

    Session again;
    if (again.loadFrom (saved).failed())
        fail ("a saved project did not load");
    if (! sameTree (loaded, again.tree))
        fail ("save and load changed the tree");
    return 0;
}
