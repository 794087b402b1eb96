/*
 * Covers the time grid and the timing shift of a track. The first part reads grid settings from a
 * session node and snaps times to the lines they describe. The second nudges a track through
 * adjustTimingShift, which moves the pieces and keeps a running total on the track, so pieces and
 * total must change and be undone together. Times are in seconds.
 */
#include "model/Grid.h"
#include "model/Identifiers.h"
#include "model/Pieces.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (Grid, ReaderDefaultsAndLimits)
{
    // Each row stores one property but gives all three expected results, so a bad value in one
    // must leave the others at their defaults of 120, 2 and 0.
    struct Case
    {
        juce::Identifier property;
        juce::var stored;
        double bpm;
        int division;
        double offset;
    };
    // Tempo is kept to 20 to 300 and division to 1 to 4; an offset below 0 becomes 0. Finite
    // values go to the nearest limit, so division "1e30" gives 4, while "inf" as a tempo gives the
    // default 120 and not 300.
    const Case cases[] = {
        { ids::gridBpm, juce::var(), 120, 2, 0 },
        { ids::gridBpm, 95.5, 95.5, 2, 0 },
        { ids::gridBpm, "95.5", 95.5, 2, 0 },
        { ids::gridBpm, 10, 20, 2, 0 },
        { ids::gridBpm, 500, 300, 2, 0 },
        { ids::gridBpm, "abc", 120, 2, 0 },
        { ids::gridBpm, "nan", 120, 2, 0 },
        { ids::gridBpm, "inf", 120, 2, 0 },
        { ids::gridBpm, "-inf", 120, 2, 0 },
        { ids::gridBpm, std::nan (""), 120, 2, 0 },
        { ids::gridBpm, HUGE_VAL, 120, 2, 0 },
        { ids::gridBpm, "", 120, 2, 0 },
        { ids::gridDivision, 0, 120, 1, 0 },
        { ids::gridDivision, -3, 120, 1, 0 },
        { ids::gridDivision, 7, 120, 4, 0 },
        { ids::gridDivision, "3", 120, 3, 0 },
        { ids::gridDivision, "1e30", 120, 4, 0 },
        { ids::gridDivision, "abc", 120, 2, 0 },
        { ids::gridOffset, 0.25, 120, 2, 0.25 },
        { ids::gridOffset, -1.0, 120, 2, 0 },
        { ids::gridOffset, "nan", 120, 2, 0 },
        { ids::gridOffset, "inf", 120, 2, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.property.toString().toStdString() + " = " + c.stored.toString().toStdString());
        juce::ValueTree session (ids::SESSION);
        if (! c.stored.isVoid())
            session.setProperty (c.property, c.stored, nullptr);
        const auto g = readGridSettings (session);
        EXPECT_DOUBLE_EQ (g.bpm, c.bpm);
        EXPECT_EQ (g.division, c.division);
        EXPECT_DOUBLE_EQ (g.offset, c.offset);
        // None of the rows sets gridOn, so the grid must stay off.
        EXPECT_FALSE (g.on);
    }

    juce::ValueTree session (ids::SESSION);
    session.setProperty (ids::gridOn, "1", nullptr); // as read back from a file
    EXPECT_TRUE (readGridSettings (session).on);
}

