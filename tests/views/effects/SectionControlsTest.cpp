/*
 * Works the controls of a track's effect sections and checks what they show, what they write into
 * the track's ValueTree and how many undo steps that takes. A typical test adds a node, opens an
 * editor on one effect and goes both ways: a property set from outside must reach the control, and
 * a click, drag or pick must reach the property. Properties set up by hand pass nullptr as the
 * undo manager, so steps() counts what the controls did. The knob table serves two tests, one for
 * the wiring and one that compares each knob with the settings read for its effect.
 */
#include "EffectsFixture.h"
#include "ShownIsHeard.h"

#include "model/EffectReaders.h"
#include "model/ParamIds.h"
#include "model/Pieces.h"
#include "model/PropertyReading.h"
#include "ui/MouseEvents.h"
#include "views/effects/NoiseLearning.h"

namespace
{
using Content = TrackEditorPanel::Content;

class SectionsFixture : public EffectsFixture
{
protected:
    std::unique_ptr<Content> editorFor (const juce::ValueTree& node, int kind, int width = 1328, int height = 330)
    {
        // shownEffect belongs to the class, not to one editor. It is set before the editor is made
        // so that the editor opens on this section, and it keeps its value for editors made later
        // in the same test.
        Content::shownEffect = kind;
        auto editor = std::make_unique<Content> (node, session, controller, engineView);
        // 1328 by 330 is the room a 1360 by 338 panel gives its editor. The bounds have to be set
        // before click() is used, because it aims at the centre of a control and needs the control
        // laid out.
        editor->setBounds (0, 0, width, height);
        editor->setVisible (true);
        return editor;
    }

    static void click (juce::Component& c) { uitest::MouseEvents (c).click (c.getLocalBounds().getCentre().toFloat()); }

    // Gives the texts in the order shown, by index from 0. Item ids are a separate numbering: the
    // ducking box can have an id without an item, so an index from this list must not be passed to
    // pick().
    static juce::StringArray itemsOf (const juce::ComboBox& box)
    {
        juce::StringArray items;
        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (box.getItemText (i));
        return items;
    }

