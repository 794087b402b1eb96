/*
 * Shows the editor for the selected channel and keeps its live parts moving. showSelection holds
 * at most one of content and masterPanel, falls back to the hint, and switches the analysers to
 * match. The timer calls tick, which passes engine and controller readings to what is shown, and
 * rests after a run of quiet ticks; selection changes, session changes and becoming visible wake
 * it.
 */
#include "views/effects/TrackEditorPanel.h"

#include "model/EffectReaders.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/effects/EffectStatus.h"
#include "views/effects/MasterPanel.h"

#include <algorithm>

namespace
{
// Leaves 16 pixels at each side and 8 below, so 400 x 200 gives a card of 368 x 192; a tiny panel
// gives an empty card, never a negative size.
juce::Rectangle<int> cardOf (int w, int h) { return { 16, 0, std::max (w - 32, 0), std::max (h - 8, 0) }; }
} // namespace

void TrackEditorPanel::setUpHint (ScreenTextLabel& label)
{
    label.setSourceText ("Click a track or bus to edit its equaliser and effects, or the master for its equaliser and multiband "
                         "compressor");
    label.setFont (uiFont (15.0f, false));
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colour (palette::effectsHint));
}

TrackEditorPanel::TrackEditorPanel (Session& s, MixerController& c, EngineView& e, TrackSelection& sel)
    : LanguageAware (this)
    , session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
    , sessionFollower (s.tree, [this]
                       { wake(); })
{
    setUpHint (hint);
    addAndMakeVisible (hint);
    selection.addChangeListener (&selectionFollower);
    showSelection();
    if (isVisible())
        tickRest.wake();
}

// The timer and the selection listener stop first, so neither can call into a panel being taken
// apart. The child panels go next, while the other members still exist.
TrackEditorPanel::~TrackEditorPanel()
{
    tickRest.rest();
    selection.removeChangeListener (&selectionFollower);
    engine.setMasterAnalyserOn (false);
    masterPanel.reset();
    content.reset();
}

juce::StringArray TrackEditorPanel::activeMasterEffects() const
{
    juce::StringArray labels;
    if (masterPanel != nullptr)
    {
        if (readMasterEq (session.tree).on)
            labels.add ("EQ");
        if (readMultibandSettings (session.tree).on)
            labels.add ("Multiband");
        if (readImagerSettings (session.tree).on)
            labels.add ("Imager");
        if (readLimiterSettings (session.tree).on)
            labels.add ("Limiter");
    }
    else if (content != nullptr)
    {
        labels = content->activeEffects();
    }
    return labels;
}

// ----------------------------------------------------------------- selection
void TrackEditorPanel::showSelection()
{
    wake();
    const auto id = selection.selectedId;
    if (id != masterChannelId())
    {
        if (masterPanel != nullptr)
        {
            masterPanel.reset();
            engine.setMasterAnalyserOn (false);
        }
        const auto node = session.findTrack (id);
        // ValueTree equality means the same underlying node, so a replaced node with the same id
        // still gets a new editor, while selecting the shown track again keeps the current one.
        if (content != nullptr && node.isValid() && node == content->getTrack())
            return;
        content.reset();
        if (node.isValid())
        {
            content = std::make_unique<Content> (node, session, controller, engine);
            addAndMakeVisible (*content);
        }
        controller.setAnalysedTrack (content != nullptr ? content->getTrackId() : juce::String());
        hint.setVisible (content == nullptr);
        // Called by hand: the panel's own size has not changed, so JUCE would not lay out the new
        // child.
        resized();
        return;
    }
    if (masterPanel != nullptr)
        return;
    content.reset();
    masterPanel = std::make_unique<MasterPanel> (session, engine);
    addAndMakeVisible (*masterPanel);
    controller.setAnalysedTrack ({});
    engine.setMasterAnalyserOn (true);
    hint.setVisible (false);
    resized();
}

// ---------------------------------------------------------------------- tick
void TrackEditorPanel::visibilityChanged() { tickRest.wakeIf (isVisible()); }

void TrackEditorPanel::wake() { tickRest.wakeIf (isVisible()); }

