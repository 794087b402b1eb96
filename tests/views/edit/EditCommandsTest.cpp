#include "EditFixture.h"

#include "views/edit/PieceOps.h"

using testing_support::pumpMessagesUntil;
using testing_support::settleMessages;

namespace
{
// The names of the undo steps, oldest first.
juce::StringArray undoNames (const juce::UndoManager& undo)
{
    juce::StringArray names;
    for (const auto& name : undo.getUndoDescriptions())
        names.insert (0, name);
    return names;
}

struct Span
{
    double start, length;
};

// The pieces as the lane plays them (a track never edited has one, the whole file).
void expectPieces (EditView& view, const juce::ValueTree& track, std::initializer_list<Span> expected)
{
    const auto* lane = view.findLane (Session::getTrackId (track));
    ASSERT_NE (lane, nullptr);
    const auto pieces = view.lanePieces (*lane);
    ASSERT_EQ (pieces.size(), expected.size()) << Session::getTrackId (track);
    size_t i = 0;
    for (const auto& e : expected)
    {
        EXPECT_NEAR (pieces[i].start, e.start, 1e-6) << "piece " << i;
        EXPECT_NEAR (pieces[i].length, e.length, 1e-6) << "piece " << i;
        ++i;
    }
}
} // namespace

// Three loaded 20-second tracks on a running device, so the engine knows the
// song's length and obeys seeks.
class EditCommands : public EditFixture
{
public:
    void SetUp() override
    {
        device = openDevice();
        ASSERT_NE (device, nullptr);
        show();
        for (auto* name : { "Vocal", "Guitar", "Bass" })
            tracks.push_back (addLoadedTrack (name, 20.0));
        pumpMessagesUntil ([this]
                           { return in().engine.songLengthSeconds() > 19.0; });
        ASSERT_NEAR (in().engine.songLengthSeconds(), 20.0, 1e-3);
        history = undoNames (session.undoManager).size();
    }

    void playheadAt (double seconds)
    {
        view->setPlayhead (seconds);
        ASSERT_NEAR (in().engine.position(), seconds, 1e-9);
    }

    // The steps added since SetUp.
    juce::StringArray newSteps()
    {
        auto names = undoNames (session.undoManager);
        names.removeRange (0, history);
        return names;
    }

    juce::String id (int i) const { return Session::getTrackId (tracks[(size_t) i]); }

    virtualaudio::Device* device = nullptr;
    std::vector<juce::ValueTree> tracks;
    int history = 0;
};

TEST_F (EditCommands, SplitCutsTheSelectedTrackOrEveryTrackInOneStep)
{
    // At a piece's start nothing is cut and no step appears.
    selection.select (id (0));
    playheadAt (0.0);
    view->splitAtPlayhead (false);
    expectPieces (*view, tracks[0], { { 0.0, 20.0 } });
    EXPECT_TRUE (newSteps().isEmpty());

    // S cuts only the selected track and clears the piece selection.
    playheadAt (5.0);
    view->selectPiece (id (0), 0);
    view->splitAtPlayhead (false);
    expectPieces (*view, tracks[0], { { 0.0, 5.0 }, { 5.0, 15.0 } });
    expectPieces (*view, tracks[1], { { 0.0, 20.0 } });
    EXPECT_EQ (in().selectedPieceIndex, -1);
    EXPECT_EQ (newSteps(), juce::StringArray ({ "Cut" }));

    // Shift+S cuts all three in one step; one undo brings all three back.
    playheadAt (12.0);
    view->splitAtPlayhead (true);
    expectPieces (*view, tracks[0], { { 0.0, 5.0 }, { 5.0, 7.0 }, { 12.0, 8.0 } });
    expectPieces (*view, tracks[1], { { 0.0, 12.0 }, { 12.0, 8.0 } });
    expectPieces (*view, tracks[2], { { 0.0, 12.0 }, { 12.0, 8.0 } });
    EXPECT_EQ (newSteps(), juce::StringArray ({ "Cut", "Cut" }));
    session.undoManager.undo();
    expectPieces (*view, tracks[0], { { 0.0, 5.0 }, { 5.0, 15.0 } });
    expectPieces (*view, tracks[1], { { 0.0, 20.0 } });
    expectPieces (*view, tracks[2], { { 0.0, 20.0 } });

    // "Split here" of the region menu cuts at the clicked time.
    view->splitPieceAt (id (2), 3.25);
    expectPieces (*view, tracks[2], { { 0.0, 3.25 }, { 3.25, 16.75 } });
}

