/*
 * Gives the stage tests a StageView on top of the song fixture, laid out and with its pending
 * rebuild already run.
 */
#pragma once

#include "StageAccess.h"

#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "support/SongFixture.h"

#include <memory>

using Access = StageTestAccess;

class StageFixture : public testing_support::SongFixture
{
protected:
    ~StageFixture() override { view.reset(); }

    StageView& makeView (int width, int height, bool inWindow = false)
    {
        /* The new view is built before the assignment destroys an earlier one. */
        view = std::make_unique<StageView> (session, controller, engineView, selection, inWindow);
        view->setBounds (0, 0, width, height);
        testing_support::settleMessages();
        Access::flush (*view);
        return *view;
    }

    juce::Image snapshot() { return view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f); }

    std::unique_ptr<StageView> view;
};
