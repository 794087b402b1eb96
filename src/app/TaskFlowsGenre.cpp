/*
 * Sets a genre preset by measuring the vocals and the music on a task and then writing the result
 * to the session. The dialog supplies a genre and a role for each track; startGenrePreset turns
 * these into one render request for the music and one for each vocal, and genrePresetFinished
 * writes the outcome as one undo step. The chosen genre goes to the settings and the roles to
 * genreRoles, from which the next dialog is filled. Work that ends after the project has changed
 * is treated as cancelled.
 */
#include "app/GenreFlow.h"
#include "app/TaskFlows.h"
#include "engine/Transport.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "ui/Translation.h"

void TaskFlows::showGenrePreset()
{
    // An open dialog also blocks a second one, so genreDialog is known to be null when it is
    // assigned below.
    if (genreDialog != nullptr || host.recordSetupOpen() || anyTaskRunning())
        return;
    if (host.refuseWhileRecording())
        return;

    // genreRoles brings back the roles chosen earlier. The lookup lambda uses a plain this, which
    // is enough because the rows are complete when the call returns.
    auto rows = genreflow::dialogRows (
        host.session.tree, [this] (const juce::String& id)
        { return host.controller.findRuntime (id); },
        genreRoles);
    if (rows.choices.empty())
    {
        showMessage (&host.window, translation::tr ("No tracks yet"),
                     translation::tr ("Add the tracks of the song first: the vocals and the music (MR), then choose Genre preset again."));
        return;
    }
    if (rows.trackLoading)
    {
        showMessage (&host.window, translation::tr ("Not ready yet"),
                     translation::tr ("Some tracks are still loading. Please try again in a moment."));
        return;
    }

    auto* settings = host.settings;
    // Without a settings object the name is an empty string, and genreFromSetting has to settle on
    // a genre for that too.
    const auto genre = genreflow::genreFromSetting (settings != nullptr ? settings->getValue ("genrePreset") : juce::String());
    genreDialog = std::make_unique<GenrePresetDialog> (genre, std::move (rows.choices));
    genreDialog->onCancel = [this]
    { closeGenrePreset(); };
    // The order matters: the choices belong to the dialog, so they are copied first, then the
    // dialog is closed, and the work starts last with the window free of it.
    genreDialog->onApply = [this] (genrepreset::Genre chosen, const std::vector<GenrePresetDialog::TrackChoice>& choices)
    {
        const auto copy = choices; // the dialog goes with closeGenrePreset
        closeGenrePreset();
        startGenrePreset (chosen, copy);
    };
    genreDialog->setVisible (true);
    host.window.addAndMakeVisible (*genreDialog);
    genreDialog->setBounds (host.window.getLocalBounds());
    genreDialog->toFront (true);
    genreDialog->grabKeyboardFocus();
}

// Used by both Cancel and Apply. It does nothing when no dialog is open, so calling it twice does
// no harm.
void TaskFlows::closeGenrePreset()
{
    if (genreDialog == nullptr)
        return;
    genreDialog->setVisible (false);
    // The move leaves genreDialog null at once, which lets showGenrePreset open a new dialog,
    // while the old object lives on in closingGenreDialog until the message loop runs the callback
    // below.
    closingGenreDialog = std::move (genreDialog);
    // Never deleted from inside its own button's handler.
    juce::WeakReference<TaskFlows> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (auto* flows = self.get())
                                             flows->closingGenreDialog.reset(); });
    // The hidden dialog held the keyboard focus, so it is handed back to the main window for its
    // shortcuts to work.
    host.window.grabKeyboardFocus();
}