TEST_F (EditCommands, CutThenPasteTwiceLaysCopiesEndToEndOnTheSameTrack)
{
    PieceList pieces { Piece { 0.0, 0.0, 4.0, 0.5, 0.5 }, Piece { 10.0, 10.0, 10.0, 0.0, 0.0 } };
    writePiecesAsTheView (tracks[0], pieces, "Setup");
    history = undoNames (session.undoManager).size();
    selection.select (id (1));

    // A copy makes no step.
    view->selectPiece (id (0), 0);
    view->copySelectedPiece (false);
    EXPECT_TRUE (in().hasClipboard);
    EXPECT_TRUE (newSteps().isEmpty());

    view->copySelectedPiece (true);
    expectPieces (*view, tracks[0], { { 10.0, 10.0 } });
    EXPECT_EQ (in().selectedPieceIndex, -1);

    playheadAt (4.0);
    view->pasteAtPlayhead();
    expectPieces (*view, tracks[0], { { 4.0, 4.0 }, { 10.0, 10.0 } });
    EXPECT_EQ (selection.selectedId, id (0));
    EXPECT_EQ (in().selectedPieceTrack, id (0));
    EXPECT_EQ (in().selectedPieceIndex, 0);
    settleMessages();
    EXPECT_NEAR (in().engine.position(), 8.0, 1e-9);

    // The second copy lies right after the first and trims the piece under it.
    view->pasteAtPlayhead();
    expectPieces (*view, tracks[0], { { 4.0, 4.0 }, { 8.0, 4.0 }, { 12.0, 8.0 } });
    EXPECT_EQ (in().selectedPieceIndex, 1);
    const auto second = readPieces (tracks[0])[1];
    EXPECT_NEAR (second.offset, 0.0, 1e-9);
    EXPECT_NEAR (second.fadeIn, 0.5, 1e-9);
    settleMessages();
    EXPECT_NEAR (in().engine.position(), 12.0, 1e-9);
    EXPECT_EQ (newSteps(), juce::StringArray ({ "Cut piece", "Paste", "Paste" }));
}

TEST_F (EditCommands, APastePastTheSongsEndLengthensTheSongBeforeThePlayheadMoves)
{
    view->selectPiece (id (1), 0);
    view->copySelectedPiece (false);
    playheadAt (20.0);
    view->pasteAtPlayhead();
    expectPieces (*view, tracks[1], { { 0.0, 20.0 }, { 20.0, 20.0 } });
    settleMessages();
    EXPECT_NEAR (in().engine.songLengthSeconds(), 40.0, 1e-3);
    EXPECT_NEAR (in().engine.position(), 40.0, 1e-3);
}

TEST_F (EditCommands, DuplicateRemoveFadesAndFadesThatDoNotFit)
{
    // A 4-second piece with 3 s + 3 s fades, copied: the fades shrink together.
    PieceList pieces { Piece { 1.0, 1.0, 4.0, 3.0, 3.0 }, Piece { 6.0, 6.0, 10.0, 0.0, 0.0 } };
    writePiecesAsTheView (tracks[0], pieces, "Setup");
    history = undoNames (session.undoManager).size();
    selection.select (id (2));
    playheadAt (15.0);

    view->selectPiece (id (0), 0);
    view->duplicateSelectedPiece();
    // The copy goes at 5 s and trims the piece after it to start at 9 s.
    expectPieces (*view, tracks[0], { { 1.0, 4.0 }, { 5.0, 4.0 }, { 9.0, 7.0 } });
    const auto copy = readPieces (tracks[0])[1];
    EXPECT_NEAR (copy.fadeIn, 2.0, 1e-9);
    EXPECT_NEAR (copy.fadeOut, 2.0, 1e-9);
    EXPECT_EQ (in().selectedPieceIndex, 1);
    // Neither the playhead nor the selected channel changes.
    EXPECT_NEAR (in().engine.position(), 15.0, 1e-9);
    EXPECT_EQ (selection.selectedId, id (2));

    view->removeFades();
    EXPECT_EQ (readPieces (tracks[0])[1].fadeIn, 0.0);
    EXPECT_EQ (readPieces (tracks[0])[1].fadeOut, 0.0);
    EXPECT_EQ (in().selectedPieceIndex, 1); // the selection stays
    EXPECT_EQ (newSteps(), juce::StringArray ({ "Duplicate", "Remove fades" }));
}

TEST_F (EditCommands, DeleteWithAStaleIndexOnlyClearsTheSelectionAndTheLastPieceLeavesNone)
{
    view->selectPiece (id (0), 3);
    view->deleteSelectedPiece();
    EXPECT_EQ (in().selectedPieceIndex, -1);
    expectPieces (*view, tracks[0], { { 0.0, 20.0 } });
    EXPECT_TRUE (newSteps().isEmpty());

    // The track's only piece goes; the file never comes back on its own.
    view->selectPiece (id (0), 0);
    view->deleteSelectedPiece();
    EXPECT_TRUE (hasEditedPieces (tracks[0]));
    EXPECT_TRUE (readPieces (tracks[0]).empty());
    EXPECT_TRUE (view->lanePieces (*view->findLane (id (0))).empty());
    EXPECT_EQ (newSteps(), juce::StringArray ({ "Delete piece" }));

    // The engine plays nothing of it: with the other two muted, silence.
    tracks[1].setProperty (ids::mute, true, nullptr);
    tracks[2].setProperty (ids::mute, true, nullptr);
    settleMessages();
    engine.play();
    std::vector<std::vector<float>> out;
    device->pump (48000, &out);
    float peak = 0.0f;
    for (const auto& channel : out)
        for (float s : channel)
            peak = std::max (peak, std::abs (s));
    EXPECT_EQ (peak, 0.0f);

    // Undo brings the piece back.
    session.undoManager.undo();
    expectPieces (*view, tracks[0], { { 0.0, 20.0 } });
}

