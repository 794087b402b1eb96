/*
 * Turns a fader's three callbacks into writes on one node property, all through a gesture held by
 * reference, so the gesture must outlive the callbacks.
 */
#include "views/mixer/FaderGesture.h"

#include "model/PropertyReading.h"

#include <cmath>

namespace fadergesture
{
bool differs (double value, double stored) noexcept
{
    // The tolerance grows with the stored value: 1e-9 up to a size of 1, and 6e-8 for -60.
    return std::abs (value - stored) > 1.0e-9 * juce::jmax (1.0, std::abs (stored));
}

void bind (juce::Slider& fader, Gesture& gesture, const juce::ValueTree& node, const juce::Identifier& property,
           const juce::String& stepName, double defaultValue, std::function<void()> showStored)
{
    fader.onDragStart = [&gesture, node, stepName]
    { gesture.begin (stepName, { node }); };
    fader.onValueChange = [&fader, &gesture, node, property, stepName, defaultValue]
    {
        const double value = fader.getValue();
        if (! differs (value, props::readDouble (node, property, defaultValue)))
            return;
        if (gesture.isHeld())
        {
            // During a drag the values join the step that onDragStart opened.
            gesture.setProperty (node, property, value);
            return;
        }
        // A value set from outside a gesture is one step.
        gesture.begin (stepName, { node });
        gesture.setProperty (node, property, value);
        gesture.end();
    };
    fader.onDragEnd = [&gesture, showStored]
    {
        // Read before end(), while the gesture still tells held from active.
        const bool cut = gesture.isHeld() && ! gesture.isActive();
        gesture.end();
        if (cut && showStored)
            showStored();
    };
}
} // namespace fadergesture