// Checks and gathers everything on the calling thread, then launches the measurement. Each early
// return leaves the session unchanged, since writing waits for genrePresetFinished.
void TaskFlows::startGenrePreset (genrepreset::Genre genre, const std::vector<GenrePresetDialog::TrackChoice>& choices)
{
    if (anyTaskRunning())
        return;

    auto& session = host.session;
    auto& controller = host.controller;
    const auto& row = genrepreset::presetFor (genre);
    // The genre and the roles are stored before the checks that can refuse, so after a "Not ready
    // yet" the user finds the same choices in the next dialog.
    if (auto* settings = host.settings)
        settings->setValue ("genrePreset", juce::String (row.name));
    for (const auto& choice : choices)
        if (choice.usable)
            genreRoles[choice.id] = choice.role;

    {
        // This full set of copies serves just to count tracks that are not ready. The enclosing
        // braces release it before the copies for measuring are made.
        const auto all = controller.makeRenderTracks (session.tree);
        if (all.loading >= 1)
        {
            showMessage (&host.window, translation::tr ("Not ready yet"),
                         translation::tr ("Some tracks are still loading. Please try again in a moment."));
            return;
        }
        if (all.notCleaned >= 1)
        {
            showMessage (&host.window, translation::tr ("Not ready yet"),
                         translation::tr ("The noise reduction or pitch correction of some tracks is still being worked out "
                                          "(or it failed: see the Noise and Pitch pages of those tracks). Please try again in a moment."));
            return;
        }
    }

    host.transport.stop();

    juce::StringArray vocalIds, musicIds;
    std::map<juce::String, genrepreset::Role> roles;
    for (const auto& choice : choices)
    {
        if (! choice.usable)
            continue;
        // The choices were listed when the dialog opened, so each id is looked up again. A track
        // that has since gone, is a bus, or has no runtime with loadState 1 is passed over without
        // a message.
        const auto track = session.findTrack (choice.id);
        const auto* runtime = controller.findRuntime (choice.id);
        if (! track.isValid() || Session::isBus (track) || runtime == nullptr || runtime->loadState != 1)
            continue;
        // A track with any other role joins neither list and is therefore not measured, though its
        // role is still noted in the map.
        if (choice.role == genrepreset::leadVocal || choice.role == genrepreset::backingVocal)
            vocalIds.add (choice.id);
        else if (choice.role == genrepreset::music)
            musicIds.add (choice.id);
        roles[choice.id] = choice.role;
    }
    // Music alone is not enough: without a vocal there is nothing to set against it, so the preset
    // ends here.
    if (vocalIds.isEmpty())
    {
        showMessage (&host.window, translation::tr ("No vocal chosen"), translation::tr ("Choose Lead vocal or Backing vocal for at least one track."));
        return;
    }

    genrepreset::Request request;
    request.genre = genre;
    request.tempo = genrepreset::gridTempo (session.tree);
    const double rate = controller.getSampleRate();

    // Music is optional. With no music track, or none that can be rendered, hasMusic is not set
    // and the vocals are measured without it.
    if (! musicIds.isEmpty())
    {
        double boost = 0.0, cut = 0.0;
        // Also fills boost and cut, which start at 0.0 and go into the request below.
        const auto copy = genreflow::musicRenderCopy (session.tree, musicIds, row, boost, cut);
        const auto tracks = controller.makeRenderTracks (copy);
        if (tracks.used > 0)
        {
            request.hasMusic = true;
            request.music = genreflow::dryRenderRequest (rate, tracks);
            request.musicStageText = translation::tr ("Measuring the music...").toStdString();
            // Keeps the signs apart: a boost of 3 stays 3 and one of -1 becomes 0, while a cut of
            // -4 stays -4 and one of 2 becomes 0.
            request.musicMaxBoost = boost > 0.0 ? boost : 0.0;
            request.musicMaxCut = cut < 0.0 ? cut : 0.0;
        }
    }

    // Each vocal is rendered from a copy holding that track alone, so the vocals are measured one
    // by one and not as a mix.
    for (const auto& id : vocalIds)
    {
        const auto track = session.findTrack (id);
        if (! track.isValid())
            continue;
        const auto tracks = controller.makeRenderTracks (genreflow::vocalRenderCopy (track));
        const auto* runtime = controller.findRuntime (id);
        const auto clip = runtime != nullptr && runtime->engineTrack != nullptr ? runtime->engineTrack->clip : nullptr;
        // The copy must yield exactly one used track, and the clip is needed for its channel
        // count. A vocal that fails either test is left out and the others go on.
        if (tracks.used != 1 || clip == nullptr)
            continue;

        genrepreset::VocalInput vocal;
        vocal.trackId = id;
        vocal.role = roles[id];
        vocal.render = genreflow::dryRenderRequest (rate, tracks);
        vocal.mono = clip->audio.getNumChannels() == 1;
        vocal.busGain = genreflow::busGain (session.getOutputBus (track));
        vocal.stageText = translation::trf ("Measuring %1...", { genreflow::displayName (track) }).toStdString();
        request.vocals.push_back (std::move (vocal));
    }
    // Reached when every vocal dropped out in the loop; a task without vocals is not started.
    if (request.vocals.empty())
    {
        showMessage (&host.window, translation::tr ("Nothing to measure"),
                     translation::tr ("The vocals could not be prepared. Please try again in a moment."));
        return;
    }

    juce::WeakReference<TaskFlows> self (this);
    // A result for a project that is no longer open is dropped, as if cancelled.
    auto completion = [self, genre, musicIds, serial = projectSerial] (const genrepreset::Outcome& outcome)
    {
        auto* flows = self.get();
        if (flows == nullptr)
            return;
        genrepreset::Outcome forgotten;
        forgotten.status = 1; // cancelled
        // The serial captured at the start is compared with the present one. On a mismatch
        // genrePresetFinished still runs, with the cancelled outcome, so that the task is released
        // in either case.
        flows->genrePresetFinished (genre, musicIds, flows->projectSerial == serial ? outcome : forgotten);
    };
    // The old task is destroyed before the new one is built; with the assignment alone both would
    // exist for a moment.
    genreTask.reset();
    genreTask = std::make_unique<GenrePresetTask> (translation::trf ("Genre preset: %1", { juce::String (row.name) }),
                                                   std::move (request), &host.window, std::move (completion));
    genreTask->launchThread();
}

