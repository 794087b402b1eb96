/*
 * Checks that unsaved work is copied aside, that a crashed run's copy is found and loaded again,
 * and that saving or a normal end removes it. A test changes a Session, then hands update a time
 * of its own choosing, so an interval passes without any waiting. A due update or keepTake begins
 * a copy in slices and a worker writes it; finishCopy (true) waits for that worker, while
 * writeCopy does the whole job on the calling thread. Results are read back from disk as XML, as
 * raw bytes or through Session::loadFrom. Each test has its own temporary folder, and one test
 * starts real second processes.
 */
#include "model/SafetyCopyStore.h"
#include "support/BoundedWait.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace
{
using testing_support::TempFolder;

// Another instance of the program, run as a separate process: file locks are
// per process, so only a real second process can hold a copy's lock.
struct OtherInstance
{
    // Read from at two moments: the ready line in the constructor, and the rest once the process
    // has ended.
    juce::ChildProcess process;
    // Its appearance on disk is the request to stop; until endNormally creates it, this is only a
    // path.
    juce::File stopFile;
    // Stays empty when the process did not start or did not report ready, so a test has to check
    // it before building file names from it.
    juce::String runId;

    // Returns only when the process has said it is ready, so a test may look for its copy straight
    // afterwards. Failures are recorded without ending the test, and runId then stays empty.
    OtherInstance (const juce::File& copyFolder, const juce::String& project)
    {
        // The stop file goes beside the copy folder, not into it, so it can not turn up among the
        // files a scan looks at.
        stopFile = copyFolder.getParentDirectory().getNonexistentChildFile ("stop", "", false);
        const juce::StringArray args { TV_TEST_PROGRAM_DIR "/tv_safety_copy_holder", copyFolder.getFullPathName(),
                                       stopFile.getFullPathName(), project };
        // Its standard error too, where a sanitizer reports.
        if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return;
        // Collects the first line only, without its newline.
        std::string line;
        char c = 0;
        {
            // The read below blocks while the process is silent. Killing the process closes its
            // end of the pipe, which makes the read return and the loop end.
            testing_support::HangGuard guard ([this]
                                              { process.kill(); });
            // One byte at a time, so that nothing after the newline is taken: it is left for
            // expectNoReport, which looks there for a sanitizer's report.
            while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
                line += c;
            if (guard.fired())
                ADD_FAILURE() << "the other instance never said it was ready";
        }
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. "ready " has six characters: "ready 12ab" gives the run ID 12ab.
        if (line.rfind ("ready ", 0) == 0)
            runId = line.substr (6);
        else
        {
            // Killed before the rest is read, because reading all output goes on until the process
            // closes it, and a running one might not.
            process.kill();
            ADD_FAILURE() << "the other instance said: " << line << process.readAllProcessOutput();
        }
    }

    // Ends a process the test has left running, for instance when an assertion returned early,
    // then clears up the lock file.
    ~OtherInstance()
    {
        if (process.isRunning())
            crash();
        // A killed process has no chance to delete its lock file. Without a run ID there is no
        // name to delete by.
        if (runId.isNotEmpty())
            SafetyCopyStore::lockFileOf (runId).deleteFile();
    }

    // What it wrote after "ready", read once it has ended.
    void expectNoReport()
    {
        const auto report = testing_support::sanitizerReportIn (process.readAllProcessOutput());
        EXPECT_TRUE (report.isEmpty()) << "the other instance: " << report;
    }

    // Rebuilds the name from the run ID alone, since the other process does not report its path.
    // It has to follow the pattern the store uses for its own file.
    juce::File copyFile (const juce::File& copyFolder) const
    {
        return copyFolder.getChildFile ("safety-copy-" + runId + ".tarvellin");
    }

    // Returns only after the process is gone. The system drops a file lock when its owner ends, so
    // a scan made before that could still find the copy locked and take it for a running
    // instance's.
    void crash()
    {
        process.kill(); // SIGKILL: no destructor runs
        EXPECT_TRUE (process.waitForProcessToFinish ((int) (1000 * testing_support::hangGuardSeconds))) << "the other instance outlived SIGKILL";
        expectNoReport();
    }

    // Asks for an orderly exit and hands back the exit code, which is there to read only once the
    // process has finished. The wait is bounded, so an instance that ignores the stop file fails
    // the test instead of hanging it.
    uint32_t endNormally()
    {
        stopFile.create();
        EXPECT_TRUE (process.waitForProcessToFinish ((int) (1000 * testing_support::hangGuardSeconds))) << "the other instance did not stop";
        expectNoReport();
        return process.getExitCode();
    }
};

// Works once per session: a second call finds -1.5 already set, which a ValueTree does not treat
// as a change.
void makeDirty (Session& session) { session.tree.setProperty (ids::masterGainDb, -1.5, &session.undoManager); }

// Pieces of 1.25 s every 1.5 s: a track's worth of children for a copy to walk.
void appendRegions (juce::ValueTree& track, int count)
{
    for (int r = 0; r < count; ++r)
    {
        juce::ValueTree region (ids::REGION);
        // Piece 2, for example, starts at 3.0 and ends at 4.25, a quarter of a second before piece
        // 3 starts at 4.5.
        region.setProperty (ids::start, r * 1.5, nullptr);
        region.setProperty (ids::length, 1.25, nullptr);
        track.appendChild (region, nullptr);
    }
}

// A song of more than two slices' nodes: tracks of 199 pieces each. Returns
// how many tracks it has.
int appendLargeSong (Session& session)
{
    const int regions = 199;
    // A track counts as 200 nodes, itself and its 199 pieces. The division rounds down and the 1
    // added takes the total past two slices: if a slice were 1000 nodes, 2000 / 200 + 1 gives 11
    // tracks and 2200 nodes.
    const int tracks = 2 * SafetyCopyStore::nodesPerSlice / (regions + 1) + 1;
    for (int t = 0; t < tracks; ++t)
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        track.setProperty (ids::name, "Take " + juce::String (t), nullptr);
        // The pieces go in before the track joins the session, so listeners on the session's tree
        // hear of one added child and not of each piece.
        appendRegions (track, regions);
        session.tree.appendChild (track, nullptr);
    }
    return tracks;
}

