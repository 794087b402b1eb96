#include "views/effects/MasterPanel.h"

#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "views/effects/TrackEditorPanel.h"

MasterPanel::MasterPanel (Session& s, EngineView& e)
    : session (s)
    , engine (e)
{
    TrackEditorPanel::setUpHint (hint);
    addAndMakeVisible (hint);
}

MasterPanel::~MasterPanel() = default;

void MasterPanel::tick() {}

void MasterPanel::resized() { hint.setBounds (getLocalBounds()); }
