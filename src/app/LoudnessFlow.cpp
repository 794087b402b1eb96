/*
 * Builds the menu, the number formats and the result texts of loudness matching from plain values,
 * without touching the session or the engine. A target travels through the menu as its index plus
 * one and comes back through targetIndexForMenuId, so the two functions must keep the same
 * numbering. Both result texts open with describeTarget and take missingNote for tracks that were
 * left out, which keeps their wording alike.
 */
#include "app/LoudnessFlow.h"

#include "app/ExportFlow.h"
#include "ui/Translation.h"

#include <cmath>

namespace loudnessflow
{
using exportflow::oneDecimal;

juce::String formatDb (double x)
{
    // Without this band 0.04 would get a plus sign although it rounds to zero.
    if (std::abs (x) < 0.05)
        return "0.0 dB";
    // Only the plus is added by hand; a negative number brings its own minus sign.
    return (x > 0.0 ? "+" : "") + oneDecimal (x) + " dB";
}

namespace
{
// Halves go to the even neighbour, as the default floating-point rounding does.
juce::String wholeLufs (double lufs) { return juce::String ((int) std::nearbyint (lufs)); }
} // namespace

juce::String describeTarget (const loudnessmatch::Target& target)
{
    return juce::String (target.name) + ":  " + wholeLufs (target.lufs) + " LUFS, true peak at most " + oneDecimal (target.ceilingDb) + " dB";
}

juce::PopupMenu targetMenu (const std::vector<loudnessmatch::Target>& targets)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Make the whole song as loud as");
    // Ids start at 1 because a popup menu answers 0 when it is dismissed. The list must stay
    // shorter than explainItemId, or a target would share its id with the explanation item.
    for (size_t i = 0; i < targets.size(); ++i)
        menu.addItem ((int) i + 1, juce::String (targets[i].name) + "   (" + wholeLufs (targets[i].lufs) + " LUFS)");
    menu.addSeparator();
    menu.addItem (explainItemId, "What does this do?");
    return menu;
}

int targetIndexForMenuId (int id, int numTargets)
{
    // With 4 targets, ids 1 to 4 give indices 0 to 3, while 0, 5 and 100 give -1. The explanation
    // id is tested by itself, so it stays no target however large numTargets is.
    if (id < 1 || id == explainItemId || id > numTargets)
        return -1;
    return id - 1;
}

juce::String explanation()
{
    return translation::tr (
        "Streaming services play every song at about the same loudness: a song that is louder is simply turned down. "
        "Making a mix extra loud only squashes it, without it sounding louder there.\n\nThis sets the limiter in the "
        "master channel (and, when the mix is too loud, the master fader) so that the whole song measures exactly the "
        "loudness the service plays at (in LUFS), and so that its peaks stay at -1 dB or lower, also in between the "
        "samples (true peak). Then the service's own conversion cannot distort it.\n\nThe song is worked out exactly as "
        "it would be exported, so this takes a moment. Afterwards, the export shows the same numbers.\n\nCtrl+Z puts the "
        "settings back as they were.");
}

juce::String missingNote (int missingTracks)
{
    // The empty string lets callers append the note without a test of their own. The blank line
    // before the note belongs to it for the same reason, so a text without missing tracks has no
    // gap at its end.
    if (missingTracks <= 0)
        return {};
    return "\n\n" + translation::trf ("Note: %1 track(s) could not be loaded and were left out.", { juce::String (missingTracks) });
}

juce::String notLoudEnoughText (const loudnessmatch::Target& target, const loudnessmatch::Outcome& outcome, int missingTracks)
{
    // The 24.0 is only shown here, not applied; it has to agree with the largest limiter gain the
    // matching tries.
    return describeTarget (target) + "\n\n" + translation::trf ("Even with the most limiter gain (%1), the song only gets to %2 LUFS, so nothing was "
                                                                "changed.\n\nTurn up the faders of the tracks (or the master fader), then try again.",
                                                                { formatDb (24.0), oneDecimal (outcome.lufs) }) +
           missingNote (missingTracks);
}

juce::String matchedText (const loudnessmatch::Target& target, const loudnessmatch::Outcome& outcome, double oldFader,
                          int missingTracks)
{
    using translation::tr;
    juce::String text;
    text << describeTarget (target) << "\n\n";
    text << tr ("The whole song now measures ") << oneDecimal (outcome.lufs) << tr (" LUFS, true peak ")
         << oneDecimal (outcome.truePeakDb) << " dB.\n\n";
    text << tr ("Set in the master channel:\n") << "    Limiter:  on\n"
         << "    Gain:  " << formatDb (outcome.limiterGainDb) << "\n"
         << "    Ceiling:  " << formatDb (outcome.limiterCeilingDb) << "\n"
         << "    Master fader:  "
         << (outcome.masterGainDb != oldFader
                 ? translation::trf ("lowered from %1 to %2", { formatDb (oldFader), formatDb (outcome.masterGainDb) })
                 : tr ("unchanged"));
    if (outcome.status == loudnessmatch::Outcome::nearlyMatched)
        text << "\n\n"
             << tr ("This is as close as it could get.");
    // The advice starts above 10 dB: a gain of 10.0 passes without it, 10.1 brings it.
    if (outcome.limiterGainDb > 10.0)
        text << "\n\n"
             << tr ("The limiter has to work hard for this. Listen to the loudest parts: if they sound squashed or "
                    "distorted, turn its gain down a little. A song that is a bit quieter than the target is fine.");
    text << missingNote (missingTracks);
    text << "\n\n"
         << tr ("Ctrl+Z puts the settings back as they were.");
    return text;
}
} // namespace loudnessflow
