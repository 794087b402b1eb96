/*
 * Turns typed text, taps, playhead positions and detection results into the grid's tempo and bar
 * 1. checkDetect decides whether a detection can run, tempoQuestion turns its result into a plain
 * record of texts and choices, and makeTempoBox builds a window from that record.
 * answerTempoQuestion needs the same record again, because it looks the answer number up in the
 * record's choices. The free functions keep no state; TempoGridPresenter holds the tap history and
 * a handle to the session tree, where its setters write. Times are in seconds and a bar is four
 * beats.
 */
#include "views/edit/TempoControls.h"

#include "model/Identifiers.h"
#include "ui/MessageBoxHolder.h"
#include "ui/Translation.h"
#include "views/edit/EditFormats.h"

#include <algorithm>
#include <cmath>

namespace tempocontrols
{
namespace
{
// Both ends are allowed. A NaN fails both comparisons, so it is rejected as well.
bool isTempo (double bpm) { return bpm >= GridSettings::minBpm && bpm <= GridSettings::maxBpm; }

double hundredths (double x) { return std::round (x * 100.0) / 100.0; }

// The leading number of digits and one '.', read without the C library, whose
// decimal point follows the locale.
double leadingNumber (const juce::String& text)
{
    // scale is the weight of the last decimal read: "92.5" gives 92, then scale becomes 0.1 and
    // adds 0.5. A second '.' ends the number, so "1.2.3" reads as 1.2; text without digits gives
    // 0.
    double value = 0.0, scale = 1.0;
    bool fraction = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '.' && ! fraction)
            fraction = true;
        else if (c >= '0' && c <= '9')
        {
            if (fraction)
                value += (scale /= 10.0) * (c - '0');
            else
                value = value * 10.0 + (c - '0');
        }
        else
            break;
    }
    return value;
}

const juce::String cancelText { "Cancel" };
} // namespace

std::optional<double> parseTempoText (const juce::String& text)
{
    // Other characters are dropped before reading, wherever they stand, so "92.5 BPM" gives 92.5
    // and "-120" gives 120. Empty text gives 0, which the range check turns into nullopt.
    const double x = leadingNumber (text.retainCharacters ("0123456789."));
    if (! isTempo (x))
        return std::nullopt;
    return hundredths (x);
}

juce::String tempoLabelText (double bpm) { return editformat::formatBpm (bpm) + " BPM"; }

