/*
 * Looks after the project from start to exit: new, open, save, dropped files, the File menu, the
 * language and the safety copies. New, open, a dropped project and quitting pass through
 * confirmDiscardChanges, which ends a take, asks about unsaved changes and runs the given action
 * only when the work is saved or may go. Loading reports back later through startOpening, which
 * keeps mouse clicks off until then. Dialogs and boxes also answer later, so their callbacks check
 * that the window still exists, and openProject asks again if the song has changed meanwhile.
 */
#include "app/ExportFlow.h"
#include "app/FileDialogs.h"
#include "app/MainComponent.h"
#include "app/TimeText.h"
#include "platform/UserFolders.h"
#include "recording/TakeRecovery.h"

namespace
{
// Both extensions are accepted for opening and saving; this one is given to names that have
// neither.
const juce::String projectExtension (".tarvellin");
const juce::String otherProjectExtension (".zelto");
} // namespace

bool MainComponent::isProjectFile (const juce::File& file)
{
    return file.hasFileExtension (projectExtension) || file.hasFileExtension (otherProjectExtension);
}

// A project with either extension keeps its name. Otherwise the part after the last dot is
// replaced: "Song" and "Song.wav" both become "Song.tarvellin". The result can therefore differ
// from the file the save dialog asked about.
juce::File MainComponent::projectFileFor (const juce::File& chosen)
{
    return isProjectFile (chosen) ? chosen : chosen.withFileExtension (projectExtension);
}

// Ids 1 to 4, 300 and 301 are handled in fileMenuItemChosen, and all others go to
// exportMenuItemChosen. The ids of the export items must therefore stay clear of these numbers.
juce::PopupMenu MainComponent::makeFileMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "New project   (Ctrl+N)");
    menu.addItem (2, "Open project...   (Ctrl+O)");
    menu.addSeparator();
    menu.addItem (3, "Save   (Ctrl+S)");
    menu.addItem (4, "Save as...   (Ctrl+Shift+S)");
    menu.addSeparator();
    menu.addSubMenu ("Export audio", addExportFormatItems (exportflow::wholeSongMenuBase));
    // The menu is built anew each time it opens, so the range in the text and whether its submenu
    // is enabled fit the selection of that moment.
    const auto edit = editView.getRange();
    menu.addSubMenu (exportflow::rangeMenuText (edit.hasRange(), edit.start, edit.end),
                     addExportFormatItems (exportflow::rangeMenuBase), edit.hasRange());
    menu.addSeparator();
    juce::PopupMenu language;
    language.addItem (300, "English", true, translation::currentLanguage.load() == translation::english);
    language.addItem (301, juce::String::fromUTF8 ("Korean (\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4)"), true,
                      translation::currentLanguage.load() == translation::korean);
    // Both languages in one title, so either reader finds it.
    menu.addSubMenu (juce::String::fromUTF8 ("Language (\xec\x96\xb8\xec\x96\xb4 - \xec\x84\xa4\xeb\xaa\x85\xea\xb3\xbc \xec\x95\x88\xeb\x82\xb4)"),
                     language);
    return menu;
}

void MainComponent::showFileMenu()
{
    juce::Component::SafePointer<MainComponent> self (this);
    makeFileMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileButton),
                                  [self] (int id)
                                  {
                                      if (self != nullptr)
                                          self->fileMenuItemChosen (id);
                                  });
}

void MainComponent::fileMenuItemChosen (int id)
{
    switch (id)
    {
        case 1:
            newProject();
            break;
        case 2:
            openProject();
            break;
        case 3:
            // The empty function means that nothing is waiting for this save to succeed.
            saveProject ({});
            break;
        case 4:
            saveProjectAs ({});
            break;
        case 300:
            setLanguage (false);
            break;
        case 301:
            setLanguage (true);
            break;
        default:
            // JUCE also reports a dismissed menu, as id 0, and that ends up here. The result is
            // not needed: an id that is no export item simply does nothing.
            exportMenuItemChosen (id);
            break;
    }
}

