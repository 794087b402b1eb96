/*
 * Carries values both ways between a control and one property of a tree node. Control values are
 * compared with the stored one first, and a real change is written through the gesture. The tree
 * listener then hears the change, whoever made it, and onStoredChange puts it on the control. The
 * two attach functions fill in the callbacks that close this loop for sliders and buttons.
 */
#include "ui/PropertyAttachment.h"

#include "model/PropertyReading.h"

#include <cmath>

namespace
{
bool isNumber (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); }
} // namespace

PropertyAttachment::PropertyAttachment (Session& session, const juce::ValueTree& nodeToBind,
                                        const juce::Identifier& propertyToBind, const juce::var& defaultToUse,
                                        const juce::String& name)
    : node (nodeToBind)
    , property (propertyToBind)
    , defaultValue (defaultToUse)
    , stepName (name)
    , gesture (session)
{
    // Looks up the public callback when the cut happens, so it may be set after construction or
    // left empty.
    gesture.onInterrupted = [this]
    {
        if (onInterrupted)
            onInterrupted();
    };
    node.addListener (this);
}

PropertyAttachment::~PropertyAttachment() { node.removeListener (this); }

bool PropertyAttachment::sameValue (const juce::var& a, const juce::var& b)
{
    if (isNumber (a) && isNumber (b))
    {
        const double x = a, y = b;
        // The tolerance is relative above 1 and absolute below: 1e-6 for a stored 1000, 1e-9 for
        // 0.5.
        return std::abs (x - y) <= 1.0e-9 * juce::jmax (1.0, std::abs (x));
    }
    return a == b;
}

juce::var PropertyAttachment::getValue() const
{
    const auto& stored = node[property];
    // The default's type, not the stored value's, decides how the property is read.
    if (defaultValue.isBool())
        return props::toBool (stored, (bool) defaultValue);
    if (isNumber (defaultValue))
        return props::toDouble (stored, (double) defaultValue);
    return stored.isVoid() ? defaultValue : stored;
}

void PropertyAttachment::beginGesture() { gesture.begin (stepName, { node }); }

bool PropertyAttachment::write (const juce::var& value)
{
    if (gesture.setProperty (node, property, value))
        return true;
    // The control already shows the refused value, so it is put back to the stored one.
    sendInitialUpdate();
    return false;
}

bool PropertyAttachment::setValueAsPartOfGesture (const juce::var& value)
{
    if (! gesture.isHeld())
        return setValueAsCompleteGesture (value);
    return sameValue (getValue(), value) || write (value);
}

void PropertyAttachment::endGesture() { gesture.end(); }

bool PropertyAttachment::setValueAsCompleteGesture (const juce::var& value)
{
    return setValueAsCompleteGesture (value, stepName);
}

bool PropertyAttachment::setValueAsCompleteGesture (const juce::var& value, const juce::String& name)
{
    // An equal value counts as success and returns before any gesture begins.
    if (sameValue (getValue(), value))
        return true;
    gesture.begin (name, { node });
    const bool written = write (value);
    gesture.end();
    return written;
}

void PropertyAttachment::sendInitialUpdate()
{
    if (onStoredChange)
        onStoredChange();
}

void PropertyAttachment::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& changedProperty)
{
    // A tree listener also hears changes in the node's children, which may carry a property of the
    // same name.
    if (changed == node && changedProperty == property)
        sendInitialUpdate();
}

void attachSlider (juce::Slider& slider, PropertyAttachment& attachment)
{
    slider.onDragStart = [&attachment]
    { attachment.beginGesture(); };
    slider.onValueChange = [&slider, &attachment]
    { attachment.setValueAsPartOfGesture (slider.getValue()); };
    slider.onDragEnd = [&attachment]
    { attachment.endGesture(); };
    attachment.onStoredChange = [&slider, &attachment]
    {
        // The text too: the owner may have given the slider another kind.
        slider.updateText();
        // Silent, or onValueChange would send the stored value back as a new edit.
        slider.setValue ((double) attachment.getValue(), juce::dontSendNotification);
    };
}

void attachToggle (juce::Button& button, PropertyAttachment& attachment)
{
    button.onClick = [&button, &attachment]
    { attachment.setValueAsCompleteGesture (button.getToggleState()); };
    attachment.onStoredChange = [&button, &attachment]
    { button.setToggleState ((bool) attachment.getValue(), juce::dontSendNotification); };
}