TEST_F (EditCommands, PointsAndLinesAreRemovedAsNamedSteps)
{
    auto& undo = session.undoManager;
    tracks[0].setProperty (ids::autoVolume, "1.000000:-6.0000;4.000000:0.0000", &undo);
    tracks[1].setProperty (ids::autoPan, "2.000000:0.5000", &undo);
    history = undoNames (undo).size();

    // In Pieces mode the point command does nothing.
    view->selectPoint (id (0), 0);
    view->removeSelectedPoint();
    EXPECT_TRUE (tracks[0].hasProperty (ids::autoVolume));

    in().modeTabs[1].triggerClick();
    testing_support::pumpPendingMessages();
    ASSERT_EQ (in().laneMode, 1);

    // A stale index removes nothing and clears the selection.
    view->selectPoint (id (0), 5);
    view->removeSelectedPoint();
    EXPECT_EQ (in().selectedPointIndex, -1);
    EXPECT_EQ (newSteps().size(), 0);

    view->selectPoint (id (0), 0);
    view->removeSelectedPoint();
    EXPECT_EQ (tracks[0][ids::autoVolume].toString(), "4.000000:0.0000");
    view->selectPoint (id (0), 0);
    view->removeSelectedPoint();
    EXPECT_FALSE (tracks[0].hasProperty (ids::autoVolume)); // no line at all

    // The line of the current mode goes: in Pan mode the pan line.
    in().modeTabs[2].triggerClick();
    testing_support::pumpPendingMessages();
    view->removeLine (id (1));
    EXPECT_FALSE (tracks[1].hasProperty (ids::autoPan));
    EXPECT_EQ (newSteps(), juce::StringArray ({ "Remove point", "Remove point", "Remove line" }));
}

TEST_F (EditCommands, AnotherEditOfTheLineClearsThePointSelection)
{
    auto& undo = session.undoManager;
    in().modeTabs[1].triggerClick();
    testing_support::pumpPendingMessages();
    tracks[0].setProperty (ids::autoVolume, "1.000000:-6.0000;4.000000:0.0000", nullptr);
    undo.beginNewTransaction ("Line");
    tracks[0].setProperty (ids::autoVolume, "0.500000:-3.0000;1.000000:-6.0000;4.000000:0.0000", &undo);

    // The point at 1 s selected; an undo takes the earlier point away, so
    // index 1 would now be the point at 4 s.
    view->selectPoint (id (0), 1);
    undo.undo();
    EXPECT_EQ (view->getRange().selectedPoint, -1);
    view->removeSelectedPoint();
    EXPECT_EQ (tracks[0][ids::autoVolume].toString(), "1.000000:-6.0000;4.000000:0.0000");

    // Another track's line leaves it; the page's own removal clears it too.
    view->selectPoint (id (0), 1);
    tracks[1].setProperty (ids::autoVolume, "2.000000:0.0000", nullptr);
    EXPECT_EQ (view->getRange().selectedPoint, 1);
    view->removeSelectedPoint();
    EXPECT_EQ (tracks[0][ids::autoVolume].toString(), "1.000000:-6.0000");
    EXPECT_EQ (view->getRange().selectedPoint, -1);
}

TEST_F (EditCommands, HeaderFlagsAreTheirOwnSteps)
{
    auto* lane = view->findLane (id (1));
    ASSERT_NE (lane, nullptr);
    view->toggleTrackFlag (*lane, ids::mute);
    view->toggleTrackFlag (*lane, ids::solo);
    view->toggleTrackFlag (*lane, ids::mute);
    EXPECT_FALSE ((bool) tracks[1][ids::mute]);
    EXPECT_TRUE ((bool) tracks[1][ids::solo]);
    EXPECT_EQ (newSteps(), juce::StringArray ({ "Mute track", "Solo track", "Mute track" }));
}

TEST_F (EditCommands, EdgeSnapTimesLeaveOutTheDraggedPiece)
{
    PieceList pieces { Piece { 0.0, 0.0, 4.0, 0.0, 0.0 }, Piece { 10.0, 10.0, 10.0, 0.0, 0.0 } };
    writePiecesAsTheView (tracks[0], pieces, "Setup");
    playheadAt (7.5);
    const auto times = view->edgeSnapTimes (id (0), 1);
    const std::vector<double> expected { 0.0, 7.5, 0.0, 4.0, 0.0, 20.0, 0.0, 20.0 };
    ASSERT_EQ (times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR (times[i], expected[i], 1e-9) << i;
}
