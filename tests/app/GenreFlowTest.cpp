/*
 * Drives the genre preset from the main window to its end: opening the dialog, choosing roles, the
 * background run, the report box and the undo. The flow has stages that the tests watch through
 * tasks(): genreDialog() while the user chooses, genreTask() while the run works, then taskBox()
 * with the report. Clicks, loads and runs finish on later messages, so each test has to pump or
 * wait before it looks at the next stage. The session's ValueTree is the shared state in which the
 * results are checked, by property and against a copy taken earlier.
 */
#include "FlowFixture.h"
#include "recording/RecordingAccess.h"

#include "app/GenreFlow.h"
#include "model/Identifiers.h"

using testing_support::pumpMessages;
using testing_support::pumpMessagesUntil;

namespace
{
// Every node and property of a equals b's, compared one by one.
void expectSameTreeByName (const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& where = "SESSION")
{
    // A failed ASSERT returns from this call only. The caller's loop goes on with the next child,
    // so one mismatch does not hide differences in the siblings.
    ASSERT_EQ (a.getType(), b.getType()) << where;
    EXPECT_EQ (a.getNumProperties(), b.getNumProperties()) << where;
    for (int i = 0; i < b.getNumProperties(); ++i)
    {
        // Equal counts, and every name of b found in a, together prove the same set of properties.
        // Their order within the node does not matter.
        const auto name = b.getPropertyName (i);
        EXPECT_TRUE (a.hasProperty (name)) << where << "." << name.toString();
        // The values are compared as text, so a property that changed its type but prints the same
        // still counts as equal.
        EXPECT_EQ (a.getProperty (name).toString(), b.getProperty (name).toString()) << where << "." << name.toString();
    }
    // This must stop the call on a mismatch, because the loop below pairs children by index. The
    // order of the children therefore counts as well.
    ASSERT_EQ (a.getNumChildren(), b.getNumChildren()) << where;
    for (int i = 0; i < a.getNumChildren(); ++i)
        expectSameTreeByName (a.getChild (i), b.getChild (i), where + "/" + a.getChild (i).getProperty (ids::name).toString());
}
} // namespace

class GenreFlowTest : public FlowFixture
{
protected:
    juce::File writeBroken()
    {
        // The file exists and begins like a wave file but has no valid chunks behind that, so the
        // track is added and its load then fails.
        const auto file = songFolder.getChildFile ("Broken.wav");
        file.replaceWithText ("RIFF but not really a wave file");
        return file;
    }

    juce::File writeSilentVocal()
    {
        // A valid mono file of full length with every sample zero: it loads like any vocal but
        // gives the run no level to work from.
        return writeFile (songFolder.getChildFile ("Vocal 2.wav"), 1, songSeconds, [] (int, double)
                          { return 0.0f; });
    }

    // Returns the first match, or an invalid tree when no child has the name. A ValueTree refers
    // to shared data, so setProperty on the result changes the session itself.
    juce::ValueTree trackNamed (const juce::String& name) const
    {
        for (const auto& child : inside (*main).session().tree)
            if (genreflow::displayName (child) == name)
                return child;
        return {};
    }

    // Needs an open dialog, since the pointer is used unchecked; call it after asserting that
    // genreDialog() is not null.
    std::vector<genrepreset::Role> rolesShown() const
    {
        std::vector<genrepreset::Role> roles;
        for (const auto& c : tasks().genreDialog()->getTrackChoices())
            roles.push_back (c.role);
        return roles;
    }

    // Apply in the dialog, and the run to its end.
    void applyAndWait()
    {
        // A failed ASSERT leaves only this helper, and the calling test carries on after it.
        ASSERT_NE (tasks().genreDialog(), nullptr);
        ASSERT_TRUE (tasks().genreDialog()->applyButton.isEnabled());
        tasks().genreDialog()->applyButton.triggerClick();
        // triggerClick only posts the click, so the task does not exist until the message loop has
        // run.
        pumpMessagesUntil ([this]
                           { return tasks().genreTask() != nullptr; });
        ASSERT_NE (tasks().genreTask(), nullptr);
        ASSERT_TRUE (waitForTasks());
    }
};