    // The user picks an item; the box reports it as a pick does.
    void pick (juce::ComboBox& box, int itemId)
    {
        // A ComboBox sends its change message asynchronously, so the property is not written when
        // this call returns. Without settling the messages, the checks after a pick would still
        // see the old value and the old number of steps.
        box.setSelectedId (itemId);
        testing_support::settleMessages();
    }
};

// One knob as the Parts give it. plus: 1 "+" before positive values, 0
// none, -1 not a decibel knob.
struct KnobRow
{
    // The number of the effect's section, the same one that shownEffect and Access::knobs take: 0
    // noise reduction, 1 pitch, 2 gate, 4 de-esser, 5 compressor, 6 saturation, 7 ducking.
    int kind;
    const char* property;
    const char* caption;
    double defaultValue;
    double min, max;
    int plus;
    const char* tooltipStart;
};

// The float 0.1f widened to double is 0.10000000149011612, not 0.1. The minimum is compared
// exactly, so a plain 0.1 in the table would fail.
const double attackMin = (double) 0.1f;

// Within one kind the rows must stand in the order in which Access::knobs returns that section's
// knobs, because the tests pair them by counting rows per kind. Swapping compRatio and compMakeup
// here would compare each with the other's knob. The order of the kinds among themselves does not
// matter.
const KnobRow trackKnobs[] = {
    { 5, "compThreshold", "Threshold", -18.0, -60.0, 0.0, 0, "Threshold: the track is turned down whenever" },
    { 5, "compRatio", "Ratio", 4.0, 1.0, 20.0, -1, "Ratio: how strongly it is turned down. 2:1 is gentle, 4:1 is firm (double" },
    { 5, "compMakeup", "Make-up", 0.0, 0.0, 24.0, 1, "Make-up: makes the track louder again afterwards" },
    { 5, "compAttack", "Attack", 10.0, attackMin, 200.0, -1, "Attack: how fast it reacts to a loud sound." },
    { 5, "compRelease", "Release", 120.0, 10.0, 2000.0, -1, "Release: how fast it lets go again once" },
    { 5, "compKnee", "Knee", 6.0, 0.0, 24.0, 0, "Knee: how gently it starts to turn down." },
    { 2, "gateThreshold", "Threshold", -40.0, -80.0, 0.0, 0, "Threshold: while the track is quieter than this" },
    { 2, "gateRange", "Range", -60.0, -80.0, 0.0, 0, "Range: how far it is turned down while silenced." },
    { 2, "gateAttack", "Attack", 1.0, attackMin, 50.0, -1, "Attack: how fast the sound comes back" },
    { 2, "gateHold", "Hold", 50.0, 0.0, 500.0, -1, "Hold: how long it waits after the sound drops" },
    { 2, "gateRelease", "Release", 150.0, 10.0, 2000.0, -1, "Release: how gently it fades the track out" },
    { 4, "deEssFreq", "Freq", 6000.0, 2000.0, 12000.0, -1, "Frequency: where the \"s\" sounds start." },
    { 4, "deEssThreshold", "Threshold", -30.0, -60.0, 0.0, 0, "Threshold: \"s\" sounds louder than this" },
    { 4, "deEssRange", "Range", 12.0, 0.0, 24.0, 0, "Range: the most it will ever turn down." },
    { 6, "satDrive", "Drive", 12.0, 0.0, 24.0, 1, "Drive: how hard the sound is pushed." },
    { 6, "satColour", "Colour", 0.0, 0.0, 1.0, -1, "Colour: 0 % = tape-like" },
    { 6, "satMix", "Mix", 1.0, 0.0, 1.0, -1, "Mix: how much of the saturated sound" },
    { 6, "satOutput", "Output", 0.0, -24.0, 12.0, 1, "Output: level after the effect." },
    { 0, "nrReduction", "Reduction", 12.0, 0.0, 40.0, 0, "Reduction: how far the noise is turned down." },
    { 0, "nrThreshold", "Threshold", 3.0, -6.0, 12.0, 1, "Threshold: how much louder than the noise" },
    { 0, "nrSmoothing", "Smoothing", 0.5, 0.0, 1.0, -1, "Smoothing: higher gives a calmer result" },
    { 1, "pcSpeed", "Speed", (double) 0.3f, 0.0, 1.0, -1, "Speed: how quickly the pitch is pulled" },
    { 1, "pcAmount", "Amount", 1.0, 0.0, 1.0, -1, "Amount: how far the notes are moved." },
    { 7, "duckAmount", "Amount", 4.0, 0.0, 12.0, 0, "Amount: how far this track goes down while" },
};
} // namespace

using Sections = SectionsFixture;

// Checks one knob against its row; the knob shows the default of a track
// without the property.
void expectKnobMatches (ParamKnob* knob, const KnobRow& row, const juce::String& where)
{
    ASSERT_NE (knob, nullptr) << where;
    EXPECT_EQ (knob->caption.getText(), row.caption) << where;
    // The range and the double-click value are compared exactly, so a limit or default that starts
    // as a float must be cast in the table too, as pcSpeed does with 0.3f.
    EXPECT_EQ (knob->slider.getMinimum(), row.min) << where;
    EXPECT_EQ (knob->slider.getMaximum(), row.max) << where;
    EXPECT_EQ (knob->slider.getDoubleClickReturnValue(), row.defaultValue) << where;
    EXPECT_NEAR (knob->slider.getValue(), row.defaultValue, 1.0e-6) << where;
    EXPECT_TRUE (knob->slider.getTooltip().startsWith (row.tooltipStart)) << where << ": " << knob->slider.getTooltip();
    // The sign is tried on 1.0, or on the maximum where that is lower, so the value stays inside
    // the knob's range. For compMakeup (0 to 24) the text of 1.0 must start with "+"; for
    // compThreshold (-60 to 0) the text of 0.0 must not.
    if (row.plus >= 0)
    {
        EXPECT_EQ (knob->slider.getTextFromValue (row.max > 1.0 ? 1.0 : row.max).startsWith ("+"), row.plus == 1) << where;
    }
}

