#include "ui/TarvellinLook.h"

#include "ui/Palette.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace
{
constexpr float knobStartAngle = -2.3561945f; // -135 degrees from 12 o'clock
constexpr float knobTravel = 4.712389f;       // 270 degrees
const juce::Colour accentColour (palette::accent);

float limitedProportion (float proportion)
{
    return std::isfinite (proportion) ? juce::jlimit (0.0f, 1.0f, proportion) : 0.0f;
}

juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// Each colour channel moved towards white: c -> 255 - (255 - c) * factor.
juce::Colour lightened (juce::Colour c, float factor)
{
    const auto channel = [factor] (juce::uint8 v)
    { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) v) * factor); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

// The stroked outline of the 270-degree track, centred on the origin. Every
// knob of one size has the same one, so it is made once per size (per
// painting thread) instead of being stroked again for each knob.
const juce::Path& trackOutline (float radius, float strokeWidth)
{
    thread_local std::map<std::pair<float, float>, juce::Path> outlines;
    const auto key = std::make_pair (radius, strokeWidth);
    auto found = outlines.find (key);
    if (found == outlines.end())
    {
        if (outlines.size() > 64)
            outlines.clear();
        juce::Path arc;
        arc.addCentredArc (0.0f, 0.0f, radius, radius, 0.0f, knobStartAngle, -knobStartAngle, true);
        juce::Path outline;
        juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (outline, arc);
        found = outlines.emplace (key, std::move (outline)).first;
    }
    return found->second;
}

// What a knob of one size shows whatever its value: the track ring, the disc
// and its edge, drawn once into an image at the knob's place within a pixel
// and drawn from it for every knob of that size (the shapes cost far more to
// fill than the image to draw). Only for an enabled knob drawn at one
// physical pixel per pixel, where the image's pixels are the screen's.
const juce::Image& knobBackground (float size, float stroke, float disc, juce::Point<float> offset)
{
    struct Key
    {
        float size, stroke, x, y;
        bool operator<(const Key& o) const { return std::tie (size, stroke, x, y) < std::tie (o.size, o.stroke, o.x, o.y); }
    };
    thread_local std::map<Key, juce::Image> images;
    const Key key { size, stroke, offset.x, offset.y };
    auto found = images.find (key);
    if (found != images.end())
        return found->second;
    if (images.size() > 64)
        images.clear();

    const int side = (int) std::ceil (size) + 2;
    juce::Image image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        const juce::Rectangle<float> square (offset.x, offset.y, size, size);
        const float radius = size * 0.5f - stroke * 0.5f;
        const auto centre = square.getCentre();
        if (radius > 1.0f)
        {
            g.setColour (juce::Colour (palette::outline));
            g.fillPath (trackOutline (radius, stroke), juce::AffineTransform::translation (centre));
        }
        if (disc > 2.0f)
        {
            const auto discBounds = juce::Rectangle<float> (disc * 2.0f, disc * 2.0f).withCentre (centre);
            g.setColour (juce::Colour (palette::knobDisc));
            g.fillEllipse (discBounds);
            g.setColour (juce::Colour (palette::knobDiscEdge));
            g.drawEllipse (discBounds, 1.0f);
        }
    }
    return images.emplace (key, std::move (image)).first->second;
}

juce::TextLayout layoutTooltip (const juce::String& text, float maxWidth)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.append (text, uiFont (13.0f, false), juce::Colour (palette::tooltipText));
    juce::TextLayout layout;
    layout.createLayout (s, juce::jmax (0.0f, maxWidth));
    return layout;
}
} // namespace