// Joins file and project name into one string per copy, so that a single comparison checks both,
// and the order and number of entries too.
std::vector<juce::String> namesOf (const std::vector<SafetyCopyStore::Orphan>& orphans)
{
    std::vector<juce::String> names;
    for (const auto& o : orphans)
        names.push_back (o.file.getFileName() + " " + o.projectName);
    return names;
}
} // namespace

TEST (SafetyCopies, RunningInstancesNeverSeeEachOthersCopiesButSeeACrashedOne)
{
    TempFolder temp;
    const auto folder = temp.dir.getChildFile ("Safety copies");

    // Both processes use the same folder as the store below, so each of the three has the other
    // two's copies in view.
    OtherInstance saved (folder, "/songs/demo.tarvellin");
    OtherInstance untitled (folder, "-");
    // An instance that failed to start has an empty run ID. Its length of 0 ends the test here,
    // before file names are built from it.
    ASSERT_EQ (saved.runId.length(), 32);
    ASSERT_EQ (untitled.runId.length(), 32);
    ASSERT_TRUE (saved.copyFile (folder).existsAsFile());
    ASSERT_TRUE (untitled.copyFile (folder).existsAsFile());

    Session session;
    makeDirty (session);
    SafetyCopyStore store (session, folder);
    ASSERT_TRUE (store.lockHeld);
    ASSERT_TRUE (store.writeCopy());
    // The store's own copy is in the folder as well and has to be passed over like the other two.
    EXPECT_TRUE (store.findOrphaned().empty()) << "three copies, all of running instances";

    saved.crash();
    auto orphans = store.findOrphaned();
    ASSERT_EQ (orphans.size(), 1u);
    EXPECT_EQ (orphans[0].file, saved.copyFile (folder));
    // The display name is the file name of the owning project without folder and extension:
    // /songs/demo.tarvellin gives demo.
    EXPECT_EQ (orphans[0].projectName, "demo");

    // Opening it brings the work back as unsaved changes of its own project.
    Session recovered;
    ASSERT_TRUE (recovered.loadFrom (orphans[0].file, Session::LoadMode::recovery).wasOk());
    // The path comes from what the copy says about its owner. This test makes no such project
    // file, so recovery must not depend on finding one.
    EXPECT_EQ (recovered.file, juce::File ("/songs/demo.tarvellin"));
    EXPECT_TRUE (recovered.dirty);
    EXPECT_EQ (recovered.tree.getNumChildren(), 1);

    // A normal exit removes the copy even with unsaved changes.
    const auto untitledCopy = untitled.copyFile (folder);
    EXPECT_EQ (untitled.endNormally(), 0u);
    EXPECT_FALSE (untitledCopy.exists());
    orphans = store.findOrphaned();
    // Still listed: neither the earlier scan nor loading it for recovery used the copy up.
    ASSERT_EQ (orphans.size(), 1u);
    EXPECT_EQ (orphans[0].file, saved.copyFile (folder));
}