TEST_F (Sections, EveryKnobIsWiredAsItsTableSays)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track, 3);
    // Counts the rows met so far for each kind, which is also the index of the next knob in that
    // section. After the loop it holds the number of knobs each section should have.
    std::map<int, int> indexInKind;
    for (const auto& row : trackKnobs)
    {
        const int index = indexInKind[row.kind]++;
        const auto knobs = Access::knobs (*editor, row.kind);
        ASSERT_LT (index, (int) knobs.size()) << row.property;
        // This has to come before the property is written below, since it expects the knob to
        // stand at the default of a track that lacks the property.
        expectKnobMatches (knobs[(size_t) index], row, row.property);

        // Bound to its property: a value set from outside moves it.
        auto* knob = knobs[(size_t) index];
        // The middle of the range, for compRatio 1 + 19 * 0.5 = 10.5. The knob may then be off by
        // a hundredth of its range, here 0.19.
        const double inside = row.min + (row.max - row.min) * 0.5;
        track.setProperty (row.property, inside, nullptr);
        EXPECT_NEAR (knob->slider.getValue(), inside, (row.max - row.min) * 0.01) << row.property;
    }
    // Catches a knob that was added to a section without a row in the table. Kind 3 has no rows,
    // so the map yields 0 for it and its list of knobs must be empty.
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ ((int) Access::knobs (*editor, kind).size(), indexInKind[kind]) << kind;
    // The table and the knob could both change to another minimum together; the number written out
    // in full pins the value itself.
    EXPECT_EQ (Access::knobs (*editor, 5)[3]->slider.getMinimum(), 0.10000000149011612);
}

// What is heard is what is shown: a value beyond a knob's range in the
// project shows as the knob's end, and the effect gets exactly that end.
TEST_F (Sections, EveryKnobShowsWhatTheEffectGets)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track, 3);
    // Reads all settings afresh on each call, because the property changes between calls. The
    // readers are the ones in the model, so the comparison covers their clamping as well as the
    // knob's.
    const auto heard = [] (const juce::ValueTree& t, const juce::String& property)
    {
        const auto comp = readCompressorSettings (t);
        const auto gate = readGateSettings (t);
        const auto ess = readDeEsserSettings (t);
        const auto sat = readSaturationSettings (t);
        const auto nr = readNoiseSettings (t);
        const auto pc = readPitchSettings (t);
        const std::map<juce::String, float> values {
            { "compThreshold", comp.threshold },
            { "compRatio", comp.ratio },
            { "compMakeup", comp.makeup },
            { "compAttack", comp.attack },
            { "compRelease", comp.release },
            { "compKnee", comp.knee },
            { "gateThreshold", gate.threshold },
            { "gateRange", gate.range },
            { "gateAttack", gate.attack },
            { "gateHold", gate.hold },
            { "gateRelease", gate.release },
            { "deEssFreq", ess.freq },
            { "deEssThreshold", ess.threshold },
            { "deEssRange", ess.range },
            { "satDrive", sat.drive },
            { "satColour", sat.colour },
            { "satMix", sat.mix },
            { "satOutput", sat.output },
            { "nrReduction", nr.reduction },
            { "nrThreshold", nr.threshold },
            { "nrSmoothing", nr.smoothing },
            { "pcSpeed", pc.speed },
            { "pcAmount", pc.amount },
            { "duckAmount", readDuckSettings (t).amount },
        };
        const auto found = values.find (property);
        // A property that is not in the map gives NaN, which equals nothing, so a new table row
        // without an entry here fails instead of passing unnoticed.
        return found == values.end() ? std::nanf ("") : found->second;
    };
    std::map<int, int> indexInKind;
    // The knob is picked by the same count per kind as in the wiring test. Each property is left
    // at its low extreme afterwards, which does no harm as every row has its own property.
    for (const auto& row : trackKnobs)
        expectShownIsHeard (track, Access::knobs (*editor, row.kind)[(size_t) indexInKind[row.kind]++], row.property, [&]
                            { return heard (track, row.property); });

    // The bands are read through a function for the same reason: each write must be followed by a
    // fresh readTrackEq, or the values would be those from before it.
    expectEqShownIsHeard (track, Access::eqSection (*editor), ParamIds::trackEqBand, [&track] (int band)
                          { return readTrackEq (track).bands[band]; });
}

