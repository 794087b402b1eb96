/*
 * Lets the user pick a genre and say what each track is, then hands both to onApply. The tracks
 * vector is the single record of the roles: each row's combo box writes its choice there, and
 * validate then decides whether Apply may be pressed. Selecting a genre changes the description,
 * whose height the layout depends on, so it can lay the dialog out again. Layout measures the
 * wrapped texts first, sizes the panel from them, and gives the track list what remains.
 */
#include "app/GenrePresetDialog.h"

#include "ui/Palette.h"
#include "ui/TarvellinLook.h"
#include "ui/Toolkit.h"

#include <set>

namespace
{
constexpr int rowHeight = 34;

// The position in this list plus one is the combo box item id, and the constructor of TrackRow
// also uses the role's value plus one. The order here, the role values and roleOfItem therefore
// have to agree. Ids start at 1 because a ComboBox uses 0 for no selection.
const char* const roleTexts[] = { "Lead vocal", "Backing vocal", "Music (MR / instruments)", "Leave as it is" };

genrepreset::Role roleOfItem (int itemId)
{
    switch (itemId)
    {
        case 1:
            return genrepreset::leadVocal;
        case 2:
            return genrepreset::backingVocal;
        case 3:
            return genrepreset::music;
        default:
            return genrepreset::leaveAsIs;
    }
}

// A column of the layout: each piece takes what it asks for, limited to what is left.
struct Column
{
    int x, top, bottom, width;

    // Pieces asked for first win when space runs out: with 20 pixels left, a request for 28 gets
    // 20 and later ones get 0. Heights never go negative, and top never passes bottom through a
    // request.
    juce::Rectangle<int> takeTop (int height)
    {
        const int h = juce::jlimit (0, std::max (0, bottom - top), height);
        const juce::Rectangle<int> r (x, top, width, h);
        top += h;
        return r;
    }

    juce::Rectangle<int> takeBottom (int height)
    {
        const int h = juce::jlimit (0, std::max (0, bottom - top), height);
        bottom -= h;
        return { x, bottom, width, h };
    }
};
} // namespace

namespace genredialog
{
// Three lines in a font 15 pixels high give 3 * 15 + 3 = 48. An empty label, or one without width,
// needs only the 3 pixels of margin; callers set their own minimum on top.
int wrappedHeight (const juce::Label& label, int width)
{
    if (width <= 0 || label.getText().isEmpty())
        return 3;
    // Laid out as the label draws it (fitted text, never squeezed), counting lines.
    juce::GlyphArrangement glyphs;
    const auto font = label.getFont();
    glyphs.addFittedText (font, label.getText(), 0.0f, 0.0f, (float) width, 100000.0f, juce::Justification::topLeft, 1000, 1.0f);
    // Glyphs on one line share a baseline, so the number of different rounded baselines is the
    // number of lines. Text that yields no glyphs still counts as one line.
    std::set<int> baselines;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        baselines.insert (juce::roundToInt (glyphs.getGlyph (i).getBaselineY()));
    const auto lines = std::max<size_t> (1, baselines.size());
    return (int) std::ceil ((float) lines * font.getHeight() + 3.0f);
}
} // namespace genredialog

//==============================================================================
GenrePresetDialog::TrackRow::TrackRow (const TrackChoice& choice, std::function<void (genrepreset::Role)> onRole)
    : onRoleChosen (std::move (onRole))
{
    name.setText (choice.name, juce::dontSendNotification);
    name.setFont (uiFont (13.0f, false));
    name.setColour (juce::Label::textColourId, juce::Colour (choice.usable ? palette::textSoft : palette::textDim));
    name.setJustificationType (juce::Justification::centredLeft);
    name.setMinimumHorizontalScale (1.0f);
    name.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (name);

    for (int i = 0; i < 4; ++i)
        role.addItem (roleTexts[i], i + 1);
    // A track that is not usable shows item 4, whatever role it was given. The selection is also 0
    // when the role matches no item, and the next step turns that into item 4 as well.
    role.setSelectedId (choice.usable ? (int) choice.role + 1 : 4, juce::dontSendNotification);
    if (role.getSelectedId() == 0)
        role.setSelectedId (4, juce::dontSendNotification);
    role.setEnabled (choice.usable);
    role.setTooltip (choice.usable ? "What this track is. Lead vocal: the main voice (singing or rap). Backing vocal: harmonies, doubles, "
                                     "chorus. Music: the instrumental (MR) or the instruments. Leave as it is: not changed at all."
                                   : "This track could not be loaded, so it is left as it is.");
    role.onChange = [this]
    {
        if (onRoleChosen)
            onRoleChosen (roleOfItem (role.getSelectedId()));
    };
    addAndMakeVisible (role);
}