TEST (SafetyCopies, OrphansAreListedNewestFirstWithTheirProjectNames)
{
    TempFolder temp;
    const auto folder = temp.dir;

    // One file to put in the folder, with the age its modification time is set to.
    struct Left
    {
        const char* fileName;
        std::string content;
        int ageMinutes;
        const char* listedAs; // nullptr: not listed
    };
    // Makes the smallest copy that names an owner. The owner is put into the attribute as it is,
    // so it must not contain characters that XML wants escaped.
    const auto copyOf = [] (const char* owner)
    {
        return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SESSION masterGainDb=\"0.0\" "
                            "formatVersion=\"1\" safetyCopy=\"1\" safetyCopyOf=\"") +
               owner + "\"/>\r\n";
    };
    // The ages are out of step with the names and the table order, so only sorting by time gives
    // the expected list. Content that can not be parsed, or an owner that is not a usable absolute
    // path, costs a copy its project name but not its place in the list.
    const Left files[] = {
        { "safety-copy-aaaa.tarvellin", copyOf ("/home/me/songs/older.tarvellin"), 180, "older" },
        { "safety-copy-bbbb.tarvellin", copyOf (""), 60, "Untitled" },
        { "safety-copy-cccc.tarvellin", "this is not XML <<<", 120, "Untitled" },
        { "safety-copy-dddd.tarvellin", copyOf ("demo.tarvellin"), 30, "Untitled" }, // not an absolute path
        { "safety-copy-eeee.tarvellin", std::string ("<SESSION safetyCopyOf=\"/a/b\xff\xfe.tarvellin\"/>"), 20, "Untitled" },
        { "safety-copy-ffff.tarvellin",
          "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"&a;\">]><SESSION safetyCopyOf=\"/a/&a;.tarvellin\"/>",
          10, "Untitled" },
        { "safety-copy-.tarvellin", " ", 5, "Untitled" },
        { "SAFETY-COPY-gggg.TARVELLIN", copyOf ("/x/upper.tarvellin"), 1, "upper" }, // names match in any case
        { "safety-copy-hhhh.txt", copyOf ("/x/text.tarvellin"), 1, nullptr },
        { "other.tarvellin", copyOf ("/x/other.tarvellin"), 1, nullptr },
    };
    // Taken once, so the ages differ by whole minutes however long the writing takes. Listed
    // copies are at least four minutes apart, more than a file system's coarse time stamps could
    // mix up.
    const auto now = juce::Time::getCurrentTime();
    for (const auto& f : files)
    {
        const auto file = folder.getChildFile (f.fileName);
        // Written as raw bytes, because one entry holds bytes that are not valid UTF-8 and should
        // reach the disk unchanged.
        ASSERT_TRUE (file.replaceWithData (f.content.data(), f.content.size()));
        // Has to follow the write, which would set the time to the present again.
        file.setLastModificationTime (now - juce::RelativeTime::minutes (f.ageMinutes));
    }
    // A folder with a fitting name, and a fitting file one level down, must both stay off the
    // list: the scan takes plain files of the folder itself.
    folder.getChildFile ("safety-copy-folder.tarvellin").createDirectory();
    folder.getChildFile ("sub").getChildFile ("safety-copy-deep.tarvellin").create();

    Session session;
    SafetyCopyStore store (session, folder);
    const auto orphans = store.findOrphaned();

    // Ages in minutes from top to bottom: 1, 5, 10, 20, 30, 60, 120, 180.
    const std::vector<juce::String> expected { "SAFETY-COPY-gggg.TARVELLIN upper",
                                               "safety-copy-.tarvellin Untitled",
                                               "safety-copy-ffff.tarvellin Untitled",
                                               "safety-copy-eeee.tarvellin Untitled",
                                               "safety-copy-dddd.tarvellin Untitled",
                                               "safety-copy-bbbb.tarvellin Untitled",
                                               "safety-copy-cccc.tarvellin Untitled",
                                               "safety-copy-aaaa.tarvellin older" };
    EXPECT_EQ (namesOf (orphans), expected);
    for (size_t i = 1; i < orphans.size(); ++i)
        EXPECT_GE (orphans[i - 1].modified, orphans[i].modified);

    // Listing never removes anything.
    for (const auto& f : files)
        EXPECT_TRUE (folder.getChildFile (f.fileName).existsAsFile());

    // The run ID is cut out of the file name with case ignored, so SAFETY-COPY-gggg.TARVELLIN
    // gives gggg.
    for (const auto& o : orphans) // the lock files the scan made
        SafetyCopyStore::lockFileOf (o.file.getFileNameWithoutExtension().fromFirstOccurrenceOf ("-copy-", false, true))
            .deleteFile();
}

