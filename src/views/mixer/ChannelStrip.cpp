/*
 * Builds one mixer column and keeps it in step with its node and with the selection. Edits go out
 * through the property attachments, the knobs and stripedits; a property change on the node comes
 * back through valueTreePropertyChanged to refresh, which sets the controls without notifications
 * so that showing a value does not write it again. A press only changes the selection, whose
 * change message then leads to resized and a repaint. The member wide holds the state of the last
 * resized, while isSelected asks the selection afresh, so the two can differ until that message
 * arrives.
 */
#include "views/mixer/ChannelStrip.h"

#include "model/Automation.h"
#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/MixerStyle.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MixerLayout.h"
#include "views/mixer/StripCard.h"
#include "views/mixer/StripEdits.h"
#include "views/mixer/StripInfo.h"

namespace
{
constexpr float dimmedAlpha = 0.35f;

void plainLabel (juce::Label& label, const juce::Font& font, juce::Justification justification)
{
    label.setFont (font);
    label.setJustificationType (justification);
    label.setMinimumHorizontalScale (1.0f);
    label.setBorderSize ({});
}

// The button flips its own state on a click; attachToggle then ties that state to the mute or solo
// property.
void configureToggle (juce::TextButton& button, juce::uint32 on, juce::uint32 onText, const juce::String& tip)
{
    button.setClickingTogglesState (true);
    button.setWantsKeyboardFocus (false);
    setButtonStyle (button, buttonstyle::solid);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (on));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (onText));
    button.setTooltip (tip);
}
} // namespace

// Sets up the controls first and registers the listeners after them, because the callbacks touch
// those controls.
ChannelStrip::ChannelStrip (const juce::ValueTree& node, Session& s, MixerController& c, EngineView& e,
                            TrackSelection& sel, const juce::Array<juce::ValueTree>* buses)
    : track (node)
    , id (Session::getTrackId (node))
    , isBus (Session::isBus (node))
    , session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
    , gain (s, node, ids::gainDb, 0.0, "Change volume")
    , mute (s, node, ids::mute, false, "Mute track")
    , solo (s, node, ids::solo, false, "Solo track")
    , panKnob (node, ids::pan, s, "Pan", 0.0)
    , reverbKnob (node, ids::reverbSend, s, "Reverb", -60.0)
    , delayKnob (node, ids::delaySend, s, "Delay", -60.0)
{
    plainLabel (nameLabel, uiFont (14.0f, true), juce::Justification::centredLeft);
    // Replaces the empty border that plainLabel has just set, so it must come after that call.
    nameLabel.setBorderSize (juce::BorderSize<int> (1, 5, 1, 5));
    // A single click does not open the editor, a double click does, and losing the focus keeps the
    // typed text instead of discarding it.
    nameLabel.setEditable (false, true, false);
    nameLabel.setTooltip ("Double-click to rename");
    if (isBus)
        nameLabel.setColour (juce::Label::textColourId, juce::Colour (palette::busName));
    nameLabel.onTextChange = [this]
    {
        stripedits::rename (session, track, nameLabel.getText());
        // Needed even when rename leaves the node as it was: no property change would then arrive
        // to put the stored name back on the label.
        refresh();
    };

    removeButton.setWantsKeyboardFocus (false);
    removeButton.setTooltip (isBus ? "Remove this bus (the tracks that played into it go to the master)"
                                   : "Remove this track");
    removeButton.onClick = [this]
    { removeNode(); };

    plainLabel (infoLabel, uiFont (11.0f, false), juce::Justification::centredLeft);
    plainLabel (chainLabel, uiFont (11.0f, true), juce::Justification::topLeft);
    chainLabel.setColour (juce::Label::textColourId, juce::Colour (palette::accent));
    chainLabel.setTooltip ("The effects in use on this track, in the order the sound goes through them. "
                           "Click the strip to see them below");

    plainLabel (outputCaption, uiFont (10.5f, false), juce::Justification::centredLeft);
    outputCaption.setText ("Output", juce::dontSendNotification);
    outputCaption.setColour (juce::Label::textColourId, juce::Colour (palette::textDim));
    outputCaption.setInterceptsMouseClicks (false, false);

    outputBox.setWantsKeyboardFocus (false);
    outputBox.setEnabled (! isBus);
    outputBox.setTooltip (isBus ? "A bus always plays into the master"
                                : "Output: play into the master, or into a bus to control a group of tracks together");
    // The chosen item id is turned into an output through busIds, which therefore has to match the
    // items in the box.
    outputBox.onChange = [this]
    { stripedits::changeOutput (session, track, stripinfo::outputForItem (busIds, outputBox.getSelectedId())); };

    mixerstyle::configurePanKnob (panKnob.slider);
    panKnob.slider.setTooltip ("Pan (double-click for centre)");
    mixerstyle::configureSendKnob (reverbKnob.slider);
    reverbKnob.slider.setTooltip ("Reverb send: how much of this track goes to the reverb (double-click for off)");
    mixerstyle::configureSendKnob (delayKnob.slider);
    delayKnob.slider.setTooltip ("Delay send: how much of this track goes to the delay (double-click for off)");
    // The knobs take their stored values here; refresh sets whether they are enabled and how faint
    // they are, not their values.
    for (auto* knob : { &panKnob, &reverbKnob, &delayKnob })
        knob->syncFromTree();

    configureToggle (muteButton, palette::text, palette::page, "Mute");
    attachToggle (muteButton, mute);
    configureToggle (soloButton, palette::accent, palette::onAccent, "Solo");
    attachToggle (soloButton, solo);

    mixerstyle::configureFader (fader);
    fader.setTooltip ("Volume (double-click for 0 dB)");
    attachSlider (fader, gain);

    meter.setTooltip ("Level after the fader. Click to reset the clip light.");

    for (auto* child : std::initializer_list<juce::Component*> { &nameLabel, &removeButton, &infoLabel, &chainLabel,
                                                                 &outputCaption, &outputBox, &panKnob, &reverbKnob,
                                                                 &delayKnob, &muteButton, &soloButton, &fader, &meter })
        addAndMakeVisible (child);

    track.addListener (this);
    selection.addChangeListener (this);
    // With true, presses on the child controls reach mouseDown too, so touching the fader or a
    // button also selects the strip.
    addMouseListener (this, true);

    // At this point busIds is still empty, so the output that refresh selects is provisional.
    // refreshOutputChoices then fills the box, selects the output again and writes the info line.
    refresh();
    if (buses != nullptr)
        refreshOutputChoices (*buses);
    else
        refreshOutputChoices();
}

