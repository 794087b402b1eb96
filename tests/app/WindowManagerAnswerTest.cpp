#include "app/XEventQueue.h"
#include "support/MessagePump.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Last: its macros (None, Bool...) clash with the headers above.
#include <X11/Xlib.h>

namespace
{
// A window framed by the window manager, as the main window is, with a list.
struct FramedWindow : juce::DocumentWindow
{
    FramedWindow()
        : juce::DocumentWindow ("framed", juce::Colours::black, juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar (true);
        setResizable (true, true);
        list.addItemList ({ "one", "two", "three" }, 1);
        setContentNonOwned (&list, false);
        list.setSize (300, 30);
        setBounds (100, 100, 400, 200);
        setVisible (true);
    }
    // The window manager's close request, sent behind each answer: once it has
    // come, everything sent before it has been handled.
    void closeButtonPressed() override { ++closeRequests; }
    juce::ComboBox list;
    int closeRequests = 0;
};

// What a window manager sends from a connection of its own.
struct WindowManager
{
    WindowManager()
        : display (XOpenDisplay (nullptr))
    {
    }
    ~WindowManager()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // A synthetic ConfigureNotify placing the window at x, y (at its size
    // unless given), then the close request; returns once the window has
    // handled both.
    void answer (FramedWindow& w, int x, int y, int width = -1, int height = -1)
    {
        const auto window = (Window) reinterpret_cast<juce::pointer_sized_uint> (w.getPeer()->getNativeHandle());
        XEvent e {};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = window;
        e.xconfigure.window = window;
        e.xconfigure.x = x;
        e.xconfigure.y = y;
        e.xconfigure.width = width >= 0 ? width : w.getWidth();
        e.xconfigure.height = height >= 0 ? height : w.getHeight();
        XSendEvent (display, window, False, StructureNotifyMask, &e);

        XEvent close {};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &close);
        XFlush (display);

        const int before = w.closeRequests;
        testing_support::pumpMessagesUntil ([&]
                                            { return w.closeRequests > before; });
        ASSERT_GT (w.closeRequests, before) << "the window never got the close request";
        testing_support::settleMessages();
    }

    Display* display;
};
} // namespace

// A window manager answers the framework's move of its window to where it
// already is (made after 3 s at rest, with the next paint) with a synthetic
// ConfigureNotify. An open list stays open through such an answer, and still
// closes when the window really moves.
TEST (WindowManagerAnswer, AListStaysOpenThroughAnAnswerThatMovesNothing)
{
    FramedWindow w;
    testing_support::pumpMessagesUntil ([&]
                                        { return w.isShowing() && w.getPeer() != nullptr; });
    ASSERT_TRUE (w.isShowing());
    xeventqueue::keepDrained();
    WindowManager manager;
    ASSERT_NE (manager.display, nullptr);

    // The answer to the window's first placement, before any list is open:
    // where the window is (a window manager's answer tells where it put it).
    const auto at = w.getScreenPosition();
    manager.answer (w, at.x, at.y);

    w.list.showPopup();
    testing_support::pumpMessagesUntil ([&]
                                        { return w.list.isPopupActive() && juce::Component::getCurrentlyModalComponent() != nullptr; });
    ASSERT_TRUE (w.list.isPopupActive());

    manager.answer (w, at.x, at.y);
    EXPECT_TRUE (w.list.isPopupActive()) << "an answer that moves nothing closed the list";
    EXPECT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);

    manager.answer (w, at.x + 40, at.y);
    testing_support::pumpMessagesUntil ([&]
                                        { return ! w.list.isPopupActive(); });
    EXPECT_FALSE (w.list.isPopupActive()) << "a window that moved keeps its list open";
}

// A window manager that refuses a resize answers with the size the window
// keeps, which can be what it said last time. The framework, which took the
// size it asked for, takes the kept one back.
TEST (WindowManagerAnswer, ARefusedResizeIsTakenBackWhenItsAnswerRepeatsTheLast)
{
    FramedWindow w;
    testing_support::pumpMessagesUntil ([&]
                                        { return w.isShowing() && w.getPeer() != nullptr; });
    ASSERT_TRUE (w.isShowing());
    xeventqueue::keepDrained();
    WindowManager manager;
    ASSERT_NE (manager.display, nullptr);
    const auto kept = w.getScreenBounds();
    manager.answer (w, kept.getX(), kept.getY());

    // From here the test is the window manager: the resize the framework
    // asks for is held, never made.
    XSelectInput (manager.display, DefaultRootWindow (manager.display), SubstructureRedirectMask);
    XSync (manager.display, False);
    w.setSize (kept.getWidth() + 100, kept.getHeight() + 50);
    ASSERT_EQ (w.getWidth(), kept.getWidth() + 100) << "the framework takes the size it asks for";

    manager.answer (w, kept.getX(), kept.getY(), kept.getWidth(), kept.getHeight());
    EXPECT_EQ (w.getScreenBounds().toString(), kept.toString());
}

// A program whose connection to the X server breaks says so before it ends,
// where the framework alone would end it without a word. It ends there and
// then: static objects destroyed on the way out would race the framework's
// threads.
TEST (XConnection, ALostConnectionIsSaidBeforeTheProgramEnds)
{
    const auto result = testing_support::runCommand ({ juce::File (TV_TEST_PROGRAM_DIR).getChildFile ("tv_x_connection_lost").getFullPathName() });
    EXPECT_TRUE (result.exitedWith (74)) << result.describe();
    EXPECT_TRUE (result.output.contains ("the connection to the X server was lost")) << result.output;
    EXPECT_FALSE (result.output.contains ("static objects destroyed")) << result.output;
}