TEST_F (Sections, ADoubleClickWritesTheDefaultAndADragIsOneStep)
{
    auto track = addNode ("a", "Vocal");
    // Starts away from the default, so that the 4.0 after the double click can only come from the
    // click. Written without the undo manager, it is not counted as a step.
    track.setProperty (ids::compRatio, 8.0, nullptr);
    auto editor = editorFor (track, 5);
    auto* ratio = Access::knobs (*editor, 5)[1];
    uitest::MouseEvents mouse (ratio->slider);
    const auto centre = ratio->slider.getLocalBounds().toFloat().getCentre();
    mouse.doubleClick (centre);
    EXPECT_DOUBLE_EQ ((double) track[ids::compRatio], 4.0);
    EXPECT_EQ (steps(), 1);

    auto* knee = Access::knobs (*editor, 5)[5];
    uitest::MouseEvents drag (knee->slider);
    const auto c = knee->slider.getLocalBounds().toFloat().getCentre();
    // One press, ten moves of 4 pixels upwards and one release make a single gesture of 40 pixels.
    // The moves change the value repeatedly, yet the count of steps may rise by just one, from 1
    // to 2.
    drag.press (c);
    for (int i = 1; i <= 10; ++i)
        drag.drag (c.translated (0.0f, -4.0f * (float) i));
    drag.release (c.translated (0.0f, -40.0f));
    // The fallback of 0.0 lies below the knob's default of 6, so a drag that wrote nothing fails
    // here too.
    EXPECT_GT (props::readDouble (track, ids::compKnee, 0.0), 6.0);
    EXPECT_EQ (steps(), 2);
    session.undoManager.undo();
    // The single undo must take back the whole drag and leave the track without the property, as
    // it was before, not with a stored 6.0. The knob then shows its default again.
    EXPECT_FALSE (track.hasProperty (ids::compKnee));
    EXPECT_DOUBLE_EQ (knee->slider.getValue(), 6.0);
}

TEST_F (Sections, ADeEsserFrequencyOutOfRangeShowsTheEndAndIsKeptUntilMoved)
{
    auto track = addNode ("a", "Vocal");
    track.setProperty (ids::deEssFreq, 15000.0, nullptr);
    auto editor = editorFor (track, 4);
    auto* freq = Access::knobs (*editor, 4)[0];
    // The knob stops at its maximum of 12000 while the project keeps 15000. Opening an editor must
    // not write the limited value back, or just looking at a song would change it.
    EXPECT_DOUBLE_EQ (freq->slider.getValue(), 12000.0);
    EXPECT_DOUBLE_EQ ((double) track[ids::deEssFreq], 15000.0);
    EXPECT_EQ (steps(), 0);
    // A new layout touches the slider again, and any change it sent would arrive asynchronously.
    // The messages are settled first so that such a late write would be seen by the next check.
    editor->resized();
    testing_support::settleMessages();
    EXPECT_DOUBLE_EQ ((double) track[ids::deEssFreq], 15000.0);
    freq->slider.setValue (5000.0);
    testing_support::settleMessages();
    EXPECT_NEAR ((double) track[ids::deEssFreq], 5000.0, 1.0);
}

// ---------------------------------------------------------- noise and pitch
TEST (NoiseLearning, TheTimeInTheFileUnderTheTimelineTime)
{
    juce::ValueTree track (ids::TRACK);
    EXPECT_DOUBLE_EQ (noiselearning::fileTimeAt (track, 11.5), 11.5) << "unedited: the same time";
    // The piece starts at 10 on the timeline, reads the file from 2 and lasts 5. So 11.5 is 1.5
    // into the piece and gives 2 + 1.5 = 3.5 in the file. A time outside the piece, such as 9.99
    // or its end at 15, comes back unchanged.
    PieceList::write (track, { Piece { 10.0, 2.0, 5.0 } }, nullptr);
    EXPECT_DOUBLE_EQ (noiselearning::fileTimeAt (track, 11.5), 3.5);
    EXPECT_DOUBLE_EQ (noiselearning::fileTimeAt (track, 15.0), 15.0) << "the piece's end is not in it";
    EXPECT_DOUBLE_EQ (noiselearning::fileTimeAt (track, 9.99), 9.99);
    // Times are rounded to hundredths. 0.125 has an exact binary form, so it is a true half and
    // really tests the direction of rounding.
    EXPECT_DOUBLE_EQ (noiselearning::learnAt (12.344), 12.34);
    EXPECT_DOUBLE_EQ (noiselearning::learnAt (0.125), 0.13) << "halves away from zero";
    EXPECT_DOUBLE_EQ (noiselearning::learnAt (3.5), 3.5);
}