void TaskFlows::genrePresetFinished (genrepreset::Genre genre, const juce::StringArray& musicIds,
                                     const genrepreset::Outcome& outcome)
{
    // Comes before the status checks, so the task is let go after a success, a failure and a
    // cancel alike.
    dropLater (&TaskFlows::genreTask);

    // Status 1 is a cancel and ends quietly, 0 is success, and any other value is a failure shown
    // with its message.
    if (outcome.status == 1)
        return;
    if (outcome.status != 0)
    {
        showMessage (&host.window, translation::tr ("The genre preset could not be set"), translation::tr (juce::String (outcome.message)));
        return;
    }

    auto& session = host.session;
    const auto& row = genrepreset::presetFor (genre);
    // A new named transaction gathers all that writeOutcome changes, so one undo takes back the
    // whole preset. The unnamed one after it keeps the user's next edit from joining that step.
    session.undoManager.beginNewTransaction ("Genre preset: " + juce::String (row.name));
    const auto report = genreflow::writeOutcome (session.tree, &session.undoManager, genre, musicIds, outcome);
    session.undoManager.beginNewTransaction();
    // Called once the tree holds all the new values, so whatever it refreshes does not see a
    // half-written preset.
    host.sessionChanged();

    auto box = messageboxes::makeBox (translation::trf ("Genre preset: %1", { juce::String (row.name) }),
                                      genreflow::reportText (genre, report, outcome, genrepreset::gridTempo (session.tree)),
                                      juce::MessageBoxIconType::InfoIcon, &host.window, { { "OK", 0, true, true } });
    taskBox.show (std::move (box), nullptr);
}
