#pragma once

#include "ui/Translation.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Session;
class EngineView;

// The master channel's page of the effects panel. Its equaliser, multiband
// compressor, imager and limiter are still to come: for now it repeats the
// panel's hint, so a selected master shows what a click can open.
class MasterPanel : public juce::Component
{
public:
    MasterPanel (Session& session, EngineView& engine);
    ~MasterPanel() override;

    // The master's live parts, once per tick of the panel's timer.
    void tick();

    void resized() override;

private:
    Session& session;
    EngineView& engine;
    ScreenTextLabel hint;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterPanel)
};