void GenrePresetDialog::TrackRow::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (palette::separator));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

// The combo box takes its width first, up to 230 pixels; the name gets the rest less a 12 pixel
// gap and vanishes when there is none.
void GenrePresetDialog::TrackRow::resized()
{
    const int comboWidth = std::min (getWidth(), 230);
    role.setBounds (getWidth() - comboWidth, 3, comboWidth, std::max (0, getHeight() - 6));
    name.setBounds (0, 0, std::max (0, getWidth() - comboWidth - 12), getHeight());
}

//==============================================================================
GenrePresetDialog::GenrePresetDialog (genrepreset::Genre initialGenre, std::vector<TrackChoice> choices)
    : LanguageAware (this)
    , tracks (std::move (choices))
{
    setWantsKeyboardFocus (true);

    title.setText ("Genre preset", juce::dontSendNotification);
    title.setFont (uiFont (19.0f, true));
    title.setColour (juce::Label::textColourId, juce::Colour (palette::text));
    title.setJustificationType (juce::Justification::centredLeft);
    title.setBorderSize (juce::BorderSize<int> (0));
    title.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (title);

    styleLabel (intro, 12.5f, juce::Colour (palette::textMuted));
    intro.setSourceText ("Pick the genre of the song and check what each track is. The vocals, the reverb and delay and the levels get "
                         "a starting point; every setting can still be changed afterwards.");
    styleLabel (description, 12.5f, juce::Colour (palette::accent));
    styleLabel (heading, 12.5f, juce::Colour (palette::textSoft));
    heading.setFont (uiFont (12.5f, true));
    heading.setSourceText ("What is on each track?");
    styleLabel (status, 12.0f, juce::Colour (palette::warning));
    styleLabel (note, 11.5f, juce::Colour (palette::textDim));
    note.setSourceText ("This replaces the effects of the vocals, the shared reverb and delay and the master limiter, and moves the "
                        "faders. Ctrl+Z puts everything back.");
    for (auto* label : { &intro, &description, &heading, &status, &note })
        addAndMakeVisible (*label);

    const auto* table = genrepreset::presets();
    for (int i = 0; i < genrepreset::numGenres; ++i)
    {
        auto button = std::make_unique<juce::TextButton> (table[i].name);
        // The buttons refuse the keyboard focus so that Escape and Return reach the dialog's
        // keyPressed and do not stop at a button clicked earlier.
        button->setWantsKeyboardFocus (false);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (palette::accent));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (palette::text));
        button->onClick = [this, g = table[i].genre]
        { selectGenre (g); };
        addAndMakeVisible (*button);
        genreButtons[(size_t) i] = std::move (button);
    }

    for (size_t k = 0; k < tracks.size(); ++k)
    {
        // The row remembers its index, not a pointer, and row k always belongs to tracks[k].
        // Adding, removing or reordering tracks after construction would send a role to the wrong
        // track.
        rows.push_back (std::make_unique<TrackRow> (tracks[k], [this, k] (genrepreset::Role r)
                                                    {
                                                        tracks[k].role = r;
                                                        validate(); }));
        rowsContainer.addAndMakeVisible (*rows.back());
    }
    // Passing false leaves the ownership of rowsContainer with the dialog; the viewport must not
    // delete it.
    viewport.setViewedComponent (&rowsContainer, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    setButtonStyle (cancelButton, buttonstyle::quiet);
    cancelButton.setColour (juce::TextButton::textColourOffId, juce::Colour (palette::textMuted));
    cancelButton.setWantsKeyboardFocus (false);
    cancelButton.onClick = [this]
    {
        if (onCancel)
            onCancel();
    };
    setButtonStyle (applyButton, buttonstyle::accent);
    applyButton.setColour (juce::TextButton::textColourOffId, juce::Colour (palette::onAccent));
    applyButton.setWantsKeyboardFocus (false);
    applyButton.onClick = [this]
    { apply(); };
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (applyButton);

    // Comes last because both calls use the buttons and labels set up above. The dialog normally
    // has no size yet, so selectGenre does no layout here.
    selectGenre (initialGenre);
    validate();
}

