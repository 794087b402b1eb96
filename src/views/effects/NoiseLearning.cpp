/*
 * Turns a timeline time into a time in the track's audio file, and rounds file times to
 * hundredths.
 */
#include "views/effects/NoiseLearning.h"

#include "model/Pieces.h"

#include <cmath>

namespace noiselearning
{
double fileTimeAt (const juce::ValueTree& track, double timelineSeconds)
{
    if (! hasEditedPieces (track))
        return timelineSeconds;
    // Ends are exclusive; a piece at 10 with offset 2 plays 3 at 11.
    for (const auto& piece : readPieces (track))
        if (piece.start <= timelineSeconds && timelineSeconds < piece.start + piece.length)
            return timelineSeconds - piece.start + piece.offset;
    return timelineSeconds;
}

double learnAt (double fileSeconds) { return std::round (fileSeconds * 100.0) / 100.0; }
} // namespace noiselearning