TarvellinLook::TarvellinLook()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::ColourScheme (
          palette::page,     // window background
          palette::panel,    // widget background
          palette::raised,   // menu background
          palette::outline,  // outline
          palette::text,     // default text
          palette::knobDisc, // default fill
          palette::onAccent, // highlighted text
          palette::accent,   // highlighted fill: the accent
          palette::text))    // menu text
{
    // Without a Hangul-capable family the framework's own default is kept:
    // a name that is not installed would draw no text at all.
    if (interfaceTypefaceName().isNotEmpty())
        setDefaultSansSerifTypefaceName (interfaceTypefaceName());

    // Fitted text is never squeezed sideways.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    const std::pair<int, juce::uint32> colours[] = {
        { juce::ResizableWindow::backgroundColourId, palette::page },
        { juce::TextButton::buttonColourId, palette::control },
        { juce::TextButton::buttonOnColourId, palette::accent },
        { juce::TextButton::textColourOffId, palette::textSoft },
        { juce::TextButton::textColourOnId, palette::text },
        { juce::Label::textColourId, palette::text },
        { juce::Label::backgroundWhenEditingColourId, palette::well },
        { juce::Label::textWhenEditingColourId, palette::text },
        { juce::Label::outlineWhenEditingColourId, palette::accent },
        { juce::Slider::rotarySliderFillColourId, palette::accent },
        { juce::Slider::rotarySliderOutlineColourId, palette::outline },
        { juce::Slider::thumbColourId, palette::textSoft },
        { juce::Slider::trackColourId, palette::accent },
        { juce::Slider::backgroundColourId, palette::well },
        { juce::Slider::textBoxTextColourId, palette::text },
        { juce::Slider::textBoxBackgroundColourId, palette::transparent },
        { juce::Slider::textBoxOutlineColourId, palette::transparent },
        { juce::Slider::textBoxHighlightColourId, palette::withAlpha (palette::accent, 0x66) },
        { juce::ComboBox::backgroundColourId, palette::control },
        { juce::ComboBox::outlineColourId, palette::outline },
        { juce::ComboBox::textColourId, palette::textSoft },
        { juce::ComboBox::arrowColourId, palette::textDim },
        { juce::ComboBox::focusedOutlineColourId, palette::accent },
        { juce::PopupMenu::backgroundColourId, palette::raised },
        { juce::PopupMenu::textColourId, palette::text },
        { juce::PopupMenu::highlightedBackgroundColourId, palette::withAlpha (palette::accent, 0x38) },
        { juce::PopupMenu::highlightedTextColourId, palette::text },
        { juce::PopupMenu::headerTextColourId, palette::textMuted },
        { juce::TextEditor::backgroundColourId, palette::well },
        { juce::TextEditor::textColourId, palette::text },
        { juce::TextEditor::outlineColourId, palette::outline },
        { juce::TextEditor::focusedOutlineColourId, palette::accent },
        { juce::TextEditor::highlightColourId, palette::withAlpha (palette::accent, 0x59) },
        { juce::ScrollBar::thumbColourId, palette::outlineHover },
        { juce::ScrollBar::trackColourId, palette::transparent },
        { juce::TooltipWindow::backgroundColourId, palette::text },
        { juce::TooltipWindow::textColourId, palette::tooltipText },
        { juce::TooltipWindow::outlineColourId, palette::transparent },
        { juce::AlertWindow::backgroundColourId, palette::raised },
        { juce::AlertWindow::textColourId, palette::text },
        { juce::AlertWindow::outlineColourId, palette::outline },
    };
    for (const auto& [id, argb] : colours)
        setColour (id, juce::Colour (argb));
}

//==============================================================================
void TarvellinLook::drawKnobRing (juce::Graphics& g, juce::Rectangle<float> bounds, float proportion,
                                  bool bipolar, juce::Colour valueColour, float strokeWidth)
{
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f - strokeWidth * 0.5f;
    if (! (radius > 1.0f))
        return;

    g.setColour (juce::Colour (palette::outline));
    g.fillPath (trackOutline (radius, strokeWidth), juce::AffineTransform::translation (bounds.getCentre()));
    drawKnobValue (g, bounds, proportion, bipolar, valueColour, strokeWidth);
}

void TarvellinLook::drawKnobValue (juce::Graphics& g, juce::Rectangle<float> bounds, float proportion,
                                   bool bipolar, juce::Colour valueColour, float strokeWidth)
{
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f - strokeWidth * 0.5f;
    if (! (radius > 1.0f))
        return;

    const auto centre = bounds.getCentre();
    const juce::PathStrokeType stroke (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const float value = limitedProportion (proportion) * knobTravel + knobStartAngle;
    const float start = bipolar ? 0.0f : knobStartAngle;
    if (std::abs (value - start) > 0.01f)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f,
                           juce::jmin (value, start), juce::jmax (value, start), true);
        g.setColour (valueColour);
        g.strokePath (arc, stroke);
    }
}

void TarvellinLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPos, float, float, juce::Slider& slider)
{
    const int side = juce::jmin (width, height);
    const float size = (float) juce::jmax (0, side - 4);
    const juce::Rectangle<float> square ((float) x + (float) (width - side) * 0.5f + 2.0f,
                                         (float) y + (float) (height - side) * 0.5f + 2.0f, size, size);

    // A disabled knob is drawn through a 40 % layer and with its value colours
    // at 40 % as well, so the track ring ends at 40 % and the rest at 16 %.
    const float opacity = slider.isEnabled() ? 1.0f : 0.4f;
    g.saveState();
    if (opacity < 1.0f)
        g.beginTransparencyLayer (opacity);

    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const float stroke = juce::jlimit (3.0f, 6.0f, size * 0.09f);
    const float proportion = limitedProportion (sliderPos);

    const auto valueColour = slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedAlpha (opacity);
    const float disc = size * 0.5f - stroke * 2.2f;
    if (opacity == 1.0f && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        // The ring and the disc from the image of this size at this place
        // within a pixel; the value's arc lies clear of the disc, so drawing
        // it after the disc changes no pixel.
        const juce::Point<int> whole ((int) std::floor (square.getX()), (int) std::floor (square.getY()));
        const juce::Point<float> within (square.getX() - (float) whole.x, square.getY() - (float) whole.y);
        g.drawImageAt (knobBackground (size, stroke, disc, within), whole.x, whole.y);
        drawKnobValue (g, square, proportion, bipolar, valueColour, stroke);
    }
    else
    {
        drawKnobRing (g, square, proportion, bipolar, valueColour, stroke);
        if (disc > 2.0f)
        {
            const auto discBounds = juce::Rectangle<float> (disc * 2.0f, disc * 2.0f).withCentre (square.getCentre());
            g.setColour (juce::Colour (palette::knobDisc).withMultipliedAlpha (opacity));
            g.fillEllipse (discBounds);
            g.setColour (juce::Colour (palette::knobDiscEdge).withMultipliedAlpha (opacity));
            g.drawEllipse (discBounds, 1.0f);
        }
    }

    if (disc > 2.0f)
    {
        const auto centre = square.getCentre();

        const float angle = proportion * knobTravel + knobStartAngle;
        juce::Path pointer;
        pointer.startNewSubPath (centre);
        pointer.lineTo (pointOnCircle (centre, disc * 0.8f, angle));
        g.setColour (juce::Colour (palette::text).withMultipliedAlpha (opacity));
        g.strokePath (pointer, juce::PathStrokeType (juce::jmax (stroke * 0.55f, 1.6f),
                                                     juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }

    if (opacity < 1.0f)
        g.endTransparencyLayer();
    g.restoreState();
}

void TarvellinLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPos, float minSliderPos, float maxSliderPos,
                                      juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style != juce::Slider::LinearVertical && style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos,
                                                maxSliderPos, style, slider);
        return;
    }

    const float opacity = slider.isEnabled() ? 1.0f : 0.4f;
    const auto trackColour = juce::Colour (palette::well).withMultipliedAlpha (opacity);

    if (style == juce::Slider::LinearVertical)
    {
        const float centreX = (float) x + (float) width * 0.5f;
        g.setColour (trackColour);
        g.fillRoundedRectangle (centreX - 2.0f, (float) y + 4.0f, 4.0f, (float) juce::jmax (0, height - 8), 2.0f);

        const float capWidth = (float) juce::jmin (width - 2, 34);
        const juce::Rectangle<float> cap (centreX - capWidth * 0.5f, sliderPos - 10.0f, capWidth, 20.0f);
        g.setColour (juce::Colours::black.withAlpha (0.4f * opacity));
        g.fillRoundedRectangle (cap.translated (0.0f, 2.0f), 7.0f);
        g.setColour (juce::Colour (palette::faderCap).withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (cap, 7.0f);
        g.setColour (slider.findColour (juce::Slider::thumbColourId).withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (cap.getX() + 6.0f, cap.getY() + 9.0f, juce::jmax (0.0f, capWidth - 12.0f), 2.0f, 1.0f);
        return;
    }

    const float centreY = (float) y + (float) height * 0.5f;
    const float left = (float) x + 4.0f;
    const float trackWidth = (float) juce::jmax (0, width - 8);
    g.setColour (trackColour);
    g.fillRoundedRectangle (left, centreY - 2.0f, trackWidth, 4.0f, 2.0f);

    const float filledTo = juce::jlimit (left, left + trackWidth, sliderPos);
    g.setColour (slider.findColour (juce::Slider::trackColourId).withMultipliedAlpha (opacity));
    g.fillRoundedRectangle (left, centreY - 2.0f, filledTo - left, 4.0f, 2.0f);

    g.setColour (juce::Colour (palette::text).withMultipliedAlpha (opacity));
    g.fillEllipse (juce::Rectangle<float> (11.0f, 11.0f).withCentre ({ sliderPos, centreY }));
}

namespace
{
// As the framework's own text box: the wheel over it does nothing, and
// accessibility reads the slider, not the box.
class SliderTextBox : public FittingLabel
{
public:
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }
};
} // namespace

