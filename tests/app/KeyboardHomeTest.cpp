#include "MainWindowFixture.h"

#include "ui/PeerMouse.h"
#include "views/edit/EditAccess.h"
#include "views/mixer/ChannelStrip.h"
#include "views/mixer/MixerViewAccess.h"

#include <functional>

using testing_support::pumpMessagesUntil;
using testing_support::settleMessages;

namespace
{
juce::Point<float> centreIn (juce::Component& outer, juce::Component& inner)
{
    return outer.getLocalArea (&inner, inner.getLocalBounds()).getCentre().toFloat();
}

void pressKey (juce::Component& in, const juce::KeyPress& key)
{
    ASSERT_NE (in.getPeer(), nullptr);
    in.getPeer()->handleKeyPress (key);
    settleMessages();
}

const juce::KeyPress ctrlS ('s', juce::ModifierKeys::ctrlModifier, 0);

// The menu windows shown, in the order they came.
juce::Array<juce::Component*> shownMenuWindows()
{
    juce::Array<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* w = desktop.getComponent (i); w != nullptr && w->isShowing() && w->getPeer() != nullptr && (w->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0 && dynamic_cast<juce::TooltipWindow*> (w) == nullptr)
            menus.add (w);
    return menus;
}
} // namespace

// The main window in the program's own window with a saved song of one track
// on the Mixer page, the keyboard with it.
class KeyboardHomeTest : public MainWindowFixture
{
public:
    MainComponent& openSong()
    {
        auto& m = openWindow();
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, "c0000000000000000000000000000001", nullptr);
        track.setProperty (ids::name, "Vocal", nullptr);
        inside (m).session().tree.appendChild (track, nullptr);
        inside (m).selection().select ("c0000000000000000000000000000001");
        song = home.dir.getChildFile ("Song.tarvellin");
        EXPECT_TRUE (m.saveProjectTo (song));
        return m;
    }

    // The Mixer page, the keyboard with the main window.
    void startCase (MainComponent& m)
    {
        m.showView (0);
        window->toFront (true);
        m.grabKeyboardFocus();
        pumpMessagesUntil ([&]
                           { return window->getPeer()->isFocused() && m.hasKeyboardFocus (true); });
        ASSERT_TRUE (m.hasKeyboardFocus (true));
    }

    ChannelStrip& strip (MainComponent& m)
    {
        MixerViewTestAccess mixer (inside (m).mixerView());
        pumpMessagesUntil ([&]
                           { return ! mixer.strips().empty() && mixer.strips().front()->isWide(); });
        return *mixer.strips().front();
    }

    // The first strip's name opened for editing, as a hand does it: two clicks.
    ChannelStrip& editName (MainComponent& m)
    {
        auto& s = strip (m);
        uitest::PeerMouse mouse (s);
        mouse.click (centreIn (s, s.nameLabel));
        mouse.click (centreIn (s, s.nameLabel));
        return s;
    }

    // The main window has the keyboard, from the X server's focus to its own
    // component, and Ctrl+S saves the song.
    void expectKeysWork (MainComponent& m)
    {
        EXPECT_TRUE (window->getPeer()->isFocused()) << "the X server's keyboard focus is elsewhere";
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_EQ (focused, &m) << (focused != nullptr ? typeid (*focused).name() : "nothing") << " has the keyboard";
        ASSERT_TRUE (song.deleteFile());
        pressKey (m, ctrlS);
        EXPECT_TRUE (song.existsAsFile()) << "Ctrl+S did not save";
    }

    juce::File song;
};

