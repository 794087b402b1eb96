#include "views/edit/PieceOps.h"

#include "model/Identifiers.h"

#include <gtest/gtest.h>

using namespace pieceops;

namespace
{
void expectPieces (const PieceList& actual, const PieceList& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (actual[i].start, expected[i].start, 1e-9) << i;
        EXPECT_NEAR (actual[i].offset, expected[i].offset, 1e-9) << i;
        EXPECT_NEAR (actual[i].length, expected[i].length, 1e-9) << i;
        EXPECT_NEAR (actual[i].fadeIn, expected[i].fadeIn, 1e-9) << i;
        EXPECT_NEAR (actual[i].fadeOut, expected[i].fadeOut, 1e-9) << i;
    }
}

// The piece that plays time t, or null.
const Piece* pieceAt (const PieceList& pieces, double t)
{
    for (const auto& p : pieces)
        if (t >= p.start && t < p.end())
            return &p;
    return nullptr;
}
} // namespace

TEST (PieceOps, SplitOnlyWellInsideAPiece)
{
    const PieceList before { { 0, 0, 4, 1, 1 }, { 6, 6, 2, 0, 0 } };
    struct Case
    {
        double t, rate;
        bool splits;
    };
    for (const auto c : { Case { 0.0, 48000, false },    // at the start
                          Case { 3.9995, 48000, false }, // within 1 ms of the end
                          Case { 5.0, 48000, false },    // in the gap
                          Case { 9.0, 48000, false },    // after every piece
                          Case { 2.0, 48000, true } })
    {
        PieceList pieces = before;
        EXPECT_EQ (splitAt (pieces, c.t, c.rate), c.splits) << c.t;
        if (! c.splits)
            expectPieces (pieces, before);
    }

    // The cut lies on the sample grid: 2.00004 s at 1 kHz is sample 2000.
    PieceList pieces = before;
    ASSERT_TRUE (splitAt (pieces, 2.00004, 1000.0));
    expectPieces (pieces, { { 0, 0, 2, 1, 0 }, { 2, 2, 2, 0, 1 }, { 6, 6, 2, 0, 0 } });
}

TEST (PieceOps, CutThenPasteTwiceLaysCopiesEndToEnd)
{
    PieceList pieces { { 0, 0, 2 }, { 2, 5, 1.5, 0.25, 0.5 }, { 12, 0, 3 } };
    const Piece clipboard = pieces[1];
    ASSERT_TRUE (erasePiece (pieces, 1));

    auto placed = paste (pieces, clipboard, 8.0, 48000.0);
    ASSERT_GE (placed.index, 0);
    EXPECT_EQ (placed.playhead, 9.5);
    placed = paste (pieces, clipboard, placed.playhead, 48000.0);
    ASSERT_GE (placed.index, 0);
    EXPECT_EQ (placed.playhead, 11.0);
    expectPieces (pieces, { { 0, 0, 2 }, { 8, 5, 1.5, 0.25, 0.5 }, { 9.5, 5, 1.5, 0.25, 0.5 }, { 12, 0, 3 } });
    EXPECT_EQ (pieces[static_cast<size_t> (placed.index)].start, 9.5);

    // Before the song start the copy starts at 0; the playhead still goes to
    // the playhead + its length.
    PieceList empty;
    placed = paste (empty, clipboard, -1.0, 0.0);
    EXPECT_EQ (empty.at (0).start, 0.0);
    EXPECT_EQ (placed.playhead, 0.5);

    // An empty piece adds nothing.
    EXPECT_EQ (paste (empty, Piece {}, 3.0, 0.0).index, -1);
    EXPECT_EQ (empty.size(), 1u);
}

TEST (PieceOps, PasteOverTheMiddleOfAPieceSplitsIt)
{
    PieceList pieces { { 0, 0, 10, 0.5, 0.5 } };
    const auto placed = paste (pieces, { 30, 20, 2, 0, 0 }, 4.0, 44100.0);
    ASSERT_EQ (pieces.size(), 3u);
    const auto& pasted = pieces[static_cast<size_t> (placed.index)];
    EXPECT_EQ (pasted.start, 4.0);
    EXPECT_EQ (pasted.offset, 20.0);
    // The old piece plays the same audio as before on both sides.
    const Piece* left = pieceAt (pieces, 1.0);
    const Piece* right = pieceAt (pieces, 7.0);
    ASSERT_NE (left, nullptr);
    ASSERT_NE (right, nullptr);
    EXPECT_NEAR (left->end(), 4.0, 1e-9);
    EXPECT_NEAR (right->start, 6.0, 1e-9);
    EXPECT_NEAR (right->offset, 6.0, 1e-9);
    EXPECT_NEAR (right->end(), 10.0, 1e-9);
    EXPECT_EQ (left->fadeIn, 0.5);
    EXPECT_EQ (right->fadeOut, 0.5);
}