// Takes back the three registrations of the constructor. The selection is held by reference and
// must outlive the strip.
ChannelStrip::~ChannelStrip()
{
    removeMouseListener (this);
    selection.removeChangeListener (this);
    track.removeListener (this);
}

// An empty id does not count as selected, even when selectedId is empty too.
bool ChannelStrip::isSelected() const
{
    return id.isNotEmpty() && id == selection.selectedId;
}

void ChannelStrip::refresh()
{
    nameLabel.setText (props::readText (track, ids::name), juce::dontSendNotification);
    // Looks the output up in the busIds already held and does not list the buses again. After a
    // bus is added or removed, refreshOutputChoices has to run first.
    if (! isBus)
        outputBox.setSelectedId (stripinfo::itemForOutput (busIds, props::readText (track, ids::output)),
                                 juce::dontSendNotification);
    fader.setValue (props::readDouble (track, ids::gainDb, 0.0), juce::dontSendNotification);
    updateChainSummary();
    // A wide strip has no pan line: an empty area expanded would repaint a
    // corner of the card, whose outline drawn through so small a clip comes
    // out a shade off the whole card's.
    if (! panIndicatorArea.isEmpty())
        repaint (panIndicatorArea.expanded (6));
    muteButton.setToggleState (props::readBool (track, ids::mute, false), juce::dontSendNotification);
    soloButton.setToggleState (props::readBool (track, ids::solo, false), juce::dontSendNotification);

    const auto driven = stripinfo::drivenKnobs (track);
    dim (panKnob, driven.pan);
    dim (reverbKnob, driven.reverb);
    dim (delayKnob, driven.delay);
}

// A driven knob is disabled and drawn at alpha 0.35. That is 89.25 of 255, kept as 89 and read
// back as 89, so calling again with the same flag repaints nothing.
void ChannelStrip::dim (juce::Component& knob, bool driven)
{
    knob.setEnabled (! driven);
    const float alpha = driven ? dimmedAlpha : 1.0f;
    // The component keeps 8 bits of alpha: compare in those, or 0.35 never matches.
    if (juce::roundToInt (knob.getAlpha() * 255.0f) != juce::roundToInt (alpha * 255.0f))
    {
        knob.setAlpha (alpha);
        knob.repaint();
    }
}

// The text depends on wide, so this has to run again whenever wide changes, as resized does.
void ChannelStrip::updateChainSummary()
{
    chainLabel.setText (stripinfo::chainSummary (session, track, wide), juce::dontSendNotification);
}

void ChannelStrip::refreshOutputChoices() { refreshOutputChoices (session.getBuses()); }

void ChannelStrip::refreshOutputChoices (const juce::Array<juce::ValueTree>& buses)
{
    const auto choices = stripinfo::outputChoices (buses, track);
    // Cleared and filled without notifications: otherwise onChange could take the rebuilding of
    // the list for a new choice and write it to the track.
    outputBox.clear (juce::dontSendNotification);
    for (const auto& item : choices.items)
        outputBox.addItem (item.text, item.id);
    // Stored together with the items from the same result, since refresh and onChange both
    // translate through it.
    busIds = choices.busIds;
    outputBox.setSelectedId (choices.selectedId, juce::dontSendNotification);
    updateInfo();
}