TEST_F (Sections, LearnHereIsOneStepAndAutoLeavesNoiseReductionOn)
{
    auto track = addFileTrack (writeTone ("vocal.wav", 440.0, 14.0, 0.1f));
    // Drops whatever adding the file track recorded, so that steps() starts from 0 for the clicks
    // below.
    session.undoManager.clearUndoHistory();
    // At 48000 samples a second, 12.344 seconds is exactly 592512 samples, so the position can be
    // read back unchanged. The ASSERT confirms this before the rounding to 12.34 is tested.
    engine.prepareForRender (48000.0);
    engineView.setPosition (12.344);
    ASSERT_DOUBLE_EQ (engineView.position(), 12.344);
    auto editor = editorFor (track, 0);
    EXPECT_TRUE (Access::autoNoiseButton (*editor).getToggleState());
    EXPECT_FALSE (Access::learnHereButton (*editor).getToggleState());

    // One click writes two properties, the time and the switch, and both must share one
    // transaction. If they were two steps, the two undos further down would not bring the track
    // back to having neither.
    click (Access::learnHereButton (*editor));
    EXPECT_DOUBLE_EQ ((double) track[ids::nrLearnAt], 12.34);
    EXPECT_TRUE ((bool) track[ids::nrOn]);
    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (undoName(), "Learn noise");
    EXPECT_TRUE (Access::learnHereButton (*editor).getToggleState()) << "lit for the sample in use";
    EXPECT_FALSE (Access::autoNoiseButton (*editor).getToggleState());

    click (Access::autoNoiseButton (*editor));
    // Automatic is stored as -1, not by removing the property. The switch is left on, so going
    // back to automatic does not silence the effect.
    EXPECT_DOUBLE_EQ ((double) track[ids::nrLearnAt], -1.0);
    EXPECT_TRUE ((bool) track[ids::nrOn]);
    EXPECT_EQ (undoName(), "Automatic noise");
    EXPECT_TRUE (Access::autoNoiseButton (*editor).getToggleState());
    EXPECT_EQ (steps(), 2);

    session.undoManager.undo();
    session.undoManager.undo();
    EXPECT_FALSE (track.hasProperty (ids::nrLearnAt));
    EXPECT_FALSE (track.hasProperty (ids::nrOn)) << "one undo takes both back";

    // On edited pieces the time in the file is learned.
    PieceList::write (track, { Piece { 10.0, 2.0, 5.0 } }, nullptr);
    engineView.setPosition (11.5);
    click (Access::learnHereButton (*editor));
    EXPECT_DOUBLE_EQ ((double) track[ids::nrLearnAt], 3.5);
}

TEST_F (Sections, HearRemovedOnlyWhileNoiseReductionIsOn)
{
    auto track = addFileTrack (writeTone ("vocal.wav", 440.0, 0.5));
    // The flag for hearing the removed noise lives in the engine's track, which is why this test
    // needs a track with a file and checks for its engine track first.
    const auto* runtime = controller.findRuntime (Session::getTrackId (track));
    ASSERT_TRUE (runtime != nullptr && runtime->engineTrack != nullptr);
    auto editor = editorFor (track, 0);
    auto& hear = Access::hearRemovedButton (*editor);
    EXPECT_FALSE (hear.isEnabled());

    track.setProperty (ids::nrOn, true, nullptr);
    EXPECT_TRUE (hear.isEnabled());
    // The history is not cleared after adding the file track, so the count is compared with the
    // one taken here rather than with 0.
    const int before = steps();
    click (hear);
    EXPECT_TRUE (hear.getToggleState());
    EXPECT_TRUE (runtime->engineTrack->hearRemoved.load());
    EXPECT_EQ (steps(), before) << "never undoable";
    EXPECT_FALSE (track.hasProperty ("hearRemoved"));

    // Noise reduction switched off while it is lit: off in the engine at once.
    click (*Access::onOff (*editor, 0));
    // No tick is run between the click and these checks: the button and the engine's flag must
    // follow the property directly. Otherwise the flag would stay set behind a button that can no
    // longer be clicked.
    EXPECT_FALSE ((bool) track[ids::nrOn]);
    EXPECT_FALSE (hear.isEnabled());
    EXPECT_FALSE (hear.getToggleState());
    EXPECT_FALSE (runtime->engineTrack->hearRemoved.load());
}

