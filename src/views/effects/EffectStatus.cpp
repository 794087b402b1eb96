/*
 * Turns effect states and settings into translated text and keeps no state of its own. The long
 * texts for noise reduction and pitch correction switch on the status's state number: 1 is work in
 * progress, 2 a finished result, 3 a failure, and other values count as off. The one-line texts
 * switch on the same numbers, so both forms agree on the state they show. Numbers go through small
 * shared formatters, which round before the text is put together.
 */
#include "views/effects/EffectStatus.h"

#include "offline/PitchCorrector.h"
#include "ui/Meters.h"
#include "ui/MixerStyle.h"
#include "ui/Palette.h"
#include "ui/Translation.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace effectstatus
{
namespace
{
using translation::tr;
using translation::trf;

// Rounds to the nearest whole number with halves away from zero, so -62.5 reads -63.
juce::String whole (double value) { return juce::String ((juce::int64) std::llround (value)); }

juce::String percent (float progress) { return whole (progress * 100.0); }
} // namespace

juce::String spotText (double seconds)
{
    // Rounding to whole tenths comes before the split, so a carry reaches the minutes: 59.96 s
    // becomes 600 tenths and reads 1:00.0, not 0:60.0. 75.3 s becomes 753 tenths: 1 minute, 75 -
    // 60 = 15 seconds and 3 tenths.
    const auto w = std::llround (std::max (seconds, 0.0) * 10.0);
    const auto minutes = w / 600;
    const auto wholeSeconds = w / 10 - minutes * 60;
    return juce::String (minutes) + ":" + juce::String (wholeSeconds).paddedLeft ('0', 2) + "." + juce::String (w % 10);
}

ColouredText noiseText (const MixerController::NoiseStatus& status, double learnAt)
{
    switch (status.state)
    {
        case 1:
            return { trf ("Working it out... %1 %\nThe track plays as before until this is done.", { percent (status.progress) }),
                     palette::statusWorking };
        case 2:
        {
            const auto& figures = status.figures;
            // A level of -150 dB or lower counts as no noise; noiseLine uses the same limit, and
            // the two must stay equal.
            auto text = figures.levelDb > -150.0 ? trf ("Ready. Noise found at about %1 dB.", { whole (figures.levelDb) })
                                                 : tr ("Ready. No steady noise was found.");
            // The learned flag wins over the silent-spot flag, and learnAt is read in this branch
            // alone.
            if (figures.learned)
                text += trf ("\nLearned at %1.", { spotText (learnAt) });
            else if (figures.learnedSpotSilent)
                text += tr ("\nThe learned spot was silent, so it was measured automatically.");
            else
                text += tr ("\nMeasured automatically.");
            return { text, palette::statusDone };
        }
        case 3:
            return { trf ("Failed: %1", { status.message }), palette::statusFailed };
        default:
            return { tr ("Off.\nRemoves steady background noise: hiss, hum, fans, air conditioning."), palette::statusOff };
    }
}

// One second of voiced sound gives 0.5, which pitchText still accepts; 0.9 s gives 0.45 and is
// reported as no clear notes.
double clearNoteShare (const PitchCorrector::Info& info) { return std::clamp (info.voicedSeconds / 2.0, 0.0, 1.0); }

juce::String noteNames (int mask)
{
    static const char* const names[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B" };
    juce::StringArray set;
    // Bits above 11 are ignored. A mask of 0x441 has bits 0, 6 and 10 set and gives C, F#, Bb; 0
    // gives an empty string.
    for (int note = 0; note < 12; ++note)
        if ((mask >> note) & 1)
            set.add (names[note]);
    return set.joinIntoString (", ");
}

ColouredText pitchText (const MixerController::PitchStatus& status, int settingsKey, double clearShare)
{
    switch (status.state)
    {
        case 1:
            return { trf ("Working it out... %1 %\nThe track plays as before until this is done.", { percent (status.progress) }),
                     palette::statusWorking };
        case 2:
        {
            // This test comes first because a key or an average shift is not worth showing when
            // hardly any clear notes were heard.
            if (clearShare < 0.5)
                return { tr ("Ready, but no clear notes were found.\nIt works on one voice, or one instrument that plays one note at a time."),
                         palette::statusDone };
            const auto& info = status.info;
            auto text = tr ("Ready.") + "\n";
            // Keys below 24 have a name to show; from 24 up all notes are allowed, so keyName is
            // called in this branch only.
            if (info.key < 24)
            {
                const juce::String name (PitchCorrector::keyName (info.key));
                text += info.keyDetected ? trf ("Key: %1 (found automatically).", { name }) : trf ("Key: %1.", { name });
            }
            else
            {
                text += settingsKey == -1 ? tr ("Too few steady notes to find the key, so all notes are allowed.")
                                          : tr ("All notes are allowed.");
            }
            // The mask keeps the twelve bits that noteNames can spell, so a higher bit alone does
            // not bring up this line with an empty list.
            if ((info.addedNotes & 0xfff) != 0)
                text += trf ("\nAlso allowed (sung often): %1.", { noteNames (info.addedNotes) });
            text += trf ("\nNotes were moved by %1 cents on average (100 cents = a semitone).", { whole (info.meanCorrectionCents) });
            return { text, palette::statusDone };
        }
        case 3:
            return { trf ("Failed: %1", { status.message }), palette::statusFailed };
        default:
            return { tr ("Off.\nMoves notes that are out of tune to the right pitch."), palette::statusOff };
    }
}

juce::String reductionLine (float shown) { return meters::reductionText (shown) + " dB"; }

juce::String noiseLine (const MixerController::NoiseStatus& status)
{
    switch (status.state)
    {
        case 1:
            return trf ("Working %1 %", { percent (status.progress) });
        case 2:
            return status.figures.levelDb > -150.0 ? trf ("Noise %1 dB", { whole (status.figures.levelDb) }) : tr ("No steady noise");
        case 3:
            return tr ("Failed");
        default:
            return {};
    }
}

juce::String pitchLine (const MixerController::PitchStatus& status)
{
    switch (status.state)
    {
        case 1:
            return trf ("Working %1 %", { percent (status.progress) });
        case 2:
            return status.info.key > 23 ? tr ("All notes") : trf ("Key %1", { juce::String (PitchCorrector::keyName (status.info.key)) });
        case 3:
            return tr ("Failed");
        default:
            return {};
    }
}

juce::String gateLine (float threshold)
{
    std::ostringstream stream;
    // The classic locale keeps the decimal point a point and adds no digit grouping, whatever the
    // program's global locale is.
    stream.imbue (std::locale::classic());
    stream << threshold;
    return trf ("Below %1 dB", { juce::String (stream.str()) });
}

juce::String equaliserLine (const EqSettings& settings)
{
    if (! settings.on)
        return {};
    // The first band counts as soon as it is on, because its gain plays no part here.
    int changed = settings.bands[0].on ? 1 : 0;
    int dynamic = 0;
    for (int band = 1; band < 5; ++band)
    {
        const auto& b = settings.bands[(size_t) band];
        // A band at 0 dB is no change even when it is dynamic, so the dynamic count cannot exceed
        // the changed one. With the first band on, a dynamic band at -3 dB and another at 0 dB,
        // the text is "2 bands, 1 dynamic".
        if (b.on && std::abs (b.gain) > 0.05f)
        {
            ++changed;
            dynamic += b.dynamic ? 1 : 0;
        }
    }
    if (changed == 0)
        return tr ("No change yet");
    if (dynamic > 0)
        return trf ("%1 bands, %2 dynamic", { juce::String (changed), juce::String (dynamic) });
    return trf ("%1 bands changed", { juce::String (changed) });
}

juce::String saturationLine (float drive) { return trf ("Drive %1", { mixerstyle::formatDecibels (drive, true) }); }

juce::String duckingLine (const juce::String& sourceName, float shownReduction)
{
    return trf ("For %1", { sourceName }) + "  " + reductionLine (shownReduction);
}
} // namespace effectstatus