// Runs the action at once if the session is clean, otherwise after a successful save or after
// "Don't save". It may never run: after Cancel, after a cancelled or failed save, while a project
// is being opened, or while the question is already up. Whatever depends on the answer therefore
// belongs inside the action, not after this call.
void MainComponent::confirmDiscardChanges (std::function<void()> action)
{
    // What is being opened is still in its file: nothing to save or ask.
    if (opening.isOpening())
        return;
    // The take is ended before dirty is read, so that what it leaves in the session can count as
    // unsaved work.
    if (recordController.isRecording())
        recordController.stopRecording (RecordController::StopReason::user);
    recordController.cancelWaitingTake();
    if (! session.dirty)
    {
        if (action)
            action();
        return;
    }
    if (discardQuestionShowing)
        return; // a second request while the question is up is dropped

    // Stays set until the box answers; the callback clears it for every answer, before acting on
    // it.
    discardQuestionShowing = true;
    auto box = messageboxes::makeBox (translation::tr ("Unsaved changes"),
                                      translation::trf ("Do you want to save the changes to \"%1\"?", { session.getDisplayName() }),
                                      juce::MessageBoxIconType::QuestionIcon, this,
                                      { { "Save", 1, true, false },
                                        { "Don't save", 2, false, false },
                                        { "Cancel", 0, false, true } });
    juce::Component::SafePointer<MainComponent> self (this);
    discardQuestion.show (std::move (box), [self, action] (int result)
                          {
                              if (self == nullptr)
                                  return;
                              self->discardQuestionShowing = false;
                              if (result == 1)
                              {
                                  // The save dialog leaves the window usable: a take started
                                  // meanwhile is stopped and asked about before the action.
                                  self->saveProject ([self, action]
                                                     {
                                                         // If nothing has happened since the save, this
                                                         // second call finds a clean session and runs the
                                                         // action at once, without another question.
                                                         if (self != nullptr)
                                                             self->confirmDiscardChanges (action); });
                              }
                              else if (result == 2)
                              {
                                  // The work is given up only once the action replaces it or
                                  // quits: a cancelled dialog or a failed load leaves it open.
                                  if (action)
                                      action();
                              } });
}

// Quitting while a project is being opened is handled here, because confirmDiscardChanges returns
// in that state without running its action, and the program could not be closed.
void MainComponent::confirmQuit (std::function<void()> quit)
{
    if (opening.isOpening())
    {
        if (quit)
            quit();
        return;
    }
    juce::Component::SafePointer<MainComponent> self (this);
    confirmDiscardChanges ([self, quit]
                           {
                               // Notes which state of the session the user has let go, before
                               // quitting begins. keepSafetyCopyAtExit compares this number with
                               // changeCounter and leaves no copy if they are still equal.
                               if (self != nullptr)
                                   self->discardedChangeCount = self->session.changeCounter;
                               if (quit)
                                   quit(); });
}

// Puts back the parts of the window that belonged to the previous song. The target for recording
// again is cleared too, except while a take is being recorded.
void MainComponent::songReplaced()
{
    wakeTick();
    flows.projectReplaced();
    timingBoxRequested = false;
    updateTimingBox();
    if (! recordController.isRecording())
        recordController.clearRecordAgainTarget();
    // dontSendNotification sets the button without calling its handlers, so the loop range has to
    // be updated explicitly.
    loopButton.setToggleState (false, juce::dontSendNotification);
    updateLoopRange (true);
    updateTransportState();
}

void MainComponent::newProject()
{
    // A plain this is enough in the action, because confirmDiscardChanges checks that the window
    // still exists before it runs an action from a callback.
    confirmDiscardChanges ([this]
                           {
                               transport.rewind();
                               session.startNewSong(); });
}

