#include "EditFixture.h"

#include "ui/Palette.h"

using testing_support::pumpMessagesUntil;
using testing_support::pumpPendingMessages;
using testing_support::settleMessages;

namespace
{
// Holds the view's one pool thread until opened, so the jobs queued behind
// it wait.
struct GateJob : juce::ThreadPoolJob
{
    GateJob()
        : juce::ThreadPoolJob ("gate")
    {
    }
    JobStatus runJob() override
    {
        running = true;
        while (! open && ! shouldExit())
            juce::Thread::sleep (1);
        return jobHasFinished;
    }
    std::atomic<bool> open { false }, running { false };
};

GateJob* closeGate (RestingPool& pool)
{
    auto* gate = new GateJob();
    pool.addJob (gate, true);
    while (! gate->running)
        juce::Thread::sleep (1);
    return gate;
}

bool hasAlertWindow()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            return true;
    return false;
}
} // namespace

TEST_F (EditFixture, LanesFollowTheTracksButNeverBuses)
{
    show();
    const auto none = temp.dir.getChildFile ("missing.wav");
    std::vector<juce::ValueTree> tracks;
    for (int i = 0; i < 10; ++i)
        tracks.push_back (addTrack ("T" + juce::String (i), none, i == 3));
    settleMessages();
    ASSERT_EQ (in().lanes.size(), 9u) << "no lane for the bus";
    EXPECT_EQ (view->findLane (Session::getTrackId (tracks[3])), nullptr);
    // Colours by position among the lanes, not among the tracks.
    for (size_t p = 0; p < in().lanes.size(); ++p)
        EXPECT_EQ (in().lanes[p].colour, palette::laneColours[p & 7]) << p;
    EXPECT_EQ (in().lanes[3].id, Session::getTrackId (tracks[4]));

    // A track turned into a bus loses its lane; back again, it has one.
    tracks[5].setProperty (ids::isBus, true, &session.undoManager);
    settleMessages();
    EXPECT_EQ (view->findLane (Session::getTrackId (tracks[5])), nullptr);
    EXPECT_EQ (in().lanes.size(), 8u);
    session.undoManager.undo();
    settleMessages();
    EXPECT_NE (view->findLane (Session::getTrackId (tracks[5])), nullptr);

    // Reordered tracks reorder the lanes.
    session.tree.moveChild (0, 9, &session.undoManager);
    settleMessages();
    EXPECT_EQ (in().lanes.back().id, Session::getTrackId (tracks[0]));

    // A failed load shows as such in the runtime; the lane stays without clip.
    ASSERT_TRUE (waitForLoads());
    EXPECT_EQ (in().lanes[0].clip, nullptr);
}

TEST_F (EditFixture, RebuildsKeepClipsAndPeaksByTrackId)
{
    show();
    auto a = addLoadedTrack ("A", 3.0);
    auto b = addLoadedTrack ("B", 4.0, 1);
    ASSERT_TRUE (waitForPeaks());
    const auto clipA = view->findLane (Session::getTrackId (a))->clip;
    const auto peaksA = view->findLane (Session::getTrackId (a))->peaks;
    const auto peaksB = view->findLane (Session::getTrackId (b))->peaks;
    ASSERT_NE (peaksA, nullptr);

    // Another track, a reorder and a controller change message: the same objects.
    addLoadedTrack ("C", 2.0);
    session.tree.moveChild (0, 2, &session.undoManager);
    settleMessages();
    view->refreshClips();
    EXPECT_EQ (view->findLane (Session::getTrackId (a))->clip, clipA);
    EXPECT_EQ (view->findLane (Session::getTrackId (a))->peaks, peaksA);
    EXPECT_EQ (view->findLane (Session::getTrackId (b))->peaks, peaksB);
    ASSERT_TRUE (waitForPeaks());
}