TEST_F (Sections, ThePitchKeyBoxFollowsTheKeyAndWritesOnlyAChange)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track, 1);
    auto& box = Access::keyBox (*editor);
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (box.getText(), "Auto");
    // Keys 0 to 11 are major and 12 to 23 minor, counted up from C; 24 means all notes and -1
    // automatic. Key 14 is therefore 12 + 2, D minor. The item id of a real key is the key plus
    // 10, here 24, which must not be confused with key 24.
    track.setProperty (ids::pcKey, 24, nullptr);
    EXPECT_EQ (box.getText(), "All notes");
    track.setProperty (ids::pcKey, 14, nullptr);
    EXPECT_EQ (box.getSelectedId(), 24);
    EXPECT_EQ (box.getText(), "D minor");
    EXPECT_EQ (box.getItemText (2), "C major");
    // Automatic, all notes and 24 keys.
    EXPECT_EQ (box.getNumItems(), 26);
    EXPECT_EQ (steps(), 0);

    pick (box, 24);
    EXPECT_EQ (steps(), 0) << "the key in effect";
    pick (box, 15);
    EXPECT_EQ ((int) track[ids::pcKey], 5);
    EXPECT_EQ (undoName(), "Pitch correction key");
    EXPECT_EQ (steps(), 1);
    pick (box, 2);
    EXPECT_EQ ((int) track[ids::pcKey], 24);
    EXPECT_EQ (steps(), 2);

    // The undo moves the box from code. If the box reported that as a pick, it would write a step
    // of its own, and a new step clears what can be redone. Settling the messages gives such a
    // report time to arrive.
    session.undoManager.undo();
    testing_support::settleMessages();
    EXPECT_EQ (box.getSelectedId(), 15) << "the box follows the undo";
    EXPECT_EQ (steps(), 1) << "without a new step";
    EXPECT_TRUE (session.undoManager.canRedo());

    // Both directions of the mapping, with its edges: ids 10 and 33 are keys 0 and 23. An id that
    // belongs to no key, such as 5, and a key beyond the range, such as 30, both fall back to all
    // notes.
    for (auto [id, key] : { std::pair { 1, -1 }, { 2, 24 }, { 10, 0 }, { 33, 23 }, { 5, 24 } })
        EXPECT_EQ (PitchKeyBox::keyForItemId (id), key) << id;
    for (auto [key, id] : { std::pair { -1, 1 }, { 24, 2 }, { 30, 2 }, { 0, 10 }, { 23, 33 } })
        EXPECT_EQ (PitchKeyBox::itemIdForKey (key), id) << key;
}

TEST_F (Sections, ABusShowsTheNoticeOnly)
{
    auto bus = addNode ("bus", "Drums", true);
    auto editor = editorFor (bus, 1);
    EXPECT_TRUE (Access::busNotice (*editor).isVisible());
    EXPECT_FALSE (Access::keyBox (*editor).isVisible());
    EXPECT_FALSE (Access::knobs (*editor, 1)[0]->isVisible());
    editor->showEffect (0);
    EXPECT_FALSE (Access::learnHereButton (*editor).isVisible());
    EXPECT_FALSE (Access::hearRemovedButton (*editor).isVisible());
    EXPECT_TRUE (Access::busNotice (*editor).isVisible());
}

