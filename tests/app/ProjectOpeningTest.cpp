#include "MainWindowFixture.h"

#include "app/ProjectOpening.h"
#include "model/Identifiers.h"
#include "views/mixer/ChannelStrip.h"
#include "views/mixer/MixerViewAccess.h"

using testing_support::pumpMessagesUntil;

namespace
{
bool takesClicks (const juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return self && children;
}

// Tracks of every kind the loader repairs: a bus and a track routed to it,
// pieces, a file found through its relative path, a missing file, no name.
juce::File writeProject (const juce::File& folder, int plainTracks)
{
    folder.getChildFile ("audio").createDirectory();
    folder.getChildFile ("audio/found.wav").replaceWithText ("not really audio");
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\" masterGainDb=\"-2.5\" gridOn=\"1\">\n"
                       "  <TRACK id=\"b0000000000000000000000000000001\" isBus=\"1\" file=\"/x.wav\"/>\n"
                       "  <TRACK id=\"a0000000000000000000000000000001\" file=\"/moved/found.wav\" relativeFile=\"audio/found.wav\" "
                       "output=\"b0000000000000000000000000000001\">\n"
                       "    <REGION start=\"1.0\" offset=\"0.5\" length=\"2.0\"/>\n    <REGION start=\"4.0\" length=\"0\"/>\n  </TRACK>\n"
                       "  <TRACK id=\"a0000000000000000000000000000002\" file=\"/nowhere/gone.wav\" output=\"nobody\" gainDb=\"-6\"/>\n"
                       "  <NOT_A_TRACK/>\n");
    juce::MemoryOutputStream out;
    out << text;
    for (int t = 0; t < plainTracks; ++t)
        out << "  <TRACK id=\"" << juce::String::toHexString (0x10000000 + t).paddedLeft ('0', 32) << "\" file=\"/nowhere/take " << t
            << ".wav\" name=\"Take " << t << "\"/>\n";
    out << "</SESSION>\n";
    const auto file = folder.getChildFile ("Song.tarvellin");
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

struct CountingListener : Session::SongListener
{
    void songReplaced() override { ++count; }
    int count = 0;
};

// What an open leaves behind, apart from the tree.
struct After
{
    juce::File file;
    bool dirty;
    juce::int64 counterStep;
    bool canUndo;
    int songReplaced;
};
} // namespace

class ProjectOpeningTest : public MainWindowFixture
{
protected:
    static int countStrips (juce::Component& parent)
    {
        int count = 0;
        for (auto* child : parent.getChildren())
            count += dynamic_cast<ChannelStrip*> (child) != nullptr ? 1 : countStrips (*child);
        return count;
    }
};

// Batches of any size leave what one loadFrom leaves: the same tree, file,
// dirty flag, undo history, change count and one songReplaced.
TEST_F (ProjectOpeningTest, BatchesLeaveWhatOneLoadLeaves)
{
    const auto project = writeProject (home.dir, 20);
    for (const auto mode : { Session::LoadMode::project, Session::LoadMode::recovery })
        for (const auto& [batch, onThread] : { std::pair { 1, false }, { 3, false }, { 1000, false }, { 3, true }, { 1000, true } })
        {
            SCOPED_TRACE ("batch " + std::to_string (batch) + (onThread ? ", read on the thread" : ""));
            // Both start from the same edited song.
            auto edited = [] (Session& s)
            {
                s.addTracks ({ "/old/one.wav", "/old/two.wav" });
                s.tree.setProperty (ids::limiterOn, true, &s.undoManager);
            };
            Session reference, sliced;
            edited (reference);
            edited (sliced);
            CountingListener referenceCount, slicedCount;
            reference.addSongListener (&referenceCount);
            sliced.addSongListener (&slicedCount);

            const auto referenceBefore = reference.changeCounter;
            ASSERT_TRUE (reference.loadFrom (project, mode).wasOk());
            const After expected { reference.file, reference.dirty, reference.changeCounter - referenceBefore,
                                   reference.undoManager.canUndo(), referenceCount.count };

            ProjectOpening opening (sliced);
            opening.tracksPerBatch = batch;
            if (onThread)
                opening.readAtOnceBytes = 0;
            const auto slicedBefore = sliced.changeCounter;
            int done = 0;
            opening.start (project, mode, [&] (juce::Result r)
                           { done += r.wasOk() ? 1 : 100; });
            EXPECT_EQ (opening.isOpening(), batch < 23 || onThread) << "a small project that fits one batch opens at once";
            pumpMessagesUntil ([&]
                               { return ! opening.isOpening(); });
            ASSERT_EQ (done, 1);
            EXPECT_FALSE (sliced.isReplacing());
            EXPECT_TRUE (sliced.tree.isEquivalentTo (reference.tree));
            EXPECT_EQ (sliced.tree.getNumChildren(), 23);
            EXPECT_EQ (sliced.file, expected.file);
            EXPECT_EQ (sliced.dirty, expected.dirty);
            EXPECT_EQ (sliced.changeCounter - slicedBefore, expected.counterStep);
            EXPECT_EQ (sliced.undoManager.canUndo(), expected.canUndo);
            EXPECT_EQ (slicedCount.count, expected.songReplaced);
            reference.removeSongListener (&referenceCount);
            sliced.removeSongListener (&slicedCount);
        }
}