void MainComponent::openProject()
{
    confirmDiscardChanges ([this]
                           {
                               fileChooser = std::make_unique<juce::FileChooser> ("Open project", dialogFolder(),
                                                                                  "*" + projectExtension + ";*" + otherProjectExtension);
                               juce::Component::SafePointer<MainComponent> self (this);
                               filedialogs::launch (*fileChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                                    [self, changes = session.changeCounter] (const juce::FileChooser& chooser)
                                                    {
                                                        const auto file = chooser.getResult();
                                                        if (self == nullptr || file == juce::File())
                                                            return;
                                                        // The dialog leaves the window usable: a take or an edit made
                                                        // meanwhile is asked about before the song goes.
                                                        auto& recorder = self->recordController;
                                                        // The change counter is compared, not the dirty
                                                        // flag, because the session is still dirty after
                                                        // "Don't save". With the same counter and no take,
                                                        // the answer given before the dialog still holds and
                                                        // the file loads without a second question.
                                                        if (recorder.isRecording() || recorder.isWaitingForPorts() || self->session.changeCounter != changes)
                                                            self->confirmDiscardChanges ([self, file]
                                                                                         {
                                                                                             if (self != nullptr)
                                                                                                 self->loadProject (file); });
                                                        else
                                                            self->loadProject (file);
                                                    }); });
}

// A request made during another opening is dropped. A failed load shows its message and leaves
// lastFolder unchanged.
void MainComponent::loadProject (const juce::File& file)
{
    if (opening.isOpening())
        return;
    transport.rewind();
    startOpening (file, Session::LoadMode::project, [this, file] (const juce::Result& result)
                  {
                      if (result.failed())
                      {
                          showMessage (this, translation::tr ("Could not open the project"), result.getErrorMessage());
                          return;
                      }
                      lastFolder = file.getParentDirectory().getFullPathName(); });
}

// Starts loading and returns; done gets the result later, whether the load succeeded or failed.
// The second argument of setInterceptsMouseClicks covers the child components, so the buttons go
// quiet along with the window itself.
void MainComponent::startOpening (const juce::File& file, Session::LoadMode mode, std::function<void (const juce::Result&)> done)
{
    // Clicks would land on a half-opened song; the window still repaints,
    // moves and closes.
    setInterceptsMouseClicks (false, false);
    opening.start (file, mode, [this, done] (juce::Result result)
                   {
                       // Clicks come back before done runs, and after a failure too; otherwise a
                       // failed load would leave the window unusable.
                       setInterceptsMouseClicks (true, true);
                       done (result); });
}

// followUp runs only after a successful save. With a known file that happens before this method
// returns. Without one it waits for the dialog, and does not run if the dialog is cancelled.
void MainComponent::saveProject (std::function<void()> followUp)
{
    if (session.file != juce::File())
    {
        if (saveProjectTo (session.file) && followUp)
            followUp();
        return;
    }
    saveProjectAs (std::move (followUp));
}

// Callers run their follow-up only on true, so a failed save also stops what was waiting behind
// it, such as quitting or opening another project. A failure leaves lastFolder as it was.
bool MainComponent::saveProjectTo (const juce::File& file)
{
    bool diskFull = false;
    const auto result = session.saveTo (file, &diskFull);
    if (result.failed())
    {
        // A take can fill the disk; the box says so, so the user frees room before trying again.
        const auto reason = diskFull ? translation::trf ("The disk is full, so the project could not be saved. Free up some space on it, then save again.\n%1",
                                                         { file.getFullPathName() })
                                     : result.getErrorMessage();
        showMessage (this, translation::tr ("Could not save the project"), reason);
        return false;
    }
    lastFolder = file.getParentDirectory().getFullPathName();
    // Clean now: the title loses its mark and the safety copy goes.
    wakeTick();
    return true;
}

