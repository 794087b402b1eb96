/*
 * Holds the choices and texts around an export, without state and without rendering. A picked menu
 * id becomes a format number and a range flag, and these two lead to the proposed file name, its
 * extension and the wording of the summary. tracksRefusal judges the tracks before a render,
 * rangeFrames turns the selected seconds into frames for it, and summary describes its result.
 */
#include "app/ExportFlow.h"

#include "app/TimeText.h"
#include "ui/Translation.h"

#include <algorithm>
#include <cmath>

juce::PopupMenu addExportFormatItems (int firstId)
{
    juce::PopupMenu menu;
    menu.addItem (firstId + 0, "WAV 16-bit   (CD quality)");
    menu.addItem (firstId + 1, "WAV 24-bit   (studio quality)");
    menu.addItem (firstId + 2, "WAV 32-bit float   (for further processing)");
    menu.addSeparator();
    menu.addItem (firstId + 3, "MP3 320 kbps   (best MP3 quality)");
    menu.addItem (firstId + 4, "MP3 192 kbps   (smaller file)");
    return menu;
}

namespace exportflow
{
// The offset from the base is used directly as the format number, so the items in
// addExportFormatItems must keep the order of the ExportFormat values. Id 203 gives format 3 with
// range set; 105 lies between the two blocks and gives none.
std::optional<MenuChoice> menuChoice (int id)
{
    for (const int base : { wholeSongMenuBase, rangeMenuBase })
        if (id >= base && id <= base + 4)
            return MenuChoice { id - base, base == rangeMenuBase };
    return std::nullopt;
}

bool isMp3 (int format) { return format == ExportFormat::mp3_320 || format == ExportFormat::mp3_192; }

juce::String extensionFor (int format) { return isMp3 (format) ? ".mp3" : ".wav"; }

juce::String summaryName (int format)
{
    switch (format)
    {
        case ExportFormat::wav16:
            return "WAV, 16-bit";
        case ExportFormat::wav24:
            return "WAV, 24-bit";
        case ExportFormat::wavFloat:
            return "WAV, 32-bit float";
        case ExportFormat::mp3_320:
            return "MP3, 320 kbit/s";
        case ExportFormat::mp3_192:
            return "MP3, 192 kbit/s";
        default:
            return {};
    }
}

// Ends in reverse order give a negative length and so count as no range.
bool hasRange (double start, double end) { return end - start > 1e-6; }

juce::String rangeMenuText (bool range, double start, double end)
{
    if (! range)
        return "Export the selected range   (first drag along the ruler of the Edit view)";
    return "Export the selected range   (" + formatMinutesSeconds (start) + " - " + formatMinutesSeconds (end) + ")";
}

juce::String proposedFileName (const juce::String& projectName, bool range, int format)
{
    return projectName + (range ? " (part)" : "") + extensionFor (format);
}

juce::File startFolder (const juce::String& lastExportFolder, const juce::File& projectFile, const juce::File& documents)
{
    // A stored text that is not a whole path is passed over, because juce::File expects an
    // absolute one.
    if (lastExportFolder.isNotEmpty() && juce::File::isAbsolutePath (lastExportFolder))
        return juce::File (lastExportFolder);
    if (projectFile != juce::File())
        return projectFile.getParentDirectory();
    return documents;
}

juce::File withExtension (const juce::File& chosen, const juce::String& extension)
{
    // The comparison ignores case, so a chosen Song.WAV keeps its name in a WAV export.
    return chosen.hasFileExtension (extension) ? chosen : chosen.withFileExtension (extension);
}

// nothingTitle goes into the message as it comes, so the caller passes it already translated.
std::optional<Message> tracksRefusal (const MixerController::RenderTracks& tracks, const juce::String& nothingTitle)
{
    using translation::tr;
    if (tracks.loading >= 1)
        return Message { tr ("Not ready yet"), tr ("Some tracks are still loading. Please try again in a moment.") };
    if (tracks.notCleaned >= 1)
        return Message { tr ("Not ready yet"),
                         tr ("The noise reduction or pitch correction of some tracks is still being worked out (or it "
                             "failed: see the Noise and Pitch pages of those tracks). Please try again in a moment.") };
    if (tracks.used < 1)
        return Message { nothingTitle, tr ("Add at least one track first.") };
    return std::nullopt;
}

RangeFrames rangeFrames (double sampleRate, double start, double end)
{
    // At 44100 Hz a range from 1.0 to 1.00001 seconds rounds to frame 44100 at both ends, and its
    // end is then moved to 44101. When end is not after start, nothing is added, so 0 and 0 stay
    // an empty range.
    const auto first = (std::int64_t) std::llround (sampleRate * start);
    const auto last = (std::int64_t) std::llround (sampleRate * end);
    // A range shorter than a frame keeps one: an empty one would export the whole song.
    return { first, end > start ? std::max (last, first + 1) : last };
}

juce::String rangeText (double start, double end) { return formatMinutesSeconds (start) + " - " + formatMinutesSeconds (end); }

juce::String oneDecimal (double x) { return juce::String::formatted ("%.1f", x); }

juce::String summary (const juce::File& file, int format, int missingTracks, const juce::String& range,
                      const ExportResult& result)
{
    using translation::tr;
    using translation::trf;
    juce::String text;
    text << file.getFullPathName() << "\n\n";
    text << tr ("Format:  ") << summaryName (format) << ", " << juce::String (result.sampleRate) << " Hz\n";
    if (range.isNotEmpty())
        text << tr ("Part of the song:  ") << range << "\n";
    text << tr ("Length:  ") << formatMinutesSeconds (result.seconds) << "\n";
    text << tr ("Highest level:  ") << oneDecimal (result.peak) << " dB";
    // A true peak or loudness of -99 or below is left out of the text instead of being printed as
    // a level.
    if (result.truePeak > -99.0)
        text << tr ("  (true peak ") << oneDecimal (result.truePeak) << " dB)";
    if (result.integratedLoudness > -99.0)
        text << tr ("\nLoudness:  ") << oneDecimal (result.integratedLoudness) << " LUFS";
    // The peak is rounded up to the next tenth, so that lowering the fader by the printed amount
    // is enough: a peak of 0.31 dB asks for 0.4 dB, where rounding to nearest would ask for 0.3.
    if (result.clipped)
        text << "\n\n"
             << trf ("Warning: the mix is %1 dB louder than the maximum (0 dB), so the loudest moments are distorted in "
                     "this file. Switch on the limiter in the master channel, or lower the master fader by at least %1 "
                     "dB, and export again.",
                     { oneDecimal (std::ceil (result.peak * 10.0) / 10.0) });
    if (missingTracks > 0)
        text << "\n\n"
             << trf ("Note: %1 track(s) could not be loaded and are missing from the file.", { juce::String (missingTracks) });
    return text;
}
} // namespace exportflow
