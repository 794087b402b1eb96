/*
 * Two combo boxes that show a track property as a menu choice and write the user's pick back.
 * Stored values reach the selection through showKey or fill, without notification, while a pick
 * runs onChange, then picked, then the attachment. The duck list also depends on the other tracks,
 * so tree and song events lead to refill, which rebuilds a visible list at once and marks a hidden
 * one stale until it shows.
 */
#include "views/effects/SectionBoxes.h"

#include "model/EffectReaders.h"
#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "offline/PitchCorrector.h"

// ------------------------------------------------------------------ the key
int PitchKeyBox::itemIdForKey (int key) noexcept
{
    // JUCE keeps id 0 for no selection, so the ids start at 1; key 0 becomes 10 and key 23 becomes
    // 33, clear of the two fixed items.
    if (key < 0)
        return 1;
    if (key > 23)
        return 2;
    return key + 10;
}

int PitchKeyBox::keyForItemId (int id) noexcept
{
    if (id == 1)
        return -1;
    if (id > 9)
        return id - 10;
    return 24;
}

PitchKeyBox::PitchKeyBox (Session& s, const juce::ValueTree& t)
    : track (t)
    , keyAttachment (s, t, ids::pcKey, PitchCorrectionSettings {}.key, "Pitch correction key")
{
    auto* menu = getRootMenu();
    menu->addItem (1, "Auto");
    menu->addItem (2, "All notes");
    juce::PopupMenu major, minor;
    for (int k = 0; k < 12; ++k)
        major.addItem (k + 10, juce::String (PitchCorrector::keyName (k)));
    for (int k = 12; k < 24; ++k)
        minor.addItem (k + 10, juce::String (PitchCorrector::keyName (k)));
    menu->addSubMenu ("Major keys", major);
    menu->addSubMenu ("Minor keys", minor);

    setTooltip ("Key: which notes count as right. Auto finds the key of the song from the notes that are sung (shown below "
                "once it is ready). All notes allows every semitone. Or choose the key of the song yourself, if Auto finds "
                "the wrong one.");
    onChange = [this]
    { picked(); };
    keyAttachment.onStoredChange = [this]
    { showKey(); };
    showKey();
}

void PitchKeyBox::showKey()
{
    // Silent, or showing a stored key would run picked and write it again.
    setSelectedId (itemIdForKey (readPitchSettings (track).key), juce::dontSendNotification);
}

void PitchKeyBox::picked()
{
    // With nothing selected the id is 0, which keyForItemId would turn into 24, so it is not
    // written.
    const int id = getSelectedId();
    if (id != 0)
        keyAttachment.setValueAsCompleteGesture (keyForItemId (id));
}

// ----------------------------------------------------------- the duck source
DuckSourceBox::DuckSourceBox (Session& s, const juce::ValueTree& t)
    : session (s)
    , track (t)
    , sessionTree (s.tree)
    , sourceAttachment (s, t, ids::duckSource, juce::String(), "Make room for a track")
{
    setTooltip ("Make room for: when the chosen track plays, this one goes down for a moment, so the two do not cover each "
                "other. For example the bass makes room for the kick, or the music for the vocal.");
    onChange = [this]
    { picked(); };
    // JUCE ties listeners to one ValueTree object, so the box keeps sessionTree as a member and
    // the destructor removes itself from that same object.
    sessionTree.addListener (this);
    session.addSongListener (this);
    refill();
}

DuckSourceBox::~DuckSourceBox()
{
    session.removeSongListener (this);
    sessionTree.removeListener (this);
}

void DuckSourceBox::songReplaced() { refill(); }

void DuckSourceBox::songChanged()
{
    if (! session.isReplacing())
        refill();
}

void DuckSourceBox::refill()
{
    // Hidden (another effect is shown), the list waits until it shows: a
    // song of many tracks made it cost a noticeable moment on every change.
    if (isVisible())
    {
        fill();
        return;
    }
    // onRefill runs here although trackIds is still the old list; fill runs it again once the box
    // shows.
    listStale = true;
    if (onRefill)
        onRefill();
}

void DuckSourceBox::visibilityChanged()
{
    juce::ComboBox::visibilityChanged();
    if (listStale && isVisible())
        fill();
}

void DuckSourceBox::fill()
{
    listStale = false;
    const auto ownId = Session::getTrackId (track);
    const auto source = props::readText (track, ids::duckSource);
    clear (juce::dontSendNotification);
    trackIds.clear();
    addItem ("Nothing", 1);
    // Straight into the menu: the box's addItem looks for a duplicate id
    // first, which made a song of many tracks quadratic. Ids here are unique.
    auto& menu = *getRootMenu();
    int restore = 1;
    for (const auto& child : sessionTree)
    {
        const auto id = Session::getTrackId (child);
        if (id == ownId || Session::isBus (child) || props::readText (child, ids::duckSource) == ownId)
            continue;
        // Added before the name is checked, so a nameless second track leaves ids 2 and 4 in the
        // menu and the lookup in picked still fits.
        trackIds.add (id);
        const int itemId = trackIds.size() + 1;
        const auto name = props::readText (child, ids::name);
        if (name.isNotEmpty())
            menu.addItem (itemId, name);
        // A source that is gone, left out or nameless shows as Nothing, but duckSource itself
        // stays as stored.
        if (id == source && name.isNotEmpty())
            restore = itemId;
    }
    setSelectedId (restore, juce::dontSendNotification);
    if (onRefill)
        onRefill();
}

void DuckSourceBox::picked()
{
    // No selection (0) and Nothing (1) both give an empty text, which is written with its own step
    // name.
    const int id = getSelectedId();
    const juce::String chosen = id > 1 && id - 2 < trackIds.size() ? trackIds[id - 2] : juce::String();
    if (chosen.isNotEmpty())
        sourceAttachment.setValueAsCompleteGesture (chosen);
    else
        sourceAttachment.setValueAsCompleteGesture (chosen, "Stop making room");
}

void DuckSourceBox::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // Only these properties of direct children decide what is listed, so other edits do not
    // rebuild it.
    if (changed.getParent() == sessionTree && changed.hasType (ids::TRACK) && (property == ids::name || property == ids::duckSource || property == ids::isBus))
        songChanged();
}

void DuckSourceBox::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    if (parent == sessionTree)
        songChanged();
}

void DuckSourceBox::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (parent == sessionTree)
        songChanged();
}

void DuckSourceBox::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == sessionTree)
        songChanged();
}