// Without a project file, the dialog proposes "Untitled" with the project extension in
// dialogFolder(). If there is no such folder, it gets an empty start.
void MainComponent::saveProjectAs (std::function<void()> followUp)
{
    juce::File start = session.file;
    if (start == juce::File())
    {
        const auto folder = dialogFolder();
        start = folder == juce::File() ? juce::File() : folder.getChildFile ("Untitled" + projectExtension);
    }
    fileChooser = std::make_unique<juce::FileChooser> ("Save project as", start, "*" + projectExtension);
    juce::Component::SafePointer<MainComponent> self (this);
    filedialogs::launch (*fileChooser, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
                         [self, followUp] (const juce::FileChooser& chooser)
                         {
                             const auto chosen = chooser.getResult();
                             if (self == nullptr || chosen == juce::File())
                                 return;
                             // The extension may have changed the name, so from here on target is
                             // the file that is checked and written, not chosen.
                             const auto target = projectFileFor (chosen);
                             // Runs at once or after the replace box, so it checks again that the
                             // window is still there.
                             const auto save = [self, target, followUp]
                             {
                                 if (self != nullptr && self->saveProjectTo (target) && followUp)
                                     followUp();
                             };
                             // The dialog only asked about the name the user typed.
                             if (target != chosen && target.exists())
                             {
                                 auto box = messageboxes::makeBox (
                                     "Replace the file?",
                                     "\"" + target.getFileName() + "\" already exists. Do you want to replace it?",
                                     juce::MessageBoxIconType::QuestionIcon, self.getComponent(),
                                     { { "Replace", 1, false, false },
                                       { "Cancel", 0, true, true } });
                                 // Without a Replace answer nothing is written and followUp does
                                 // not run, so an action waiting for this save is given up too.
                                 self->problemBox.show (std::move (box), [save] (int result)
                                                        {
                                                                 if (result == 1)
                                                                     save(); });
                                 return;
                             }
                             save();
                         });
}

// The last folder is used only if it is an absolute path, as juce::File expects one; otherwise the
// documents folder is the start.
juce::File MainComponent::dialogFolder() const
{
    // An empty start would be the folder the program was started from.
    if (lastFolder.isNotEmpty() && juce::File::isAbsolutePath (lastFolder))
        return juce::File (lastFolder);
    return userfolders::documentsFolder();
}

// JUCE asks this while files are dragged over the window; on false, the drop does not reach
// filesDropped.
bool MainComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    return ! genreDialogOpen() && ! recordSetupOpen();
}

// The first project file among the dropped paths wins and the rest are ignored: of "a.wav",
// "b.tarvellin" and "c.zelto", only "b.tarvellin" is opened. With no project file, everything goes
// to addFiles. Paths that are not absolute are left out, since juce::File expects full ones.
void MainComponent::filesDropped (const juce::StringArray& paths, int, int)
{
    juce::Array<juce::File> files;
    for (const auto& path : paths)
        if (juce::File::isAbsolutePath (path))
            files.add (juce::File (path));

    for (const auto& file : files)
        if (isProjectFile (file))
        {
            confirmDiscardChanges ([this, file]
                                   { loadProject (file); });
            return;
        }
    addFiles (files);
}

// Skips files that do not exist, folders, and extensions for which no audio format is registered,
// without a message. The test goes by extension and does not look at the content, so a damaged
// audio file can still reach addTracks. If nothing is left, neither lastFolder nor the session is
// touched.
void MainComponent::addFiles (const juce::Array<juce::File>& files)
{
    juce::StringArray kept;
    juce::File last;
    for (const auto& file : files)
    {
        if (file == juce::File() || ! file.existsAsFile())
            continue;
        if (formatManager.findFormatForFileExtension (file.getFileExtension()) == nullptr)
            continue;
        kept.add (file.getFullPathName());
        last = file;
    }
    if (kept.isEmpty())
        return;
    lastFolder = last.getParentDirectory().getFullPathName();
    session.addTracks (kept);
}

// The language is switched first, because the updates after it build their texts in the new one.
// Each top-level window on the desktop is repainted at the end, so texts translated while drawing
// change as well.
void MainComponent::setLanguage (bool korean)
{
    translation::setLanguage (korean ? translation::korean : translation::english);
    tooltipWindow.hideTip();
    // The key speaks of tooltips, but the language stored under it is the one used for labels and
    // messages too.
    if (settings != nullptr)
        settings->setValue ("tooltipLanguage", korean ? "ko" : "en");
    updateSafetyCopyLabel();
    // Texts this window sets itself follow at once.
    updateDeviceStatus();
    summaryBar.repaint();
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* window = juce::Desktop::getInstance().getComponent (i))
            window->repaint();
}

