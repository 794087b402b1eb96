#include "views/effects/TrackEditorPanel.h"

#include "model/EffectReaders.h"
#include "model/Session.h"
#include "ui/EffectKinds.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"

#include <algorithm>

int TrackEditorPanel::Content::shownEffect = 3;
int TrackEditorPanel::Content::pinnedEffect = 5;

TrackEditorPanel::Content::Content (juce::ValueTree t, Session& s)
    : track (t)
    , trackId (Session::getTrackId (t))
    , trackIsBus (Session::isBus (t))
    , session (s)
{
    for (int i = 0; i < 8; ++i)
        statusTexts.add ({});
}

void TrackEditorPanel::Content::showEffect (int kind) { shownEffect = std::clamp (kind, 0, 7); }

juce::StringArray TrackEditorPanel::Content::activeEffects() const { return activeEffectLabels (session, track); }

TrackEditorPanel::TrackEditorPanel (Session& s, MixerController& c, EngineView& e, TrackSelection& sel)
    : session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
{
    selection.addChangeListener (this);
    showChannel (selection.selectedId);
}

TrackEditorPanel::~TrackEditorPanel()
{
    selection.removeChangeListener (this);
    content.reset();
}

juce::StringArray TrackEditorPanel::activeMasterEffects() const
{
    juce::StringArray labels;
    if (masterShown)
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

void TrackEditorPanel::showChannel (const juce::String& id)
{
    masterShown = id == masterChannelId();
    if (masterShown)
    {
        content.reset();
        return;
    }
    const auto node = session.findTrack (id);
    if (content != nullptr && node.isValid() && node == content->track)
        return;
    content.reset();
    if (node.isValid())
    {
        content = std::make_unique<Content> (node, session);
        addAndMakeVisible (*content);
        resized();
    }
}

void TrackEditorPanel::changeListenerCallback (juce::ChangeBroadcaster*) { showChannel (selection.selectedId); }

void TrackEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101113));
    const auto card = juce::Rectangle<float> (16.0f, 0.0f, (float) std::max (getWidth() - 32, 0),
                                              (float) std::max (getHeight() - 8, 0));
    g.setColour (juce::Colour (0xff16181b));
    g.fillRoundedRectangle (card, 18.0f);
    g.setColour (juce::Colour (0xff22252a));
    g.drawRoundedRectangle (card.reduced (0.5f), 18.0f, 1.0f);
}

void TrackEditorPanel::resized()
{
    if (content != nullptr)
        content->setBounds (16, 0, std::max (getWidth() - 32, 0), std::max (getHeight() - 8, 0));
}