TEST (SafetyCopies, CopyContentRelativePathsAndRecoveryOfAnUntitledProject)
{
    TempFolder temp;
    const auto folder = temp.dir.getChildFile ("copies");
    const auto audio = temp.dir.getChildFile ("audio").getChildFile ("vocal.wav");
    audio.create();

    Session session;
    session.addTracks ({ audio.getFullPathName() });
    SafetyCopyStore store (session, folder);
    EXPECT_EQ (store.runId.length(), 32);
    EXPECT_EQ (store.runId, store.runId.toLowerCase());
    EXPECT_EQ (store.file, folder.getChildFile ("safety-copy-" + store.runId + ".tarvellin"));
    EXPECT_FALSE (store.written);
    EXPECT_EQ (store.lastCopyTime, 0);

    ASSERT_TRUE (store.needsCopy());
    // Taken just before the write and compared with "not less than", as both can fall within the
    // same millisecond.
    const auto before = juce::Time::currentTimeMillis();
    ASSERT_TRUE (store.writeCopy());
    EXPECT_TRUE (store.written);
    EXPECT_EQ (store.copiedChangeCount, session.changeCounter);
    EXPECT_GE (store.lastCopyTime, before);
    EXPECT_FALSE (store.needsCopy());

    const auto xml = juce::parseXML (store.file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->getBoolAttribute ("safetyCopy"));
    // Checked apart from the value, because reading an attribute that is missing also gives an
    // empty string. The untitled copy has to carry the attribute and leave it empty.
    EXPECT_TRUE (xml->hasAttribute ("safetyCopyOf"));
    EXPECT_EQ (xml->getStringAttribute ("safetyCopyOf"), "");
    EXPECT_EQ (xml->getIntAttribute ("formatVersion"), 1);
    // Never saved: paths are relative to the copy's own folder.
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("relativeFile"), "../audio/vocal.wav");
    EXPECT_FALSE (session.tree.hasProperty (ids::safetyCopy)); // the live tree is untouched

    Session recovered;
    ASSERT_TRUE (recovered.loadFrom (store.file, Session::LoadMode::recovery).wasOk());
    // Recovering work that was never saved leaves the session without a file. The copy's own path
    // must not become the project's path.
    EXPECT_EQ (recovered.file, juce::File());
    EXPECT_EQ (recovered.getDisplayName(), "Untitled");
    EXPECT_TRUE (recovered.dirty);
    // The relative path in the copy leads back to the same audio file when resolved from the
    // copy's folder.
    EXPECT_EQ (Session::getTrackFile (recovered.tree.getChild (0)), audio);

    // Opened the ordinary way, a copy can not redirect the next save.
    Session opened;
    ASSERT_TRUE (opened.loadFrom (store.file).wasOk());
    EXPECT_EQ (opened.file, store.file);

    // A saved project's copy names it and is relative to its folder.
    const auto project = temp.dir.getChildFile ("songs").getChildFile ("demo.tarvellin");
    project.getParentDirectory().createDirectory();
    ASSERT_TRUE (session.saveTo (project).wasOk());
    // Saving leaves the session with nothing to protect, so a new change has to come before
    // another copy is called for.
    makeDirty (session);
    ASSERT_TRUE (store.needsCopy());
    ASSERT_TRUE (store.writeCopy());
    const auto savedXml = juce::parseXML (store.file);
    ASSERT_NE (savedXml, nullptr);
    EXPECT_EQ (savedXml->getStringAttribute ("safetyCopyOf"), project.getFullPathName());
    EXPECT_EQ (savedXml->getChildElement (0)->getStringAttribute ("relativeFile"), "../audio/vocal.wav");
}

TEST (SafetyCopies, TimerWritesOncePerIntervalAndRemovesTheCopyAfterASave)
{
    TempFolder temp;
    Session session;
    SafetyCopyStore store (session, temp.dir);
    // A whole start time: a fractional one rounds t0 + 60000 - t0 below the interval now and then.
    const double t0 = std::floor (store.lastAttemptMs);
    // Intervals are counted from this value, so setting it fixes the start of the clock for the
    // whole test.
    store.lastAttemptMs = t0;

    store.update (t0 + 60000.0);
    EXPECT_FALSE (store.written) << "nothing to copy while clean";
    // When a resting tick must come back: never while clean.
    EXPECT_EQ (store.msUntilDue (t0 + 60000.0), -1.0);

    makeDirty (session);
    // The clean tick at t0 + 60000 did not count as an attempt: the interval still runs from t0,
    // and 60000 - 1000 leaves 59000.
    EXPECT_EQ (store.msUntilDue (t0 + 1000.0), 59000.0);
    store.update (t0 + 59999.0);
    EXPECT_FALSE (store.written) << "the first copy comes an interval after start";
    EXPECT_EQ (store.msUntilDue (t0 + 59999.0), 1.0);
    // The interval's end is included: at 59999 nothing happened, at exactly 60000 the copy starts.
    store.update (t0 + 60000.0);
    EXPECT_TRUE (store.isWriting());
    EXPECT_EQ (store.msUntilDue (t0 + 60000.0), 0.0) << "each tick until it is written";
    ASSERT_TRUE (store.finishCopy (true)); // written on the worker
    EXPECT_FALSE (store.isWriting());
    ASSERT_TRUE (store.written);
    EXPECT_TRUE (store.file.existsAsFile());

    // No new change: the next interval writes nothing.
    EXPECT_EQ (store.msUntilDue (t0 + 60050.0), -1.0) << "the copy holds the latest change";
    // Deleted behind the store's back, so that a needless write would show as the file coming
    // back.
    store.file.deleteFile();
    store.update (t0 + 120000.0);
    EXPECT_FALSE (store.file.exists());

    session.tree.setProperty (ids::gridBpm, 100.0, nullptr);
    // The tick at t0 + 120000 wrote nothing but did count as an attempt, unlike the one on the
    // clean session: 120000 + 60000 - 130000 is 50000.
    EXPECT_EQ (store.msUntilDue (t0 + 130000.0), 50000.0) << "an interval after the last attempt";
    store.update (t0 + 179999.0);
    EXPECT_FALSE (store.file.exists()) << "within an interval of the last attempt";
    store.update (t0 + 180000.0);
    store.finishCopy (true);
    EXPECT_TRUE (store.file.existsAsFile());
    EXPECT_EQ (store.copiedChangeCount, session.changeCounter);

    ASSERT_TRUE (session.saveTo (temp.dir.getChildFile ("song.tarvellin")).wasOk());
    // Zero and not -1, because the copy on disk is out of use and one more tick is needed to
    // delete it.
    EXPECT_EQ (store.msUntilDue (t0 + 180050.0), 0.0) << "saved: the copy goes at the next tick";
    // Only 50 ms after the last attempt: the interval limits writing, while removal does not wait
    // for it.
    store.update (t0 + 180050.0);
    EXPECT_FALSE (store.written);
    EXPECT_EQ (store.lastCopyTime, 0);
    EXPECT_FALSE (store.file.exists());
    EXPECT_EQ (store.msUntilDue (t0 + 180050.0), -1.0);
}

