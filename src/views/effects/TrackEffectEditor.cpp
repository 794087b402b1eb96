/*
 * Runs the effect editor of one track or bus: eight sections, one shown at a time, beside a chain
 * list whose status lines follow the track. The build functions fill the section table first; the
 * constructor then adds the listed components hidden, and showEffect reveals one section and lays
 * it out. The track's value tree is the shared state: a change to it comes back through
 * valueTreePropertyChanged, which refreshes some controls at once and marks the rows for a later
 * rebuild. refreshStatus is called from outside instead, and compares fresh lines with the cached
 * ones.
 */
#include "views/effects/TrackEffectEditor.h"

#include "model/EffectReaders.h"
#include "model/PropertyReading.h"
#include "offline/MixerController.h"
#include "ui/EffectKinds.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "views/effects/EffectStatus.h"

#include <algorithm>

int TrackEditorPanel::Content::shownEffect = effectkind::equaliser;
int TrackEditorPanel::Content::pinnedEffect = effectkind::compressor;

namespace
{
// Indexed by effect kind, so the order must match the effectkind values: entry 3 is the equaliser,
// entry 5 the compressor. showEffect clamps its kind to 0..7 before reading here.
const char* const descriptions[8] = {
    "Removes steady background noise (hiss, hum, fans) from the recording. It is worked out in the background.",
    "Moves notes that are out of tune to the nearest right note. For one voice, or an instrument playing one note at a time.",
    "Silences the track while it is quieter than the threshold, so the noise between phrases goes away.",
    "Shapes the tone. The grey area is what you hear now; the line is your setting.",
    "Turns down harsh \"s\" and \"sh\" sounds of a voice.",
    "Evens out loud and quiet parts: whenever the track gets louder than the threshold, it is turned down.",
    "Gentle distortion that makes a sound warmer and thicker.",
    "Makes room for another track: whenever that one plays, this one goes down for a moment.",
};
} // namespace

TrackEditorPanel::Content::Content (const juce::ValueTree& t, Session& s, MixerController& c, EngineView& e)
    : LanguageAware (this)
    , track (t)
    , controller (c)
    , trackId (Session::getTrackId (t))
    , session (s)
    , engine (e)
    , trackIsBus (Session::isBus (t))
    , eqToggle (t, ids::eqOn, s, "Equaliser", EqSettings().on, juce::Colour (palette::equaliserOn))
    , eqSection (Session::EqTarget { t, false }, s, e,
                 [&engine = e, id = Session::getTrackId (t)] (int band)
                 { return engine.trackEqDynamicGain (id, band); })
    , compToggle (t, ids::compOn, s, "Compressor", false, juce::Colour (palette::compressorOn))
    , compMeter ("Gain reduction: how much the compressor is turning the signal down right now")
    , gateToggle (t, ids::gateOn, s, "Noise gate", false, juce::Colour (palette::noiseGateOn))
    , deEssToggle (t, ids::deEssOn, s, "De-esser", false, juce::Colour (palette::deEsserOn))
    , deEssMeter ("Gain reduction: how much the de-esser is turning the \"s\" sounds down right now")
    , satToggle (t, ids::satOn, s, "Saturation", false, juce::Colour (palette::saturationOn))
    , nrToggle (t, ids::nrOn, s, "Noise reduction", false, juce::Colour (palette::noiseReductionOn))
    , pcToggle (t, ids::pcOn, s, "Pitch correction", false, juce::Colour (palette::pitchCorrectionOn))
    , keyBox (s, t)
    , noiseGesture (s)
    , duckSourceBox (s, t)
    , duckMeter ("Ducking: how much this track is turned down right now")
{
    // The build functions must run before the loops below: the second loop adds whatever the parts
    // lists hold, and a section built later would have components without a parent.
    buildEqualiserSection();
    buildDynamicsSections();
    buildCleaningSections();
    buildDuckingSection();

    // Every switch reads "On" or "Off" instead of its caption.
    for (auto* toggle : { &nrToggle, &pcToggle, &gateToggle, &eqToggle, &deEssToggle, &compToggle, &satToggle })
    {
        toggle->showOnOffText = true;
        toggle->syncFromTree();
        addChildComponent (*toggle);
    }
    // The parts are plain pointers to members or to knobs owned by the unique_ptr arrays.
    // Replacing such a knob later would leave a dangling entry in its section. All of them start
    // hidden until showEffect picks a section.
    for (auto& section : sections)
        for (auto* part : section.parts)
            addChildComponent (*part);

    addAndMakeVisible (chainList);
    chainList.onSelect = [this] (int row)
    { showEffect (row); };
    // Pinning the row that is already pinned unpins it: with 5 pinned, row 5 gives -1 and row 2
    // gives 2. The row number can serve as the effect kind because refreshRows adds the rows in
    // kind order.
    chainList.onPin = [this] (int row)
    { setPinnedEffect (row == pinnedEffect ? -1 : row); };

    sectionTitle.setFont (uiFont (21.0f, true));
    sectionTitle.setBorderSize ({});
    addAndMakeVisible (sectionTitle);
    sectionDescription.setFont (uiFont (12.5f, false));
    sectionDescription.setColour (juce::Label::textColourId, juce::Colour (palette::sectionDescription));
    sectionDescription.setJustificationType (juce::Justification::centredLeft);
    sectionDescription.setMinimumHorizontalScale (1.0f);
    sectionDescription.setBorderSize ({});
    addAndMakeVisible (sectionDescription);
    buildPinnedPanel();

    // JUCE ties a listener to this ValueTree object, not to the data it refers to, so it has to be
    // registered on the member, which lives as long as the editor.
    track.addListener (this);

    chainList.setTitle (props::readText (track, ids::name));
    // The listener reports only later changes, so the starting state is fetched by hand.
    // showEffect comes last because it calls resized(), which needs the sections, their layouts
    // and the knobs in place.
    refreshNoiseButtons();
    refreshDuckingControls();
    refreshRows();
    rebuildPinnedKnobs();
    showEffect (shownEffect);
}

