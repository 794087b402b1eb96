#pragma once

#include "model/AudioClip.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

// One stretch of a track's audio file placed on the timeline, in seconds.
struct Piece
{
    double start = 0.0;  // on the timeline
    double offset = 0.0; // into the audio file
    double length = 0.0;
    double fadeIn = 0.0;
    double fadeOut = 0.0;

    double end() const noexcept { return start + length; }

    // Keeps each fade within 0..length and scales both down when together
    // they would be longer than the piece.
    void clampFades() noexcept;

    // The file position that plays at timeline time t; in whole samples when
    // rate is above 0, so cuts made at a sample rate line up exactly.
    static double sourceTimeAt (double rate, const Piece& piece, double t) noexcept;
};

// The pieces of one track, in the order of its REGION children.
struct PieceList : std::vector<Piece>
{
    using std::vector<Piece>::vector;

    // The pieces of the track, or one piece over the whole file when its
    // pieces were never edited (none when the file is empty).
    static PieceList read (const juce::ValueTree& track, double fileLengthSeconds);

    // Writes the list over the track's REGION children; with a null undo
    // manager nothing goes into the undo history.
    static void write (juce::ValueTree track, const PieceList& list, juce::UndoManager* undoManager);

    // Cuts the last piece that holds t at least 1 ms away from both its edges.
    // Returns the index of the new right-hand piece, or -1.
    int splitAt (double t);

    // The piece at index wins wherever others lie under it. Returns its new
    // index, or -1 for a bad index.
    int resolveOverlaps (int index);

    // Puts newPiece's audio over the track between from and to, with
    // crossfades of up to crossfade seconds at both cuts (rate 0 = no sample
    // rounding). Returns the index of the new piece, or -1.
    int insertOver (const Piece& newPiece, double from, double to, double crossfade, double sampleRate);

    // Moves every piece by dt; a piece at 0 shows earlier audio instead of
    // moving right, and what would move before 0 is cut off.
    void shiftAll (double dt);

    // Stable sort by start; returns where the piece from index went (-1 for a
    // bad index).
    int sortByStart (int index);

    // Times to try as a cut near target, nearest first.
    std::vector<double> cutCandidates (double target, double crossfade, bool forStart) const;
};

// The engine's form of a piece, in samples of the loaded clip.
struct PlayRegion
{
    int64_t start = 0;
    int64_t sourceOffset = 0;
    int64_t length = 0;
    int32_t fadeIn = 0;
    int32_t fadeOut = 0;
};

// Every REGION child as a piece; values that are not above 0 read as 0, and
// nothing is longer or later than a day.
PieceList readPieces (const juce::ValueTree& track);

// The track's REGION children are its pieces (even when there are none).
bool hasEditedPieces (const juce::ValueTree& track);

double roundToSampleGrid (double seconds, double sampleRate) noexcept;

std::vector<PlayRegion> buildPlayRegions (const juce::ValueTree& track, const AudioClip& clip);

// What the engine plays of a track while a part of it is recorded again: its
// pieces with nothing between start and end (an empty or backwards part
// leaves them whole).
std::vector<PlayRegion> buildPlayRegionsWithGap (const juce::ValueTree& track, const AudioClip& clip, double start, double end);

// Makes continuing regions meet exactly and gives every other cut a de-click
// fade of at least leastFade samples (half the region when it is shorter).
void normalisePlayRegions (std::vector<PlayRegion>& regions, int64_t clipLength, int64_t leastFade);