// A lastCopyTime of 0 stands for no copy and empties the label. Otherwise it shows hours and
// minutes, as in "Safety copy 14:05".
void MainComponent::updateSafetyCopyLabel()
{
    juce::String text;
    if (safetyCopies.lastCopyTime != 0)
        text = translation::trf ("Safety copy %1", { juce::Time (safetyCopies.lastCopyTime).formatted ("%H:%M") });
    if (safetyCopyLabel.getText() != text)
        safetyCopyLabel.setText (text, juce::dontSendNotification);
}

// Offers only the first safety copy found; this call leaves any others alone. The copy is deleted
// on "Delete it", or after a successful recovery once this run has written a copy of its own. "Ask
// me later", a failed load or a failed new copy leaves the old one on disk.
void MainComponent::offerRecovery()
{
    const auto orphans = safetyCopies.findOrphaned();
    if (orphans.empty())
        return;
    const auto orphan = orphans.front();

    auto box = messageboxes::makeBox (
        translation::tr ("Bring back unsaved work?"),
        translation::trf ("Tarvellin did not close properly last time.\n\nIt kept a safety copy of \"%1\" with the changes up to %2.\n\nOpen it now? It opens with its changes not saved yet: save the project to keep them.",
                          { orphan.projectName, orphan.modified.formatted ("%Y-%m-%d %H:%M") }),
        juce::MessageBoxIconType::QuestionIcon, this,
        { { "Open it", 1, true, false },
          { "Delete it", 2, false, false },
          { "Ask me later", 0, false, true } });

    juce::Component::SafePointer<MainComponent> self (this);
    recoveryBox.show (std::move (box), [self, copy = orphan.file] (int result)
                      {
                          if (self == nullptr)
                              return;
                          if (result == 2)
                          {
                              copy.deleteFile();
                              return;
                          }
                          if (result != 1)
                              return;
                          // Another project may have begun to open while the box was up; the old
                          // copy then stays where it is.
                          if (self->opening.isOpening())
                              return;
                          self->transport.rewind();
                          auto* main = self.getComponent();
                          main->startOpening (copy, Session::LoadMode::recovery, [main, copy] (const juce::Result& loaded)
                                              {
                                                  if (loaded.failed())
                                                  {
                                                      showMessage (main, translation::tr ("The safety copy could not be opened"),
                                                                   loaded.getErrorMessage());
                                                      return;
                                                  }
                                                  // A take that was running then comes back as its track.
                                                  takerecovery::recoverTake (copy, main->session);
                                                  // A recovered session can have a project file of its
                                                  // own. lastFolder follows that file, not the place
                                                  // where the safety copy was kept.
                                                  if (main->session.file != juce::File())
                                                      main->lastFolder = main->session.file.getParentDirectory().getFullPathName();
                                                  // This run's own copy holds the work before the old one goes, so a crash
                                                  // in the next minute loses nothing.
                                                  if (main->safetyCopies.writeCopy())
                                                      copy.deleteFile();
                                                  main->updateSafetyCopyLabel(); }); });
}

// Decides at exit whether the next start should find a safety copy. Suppose changeCounter is 12
// when the user quits with "Don't save": discardedChangeCount becomes 12 and no copy is left. If
// one more change makes the counter 13 before the program ends, the two differ and the copy is
// left after all.
void MainComponent::keepSafetyCopyAtExit()
{
    // A clean session, or one the user chose not to save, needs no copy;
    // nor does a half-opened one, whose file still holds it. A take still
    // running (the program ended by a signal) is work of its own.
    if (opening.isOpening() || (! session.dirty && ! safetyCopies.keepsTake()) || session.changeCounter == discardedChangeCount)
        return;
    safetyCopies.leaveForNextStart();
}