// ------------------------------------------------------------------ ducking
TEST_F (Sections, TheDuckSourceBoxListsTracksThatCanBeChosen)
{
    addNode ("a", "A");
    addNode ("b", "B", true);
    auto c = addNode ("c", "C");
    auto d = addNode ("d", "D");
    // D already makes room for C, so C may not choose D in turn. C's list also leaves out C itself
    // and the bus B, which leaves A alone.
    d.setProperty (ids::duckSource, "c", nullptr);

    auto cEditor = editorFor (c, 7);
    auto dEditor = editorFor (d, 7);
    auto& cBox = Access::duckSourceBox (*cEditor);
    auto& dBox = Access::duckSourceBox (*dEditor);
    EXPECT_EQ (itemsOf (cBox), juce::StringArray ({ "Nothing", "A" }));
    EXPECT_EQ (itemsOf (dBox), juce::StringArray ({ "Nothing", "A", "C" }));
    EXPECT_EQ (dBox.getText(), "C");
    EXPECT_EQ (cBox.getText(), "Nothing");

    // Picking writes one named step; the item in effect writes nothing.
    pick (cBox, 2);
    EXPECT_EQ (c[ids::duckSource].toString(), "a");
    EXPECT_EQ (undoName(), "Make room for a track");
    const int after = steps();
    pick (dBox, 3);
    EXPECT_EQ (steps(), after);
    pick (cBox, 1);
    EXPECT_EQ (c[ids::duckSource].toString(), "");
    EXPECT_EQ (undoName(), "Stop making room");
    session.undoManager.undo();
    EXPECT_EQ (cBox.getText(), "A") << "undo moves the box";
}

TEST_F (Sections, TheDuckSourceBoxKeepsItsChoiceThroughChangesOfTheSong)
{
    auto a = addNode ("a", "A");
    auto c = addNode ("c", "C");
    c.setProperty (ids::duckSource, "a", nullptr);
    auto editor = editorFor (c, 7);
    auto& box = Access::duckSourceBox (*editor);
    EXPECT_EQ (box.getText(), "A");

    a.setProperty (ids::name, "Kick", nullptr);
    EXPECT_EQ (box.getText(), "Kick") << "renamed at once";
    auto e = addNode ("e", "E");
    EXPECT_EQ (itemsOf (box), juce::StringArray ({ "Nothing", "Kick", "E" }));
    EXPECT_EQ (box.getText(), "Kick");
    // The list follows the order of the song's tree. Kick moves from id 2 to id 3, so the box has
    // to find its selection again by the track's id and not by its old place.
    session.tree.moveChild (session.tree.indexOf (e), 0, nullptr);
    EXPECT_EQ (itemsOf (box), juce::StringArray ({ "Nothing", "E", "Kick" }));
    EXPECT_EQ (box.getText(), "Kick");

    // A track without a name keeps its place but has no item.
    e.setProperty (ids::name, "", nullptr);
    EXPECT_EQ (itemsOf (box), juce::StringArray ({ "Nothing", "Kick" }));
    // The id of an item is its index in this list plus 2. The nameless track still takes id 2, so
    // "a" stays at 3 although its item is now the second one shown.
    EXPECT_EQ (box.getTrackIds(), juce::StringArray ({ "e", "a" }));
    EXPECT_EQ (box.getSelectedId(), 3) << "the id mapping stays";
    EXPECT_EQ (steps(), 0);

    // The chosen track removed: "Nothing", the property kept, the knob
    // still enabled, the row off and the status line empty.
    session.tree.removeChild (a, nullptr);
    EXPECT_EQ (box.getText(), "Nothing");
    EXPECT_EQ (c[ids::duckSource].toString(), "a");
    // The knob looks at whether a source is set, while the box, the row and the status need that
    // track to exist. The removed track therefore leaves the knob enabled and the others empty or
    // off.
    EXPECT_TRUE (Access::knobs (*editor, 7)[0]->isEnabled());
    editor->refreshStatus();
    testing_support::settleMessages();
    EXPECT_TRUE (editor->getStatusText (7).isEmpty());
    EXPECT_FALSE (Access::rows (Access::chainList (*editor))[7].on);
}

TEST_F (Sections, WithoutASourceTheAmountIsDimmed)
{
    auto a = addNode ("a", "A");
    auto c = addNode ("c", "C");
    auto editor = editorFor (c, 7);
    // The knob has to react to the property being set later, without a new editor, and both its
    // enablement and its alpha must change.
    auto* amount = Access::knobs (*editor, 7)[0];
    EXPECT_FALSE (amount->isEnabled());
    EXPECT_FLOAT_EQ (amount->getAlpha(), 0.4f);
    c.setProperty (ids::duckSource, "a", nullptr);
    EXPECT_TRUE (amount->isEnabled());
    EXPECT_FLOAT_EQ (amount->getAlpha(), 1.0f);
}
