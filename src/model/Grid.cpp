/*
 * Reads the bar grid, snaps times to it, and moves a track's pieces while keeping the total shift
 * on the track. readGridSettings limits the tempo, which keeps the step positive for snap. The
 * pieces and the stored shift must change together, or later limits would be worked out from a
 * wrong total.
 */
#include "model/Grid.h"

#include "model/Identifiers.h"
#include "model/Pieces.h"
#include "model/PropertyReading.h"

#include <cmath>

// At 120 bpm a beat is 0.5 s, so a bar is 2 s and a sixteenth 0.125 s.
double GridSettings::stepSeconds() const noexcept
{
    const double beat = 60.0 / bpm;
    switch (division)
    {
        case 1:
            return beat * 4.0;
        case 3:
            return beat * 0.5;
        case 4:
            return beat * 0.25;
        default:
            return beat;
    }
}

double GridSettings::snap (double time) const noexcept
{
    const double step = stepSeconds();
    // Written as a negated test so that a NaN step is caught too.
    if (! std::isfinite (time) || ! (step > 0.0) || ! std::isfinite (step))
        return 0.0;

    // With step 0.5 and offset 0.3, time 1.0 gives round (1.4) = 1 and so 0.8.
    double s = std::round ((time - offset) / step) * step + offset;
    // Picks the first line at or after 0: with step 0.5 and offset 0.3, time 0 first gives -0.2,
    // then 0.3. The 1e-9 stops a rounding error from skipping a line that lies on 0.
    if (s < 0.0)
        s = std::ceil ((0.0 - offset) / step - 1e-9) * step + offset;
    return std::max (s, 0.0);
}

GridSettings readGridSettings (const juce::ValueTree& session)
{
    GridSettings g;
    g.on = props::readBool (session, ids::gridOn, false);
    g.bpm = juce::jlimit (GridSettings::minBpm, GridSettings::maxBpm, props::readDouble (session, ids::gridBpm, 120.0));

    const int d = props::readInt (session, ids::gridDivision, 2);
    g.division = d <= 0 ? 1 : (d > 4 ? 4 : d);

    const double offset = props::readDouble (session, ids::gridOffset, 0.0);
    g.offset = offset > 0.0 ? offset : 0.0;
    return g;
}

double getTimingShift (const juce::ValueTree& track)
{
    // A damaged file's value would move every piece that far at the next nudge.
    return juce::jlimit (-2.0, 2.0, props::readDouble (track, ids::timingShift, 0.0));
}

double adjustTimingShift (juce::ValueTree track, double fileLengthSeconds, double change,
                          juce::UndoManager* undoManager)
{
    if (! std::isfinite (change))
        return 0.0;

    const double oldShift = getTimingShift (track);
    const double newShift = std::round (juce::jlimit (-2.0, 2.0, oldShift + change) * 1.0e6) / 1.0e6;
    if (std::abs (newShift - oldShift) < 1e-9)
        return 0.0;

    auto pieces = PieceList::read (track, fileLengthSeconds);
    // Moves by the limited difference, not by change: from 1.9, a change of 0.5 moves the pieces
    // 0.1.
    pieces.shiftAll (newShift - oldShift);
    PieceList::write (track, pieces, undoManager);

    if (std::abs (newShift) < 1e-9)
        track.removeProperty (ids::timingShift, undoManager);
    else
        track.setProperty (ids::timingShift, newShift, undoManager);
    return newShift - oldShift;
}