TEST (SafetyCopies, CopyWrittenOnTheWorkerHasTheBytesOfOneWrittenHere)
{
    TempFolder temp;
    Session session;
    // Set without saving, so the copy names an owner and has a folder to take relative paths from.
    // The folder is made next because a real save follows at the end.
    session.file = temp.dir.getChildFile ("songs/Song.tarvellin");
    ASSERT_TRUE (session.file.getParentDirectory().createDirectory().wasOk());
    for (int t = 0; t < 40; ++t)
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        track.setProperty (ids::file, temp.dir.getChildFile ("audio/take " + juce::String (t) + ".wav").getFullPathName(), nullptr);
        track.setProperty (ids::gainDb, -0.25 * t, nullptr);
        // Text beyond ASCII, an ampersand and quotes make the comparison cover encoding and
        // escaping as well as plain values.
        track.setProperty (ids::name, juce::String (juce::CharPointer_UTF8 ("\xeb\xb3\xb4\xec\xbb\xac & \"Lead\" ")) + juce::String (t), nullptr);
        appendRegions (track, 20);
        session.tree.appendChild (track, nullptr);
    }
    makeDirty (session);

    SafetyCopyStore store (session, temp.dir.getChildFile ("copies"));
    ASSERT_TRUE (store.writeCopy());
    juce::MemoryBlock here;
    ASSERT_TRUE (store.file.loadFileAsData (here));
    // Removed so that the bytes read later can only come from the worker's write.
    store.file.deleteFile();
    const auto copiedHere = store.copiedChangeCount;

    // The copy just written holds the latest change, so without a new one needsCopy would be
    // false.
    session.tree.setProperty (ids::gridBpm, 100.0, nullptr);
    ASSERT_TRUE (store.needsCopy());
    ASSERT_TRUE (store.startCopy());
    EXPECT_FALSE (store.startCopy()) << "one copy at a time";
    // Changes made while the worker writes are not in this copy.
    const auto changeAtStart = session.changeCounter;
    // The old values are kept so that the three edits below can be taken back afterwards.
    const auto gainAtStart = session.tree.getChild (0).getProperty (ids::gainDb);
    const auto nameAtStart = session.tree.getChild (1).getProperty (ids::name);
    // This handle keeps the piece alive after it is removed from its track, so the same piece can
    // go back in.
    auto piece = session.tree.getChild (2).getChild (0);
    session.tree.getChild (0).setProperty (ids::gainDb, 6.0, nullptr);
    session.tree.getChild (1).setProperty (ids::name, "Renamed", nullptr);
    session.tree.getChild (2).removeChild (0, nullptr);
    ASSERT_TRUE (store.finishCopy (true));
    EXPECT_TRUE (store.written);
    // The copy is credited with the count at its start. Crediting it with the count at its end
    // would hide the three later edits, and needsCopy would wrongly be false.
    EXPECT_EQ (store.copiedChangeCount, changeAtStart);
    EXPECT_NE (store.copiedChangeCount, copiedHere);
    EXPECT_TRUE (store.needsCopy());

    juce::MemoryBlock onWorker;
    ASSERT_TRUE (store.file.loadFileAsData (onWorker));
    // Undoes the three edits by hand. The change counter has moved on, but the content is what it
    // was at startCopy, so a copy written here must have the same bytes. Setting an existing
    // property keeps its position, so the attribute order holds too.
    session.tree.getChild (0).setProperty (ids::gainDb, gainAtStart, nullptr);
    session.tree.getChild (1).setProperty (ids::name, nameAtStart, nullptr);
    session.tree.getChild (2).addChild (piece, 0, nullptr);
    ASSERT_TRUE (store.writeCopy());
    juce::MemoryBlock again;
    ASSERT_TRUE (store.file.loadFileAsData (again));
    EXPECT_TRUE (onWorker == again) << onWorker.getSize() << " and " << again.getSize() << " bytes";
    EXPECT_FALSE (onWorker == here) << "the tempo changed in between";

    // A copy still being written when the work is saved is waited for and removed.
    session.tree.setProperty (ids::gridBpm, 90.0, nullptr);
    ASSERT_TRUE (store.startCopy());
    ASSERT_TRUE (session.saveTo (session.file).wasOk());
    // One millisecond after the attempt, far inside the interval, and with the worker's copy not
    // yet collected.
    store.update (store.lastAttemptMs + 1.0);
    EXPECT_FALSE (store.written);
    EXPECT_FALSE (store.file.exists());
}

