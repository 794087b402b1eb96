/*
 * Tests the pieces of audio on a track, from their storage in the tree to the sample regions that
 * are played. PieceList reads and writes REGION children, and its editing methods split, sort,
 * shift and overlay pieces in seconds; several return the index at which the piece of interest
 * ended up, or -1 if there is none. buildPlayRegions then turns a track's pieces into whole
 * samples, joins parts that continue one another and adds short fades at cuts. The table tests
 * copy a list, apply one operation and compare the whole list, so that neighbours changed by
 * mistake are noticed too.
 */
#include "model/Pieces.h"
#include "model/Identifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Tolerance for times that come out of floating-point arithmetic.
constexpr double eps = 1e-9;

juce::ValueTree makeTrack (const PieceList& pieces, bool edited = true)
{
    juce::ValueTree track (ids::TRACK);
    // Writing marks the track as edited even when the list is empty, so skipping the write is
    // different from writing no pieces.
    if (edited)
        PieceList::write (track, pieces, nullptr);
    return track;
}

// Pieces in the tables are written as start, offset into the audio, length, fade-in and fade-out,
// all in seconds.
void expectPieces (const PieceList& actual, const PieceList& expected, double tolerance = 1e-9)
{
    // Guards the indexing below. ASSERT returns from this helper alone, so the calling test
    // carries on after a mismatch.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("piece " + std::to_string (i));
        EXPECT_NEAR (actual[i].start, expected[i].start, tolerance);
        EXPECT_NEAR (actual[i].offset, expected[i].offset, tolerance);
        EXPECT_NEAR (actual[i].length, expected[i].length, tolerance);
        EXPECT_NEAR (actual[i].fadeIn, expected[i].fadeIn, tolerance);
        EXPECT_NEAR (actual[i].fadeOut, expected[i].fadeOut, tolerance);
    }
}

std::shared_ptr<AudioClip> makeClip (int samples, double rate = 48000.0)
{
    auto clip = std::make_shared<AudioClip>();
    clip->audio.setSize (1, samples);
    // setSize does not promise silent contents, so the buffer is cleared. The tests depend on its
    // length and rate, not on its sound.
    clip->audio.clear();
    clip->sampleRate = rate;
    return clip;
}
} // namespace

//==============================================================================
TEST (Pieces, TrackWithoutEditsPlaysItsWholeFile)
{
    juce::ValueTree plain (ids::TRACK);
    EXPECT_FALSE (hasEditedPieces (plain));
    // Without edits one piece covering the whole audio is made up from the length passed in. A
    // length of 0 or NaN gives no piece, and an infinite one is limited to a day, 86400 s.
    expectPieces (PieceList::read (plain, 12.5), { { 0, 0, 12.5, 0, 0 } });
    EXPECT_TRUE (PieceList::read (plain, 0.0).empty());
    EXPECT_TRUE (PieceList::read (plain, std::nan ("")).empty());
    expectPieces (PieceList::read (plain, HUGE_VAL), { { 0, 0, 86400, 0, 0 } });

    // Either sign of an edit makes the REGION children the pieces.
    juce::ValueTree flagged (ids::TRACK);
    flagged.setProperty (ids::regionsEdited, true, nullptr);
    EXPECT_TRUE (hasEditedPieces (flagged));
    EXPECT_TRUE (PieceList::read (flagged, 12.5).empty()); // all pieces deleted: plays nothing

    juce::ValueTree withChild (ids::TRACK);
    // The node has no flag and just a length; its missing start, offset and fades read as 0.
    withChild.appendChild (juce::ValueTree (ids::REGION, { { ids::length, 2.0 } }), nullptr);
    EXPECT_TRUE (hasEditedPieces (withChild));
    expectPieces (PieceList::read (withChild, 12.5), { { 0, 0, 2, 0, 0 } });
}

