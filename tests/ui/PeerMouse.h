#pragma once

#include "support/Screenshots.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace uitest
{
// Puts a component on the desktop as a window of its own for one test.
struct OnDesktop
{
    explicit OnDesktop (juce::Component& c, juce::Rectangle<int> bounds = { 100, 100, 0, 0 })
        : component (c)
    {
        if (! bounds.isEmpty())
            component.setBounds (bounds);
        else
            component.setTopLeftPosition (bounds.getPosition());
        component.addToDesktop (0);
        component.setVisible (true);
    }
    ~OnDesktop() { component.removeFromDesktop(); }

    juce::Component& component;
};

// Mouse events delivered through the window's peer, as the windowing system
// delivers them: the framework tracks the pointer, so hover, press and release
// reach the component exactly as a user's would.
class PeerMouse
{
public:
    explicit PeerMouse (juce::Component& target)
        : component (target)
    {
    }

    void move (juce::Point<float> p) { send (p, {}); }
    void press (juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier) { send (p, buttons); }
    void drag (juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier) { send (p, buttons); }
    void release (juce::Point<float> p) { send (p, {}); }

    void click (juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        move (p);
        press (p, buttons);
        release (p);
    }

    // Moves the pointer away from every window of the test.
    void leave() { send (component.getLocalPoint (nullptr, juce::Point<int> (-1000, -1000)).toFloat(), {}); }

private:
    void send (juce::Point<float> local, juce::ModifierKeys buttons)
    {
        auto* peer = component.getPeer();
        jassert (peer != nullptr);
        if (peer == nullptr)
            return;
        const auto inPeer = peer->getComponent().getLocalPoint (&component, local);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons.getRawFlags());
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, juce::ModifierKeys::currentModifiers,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    juce::Component& component;
};

// The most opaque pixel of an image and how many pixels have any ink.
struct Ink
{
    int maxAlpha = 0;
    int inked = 0;
    juce::Rectangle<int> bounds;
};

inline Ink inkOf (const juce::Image& image)
{
    Ink ink;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const int a = image.getPixelAt (x, y).getAlpha();
            if (a == 0)
                continue;
            ink.maxAlpha = std::max (ink.maxAlpha, a);
            ++ink.inked;
            ink.bounds = ink.bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.bounds.getUnion ({ x, y, 1, 1 });
        }
    return ink;
}

// Channels within tolerance, alpha included.
inline ::testing::AssertionResult near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return testing_support::coloursNear (a, b, tolerance, true);
}
} // namespace uitest