// For a bus the line comes from its node alone; for a track the engine and the controller are
// asked as well.
void ChannelStrip::updateInfo()
{
    const auto line = isBus ? std::optional<stripinfo::InfoLine> (stripinfo::busInfo (track))
                            : stripinfo::trackInfo (engine, controller, track);
    // Without a line the label keeps its former text, colour and tooltip.
    if (! line.has_value())
        return;
    infoLabel.setText (line->text, juce::dontSendNotification);
    infoLabel.setColour (juce::Label::textColourId, juce::Colour (stripinfo::toneColour (line->tone)));
    infoLabel.setTooltip (line->tooltip);
}

void ChannelStrip::removeNode()
{
    // The removal ends this strip on the next rebuild; nothing here touches it after.
    auto node = track;
    // Both locals outlast the strip: the copied ValueTree keeps its shared node alive, and the
    // reference is bound to the Session itself, not to a member of this object.
    auto& target = session;
    stripedits::remove (target, node);
}

// Also receives presses on the children. The layout is not touched here; it follows from the
// selection's change message.
void ChannelStrip::mouseDown (const juce::MouseEvent&)
{
    selection.select (id);
}

void ChannelStrip::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Lays out again only if this strip's state has turned. If a new size has already run resized
    // since the selection moved, wide matches and the work is not repeated. The repaint is done
    // either way.
    if (isSelected() != wide)
        resized();
    repaint();
}

void ChannelStrip::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&)
{
    // A ValueTree listener also hears changes in the nodes below its own; those are ignored here.
    if (changed == track)
        refresh();
}

// Does more than place the children: this is where wide is brought up to date, so a change of
// selection needs this call even when the size stays the same. wide has to be set before the
// summary and the layout, which both use it.
void ChannelStrip::resized()
{
    const bool wasWide = wide;
    wide = isSelected();

    fader.setColour (juce::Slider::thumbColourId, juce::Colour (wide ? palette::accent : palette::textSoft));
    // A press on a narrow strip selects it: the fader moves only with the
    // drag that may follow, never to where the pointer landed.
    fader.setSliderSnapsToMousePosition (wide);
    for (auto* c : std::initializer_list<juce::Component*> { &outputCaption, &outputBox, &panKnob, &reverbKnob,
                                                             &delayKnob, &removeButton })
        c->setVisible (wide);
    if (wide != wasWide)
        updateChainSummary();

    nameLabel.setFont (uiFont (wide ? 16.0f : 13.0f, true));
    const auto layout = mixerlayout::channelStrip (getWidth(), getHeight(), wide);
    nameLabel.setBounds (layout.name);
    removeButton.setBounds (layout.remove);
    infoLabel.setBounds (layout.info);
    chainLabel.setBounds (layout.chain);
    outputCaption.setBounds (layout.outputCaption);
    outputBox.setBounds (layout.outputBox);
    panKnob.setBounds (layout.pan);
    reverbKnob.setBounds (layout.reverb);
    delayKnob.setBounds (layout.delay);
    muteButton.setBounds (layout.mute);
    soloButton.setBounds (layout.solo);
    fader.setBounds (layout.fader);
    meter.setBounds (layout.meter);
    // Stays empty while wide; refresh and paint test the area itself to learn whether there is a
    // pan line.
    panIndicatorArea = wide ? juce::Rectangle<int>() : layout.panLine;
}

void ChannelStrip::paint (juce::Graphics& g)
{
    const bool selected = isSelected();
    stripcard::paint (g, *this, juce::Colour (selected ? palette::raised : (isBus ? palette::busPanel : palette::panel)),
                      juce::Colour (selected ? palette::accentOutline : palette::separator));

    if (selected)
    {
        // A meter's repaint lies inside the ring: no stroke of the whole ring for it.
        if (! stripcard::clearOfOutline (g.getClipBounds(), getWidth(), getHeight(), 2.0f, 12.5f, 1.0f))
        {
            g.setColour (juce::Colour (palette::withAlpha (palette::accent, 0x1f)));
            // An inset of 2 with a 2 px stroke covers the band from 1 to 3 px inside the edge. The
            // inset and the radius are also passed to clearOfOutline above, so they have to change
            // together.
            g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.0f), 12.5f, 2.0f);
        }
        return;
    }
    // The margin of 6 is the one refresh uses for its repaint, so both speak of the same region.
    if (panIndicatorArea.isEmpty() || ! g.clipRegionIntersects (panIndicatorArea.expanded (6)))
        return;

    const auto shapes = mixerlayout::panLineShapes (panIndicatorArea, props::readDouble (track, ids::pan, 0.0));
    g.setColour (juce::Colour (palette::outline));
    g.fillRoundedRectangle (shapes.line, 1.0f);
    g.setColour (juce::Colour (palette::outlineHover));
    g.fillRect (shapes.centreTick);
    // The dot takes the accent colour when the track has pan points; a bus keeps the plain colour.
    const bool panLine = ! isBus && AutomationLine::hasPoints (track, AutomationLine::Pan);
    g.setColour (juce::Colour (panLine ? palette::accent : palette::textSoft));
    g.fillEllipse (shapes.dot);
}