TEST (Pieces, ReadingCleansEveryValue)
{
    struct Case
    {
        juce::var value;
        double expected;
    };
    // Finite values are kept between 0 and 86400, the seconds in a day. Values that are not finite
    // become 0, even positive infinity, so HUGE_VAL and 1e300 end at opposite ends.
    const Case cases[] = {
        { 1.25, 1.25 },
        { "1.25", 1.25 },
        { -3.0, 0.0 },
        { "-3", 0.0 },
        { juce::var(), 0.0 },
        { "abc", 0.0 },
        { "nan", 0.0 },
        { "inf", 0.0 },
        { HUGE_VAL, 0.0 },
        { std::nan (""), 0.0 },
        { 1.0e300, 86400.0 },
        { "1e300", 86400.0 },
        { 90000, 86400.0 },
        { "", 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString().toStdString());
        juce::ValueTree track (ids::TRACK);
        juce::ValueTree region (ids::REGION);
        // All five fields get the same value. In the 1.25 rows both fades are then as long as the
        // piece and still come back unchanged: reading does not apply clampFades, which would make
        // them 0.625 each.
        for (auto* id : { &ids::start, &ids::offset, &ids::length, &ids::fadeIn, &ids::fadeOut })
            region.setProperty (*id, c.value, nullptr);
        track.appendChild (juce::ValueTree ("OTHER"), nullptr); // not a piece
        track.appendChild (region, nullptr);

        const auto pieces = readPieces (track);
        ASSERT_EQ (pieces.size(), 1u);
        for (double v : { pieces[0].start, pieces[0].offset, pieces[0].length, pieces[0].fadeIn, pieces[0].fadeOut })
            EXPECT_EQ (v, c.expected);
    }
}

TEST (Pieces, WriteReusesNodesLeavesOtherChildrenAndUndoes)
{
    juce::UndoManager um;
    juce::ValueTree track (ids::TRACK);
    juce::ValueTree other ("OTHER");
    track.appendChild (other, nullptr);

    const PieceList three { { 0, 0, 1, 0.1, 0 }, { 1, 1, 2, 0, 0.2 }, { 5, 3, 1, 0, 0 } };
    um.beginNewTransaction();
    // Setting the edited flag and adding the three nodes belong to one transaction, so a single
    // undo removes both.
    PieceList::write (track, three, &um);
    expectPieces (readPieces (track), three);
    EXPECT_TRUE (static_cast<bool> (track[ids::regionsEdited]));
    const auto firstRegion = track.getChildWithName (ids::REGION);

    um.beginNewTransaction();
    const PieceList one { { 2, 0.5, 3, 0, 0 } };
    // With fewer pieces than before, the first node gets new values and the two left over are
    // removed.
    PieceList::write (track, one, &um);
    expectPieces (readPieces (track), one);
    // ValueTree equality means the same underlying node, not equal contents, so this fails if the
    // node was replaced by a new one.
    EXPECT_EQ (track.getChildWithName (ids::REGION), firstRegion); // the node was reused
    EXPECT_EQ (track.getChild (0), other);

    // Undo has to restore the first node's old values as well as bring back the removed nodes.
    um.undo();
    expectPieces (readPieces (track), three);
    um.undo();
    EXPECT_EQ (track.getNumChildren(), 1);
    EXPECT_FALSE (track.hasProperty (ids::regionsEdited));

    um.redo();
    um.redo();
    // An empty list must still count as edited; otherwise deleting the last piece would bring back
    // the whole file.
    PieceList::write (track, {}, &um);
    EXPECT_TRUE (hasEditedPieces (track));
    EXPECT_TRUE (PieceList::read (track, 10.0).empty());
}