GenrePresetDialog::~GenrePresetDialog()
{
    // Detaches rowsContainer while both it and the viewport still exist, so the order in which the
    // members are destroyed does not matter.
    viewport.setViewedComponent (nullptr, false);
}

// A button lights up when its position equals the genre's value, so the table must list the genres
// in the order of their values. The description is looked up by genre instead, with the first row
// as fallback.
void GenrePresetDialog::selectGenre (genrepreset::Genre g)
{
    genre = g;
    for (int i = 0; i < genrepreset::numGenres; ++i)
        genreButtons[(size_t) i]->setToggleState (i == (int) g, juce::dontSendNotification);

    const auto* table = genrepreset::presets();
    const auto* row = &table[0];
    for (int i = 0; i < genrepreset::numGenres; ++i)
        if (table[i].genre == g)
            row = &table[i];
    description.setSourceText (row->description);

    // The new description may wrap to a different number of lines, which changes the panel's
    // height and moves what lies below it.
    if (getWidth() > 0 && getHeight() > 0)
        resized();
}

// Run at construction and after each change of role. A vocal role counts only on a usable track,
// because one that did not load cannot be processed.
void GenrePresetDialog::validate()
{
    bool vocal = false;
    for (const auto& t : tracks)
        vocal = vocal || (t.usable && (t.role == genrepreset::leadVocal || t.role == genrepreset::backingVocal));

    applyButton.setEnabled (vocal);
    if (vocal)
        status.setSourceText ({});
    else
        status.setSourceText ("Choose Lead vocal or Backing vocal for at least one track.");
}

// Return comes here without passing through the button, so the button's state is checked again;
// otherwise the key could apply a choice without a vocal.
void GenrePresetDialog::apply()
{
    if (applyButton.isEnabled() && applyButton.isShowing() && onApply)
        onApply (genre, tracks);
}

bool GenrePresetDialog::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (onCancel)
            onCancel();
    }
    else if (key == juce::KeyPress::returnKey)
    {
        apply();
    }
    return true; // nothing reaches the window beneath
}

// Also called when the dialog is hidden, hence the check. Without the focus, keyPressed would not
// receive Escape and Return.
void GenrePresetDialog::visibilityChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

void GenrePresetDialog::paint (juce::Graphics& g)
{
    g.fillAll (palette::colour (palette::presetDialogShade));

    const auto p = panel.toFloat();
    g.setColour (juce::Colour (palette::panel));
    g.fillRoundedRectangle (p, 16.0f);
    g.setColour (juce::Colour (palette::outline));
    g.drawRoundedRectangle (p.reduced (0.5f), 16.0f, 1.0f);

    // resized insets the viewport by the same 10 and 4 pixels, so this background fills the full
    // content width and the rows keep clear of its rounded corners.
    g.setColour (juce::Colour (palette::well));
    g.fillRoundedRectangle (viewport.getBounds().expanded (10, 4).toFloat(), 10.0f);
}