TEST (Grid, SnapForEachDivision)
{
    struct Case
    {
        double bpm;
        int division;
        double offset, time, expected;
    };
    // A beat lasts 60 / bpm seconds; division 1 steps by four beats, 2 by one, 3 by a half and 4
    // by a quarter. The line is offset + round((time - offset) / step) * step: for 0.33 at
    // division 4, 0.23 / 0.125 = 1.84 rounds to 2, giving 0.1 + 0.25 = 0.35. With offset 1.5 and
    // bars of 2 s, time 0.2 would land on -0.5, so the first line from 0 on is taken, 1.5.
    const Case cases[] = {
        { 120, 2, 0.1, 0.33, 0.1 },  // steps of 0.5 s
        { 120, 3, 0.1, 0.33, 0.35 }, // steps of 0.25 s
        { 120, 4, 0.1, 0.33, 0.35 }, // steps of 0.125 s: 0.35 is nearer than 0.225
        { 120, 4, 0.1, 0.28, 0.225 },
        { 120, 1, 0.1, 1.2, 2.1 },  // bars of 2 s
        { 120, 1, 1.5, 0.2, 1.5 },  // the nearest line (-0.5) is before 0
        { 120, 2, 0, 0.25, 0.5 },   // halves away from zero
        { 120, 2, 0.3, 0.05, 0.3 }, // -0.2 is before 0: the first line at or after it
        { 90, 2, 0, 10, 10 },       // beats of 2/3 s: 15 beats
        { 120, 2, 0, -5, 0 },
        { 120, 1, 2, 0, 0 },  // a line lies exactly at 0
        { 60, 7, 0, 1.4, 1 }, // divisions the reader never gives snap to beats
    };
    for (const auto& c : cases)
    {
        // Filled in directly and not through the reader, which would limit division 7 to 4 before
        // snap could see it.
        GridSettings g;
        g.bpm = c.bpm;
        g.division = c.division;
        g.offset = c.offset;
        // A small tolerance is needed because steps such as 2/3 s have no exact binary value.
        EXPECT_NEAR (g.snap (c.time), c.expected, 1e-12)
            << c.bpm << " bpm, division " << c.division << ", offset " << c.offset << ", t " << c.time;
    }

    GridSettings g;
    // A time that is not finite has no nearest line, so the result is 0.
    EXPECT_EQ (g.snap (std::nan ("")), 0);
    EXPECT_EQ (g.snap (HUGE_VAL), 0);
}

namespace
{
// GoogleTest builds a new fixture for each test, so tests start with an empty undo history and a
// track without pieces.
struct TimingShift : ::testing::Test
{
    juce::UndoManager um;
    juce::ValueTree track { ids::TRACK };

    double adjust (double change)
    {
        // Starts a separate undo step per nudge; without it successive nudges would be undone
        // together.
        um.beginNewTransaction ("Timing shift");
        // The 10.0 is the length of the audio, needed for a track that has no pieces of its own
        // yet. The result is the change actually applied, which can be smaller than the one asked
        // for.
        return adjustTimingShift (track, 10.0, change, &um);
    }
};
} // namespace

TEST_F (TimingShift, WholeFileTrackComesBackAfterOppositeShifts)
{
    // The whole file, 0 to 10, would begin at -0.25. The part before 0 is cut off, so the piece
    // starts at 0, plays from 0.25 and is 9.75 long.
    EXPECT_NEAR (adjust (-0.25), -0.25, 1e-12);
    EXPECT_DOUBLE_EQ (getTimingShift (track), -0.25);
    auto pieces = readPieces (track);
    ASSERT_EQ (pieces.size(), 1u);
    EXPECT_NEAR (pieces[0].start, 0, 1e-12);
    EXPECT_NEAR (pieces[0].offset, 0.25, 1e-12);
    EXPECT_NEAR (pieces[0].length, 9.75, 1e-12);

    // Moving back reveals the hidden quarter second again instead of leaving a gap at the start.
    EXPECT_NEAR (adjust (0.25), 0.25, 1e-12);
    // A total of 0 removes the property and does not store a zero.
    EXPECT_FALSE (track.hasProperty (ids::timingShift));
    pieces = readPieces (track);
    ASSERT_EQ (pieces.size(), 1u);
    EXPECT_NEAR (pieces[0].start, 0, 1e-12);
    EXPECT_NEAR (pieces[0].offset, 0, 1e-12);
    EXPECT_NEAR (pieces[0].length, 10, 1e-12);
    // The pieces written by the first nudge remain, so the track still counts as edited even
    // though it sounds as before.
    EXPECT_TRUE (hasEditedPieces (track));
}

