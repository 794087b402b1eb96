#include "views/edit/TempoControls.h"

#include "ClickTrack.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "support/Locales.h"
#include "support/MessagePump.h"
#include "ui/MessageBoxHolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <locale.h>

using namespace tempocontrols;

namespace
{
tempodetect::Result result (int confidence, double bpm, double barOne = -1.0, bool sure = true)
{
    tempodetect::Result r;
    r.confidence = confidence;
    r.bpm = bpm;
    r.barOne = barOne;
    r.barOneSure = sure;
    r.firstSound = barOne >= 0.0 ? barOne : 0.0;
    return r;
}

const PieceList wholeFile { { 0, 0, 60 } };

// A clock that the test moves.
struct FakeClock
{
    double now = 0.0;
    std::function<double()> fn()
    {
        return [this]
        { return now; };
    }
};

juce::StringArray choiceTexts (const TempoQuestion& q)
{
    juce::StringArray texts;
    for (const auto& c : q.choices)
        texts.add (c.text + " -> " + juce::String (c.answer));
    return texts;
}
} // namespace

TEST (TempoControls, TypedTempo)
{
    struct Case
    {
        const char* text;
        double bpm; // 0: ignored
    };
    for (const auto c : { Case { "abc", 0 }, Case { "95.555", 95.56 }, Case { "15", 0 }, Case { "120 BPM", 120 },
                          Case { "20", 20 }, Case { "300", 300 }, Case { "300.01", 0 }, Case { "1.2.3", 0 },
                          Case { "9 5", 95 }, Case { ".", 0 }, Case { "", 0 }, Case { "92,5", 0 } /* 925 */ })
    {
        const auto parsed = parseTempoText (c.text);
        EXPECT_EQ (parsed.value_or (0.0), c.bpm) << c.text;
    }
    EXPECT_EQ (tempoLabelText (95.56), "95.56 BPM");
    EXPECT_EQ (tempoLabelText (120.0), "120 BPM");
}

TEST (TempoControls, TheDecimalPointIsAPointInEveryLanguage)
{
    const locale_t comma = newlocale (LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t> (nullptr));
    if (comma == static_cast<locale_t> (nullptr))
        TV_LOCALE_MISSING ("de_DE.UTF-8 is not installed");
    const locale_t previous = uselocale (comma);
    const auto point = parseTempoText ("95.5"), decimalComma = parseTempoText ("9,5");
    const auto label = tempoLabelText (92.5);
    uselocale (previous);
    freelocale (comma);

    EXPECT_EQ (point.value_or (0.0), 95.5);
    EXPECT_EQ (decimalComma.value_or (0.0), 95.0); // the comma is dropped, as any other sign
    EXPECT_EQ (label, "92.5 BPM");
}

TEST (TempoControls, TypingAndTappingWriteTheGridWithoutUndo)
{
    Session session;
    FakeClock clock;
    TempoGridPresenter presenter (session.tree, clock.fn());

    presenter.tempoTextEdited ("abc");
    EXPECT_FALSE (session.tree.hasProperty (ids::gridBpm));
    EXPECT_FALSE (presenter.settings().on);
    presenter.tempoTextEdited ("95.555");
    EXPECT_EQ (presenter.settings().bpm, 95.56);
    EXPECT_TRUE (presenter.settings().on);
    presenter.tempoTextEdited ("15");
    EXPECT_EQ (presenter.settings().bpm, 95.56);

    presenter.setGridOn (false);
    presenter.setDivision (4);
    presenter.barOneHere (1.25);
    EXPECT_EQ (presenter.settings().offset, 1.25);
    EXPECT_EQ (presenter.settings().division, 4);
    EXPECT_TRUE (presenter.settings().on);

    // Taps at 0, 0.5 and 1 s: 120 BPM from the third.
    EXPECT_EQ (presenter.tap(), "1...");
    clock.now = 0.5;
    EXPECT_EQ (presenter.tap(), "2...");
    clock.now = 1.0;
    EXPECT_EQ (presenter.tap(), "Tap");
    EXPECT_EQ (presenter.settings().bpm, 120.0);

    presenter.shiftBarOne (-1);
    EXPECT_FALSE (session.undoManager.canUndo());
}

