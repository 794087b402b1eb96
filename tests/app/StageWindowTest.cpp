#include "MainWindowAccess.h"
#include "MainWindowFixture.h"

#include "model/Identifiers.h"
#include "views/effects/EffectsAccess.h"
#include "views/stage/StageView.h"

// The Stage page and the stage window hold the real stage view; the window's
// advice button opens the equaliser in the main window as the page's does.
TEST_F (MainWindowFixture, TheStageWindowsViewOpensTheEqualiserInTheMainWindow)
{
    auto& m = openWindow();
    MainWindowTestAccess a { m };
    juce::ValueTree track (ids::TRACK);
    track.setProperty (ids::id, "c0000000000000000000000000000001", nullptr);
    track.setProperty (ids::name, "Kick", nullptr);
    a.session().tree.appendChild (track, nullptr);
    testing_support::settleMessages();

    auto& page = a.stageView();
    EXPECT_TRUE (page.onPopOut);
    EXPECT_TRUE (page.onShowEqualiser);
    EXPECT_EQ (testing_support::buttonOf (page, "Open in a window"), nullptr) << "the placeholder is gone";
    ASSERT_NE (testing_support::buttonOf (page, "Pop out"), nullptr);

    m.openStageWindow();
    ASSERT_NE (inside (m).stageWindow(), nullptr);
    auto* view = inside (m).stageWindow()->getStageView();
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (testing_support::buttonOf (*view, "Pop out"), nullptr);
    EXPECT_TRUE (view->getWantsKeyboardFocus());
    ASSERT_TRUE (view->onShowEqualiser);
    EXPECT_FALSE (view->onPopOut);

    a.setEffectsPanelHidden (true);
    view->onShowEqualiser ("c0000000000000000000000000000001");
    EXPECT_EQ (a.selection().selectedId, "c0000000000000000000000000000001");
    EXPECT_FALSE (inside (m).effectsHidden());
    EXPECT_EQ (TrackEditorPanel::Content::shownEffect, 3);
}

// Last: its macros (None, Bool...) clash with the headers above.
#include <X11/Xlib.h>

// A window manager frames a window at the size it has when it asks to be
// shown; the resizes it was asked for before that can come after, and the
// framework, told of the first size, shrinks the window to its smallest.
// The stage window asks for no size but its own before it is shown. Here the
// test is the window manager: it holds every request.
TEST_F (MainWindowFixture, TheStageWindowAsksForItsOwnSizeOnlyBeforeItIsShown)
{
    auto& m = openWindow();
    struct Manager
    {
        Display* display = XOpenDisplay (nullptr);
        ~Manager()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
    } manager;
    ASSERT_NE (manager.display, nullptr);
    XSelectInput (manager.display, DefaultRootWindow (manager.display), SubstructureRedirectMask);
    XSync (manager.display, False);

    m.openStageWindow();
    ASSERT_NE (inside (m).stageWindow(), nullptr);
    auto* peer = inside (m).stageWindow()->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto window = (Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    juce::StringArray sizes;
    bool shown = false;
    testing_support::pumpMessagesUntil ([&]
                                        {
                                            while (! shown && XPending (manager.display) > 0)
                                            {
                                                XEvent e {};
                                                XNextEvent (manager.display, &e);
                                                if (e.type == ConfigureRequest && e.xconfigurerequest.window == window
                                                    && (e.xconfigurerequest.value_mask & (CWWidth | CWHeight)) != 0)
                                                    sizes.addIfNotAlreadyThere (juce::String (e.xconfigurerequest.width) + " x "
                                                                                + juce::String (e.xconfigurerequest.height));
                                                shown = e.type == MapRequest && e.xmaprequest.window == window;
                                            }
                                            return shown; });
    ASSERT_TRUE (shown) << "the stage window never asked to be shown";
    EXPECT_EQ (sizes.joinIntoString (", "), "560 x 400");
    XMapWindow (manager.display, window);
    XSync (manager.display, False);
}