TEST_F (GenreFlowTest, TheDialogGuessesRolesAndRefusesWhatCannotWork)
{
    using namespace genrepreset;
    auto& m = openWindow();

    // A bus alone does not count as a track, so the preset still answers that there are none.
    m.addBus();
    inside (m).mixerView().onGenrePreset();
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    EXPECT_EQ (topBox()->getName(), "No tracks yet");
    EXPECT_EQ (messageOf (topBox()), "Add the tracks of the song first: the vocals and the music (MR), then choose Genre preset again.");
    closeBoxes();

    // The first three files are waited for, the silent vocal is not. That leaves one load pending
    // when the preset is asked for.
    addAndLoad ({ vocalFile, backingFile, writeBroken() });
    m.addFiles ({ writeSilentVocal() });
    m.showGenrePreset();
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    EXPECT_EQ (topBox()->getName(), "Not ready yet");
    EXPECT_EQ (messageOf (topBox()), "Some tracks are still loading. Please try again in a moment.");
    closeBoxes();
    ASSERT_TRUE (waitForLoads());

    // Sets the controller's flag directly, so no recording has to run. It must be cleared again
    // below, or the next request would be refused too.
    RecordControllerTestAccess::recording (inside (m).recordController()) = true;
    m.showGenrePreset();
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    EXPECT_EQ (topBox()->getName(), "Recording");
    closeBoxes();
    RecordControllerTestAccess::recording (inside (m).recordController()) = false;

    inside (m).mixerView().onGenrePreset();
    ASSERT_NE (tasks().genreDialog(), nullptr);
    EXPECT_TRUE (tasks().genreDialog()->isVisible());
    EXPECT_EQ (tasks().genreDialog()->getBounds(), m.getLocalBounds());
    EXPECT_FALSE (m.isInterestedInFileDrag ({ vocalFile.getFullPathName() }));
    EXPECT_EQ (tasks().genreDialog()->getGenre(), ballad);
    // The roles follow the order in which the files were added: the lead vocal, MR, the broken
    // file, then Vocal 2.
    EXPECT_EQ (rolesShown(), (std::vector<Role> { leadVocal, music, leaveAsIs, leadVocal }));
    const auto& choices = tasks().genreDialog()->getTrackChoices();
    EXPECT_EQ (choices[2].name, "Broken");
    EXPECT_FALSE (choices[2].usable);
    ASSERT_EQ (tasks().genreDialog()->rows.size(), 4u);
    EXPECT_FALSE (tasks().genreDialog()->rows[2]->role.isEnabled());
    EXPECT_TRUE (tasks().genreDialog()->rows[1]->role.isEnabled());

    // The window's size follows; Escape closes.
    window->setSize (1500, 900);
    testing_support::settleMessages();
    EXPECT_EQ (tasks().genreDialog()->getBounds(), m.getLocalBounds());
    tasks().genreDialog()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    // Escape empties genreDialog() at once, but the closing dialog lives on until later messages
    // have run.
    pumpMessagesUntil ([this]
                       { return tasks().closingGenreDialog() == nullptr; });
    EXPECT_EQ (tasks().closingGenreDialog(), nullptr);
    EXPECT_TRUE (m.isInterestedInFileDrag ({ vocalFile.getFullPathName() }));

    // Music alone is nothing to treat.
    m.startGenrePreset (ballad, { { Session::getTrackId (trackNamed ("MR")), "MR", music, true } });
    // The direct call goes round the dialog, whose Apply button would be disabled for this choice,
    // so startGenrePreset has to check for a vocal itself.
    EXPECT_EQ (tasks().genreTask(), nullptr);
    EXPECT_EQ (topBox()->getName(), "No vocal chosen");
    EXPECT_EQ (messageOf (topBox()), "Choose Lead vocal or Backing vocal for at least one track.");
    closeBoxes();
}