// Every text field gives the keyboard back to the main window when its
// editing ends: Return, Escape or a click elsewhere.
TEST_F (KeyboardHomeTest, EndingATextFieldGivesTheKeysBack)
{
    const struct
    {
        const char* what;
        std::function<void (KeyboardHomeTest&, MainComponent&)> edit;
    } cases[] = {
        { "a strip's name, Return", [] (KeyboardHomeTest& t, MainComponent& m)
          {
              auto& s = t.editName (m);
              auto* editor = s.nameLabel.getCurrentTextEditor();
              ASSERT_NE (editor, nullptr);
              editor->setText ("Lead", true);
              pressKey (m, juce::KeyPress (juce::KeyPress::returnKey));
              EXPECT_EQ (inside (m).session().tree.getChild (0)[ids::name].toString(), "Lead");
          } },
        // The window left and come back to while a name is edited: the
        // editor went with the focus, so the window itself takes the keys.
        { "a strip's name, the window left and come back to", [] (KeyboardHomeTest& t, MainComponent& m)
          {
              auto& s = t.editName (m);
              ASSERT_NE (s.nameLabel.getCurrentTextEditor(), nullptr);
              auto* peer = m.getPeer();
              peer->handleFocusLoss();
              settleMessages();
              ASSERT_EQ (s.nameLabel.getCurrentTextEditor(), nullptr);
              peer->handleFocusGain();
              settleMessages();
          } },
        { "a strip's name, Escape", [] (KeyboardHomeTest& t, MainComponent& m)
          {
              auto& s = t.editName (m);
              ASSERT_NE (s.nameLabel.getCurrentTextEditor(), nullptr);
              pressKey (m, juce::KeyPress (juce::KeyPress::escapeKey));
              EXPECT_EQ (s.nameLabel.getCurrentTextEditor(), nullptr);
          } },
        { "a strip's name, a click on the top bar", [] (KeyboardHomeTest& t, MainComponent& m)
          {
              auto& s = t.editName (m);
              auto* editor = s.nameLabel.getCurrentTextEditor();
              ASSERT_NE (editor, nullptr);
              editor->setText ("Lead", true);
              uitest::PeerMouse (m).click ({ 40.0f, 12.0f });
              settleMessages();
              EXPECT_EQ (inside (m).session().tree.getChild (0)[ids::name].toString(), "Lead");
          } },
        { "a knob's typed value, Return", [] (KeyboardHomeTest& t, MainComponent& m)
          {
              auto& s = t.strip (m);
              auto* box = findChild<juce::Label> (s.panKnob.slider);
              ASSERT_NE (box, nullptr);
              uitest::PeerMouse (s).click (centreIn (s, *box));
              auto* editor = box->getCurrentTextEditor();
              ASSERT_NE (editor, nullptr) << "a click edits the value";
              editor->setText ("20", true);
              pressKey (m, juce::KeyPress (juce::KeyPress::returnKey));
              EXPECT_NE ((double) inside (m).session().tree.getChild (0)[ids::pan], 0.0);
          } },
        { "the tempo box, Return", [] (KeyboardHomeTest&, MainComponent& m)
          {
              m.showView (1);
              auto& tempo = EditViewTestAccess (inside (m).editView()).tempoLabel;
              pumpMessagesUntil ([&]
                                 { return tempo.isShowing(); });
              uitest::PeerMouse (m).click (centreIn (m, tempo));
              auto* editor = tempo.getCurrentTextEditor();
              ASSERT_NE (editor, nullptr) << "a click edits the tempo";
              editor->setText ("100", true);
              pressKey (m, juce::KeyPress (juce::KeyPress::returnKey));
              EXPECT_EQ (tempo.getText(), "100 BPM");
          } },
    };
    auto& m = openSong();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (m);
        c.edit (*this, m);
        expectKeysWork (m);
    }
}

// Without a window manager nothing gives the keyboard back when a dialog or
// another window of the program closes: the main window takes it.
TEST_F (KeyboardHomeTest, AClosedDialogOrWindowGivesTheKeysBack)
{
    const struct
    {
        const char* what;
        std::function<void (MainComponent&)> openAndClose;
    } cases[] = {
        { "the save dialog, cancelled", [] (MainComponent& m)
          {
              m.saveProjectAs ({});
              auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
              ASSERT_NE (dialog, nullptr);
              pumpMessagesUntil ([&]
                                 { return dialog->getPeer() != nullptr && dialog->getPeer()->isFocused(); });
              ASSERT_TRUE (dialog->getPeer()->isFocused());
              press (dialog, "Cancel");
          } },
        { "Add tracks, cancelled", [] (MainComponent& m)
          {
              m.chooseFiles();
              auto& dialog = inside (m).addTracksDialog();
              ASSERT_NE (dialog, nullptr);
              pumpMessagesUntil ([&]
                                 { return dialog->getDialog().getPeer() != nullptr && dialog->getDialog().getPeer()->isFocused(); });
              ASSERT_TRUE (dialog->getDialog().getPeer()->isFocused());
              press (&dialog->getDialog(), "Cancel");
          } },
        { "the stage window, closed", [] (MainComponent& m)
          {
              m.openStageWindow();
              auto* stage = inside (m).stageWindow()->getStageView();
              pumpMessagesUntil ([&]
                                 { return stage->isShowing(); });
              stage->grabKeyboardFocus();
              pumpMessagesUntil ([&]
                                 { return stage->hasKeyboardFocus (false) && stage->getPeer()->isFocused(); });
              ASSERT_TRUE (stage->getPeer()->isFocused());
              settleMessages(); // a hand closes it later than that
              inside (m).stageWindow()->closeButtonPressed();
          } },
    };
    auto& m = openSong();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (m);
        c.openAndClose (m);
        pumpMessagesUntil ([&]
                           { return window->getPeer()->isFocused() && m.hasKeyboardFocus (false); });
        expectKeysWork (m);
    }
}