TEST (TempoControls, TapTempo)
{
    struct Case
    {
        std::vector<double> taps;
        double bpm; // 0: none yet
        const char* text;
    };
    for (const auto& c : {
             Case { { 0, 0.5, 1.0 }, 120, "Tap" },
             Case { { 0, 0.5, 1.0, 4.0 }, 0, "1..." }, // a pause of over 2 s starts again
             Case { { 0, 0.25, 0.5, 0.75 }, 240, "Tap" },
             Case { { 0, 0.1, 0.2 }, 300, "Tap" },  // the upper limit
             Case { { 0, 1.9, 3.8 }, 31.6, "Tap" }, // one decimal
             Case { { 1, 1, 1 }, 0, "3..." },       // no time between the taps
             // Only the last 8 intervals count: slow taps, then 9 fast ones.
             Case { { 0, 1, 2, 3, 3.25, 3.5, 3.75, 4, 4.25, 4.5, 4.75, 5 }, 240, "Tap" },
         })
    {
        FakeClock clock;
        TapTempo tap (clock.fn());
        TapTempo::Outcome last;
        for (const double t : c.taps)
        {
            clock.now = t;
            last = tap.tap();
        }
        EXPECT_EQ (last.bpm.value_or (0.0), c.bpm) << c.taps.size() << " taps";
        EXPECT_EQ (last.buttonText, c.text) << c.taps.size() << " taps";
    }

    // At most 16 times are kept.
    FakeClock clock;
    TapTempo tap (clock.fn());
    for (int i = 0; i < 20; ++i, clock.now += 0.5)
        tap.tap();
    EXPECT_EQ (tap.times().size(), 16u);
    EXPECT_EQ (tap.times().front(), 2.0);
}

TEST (TempoControls, BarOneMovesByABeatAndWrapsABarLater)
{
    GridSettings g;
    g.bpm = 120.0;
    struct Case
    {
        double offset;
        int beats;
        double expected;
    };
    for (const auto c : { Case { 0.2, -1, 1.7 }, Case { 0.2, 1, 0.7 }, Case { 1.7, -1, 1.2 }, Case { 0.5, -1, 0.0 },
                          Case { 0.0, -1, 1.5 } })
    {
        g.offset = c.offset;
        EXPECT_NEAR (shiftedBarOne (g, c.beats), c.expected, 1e-12) << c.offset << " " << c.beats;
    }
}

TEST (TempoControls, BarOneGoesThroughThePieceThatPlaysIt)
{
    const auto r = result (2, 120, 1.0);
    struct Case
    {
        PieceList pieces;
        double expected;
    };
    for (const auto& c : {
             Case { wholeFile, 1.0 },
             Case { { { 10, 0, 30 } }, 11.0 },               // moved 10 s later
             Case { { { 0, 0, 5 }, { 20, 0.5, 5 } }, 20.5 }, // the last piece holding it
             Case { { { 8, 3, 5 }, { 4, 2, 0.5 } }, 3.0 },   // none holds it: the earliest start
             Case { { { 0, 5, 10 } }, 0.0 },                 // -4 s: two bars later
             Case { { { 0, 1.01, 10 } }, 0.0 },              // -0.01 s counts as 0
             Case { {}, -1.0 },
         })
        EXPECT_NEAR (barOneTime (r, 120, 120, c.pieces), c.expected, 1e-9) << c.pieces.size();

    EXPECT_EQ (barOneTime (result (2, 120, -1.0), 120, 120, wholeFile), -1.0);
    // The doubled tempo counts bars from the first sound.
    EXPECT_EQ (barOneTime (r, 120, 240, wholeFile), std::max (tempodetect::barStartBefore (1.0, 1.0, 240), -1.0));
}

TEST (TempoControls, DetectRefusals)
{
    struct Case
    {
        bool lane;
        double seconds;
        bool loading, run;
        const char* text;
        juce::StringArray args;
    };
    for (const auto& c : {
             Case { false, 30, false, false, "Click the lane of a track first (the music, or MR, works best), then press Detect.", {} },
             Case { true, 9, false, false, "%1 is too short to find its tempo: it needs at least %2 seconds.", { "Bass", "10" } },
             Case { true, 10, false, true, "", {} },
             Case { true, -1, true, false, "%1 is still loading. Please try again in a moment.", { "Bass" } },
             Case { true, -1, false, false, "%1 has no audio to measure.", { "Bass" } },
         })
    {
        const auto check = checkDetect (c.lane, "Bass", c.seconds, c.loading);
        EXPECT_EQ (check.run, c.run) << c.text;
        EXPECT_EQ (check.text, c.text);
        EXPECT_EQ (check.args, c.args) << c.text;
    }
    EXPECT_EQ (tempoMessage ("%1 is too short to find its tempo: it needs at least %2 seconds.", { "Bass", "10" })
                   .message,
               "Bass is too short to find its tempo: it needs at least 10 seconds.");
}