TEST_F (EditFixture, ThePieceSelectionSurvivesTheViewsOwnWritesAndNewTracksNotOthersEdits)
{
    show();
    auto a = addLoadedTrack ("A", 6.0);
    auto b = addLoadedTrack ("B", 6.0);
    const auto idA = Session::getTrackId (a);
    auto* lane = view->findLane (idA);
    ASSERT_NE (lane, nullptr);

    view->selectPiece (idA, 1);
    EXPECT_TRUE (in().deleteButton.isEnabled());
    writePiecesAsTheView (a, { Piece { 0, 0, 2, 0, 0 }, Piece { 3, 3, 3, 0, 0 } }, "Split");
    settleMessages();
    EXPECT_EQ (in().selectedPieceTrack, idA);
    EXPECT_EQ (in().selectedPieceIndex, 1);

    addLoadedTrack ("C", 1.0);
    settleMessages();
    EXPECT_EQ (in().selectedPieceIndex, 1) << "an added track keeps it";

    // Another track's pieces change: nothing happens to this selection.
    session.undoManager.beginNewTransaction ("Move piece");
    PieceList::write (b, { Piece { 1, 0, 5, 0, 0 } }, &session.undoManager);
    settleMessages();
    EXPECT_EQ (in().selectedPieceIndex, 1);

    // Undo of the selected track's pieces: the index may point elsewhere now.
    session.undoManager.undo(); // the move of B
    session.undoManager.undo(); // track C
    EXPECT_EQ (in().selectedPieceIndex, 1);
    session.undoManager.undo(); // the split of A
    EXPECT_EQ (in().selectedPieceIndex, -1);
    EXPECT_TRUE (in().selectedPieceTrack.isEmpty());
    EXPECT_FALSE (in().deleteButton.isEnabled());

    // A removed track takes the selection with its lane.
    view->selectPiece (idA, 0);
    session.tree.removeChild (a, &session.undoManager);
    settleMessages();
    EXPECT_EQ (in().selectedPieceIndex, -1);
}

TEST_F (EditFixture, UndoingAMoveThatReorderedThePiecesDropsTheSelection)
{
    show();
    auto a = addLoadedTrack ("A", 10.0);
    const auto id = Session::getTrackId (a);
    writePiecesAsTheView (a, { Piece { 0, 0, 2, 0, 0 }, Piece { 3, 3, 2, 0, 0 } }, "Split");
    // The first piece moved past the second: the same two nodes, sorted again.
    writePiecesAsTheView (a, { Piece { 3, 3, 2, 0, 0 }, Piece { 6, 0, 2, 0, 0 } }, "Move piece");
    view->selectPiece (id, 1);
    settleMessages();

    // Undo changes only the nodes' values; index 1 is the other piece again.
    session.undoManager.undo();
    settleMessages();
    EXPECT_EQ (in().selectedPieceIndex, -1);

    view->deleteSelectedPiece();
    const auto pieces = readPieces (a);
    ASSERT_EQ (pieces.size(), 2u);
    EXPECT_DOUBLE_EQ (pieces[0].start, 0.0);
    EXPECT_DOUBLE_EQ (pieces[1].start, 3.0);
}

TEST_F (EditFixture, ALaneModeTabClearsBothSelectionsButKeepsTheRange)
{
    show();
    auto a = addLoadedTrack ("A", 6.0);
    const auto id = Session::getTrackId (a);
    view->selectPiece (id, 0);
    view->selectPoint (id, 2);
    in().rangeStart = 1.0;
    in().rangeEnd = 2.0;
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Pan"));
    pumpPendingMessages();
    EXPECT_EQ (in().laneMode, 2);
    EXPECT_EQ (view->currentLineType(), 1);
    EXPECT_EQ (in().selectedPieceIndex, -1);
    EXPECT_EQ (in().selectedPointIndex, -1);
    EXPECT_TRUE (view->getRange().hasRange());
    EXPECT_TRUE (in().hint.getSourceText().startsWith ("Click the line"));
    EXPECT_FALSE (in().modeTabs[0].getToggleState());
}