// The snapshot of a large song is taken a slice a tick; a change between two
// slices begins it again, so the copy holds one state of the song, and after
// a run of changes on every tick it is taken at once.
TEST (SafetyCopies, ALargeSongIsTakenASliceATickAndHoldsOneStateOfIt)
{
    TempFolder temp;
    Session session;
    const int tracks = appendLargeSong (session);
    makeDirty (session);
    SafetyCopyStore store (session, temp.dir.getChildFile ("copies"));
    // Begins where the first copy is already due, so the very first tick takes a slice.
    double now = store.lastAttemptMs + SafetyCopyStore::copyIntervalMs;
    // One timer tick, 50 ms apart, that also waits for the worker. It gives true only when a
    // finished copy is on disk, and false while just part of the song has been taken.
    const auto tick = [&]
    {
        store.update (now);
        now += 50.0;
        return store.finishCopy (true) && store.written;
    };

    EXPECT_FALSE (tick()) << "the first slice holds part of the song";
    // Falls between the first and the second slice. The second tick therefore takes the first
    // slice anew, and the third completes the song.
    session.tree.getChild (tracks - 1).setProperty (ids::gainDb, -6.0, nullptr);
    const auto changed = session.changeCounter;
    EXPECT_FALSE (tick()) << "begun again with the change";
    ASSERT_TRUE (tick()) << "two slices";
    EXPECT_EQ (store.copiedChangeCount, changed);
    juce::MemoryBlock sliced, here;
    ASSERT_TRUE (store.file.loadFileAsData (sliced));
    ASSERT_TRUE (store.writeCopy());
    ASSERT_TRUE (store.file.loadFileAsData (here));
    EXPECT_TRUE (sliced == here) << sliced.getSize() << " and " << here.getSize() << " bytes";

    // A change on every tick: taken at once after the run of changes.
    now += SafetyCopyStore::copyIntervalMs;
    int ticks = 0;
    // The upper limit ends the loop even if no copy ever catches up with the changes.
    for (bool done = false; ! done && ticks <= SafetyCopyStore::maxSliceRestarts + 4; ++ticks)
    {
        session.tree.getChild (ticks % tracks).setProperty (ids::pan, 0.01 * ticks, nullptr);
        // An earlier copy is still marked as written, so the count is compared too: only a copy
        // that holds this tick's change ends the loop.
        done = tick() && store.copiedChangeCount == session.changeCounter;
    }
    // One tick begins the snapshot, maxSliceRestarts ticks begin it again and one more takes it
    // whole. With a limit of 3 that would be 1 + 3 + 1 = 5.
    EXPECT_EQ (ticks, SafetyCopyStore::maxSliceRestarts + 2);
    ASSERT_TRUE (store.file.loadFileAsData (sliced));
    ASSERT_TRUE (store.writeCopy());
    ASSERT_TRUE (store.file.loadFileAsData (here));
    EXPECT_TRUE (sliced == here);
}

// A take's start, its first written sample and its end each change the
// copy: a large song's copy is then taken a slice a tick as the timer takes
// it, never whole on the message thread, and always holds the take as it
// was last kept.
TEST (SafetyCopies, ATakesCopyIsTakenASliceATick)
{
    TempFolder temp;
    Session session;
    appendLargeSong (session);
    // Treats the freshly built song as clean, so that the take alone is the reason for a copy.
    session.dirty = false;
    SafetyCopyStore store (session, temp.dir.getChildFile ("copies"));
    // No interval is added here: the ticks below come 50 ms apart, so copies for a take are shown
    // not to wait for the interval.
    double now = store.lastAttemptMs;
    const auto tick = [&]
    {
        store.update (now += 50.0);
        store.finishCopy (true);
    };
    const juce::Identifier takeType ("TAKE_IN_PROGRESS"), startSample ("startSample");
    const auto takeAt = [&] (int start)
    {
        juce::ValueTree take (takeType);
        take.setProperty (startSample, start, nullptr);
        return take;
    };
    // The start the copy on disk holds; -1 without a take, -2 without a copy.
    const auto startOnDisk = [&]
    {
        const auto xml = juce::parseXML (store.file);
        if (xml == nullptr)
            return -2;
        const auto* take = xml->getChildByName (takeType);
        return take == nullptr ? -1 : take->getIntAttribute (startSample);
    };
    // Compares the sliced copy with one written whole on this thread. Both go to the same file, so
    // the sliced bytes have to be read before writeCopy replaces them.
    const auto sameAsWrittenHere = [&]
    {
        juce::MemoryBlock sliced, here;
        EXPECT_TRUE (store.file.loadFileAsData (sliced));
        EXPECT_TRUE (store.writeCopy());
        EXPECT_TRUE (store.file.loadFileAsData (here));
        return sliced == here;
    };

    // The call itself takes the first slice, without waiting for a tick, and the next tick
    // completes the copy.
    store.keepTake (takeAt (96000));
    EXPECT_EQ (startOnDisk(), -2) << "only the first slice is taken at the start";
    EXPECT_FALSE (store.holdsKeptTake());
    tick();
    ASSERT_TRUE (store.holdsKeptTake()) << "two slices";
    EXPECT_EQ (startOnDisk(), 96000) << "a clean song keeps a copy for the take";
    EXPECT_TRUE (sameAsWrittenHere());

    store.keepTake (takeAt (96480)); // the first sample placed
    // The earlier copy stays in place until the new one is complete, so there is a copy of the
    // take on disk throughout.
    EXPECT_EQ (startOnDisk(), 96000);
    tick();
    EXPECT_EQ (startOnDisk(), 96480);
    EXPECT_TRUE (store.holdsKeptTake());

    // The take became a track: the copy loses the take once the song is
    // copied without it.
    makeDirty (session);
    // An empty tree means that no take is running. As the song has unsaved changes, the copy is
    // made again without the take instead of being deleted.
    store.keepTake ({});
    EXPECT_EQ (startOnDisk(), 96480);
    tick();
    // With no take kept, a copy that holds none is the one that matches.
    EXPECT_TRUE (store.holdsKeptTake());
    EXPECT_EQ (startOnDisk(), -1);
    EXPECT_EQ (store.copiedChangeCount, session.changeCounter);
    EXPECT_TRUE (sameAsWrittenHere());

    // A take that ends with the song clean leaves no copy at all, at once.
    session.dirty = false;
    store.update (now += 50.0);
    store.keepTake (takeAt (0));
    tick();
    // A take may start at sample 0, which is why absence is reported as -1 or -2.
    ASSERT_EQ (startOnDisk(), 0);
    store.keepTake ({});
    // Gone within the keepTake call itself, with no tick in between.
    EXPECT_FALSE (store.file.exists());
}