TEST_F (GenreFlowTest, ApplyIsOneUndoStepWithItsReport)
{
    using namespace genrepreset;
    auto& m = openWindow();
    addAndLoad ({ vocalFile, backingFile, writeBroken(), writeSilentVocal(),
                  writeBacking (songFolder.getChildFile ("Pad.wav"), songSeconds, 0.2f) });
    // These two faders are set to values that are easy to recognise afterwards. Passing nullptr
    // keeps the changes out of the undo history.
    trackNamed ("Vocal 2").setProperty (ids::gainDb, -4.0, nullptr);
    trackNamed ("Pad").setProperty (ids::gainDb, -70.0, nullptr);
    // With an empty history, canUndo() at the end tells whether applying the preset made exactly
    // one step.
    inside (m).session().undoManager.clearUndoHistory();
    // No preset has this name, so the dialog has to fall back to Ballad.
    settings->setValue ("genrePreset", "Polka");
    // createCopy is needed here: a plain ValueTree copy would share its data with the session and
    // change along with it.
    const auto before = inside (m).session().tree.createCopy();
    const auto brokenId = Session::getTrackId (trackNamed ("Broken"));

    m.showGenrePreset();
    ASSERT_NE (tasks().genreDialog(), nullptr);
    EXPECT_EQ (tasks().genreDialog()->getGenre(), ballad);
    EXPECT_EQ (rolesShown(), (std::vector<Role> { leadVocal, music, leaveAsIs, leadVocal, music }));
    tasks().genreDialog()->applyButton.triggerClick();
    pumpMessagesUntil ([this]
                       { return tasks().genreTask() != nullptr; });
    ASSERT_NE (tasks().genreTask(), nullptr);
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    EXPECT_EQ (tasks().genreTask()->getAlertWindow()->getName(), "Genre preset: Ballad");

    // What the run was given: two dry vocals, and the music without the
    // pad at -70 dB in the faders' room; never the broken track.
    const auto& request = tasks().genreTask()->getRequest();
    ASSERT_EQ (request.vocals.size(), 2u);
    for (const auto& v : request.vocals)
    {
        EXPECT_NE (v.trackId, brokenId);
        // Each vocal is rendered by itself, with the master at unity gain and the master effects
        // off, so the measurement does not depend on the rest of the mix.
        EXPECT_EQ (v.render.tracks.size(), 1u);
        EXPECT_EQ (v.render.masterGain, 1.0f);
        EXPECT_FALSE (v.render.reverb.on || v.render.delay.on || v.render.limiter.on || v.render.multiband.on);
        EXPECT_TRUE (v.mono);
    }
    EXPECT_EQ (request.vocals[0].stageText, "Measuring Lead vocal...");
    EXPECT_TRUE (request.hasMusic);
    EXPECT_DOUBLE_EQ (request.musicMaxBoost, 6.0);
    EXPECT_DOUBLE_EQ (request.musicMaxCut, -59.0);

    // Meanwhile every other task is refused without a word.
    m.exportMix (ExportFormat::wav24, false);
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    m.showGenrePreset();
    // None of the three calls may leave a trace: no file chooser, no match task, no dialog. The
    // modal window is still the run's own, so no message box came up either.
    EXPECT_EQ (inside (m).fileChooser(), nullptr);
    EXPECT_EQ (tasks().matchTask(), nullptr);
    EXPECT_EQ (tasks().genreDialog(), nullptr);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), tasks().genreTask()->getAlertWindow());
    ASSERT_TRUE (waitForTasks());

    auto* box = tasks().taskBox().get();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Genre preset: Ballad");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    const auto text = messageOf (box);
    // Only the fixed parts of the report are compared, as the amounts between them come from
    // measuring the audio.
    EXPECT_TRUE (text.startsWith ("A starting point for Ballad is set.\n\nLead vocal (lead vocal): compressed about ")) << text;
    EXPECT_TRUE (text.contains ("\nMusic: all faders moved together by ")) << text;
    EXPECT_TRUE (text.contains ("\nVocal 2 is silent, so only its effects were set (its fader was left alone).")) << text;
    EXPECT_TRUE (text.endsWith ("Ctrl+Z puts everything back as it was."));
    closeBoxes();

    const auto& tree = inside (m).session().tree;
    EXPECT_EQ (juce::String (inside (m).session().undoManager.getUndoDescription()), "Genre preset: Ballad");
    EXPECT_TRUE ((bool) tree.getProperty (ids::limiterOn));
    EXPECT_DOUBLE_EQ ((double) tree.getProperty (ids::masterGainDb), 0.0);
    // The silent vocal keeps its -4 dB fader but still receives a compressor.
    EXPECT_DOUBLE_EQ ((double) trackNamed ("Vocal 2").getProperty (ids::gainDb), -4.0);
    EXPECT_TRUE (trackNamed ("Vocal 2").hasProperty (ids::compOn));
    // The pad is treated as music and gets its EQ, yet its fader stays at -70 dB although the
    // music faders moved together.
    EXPECT_DOUBLE_EQ ((double) trackNamed ("Pad").getProperty (ids::gainDb), -70.0);
    EXPECT_TRUE ((bool) trackNamed ("Pad").getProperty (ids::eqOn));
    // The default of 0.0 makes a missing property fail here, so the check passes only if the fader
    // was really moved.
    EXPECT_NE ((double) trackNamed ("Lead vocal").getProperty (ids::gainDb, 0.0), 0.0);
    // Child 2 of the copy is the broken track, the third file added.
    expectSameTreeByName (trackNamed ("Broken"), before.getChild (2), "Broken");
    EXPECT_EQ (settings->getValue ("genrePreset"), "Ballad");
    // Roles are remembered by track id for the four usable tracks; the broken one gets no entry.
    EXPECT_EQ (tasks().genreRoles().count (brokenId), 0u);
    EXPECT_EQ (tasks().genreRoles().size(), 4u);

    // One Ctrl+Z puts every property back, node by node.
    EXPECT_TRUE (m.keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::ctrlModifier, 0)));
    // tree refers to the live session, so it already shows the state after the undo.
    expectSameTreeByName (tree, before);
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
}

