/*
 * Tests the genre preset dialog on its own, without a session or audio: which choices allow Apply,
 * what the callbacks receive, how keys and clicks are handled, and the layout and colours. The
 * fixture puts the dialog into a plain desktop window and records what comes out through onApply
 * and onCancel. Choices go in as a list of tracks, are changed through the row combo boxes and
 * come back as a list with the genre. The callbacks here only record, so a dialog stays open after
 * Apply or Cancel and can be used again in the same test.
 */
#include "app/GenrePresetDialog.h"
#include "support/MessagePump.h"
#include "ui/PeerMouse.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Choice = GenrePresetDialog::TrackChoice;
using namespace genrepreset;

// Ids count from 0 and names from 1, so the first track is "id0", "Track 1". With the default role
// there is no vocal, which leaves Apply disabled.
std::vector<Choice> someTracks (int count, Role role = music)
{
    std::vector<Choice> v;
    for (int i = 0; i < count; ++i)
        v.push_back ({ "id" + juce::String (i), "Track " + juce::String (i + 1), role, true });
    return v;
}

// The main window's stand-in, with a button under the dialog.
struct Window : juce::Component
{
    Window()
    {
        beneath.onClick = [this]
        { ++beneathClicks; };
        addAndMakeVisible (beneath);
        // The button spans x 5 to 105 and y 5 to 45, so the backdrop click at (20, 20) would hit
        // it if the dialog let clicks through.
        beneath.setBounds (5, 5, 100, 40);
    }
    juce::TextButton beneath { "Beneath" };
    int beneathClicks = 0;
};

class GenrePresetDialogTest : public uitest::LookFixture
{
protected:
    // Can be called several times in one test; the window is put on the desktop once and only
    // resized after that. The caller owns the dialog, as addAndMakeVisible does not take
    // ownership, and must drop it before the fixture goes because the callbacks use this.
    std::unique_ptr<GenrePresetDialog> open (Genre genre, std::vector<Choice> tracks, int width = 1000, int height = 760)
    {
        auto dialog = std::make_unique<GenrePresetDialog> (genre, std::move (tracks));
        dialog->onApply = [this] (Genre g, const std::vector<Choice>& rows)
        {
            applied.push_back ({ g, rows });
        };
        dialog->onCancel = [this]
        { ++cancels; };
        window.setBounds (50, 50, width, height);
        if (! window.isOnDesktop())
        {
            window.addToDesktop (0);
            window.setVisible (true);
        }
        // Has to follow window.setBounds, since the dialog takes its size from the window.
        dialog->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (*dialog);
        return dialog;
    }

    void TearDown() override
    {
        window.removeFromDesktop();
        uitest::LookFixture::TearDown();
    }

    Window window;
    // One entry for each onApply call, with its own copy of the rows, so later changes in the
    // dialog do not alter what was recorded.
    std::vector<std::pair<Genre, std::vector<Choice>>> applied;
    int cancels = 0;
};

juce::Colour labelColour (const juce::Label& l)
{
    return l.findColour (juce::Label::textColourId);
}
} // namespace

TEST_F (GenrePresetDialogTest, WithoutAUsableVocalApplyIsDisabledAndReturnDoesNothing)
{
    auto tracks = someTracks (2);
    tracks[1].role = leadVocal;
    tracks[1].usable = false; // a vocal that could not be loaded does not count
    auto dialog = open (rock, tracks);

    EXPECT_FALSE (dialog->applyButton.isEnabled());
    EXPECT_EQ (dialog->status.getText(), "Choose Lead vocal or Backing vocal for at least one track.");
    EXPECT_EQ (labelColour (dialog->status), juce::Colour (0xfff2c94c));
    // Return is reported as handled even when it does nothing, so it does not travel on to the
    // window behind.
    EXPECT_TRUE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // apply() makes the check itself as well; the disabled button is not the only guard.
    dialog->apply();
    EXPECT_TRUE (applied.empty());

    // The unusable row: grey name, a disabled "Leave as it is", its stored role kept.
    auto& row = *dialog->rows[1];
    EXPECT_EQ (labelColour (row.name), juce::Colour (0xff9ba1a9));
    EXPECT_EQ (labelColour (dialog->rows[0]->name), juce::Colour (0xffd5d9de));
    EXPECT_FALSE (row.role.isEnabled());
    EXPECT_EQ (row.role.getText(), "Leave as it is");
    EXPECT_EQ (row.role.getTooltip(), "This track could not be loaded, so it is left as it is.");
    // "Leave as it is" is only what the row displays; the stored role is still the vocal it came
    // with.
    EXPECT_EQ (dialog->getTrackChoices()[1].role, leadVocal);

    // Choosing a vocal on a usable track allows Apply; Return hands over the rows as left.
    dialog->rows[0]->role.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (dialog->applyButton.isEnabled());
    EXPECT_EQ (dialog->status.getText(), "");
    EXPECT_TRUE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (applied[0].first, rock);
    ASSERT_EQ (applied[0].second.size(), 2u);
    // Combo box ids are the role's value plus one: id 2 chosen above arrives as backingVocal, and
    // id 3 below means music.
    EXPECT_EQ (applied[0].second[0].role, backingVocal);
    EXPECT_EQ (applied[0].second[0].id, "id0");
    // Unusable tracks are handed over too, with their stored role, so whoever receives the rows
    // has to look at usable before acting on role.
    EXPECT_EQ (applied[0].second[1].role, leadVocal);
    EXPECT_FALSE (applied[0].second[1].usable);

    // Back to music: no vocal again.
    dialog->rows[0]->role.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FALSE (dialog->applyButton.isEnabled());
}