TEST (SafetyCopies, ATakesCopyThatFailedIsTriedAgainOnceAnInterval)
{
    TempFolder temp;
    Session session;
    session.dirty = false;
    const auto folder = temp.dir.getChildFile ("copies");
    // A plain file at the folder's path keeps the folder from being created, so each write fails
    // until the file is removed.
    folder.replaceWithText ("in the way");
    SafetyCopyStore store (session, folder);
    double now = store.lastAttemptMs;
    const auto tick = [&] (double ms)
    {
        store.update (now += ms);
        store.finishCopy (true);
    };
    const juce::Identifier takeType ("TAKE_IN_PROGRESS");

    store.keepTake (juce::ValueTree (takeType));
    tick (50.0);
    EXPECT_FALSE (store.written);
    EXPECT_FALSE (store.holdsKeptTake()) << "no copy holds the take";
    // A result of -1 tells the timer that there is nothing to come back for, so a failed copy must
    // not give it.
    EXPECT_GE (store.msUntilDue (now), 0.0) << "a tick that rests would never try again";

    // The folder can be written again (room made, a mount back).
    ASSERT_TRUE (folder.deleteFile());
    // Up to 30 steps of a tenth of an interval, three intervals in all, which leaves room for a
    // retry that is due only after a full one.
    for (int i = 0; i < 30 && ! store.written; ++i)
        tick (SafetyCopyStore::copyIntervalMs / 10.0);
    ASSERT_TRUE (store.written) << "the take never got its copy";
    EXPECT_TRUE (store.holdsKeptTake());
    const auto xml = juce::parseXML (store.file);
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByName (takeType), nullptr);

    // While the folder stays unwritable, one attempt an interval at most.
    Session dirtySession;
    makeDirty (dirtySession);
    const auto blocked = temp.dir.getChildFile ("blocked");
    blocked.replaceWithText ("in the way");
    SafetyCopyStore failing (dirtySession, blocked);
    double at = failing.lastAttemptMs;
    failing.keepTake (juce::ValueTree (takeType));
    int attempts = 0;
    // Forty ticks of 50 ms make 2000 ms, a small part of the 60000 ms interval. Trying on each
    // tick would count up to 40 attempts.
    for (int i = 0; i < 40; ++i)
    {
        failing.update (at += 50.0);
        // Has to be read between the two calls, because finishCopy ends the writing state.
        attempts += failing.isWriting() ? 1 : 0;
        failing.finishCopy (true);
    }
    EXPECT_LE (attempts, 2);
    EXPECT_EQ (blocked.loadFileAsString(), "in the way");
}

