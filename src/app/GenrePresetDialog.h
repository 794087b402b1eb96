#pragma once

#include "offline/GenrePreset.h"
#include "ui/LanguageAware.h"
#include "ui/Translation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// Before a genre preset is worked out the user picks the song's genre and
// says what each track is. Laid over the whole main window: a darkened
// backdrop with a centred panel. A language switch lays it out again: the
// wrapped texts change their heights.
class GenrePresetDialog : public juce::Component, private LanguageAware
{
public:
    struct TrackChoice
    {
        juce::String id;
        juce::String name;
        genrepreset::Role role = genrepreset::leaveAsIs;
        bool usable = true; // false when its audio could not be loaded
    };

    // One track: its name and a choice of role.
    class TrackRow : public juce::Component
    {
    public:
        TrackRow (const TrackChoice& choice, std::function<void (genrepreset::Role)> onRoleChosen);

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::Label name;
        juce::ComboBox role;

    private:
        std::function<void (genrepreset::Role)> onRoleChosen;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackRow)
    };

    GenrePresetDialog (genrepreset::Genre initialGenre, std::vector<TrackChoice> tracks);
    ~GenrePresetDialog() override;

    std::function<void (genrepreset::Genre, const std::vector<TrackChoice>&)> onApply;
    std::function<void()> onCancel;

    void selectGenre (genrepreset::Genre genre);
    // Apply is possible while at least one usable track is a vocal.
    void validate();
    // Hands the choice to onApply while Apply is enabled and showing.
    void apply();

    genrepreset::Genre getGenre() const noexcept { return genre; }
    const std::vector<TrackChoice>& getTrackChoices() const noexcept { return tracks; }
    juce::Rectangle<int> getPanel() const noexcept { return panel; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;

private:
    genrepreset::Genre genre = genrepreset::ballad;
    std::vector<TrackChoice> tracks;

public:
    juce::Label title;
    ScreenTextLabel intro;
    std::array<std::unique_ptr<juce::TextButton>, genrepreset::numGenres> genreButtons;
    ScreenTextLabel description;
    ScreenTextLabel heading;
    juce::Component rowsContainer;
    std::vector<std::unique_ptr<TrackRow>> rows;
    juce::Viewport viewport;
    ScreenTextLabel status;
    ScreenTextLabel note;
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton applyButton { "Apply" };

private:
    juce::Rectangle<int> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenrePresetDialog)
};

namespace genredialog
{
// The height a label needs for its text wrapped at the width: its lines in
// the label's font, plus 3, rounded up.
int wrappedHeight (const juce::Label& label, int width);
} // namespace genredialog
