#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Texts of times and tempos shown by the Edit page. Every rounding is to the
// nearest integer with ties to even; negative times show as 0.
namespace editformat
{
// m:ss with as many decimals as the ruler step needs: none from 1 s, one from
// 0.1 s, two from 0.01 s, else three. (65.27, 0.1) gives "1:05.3".
juce::String formatRulerTime (double seconds, double step);

// m:ss of whole seconds: 2.5 gives "0:02", 3.5 gives "0:04".
juce::String formatRoundedMinutesSeconds (double seconds);

// m:ss.mmm: 65.25 gives "1:05.250".
juce::String formatTimeWithMs (double seconds);

// Seconds with three decimals and " s": 1.5 gives "1.500 s".
juce::String formatSecondsText (double seconds);

// A tempo with at most two decimals and no trailing zero: 120, 120.5, 99.05.
juce::String formatBpm (double bpm);

// Texts the timeline shows untranslated.
// "0 tracks", "1 track", "2 tracks" over the lane headers.
juce::String trackCountText (int count);
// "Bars   (120 BPM)" under it while the grid is on.
juce::String barsText (double bpm);
// A lane header's state line of a loaded clip: "Stereo   3:05", followed by
// "   2 pieces" once the track's pieces were edited.
juce::String clipSummaryText (int channels, double seconds, bool piecesEdited, int pieceCount);
// The label of the range on the ruler, "Repeat   " first while looping.
juce::String rangeLabelText (double start, double end, bool loopOn);
// The longest of the label's shorter forms that fits in room pixels as
// textWidth measures it: the whole label, then without the length, then the
// two times alone, then in whole seconds; the shortest when none fits.
juce::String fittedRangeLabel (double start, double end, bool loopOn, float room,
                               const std::function<float (const juce::String&)>& textWidth);
} // namespace editformat
