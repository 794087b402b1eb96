#pragma once

#include "engine/MixerEngine.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "recording/StripPictures.h" // the tests' shared pixel checks
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/TrackSelection.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace striptest
{
// The slider's value box, where its text is shown and typed.
inline juce::Label* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

inline juce::String shownText (juce::Slider& slider)
{
    auto* box = textBoxOf (slider);
    return box != nullptr ? box->getText() : juce::String ("<no text box>");
}

// Types the text into the slider's value box and presses return, as a user would.
inline ::testing::AssertionResult typeInto (juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    auto* box = textBoxOf (slider);
    auto* editor = box != nullptr ? box->getCurrentTextEditor() : nullptr;
    if (editor == nullptr)
        return ::testing::AssertionFailure() << "the value box did not open an editor";
    editor->setText (text);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testing_support::pumpPendingMessages();
    return ::testing::AssertionSuccess();
}

// The page the strips stand on, so pictures show them as on screen.
struct Page : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (palette::colour (palette::page)); }
};

// A session, an engine and a selection, with the application's look.
class StripFixture : public uitest::LookFixture
{
protected:
    int undoSteps() { return uitest::countUndoSteps (session.undoManager); }

    Session session;
    MixerEngine engine;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
};
} // namespace striptest
