#include "model/SafetyCopyStore.h"

#include "model/ProjectFile.h"
#include "platform/LargePages.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace
{
juce::String newRunId() { return juce::Uuid().toString().toLowerCase(); }

// A copy's project name is only read from its outer element, and only from
// text that the XML reader can take safely.
juce::String projectNameOf (const juce::File& copy)
{
    const juce::String untitled ("Untitled");
    constexpr juce::int64 largestCopy = 256 * 1024 * 1024;
    juce::MemoryBlock bytes;
    if (projectfile::readRegularFile (copy, largestCopy, bytes) != projectfile::ReadOutcome::ok || ! projectfile::isValidUtf8 (bytes.getData(), bytes.getSize()))
        return untitled;
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()),
                                              static_cast<int> (bytes.getSize()));
    // Project files never declare a document type; entity expansion in one
    // could make the reader recurse without end.
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return untitled;

    juce::XmlDocument document (text);
    const auto outer = document.getDocumentElement (true);
    if (outer == nullptr || ! outer->hasAttribute (ids::safetyCopyOf.toString()))
        return untitled;
    const auto owner = outer->getStringAttribute (ids::safetyCopyOf.toString());
    if (! Session::isAbsolutePath (owner))
        return untitled;
    return juce::File (owner).getFileNameWithoutExtension();
}

juce::String runIdOf (const juce::File& copy)
{
    const auto name = copy.getFileNameWithoutExtension();
    const int at = name.indexOf (SafetyCopyStore::filePrefix);
    return at < 0 ? juce::String() : name.substring (at + juce::String (SafetyCopyStore::filePrefix).length());
}
} // namespace

// The tree's nodes in document order, each with its type, its properties and
// the number of its children, taken in one pass into two arrays: far cheaper
// than a copy of the tree (no node, property list or child list of its own
// per node), so the message thread takes it; the worker builds the copy.
// The values are shared as a copy of the tree shares them. Kept from copy to
// copy, so that its arrays are not fresh memory, which faults on first touch.
struct SafetyCopyStore::Snapshot
{
    // Starts a snapshot of the tree: its own properties now, its children
    // with addChildren.
    void begin (const juce::ValueTree& tree, juce::int64 changeCount)
    {
        clear();
        change = changeCount;
        nextChild = 0;
        childCount = tree.isValid() ? tree.getNumChildren() : 0;
        if (tree.isValid())
            addNode (tree);
    }

    // Adds the next children with all they hold, about `budget` nodes of
    // them; true once all are in.
    bool addChildren (const juce::ValueTree& tree, int budget)
    {
        for (int added = 0; nextChild < childCount && added < budget;)
            added += add (tree.getChild (nextChild++));
        return nextChild >= childCount;
    }

    juce::ValueTree rebuild() const
    {
        size_t node = 0, property = 0;
        return nodes.empty() ? juce::ValueTree() : rebuild (node, property);
    }

    // Lets go of the values, keeping the room.
    void clear()
    {
        nodes.clear();
        properties.clear();
    }

private:
    struct Node
    {
        juce::Identifier type;
        int properties, children;
    };

    void addNode (const juce::ValueTree& tree)
    {
        const int count = tree.getNumProperties();
        nodes.push_back ({ tree.getType(), count, tree.getNumChildren() });
        for (int i = 0; i < count; ++i)
        {
            auto name = tree.getPropertyName (i);
            const auto& value = tree.getProperty (name);
            properties.emplace_back (std::move (name), value);
        }
    }

    // The nodes added.
    int add (const juce::ValueTree& tree)
    {
        addNode (tree);
        int added = 1;
        for (const auto& child : tree)
            added += add (child);
        return added;
    }

    juce::ValueTree rebuild (size_t& node, size_t& property) const
    {
        const auto& here = nodes[node++];
        juce::ValueTree tree (here.type);
        for (int i = 0; i < here.properties; ++i, ++property)
            tree.setProperty (properties[property].first, properties[property].second, nullptr);
        for (int i = 0; i < here.children; ++i)
            tree.appendChild (rebuild (node, property), nullptr);
        return tree;
    }

    std::vector<Node> nodes;
    std::vector<std::pair<juce::Identifier, juce::var>> properties;
    int childCount = 0, nextChild = 0;

public:
    juce::int64 change = 0; // the session's change count it was begun at
    int restarts = 0;       // begun again since its interval began, the song having changed
};

juce::File SafetyCopyStore::folder()
{
    const auto data = userfolders::applicationDataFolder();
    return data == juce::File() ? juce::File() : data.getChildFile ("Safety copies");
}

