/*
 * Builds a fixed sheet of knobs, sliders, buttons, a tooltip and a label, with the position of
 * each worked out in the constructor. The knobs take their values from properties on one shared
 * tree node, while the other controls are set directly. Lookups by kind or by style name recompute
 * the index from the order in which the constructor's loops added things, so loops and lookups
 * must change together. The default look has to be installed before construction, because the
 * tooltip is measured with it.
 */
#pragma once

#include "ui/MixerStyle.h"
#include "ui/ParamKnob.h"
#include "ui/TarvellinLook.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"

#include <functional>
#include <memory>
#include <vector>

namespace uitest
{
// One component holding every control the toolkit draws, in every state the
// look distinguishes, for screenshots and pixel samples.
class WidgetGallery : public juce::Component
{
public:
    static constexpr int knobWidth = 70;
    static constexpr int knobHeight = 84;
    // Each kind fills three columns, one per position, so a row holds 15 knobs. The 15 kinds make
    // three rows, which is the 3 used to offset the disabled block.
    static constexpr int kindsPerRow = 5;
    static constexpr int buttonWidth = 84;
    static constexpr int buttonHeight = 26;

    struct KnobKind
    {
        const char* name;
        std::function<void (juce::Slider&)> configure;
    };

    // The place in this list is the kind number passed to knob(), and the gallery's tests hold
    // such numbers (1 for Pan, 2 for Thresh), so reordering entries changes what they look at. A
    // 16th entry would land on the first disabled row.
    static const std::vector<KnobKind>& knobKinds()
    {
        static const std::vector<KnobKind> kinds {
            { "Send", mixerstyle::configureSendKnob },
            { "Pan", mixerstyle::configurePanKnob },
            { "Thresh", [] (juce::Slider& s)
              { mixerstyle::configureDecibelKnob (s, -60.0, 0.0, false); } },
            { "Gain", [] (juce::Slider& s)
              { mixerstyle::configureDecibelKnob (s, -24.0, 12.0, true); } },
            { "EQ gain", mixerstyle::configureEqGainKnob },
            { "Freq", mixerstyle::configureFrequencyKnob },
            { "De-ess", [] (juce::Slider& s)
              { mixerstyle::configureFrequencyRangeKnob (s, 2000.0, 12000.0); } },
            { "Q", mixerstyle::configureQKnob },
            { "Ratio", mixerstyle::configureRatioKnob },
            { "Attack", [] (juce::Slider& s)
              { mixerstyle::configureTimeKnob (s, 0.1, 2000.0); } },
            { "Delay", [] (juce::Slider& s)
              { mixerstyle::configureWholeMillisecondsKnob (s, 0.0, 1000.0); } },
            { "Decay", [] (juce::Slider& s)
              { mixerstyle::configureSecondsKnob (s, 0.3, 12.0); } },
            { "Mix", mixerstyle::configurePercentKnob },
            { "Width", [] (juce::Slider& s)
              { mixerstyle::configureWidthKnob (s, 2.0); } },
            { "Bass mono", [] (juce::Slider& s)
              { mixerstyle::configureOffOrHertzKnob (s, 400.0); } },
        };
        return kinds;
    }

    // The order gives the button rows and the index in button(). "default" must stay first, as the
    // constructor gives entry 0 no style.
    static const juce::StringArray& buttonStyles()
    {
        static const juce::StringArray styles { "default", "tab", "solid", "accent", "quiet" };
        return styles;
    }

    static const juce::StringArray& buttonStates()
    {
        static const juce::StringArray states { "off", "on", "hovered", "pressed", "disabled" };
        return states;
    }