juce::Label* TarvellinLook::createSliderTextBox (juce::Slider& slider)
{
    // The framework's box gives the settings; ours keeps a value whole.
    std::unique_ptr<juce::Label> framework (juce::LookAndFeel_V4::createSliderTextBox (slider));
    auto* label = new SliderTextBox();
    label->setJustificationType (framework->getJustificationType());
    label->setKeyboardType (juce::TextInputTarget::decimalKeyboard);
    for (const int id : { (int) juce::Label::textColourId, (int) juce::Label::backgroundColourId, (int) juce::Label::outlineColourId,
                          (int) juce::TextEditor::textColourId, (int) juce::TextEditor::backgroundColourId,
                          (int) juce::TextEditor::outlineColourId, (int) juce::TextEditor::highlightColourId })
        if (framework->isColourSpecified (id))
            label->setColour (id, framework->findColour (id));
    // The framework's 5 px at the sides would cut a value of a narrow knob,
    // such as "3.00 kHz", where the whole width holds it.
    label->setBorderSize (juce::BorderSize<int> (1));
    label->setPreferredFont (uiFont (11.5f, false));
    return label;
}

//==============================================================================
void TarvellinLook::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                          const juce::Colour& backgroundColour,
                                          bool hovered, bool pressed)
{
    const float width = (float) button.getWidth();
    const float height = (float) button.getHeight();
    const float opacity = button.isEnabled() ? 1.0f : 0.45f;
    const juce::Rectangle<float> shape (0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f));
    const float corner = juce::jmin ((height - 1.0f) * 0.32f, 8.0f);
    const auto style = button.getProperties()[buttonstyle::tvStyle].toString();
    const bool toggled = button.getToggleState();

    if (style == buttonstyle::tab)
    {
        if (toggled)
        {
            const float barHeight = juce::jmin (height - 1.0f, 2.0f);
            g.setColour (accentColour);
            g.fillRoundedRectangle (6.5f, (height - 1.0f) + 0.5f - barHeight,
                                    juce::jmax (0.0f, (width - 1.0f) - 12.0f), barHeight, 1.0f);
        }
        else if (hovered)
        {
            g.setColour (juce::Colour (palette::withAlpha (palette::text, 0x0d)));
            g.fillRoundedRectangle (shape, 6.0f);
        }
        return;
    }

    if (style == buttonstyle::accent)
    {
        const juce::Colour fill (pressed ? palette::accentPressed : hovered ? palette::accentHover
                                                                            : palette::accent);
        g.setColour (fill.withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (shape, corner);
        return;
    }

    if (style == buttonstyle::quiet && ! toggled)
    {
        if (pressed || hovered)
        {
            g.setColour (juce::Colour (palette::text).withAlpha (pressed ? 0.1f : 0.06f));
            g.fillRoundedRectangle (shape, corner);
        }
        return;
    }

    if (style == buttonstyle::solid && toggled)
    {
        g.setColour (backgroundColour.withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (shape, corner);
        return;
    }

    if (toggled)
    {
        const auto fill = juce::Colour (palette::control).interpolatedWith (backgroundColour, hovered ? 0.28f : 0.2f);
        g.setColour (fill.withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (shape, corner);
        g.setColour (backgroundColour.withAlpha (0.7f * opacity));
        g.drawRoundedRectangle (shape, corner, 1.0f);
        return;
    }

    auto fill = backgroundColour;
    if (pressed)
        fill = lightened (fill, 0.86956525f);
    else if (hovered)
        fill = lightened (fill, 0.9345794f);
    g.setColour (fill.withMultipliedAlpha (opacity));
    g.fillRoundedRectangle (shape, corner);
    g.setColour (juce::Colour (hovered ? palette::outlineHover : palette::outline).withMultipliedAlpha (opacity));
    g.drawRoundedRectangle (shape, corner, 1.0f);
}

juce::Font TarvellinLook::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (button.getProperties()[buttonstyle::tvStyle].toString() == buttonstyle::tab)
        return uiFont (14.5f, button.getToggleState());
    // The text's room as the framework's button drawing leaves it.
    const auto font = uiFont (juce::jmin ((float) buttonHeight * 0.55f, 12.5f), false);
    const int indent = juce::jmin (juce::roundToInt (font.getHeight() * 0.6f), 2 + juce::jmin (buttonHeight, button.getWidth()) / 4);
    return fontFittingWidth (font, button.getButtonText(), (float) (button.getWidth() - 2 * indent));
}

juce::Font TarvellinLook::getPopupMenuFont()
{
    return uiFont (14.0f, false);
}

juce::Font TarvellinLook::getComboBoxFont (juce::ComboBox& box)
{
    return uiFont (juce::jmin ((float) box.getHeight() * 0.55f, 12.5f), false);
}

//==============================================================================
juce::Rectangle<int> TarvellinLook::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip (tipText, 380.0f);
    const int w = (int) std::ceil (layout.getWidth() + 22.0f);
    const int h = (int) std::ceil (layout.getHeight() + 16.0f);
    const int left = screenPos.x > parentArea.getCentreX() ? screenPos.x - w - 12 : screenPos.x + 24;
    const int top = screenPos.y > parentArea.getCentreY() ? screenPos.y - h - 6 : screenPos.y + 6;
    return juce::Rectangle<int> (left, top, w, h).constrainedWithin (parentArea);
}

