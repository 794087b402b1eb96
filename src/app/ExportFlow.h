#pragma once

#include "offline/ExportTypes.h"
#include "offline/MixerController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

// The five export formats as menu items, ids first to first + 4: WAV 16-bit,
// 24-bit, 32-bit float, then (after a separator) MP3 320 and 192 kbps.
juce::PopupMenu addExportFormatItems (int firstId);

// The pure pieces of exporting from the main window: menu ids, file names,
// refusals and the summary shown afterwards.
namespace exportflow
{
constexpr int wholeSongMenuBase = 100;
constexpr int rangeMenuBase = 200;

struct MenuChoice
{
    int format = ExportFormat::wav24;
    bool range = false;
};

// 100-104 are the whole song, 200-204 the selected range; nothing else.
std::optional<MenuChoice> menuChoice (int id);

bool isMp3 (int format);
// ".mp3" or ".wav".
juce::String extensionFor (int format);
// "WAV, 24-bit" and so on, as the summary names the format.
juce::String summaryName (int format);

// A range exists when it is longer than a microsecond.
bool hasRange (double start, double end);

// The File menu's range submenu: with the range's ends, or how to get one.
juce::String rangeMenuText (bool hasRange, double start, double end);

// The name proposed in the save dialog: the project's name, " (part)" for a
// range, and the format's extension.
juce::String proposedFileName (const juce::String& projectName, bool range, int format);

// Where the save dialog opens: the folder of the last export of this run,
// else the project's folder, else Documents; an empty juce::File for none.
juce::File startFolder (const juce::String& lastExportFolder, const juce::File& projectFile, const juce::File& documents);

// The file a chosen name is written to: its extension replaced by the
// format's when it has another one.
juce::File withExtension (const juce::File& chosen, const juce::String& extension);

struct Message
{
    juce::String title, text; // translated
};

// Why the tracks cannot be rendered now: still loading, then not cleaned,
// then nothing usable (titled nothingTitle); none when they can.
std::optional<Message> tracksRefusal (const MixerController::RenderTracks& tracks, const juce::String& nothingTitle);

struct RangeFrames
{
    std::int64_t start = 0, end = 0;
};
// Each end rounded to the nearest frame; a range keeps at least one frame.
RangeFrames rangeFrames (double sampleRate, double start, double end);
// "1:05 - 2:10"
juce::String rangeText (double start, double end);

// Fixed-point with one decimal: -0.3, 1.2, -100.0.
juce::String oneDecimal (double x);

// The text of the "Export finished" box.
juce::String summary (const juce::File& file, int format, int missingTracks, const juce::String& rangeText,
                      const ExportResult& result);
} // namespace exportflow
