#include "app/AddTracksDialog.h"

#include "app/FileDialogs.h"

namespace addtracks
{
juce::Array<juce::File> filesNamed (const juce::File& folder, const juce::String& text)
{
    const auto resolve = [&folder] (const juce::String& name)
    {
        const auto trimmed = name.trim().unquoted().trim();
        // getChildFile keeps an absolute path or one from ~ as it is.
        return trimmed.isEmpty() ? juce::File() : folder.getChildFile (trimmed);
    };
    // A name may hold a comma itself.
    if (const auto whole = resolve (text); whole.existsAsFile())
        return { whole };

    // The file list writes the names bare, and an apostrophe in one of them
    // is no quote; typed names may be quoted to hold a comma.
    for (const auto* quotes : { "", "\"'" })
    {
        juce::Array<juce::File> files;
        for (const auto& part : juce::StringArray::fromTokens (text, ",", quotes))
        {
            const auto file = resolve (part);
            if (! file.existsAsFile())
            {
                files.clear();
                break;
            }
            files.addIfNotAlreadyThere (file);
        }
        if (! files.isEmpty())
            return files;
    }
    return {};
}
} // namespace addtracks

namespace
{
template <typename Type>
Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& matches)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child); typed != nullptr && matches (*typed))
            return typed;
        if (auto* found = findChild<Type> (*child, matches))
            return found;
    }
    return nullptr;
}
} // namespace

AddTracksDialog::AddTracksDialog (const juce::File& folder, const juce::String& patterns)
    : filter (patterns, "*", "Audio files")
    , browser (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::canSelectMultipleItems,
               folder, &filter, nullptr)
{
    // Added before the dialog's own listener, so it is told after it and its
    // choice of whether "Open" works is the one that stays.
    browser.addListener (this);
    dialog = std::make_unique<juce::FileChooserDialogBox> ("Select audio files to add", juce::String(), browser, false,
                                                           browser.findColour (juce::AlertWindow::backgroundColourId));

    nameField = findChild<juce::TextEditor> (browser, [] (juce::TextEditor&)
                                             { return true; });
    openButton = findChild<juce::Button> (*dialog, [this] (juce::Button& b)
                                          { return b.getButtonText() == browser.getActionVerb(); });
    jassert (nameField != nullptr && openButton != nullptr);

    filedialogs::mend (browser);
    nameField->setReadOnly (false);
    // Typing names the files; a selection left in the list would otherwise
    // write its names over the typed text when the field loses the keyboard.
    auto ownTextChange = nameField->onTextChange;
    nameField->onTextChange = [this, ownTextChange]
    {
        if (nameField->hasKeyboardFocus (false))
            browser.deselectAllFiles();
        if (ownTextChange)
            ownTextChange();
        updateOpenButton();
    };
    // Return opens what the field names; a folder is still entered.
    auto ownReturn = nameField->onReturnKey;
    nameField->onReturnKey = [this, ownReturn]
    {
        if (! namedFiles().isEmpty())
            dialog->exitModalState (1);
        else if (ownReturn)
            ownReturn();
    };
    updateOpenButton();
}

AddTracksDialog::~AddTracksDialog()
{
    dialog.reset();
    browser.removeListener (this);
}

juce::Array<juce::File> AddTracksDialog::namedFiles() const
{
    return addtracks::filesNamed (browser.getRoot(), nameField->getText());
}

void AddTracksDialog::updateOpenButton() { openButton->setEnabled (! namedFiles().isEmpty()); }

void AddTracksDialog::selectionChanged() { updateOpenButton(); }

void AddTracksDialog::fileDoubleClicked (const juce::File&) { updateOpenButton(); }

void AddTracksDialog::launch (std::function<void (const juce::Array<juce::File>&)> chosen)
{
    dialog->centreWithDefaultSize (nullptr);
    juce::Component::SafePointer<juce::FileChooserDialogBox> box (dialog.get());
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, box, chosen] (int result)
                                                                        {
                                                                            if (box == nullptr)
                                                                                return; // gone with its owner
                                                                            const auto files = result != 0 ? namedFiles() : juce::Array<juce::File>();
                                                                            dialog->setVisible (false);
                                                                            if (chosen)
                                                                                chosen (files); }),
                             false);
}
