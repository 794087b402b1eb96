#include "MainWindowFixture.h"

#include "app/FileDialogs.h"

using testing_support::pumpMessagesUntil;

namespace
{
// The framework's own file dialog a flow has just shown, and its parts.
struct ShownDialog
{
    ShownDialog()
        : dialog (dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
    {
        if (dialog == nullptr)
            return;
        browser = findChild<juce::FileBrowserComponent> (*dialog);
        for (auto* child : browser->getChildren())
        {
            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                folderBox = box;
            if (auto* field = dynamic_cast<juce::TextEditor*> (child))
                nameField = field;
        }
    }

    // Types into the folder box's own editor and presses Return, as a user does.
    void typeFolder (const juce::String& text)
    {
        folderBox->showEditor();
        auto* editor = findChild<juce::TextEditor> (*folderBox);
        ASSERT_NE (editor, nullptr);
        editor->setText (text, true);
        editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        testing_support::settleMessages();
    }

    juce::FileChooserDialogBox* dialog = nullptr;
    juce::FileBrowserComponent* browser = nullptr;
    juce::ComboBox* folderBox = nullptr;
    juce::TextEditor* nameField = nullptr;
};
} // namespace

class FileDialogsTest : public MainWindowFixture
{
};

// In the save dialog, a whole path typed as the name and Return save the
// project there, as the Save button does.
TEST_F (FileDialogsTest, ReturnAfterATypedPathSaves)
{
    auto& m = openWindow();
    m.addBus();
    const auto folder = home.dir.getChildFile ("songs");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("Mine.tarvellin");

    m.saveProjectAs ({});
    ShownDialog shown;
    ASSERT_NE (shown.dialog, nullptr) << "the framework's own save dialog";
    ASSERT_NE (shown.nameField, nullptr);
    shown.nameField->grabKeyboardFocus();
    shown.nameField->setText (target.getFullPathName(), true);
    shown.nameField->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessagesUntil ([&]
                       { return target.existsAsFile(); });
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (inside (m).session().file.getFullPathName(), target.getFullPathName());
    EXPECT_FALSE (inside (m).session().dirty);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the dialog closed";
}

// In the open dialog too: a whole path to a project and Return open it; a
// path to nothing only shows its folder.
TEST_F (FileDialogsTest, ReturnAfterATypedPathOpens)
{
    auto& m = openWindow();
    m.addBus();
    const auto folder = home.dir.getChildFile ("songs");
    ASSERT_TRUE (folder.createDirectory());
    const auto saved = folder.getChildFile ("Mine.tarvellin");
    ASSERT_TRUE (m.saveProjectTo (saved));
    m.addBus();

    m.openProject();
    press (inside (m).discardQuestion().get(), "Don't save");
    {
        ShownDialog shown;
        ASSERT_NE (shown.dialog, nullptr) << "the framework's own open dialog";
        shown.nameField->grabKeyboardFocus();
        shown.nameField->setText (folder.getChildFile ("Missing.tarvellin").getFullPathName(), true);
        shown.nameField->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        testing_support::settleMessages();
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), shown.dialog) << "nothing to open";
        EXPECT_EQ (shown.browser->getRoot().getFullPathName(), folder.getFullPathName());

        shown.nameField->setText (saved.getFullPathName(), true);
        shown.nameField->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    }
    pumpMessagesUntil ([&]
                       { return inside (m).session().getBuses().size() == 1; });
    EXPECT_EQ (inside (m).session().getBuses().size(), 1) << "the saved song, with its one bus";
    EXPECT_EQ (inside (m).session().file.getFullPathName(), saved.getFullPathName());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the dialog closed";
}

// A name typed in the folder box is a folder in the one shown, or refused;
// a whole path still goes where it names. The framework's assertion would
// fail the test.
TEST_F (FileDialogsTest, TheFolderBoxTakesNamesFromTheFolderShown)
{
    auto& m = openWindow();
    const auto start = home.dir.getChildFile ("start");
    ASSERT_TRUE (start.getChildFile ("Music/Old").createDirectory());
    const auto elsewhere = home.dir.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());

    const struct
    {
        const char* typed;
        juce::File shown;
    } cases[] = {
        { "Music", start.getChildFile ("Music") },
        { "Music/Old", start.getChildFile ("Music/Old") },
        { "+", start },
        { "missing", start },
        { "../elsewhere", elsewhere },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        inside (m).lastFolder() = start.getFullPathName();
        m.openProject();
        ShownDialog shown;
        ASSERT_NE (shown.dialog, nullptr) << "the framework's own open dialog";
        ASSERT_NE (shown.folderBox, nullptr);
        ASSERT_EQ (shown.browser->getRoot().getFullPathName(), start.getFullPathName());
        shown.typeFolder (c.typed);
        EXPECT_EQ (shown.browser->getRoot().getFullPathName(), c.shown.getFullPathName());
        EXPECT_EQ (shown.folderBox->getText(), c.shown.getFullPathName());
        shown.dialog->exitModalState (0);
        testing_support::settleMessages();
    }

    // A whole path, as before.
    inside (m).lastFolder() = start.getFullPathName();
    m.openProject();
    ShownDialog shown;
    ASSERT_NE (shown.dialog, nullptr);
    shown.typeFolder (elsewhere.getFullPathName());
    EXPECT_EQ (shown.browser->getRoot().getFullPathName(), elsewhere.getFullPathName());
    shown.dialog->exitModalState (0);
    testing_support::settleMessages();
}