SafetyCopyStore::SafetyCopyStore (Session& s, const juce::File& folderToUse)
    : session (s)
    , runId (newRunId())
    , lock (lockPrefix + runId)
    , file (folderToUse == juce::File() ? juce::File()
                                        : folderToUse.getChildFile (filePrefix + runId + fileExtension))
    , copyFolder (folderToUse)
{
    lockHeld = lock.enter (0);
    lastAttemptMs = juce::Time::getMillisecondCounterHiRes();
}

SafetyCopyStore::~SafetyCopyStore()
{
    removeCopy();
    if (lockHeld)
    {
        lock.exit();
        // The framework leaves its lock file behind; ours serves one run only.
        lockFileOf (runId).deleteFile();
    }
}

juce::File SafetyCopyStore::lockFileOf (const juce::String& id)
{
    const juce::File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile (lockPrefix + id);
}

std::vector<SafetyCopyStore::Orphan> SafetyCopyStore::findOrphaned() const
{
    std::vector<Orphan> orphans;
    if (copyFolder == juce::File() || ! copyFolder.isDirectory())
        return orphans;

    const auto candidates = copyFolder.findChildFiles (juce::File::findFiles, false,
                                                       juce::String (filePrefix) + "*" + fileExtension);
    for (const auto& candidate : candidates)
    {
        if (candidate.getFullPathName().equalsIgnoreCase (file.getFullPathName()))
            continue;

        juce::InterProcessLock owner (lockPrefix + runIdOf (candidate));
        if (! owner.enter (0))
            continue; // its run is still going
        owner.exit();

        orphans.push_back ({ candidate, projectNameOf (candidate), candidate.getLastModificationTime() });
    }

    std::sort (orphans.begin(), orphans.end(),
               [] (const Orphan& a, const Orphan& b)
               { return a.modified > b.modified; });
    return orphans;
}

bool SafetyCopyStore::needsCopy() const
{
    return session.dirty && (! written || session.changeCounter != copiedChangeCount);
}

void SafetyCopyStore::markCopy (juce::ValueTree& copy, const juce::File& projectFile, const juce::File& copyFolder)
{
    Session::prepareSaveCopy (copy, projectFile == juce::File() ? copyFolder : projectFile.getParentDirectory());
    copy.setProperty (ids::safetyCopy, true, nullptr);
    copy.setProperty (ids::safetyCopyOf, projectFile == juce::File() ? juce::String() : projectFile.getFullPathName(), nullptr);
}

bool SafetyCopyStore::writeTree (const juce::ValueTree& copy, const juce::File& target, const juce::File& folderToMake)
{
    if (! copy.isValid() || ! folderToMake.createDirectory().wasOk() || ! folderToMake.isDirectory())
        return false;
    largepages::Buffer window;
    return projectfile::writeReplacing (target, [&copy, &window] (projectfile::TextSink& sink)
                                        { return projectfile::toXmlText (copy, window, sink); });
}

void SafetyCopyStore::noteWritten (juce::int64 changeCount)
{
    written = true;
    copiedChangeCount = changeCount;
    lastCopyTime = juce::Time::currentTimeMillis();
}

bool SafetyCopyStore::writeCopy()
{
    finishCopy (true);
    dropSnapshot();
    if (file == juce::File())
        return false;
    auto copy = session.tree.createCopy();
    markCopy (copy, session.file, copyFolder);
    if (keptTake.isValid())
        copy.appendChild (keptTake.createCopy(), nullptr);
    if (! writeTree (copy, file, copyFolder))
        return false;
    noteWritten (session.changeCounter);
    takeCopyDue = takeCopyFailed = false;
    return true;
}

bool SafetyCopyStore::startCopy()
{
    if (file == juce::File() || ! finishCopy (false))
        return false;
    taking = spareSnapshot != nullptr ? std::move (spareSnapshot) : std::make_unique<Snapshot>();
    taking->begin (session.tree, session.changeCounter);
    taking->addChildren (session.tree, std::numeric_limits<int>::max());
    startWriting();
    return true;
}

void SafetyCopyStore::beginSlices()
{
    taking = spareSnapshot != nullptr ? std::move (spareSnapshot) : std::make_unique<Snapshot>();
    taking->begin (session.tree, session.changeCounter);
    taking->restarts = 0;
    takeSlice();
}