TEST_F (GenrePresetDialogTest, GenreButtonsSelectAndApplyPassesTheGenre)
{
    auto dialog = open (ballad, someTracks (3, leadVocal));
    EXPECT_TRUE (dialog->genreButtons[0]->getToggleState());
    EXPECT_EQ (dialog->description.getSourceText(), juce::String (presets()[0].description));
    EXPECT_EQ (dialog->genreButtons[5]->getButtonText(), "Acoustic");

    dialog->genreButtons[7]->triggerClick();
    testing_support::pumpPendingMessages();
    EXPECT_EQ (dialog->getGenre(), edm);
    // Exactly one button may be on: choosing the eighth has to switch off the first.
    for (int i = 0; i < numGenres; ++i)
        EXPECT_EQ (dialog->genreButtons[(size_t) i]->getToggleState(), i == 7);
    EXPECT_EQ (dialog->description.getSourceText(), juce::String (presetFor (edm).description));
    // The button does not flip its own state on a click; the dialog sets it. A click on the genre
    // already chosen therefore cannot leave none selected.
    EXPECT_FALSE (dialog->genreButtons[7]->getClickingTogglesState());

    dialog->applyButton.triggerClick();
    testing_support::pumpPendingMessages();
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (applied[0].first, edm);
    EXPECT_EQ (applied[0].second.size(), 3u);
}

