/*
 * Supplies the views with interface fonts, text widths and labels that adapt to their room. The
 * typeface family and its light-text style are looked up once and kept, and uiFont builds on that
 * result. FittingLabel shrinks its font through fontFittingWidth whenever its size, text or
 * preferred font changes, while WrappingLabel leaves the choice of layout to textfit as it paints.
 */
#include "ui/Toolkit.h"

#include "ui/TextFit.h"

void setButtonStyle (juce::Component& button, const juce::String& style)
{
    button.getProperties().set (buttonstyle::tvStyle, style);
}

const juce::String& interfaceTypefaceName()
{
    // The list of installed fonts is read at the first call only, so a font installed later is not
    // noticed until the next start. The loop's order is the order of preference.
    static const juce::String name = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* family : { "Segoe UI", "NanumGothic" })
            if (installed.contains (family))
                return juce::String (family);
        return juce::String();
    }();
    return name;
}

namespace
{
const juce::String& semiboldStyle()
{
    static const juce::String style = []
    {
        const auto& family = interfaceTypefaceName();
        if (family.isEmpty() || juce::Font::findAllTypefaceStyles (family).contains ("Semibold"))
            return juce::String ("Semibold");
        return juce::String ("Bold");
    }();
    return style;
}
} // namespace

juce::Font uiFont (float size, bool bold)
{
    // Size 9 gives 10.62, raised to 12; size 12 gives 14.16 and so Semibold; size 14 gives 16.5,
    // its addition capped at 2.5, and stays Regular.
    const float height = juce::jmax (12.0f, size + juce::jlimit (0.0f, 2.5f, size * 0.18f));
    juce::String style = bold ? "Bold" : "Regular";
    if (! bold && height < 15.5f)
        style = semiboldStyle();
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), style, height);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::AttributedString attributed;
    attributed.append (text, font);
    juce::TextLayout layout;
    layout.createLayout (attributed, 10000.0f, 10000000.0f);
    return layout.getWidth();
}

const juce::String& masterChannelId()
{
    static const juce::String id ("master");
    return id;
}

void FittingLabel::setPreferredFont (const juce::Font& font)
{
    preferred = font;
    fit();
}

void FittingLabel::resized()
{
    juce::Label::resized();
    fit();
}

void FittingLabel::textWasChanged()
{
    juce::Label::textWasChanged();
    fit();
}

juce::Font fontFittingWidth (juce::Font font, const juce::String& text, float room)
{
    const float width = font.getStringWidthFloat (text);
    // A 14 px font whose text is 100 wide in a room of 70 becomes 14 * 70 / 100 * 0.98 = 9.6 px;
    // in a room of 50 it stops at 9. A label not yet laid out has no room and keeps its font.
    if (room > 0.0f && width > room)
        font.setHeight (juce::jmax (FittingLabel::minimumHeight, juce::jmin (font.getHeight(), font.getHeight() * room / width * 0.98f)));
    return font;
}

void FittingLabel::fit()
{
    // Starts from the preferred font, not the current one, so the text grows back when room
    // returns. A font given through setFont alone is therefore lost at the next fit.
    const auto font = fontFittingWidth (preferred, getText(), (float) getBorderSize().subtractedFrom (getLocalBounds()).getWidth());
    if (font != getFont())
        setFont (font);
}

void WrappingLabel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::Label::backgroundColourId));
    // While the label is edited its text editor shows the text; drawing it here too would double
    // it.
    if (isBeingEdited())
        return;
    g.setColour (findColour (juce::Label::textColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.setFont (getFont());
    textfit::drawWrappedText (g, getText(), getBorderSize().subtractedFrom (getLocalBounds()), getJustificationType());
}

bool visibleInWindow (const juce::Component& component)
{
    // A component's own flag stays set while a parent is hidden, hence the walk up.
    for (const auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}