TEST (TempoControls, QuestionOffersOnlyTemposWithinTheLimits)
{
    auto q = tempoQuestion ("Drums", result (2, 120, 1.0), wholeFile);
    ASSERT_TRUE (q.question);
    EXPECT_EQ (q.title, "Tempo found");
    EXPECT_EQ (choiceTexts (q), juce::StringArray ({ "Use 120 BPM -> 1", "Double: 240 -> 2", "Half: 60 -> 3", "Cancel -> 0" }));
    EXPECT_TRUE (q.message.startsWith ("Drums sounds like 120 BPM, and bar 1 begins at 0:01.000. Use this for the grid?\n\n"));
    EXPECT_TRUE (q.message.endsWith ("right-click the ruler to move bar 1 by a beat."));

    // 160: the doubled 320 is left out; "Half" still answers 3.
    q = tempoQuestion ("Drums", result (1, 160.004, -1.0), wholeFile);
    EXPECT_EQ (q.title, "Tempo: only a guess");
    EXPECT_FALSE (q.found);
    EXPECT_EQ (choiceTexts (q), juce::StringArray ({ "Use 160 BPM -> 1", "Half: 80 -> 3", "Cancel -> 0" }));
    EXPECT_TRUE (q.message.startsWith ("Drums might be 160 BPM, but its beat is not very clear, so this is only a "
                                       "guess. Use it for the grid?\n\n"));
    EXPECT_TRUE (q.message.contains ("press \"Bar 1 here\""));

    q = tempoQuestion ("Drums", result (2, 130, 0.5, false), wholeFile);
    EXPECT_EQ (choiceTexts (q), juce::StringArray ({ "Use 130 BPM -> 1", "Double: 260 -> 2", "Half: 65 -> 3", "Cancel -> 0" }));
    EXPECT_TRUE (q.message.contains ("but which beat is the first of the bar is only a guess"));

    // No beat, or a tempo outside 20..300: a message with "OK".
    for (const auto& r : { result (0, 120), result (2, 19.99), result (2, 300.01) })
    {
        q = tempoQuestion ("Drums", r, wholeFile);
        EXPECT_FALSE (q.question);
        EXPECT_EQ (q.title, "Detect tempo");
        EXPECT_TRUE (q.message.startsWith ("No clear beat was found in Drums."));
        EXPECT_EQ (choiceTexts (q), juce::StringArray ({ "OK -> 0" }));
    }
}

TEST (TempoControls, EachAnswerWritesItsTempoAndBarOne)
{
    // Bar 1 at 1 s of the audio, in a piece moved 10 s later.
    const PieceList moved { { 10, 0, 50 } };
    const auto r = result (2, 120, 1.0);
    struct Case
    {
        double bpm;
        int answer;
        double expectedBpm;
    };
    for (const auto c : { Case { 120, 1, 120 }, Case { 120, 2, 240 }, Case { 120, 3, 60 }, Case { 160, 3, 80 },
                          Case { 120, 0, 0 } })
    {
        Session session;
        TempoGridPresenter presenter (session.tree);
        auto withBpm = r;
        withBpm.bpm = c.bpm;
        const auto q = tempoQuestion ("Drums", withBpm, moved);
        presenter.answerTempoQuestion (q, c.answer);
        if (c.answer == 0)
        {
            EXPECT_FALSE (session.tree.hasProperty (ids::gridBpm));
            EXPECT_FALSE (session.tree.hasProperty (ids::gridOn));
            continue;
        }
        const auto g = presenter.settings();
        EXPECT_EQ (g.bpm, c.expectedBpm) << c.bpm << " " << c.answer;
        EXPECT_TRUE (g.on);
        const double expectedBar = barOneTime (withBpm, c.bpm, c.expectedBpm, moved);
        ASSERT_GE (expectedBar, 10.0 - 4 * 60.0 / c.expectedBpm) << c.bpm << " " << c.answer;
        EXPECT_EQ (g.offset, expectedBar) << c.bpm << " " << c.answer;
        EXPECT_FALSE (session.undoManager.canUndo());
    }
}