TEST_F (TimingShift, LimitsAndWholeMicroseconds)
{
    struct Step
    {
        double change, applied, total;
    };
    // Rows build on one another, since the total carries over. The total is rounded to whole
    // microseconds: 2.0 - 0.0000006 becomes 1.999999, so -0.000001 is applied. From there -10
    // stops at -2, which is a change of -3.999999.
    const Step steps[] = {
        { 1.9995, 1.9995, 1.9995 },
        { 0.01, 0.0005, 2.0 },  // limited to +2
        { 0.5, 0, 2.0 },        // already at the limit
        { -0.0000004, 0, 2.0 }, // rounds to the same microsecond
        { -0.0000006, -0.000001, 1.999999 },
        { -10, -3.999999, -2.0 },
        { std::nan (""), 0, -2.0 },
        { HUGE_VAL, 0, -2.0 },
    };
    for (const auto& s : steps)
    {
        const int undoSteps = um.getUndoDescriptions().size();
        EXPECT_NEAR (adjust (s.change), s.applied, 1e-12) << s.change;
        EXPECT_NEAR (getTimingShift (track), s.total, 1e-12) << s.change;
        EXPECT_EQ (std::round (getTimingShift (track) * 1e6), getTimingShift (track) * 1e6);
        // A nudge that changes nothing must leave no undo step. Starting a transaction adds none
        // by itself; an entry appears once an action is performed in it.
        EXPECT_EQ (um.getUndoDescriptions().size(), undoSteps + (s.applied == 0 ? 0 : 1)) << s.change;
    }
}

// A shift past the limits, read from a damaged file, counts as the limit:
// the next nudge moves the pieces by the nudge alone.
TEST_F (TimingShift, ADamagedShiftReadsAsItsLimit)
{
    for (const double stored : { 1.0e10, -1.0e10 })
    {
        SCOPED_TRACE (stored);
        // Rewritten on each pass, so the second pass does not start from the pieces the first one
        // moved.
        PieceList::write (track, { { 1, 0, 2, 0, 0 } }, nullptr);
        track.setProperty (ids::timingShift, stored, nullptr);
        EXPECT_EQ (getTimingShift (track), stored > 0 ? 2.0 : -2.0);
        // The nudge points back into the range, because one further outwards would be refused at
        // the limit.
        const double change = stored > 0 ? -0.5 : 0.5;
        EXPECT_NEAR (adjust (change), change, 1e-12);
        const auto pieces = readPieces (track);
        ASSERT_EQ (pieces.size(), 1u);
        EXPECT_NEAR (pieces[0].start, 1 + change, 1e-9);
    }
}

TEST_F (TimingShift, OneUndoStepRestoresPiecesAndShift)
{
    // Written without the undo manager, so undoing cannot take these pieces away.
    PieceList::write (track, { { 1, 0, 2, 0, 0 }, { 4, 3, 2, 0.5, 0 } }, nullptr);
    adjust (0.1);
    // createCopy is needed because a plain ValueTree copy would share the data and change along
    // with the track.
    const auto before = juce::ValueTree (track).createCopy();
    const double beforeShift = getTimingShift (track);

    um.beginNewTransaction ("Timing shift");
    adjustTimingShift (track, 10.0, -0.35, &um);
    const auto pieces = readPieces (track);
    ASSERT_EQ (pieces.size(), 2u);
    // Both nudges add up: 1 + 0.1 - 0.35 = 0.75, and the total is 0.1 - 0.35 = -0.25.
    EXPECT_NEAR (pieces[0].start, 0.75, 1e-12);
    EXPECT_NEAR (pieces[1].start, 3.75, 1e-12);
    EXPECT_NEAR (getTimingShift (track), -0.25, 1e-12);

    um.undo();
    EXPECT_TRUE (track.isEquivalentTo (before));
    EXPECT_DOUBLE_EQ (getTimingShift (track), beforeShift);
    // The second undo takes back the first nudge, and with it the property itself.
    um.undo();
    EXPECT_FALSE (track.hasProperty (ids::timingShift));
    EXPECT_NEAR (readPieces (track)[0].start, 1, 1e-12);
}

TEST_F (TimingShift, StoredValueThatIsNotANumberCountsAsNone)
{
    track.setProperty (ids::timingShift, "abc", nullptr);
    EXPECT_EQ (getTimingShift (track), 0);
    track.setProperty (ids::timingShift, "0.004", nullptr);
    EXPECT_DOUBLE_EQ (getTimingShift (track), 0.004);
    // Infinity counts as no shift, unlike a huge finite value, which reads as the limit of 2.
    track.setProperty (ids::timingShift, "inf", nullptr);
    EXPECT_EQ (getTimingShift (track), 0);
}