TrackEditorPanel::Content::~Content()
{
    // Listening to what noise reduction removes ends with the track's editor.
    controller.setHearRemoved (trackId, false);
    track.removeListener (this);
}

// The equaliser is a single component with controls of its own, so its table row has one part, and
// the layout gives it the whole body.
void TrackEditorPanel::Content::buildEqualiserSection()
{
    eqToggle.setTooltip ("Switch the whole equaliser on or off");
    auto& section = sections[effectkind::equaliser];
    section.onOff = &eqToggle;
    section.parts = { &eqSection };
    section.layout = [this] (const editorlayout::Frame& f)
    { eqSection.setBounds (f.body); };
}

juce::String TrackEditorPanel::Content::getStatusText (int kind) const
{
    return kind >= 0 && kind < 8 ? statusTexts[(size_t) kind] : juce::String();
}

juce::StringArray TrackEditorPanel::Content::activeEffects() const { return activeEffectLabels (session, track); }

bool TrackEditorPanel::Content::pinnedPanelShows() const noexcept
{
    return editorlayout::pinnedPanelShows (pinnedEffect, shownEffect, trackIsBus);
}

// ------------------------------------------------------------------ sections
void TrackEditorPanel::Content::showEffect (int kind)
{
    // Clamped before it is stored, since resized() and the lines below use it as an index: -1
    // becomes 0 and 12 becomes 7.
    shownEffect = std::clamp (kind, 0, 7);
    for (int i = 0; i < 8; ++i)
    {
        // On a bus, kinds 0 and 1 (noise reduction and pitch correction) stay hidden even when
        // selected; busNotice takes their place.
        const bool visible = i == shownEffect && ! (trackIsBus && i < 2);
        auto& section = sections[(size_t) i];
        if (section.onOff != nullptr)
            section.onOff->setVisible (visible);
        for (auto* part : section.parts)
            part->setVisible (visible);
    }
    busNotice.setVisible (trackIsBus && shownEffect < 2);
    sectionTitle.setText (effectKindName (shownEffect), juce::dontSendNotification);
    sectionDescription.setSourceText (descriptions[shownEffect]);
    chainList.setSelected (shownEffect);
    // Called directly because JUCE calls resized() only when the size changes, while a new section
    // needs its own layout and may also change whether the pinned panel shows.
    resized();
    repaint();
}

void TrackEditorPanel::Content::resized()
{
    // Laid out in up to two passes. If the description is wider than its box, say 600 pixels of
    // text in 500, the frame is worked out again with the last argument set, and the boxes below
    // all come from that second frame.
    auto f = editorlayout::frame (getWidth(), getHeight(), pinnedPanelShows());
    if (textWidth (sectionDescription.getFont(), sectionDescription.getText()) > (float) f.description.getWidth())
        f = editorlayout::frame (getWidth(), getHeight(), pinnedPanelShows(), true);
    chainList.setBounds (f.chainList);
    sectionTitle.setBounds (f.title);
    sectionDescription.setBounds (f.description);
    if (auto* onOff = sections[(size_t) shownEffect].onOff)
        onOff->setBounds (f.onOff);
    // The bus test comes first because the two hidden sections have a layout on a bus too. An
    // empty layout is skipped, as calling an empty std::function throws.
    if (trackIsBus && shownEffect < 2)
        busNotice.setBounds (f.body);
    else if (auto& layout = sections[(size_t) shownEffect].layout)
        layout (f);
    pinnedArea = f.pinned;
    layOutPinnedPanel();
}

