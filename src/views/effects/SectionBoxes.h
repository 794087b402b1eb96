#pragma once

#include "model/Session.h"
#include "ui/PropertyAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The key pitch correction pulls notes to: Auto, All notes, or one of the 24
// keys in two submenus. It follows pcKey of its track (undo included) and
// writes it as one named step when the user picks another key.
class PitchKeyBox : public juce::ComboBox
{
public:
    PitchKeyBox (Session& session, const juce::ValueTree& track);

    // 1 "Auto" for -1, 2 "All notes" for 24 and above, else key + 10.
    static int itemIdForKey (int key) noexcept;
    // -1 for id 1, id - 10 above 9, else 24.
    static int keyForItemId (int id) noexcept;

private:
    void picked();
    void showKey();

    juce::ValueTree track;
    PropertyAttachment keyAttachment;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchKeyBox)
};

// The track a track makes room for: "Nothing", then every other track that is
// no bus and does not itself make room for this one, in song order. The list
// follows renames, additions, removals and moves; picking writes duckSource
// as one named step.
class DuckSourceBox : public juce::ComboBox, private juce::ValueTree::Listener, private Session::SongListener
{
public:
    DuckSourceBox (Session& session, const juce::ValueTree& track);
    ~DuckSourceBox() override;

    // Item id n (n >= 2) stands for trackIds[n - 2]; a track without a name
    // keeps its place here but has no item (a box item needs a text).
    const juce::StringArray& getTrackIds() const noexcept { return trackIds; }

    // After each refill: the song's tracks changed, so the chosen one may
    // have come or gone.
    std::function<void()> onRefill;

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void songReplaced() override;
    // A song put in place track by track is listed once, when it is complete.
    void songChanged();
    void refill();
    void visibilityChanged() override;
    void fill();
    void picked();

    Session& session;
    juce::ValueTree track;
    juce::ValueTree sessionTree;
    juce::StringArray trackIds;
    PropertyAttachment sourceAttachment;
    bool listStale = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DuckSourceBox)
};