// A menu's item chosen with a click: the press made the menu's window active,
// and when the menu goes nothing gives the keyboard back on a bare X server.
// A submenu's window goes within its own release.
TEST_F (KeyboardHomeTest, AMenuItemChosenWithAClickGivesTheKeysBack)
{
    auto& m = openSong();
    for (const bool submenu : { false, true })
    {
        SCOPED_TRACE (submenu ? "an item of a submenu" : "an item of a menu");
        startCase (m);
        bool chosen = false;
        juce::PopupMenu menu, more;
        (submenu ? more : menu).addItem ("Item", [&chosen]
                                         { chosen = true; });
        if (submenu)
            menu.addSubMenu ("More", more);
        const auto row = [] (juce::Component& w)
        { return juce::Point<float> (w.getWidth() / 2.0f, w.getHeight() / 2.0f); };
        // The menu, shown long enough to take a click. Under load the
        // framework's menu may close itself before that (it checks the focus
        // on a timer): it is shown again then, up to three times.
        const auto showMenu = [&]() -> juce::Component::SafePointer<juce::Component>
        {
            juce::PopupMenu::dismissAllActiveMenus();
            settleMessages();
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&m));
            pumpMessagesUntil ([&]
                               { return shownMenuWindows().size() == 1; });
            if (shownMenuWindows().size() != 1)
                return nullptr;
            juce::Component::SafePointer<juce::Component> shownWindow (shownMenuWindows().getFirst());
            if (submenu)
            {
                // The pointer resting on "More" opens the submenu (menus
                // follow the X server's pointer, not the events).
                juce::Desktop::setMousePosition (shownWindow->localPointToGlobal (row (*shownWindow)).roundToInt());
                pumpMessagesUntil ([&]
                                   { return shownMenuWindows().size() == 2; });
                if (shownMenuWindows().size() != 2)
                    return nullptr;
                shownWindow = shownMenuWindows().getLast();
            }
            // A menu takes no click in its first moments.
            const auto shown = juce::Time::getMillisecondCounter();
            pumpMessagesUntil ([&]
                               { return shownWindow == nullptr || juce::Time::getMillisecondCounter() > shown + 400; });
            return shownWindow != nullptr && shownWindow->isShowing() ? shownWindow : nullptr;
        };
        juce::Component::SafePointer<juce::Component> menuWindow;
        for (int attempt = 0; attempt < 3 && menuWindow == nullptr; ++attempt)
            menuWindow = showMenu();
        ASSERT_NE (menuWindow, nullptr) << "the menu never stayed up";
        uitest::PeerMouse mouse (*menuWindow);
        mouse.move (row (*menuWindow));
        // The X server's press makes the clicked window active; the main
        // window's loss as the framework handles the X server's word of it.
        menuWindow->getPeer()->toFront (true);
        if (m.hasKeyboardFocus (true))
            m.getPeer()->handleFocusLoss();
        ASSERT_FALSE (m.hasKeyboardFocus (true));
        mouse.press (row (*menuWindow));
        mouse.release (row (*menuWindow));
        pumpMessagesUntil ([&]
                           { return chosen; });
        ASSERT_TRUE (chosen);
        pumpMessagesUntil ([&]
                           { return window->getPeer()->isFocused() && m.hasKeyboardFocus (false); });
        expectKeysWork (m);
    }
}

// A window manager gives the popped-out stage window the keyboard as it
// opens: the main window's keys work there at once, without a click.
TEST_F (KeyboardHomeTest, TheStageWindowGivenTheKeyboardPassesTheKeysOn)
{
    auto& m = openSong();
    startCase (m);
    m.openStageWindow();
    auto* stage = inside (m).stageWindow().get();
    ASSERT_NE (stage, nullptr);
    pumpMessagesUntil ([&]
                       { return stage->isShowing(); });
    stage->toFront (true); // as the window manager does
    pumpMessagesUntil ([&]
                       { return stage->getPeer()->isFocused() && stage->getStageView()->hasKeyboardFocus (false); });
    EXPECT_TRUE (stage->getStageView()->hasKeyboardFocus (false));
    ASSERT_TRUE (song.deleteFile());
    pressKey (*stage, ctrlS);
    EXPECT_TRUE (song.existsAsFile()) << "Ctrl+S in the stage window did not save";
    inside (m).stageWindow()->closeButtonPressed();
}

// Last: its macros (None, Bool...) clash with the headers above.
#include <X11/Xlib.h>

// When the user goes to another program's window, that program keeps the
// keyboard: the main window does not take it back.
TEST_F (KeyboardHomeTest, AnotherProgramKeepsTheKeyboard)
{
    auto& m = openSong();
    startCase (m);
    struct Other
    {
        Display* display = XOpenDisplay (nullptr);
        Window window = 0;
        ~Other()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
    } other;
    ASSERT_NE (other.display, nullptr);
    other.window = XCreateSimpleWindow (other.display, DefaultRootWindow (other.display), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow (other.display, other.window);
    XSync (other.display, False);
    XSetInputFocus (other.display, other.window, RevertToParent, CurrentTime);
    XSync (other.display, False);
    // The loss, as the framework handles the X server's word of it.
    window->getPeer()->handleFocusLoss();
    EXPECT_FALSE (m.hasKeyboardFocus (true));
    settleMessages();
    Window focused = 0;
    int revert = 0;
    XGetInputFocus (other.display, &focused, &revert);
    EXPECT_EQ (focused, other.window) << "the main window took the keyboard back";
    EXPECT_FALSE (window->getPeer()->isFocused());
    EXPECT_FALSE (m.hasKeyboardFocus (true));
}
