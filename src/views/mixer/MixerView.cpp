#include "views/mixer/MixerView.h"

MixerView::MixerView (Session& s, MixerController& c, MixerEngine& e, TrackSelection& sel)
    : session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
{
    for (auto* b : { &matchLoudnessButton, &genrePresetButton })
    {
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }
    matchLoudnessButton.onClick = [this]
    {
        if (onMatchLoudness)
            onMatchLoudness (matchLoudnessButton);
    };
    genrePresetButton.onClick = [this]
    {
        if (onGenrePreset)
            onGenrePreset();
    };
}

MixerView::~MixerView() = default;

void MixerView::resized()
{
    auto row = getLocalBounds().reduced (16, 12).removeFromTop (30);
    genrePresetButton.setBounds (row.removeFromRight (150));
    row.removeFromRight (8);
    matchLoudnessButton.setBounds (row.removeFromRight (230));
}