// A failed open, read at once or on the thread, is reported and leaves the
// song as it was.
TEST_F (ProjectOpeningTest, AFailedOpenLeavesTheSong)
{
    const auto notAProject = home.dir.getChildFile ("notes.tarvellin");
    notAProject.replaceWithText ("just some words");
    for (const auto& file : { home.dir.getChildFile ("missing.tarvellin"), notAProject })
        for (const bool onThread : { false, true })
        {
            SCOPED_TRACE (file.getFileName() + (onThread ? " on the thread" : ""));
            Session session;
            session.addTracks ({ "/old/one.wav" });
            const auto before = session.tree.createCopy();
            ProjectOpening opening (session);
            if (onThread)
                opening.readAtOnceBytes = -1;
            juce::String failure;
            opening.start (file, Session::LoadMode::project, [&] (juce::Result r)
                           { failure = r.getErrorMessage(); });
            EXPECT_EQ (opening.isOpening(), onThread);
            pumpMessagesUntil ([&]
                               { return ! opening.isOpening(); });
            EXPECT_TRUE (failure.isNotEmpty());
            EXPECT_TRUE (session.tree.isEquivalentTo (before));
            EXPECT_TRUE (session.undoManager.canUndo());
            EXPECT_FALSE (session.isReplacing());
        }
}

// An opening given up while its file is read (the window closed) leaves the
// song as it was.
TEST_F (ProjectOpeningTest, AnOpeningGivenUpWhileReadingLeavesTheSong)
{
    const auto project = writeProject (home.dir, 5000);
    Session session;
    session.addTracks ({ "/old/one.wav" });
    const auto before = session.tree.createCopy();
    bool done = false;
    {
        ProjectOpening opening (session);
        opening.readAtOnceBytes = 0;
        opening.start (project, Session::LoadMode::project, [&] (juce::Result)
                       { done = true; });
        ASSERT_TRUE (opening.isOpening());
    }
    testing_support::pumpPendingMessages();
    EXPECT_FALSE (done);
    EXPECT_TRUE (session.tree.isEquivalentTo (before));
    EXPECT_FALSE (session.isReplacing());
}

// In the window: the pages show the opened song once it is in place, with
// no undo history, as after one load.
TEST_F (ProjectOpeningTest, TheWindowOpensAProjectInBatches)
{
    auto& m = openWindow();
    const auto project = writeProject (home.dir, 40);
    Session reference;
    ASSERT_TRUE (reference.loadFrom (project).wasOk());

    inside (m).opening().tracksPerBatch = 4;
    m.loadProject (project);
    ASSERT_TRUE (inside (m).opening().isOpening());
    pumpMessagesUntil ([&]
                       { return ! inside (m).opening().isOpening(); });
    const auto& session = inside (m).session();
    EXPECT_TRUE (session.tree.isEquivalentTo (reference.tree));
    EXPECT_EQ (session.file, project);
    EXPECT_FALSE (session.dirty);
    EXPECT_FALSE (session.undoManager.canUndo());
    EXPECT_EQ (inside (m).lastFolder(), home.dir.getFullPathName());
    // A place in the row for every track; components only for those in view.
    MixerViewTestAccess mixer (inside (m).mixerView());
    EXPECT_EQ (mixer.rowSize(), 43u);
    EXPECT_FALSE (mixer.strips().empty());
    EXPECT_EQ (countStrips (inside (m).mixerView()), (int) mixer.strips().size());
    EXPECT_TRUE (takesClicks (m)) << "clicks reach the window again";
}

// Messages posted during an open, a quit among them, are handled between
// two batches: each turn of the loop moves at most one batch, whatever the
// machine's speed. A quit then ends the window without a question and
// without a safety copy of the half-opened song.
TEST_F (ProjectOpeningTest, AQuitDuringALargeOpenIsHandledBetweenBatches)
{
    auto& m = openWindow();
    const int tracks = 5000;
    const auto project = writeProject (home.dir, tracks);
    inside (m).session().addTracks ({ "/old/one.wav" }); // unsaved work the user gave up

    auto& opening = inside (m).opening();
    opening.tracksPerBatch = 100;
    opening.readAtOnceBytes = 0;
    m.loadProject (project);
    ASSERT_TRUE (opening.isOpening());
    EXPECT_FALSE (takesClicks (m));

    // Turn by turn until the first batch is in.
    const auto& tree = inside (m).session().tree;
    while (opening.isOpening() && ! inside (m).session().isReplacing())
        juce::dispatchNextMessageOnSystemQueue (false);
    ASSERT_TRUE (opening.isOpening());
    const int movedBefore = tree.getNumChildren();
    EXPECT_EQ (movedBefore, 100);

    int tracksWhenHandled = -1;
    bool quitCalled = false;
    juce::MessageManager::callAsync ([&]
                                     {
                                         tracksWhenHandled = tree.getNumChildren();
                                         m.confirmQuit ([&]
                                                        { quitCalled = true; }); });
    juce::dispatchNextMessageOnSystemQueue (false);
    if (tracksWhenHandled < 0)
        juce::dispatchNextMessageOnSystemQueue (false);
    EXPECT_GE (tracksWhenHandled, movedBefore);
    EXPECT_LE (tracksWhenHandled, movedBefore + 100) << "handled after more than one batch";
    EXPECT_TRUE (quitCalled);
    EXPECT_FALSE (inside (m).discardQuestionShowing());
    EXPECT_TRUE (opening.isOpening());

    // What closing the window does at exit.
    const auto copies = home.dir.getChildFile (".config/Tarvellin/Safety copies");
    closeWindow();
    EXPECT_EQ (copies.findChildFiles (juce::File::findFiles, false, "*.tarvellin").size(), 0);
}