void TrackEditorPanel::Content::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (palette::editorDivider));
    g.fillRect (chainList.getRight() + 8, 12, 1, std::max (getHeight() - 24, 0));
    paintPinnedPanel (g);
}

// -------------------------------------------------------------------- status
void TrackEditorPanel::Content::refreshStatus()
{
    using namespace effectstatus;
    // Starts empty on every call, so an effect that was switched off loses its old line. On a bus
    // the first two lines stay empty.
    std::array<juce::String, 8> lines;
    if (! trackIsBus)
    {
        lines[effectkind::noiseReduction] = noiseLine (controller.getNoiseStatus (trackId));
        lines[effectkind::pitchCorrection] = pitchLine (controller.getPitchStatus (trackId));
    }
    if (props::readBool (track, ids::gateOn, false))
        lines[effectkind::noiseGate] = gateLine (readGateSettings (track).threshold);
    // No switch is tested here: the equaliser's line is made from its settings whether it is on or
    // off.
    lines[effectkind::equaliser] = equaliserLine (readTrackEq (track));
    // The reduction is read back from the meter, so the text and the bar show the same figure.
    // This is why the meters have to be fed before this call.
    if (props::readBool (track, ids::deEssOn, false))
        lines[effectkind::deEsser] = reductionLine (deEssMeter.getShownReduction());
    if (props::readBool (track, ids::compOn, false))
        lines[effectkind::compressor] = reductionLine (compMeter.getShownReduction());
    if (props::readBool (track, ids::satOn, false))
        lines[effectkind::saturation] = saturationLine (readSaturationSettings (track).drive);
    // Ducking has no on property, so isEffectActive decides. The source's name is looked up
    // afresh, so a renamed source shows up at the next call.
    if (isEffectActive (session, track, effectkind::ducking))
        lines[effectkind::ducking] = duckingLine (props::readText (session.findTrack (props::readText (track, ids::duckSource)), ids::name),
                                                  duckMeter.getShownReduction());

    // Only lines that differ from the cached ones reach the list, so a call with nothing new
    // leaves the rows alone.
    for (int i = 0; i < 8; ++i)
        if (lines[(size_t) i] != statusTexts[(size_t) i])
        {
            statusTexts[(size_t) i] = lines[(size_t) i];
            chainList.setRowDetail (i, lines[(size_t) i]);
        }
    refreshPinnedStatus();
}

// ---------------------------------------------------------- following the track
void TrackEditorPanel::Content::refreshRows()
{
    // The cached status lines go into the new rows, so a rebuild does not blank them until the
    // next refreshStatus. The fourth field is false for the first two kinds on a bus, the last one
    // for the equaliser alone.
    std::vector<EffectChainList::Row> rows;
    for (int i = 0; i < 8; ++i)
        rows.push_back ({ effectKindName (i), statusTexts[(size_t) i], isEffectActive (session, track, i),
                          ! (trackIsBus && i < 2), i != effectkind::equaliser });
    chainList.setTitle (props::readText (track, ids::name));
    chainList.setRows (rows);
    chainList.setSelected (shownEffect);
    chainList.setPinned (pinnedEffect);
}

void TrackEditorPanel::Content::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // JUCE also reports changes in trees below the track; those are ignored here.
    if (changed != track)
        return;
    if (property == ids::name)
        chainList.setTitle (props::readText (track, ids::name));
    // Also covers switching noise reduction off, where refreshNoiseButtons has to end Hear
    // removed.
    if (property == ids::nrOn || property == ids::nrLearnAt)
        refreshNoiseButtons();
    if (property == ids::duckSource || property == ids::duckAmount)
        refreshDuckingControls();
    // A curve drag writes on every mouse move: the rows follow once per turn.
    rowsLater.mark (1);
}

void TrackEditorPanel::Content::retext()
{
    LanguageAware::retext();
    retextCleaningSections();
    retextDuckingSection();
    // Makes the status lines again after the language change; the cached ones differ from them and
    // are replaced. The repaint then covers rows whose line stayed the same.
    refreshStatus();
    chainList.repaint();
}