TEST (TempoControls, BoxAnswersByButtonAndKey)
{
    const auto q160 = tempoQuestion ("Drums", result (2, 160, 1.0), wholeFile);
    const auto q120 = tempoQuestion ("Drums", result (2, 120, 1.0), wholeFile);
    const auto message = tempoMessage ("%1 has no audio to measure.", { "Drums" });

    // Each case: the box, how it is answered (a key or a button's text), the answer.
    struct Case
    {
        const TempoQuestion* q;
        juce::KeyPress key;
        juce::String button;
        int answer;
    };
    const juce::KeyPress returnKey (juce::KeyPress::returnKey), escapeKey (juce::KeyPress::escapeKey);
    for (const auto& c : { Case { &q160, returnKey, {}, 1 }, Case { &q160, escapeKey, {}, 0 },
                           Case { &q160, {}, "Half: 80", 3 }, Case { &q120, {}, "Double: 240", 2 },
                           Case { &q120, {}, "Half: 60", 3 }, Case { &q120, escapeKey, {}, 0 },
                           Case { &message, escapeKey, {}, 0 }, Case { &message, returnKey, {}, 0 } })
    {
        auto box = makeTempoBox (*c.q, nullptr);
        EXPECT_EQ (box->getNumButtons(), static_cast<int> (c.q->choices.size()));
        int answer = -1;
        box->enterModalState (true, juce::ModalCallbackFunction::create ([&answer] (int r)
                                                                         { answer = r; }),
                              false);
        testing_support::pumpMessagesUntil ([&]
                                            { return box->isShowing(); });
        if (c.button.isNotEmpty())
        {
            juce::Button* found = nullptr;
            for (auto* child : box->getChildren())
                if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == c.button)
                    found = b;
            ASSERT_NE (found, nullptr) << c.button;
            found->triggerClick();
        }
        else
            EXPECT_TRUE (static_cast<juce::Component&> (*box).keyPressed (c.key)); // as the peer delivers it
        testing_support::pumpMessagesUntil ([&]
                                            { return answer != -1; });
        EXPECT_EQ (answer, c.answer) << c.q->title << " " << c.button << c.key.getTextDescription();
    }
}

TEST (TempoControls, DetectsAGeneratedClickTrackAt120Bpm)
{
    constexpr double rate = 44100.0;
    const auto audio = clickTrack (rate);
    const auto found = tempodetect::detect (audio.getArrayOfReadPointers(), 1, audio.getNumSamples(), rate);
    ASSERT_GT (found.confidence, 0);
    const auto q = tempoQuestion ("Click", found, { { 0, 0, 20 } });
    ASSERT_TRUE (q.question);
    EXPECT_EQ (q.choices.front().text, "Use 120 BPM");

    Session session;
    TempoGridPresenter presenter (session.tree);
    presenter.answerTempoQuestion (q, 1);
    EXPECT_EQ (presenter.settings().bpm, 120.0);
    EXPECT_TRUE (presenter.settings().on);
    // The accented clicks are found as bar starts.
    EXPECT_EQ (found.confidence, 2);
    ASSERT_GE (q.choices.front().barOne, 0.0);
    const double fromBar = std::fmod (presenter.settings().offset - 0.25 + 10.0, 2.0);
    EXPECT_LT (std::min (fromBar, 2.0 - fromBar), 0.03) << presenter.settings().offset;
}

TEST (TempoControls, BoxHolderClosesTheOldBoxUnanswered)
{
    const auto q = tempoQuestion ("Drums", result (2, 120, 1.0), wholeFile);
    juce::Array<int> answers;
    const auto record = [&answers] (int r)
    { answers.add (r); };
    const auto modalCount = []
    { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); };

    {
        messageboxes::Holder holder;
        holder.show (makeTempoBox (q, nullptr), record);
        juce::Component::SafePointer<juce::AlertWindow> first (holder.get());
        // A new box replaces the old one, which answers nothing.
        holder.show (makeTempoBox (q, nullptr), record);
        EXPECT_EQ (first, nullptr);
        testing_support::pumpMessages (50);
        EXPECT_TRUE (answers.isEmpty());
        EXPECT_EQ (modalCount(), 1);

        // The box's own answer arrives once, and the holder is empty again.
        static_cast<juce::Component&> (*holder.get()).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        testing_support::pumpMessagesUntil ([&]
                                            { return ! answers.isEmpty(); });
        EXPECT_EQ (answers, juce::Array<int> ({ 0 }));
        EXPECT_FALSE (holder.isOpen());

        // A box clicked and then closed before its answer is delivered stays silent.
        holder.show (makeTempoBox (q, nullptr), record);
        for (auto* child : holder.get()->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == "Half: 60")
                b->triggerClick();
        holder.close();
        testing_support::pumpMessages (50);
        EXPECT_EQ (answers.size(), 1);

        // The holder's end (the view's destruction) closes its box unanswered.
        holder.show (makeTempoBox (q, nullptr), record);
        EXPECT_EQ (modalCount(), 1);
    }
    testing_support::pumpMessages (50);
    EXPECT_EQ (answers.size(), 1);
    EXPECT_EQ (modalCount(), 0);
}
