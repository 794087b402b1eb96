#pragma once

#include "offline/LoudnessMatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The pure pieces of loudness matching from the main window: the menu, the
// number formats and the texts of the result boxes.
namespace loudnessflow
{
constexpr int explainItemId = 100;

// "0.0 dB" under 0.05 either way, else one decimal with a sign: +6.3 dB, -1.0 dB.
juce::String formatDb (double x);

// "YouTube, Spotify, Tidal, Amazon Music:  -14 LUFS, true peak at most -1.0 dB"
juce::String describeTarget (const loudnessmatch::Target& target);

// The target menu: a header, target i as item i + 1, then "What does this do?".
juce::PopupMenu targetMenu (const std::vector<loudnessmatch::Target>& targets);

// The target a menu id stands for: -1 for a dismissed menu, "What does this
// do?" or an id beyond the targets.
int targetIndexForMenuId (int id, int numTargets);

// What "What does this do?" says.
juce::String explanation();

// The last lines of both boxes when tracks could not be loaded; empty otherwise.
juce::String missingNote (int missingTracks);

juce::String notLoudEnoughText (const loudnessmatch::Target& target, const loudnessmatch::Outcome& outcome, int missingTracks);

// The box after a match (status 0 or 2); oldFader is the master fader before it.
juce::String matchedText (const loudnessmatch::Target& target, const loudnessmatch::Outcome& outcome, double oldFader,
                          int missingTracks);
} // namespace loudnessflow