TEST_F (GenreFlowTest, TheLastGenreAndRolesComeBack)
{
    using namespace genrepreset;
    auto& m = openWindow();
    loadSong();

    m.showGenrePreset();
    ASSERT_NE (tasks().genreDialog(), nullptr);
    tasks().genreDialog()->selectGenre (rock);
    // The combo box ids are the role's value plus one, because JUCE keeps id 0 for "nothing
    // selected". The synchronous notification stores the role before Apply is clicked.
    tasks().genreDialog()->rows[1]->role.setSelectedId ((int) backingVocal + 1, juce::sendNotificationSync);
    applyAndWait();
    EXPECT_TRUE (messageOf (tasks().taskBox().get()).startsWith ("A starting point for Rock is set.\n\nLead vocal (lead vocal): "));
    EXPECT_TRUE (messageOf (tasks().taskBox().get()).contains ("\nMR (backing vocal): "));
    closeBoxes();
    EXPECT_EQ (juce::String (inside (m).session().undoManager.getUndoDescription()), "Genre preset: Rock");

    m.showGenrePreset();
    ASSERT_NE (tasks().genreDialog(), nullptr);
    EXPECT_EQ (tasks().genreDialog()->getGenre(), rock);
    // The guess for MR would be music, so backingVocal here shows that the earlier choice was
    // remembered.
    EXPECT_EQ (rolesShown(), (std::vector<Role> { leadVocal, backingVocal }));
    m.closeGenrePreset();
}

// The dialog is no modal box: the stage window stays usable, and the keys
// pressed there go through the main window's shortcuts to the dialog.
TEST_F (GenreFlowTest, KeysPressedInTheStageWindowGoToTheDialog)
{
    auto& m = openWindow();
    loadSong();
    m.openStageWindow();
    ASSERT_NE (inside (m).stageWindow(), nullptr);
    auto* stage = inside (m).stageWindow()->getStageView();
    ASSERT_NE (stage, nullptr);

    for (const int key : { juce::KeyPress::escapeKey, juce::KeyPress::returnKey })
    {
        m.showGenrePreset();
        ASSERT_NE (tasks().genreDialog(), nullptr);
        // The user clicks into the stage window.
        stage->grabKeyboardFocus();
        // The window system hands over the focus in its own time. Without this wait the key could
        // be sent while the focus is still elsewhere.
        pumpMessagesUntil ([stage]
                           { return stage->hasKeyboardFocus (false); });
        ASSERT_TRUE (stage->hasKeyboardFocus (false)) << "the stage window did not get the keyboard";

        // Handing the key to the window's peer sends it along the route of a real key press, from
        // the focused component outwards.
        inside (m).stageWindow()->getPeer()->handleKeyPress (juce::KeyPress (key));
        // Both keys must close the dialog: Escape cancels it, Return applies it and starts a run.
        EXPECT_TRUE (tasks().genreDialog() == nullptr) << "the dialog is still open";
        if (key == juce::KeyPress::returnKey)
        {
            EXPECT_TRUE (tasks().genreTask() != nullptr) << "Return did not apply";
            ASSERT_TRUE (waitForTasks());
            closeBoxes();
        }
        // In a passing round the dialog is already gone, so closeGenrePreset has to accept that.
        // If Escape failed to close it, this clears the way for the Return round.
        m.closeGenrePreset();
    }
}