TEST_F (EditFixture, TenTracksLoadingShowTheirWaveformsOneAfterAnother)
{
    show();
    juce::StringArray ids;
    for (int i = 0; i < 10; ++i)
        ids.add (Session::getTrackId (addTrack ("T" + juce::String (i), writeWav ("t" + juce::String (i), 2.0 + i * 0.1))));

    auto withPeaks = [&]
    {
        int n = 0;
        for (const auto& lane : in().lanes)
            n += lane.peaks != nullptr ? 1 : 0;
        return n;
    };
    // Every arrival adds one lane's waveform; none is ever taken away.
    std::vector<int> seen { withPeaks() };
    testing_support::pumpMessagesUntil ([&]
                                        {
                                            if (withPeaks() != seen.back())
                                                seen.push_back (withPeaks());
                                            return allLoaded() && allPeaks(); });
    ASSERT_TRUE (allPeaks());
    EXPECT_EQ (seen.back(), 10);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT (seen[i], seen[i - 1]);
    for (const auto& lane : in().lanes)
        EXPECT_EQ (lane.peaks->clip, lane.clip);
}

TEST_F (EditFixture, ResultsForARemovedTrackOrAReplacedClipAreDropped)
{
    show();
    auto gone = addTrack ("Gone", writeWav ("gone", 3.0));
    auto replaced = addTrack ("Replaced", writeWav ("replaced", 3.0));
    auto* gate = closeGate (in().pool);
    ASSERT_TRUE (waitForLoads());
    settleMessages();
    const auto replacedId = Session::getTrackId (replaced);
    const auto firstClip = view->findLane (replacedId)->clip;
    ASSERT_NE (firstClip, nullptr);
    EXPECT_EQ (in().pool.getNumJobs(), 3) << "the gate and two peaks jobs";

    // While their jobs wait: one track goes, the other is loaded again at
    // another rate (a new clip object).
    session.tree.removeChild (gone, &session.undoManager);
    controller.setSampleRate (44100.0);
    testing_support::pumpMessagesUntil ([&]
                                        {
                                            auto* lane = view->findLane (replacedId);
                                            return lane != nullptr && lane->clip != nullptr && lane->clip != firstClip; });
    ASSERT_NE (view->findLane (replacedId)->clip, firstClip);
    testing_support::pumpMessagesUntil ([this]
                                        { return in().lanes.size() == 1; });
    EXPECT_EQ (in().pool.getNumJobs(), 2) << "the gate and the new clip's job: the other two went unrun";
    gate->open = true;

    ASSERT_TRUE (waitForPeaks());
    settleMessages();
    ASSERT_EQ (in().lanes.size(), 1u);
    const auto& lane = in().lanes[0];
    EXPECT_EQ (lane.peaks->clip, lane.clip) << "the peaks of the new clip, never the old";
    EXPECT_EQ (lane.clip->sampleRate, 44100.0);
}

TEST_F (EditFixture, TempoDetectionRefusesWithAMessageAndTheViewGoingMidwayShowsNothing)
{
    show();
    auto shortTrack = addLoadedTrack ("Short", 9.0);
    auto longTrack = addLoadedTrack ("Long", 60.0);
    ASSERT_TRUE (waitForPeaks());

    // Nothing selected, then a track too short: a message, no job.
    view->detectTempo();
    ASSERT_TRUE (in().messageBox.isOpen());
    EXPECT_EQ (in().messageBox.get()->getName(), "Detect tempo");
    selection.select (Session::getTrackId (shortTrack));
    view->detectTempo();
    ASSERT_TRUE (in().messageBox.isOpen());
    const auto text = in().messageBox.get()->getDescription();
    EXPECT_TRUE (text.contains ("Short is too short to find its tempo: it needs at least 10 seconds.")) << text;
    EXPECT_FALSE (in().tempoJobRunning);
    in().messageBox.close();

    // A long track: the job runs; the view goes while it runs.
    auto* gate = closeGate (in().pool);
    selection.select (Session::getTrackId (longTrack));
    view->detectTempo();
    EXPECT_TRUE (in().tempoJobRunning);
    EXPECT_FALSE (in().detectButton.isEnabled());
    view->detectTempo(); // a second click does nothing
    EXPECT_EQ (in().pool.getNumJobs(), 2);
    gate->open = true;
    pumpMessagesUntil ([&]
                       { return in().pool.getNumJobs() <= 1; });
    view.reset();
    settleMessages (5);
    EXPECT_FALSE (hasAlertWindow());
}
