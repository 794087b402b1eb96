/*
 * Extends the song fixture with selection by id, and restores the editor's static choices, which
 * would otherwise carry over into the next test.
 */
#pragma once

#include "EffectsAccess.h"

#include "support/MessagePump.h"
#include "support/RepaintCounter.h"
#include "support/Screenshots.h"
#include "support/SongFixture.h"

using Access = EffectsTestAccess;

// The shared section and pin put back after each test.
class EffectsFixture : public testing_support::SongFixture
{
protected:
    ~EffectsFixture() override
    {
        TrackEditorPanel::Content::shownEffect = 3;
        TrackEditorPanel::Content::pinnedEffect = 5;
    }

    void select (const juce::String& id)
    {
        selection.select (id);
        // Delivers pending messages before the test looks.
        testing_support::settleMessages();
    }
};