    WidgetGallery()
    {
        const auto& kinds = knobKinds();
        for (int disabled = 0; disabled < 2; ++disabled)
            for (size_t k = 0; k < kinds.size(); ++k)
                for (int position = 0; position < 3; ++position)
                {
                    // The count so far makes the property name unique ("knob0", "knob1" and so
                    // on), which keeps knobs on the same node from sharing a value.
                    const juce::Identifier property ("knob" + juce::String (knobs.size()));
                    auto knob = std::make_unique<ParamKnob> (node, property, session, kinds[k].name, 0.0);
                    kinds[k].configure (knob->slider);
                    const double proportion = position * 0.5;
                    // The range must be configured before this, since the proportion is converted
                    // through it. Proportions 0, 0.5 and 1 are places along the slider's travel,
                    // so on a skewed range the middle is not the average of the ends.
                    node.setProperty (property, knob->slider.proportionOfLengthToValue (proportion), nullptr);
                    knob->syncFromTree();
                    knob->setEnabled (disabled == 0);
                    // Kind 7 at position 2, enabled: row 1 and column 8, so x is 10 + 8 * 70 = 570
                    // and y is 10 + 84 = 94.
                    const int row = (int) k / kindsPerRow + disabled * 3;
                    const int column = ((int) k % kindsPerRow) * 3 + position;
                    knob->setBounds (10 + column * knobWidth, 10 + row * knobHeight, knobWidth, knobHeight);
                    addAndMakeVisible (*knob);
                    knobs.push_back (std::move (knob));
                }

        // The other controls start to the right of the knobs: 10 + 15 * 70 + 20 = 1080.
        const int right = 10 + kindsPerRow * 3 * knobWidth + 20;
        for (int disabled = 0; disabled < 2; ++disabled)
        {
            auto fader = std::make_unique<juce::Slider>();
            mixerstyle::configureFader (*fader);
            fader->setValue (0.0, juce::dontSendNotification);
            fader->setEnabled (disabled == 0);
            fader->setBounds (right + disabled * 60, 10, 56, 240);
            addAndMakeVisible (*fader);
            faders.push_back (std::move (fader));

            auto slider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            slider->setRange (0.0, 1.0);
            slider->setValue (0.6, juce::dontSendNotification);
            slider->setEnabled (disabled == 0);
            slider->setBounds (right, 270 + disabled * 30, 200, 24);
            addAndMakeVisible (*slider);
            horizontals.push_back (std::move (slider));
        }

        const int buttonsTop = 340;
        for (int s = 0; s < buttonStyles().size(); ++s)
            for (int state = 0; state < buttonStates().size(); ++state)
            {
                auto button = std::make_unique<StateButton> (buttonStyles()[s]);
                // Leaves the first row without any style, to show what the look draws for a plain
                // button.
                if (s > 0)
                    setButtonStyle (*button, buttonStyles()[s]);
                const auto& stateName = buttonStates()[state];
                button->setToggleState (stateName == "on", juce::dontSendNotification);
                button->setEnabled (stateName != "disabled");
                // A pressed button also counts as hovered, as it would under a real mouse.
                button->hovered = stateName == "hovered" || stateName == "pressed";
                button->pressed = stateName == "pressed";
                button->setBounds (right + state * (buttonWidth + 6), buttonsTop + s * (buttonHeight + 8), buttonWidth, buttonHeight);
                addAndMakeVisible (*button);
                buttons.push_back (std::move (button));
            }

        tooltipText = juce::String::fromUTF8 ("볼륨 (더블클릭: 0 dB)");
        // Only the size is used. The 2000 by 2000 area leaves ample room, and the position is set
        // by hand on the next line.
        const auto tipSize = look().getTooltipBounds (tooltipText, { 0, 0 }, { 0, 0, 2000, 2000 });
        tooltipBox.setBounds (right, 530, tipSize.getWidth(), tipSize.getHeight());
        tooltipBox.text = tooltipText;
        addAndMakeVisible (tooltipBox);

        koreanLabel.setFont (uiFont (14.0f, false));
        koreanLabel.setText (juce::String::fromUTF8 ("불러오는 중... 밴드 5개, Dyn 2개"), juce::dontSendNotification);
        koreanLabel.setBounds (right, 580, 300, 24);
        addAndMakeVisible (koreanLabel);

        // The 5 is the number of button states, giving a width of 1080 + 450 + 10 = 1540. The
        // label is the lowest item, so it sets the height.
        setSize (right + 5 * (buttonWidth + 6) + 10, koreanLabel.getBottom() + 20);
    }

    // The gallery's tests blend translucent and disabled colours over this same value, so the two
    // must stay equal.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff101113)); }

    // Knob index of a kind, a position (0 min, 1 middle, 2 max) and a state.
    ParamKnob& knob (int kind, int position, bool disabled)
    {
        // Enabled knobs come first, 15 * 3 = 45 of them, then the disabled ones. Kind 2 at
        // position 2, disabled, is 45 + 6 + 2 = 53.
        return *knobs[(size_t) ((disabled ? (int) knobKinds().size() * 3 : 0) + kind * 3 + position)];
    }

    juce::TextButton& button (const juce::String& style, const juce::String& state)
    {
        // Buttons are stored style by style: "accent" and "pressed" give 3 * 5 + 3 = 18. Both
        // names must be in the lists, since indexOf returns -1 for others.
        return *buttons[(size_t) (buttonStyles().indexOf (style) * buttonStates().size() + buttonStates().indexOf (state))];
    }

    // A button drawn as if the mouse were over it or pressing it.
    struct StateButton : juce::TextButton
    {
        using juce::TextButton::TextButton;
        void paintButton (juce::Graphics& g, bool over, bool down) override { juce::TextButton::paintButton (g, over || hovered, down || pressed); }
        // Read only while painting, and setting them does not ask for a repaint, so set them
        // before the snapshot is taken.
        bool hovered = false, pressed = false;
    };

    struct TooltipBox : juce::Component
    {
        // Draws through the look directly, so the tooltip appears in the snapshot without a
        // tooltip window.
        void paint (juce::Graphics& g) override { getLookAndFeel().drawTooltip (g, text, getWidth(), getHeight()); }
        juce::String text;
    };

    Session session;
    // Shares its data with session.tree rather than copying it. Session and node are declared
    // before the knobs, so they are destroyed after the knobs that were given them.
    juce::ValueTree node { session.tree };
    std::vector<std::unique_ptr<ParamKnob>> knobs;
    std::vector<std::unique_ptr<juce::Slider>> faders, horizontals;
    std::vector<std::unique_ptr<StateButton>> buttons;
    TooltipBox tooltipBox;
    juce::String tooltipText;
    juce::Label koreanLabel;

private:
    // Casting to a reference throws std::bad_cast if the default look is not a LookAndFeel_V4.
    static juce::LookAndFeel_V4& look() { return dynamic_cast<juce::LookAndFeel_V4&> (juce::LookAndFeel::getDefaultLookAndFeel()); }
};
} // namespace uitest
