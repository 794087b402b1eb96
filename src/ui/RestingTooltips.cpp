/*
 * Pointer events on the listened windows create the tooltip window and start a timer, which later
 * drops both once the pointer has been still long enough. Focus changes, new tooltip windows and
 * timer ticks each rescan the desktop for windows not yet heard. The safe pointers in the list
 * turn null when a window dies, so the destructor detaches only from living ones.
 */
#include "ui/RestingTooltips.h"

RestingTooltips::RestingTooltips (juce::Component& c)
    : content (c)
{
    content.addMouseListener (this, true);
    heard.emplace_back (&content);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

RestingTooltips::~RestingTooltips()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    for (auto& window : heard)
        if (window != nullptr)
            window->removeMouseListener (this);
    tips.reset();
}

void RestingTooltips::hideTip()
{
    if (tips != nullptr)
        tips->hideTip();
}

void RestingTooltips::globalFocusChanged (juce::Component*)
{
    listenOnEveryWindow();
    if (onActivity)
        onActivity();
}

void RestingTooltips::pointerMovedTo (juce::Point<int> screenPosition)
{
    if (lastPosition == screenPosition)
        return;
    lastPosition = screenPosition;
    pointerMoved();
}

void RestingTooltips::pointerMoved()
{
    if (onActivity)
        onActivity();
    lastMove = juce::Time::getMillisecondCounter();
    if (tips == nullptr)
    {
        tips = std::make_unique<TranslatingTooltipWindow>();
        // Checks now and then whether it is still wanted; runs only while it exists.
        startTimer (500);
        listenOnEveryWindow();
    }
}

void RestingTooltips::listenOnEveryWindow()
{
    heard.erase (std::remove_if (heard.begin(), heard.end(), [] (const auto& w)
                                 { return w == nullptr; }),
                 heard.end());
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        // Tooltip windows are left out, so events on a tip itself don't count as activity through
        // this listener.
        if (window == nullptr || window == tips.get() || dynamic_cast<juce::TooltipWindow*> (window) != nullptr)
            continue;
        const bool known = std::any_of (heard.begin(), heard.end(), [window] (const auto& w)
                                        { return w == window; });
        // The window holding the content is skipped, because the content carries a listener
        // already.
        if (! known && ! window->isParentOf (&content))
        {
            window->addMouseListener (this, true);
            heard.emplace_back (window);
        }
    }
}

void RestingTooltips::timerCallback()
{
    listenOnEveryWindow();
    // Unsigned subtraction survives the counter's wrap: from 0xffffff00 to 0x100 gives 512 ms.
    const auto stillFor = juce::Time::getMillisecondCounter() - lastMove;
    if (tips != nullptr && stillFor >= (juce::uint32) (tips->isVisible() ? tipShownMs : stillMs))
    {
        // The next pointer movement finds no window and starts both again.
        stopTimer();
        tips.reset();
    }
}