TEST (PieceOps, DuplicateTrimsThePieceAfterIt)
{
    PieceList pieces { { 1, 0, 2, 0.1, 0.2 }, { 4, 10, 4 } };
    const int copy = duplicate (pieces, 0);
    ASSERT_GE (copy, 0);
    expectPieces ({ pieces[static_cast<size_t> (copy)] }, { { 3, 0, 2, 0.1, 0.2 } });
    const Piece* next = pieceAt (pieces, 6.0);
    ASSERT_NE (next, nullptr);
    EXPECT_NEAR (next->start, 5.0, 1e-9);
    EXPECT_NEAR (next->offset, 11.0, 1e-9);
    EXPECT_NEAR (next->end(), 8.0, 1e-9);
    EXPECT_EQ (pieces.size(), 3u);

    EXPECT_EQ (duplicate (pieces, 3), -1);
    EXPECT_EQ (duplicate (pieces, -1), -1);
    PieceList empty { { 1, 0, 0 } };
    EXPECT_EQ (duplicate (empty, 0), -1);
    EXPECT_EQ (empty.size(), 1u);
}

TEST (PieceOps, FadesThatDoNotFitAreScaledTogether)
{
    struct Case
    {
        double length, fadeIn, fadeOut;
    };
    // Fades of 3 s and 3 s: kept on an 8-second piece, scaled on 4 s, and
    // each cut to the length first on 2 s.
    for (const auto c : { Case { 8, 3, 3 }, Case { 4, 2, 2 }, Case { 2, 1, 1 } })
    {
        PieceList pieces;
        const auto placed = paste (pieces, { 0, 0, c.length, 3, 3 }, 1.0, 0.0);
        ASSERT_EQ (placed.index, 0);
        EXPECT_EQ (pieces[0].fadeIn, c.fadeIn) << c.length;
        EXPECT_EQ (pieces[0].fadeOut, c.fadeOut) << c.length;
    }
}

TEST (PieceOps, StaleIndexesChangeNothing)
{
    const PieceList before { { 0, 0, 2, 0.5, 0.5 } };
    PieceList pieces = before;
    EXPECT_FALSE (erasePiece (pieces, 1));
    EXPECT_FALSE (erasePiece (pieces, -1));
    EXPECT_FALSE (removeFades (pieces, 1));
    expectPieces (pieces, before);
    EXPECT_TRUE (removeFades (pieces, 0));
    expectPieces (pieces, { { 0, 0, 2, 0, 0 } });
    EXPECT_TRUE (erasePiece (pieces, 0));
    EXPECT_TRUE (pieces.empty());
}

TEST (PieceOps, RemovingTheLastPointRemovesTheLine)
{
    juce::ValueTree track (ids::TRACK);
    juce::UndoManager undo;
    AutomationLine::writePoints (track, AutomationLine::Pan, { { 1, 0.5 }, { 2, -0.5 } }, &undo);

    auto points = AutomationLine::parsePoints (track, AutomationLine::Pan);
    EXPECT_FALSE (removePoint (points, 2));
    ASSERT_TRUE (removePoint (points, 0));
    ASSERT_EQ (points.size(), 1u);
    EXPECT_EQ (points[0].time, 2.0);
    ASSERT_TRUE (removePoint (points, 0));
    AutomationLine::writePoints (track, AutomationLine::Pan, points, &undo);
    EXPECT_FALSE (track.hasProperty (ids::autoPan));
    EXPECT_FALSE (AutomationLine::hasPoints (track, AutomationLine::Pan));
}

TEST (PieceOps, EdgeSnapTimesLeaveOutTheDraggedPiece)
{
    const std::vector<LanePieces> lanes { { "a", { { 1, 0, 2 }, { 4, 0, 1 } } }, { "b", { { 0.5, 0, 1 } } } };
    EXPECT_EQ (edgeSnapTimes (lanes, 7.0, "", -1), (std::vector<double> { 0, 7, 1, 3, 4, 5, 0.5, 1.5 }));
    EXPECT_EQ (edgeSnapTimes (lanes, 7.0, "a", 0), (std::vector<double> { 0, 7, 4, 5, 0.5, 1.5 }));
    // Index 0 of another track leaves out nothing of "a".
    EXPECT_EQ (edgeSnapTimes (lanes, 2.0, "b", 0), (std::vector<double> { 0, 2, 1, 3, 4, 5 }));
}

TEST (PieceOps, MuteAndSoloAreNamedUndoSteps)
{
    juce::ValueTree session (ids::SESSION), track (ids::TRACK);
    session.appendChild (track, nullptr);
    juce::UndoManager undo;

    toggleTrackFlag (track, ids::mute, undo);
    EXPECT_TRUE (static_cast<bool> (track[ids::mute]));
    EXPECT_EQ (undo.getUndoDescription(), "Mute track");
    toggleTrackFlag (track, ids::solo, undo);
    EXPECT_EQ (undo.getUndoDescription(), "Solo track");
    toggleTrackFlag (track, ids::mute, undo);
    EXPECT_FALSE (static_cast<bool> (track[ids::mute]));
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    // Three steps; undoing them all restores the track as it was.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (undo.undo()) << i;
    EXPECT_FALSE (undo.canUndo());
    EXPECT_FALSE (track.hasProperty (ids::mute));
    EXPECT_FALSE (track.hasProperty (ids::solo));
}