TEST (Pieces, ClampFades)
{
    struct Case
    {
        Piece in;
        double fadeIn, fadeOut;
    };
    // Fades below 0 or NaN become 0, and a single fade is at most the length. If both together are
    // too long they shrink in proportion: 9 and 3 in a piece of 10 are scaled by 10/12 to 7.5 and
    // 2.5.
    const Case cases[] = {
        { { 0, 0, 10, 2, 3 }, 2, 3 },
        { { 0, 0, 10, -1, 12 }, 0, 10 },
        { { 0, 0, 10, 8, 8 }, 5, 5 },
        { { 0, 0, 10, 9, 3 }, 7.5, 2.5 },
        { { 0, 0, 10, 6, 2 }, 6, 2 },
        { { 0, 0, 0, 1, 1 }, 0, 0 },
        { { 0, 0, 10, std::nan (""), 1 }, 0, 1 },
    };
    for (const auto& c : cases)
    {
        // clampFades changes the piece in place, so it works on a copy of the constant row.
        Piece p = c.in;
        p.clampFades();
        EXPECT_NEAR (p.fadeIn, c.fadeIn, eps);
        EXPECT_NEAR (p.fadeOut, c.fadeOut, eps);
    }
}

TEST (Pieces, SplitAt)
{
    struct Case
    {
        const char* name;
        PieceList list;
        double at;
        // Index of the right-hand part after the cut, or -1 if nothing was cut.
        int result;
        PieceList expected;
    };
    // A cut less than 1 ms from an edge is refused: 1.0005 is 0.5 ms after the start. Otherwise
    // the left part keeps the fade-in, limited to its new length, and the right part the fade-out.
    // Where pieces overlap, the later one in the list is cut: at 3 the piece from 2 to 6 becomes 2
    // to 3 and 3 to 6, the latter playing from 10 + 1 = 11.
    const Case cases[] = {
        { "just after the start", { { 1, 0, 10, 0, 0 } }, 1.0005, -1, { { 1, 0, 10, 0, 0 } } },
        { "just before the end", { { 1, 0, 10, 0, 0 } }, 10.9995, -1, { { 1, 0, 10, 0, 0 } } },
        { "outside every piece", { { 1, 0, 10, 0, 0 } }, 20, -1, { { 1, 0, 10, 0, 0 } } },
        { "fades go to their sides",
          { { 0, 0, 10, 2, 3 } },
          1,
          1,
          { { 0, 0, 1, 1, 0 }, { 1, 1, 9, 0, 3 } } },
        { "the last piece holding the time is cut",
          { { 0, 0, 4, 0, 0 }, { 2, 10, 4, 0, 0 } },
          3,
          2,
          { { 0, 0, 4, 0, 0 }, { 2, 10, 1, 0, 0 }, { 3, 11, 3, 0, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PieceList list = c.list;
        EXPECT_EQ (list.splitAt (c.at), c.result);
        expectPieces (list, c.expected);
    }
}

TEST (Pieces, ResolveOverlaps)
{
    struct Case
    {
        const char* name;
        PieceList list;
        // The piece at this index wins and stays as it is; others give way. The result is its
        // index afterwards, which can differ: in the second row a piece before it is removed, so 1
        // becomes 0.
        int index;
        int result;
        PieceList expected;
    };
    // A longer piece under the winner is left as two parts, and the right one has its offset moved
    // by the same amount as its start, so its audio stays in place. The cut sides get no fade. In
    // the sliver row, the piece from 1.9995 to 2.9995 would keep just 0.5 ms before the winner at
    // 2, so it is dropped.
    const Case cases[] = {
        { "moved onto the middle of a longer piece: hard cuts",
          { { 0, 0, 10, 1, 1 }, { 4, 20, 2, 0.1, 0.1 } },
          1,
          1,
          { { 0, 0, 4, 1, 0 }, { 4, 20, 2, 0.1, 0.1 }, { 6, 6, 4, 0, 1 } } },
        { "a piece wholly under the winner goes",
          { { 3, 0, 1, 0, 0 }, { 2, 5, 4, 0, 0 }, { 7, 0, 1, 0, 0 } },
          1,
          0,
          { { 2, 5, 4, 0, 0 }, { 7, 0, 1, 0, 0 } } },
        { "touching pieces stay, slivers under 1 ms go",
          { { 0, 0, 2, 0, 0 }, { 2, 0, 3, 0, 0 }, { 1.9995, 9, 1, 0, 0 }, { 5, 0, 1, 0, 0 } },
          1,
          1,
          { { 0, 0, 2, 0, 0 }, { 2, 0, 3, 0, 0 }, { 5, 0, 1, 0, 0 } } },
        { "fades of the parts are limited to their lengths",
          { { 0, 0, 10, 8, 8 }, { 1, 0, 8.5, 0, 0 } },
          1,
          1,
          { { 0, 0, 1, 1, 0 }, { 1, 0, 8.5, 0, 0 }, { 9.5, 9.5, 0.5, 0, 0.5 } } },
        { "bad index", { { 0, 0, 1, 0, 0 } }, 3, -1, { { 0, 0, 1, 0, 0 } } },
        { "negative index", { { 0, 0, 1, 0, 0 } }, -1, -1, { { 0, 0, 1, 0, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PieceList list = c.list;
        EXPECT_EQ (list.resolveOverlaps (c.index), c.result);
        expectPieces (list, c.expected);
    }
}

TEST (Pieces, SortByStartIsStableAndFollowsThePiece)
{
    // The two pieces starting at 1 differ in offset, which makes a swap between them visible.
    // Index 0 is followed to its new place 3.
    PieceList list { { 5, 0, 1, 0, 0 }, { 1, 1, 1, 0, 0 }, { 1, 2, 1, 0, 0 }, { 0, 3, 1, 0, 0 } };
    EXPECT_EQ (list.sortByStart (0), 3);
    expectPieces (list, { { 0, 3, 1, 0, 0 }, { 1, 1, 1, 0, 0 }, { 1, 2, 1, 0, 0 }, { 5, 0, 1, 0, 0 } });
    // An index outside the list has no piece to follow.
    EXPECT_EQ (list.sortByStart (7), -1);
}

TEST (Pieces, ShiftAll)
{
    struct Case
    {
        const char* name;
        PieceList list;
        double dt;
        PieceList expected;
    };
    // In the first row 0.2 s of hidden audio is revealed first, so a shift of 0.3 moves the start
    // by just 0.1 and lengthens the piece to 5.2. In the row moving by -1, pieces that keep 1 ms
    // or less are dropped, so 1.001 and 1.0005 go while 1.0015 stays with 0.0015. The fade-in of 2
    // is not shortened by the second cut off in front of it.
    const Case cases[] = {
        { "a piece at 0 reveals earlier audio",
          { { 0, 0.2, 5, 0, 0 }, { 6, 0, 1, 0, 0 } },
          0.3,
          { { 0.1, 0, 5.2, 0, 0 }, { 6.3, 0, 1, 0, 0 } } },
        { "a piece at 0 without earlier audio moves",
          { { 0, 0, 5, 0, 0 } },
          0.3,
          { { 0.3, 0, 5, 0, 0 } } },
        { "moving before 0 cuts off or drops",
          { { 0, 0, 5, 2, 0 }, { 0, 0, 1.001, 0, 0 }, { 0, 0, 1.0005, 0, 0 }, { 0, 0, 1.0015, 0, 0 }, { 3, 0, 1, 0, 0 } },
          -1,
          { { 0, 1, 4, 2, 0 }, { 0, 1, 0.0015, 0, 0 }, { 2, 0, 1, 0, 0 } } },
        { "a tiny shift does nothing", { { 0, 0.2, 5, 0, 0 } }, 1e-13, { { 0, 0.2, 5, 0, 0 } } },
        { "a shift that is not a number does nothing", { { 0, 0.2, 5, 0, 0 } }, std::nan (""), { { 0, 0.2, 5, 0, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PieceList list = c.list;
        list.shiftAll (c.dt);
        expectPieces (list, c.expected, 1e-9);
    }
}

TEST (Pieces, SourceTimeAtAndSampleGrid)
{
    const Piece p { 1.0, 0.5, 10, 0, 0 };
    // A rate of 0 means no rounding: 3.25 - 1.0 + 0.5 = 2.75.
    EXPECT_NEAR (Piece::sourceTimeAt (0.0, p, 3.25), 2.75, eps);
    // In whole samples: each of the three times is rounded first.
    EXPECT_DOUBLE_EQ (Piece::sourceTimeAt (10.0, p, 3.26), (5 + 33 - 10) / 10.0);
    // At 1000 Hz, 123.456 samples round to 123. A rate of 0 or below gives no grid, so the time
    // comes back unchanged.
    EXPECT_DOUBLE_EQ (roundToSampleGrid (0.123456, 1000.0), 0.123);
    EXPECT_DOUBLE_EQ (roundToSampleGrid (0.123456, 0.0), 0.123456);
    EXPECT_DOUBLE_EQ (roundToSampleGrid (0.123456, -5.0), 0.123456);
}

//==============================================================================
TEST (PiecesInsertOver, ExampleOfARecordingPutOverAWholeTrack)
{
    PieceList list { { 0, 0, 10, 0, 0 } };
    // The arguments after the new piece are the range, the crossfade length and the sample rate.
    // The new audio is extended by the crossfade on both sides, from 2.99 to 7.01, while the old
    // parts still meet the range at 3 and 7. The resulting 10 ms overlaps are the crossfades.
    EXPECT_EQ (list.insertOver ({ 2, 0, 6, 0, 0 }, 3, 7, 0.01, 0.0), 1);
    expectPieces (list, { { 0, 0, 3, 0, 0.01 }, { 2.99, 0.99, 4.02, 0.01, 0.01 }, { 7, 7, 3, 0.01, 0 } });
}

TEST (PiecesInsertOver, Cases)
{
    struct Case
    {
        const char* name;
        PieceList list;
        Piece n;
        // The rate is 0 in all rows, so cuts are not rounded to samples and the expected times
        // stay simple.
        double from, to, crossfade, rate;
        // Index of the new piece in the list, or -1 if nothing was inserted; the list must then be
        // unchanged.
        int result;
        PieceList expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The range is first limited to the new audio, here 2 to 8, so 0 to 20 becomes 2 to 8 and
    // leaves no audio for fades at either end. In the cut-out row, the old fade-in lasts from 6.98
    // to 7.01, so the cut moves to 7.01 and the new piece ends 10 ms later, at 2.99 + 4.03 = 7.02.
    const Case cases[] = {
        { "span shorter than 1 ms", { { 0, 0, 10, 0, 0 } }, { 2, 0, 6, 0, 0 }, 3, 3.0005, 0.01, 0, -1, { { 0, 0, 10, 0, 0 } } },
        { "range outside the new audio", { { 0, 0, 10, 0, 0 } }, { 2, 0, 6, 0, 0 }, 8.5, 9, 0.01, 0, -1, { { 0, 0, 10, 0, 0 } } },
        { "new audio of no length", { { 0, 0, 10, 0, 0 } }, { 2, 0, 0, 0, 0 }, 3, 7, 0.01, 0, -1, { { 0, 0, 10, 0, 0 } } },
        { "crossfade that is not a number: hard cuts",
          { { 0, 0, 10, 0, 0 } },
          { 2, 0, 6, 0, 0 },
          3,
          7,
          nan,
          0,
          1,
          { { 0, 0, 3, 0, 0 }, { 3, 1, 4, 0, 0 }, { 7, 7, 3, 0, 0 } } },
        { "no room for fades at the edges of the new audio",
          { { 0, 0, 10, 0, 0 } },
          { 2, 0, 6, 0, 0 },
          0,
          20,
          0.01,
          0,
          1,
          { { 0, 0, 2, 0, 0 }, { 2, 0, 6, 0, 0 }, { 8, 8, 2, 0, 0 } } },
        { "into an empty track", {}, { 2, 0, 6, 0, 0 }, 3, 7, 0.01, 0, 0, { { 2.99, 0.99, 4.02, 0.01, 0.01 } } },
        // Piece 0 fades out over 2.99..3.02: a cut at 3 would fall into that
        // fade, so the cut-in moves to where the fade begins.
        { "cut-in moves out of a fade-out 10 ms away",
          { { 0, 0, 3.02, 0, 0.03 }, { 3.02, 50, 6.98, 0, 0 } },
          { 2, 0, 6, 0, 0 },
          3,
          7,
          0.01,
          0,
          1,
          { { 0, 0, 2.99, 0, 0.01 }, { 2.98, 0.98, 4.03, 0.01, 0.01 }, { 7, 53.98, 3, 0.01, 0 } } },
        // The track was cut in two at 2.99 and left in place: a crossfade
        // that begins right at that join is refused, and so is 2.995 (piece
        // 0 would end inside the fade); 3.005 is past piece 1's fade-in zone.
        { "cut-in avoids a join 10 ms away",
          { { 0, 0, 2.99, 0, 0 }, { 2.99, 2.99, 7.01, 0, 0 } },
          { 2, 0, 6, 0, 0 },
          3,
          7,
          0.01,
          0,
          2,
          { { 0, 0, 2.99, 0, 0 }, { 2.99, 2.99, 0.015, 0, 0.01 }, { 2.995, 0.995, 4.015, 0.01, 0.01 }, { 7, 7, 3, 0.01, 0 } } },
        { "cut-out moves out of a fade-in",
          { { 0, 0, 6.98, 0, 0 }, { 6.98, 50, 3.02, 0.03, 0 } },
          { 2, 0, 6, 0, 0 },
          3,
          7,
          0.01,
          0,
          1,
          { { 0, 0, 3, 0, 0.01 }, { 2.99, 0.99, 4.03, 0.01, 0.01 }, { 7.01, 50.03, 2.99, 0.01, 0 } } },
        { "a hard cut 60 ms away changes nothing",
          { { 0, 0, 3.06, 0, 0 }, { 3.06, 50, 6.94, 0, 0 } },
          { 2, 0, 6, 0, 0 },
          3,
          7,
          0.01,
          0,
          1,
          { { 0, 0, 3, 0, 0.01 }, { 2.99, 0.99, 4.02, 0.01, 0.01 }, { 7, 53.94, 3, 0.01, 0 } } },
        { "pieces outside the range stay as they are",
          { { 0, 0, 1, 0.2, 0.2 }, { 1, 0, 9, 0, 0 }, { 12, 3, 1, 0, 0 } },
          { 2, 0, 6, 0, 0 },
          3,
          7,
          0.01,
          0,
          2,
          { { 0, 0, 1, 0.2, 0.2 }, { 1, 0, 2, 0, 0.01 }, { 2.99, 0.99, 4.02, 0.01, 0.01 }, { 7, 6, 3, 0.01, 0 }, { 12, 3, 1, 0, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PieceList list = c.list;
        EXPECT_EQ (list.insertOver (c.n, c.from, c.to, c.crossfade, c.rate), c.result);
        // Looser than the usual tolerance but still far below one sample, which is about 2e-5 s at
        // 48 kHz.
        expectPieces (list, c.expected, 1e-7);
    }
}

TEST (PiecesInsertOver, AtASampleRateEveryCutIsOnTheSampleGrid)
{
    const double rate = 48000.0;
    PieceList list { { 0, 0, 10, 0, 0 } };
    // A take that started between two samples, recorded over an odd range.
    const Piece take { 1.2345671, 0.0, 5.0, 0.0, 0.0 };
    const int index = list.insertOver (take, 2.0000123, 4.5000456, 0.01, rate);
    // Both checks must stop the test, because the three parts are indexed directly below.
    ASSERT_EQ (index, 1);
    ASSERT_EQ (list.size(), 3u);

    // Each part plays its audio at the sample it had on the timeline before.
    auto lag = [rate] (const Piece& p)
    { return std::llrint (p.offset * rate) - std::llrint (p.start * rate); };
    EXPECT_EQ (lag (list[0]), 0);
    EXPECT_EQ (lag (list[2]), 0);
    // The take starts at 59259.22 samples, which rounds to 59259, so its lag is -59259 and must
    // survive the cut.
    EXPECT_EQ (lag (list[1]), lag (take));
    // Both fades have to fit into the piece; 1e-12 allows for rounding in the sum.
    for (const auto& p : list)
        EXPECT_LE (p.fadeIn + p.fadeOut, p.length + 1e-12);
}

//==============================================================================
TEST (PlayRegions, WholeFileTrackIsOneRegionWithoutFades)
{
    // One second at the default rate of 48000, so region values below are in samples. Both ends
    // are ends of the audio itself, not cuts, and need no fade.
    const auto clip = makeClip (48000);
    const auto regions = buildPlayRegions (juce::ValueTree (ids::TRACK), *clip);
    ASSERT_EQ (regions.size(), 1u);
    EXPECT_EQ (regions[0].start, 0);
    EXPECT_EQ (regions[0].sourceOffset, 0);
    EXPECT_EQ (regions[0].length, 48000);
    EXPECT_EQ (regions[0].fadeIn, 0);
    EXPECT_EQ (regions[0].fadeOut, 0);

    juce::ValueTree deleted (ids::TRACK);
    // Edited but without pieces: nothing may play, instead of the whole clip.
    deleted.setProperty (ids::regionsEdited, true, nullptr);
    EXPECT_TRUE (buildPlayRegions (deleted, *clip).empty());
}

TEST (PlayRegions, At48kHz)
{
    struct Expected
    {
        // Positions are 64-bit because a day at 48 kHz, 4147200000 samples, does not fit into 32
        // bits.
        int64_t start, sourceOffset, length;
        int32_t fadeIn, fadeOut;
    };
    struct Case
    {
        const char* name;
        PieceList pieces;
        std::vector<Expected> expected;
    };
    // Cuts get fades of at least 240 samples, 5 ms at 48 kHz: a user fade of 0.001 s (48 samples)
    // grows to 240, one of 0.5 s stays 24000. A region of 288 samples gets at most half, 144. In
    // the second row the start rounds to 72001, one sample after the join; it moves back to 72000
    // and the length grows to 144001, which keeps the end in place.
    const Case cases[] = {
        { "a piece cut in two and left in place plays without fades",
          { { 0, 0, 1.5, 0, 0 }, { 1.5, 1.5, 8.5, 0, 0 } },
          { { 0, 0, 72000, 0, 0 }, { 72000, 72000, 408000, 0, 0 } } },
        { "continuing within a sample is joined exactly",
          { { 0, 0, 1.5, 0, 0 }, { 1.5 + 0.8 / 48000, 1.5, 3, 0, 0 } },
          { { 0, 0, 72000, 0, 0 }, { 72000, 72000, 144001, 0, 240 } } },
        { "a region cut out of the middle gets 240-sample fades",
          { { 2, 1, 2, 0, 0 } },
          { { 96000, 48000, 96000, 240, 240 } } },
        { "a region at the start of the audio gets no fade-in",
          { { 3, 0, 2, 0, 0 } },
          { { 144000, 0, 96000, 0, 240 } } },
        { "a region running to the end of the audio gets no fade-out",
          { { 3, 8, 2, 0, 0 } },
          { { 144000, 384000, 96000, 240, 0 } } },
        { "under 10 ms the fades are half its length",
          { { 1, 1, 0.006, 0, 0 } },
          { { 48000, 48000, 288, 144, 144 } } },
        { "longer fades of the user stay",
          { { 1, 1, 1, 0.5, 0.001 } },
          { { 48000, 48000, 48000, 24000, 240 } } },
        { "regions are sorted by start; a gap in time is a cut",
          { { 5, 5, 1, 0, 0 }, { 0, 0, 4, 0, 0 } },
          { { 0, 0, 192000, 0, 240 }, { 240000, 240000, 48000, 240, 240 } } },
        { "a piece of length 0 plays nothing and gets no fades",
          { { 1, 1, 0, 0, 0 } },
          { { 48000, 48000, 0, 0, 0 } } },
    };

    // The length matters for the row whose region runs from 8 s to the end of the audio and
    // therefore needs no fade-out.
    const auto clip = makeClip (480000); // 10 s
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto regions = buildPlayRegions (makeTrack (c.pieces), *clip);
        ASSERT_EQ (regions.size(), c.expected.size());
        for (size_t i = 0; i < regions.size(); ++i)
        {
            SCOPED_TRACE ("region " + std::to_string (i));
            EXPECT_EQ (regions[i].start, c.expected[i].start);
            EXPECT_EQ (regions[i].sourceOffset, c.expected[i].sourceOffset);
            EXPECT_EQ (regions[i].length, c.expected[i].length);
            EXPECT_EQ (regions[i].fadeIn, c.expected[i].fadeIn);
            EXPECT_EQ (regions[i].fadeOut, c.expected[i].fadeOut);
        }
    }
}

TEST (PlayRegions, AbsurdValuesStayWithinADay)
{
    juce::ValueTree track (ids::TRACK);
    juce::ValueTree region (ids::REGION);
    // This first child gets the latest start, so after sorting it is regions[1], while the child
    // added last becomes regions[0].
    region.setProperty (ids::start, "1e308", nullptr);
    region.setProperty (ids::offset, -5.0, nullptr);
    region.setProperty (ids::length, std::numeric_limits<double>::infinity(), nullptr);
    region.setProperty (ids::fadeIn, 1.0e12, nullptr);
    track.appendChild (region, nullptr);
    track.appendChild (juce::ValueTree (ids::REGION, { { ids::start, 1.0 }, { ids::length, 1.0e300 } }), nullptr);

    // A clip rate that is 0, NaN or absurdly high must give the same regions as 48000, so one set
    // of expected values serves all four.
    for (double rate : { 48000.0, 0.0, std::nan (""), 1.0e300 })
    {
        SCOPED_TRACE (rate);
        const auto clip = makeClip (4800, rate);
        const auto regions = buildPlayRegions (track, *clip);
        ASSERT_EQ (regions.size(), 2u);
        EXPECT_EQ (regions[0].start, 48000);
        // The int64_t keeps the product from overflowing a 32-bit int.
        EXPECT_EQ (regions[0].length, int64_t { 86400 } * 48000);
        EXPECT_EQ (regions[1].start, int64_t { 86400 } * 48000);
        EXPECT_EQ (regions[1].sourceOffset, 0);
        EXPECT_EQ (regions[1].length, 0); // an infinite length is not a number: 0
        // The stored fade is limited to a day, which would still be 4147200000 samples, so the
        // count is limited again to fit its 32-bit field. It is not shortened to the region's
        // length of 0.
        EXPECT_EQ (regions[1].fadeIn, 1 << 30);
    }
}

TEST (PlayRegions, NormaliseMovesAJoinedRegionToMeetItsPredecessor)
{
    // Given in the wrong order, so sorting is tested as well. The fields are start, source offset,
    // length, fade-in and fade-out, in samples.
    std::vector<PlayRegion> regions { { 1001, 999, 500, 0, 0 }, { 0, 0, 1000, 0, 0 } };
    // The arguments after the regions are the length of the audio and the fade length for cuts.
    normalisePlayRegions (regions, 100000, 240);
    ASSERT_EQ (regions.size(), 2u);
    // The earlier region ends at 1000 on the timeline and in the audio. The later one, at 1001 and
    // 999, is one sample off in both, so it counts as continuing and is set to 1000 in both.
    EXPECT_EQ (regions[1].start, 1000);
    EXPECT_EQ (regions[1].sourceOffset, 1000);
    EXPECT_EQ (regions[1].length, 501); // still ends at 1501
    EXPECT_EQ (regions[0].fadeIn, 0);
    // The join is no longer a cut, so neither side of it gets a fade.
    EXPECT_EQ (regions[0].fadeOut, 0);
    EXPECT_EQ (regions[1].fadeIn, 0);
    // The region stops at 1501, long before the audio ends at 100000, so this end is a real cut.
    EXPECT_EQ (regions[1].fadeOut, 240);

    // An empty list with audio of length 0 must pass through without touching a first or last
    // region.
    std::vector<PlayRegion> none;
    normalisePlayRegions (none, 0, 240);
    EXPECT_TRUE (none.empty());
}