// Playback, recording, count-in and controller work keep the timer going. After a stop, the meters
// must also reach zero, or resting would freeze them partway down.
bool TrackEditorPanel::nothingLive() const
{
    if (engine.isPlaying() || engine.isRecording() || engine.isCountingIn() || controller.isTimerRunning() || masterPanel != nullptr)
        return false;
    return content == nullptr || (content->compMeter.getShownReduction() <= 0.0f && content->deEssMeter.getShownReduction() <= 0.0f && content->duckMeter.getShownReduction() <= 0.0f);
}

// Ticks first, so the rest is judged on the readings just shown. Thirty quiet ticks of 33 ms make
// 990 ms.
void TrackEditorPanel::timerCallback()
{
    tick();
    tickRest.ticked (! nothingLive());
}

void TrackEditorPanel::tick()
{
    if (masterPanel != nullptr)
        masterPanel->tick();
    if (content == nullptr)
        return;
    // The shown track removed, or its node replaced: the hint within a tick.
    if (session.findTrack (content->getTrackId()) != content->getTrack())
    {
        // This may replace or delete content, so the tick ends here and the meters wait for the
        // next one.
        showSelection();
        return;
    }

    // Each max-hold value has this one reader.
    const auto& id = content->getTrackId();
    content->compMeter.setReduction (engine.takeCompressorReduction (id));
    content->deEssMeter.setReduction (engine.takeDeEsserReduction (id));
    content->duckMeter.setReduction (engine.takeDuckerReduction (id));
    feedStatusLabels();
    content->refreshStatus();
    content->eqSection.getCurve().wakeIfSoundArrived();
}

void TrackEditorPanel::feedStatusLabels()
{
    if (content == nullptr || content->isBus())
        return;
    auto& c = *content;
    // A missing learn time counts as 0, and a negative one is raised to 0.
    const auto noise = effectstatus::noiseText (controller.getNoiseStatus (c.getTrackId()),
                                                std::max (props::readDouble (c.getTrack(), ids::nrLearnAt, 0.0), 0.0));
    // The stored last text spares the label a new text and colour on every tick.
    if (noise.text != c.lastNoiseStatus)
    {
        c.lastNoiseStatus = noise.text;
        c.noiseStatusLabel.setText (noise.text, juce::dontSendNotification);
        c.noiseStatusLabel.setColour (juce::Label::textColourId, juce::Colour (noise.colour));
    }
    const auto pitchStatus = controller.getPitchStatus (c.getTrackId());
    const auto pitch = effectstatus::pitchText (pitchStatus, readPitchSettings (c.getTrack()).key,
                                                effectstatus::clearNoteShare (pitchStatus.info));
    if (pitch.text != c.lastPitchStatus)
    {
        c.lastPitchStatus = pitch.text;
        c.pitchStatusLabel.setText (pitch.text, juce::dontSendNotification);
        c.pitchStatusLabel.setColour (juce::Label::textColourId, juce::Colour (pitch.colour));
    }
}

// Fed here too, because a resting timer would leave both status texts as they were.
void TrackEditorPanel::retext()
{
    LanguageAware::retext();
    feedStatusLabels();
}

// -------------------------------------------------------------------- layout
void TrackEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::effectsBackground));
    const auto card = cardOf (getWidth(), getHeight()).toFloat();
    g.setColour (juce::Colour (palette::effectsCard));
    g.fillRoundedRectangle (card, 18.0f);
    g.setColour (juce::Colour (palette::effectsCardOutline));
    // The half-pixel inset keeps the 1-pixel line inside the card: at a width of 400 it is centred
    // on 16.5 and 383.5, so it covers 16 to 384.
    g.drawRoundedRectangle ({ 16.5f, 0.5f, std::max (card.getWidth() - 1.0f, 0.0f), std::max (card.getHeight() - 1.0f, 0.0f) }, 18.0f,
                            1.0f);
}

// Uses the same cardOf as paint, so the children fill exactly the card that is drawn.
void TrackEditorPanel::resized()
{
    const auto card = cardOf (getWidth(), getHeight());
    hint.setBounds (card);
    if (content != nullptr)
        content->setBounds (card);
    if (masterPanel != nullptr)
        masterPanel->setBounds (card);
}
