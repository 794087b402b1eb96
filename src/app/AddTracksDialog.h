#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace addtracks
{
// The files the name field names, seen from folder: the whole text as one
// name or path (absolute, or from ~), else the names the file list writes
// there, separated by commas. Empty unless each one is an existing file.
juce::Array<juce::File> filesNamed (const juce::File& folder, const juce::String& text);
} // namespace addtracks

// "Add tracks..." in the framework's own file dialog, for a system without
// one of its own. With several files selectable the framework makes the name
// field read-only; here typing a file name or a path works too, and Return
// or "Open" takes the files the field names. Message thread only.
class AddTracksDialog : private juce::FileBrowserListener
{
public:
    AddTracksDialog (const juce::File& folder, const juce::String& patterns);
    ~AddTracksDialog() override;

    // Shows it; once it is closed and hidden, chosen gets the files (none
    // when cancelled). chosen may delete this dialog.
    void launch (std::function<void (const juce::Array<juce::File>&)> chosen);

    juce::FileChooserDialogBox& getDialog() const noexcept { return *dialog; }
    juce::TextEditor& getNameField() const noexcept { return *nameField; }
    // The files "Open" would take now.
    juce::Array<juce::File> namedFiles() const;

private:
    void selectionChanged() override;
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override;
    void browserRootChanged (const juce::File&) override {}
    void updateOpenButton();

    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    juce::TextEditor* nameField = nullptr;
    juce::Button* openButton = nullptr;
    std::unique_ptr<juce::FileChooserDialogBox> dialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddTracksDialog)
};
