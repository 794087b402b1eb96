#pragma once

#include "model/Grid.h"
#include "model/Pieces.h"
#include "offline/TempoDetect.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The tempo and grid controls of the Edit page's toolbar without the widgets:
// the tempo label's text, tap tempo, moving bar 1 and the tempo question after
// a detection. Grid settings are written straight to the SESSION node, never
// through the undo manager. EditView's control callbacks, shiftBarOne,
// detectTempo and tempoDetected call these.
namespace tempocontrols
{
// The tempo typed into the label: only digits and '.' count, '.' is the
// decimal point in every language; a tempo within 20..300 rounded to two
// decimals, nothing otherwise.
std::optional<double> parseTempoText (const juce::String& text);

// "120 BPM", "92.5 BPM".
juce::String tempoLabelText (double bpm);

// Tap tempo: from the third tap the mean of the last (up to 8) intervals; a
// pause of over 2 s starts again.
class TapTempo
{
public:
    // Seconds of a steady clock; the default is the high-resolution counter.
    explicit TapTempo (std::function<double()> clock = {});

    struct Outcome
    {
        std::optional<double> bpm; // 20..300 with one decimal, from the third tap
        juce::String buttonText;   // "Tap" once a tempo is set, else "1...", "2..."
    };
    Outcome tap();

    const std::vector<double>& times() const noexcept { return tapTimes; }

private:
    std::function<double()> clock;
    std::vector<double> tapTimes;
};

// Bar 1 a number of beats later (earlier when negative); a bar later instead
// when it would fall before 0.
double shiftedBarOne (const GridSettings& grid, int beats);

// Where bar 1 lies on the timeline for the tempo x (one of the found tempo,
// rounded to hundredths, and its double and half), through the piece that
// plays that moment of the audio; -1 when there is none.
double barOneTime (const tempodetect::Result& result, double roundedBpm, double x, const PieceList& pieces);

// What "Detect" does with the selected track: run the detection, or show one
// of its messages (untranslated text and arguments for translation::trf).
struct DetectCheck
{
    bool run = false;
    juce::String text;
    juce::StringArray args;
};
// clipSeconds < 0: no loaded audio; loading: the file is still being read.
DetectCheck checkDetect (bool hasLane, const juce::String& trackName, double clipSeconds, bool loading);
constexpr double shortestDetectSeconds = 10.0;

// One answer of the tempo box and what it writes.
struct TempoChoice
{
    juce::String text;
    int answer = 0;       // 1 Use, 2 Double, 3 Half, 0 Cancel
    double bpm = 0.0;     // 0 for Cancel
    double barOne = -1.0; // -1: bar 1 stays
};

// The box shown after a detection: a question with up to four answers, or,
// when no beat was found, a message with "OK".
struct TempoQuestion
{
    bool question = false;
    bool found = false; // a clear beat
    juce::String title, message;
    std::vector<TempoChoice> choices;
};
TempoQuestion tempoQuestion (const juce::String& trackName, const tempodetect::Result& result,
                             const PieceList& pieces);

// A message box with one "OK" (showTempoMessage).
TempoQuestion tempoMessage (const juce::String& text, const juce::StringArray& args);

// The box built by hand (JUCE 7's boxes number their buttons by position):
// each button returns its answer, Return the first, Escape "Cancel" (or
// "OK"). Not yet shown.
std::unique_ptr<juce::AlertWindow> makeTempoBox (const TempoQuestion& question, juce::Component* associated);

// Writes the grid settings behind the toolbar controls.
class TempoGridPresenter
{
public:
    explicit TempoGridPresenter (juce::ValueTree session, std::function<double()> clock = {});

    // The label was edited: a valid tempo is set and the grid turned on.
    void tempoTextEdited (const juce::String& text);
    // Returns the Tap button's new text.
    juce::String tap();
    void setGridOn (bool on);
    void setDivision (int division);
    void barOneHere (double playhead);
    void shiftBarOne (int beats);
    // The tempo box's answer: its tempo, its bar 1 when known, the grid on.
    void answerTempoQuestion (const TempoQuestion& question, int answer);

    GridSettings settings() const;

private:
    void write (const juce::Identifier& id, const juce::var& value);

    juce::ValueTree session;
    TapTempo tapTempo;
};
} // namespace tempocontrols