void GenrePresetDialog::resized()
{
    const int w = getWidth(), h = getHeight();
    // The panel leaves 16 pixels free on each side and stops at 640. The content loses 26 pixels
    // of padding on each side, 52 in all; at a width of 84 that leaves exactly nothing, so only
    // from 85 on is it positive.
    const int panelWidth = std::max (0, std::min (w - 32, 640));
    const int content = w < 85 ? 0 : panelWidth - 52;

    // These heights depend on the content width and go into the panel's height, so they are worked
    // out before anything is placed.
    const int introHeight = std::max (18, genredialog::wrappedHeight (intro, content));
    const int descriptionHeight = std::max (36, std::max (18, genredialog::wrappedHeight (description, content)));
    const int noteHeight = std::max (16, genredialog::wrappedHeight (note, content));

    // The panel grows with the list from one row to seven, 34 to 238 pixels; a longer list
    // scrolls.
    const int rowsHeight = rowHeight * juce::jlimit (1, 7, (int) tracks.size());
    // The 330 is the sum of the fixed parts placed below: 52 of padding, the title, genre buttons,
    // heading, status and bottom buttons, the gaps between them and the list's 8 pixels of inset.
    // Changing one of those heights or gaps means changing this number too, or the list no longer
    // fits its rows exactly.
    const int panelHeight = std::max (0, std::min (h - 32, noteHeight + rowsHeight + descriptionHeight + introHeight + 330));
    panel = { w / 2 - panelWidth / 2, h / 2 - panelHeight / 2, panelWidth, panelHeight };

    Column column { panel.getX() + 26, panel.getY() + 26, panel.getY() + 26 + std::max (0, panelHeight - 52), content };

    title.setBounds (column.takeTop (28));
    column.takeTop (8);
    intro.setBounds (column.takeTop (introHeight));
    column.takeTop (18);
    const auto genres = column.takeTop (76);
    // Four buttons to a row with three gaps of 8 pixels: a content width of 588 gives 141 each.
    // The 76 pixels above hold two rows, 34 + 8 + 34, so the table can have up to eight genres
    // before the buttons run into the description.
    const int buttonWidth = (content - 24) / 4;
    for (int i = 0; i < genrepreset::numGenres; ++i)
        genreButtons[(size_t) i]->setBounds (genres.getX() + (i % 4) * (buttonWidth + 8), genres.getY() + (i / 4) * 42,
                                             std::max (0, buttonWidth), 34);
    column.takeTop (10);
    description.setBounds (column.takeTop (descriptionHeight));
    column.takeTop (12);

    // The lower pieces are taken from the bottom up before the heading and the list, so in a low
    // window the list shrinks first and the buttons keep their place longer.
    const auto buttons = column.takeBottom (34);
    // Apply gets its width first; Cancel takes up to 100 pixels of what is left after the gap.
    const int applyWidth = std::min (content, 120);
    const int cancelWidth = std::min (std::max (0, content - applyWidth - 8), 100);
    applyButton.setBounds (buttons.getRight() - applyWidth, buttons.getY(), applyWidth, buttons.getHeight());
    cancelButton.setBounds (applyButton.getX() - 8 - cancelWidth, buttons.getY(), cancelWidth, buttons.getHeight());
    column.takeBottom (18);
    note.setBounds (column.takeBottom (noteHeight));
    column.takeBottom (6);
    status.setBounds (column.takeBottom (18));
    column.takeBottom (12);

    heading.setBounds (column.takeTop (22));
    column.takeTop (8);
    viewport.setBounds (column.x + 10, column.top + 4, std::max (0, content - 20), std::max (0, column.bottom - column.top - 8));

    const int count = (int) rows.size();
    // Eight rows need 272 pixels and overflow a list of 238, so the rows become narrower by the
    // scroll bar and a 4 pixel gap. Without that the bar would cover the right end of the combo
    // boxes.
    const bool scrolls = rowHeight * count > viewport.getHeight();
    const int rowsWidth = viewport.getWidth() - (scrolls ? viewport.getScrollBarThickness() + 4 : 0);
    rowsContainer.setSize (std::max (0, rowsWidth), std::max (1, rowHeight * count));
    for (int k = 0; k < count; ++k)
        rows[(size_t) k]->setBounds (0, rowHeight * k, rowsContainer.getWidth(), rowHeight);
}
