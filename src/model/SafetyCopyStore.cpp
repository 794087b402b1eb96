#include "model/SafetyCopyStore.h"

#include "model/ProjectFile.h"
#include "platform/LargePages.h"
#include "platform/UserFolders.h"

#include <algorithm>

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
    largepages::Buffer text;
    projectfile::toXmlText (copy, text);
    return projectfile::writeReplacing (target, text.data(), text.size());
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
    if (file == juce::File())
        return false;
    auto copy = session.tree.createCopy();
    markCopy (copy, session.file, copyFolder);
    if (keptTake.isValid())
        copy.appendChild (keptTake.createCopy(), nullptr);
    if (! writeTree (copy, file, copyFolder))
        return false;
    noteWritten (session.changeCounter);
    return true;
}

bool SafetyCopyStore::startCopy()
{
    if (file == juce::File() || ! finishCopy (false))
        return false;
    pending = std::make_unique<PendingCopy>();
    pending->changeCount = session.changeCounter;
    // Only the copy of the tree is made here: it shares no node with the
    // session's tree, so the worker alone touches it from here on.
    pending->thread = std::thread ([p = pending.get(), copy = session.tree.createCopy(),
                                    take = keptTake.isValid() ? keptTake.createCopy() : juce::ValueTree(),
                                    projectFile = session.file, target = file, folderToMake = copyFolder]() mutable
                                   {
        markCopy (copy, projectFile, folderToMake);
        if (take.isValid())
            copy.appendChild (take, nullptr);
        p->ok = writeTree (copy, target, folderToMake);
        copy = {};
        take = {};
        p->finished.store (true); });
    return true;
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
    pending.reset();
    return true;
}

void SafetyCopyStore::removeCopy()
{
    finishCopy (true);
    if (! written)
        return;
    file.deleteFile();
    written = false;
    lastCopyTime = 0;
}

void SafetyCopyStore::keepTake (const juce::ValueTree& take)
{
    if (take.isEquivalentTo (keptTake))
        return;
    keptTake = take.isValid() ? take.createCopy() : juce::ValueTree();
    if (keptTake.isValid() || (written && session.dirty))
        writeCopy();
    else
        removeCopy();
}

void SafetyCopyStore::update (double nowMs)
{
    finishCopy (false);
    if (session.dirty)
    {
        if (nowMs - lastAttemptMs >= copyIntervalMs)
        {
            lastAttemptMs = nowMs;
            if (needsCopy())
                startCopy();
        }
    }
    else if ((written || pending != nullptr) && ! keptTake.isValid())
    {
        removeCopy();
    }
}