TapTempo::TapTempo (std::function<double()> c)
    : clock (std::move (c))
{
    // An empty function, also one passed on by TempoGridPresenter, is replaced here, so tap() can
    // call clock without a check. The counter is in milliseconds, hence the division.
    if (! clock)
        clock = []
        { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
}

TapTempo::Outcome TapTempo::tap()
{
    const double now = clock();
    // The pause is measured from the latest tap. The tap that ends a long pause is kept as the
    // first of a new series.
    if (! tapTimes.empty() && now - tapTimes.back() > 2.0)
        tapTimes.clear();
    tapTimes.push_back (now);
    if (tapTimes.size() > 16)
        tapTimes.erase (tapTimes.begin());

    const size_t count = tapTimes.size();
    if (count >= 3)
    {
        // Nine taps enclose eight intervals. The intervals between them add up to last minus
        // first, so dividing by n - 1 gives their mean: taps at 0, 0.5 and 1.0 give 0.5 s, which
        // is 120 BPM.
        const size_t n = std::min<size_t> (count, 9);
        const double interval = (tapTimes.back() - tapTimes[count - n]) / static_cast<double> (n - 1);
        // Taps with the same clock reading would divide by zero below; they fall through to the
        // counting text instead.
        if (interval > 0.0)
        {
            const double bpm = std::round (60.0 / interval * 10.0) / 10.0;
            return { std::clamp (bpm, GridSettings::minBpm, GridSettings::maxBpm), "Tap" };
        }
    }
    return { std::nullopt, juce::String (static_cast<int> (count)) + "..." };
}

// Needs a grid tempo other than 0. At 120 BPM a beat lasts 0.5 s, so an offset of 0.2 moved by -1
// gives -0.3, and one bar of 2 s makes it 1.7. Adding a whole bar keeps the bar lines where the
// shift put them; a shift still below 0 after that ends at 0.
double shiftedBarOne (const GridSettings& grid, int beats)
{
    const double beat = 60.0 / grid.bpm;
    double o = grid.offset + beats * beat;
    if (o < 0.0)
        o += 4.0 * beat;
    return std::max (o, 0.0);
}

double barOneTime (const tempodetect::Result& result, double roundedBpm, double x, const PieceList& pieces)
{
    double a = result.barOne;
    if (a < 0.0)
        return -1.0;
    // The detected bar start belongs to the detected tempo; another tempo needs its own from
    // barStartBefore. The exact comparison works because tempoQuestion passes the same rounded
    // value for both arguments.
    if (x != roundedBpm)
    {
        a = tempodetect::barStartBefore (a, result.firstSound, x);
        if (a < 0.0)
            return -1.0;
    }
    if (pieces.empty())
        return -1.0;

    // A piece covers its offset but not its end, so a moment on a cut belongs to the piece that
    // begins there. The loop does not stop at a match: if several pieces play the moment, the last
    // in the list is used.
    const Piece* through = nullptr;
    for (const auto& p : pieces)
        if (a >= p.offset && a < p.offset + p.length)
            through = &p;
    // No piece plays the moment, so the earliest piece on the timeline serves as the reference, as
    // if it reached that far. The list is not empty here, so min_element has a result.
    if (through == nullptr)
        through = &*std::min_element (pieces.begin(), pieces.end(),
                                      [] (const Piece& l, const Piece& r)
                                      { return l.start < r.start; });
    // Converts audio time to timeline time: with offset 5 and start 20, the moment 6.5 lands at
    // 21.5.
    a = a - through->offset + through->start;
    if (! std::isfinite (a))
        return -1.0;

    // Up to 20 ms before 0 counts as 0 and is clamped at the end. Anything earlier moves on by
    // whole bars, which keeps the bars aligned: at 120 BPM, -3.0 needs ceil (2.98 / 2) = 2 bars
    // and becomes 1.0.
    if (a < -0.02)
    {
        const double bar = 4.0 * 60.0 / x;
        a += std::ceil ((-0.02 - a) / bar) * bar;
        if (a < -0.02)
            return -1.0;
    }
    return std::max (a, 0.0);
}

// The order of the tests matters: without a lane there is no track to name, and a known length is
// judged before loading is looked at. A clip of exactly the shortest length may run.
DetectCheck checkDetect (bool hasLane, const juce::String& trackName, double clipSeconds, bool loading)
{
    if (! hasLane)
        return { false, "Click the lane of a track first (the music, or MR, works best), then press Detect.", {} };
    if (clipSeconds >= 0.0)
    {
        if (clipSeconds < shortestDetectSeconds)
            return { false, "%1 is too short to find its tempo: it needs at least %2 seconds.", { trackName, juce::String (static_cast<int> (shortestDetectSeconds)) } };
        return { true, {}, {} };
    }
    if (loading)
        return { false, "%1 is still loading. Please try again in a moment.", { trackName } };
    return { false, "%1 has no audio to measure.", { trackName } };
}

// question stays false and the one choice has answer 0, so answerTempoQuestion writes nothing for
// this box.
TempoQuestion tempoMessage (const juce::String& text, const juce::StringArray& args)
{
    TempoQuestion q;
    q.title = translation::tr ("Detect tempo");
    q.message = translation::trf (text, args);
    q.choices.push_back ({ "OK", 0, 0.0, -1.0 });
    return q;
}

TempoQuestion tempoQuestion (const juce::String& trackName, const tempodetect::Result& result,
                             const PieceList& pieces)
{
    // Rounded first, so that the text, the value written and the comparison in barOneTime use the
    // same number.
    const double bpm = hundredths (result.bpm);
    if (result.confidence == 0 || ! isTempo (bpm))
        return tempoMessage ("No clear beat was found in %1. Tap along with the song (Tap), or type the tempo in. "
                             "A track with drums works best.",
                             { trackName });

    const double twice = hundredths (bpm * 2.0), half = hundredths (bpm * 0.5);
    const double b = barOneTime (result, bpm, bpm, pieces);
    // Confidence 0 has already returned; 2 counts as a clear beat and any other value as a guess.
    const bool found = result.confidence == 2;

    juce::String first;
    if (b >= 0.0 && ! found)
        first = "%1 might be %2 BPM, but its beat is not very clear, so this is only a guess. Bar 1 would begin at "
                "%3. Use this for the grid?";
    else if (b >= 0.0 && result.barOneSure)
        first = "%1 sounds like %2 BPM, and bar 1 begins at %3. Use this for the grid?";
    else if (b >= 0.0)
        first = "%1 sounds like %2 BPM. Bar 1 seems to begin at %3, but which beat is the first of the bar is only "
                "a guess. Use this for the grid?";
    else if (found)
        first = "%1 sounds like %2 BPM. Use it for the grid?";
    else
        first = "%1 might be %2 BPM, but its beat is not very clear, so this is only a guess. Use it for the grid?";

    const juce::String second =
        b >= 0.0 ? "A song can also be counted twice as fast or half as fast: the other buttons choose that "
                   "instead. If the bars then begin a beat too early or too late, right-click the ruler to move "
                   "bar 1 by a beat."
                 : "A song can also be counted twice as fast or half as fast: the other buttons choose that "
                   "instead. Afterwards, put the playhead on the first beat and press \"Bar 1 here\", so the bars "
                   "line up with the song.";

    TempoQuestion q;
    q.question = true;
    q.found = found;
    q.title = translation::tr (found ? "Tempo found" : "Tempo: only a guess");
    // The texts chosen when b is negative have no %3, so the empty third argument goes unused
    // there.
    q.message = translation::trf (first, { trackName, editformat::formatBpm (bpm),
                                           b >= 0.0 ? editformat::formatTimeWithMs (b) : juce::String() }) +
                "\n\n" + translation::tr (second);
    q.choices.push_back ({ "Use " + editformat::formatBpm (bpm) + " BPM", 1, bpm, b });
    // Double and half are offered when they are valid tempos themselves: 160 BPM offers 80 but not
    // 320. Each choice carries its own bar 1, which may be -1 even if another choice has one.
    if (isTempo (twice))
        q.choices.push_back (
            { "Double: " + editformat::formatBpm (twice), 2, twice, barOneTime (result, bpm, twice, pieces) });
    if (isTempo (half))
        q.choices.push_back ({ "Half: " + editformat::formatBpm (half), 3, half, barOneTime (result, bpm, half, pieces) });
    q.choices.push_back ({ cancelText, 0, 0.0, -1.0 });
    return q;
}

std::unique_ptr<juce::AlertWindow> makeTempoBox (const TempoQuestion& question, juce::Component* associated)
{
    const auto icon = ! question.question ? juce::MessageBoxIconType::InfoIcon
                      : question.found    ? juce::MessageBoxIconType::QuestionIcon
                                          : juce::MessageBoxIconType::WarningIcon;
    std::vector<messageboxes::Button> buttons;
    // buttons.empty() is read before the push, so it is true for the first choice alone. The last
    // choice gets the other flag if its answer is 0; a lone "OK" gets both. The loop must go by
    // reference for the address comparison to work.
    for (const auto& c : question.choices)
        buttons.push_back ({ c.text, c.answer, buttons.empty(), &c == &question.choices.back() && c.answer == 0 });
    return messageboxes::buildBox (question.title, question.message, icon, associated, buttons);
}

TempoGridPresenter::TempoGridPresenter (juce::ValueTree s, std::function<double()> clock)
    : session (std::move (s))
    , tapTempo (std::move (clock))
{
}

GridSettings TempoGridPresenter::settings() const { return readGridSettings (session); }

void TempoGridPresenter::write (const juce::Identifier& id, const juce::var& value)
{
    // A ValueTree is a handle to shared data, so this changes the tree the caller passed in. The
    // null undo manager keeps grid changes out of the undo history.
    session.setProperty (id, value, nullptr);
}

void TempoGridPresenter::tempoTextEdited (const juce::String& text)
{
    if (const auto bpm = parseTempoText (text))
    {
        // Listeners of the tree run inside setProperty, so the tempo goes first: whoever reacts to
        // the grid being on can already read it.
        write (ids::gridBpm, *bpm);
        write (ids::gridOn, true);
    }
}

juce::String TempoGridPresenter::tap()
{
    const auto outcome = tapTempo.tap();
    // The first two taps of a series bring no tempo and leave the grid as it is; the button text
    // changes all the same.
    if (outcome.bpm)
    {
        write (ids::gridBpm, *outcome.bpm);
        write (ids::gridOn, true);
    }
    return outcome.buttonText;
}

void TempoGridPresenter::setGridOn (bool on) { write (ids::gridOn, on); }

// Leaves the grid on or off as it was, unlike the tempo and bar 1 setters.
void TempoGridPresenter::setDivision (int division) { write (ids::gridDivision, division); }

void TempoGridPresenter::barOneHere (double playhead)
{
    write (ids::gridOffset, playhead);
    write (ids::gridOn, true);
}

void TempoGridPresenter::shiftBarOne (int beats)
{
    write (ids::gridOffset, shiftedBarOne (settings(), beats));
    write (ids::gridOn, true);
}

void TempoGridPresenter::answerTempoQuestion (const TempoQuestion& question, int answer)
{
    if (! question.question || answer == 0)
        return;
    // The answer is matched by number rather than by position, since Double or Half may be absent.
    // An unknown number writes nothing.
    for (const auto& c : question.choices)
        if (c.answer == answer && c.bpm > 0.0)
        {
            write (ids::gridBpm, c.bpm);
            // A negative bar 1 means unknown, so the offset already in the session stays.
            if (c.barOne >= 0.0)
                write (ids::gridOffset, c.barOne);
            write (ids::gridOn, true);
        }
}
} // namespace tempocontrols