TEST (SafetyCopies, NormalEndOfTheStoreDeletesOnlyItsOwnWrittenCopy)
{
    TempFolder temp;
    Session session;
    makeDirty (session);
    // Declared outside the block so that the paths outlive the store, whose destructor is what is
    // being tested.
    juce::File copy, lockFile;
    {
        SafetyCopyStore store (session, temp.dir);
        ASSERT_TRUE (store.writeCopy());
        copy = store.file;
        lockFile = SafetyCopyStore::lockFileOf (store.runId);
        EXPECT_TRUE (copy.existsAsFile());
        EXPECT_TRUE (lockFile.existsAsFile());
    }
    EXPECT_FALSE (copy.exists());
    EXPECT_FALSE (lockFile.exists());

    // A store that wrote nothing leaves a file of the same name alone.
    juce::File stranger;
    {
        SafetyCopyStore store (session, temp.dir);
        // The store has the name but has written nothing, so its destructor has no claim on a file
        // found there.
        stranger = store.file;
        stranger.replaceWithText ("someone else's");
    }
    EXPECT_TRUE (stranger.existsAsFile());

    // A run that ends with work not saved leaves its copy: one that holds a
    // take still running, and one the worker was still writing when the take
    // had ended.
    juce::ValueTree take ("TAKE_IN_PROGRESS");
    take.setProperty (ids::file, "/music/take 1.wav", nullptr);
    // The first pass leaves with the take still kept. The second ends the take first, which sets
    // the worker writing a copy without it, and leaves while that is under way.
    for (const bool ended : { false, true })
    {
        SCOPED_TRACE (ended);
        {
            SafetyCopyStore store (session, temp.dir);
            ASSERT_TRUE (store.writeCopy());
            store.keepTake (take);
            if (ended)
            {
                store.finishCopy (true);
                store.keepTake ({});
                ASSERT_TRUE (store.isWriting());
            }
            // Without this call the destructor would delete the copy, as the first part of the
            // test shows.
            store.leaveForNextStart();
            copy = store.file;
        }
        ASSERT_TRUE (copy.existsAsFile());
        // In the second pass the take must be gone from the file, which shows that the worker's
        // last copy reached the disk before the store ended.
        EXPECT_EQ (copy.loadFileAsString().contains ("take 1.wav"), ! ended);
        copy.deleteFile();
    }
}

TEST (SafetyCopies, BadFoldersFailQuietlyAndLoseNothing)
{
    TempFolder temp;
    const auto aFile = temp.dir.getChildFile ("plain file");
    aFile.replaceWithText ("keep me");

    struct Case
    {
        const char* name;
        juce::File folder;
    };
    // Four ways of having no usable folder; the last, an empty path, is how copies are switched
    // off.
    const Case cases[] = {
        { "the folder is a file", aFile },
        { "the folder lies under a file", aFile.getChildFile ("Safety copies") },
        { "the folder can not be made", juce::File ("/proc/tarvellin-safety-copies") },
        { "safety copies are off", juce::File() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Session session;
        makeDirty (session);
        SafetyCopyStore store (session, c.folder);
        EXPECT_FALSE (store.writeCopy());
        EXPECT_FALSE (store.written);
        // A failed write must leave the count, the time and the written flag as they were.
        // Otherwise the store would believe that the work is protected and stop trying.
        EXPECT_EQ (store.copiedChangeCount, 0);
        EXPECT_EQ (store.lastCopyTime, 0);
        EXPECT_TRUE (store.needsCopy());
        EXPECT_TRUE (store.findOrphaned().empty());
        store.update (store.lastAttemptMs + 60000.0); // no crash, no copy
        EXPECT_FALSE (store.written);
    }
    EXPECT_EQ (aFile.loadFileAsString(), "keep me");

    // A folder in the way of the copy file itself.
    Session session;
    makeDirty (session);
    SafetyCopyStore store (session, temp.dir);
    // A folder with the copy's exact name can not be replaced by a file. The write has to fail and
    // leave it standing.
    store.file.createDirectory();
    EXPECT_FALSE (store.writeCopy());
    EXPECT_TRUE (store.file.isDirectory());

    if (geteuid() != 0) // the superuser may write anywhere
    {
        const auto locked = temp.dir.getChildFile ("locked");
        locked.createDirectory();
        locked.setReadOnly (true, false);
        SafetyCopyStore lockedStore (session, locked);
        EXPECT_FALSE (lockedStore.writeCopy());
        locked.setReadOnly (false, false);
    }
}

TEST (SafetyCopies, FolderIsUnderTheUsersConfigurationFolderOrOff)
{
    const char* savedHome = std::getenv ("HOME");
    // Copied before HOME is changed, because setenv can make the text that getenv pointed to
    // invalid. The pointer itself then only tells whether HOME was set.
    const std::string home = savedHome != nullptr ? savedHome : "";
    TempFolder temp;

    setenv ("HOME", temp.dir.getFullPathName().toRawUTF8(), 1);
    // The answer follows HOME as it is at each call, so it can not be kept from an earlier one.
    EXPECT_EQ (SafetyCopyStore::folder(), temp.dir.getChildFile (".config/Tarvellin/Safety copies"));

    // A home that is not a path from the root would make the folder depend on
    // the working folder: copies are off instead.
    for (const char* bad : { "relative/home", "" })
    {
        setenv ("HOME", bad, 1);
        EXPECT_EQ (SafetyCopyStore::folder(), juce::File()) << '"' << bad << '"';
    }

    // The checks above use EXPECT, which does not return early, so HOME is put back even when one
    // fails. A HOME that was unset is unset again and not left empty.
    if (savedHome != nullptr)
        setenv ("HOME", home.c_str(), 1);
    else
        unsetenv ("HOME");
}