bool SafetyCopyStore::takeSlice()
{
    if (taking->change != session.changeCounter)
    {
        // The song changed since the snapshot began: a copy holds one state
        // of it, so it begins again; at once after a second of changes.
        const int restarts = taking->restarts + 1;
        taking->begin (session.tree, session.changeCounter);
        taking->restarts = restarts;
    }
    const int budget = taking->restarts > maxSliceRestarts ? std::numeric_limits<int>::max() : nodesPerSlice;
    if (! taking->addChildren (session.tree, budget))
        return false;
    startWriting();
    return true;
}

void SafetyCopyStore::startWriting()
{
    pending = std::make_unique<PendingCopy>();
    pending->changeCount = taking->change;
    // The snapshot holds no node of the session's tree, so the worker alone
    // touches it from here on.
    pending->snapshot = std::move (taking);
    takeCopyDue = takeCopyFailed = false; // the worker writes the take kept now
    pending->thread = std::thread ([p = pending.get(), take = keptTake.isValid() ? keptTake.createCopy() : juce::ValueTree(),
                                    projectFile = session.file, target = file, folderToMake = copyFolder]() mutable
                                   {
        auto copy = p->snapshot->rebuild();
        p->snapshot->clear();
        markCopy (copy, projectFile, folderToMake);
        if (take.isValid())
            copy.appendChild (take, nullptr);
        p->ok = writeTree (copy, target, folderToMake);
        copy = {};
        take = {};
        p->finished.store (true); });
}

void SafetyCopyStore::dropSnapshot()
{
    if (taking == nullptr)
        return;
    taking->clear();
    spareSnapshot = std::move (taking);
}

bool SafetyCopyStore::finishCopy (bool wait)
{
    if (pending == nullptr)
        return true;
    if (! wait && ! pending->finished.load())
        return false;
    pending->thread.join();
    if (pending->ok)
        noteWritten (pending->changeCount);
    else if (keptTake.isValid())
        takeCopyDue = takeCopyFailed = true; // no copy holds the take
    spareSnapshot = std::move (pending->snapshot);
    pending.reset();
    return true;
}

void SafetyCopyStore::removeCopy()
{
    finishCopy (true);
    dropSnapshot();
    takeCopyDue = takeCopyFailed = false;
    if (! written)
        return;
    file.deleteFile();
    written = false;
    lastCopyTime = 0;
}

void SafetyCopyStore::leaveForNextStart()
{
    // A copy still on the worker would note itself written when it ends,
    // and the store would then delete it.
    finishCopy (true);
    if (needsCopy() || (keptTake.isValid() && ! holdsKeptTake()))
        writeCopy();
    dropSnapshot();
    written = false;
}

void SafetyCopyStore::keepTake (const juce::ValueTree& take)
{
    if (take.isEquivalentTo (keptTake))
        return;
    keptTake = take.isValid() ? take.createCopy() : juce::ValueTree();
    // Taken a slice a tick like the timer's copies: a large song copied
    // whole here held up the message thread at every take's start and stop.
    if (keptTake.isValid() || ((written || pending != nullptr || taking != nullptr) && session.dirty))
    {
        takeCopyDue = true;
        finishCopy (false);
        // A snapshot being taken writes the take kept when it is whole.
        if (taking == nullptr && pending == nullptr && file != juce::File())
            beginSlices();
    }
    else
    {
        removeCopy();
    }
}

void SafetyCopyStore::update (double nowMs)
{
    finishCopy (false);
    if (! session.dirty && ! keptTake.isValid())
    {
        if (written || pending != nullptr || taking != nullptr)
            removeCopy();
        return;
    }
    if (taking != nullptr)
    {
        takeSlice();
    }
    else if (takeCopyDue)
    {
        // After a failed copy only once an interval: the folder may stay unwritable.
        if (pending == nullptr && file != juce::File() && (! takeCopyFailed || nowMs - lastAttemptMs >= copyIntervalMs))
        {
            if (takeCopyFailed)
                lastAttemptMs = nowMs;
            beginSlices();
        }
    }
    else if (session.dirty && nowMs - lastAttemptMs >= copyIntervalMs)
    {
        lastAttemptMs = nowMs;
        if (needsCopy() && file != juce::File() && pending == nullptr)
            beginSlices();
    }
}

double SafetyCopyStore::msUntilDue (double nowMs) const
{
    if (isWriting())
        return 0.0;
    if (takeCopyFailed && file != juce::File())
        return std::max (0.0, lastAttemptMs + copyIntervalMs - nowMs);
    if (! session.dirty)
        return written && ! keptTake.isValid() ? 0.0 : -1.0;
    if (! needsCopy() || file == juce::File())
        return -1.0;
    return std::max (0.0, lastAttemptMs + copyIntervalMs - nowMs);
}
