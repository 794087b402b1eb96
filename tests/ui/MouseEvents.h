/*
 * Calls a component's mouse handlers directly, with no window or hit test between. A press stores
 * its position and time and clears the drag flag, a drag sets the flag, and later events carry all
 * three. Press must therefore come before drag or release, or they report a stale starting point.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace uitest
{
// Builds mouse events for a component as the framework would deliver them.
class MouseEvents
{
public:
    explicit MouseEvents (juce::Component& target)
        : component (target)
    {
    }

    // The component is both the target and the origin of the event, so positions are in its own
    // coordinates.
    juce::MouseEvent at (juce::Point<float> position, juce::ModifierKeys mods, int clicks = 1) const
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, juce::Time::getCurrentTime(), downPosition,
                                 downTime, clicks, dragged);
    }

    void press (juce::Point<float> position, int clicks = 1, juce::ModifierKeys extra = {})
    {
        downPosition = position;
        downTime = juce::Time::getCurrentTime();
        dragged = false;
        component.mouseDown (at (position, extra.withFlags (juce::ModifierKeys::leftButtonModifier), clicks));
    }

    void drag (juce::Point<float> position, juce::ModifierKeys extra = {})
    {
        dragged = true;
        component.mouseDrag (at (position, extra.withFlags (juce::ModifierKeys::leftButtonModifier)));
    }

    // Leaves the drag flag as it is, so the mouse-up still tells a drag from a click; the next
    // press clears it.
    void release (juce::Point<float> position)
    {
        component.mouseUp (at (position, {}));
    }

    void click (juce::Point<float> position)
    {
        press (position);
        release (position);
    }

    void doubleClick (juce::Point<float> position)
    {
        press (position, 1);
        release (position);
        // The second press reports two clicks, as a real one would, before the double-click
        // callback runs.
        press (position, 2);
        release (position);
        component.mouseDoubleClick (at (position, {}, 2));
    }

    void wheel (juce::Point<float> position, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        // The slider ignores a second event with the same time stamp.
        juce::Thread::sleep (2);
        component.mouseWheelMove (at (position, {}), details);
    }

private:
    // Held by reference: the component must outlive this helper.
    juce::Component& component;
    juce::Point<float> downPosition;
    juce::Time downTime;
    bool dragged = false;
};
} // namespace uitest
