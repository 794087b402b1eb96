#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace lookpictures
{
class Cache;
}

// The application's look-and-feel: the dark colour scheme with its accent
// 0xff5fd4b0, the interface typeface, and the drawing of knobs, faders,
// sliders, buttons by style and the tooltip box.
class TarvellinLook : public juce::LookAndFeel_V4
{
public:
    TarvellinLook();
    ~TarvellinLook() override;

    // Told of each menu's window as it is made.
    std::function<void (juce::Component&)> onMenuWindow;
    void preparePopupMenuWindow (juce::Component& window) override
    {
        LookAndFeel_V4::preparePopupMenuWindow (window);
        if (onMenuWindow)
            onMenuWindow (window);
    }

    // The 270-degree ring of a knob: a track from -135 to +135 degrees and a
    // value arc from the start (or from the top when bipolar) to the proportion.
    static void drawKnobRing (juce::Graphics& g, juce::Rectangle<float> bounds, float proportion,
                              bool bipolar, juce::Colour valueColour, float strokeWidth);
    // The value arc of that ring alone.
    static void drawKnobValue (juce::Graphics& g, juce::Rectangle<float> bounds, float proportion,
                               bool bipolar, juce::Colour valueColour, float strokeWidth);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    juce::Font getPopupMenuFont() override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // As the framework draws them; a transparent outline is not drawn.
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    // The framework's box with its icon inside the box's left column, not
    // hanging off its top-left corner.
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    // Where a box of these bounds (inside its outline) draws its icon.
    static juce::Rectangle<int> alertIconBounds (juce::Rectangle<int> box);

private:
    // Knobs, faders, button faces and texts drawn once into images and drawn
    // from them while nothing they show changes: at one physical pixel per
    // pixel, on the message thread.
    std::unique_ptr<lookpictures::Cache> pictures;
    bool drawFromPictures = true;
    lookpictures::Cache* picturesFor (juce::Graphics&) const;

    friend struct LookTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarvellinLook)
};

// The label style of the dialogs: uiFont (size, regular), the colour, top-left,
// never squeezed, no border, and clicks pass through to what lies beneath.
void styleLabel (juce::Label& label, float size, juce::Colour colour);
