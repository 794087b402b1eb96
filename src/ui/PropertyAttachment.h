#pragma once

#include "ui/Gesture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A control bound to one property of a session node, in the shape of the
// framework's parameter attachments. A held gesture (a drag however long, or
// whatever else the control brackets as one) is beginGesture, then
// setValueAsPartOfGesture for each value, then endGesture; one value on its
// own (a click, an item picked, a value set from outside a gesture) is
// setValueAsCompleteGesture. Each gesture is one undo step, opened on its
// first real change, and ends, writing nothing more, when anyone else
// changes the node (see Gesture). A value equal to the stored one writes
// nothing.
//
// onStoredChange puts the stored value on the control without writing it:
// after every change of the property (an undo, another view, a preset, a
// load, its own writes) and after a value was refused, so a control whose
// gesture was cut shows what the song holds.
//
// Message thread only. Declare it before its control: a control destroyed
// mid-gesture still ends the gesture here. Destroy it before the session.
class PropertyAttachment : private juce::ValueTree::Listener
{
public:
    // defaultValue stands for the property while it is missing (and, when it
    // is a number, while the stored value is no finite number); stepName names
    // each gesture's undo step (empty: an unnamed step, as a knob's).
    PropertyAttachment (Session& session, const juce::ValueTree& node, const juce::Identifier& property,
                        const juce::var& defaultValue, const juce::String& stepName = {});
    ~PropertyAttachment() override;

    // The stored value, or the default standing in for it.
    juce::var getValue() const;

    void beginGesture();
    // Joins the held gesture; outside one, a complete gesture of its own.
    // False when the value was refused (the gesture was cut, the node left
    // the song): the stored value is shown again.
    bool setValueAsPartOfGesture (const juce::var& value);
    void endGesture();

    bool setValueAsCompleteGesture (const juce::var& value);
    // One step under another name than the attachment's (a reset).
    bool setValueAsCompleteGesture (const juce::var& value, const juce::String& stepName);

    // Shows the stored value on the control (onStoredChange) once.
    void sendInitialUpdate();

    bool isHeld() const noexcept { return gesture.isHeld(); }
    bool isActive() const noexcept { return gesture.isActive(); }

    std::function<void()> onStoredChange;
    // The held gesture was cut by a change from elsewhere.
    std::function<void()> onInterrupted;

    // Whether writing b over a changes nothing. Numbers count as one within a
    // hair: a press without movement on a skewed range comes back from the
    // round trip that far off the stored value.
    static bool sameValue (const juce::var& a, const juce::var& b);

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& changedProperty) override;
    bool write (const juce::var& value);

    juce::ValueTree node;
    const juce::Identifier property;
    const juce::var defaultValue;
    const juce::String stepName;
    Gesture gesture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertyAttachment)
};

// Binds a slider: each gesture the framework reports between its drag start
// and end (a drag, the double-click return, a wheel move, a typed value) is
// one held gesture, and the stored value is shown on it.
void attachSlider (juce::Slider& slider, PropertyAttachment& attachment);

// Binds an on/off button that toggles on a click: each click is one step,
// and the stored state is shown on it.
void attachToggle (juce::Button& button, PropertyAttachment& attachment);
