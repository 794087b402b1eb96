#include "app/FileDialogs.h"

namespace filedialogs
{
namespace
{
juce::FileBrowserComponent* browserIn (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (child))
            return browser;
        if (auto* found = browserIn (*child))
            return found;
    }
    return nullptr;
}
} // namespace

void mend (juce::FileBrowserComponent& browser)
{
    // The browser's own children: its folder box and its file name field.
    juce::ComboBox* folderBox = nullptr;
    juce::TextEditor* nameField = nullptr;
    for (auto* child : browser.getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && folderBox == nullptr)
            folderBox = box;
        if (auto* field = dynamic_cast<juce::TextEditor*> (child); field != nullptr && nameField == nullptr)
            nameField = field;
    }

    if (folderBox != nullptr)
    {
        auto own = folderBox->onChange;
        folderBox->onChange = [&browser, folderBox, own]
        {
            const auto text = folderBox->getText().trim().unquoted();
            // A listed place, or a whole path: the framework's own way.
            if (folderBox->getSelectedId() != 0 || text.isEmpty() || juce::File::isAbsolutePath (text))
            {
                if (own)
                    own();
                return;
            }
            const auto folder = browser.getRoot().getChildFile (text);
            if (folder.isDirectory())
                browser.setRoot (folder);
            else
                folderBox->setText (browser.getRoot().getFullPathName(), juce::dontSendNotification);
        };
    }

    if (nameField != nullptr && browser.isSaveMode())
    {
        auto own = nameField->onReturnKey;
        nameField->onReturnKey = [nameField, own]
        {
            if (! own)
                return;
            const bool path = nameField->getText().containsChar (juce::File::getSeparatorChar());
            own();
            // A path to a file took the dialog to its folder and left its
            // name in the field; the framework takes Return on a name as Save.
            if (path && nameField->getText().isNotEmpty())
                own();
        };
    }
}

void launch (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> chosen)
{
    chooser.launchAsync (flags, std::move (chosen));
    // The framework's own dialog is shown modally at once.
    if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
        if (auto* browser = browserIn (*dialog))
            mend (*browser);
}
} // namespace filedialogs