TEST_F (GenrePresetDialogTest, EscapeCancelsAndBackdropClicksDoNothing)
{
    auto dialog = open (ballad, someTracks (2, leadVocal));
    // The clicks go in through the window's peer, so JUCE itself decides which component is hit,
    // the dialog or the button beneath it.
    uitest::PeerMouse mouse (*dialog);
    mouse.click ({ 20, 20 }); // on the backdrop, over the window's button
    mouse.click ({ 500, 5 });
    mouse.leave();
    testing_support::pumpPendingMessages();
    EXPECT_EQ (window.beneathClicks, 0);
    EXPECT_EQ (cancels, 0);
    EXPECT_TRUE (applied.empty());

    // Keys without a function are swallowed too, so they cannot set off shortcuts behind the
    // dialog.
    EXPECT_TRUE (dialog->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (cancels, 0);
    EXPECT_TRUE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (cancels, 1);
    dialog->cancelButton.triggerClick();
    testing_support::pumpPendingMessages();
    // One cancel from Escape and one from the button.
    EXPECT_EQ (cancels, 2);
    EXPECT_TRUE (applied.empty());
}

TEST_F (GenrePresetDialogTest, PanelGrowsUpToSevenRowsThenTheListScrolls)
{
    // Each dialog is destroyed on return, so the heights are measured one after another in the
    // same window.
    auto panelHeight = [this] (int count)
    {
        auto dialog = open (ballad, someTracks (count, leadVocal));
        return dialog->getPanel().getHeight();
    };
    const int one = panelHeight (1);
    EXPECT_EQ (panelHeight (0), one); // sized for one row
    // Each further row adds 34 pixels: three rows make the panel 68 taller than one, seven make it
    // 204 taller, and twelve stay at the height for seven.
    EXPECT_EQ (panelHeight (3), one + 2 * 34);
    EXPECT_EQ (panelHeight (7), one + 6 * 34);
    EXPECT_EQ (panelHeight (12), one + 6 * 34);

    auto dialog = open (ballad, someTracks (12, leadVocal));
    auto& viewport = dialog->viewport;
    EXPECT_LT (viewport.getHeight(), 12 * 34);
    EXPECT_EQ (dialog->rowsContainer.getHeight(), 12 * 34);
    // With a scroll bar the rows give up its width and a gap of 4 pixels, so the combo boxes do
    // not lie under it.
    EXPECT_EQ (dialog->rowsContainer.getWidth(), viewport.getWidth() - viewport.getScrollBarThickness() - 4);
    EXPECT_TRUE (viewport.isVerticalScrollBarShown());
    // Row k starts at 34 * k without gaps: the last of twelve starts at 374 and ends at 408, the
    // height of the container.
    for (size_t k = 0; k < dialog->rows.size(); ++k)
        EXPECT_EQ (dialog->rows[k]->getBounds(), juce::Rectangle<int> (0, 34 * (int) k, dialog->rowsContainer.getWidth(), 34));

    auto few = open (ballad, someTracks (3, leadVocal));
    EXPECT_EQ (few->rowsContainer.getWidth(), few->viewport.getWidth());
    EXPECT_EQ (few->rowsContainer.getHeight(), 3 * 34);
    auto none = open (ballad, {});
    // With no rows the container keeps a height of 1 rather than 0.
    EXPECT_EQ (none->rowsContainer.getHeight(), 1);
    EXPECT_FALSE (none->applyButton.isEnabled());
}

TEST_F (GenrePresetDialogTest, NarrowWindowShrinksThePanelAndTheGenreButtons)
{
    struct Case
    {
        int width, panel, button;
    };
    // The panel is the window's width less 32, at most 640. Its content is 52 narrower, and four
    // buttons share that with three gaps of 8, rounded down. For 671: the panel is 639, the
    // content 587, and (587 - 24) / 4 gives 140.
    const Case cases[] = { { 1000, 640, 141 }, { 672, 640, 141 }, { 671, 639, 140 }, { 600, 568, 123 }, { 400, 368, 73 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        auto dialog = open (ballad, someTracks (2, leadVocal), c.width, 760);
        const auto panel = dialog->getPanel();
        EXPECT_EQ (panel.getWidth(), c.panel);
        // Both halves are rounded down separately: for 671 that is 335 - 319 = 16.
        EXPECT_EQ (panel.getX(), c.width / 2 - c.panel / 2);
        EXPECT_EQ (dialog->genreButtons[0]->getWidth(), c.button);
        EXPECT_EQ (dialog->genreButtons[0]->getX(), panel.getX() + 26);
        // With four buttons to a line, index 5 is the second button of the second line, one button
        // and one gap from the left.
        EXPECT_EQ (dialog->genreButtons[5]->getX(), panel.getX() + 26 + c.button + 8);
        EXPECT_EQ (dialog->genreButtons[5]->getY(), dialog->genreButtons[0]->getY() + 42);
        // Apply ends at the right edge of the content and Cancel stands to its left.
        EXPECT_EQ (dialog->applyButton.getRight(), panel.getX() + 26 + (c.panel - 52));
        EXPECT_EQ (dialog->applyButton.getWidth(), 120);
        EXPECT_EQ (dialog->cancelButton.getRight(), dialog->applyButton.getX() - 8);
        EXPECT_EQ (dialog->cancelButton.getWidth(), 100);
        EXPECT_EQ (dialog->applyButton.getBottom(), panel.getBottom() - 26);
        // Every label fits its text: wrapped in the content width, never cut.
        for (auto* label : { (juce::Label*) &dialog->intro, (juce::Label*) &dialog->description, (juce::Label*) &dialog->note })
            EXPECT_GE (label->getHeight(), genredialog::wrappedHeight (*label, c.panel - 52));
    }
}

TEST_F (GenrePresetDialogTest, BackdropAndPanelColours)
{
    auto dialog = open (ballad, someTracks (2, leadVocal), 900, 700);
    // At scale 1 the image's pixels match the dialog's coordinates. Only the dialog is drawn, so
    // the backdrop keeps its transparency instead of being mixed with the window behind.
    const auto image = dialog->createComponentSnapshot (dialog->getLocalBounds(), true, 1.0f);
    // The panel is 640 wide in a window of 900 and starts at x = 130, so x = 3 is well out on the
    // backdrop.
    EXPECT_TRUE (uitest::near (image.getPixelAt (3, 350), juce::Colour (0x8c000000), 1));
    const auto panel = dialog->getPanel();
    // Ten pixels in lies within the panel's margin of 26, where no child covers the background.
    EXPECT_TRUE (uitest::near (image.getPixelAt (panel.getX() + 10, panel.getCentreY()), juce::Colour (0xff16181b), 1));
    // Just left of the viewport the list's own darker background shows, which reaches beyond the
    // rows.
    EXPECT_TRUE (uitest::near (image.getPixelAt (dialog->viewport.getX() - 5, dialog->viewport.getBottom() - 10), juce::Colour (0xff0b0c0e), 1));
}
