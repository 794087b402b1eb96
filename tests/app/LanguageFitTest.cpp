#include "MainWindowFixture.h"

#include "app/GenrePresetDialog.h"
#include "ui/Translation.h"

#include <set>

namespace
{
// Why a label's text does not fit the area it is drawn in, or an empty text
// when it fits: the framework draws it in as many lines as whole font heights
// fit (at least one) and, never squeezed, cuts what is left with "...".
juce::String misfit (const juce::Label& label)
{
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    const auto font = label.getFont();
    const int room = std::max (1, (int) ((float) area.getHeight() / font.getHeight()));

    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, label.getText(), 0.0f, 0.0f, (float) area.getWidth(), juce::Justification::left);
    std::set<int> baselines;
    float right = 0.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        if (glyph.isWhitespace())
            continue;
        baselines.insert (juce::roundToInt (glyph.getBaselineY()));
        right = std::max (right, glyph.getRight());
    }
    if ((int) baselines.size() > room)
        return "needs " + juce::String ((int) baselines.size()) + " lines, has room for " + juce::String (room);
    if (right > (float) area.getWidth() + 0.5f)
        return "is " + juce::String (right, 1) + " px wide in " + juce::String (area.getWidth());
    return {};
}

// Every shown label with a text under a component, checked; returns how many.
int expectEveryLabelFits (juce::Component& parent, const juce::String& where)
{
    int checked = 0;
    for (auto* child : parent.getChildren())
    {
        if (! child->isVisible())
            continue;
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().isNotEmpty())
        {
            ++checked;
            const auto problem = misfit (*label);
            EXPECT_TRUE (problem.isEmpty()) << where << ": \"" << label->getText() << "\" " << problem;
        }
        checked += expectEveryLabelFits (*child, where);
    }
    return checked;
}
} // namespace

// The misfit rule itself, on labels whose answer is known.
TEST_F (MainWindowFixture, TheFitRuleFindsCutTexts)
{
    juce::Label label;
    label.setFont (juce::Font (14.0f));
    label.setBorderSize (juce::BorderSize<int> (0));
    label.setText ("Several words of text", juce::dontSendNotification);
    const int width = (int) std::ceil (label.getFont().getStringWidthFloat (label.getText())) + 1;

    label.setSize (width, 20);
    EXPECT_TRUE (misfit (label).isEmpty()) << misfit (label);
    label.setSize (width / 2, 20); // one line of room, two needed
    EXPECT_FALSE (misfit (label).isEmpty());
    label.setSize (width / 2, 45); // three lines of room
    EXPECT_TRUE (misfit (label).isEmpty()) << misfit (label);
    label.setText ("Unbreakablewordthatistoolong", juce::dontSendNotification);
    label.setSize (20, 100);
    EXPECT_FALSE (misfit (label).isEmpty());
}

TEST_F (MainWindowFixture, InKoreanEveryLabelOfTheMainWindowFits)
{
    auto& main = openWindow();
    window->setSize (1360, 860);
    main.setLanguage (true);
    testing_support::pumpPendingMessages();
    EXPECT_GT (expectEveryLabelFits (main, "main window"), 0);
    main.setLanguage (false);
    testing_support::pumpPendingMessages();
}

TEST_F (MainWindowFixture, InKoreanEveryLabelOfTheGenreDialogFitsAfterTheSwitch)
{
    std::vector<GenrePresetDialog::TrackChoice> tracks;
    for (int i = 0; i < 4; ++i)
        tracks.push_back ({ "id" + juce::String (i), "Track " + juce::String (i + 1), genrepreset::music, i != 3 });

    for (const auto size : { juce::Point<int> (1360, 860), juce::Point<int> (700, 560) })
    {
        juce::Component holder;
        holder.setSize (size.x, size.y);
        holder.addToDesktop (0);
        holder.setVisible (true);
        GenrePresetDialog dialog (genrepreset::ballad, tracks);
        dialog.setBounds (holder.getLocalBounds());
        holder.addAndMakeVisible (dialog);

        // Laid out in English first: the switch itself must lay it out again.
        translation::setLanguage (translation::korean);
        testing_support::pumpPendingMessages();
        const auto where = "genre dialog at " + juce::String (size.x) + " x " + juce::String (size.y);
        EXPECT_GT (expectEveryLabelFits (dialog, where), 4) << where;

        translation::setLanguage (translation::english);
        testing_support::pumpPendingMessages();
        expectEveryLabelFits (dialog, where + " back in English");
    }
}