void TarvellinLook::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (juce::Colour (palette::text));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 8.0f);

    const float innerWidth = (float) juce::jmax (0, width - 20);
    const float innerHeight = (float) juce::jmax (0, height - 14);
    layoutTooltip (text, innerWidth).draw (g, { 10.0f, 7.0f, innerWidth, innerHeight });
}

//==============================================================================
juce::Rectangle<int> TarvellinLook::alertIconBounds (juce::Rectangle<int> box)
{
    // The framework keeps the box's first 80 pixels for the icon and starts
    // the text 30 pixels down; the icon sits in that column beside the title.
    constexpr int column = 80, top = 24, margin = 12, largest = 48;
    const int side = std::max (0, std::min ({ largest, column - 2 * margin, box.getHeight() - top - margin }));
    return { box.getX() + (column - side) / 2, box.getY() + top, side, side };
}

void TarvellinLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                  juce::TextLayout& textLayout)
{
    juce::ignoreUnused (textArea);
    constexpr float cornerSize = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // The framework's shapes and colours, only placed inside the box.
        const auto area = alertIconBounds (bounds).toFloat();
        juce::Path icon;
        juce::Colour colour;
        char character = '!';
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            icon = icon.createPathWithRoundedCorners (3.0f);
            colour = juce::Colour (palette::danger).withAlpha (0.45f);
        }
        else
        {
            icon.addEllipse (area);
            colour = accentColour.withAlpha (0.4f);
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }
        juce::GlyphArrangement glyph;
        const float glyphTop = type == juce::MessageBoxIconType::WarningIcon ? area.getY() + area.getHeight() * 0.2f : area.getY();
        glyph.addFittedText (juce::Font (area.getHeight() * 0.7f, juce::Font::bold), juce::String::charToString ((juce::juce_wchar) (juce::uint8) character),
                             area.getX(), glyphTop, area.getWidth(), area.getBottom() - glyphTop, juce::Justification::centred, 1);
        glyph.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        iconSpaceUsed = 80;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

void styleLabel (juce::Label& label, float size, juce::Colour colour)
{
    label.setFont (uiFont (size, false));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (1.0f);
    label.setBorderSize (juce::BorderSize<int> (0));
    label.setInterceptsMouseClicks (false, false);
}
