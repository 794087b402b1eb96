/*
 * Matches the mix to a streaming loudness target by setting the limiter and, where needed, the
 * master fader. The menu picks a target or shows an explanation; matchLoudness builds a render
 * request with the same code as an export and gives it to a LoudnessMatchTask; matchFinished
 * writes the outcome to the session as one undo step, or says why it could not. The session is not
 * changed until the task has finished. A task that outlives its project counts as cancelled.
 */
#include "app/ExportFlow.h"
#include "app/LoudnessFlow.h"
#include "app/TaskFlows.h"
#include "engine/Transport.h"
#include "model/ControlRanges.h"
#include "model/Session.h"
#include "ui/Translation.h"

void TaskFlows::showMatchLoudnessMenu (juce::Component& button)
{
    if (anyTaskRunning() || host.refuseWhileRecording())
        return;

    // The callback keeps its own copy of this list, so the index worked out from the menu id
    // refers to the same targets that the menu showed.
    const auto targets = loudnessmatch::streamingTargets();
    juce::WeakReference<TaskFlows> self (this);
    loudnessflow::targetMenu (targets).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button),
                                                      [self, targets] (int id)
                                                      {
                                                          if (auto* flows = self.get())
                                                              flows->matchLoudnessMenuItemChosen (id, targets);
                                                      });
}

// Handles the explanation item first, as its id does not stand for a target. For the rest, a
// negative index means that no target was chosen and nothing happens.
void TaskFlows::matchLoudnessMenuItemChosen (int id, const std::vector<loudnessmatch::Target>& targets)
{
    if (id == loudnessflow::explainItemId)
    {
        auto box = messageboxes::makeBox (translation::tr ("Match loudness for streaming"), loudnessflow::explanation(),
                                          juce::MessageBoxIconType::InfoIcon, &host.window, { { "OK", 0, true, true } });
        taskBox.show (std::move (box), nullptr);
        return;
    }
    const int index = loudnessflow::targetIndexForMenuId (id, (int) targets.size());
    if (index >= 0)
        matchLoudness (targets[(size_t) index]);
}

void TaskFlows::matchLoudness (const loudnessmatch::Target& target)
{
    // Checked again because the menu is asynchronous and a task may have started while it was
    // open.
    if (anyTaskRunning())
        return;

    auto& session = host.session;
    // Unlike in exportMix, these copies are used for the render itself and not just counted,
    // because no dialog comes between the check and the start.
    auto tracks = host.controller.makeRenderTracks (session.tree);
    if (const auto refusal = exportflow::tracksRefusal (tracks, translation::tr ("Nothing to match")))
    {
        showMessage (&host.window, refusal->title, refusal->text);
        return;
    }

    host.transport.stop();

    loudnessmatch::Request request;
    // The request carries the master level twice: buildExportRequest stores it as a linear factor,
    // and the next line adds the same fader in decibels. With the fader at -6 dB these are about
    // 0.5 and -6.
    buildExportRequest (request.render, tracks);
    request.masterGainDb = controlrange::readFaderDb (session.tree, ids::masterGainDb);
    request.target = target;
    // Renders with a lower fader need fresh copies: the multiband compressor
    // keeps state in the track copies' chains.
    if (request.render.multiband.on)
        for (int i = 0; i < 3; ++i)
            request.spareRenders.push_back (host.controller.makeRenderTracks (session.tree));

    juce::WeakReference<TaskFlows> self (this);
    // Tracks that failed to load do not stop the match by themselves here; their number is handed
    // on to the texts shown at the end.
    const int missing = tracks.failed;
    // A result for a project that is no longer open is dropped, as if cancelled.
    auto completion = [self, target, missing, serial = projectSerial] (const loudnessmatch::Outcome& outcome)
    {
        auto* flows = self.get();
        if (flows == nullptr)
            return;
        loudnessmatch::Outcome forgotten;
        forgotten.status = loudnessmatch::Outcome::cancelled;
        // matchFinished is called even for a project that has gone, with the cancelled outcome,
        // because it is also what releases the task.
        flows->matchFinished (target, missing, flows->projectSerial == serial ? outcome : forgotten);
    };
    // Frees the previous task before its successor is built, so the two do not exist side by side.
    matchTask.reset();
    matchTask = std::make_unique<LoudnessMatchTask> ("Matching the loudness: " + juce::String (target.name),
                                                     std::move (request), &host.window, std::move (completion));
    matchTask->launchThread();
}

// Cancelled, failed and notLoudEnough each return before the session is touched. What is left,
// matched or nearly matched, is written in the same way and differs in the title of the report.
void TaskFlows::matchFinished (const loudnessmatch::Target& target, int missingTracks,
                               const loudnessmatch::Outcome& outcome)
{
    dropLater (&TaskFlows::matchTask);

    if (outcome.status == loudnessmatch::Outcome::cancelled)
        return;
    if (outcome.status == loudnessmatch::Outcome::failed)
    {
        showMessage (&host.window, translation::tr ("The loudness could not be matched"), juce::String (outcome.message));
        return;
    }
    // The target cannot be reached with this mix, so the user gets an explanation and keeps the
    // present limiter and fader settings.
    if (outcome.status == loudnessmatch::Outcome::notLoudEnough)
    {
        auto box = messageboxes::makeBox (translation::tr ("Not loud enough"),
                                          loudnessflow::notLoudEnoughText (target, outcome, missingTracks),
                                          juce::MessageBoxIconType::WarningIcon, &host.window, { { "OK", 0, true, true } });
        taskBox.show (std::move (box), nullptr);
        return;
    }

    // Read as the request read it, so an out-of-range fader is not taken for a change.
    auto& session = host.session;
    // Read before anything is written, as it serves twice: to decide whether the fader has to
    // change and to give the report the old value.
    const double oldFader = controlrange::readFaderDb (session.tree, ids::masterGainDb);
    auto* undo = &session.undoManager;
    // The limiter switch, its gain, its ceiling and the fader belong together, so they share one
    // transaction and one undo restores them all. The empty transaction that follows closes the
    // step before other edits arrive.
    undo->beginNewTransaction ("Match loudness");
    session.tree.setProperty (ids::limiterOn, true, undo);
    session.tree.setProperty (ids::limiterGain, outcome.limiterGainDb, undo);
    session.tree.setProperty (ids::limiterCeiling, outcome.limiterCeilingDb, undo);
    // When the outcome keeps the fader where it was, the property is not written, so the stored
    // value stays untouched and the undo step holds the limiter alone.
    if (outcome.masterGainDb != oldFader)
        session.tree.setProperty (ids::masterGainDb, outcome.masterGainDb, undo);
    undo->beginNewTransaction();
    host.sessionChanged();

    // The three other statuses have returned by now, so anything but matched is reported as nearly
    // matched.
    const auto title = outcome.status == loudnessmatch::Outcome::matched ? translation::tr ("Loudness matched")
                                                                         : translation::tr ("Loudness nearly matched");
    auto box = messageboxes::makeBox (title,
                                      loudnessflow::matchedText (target, outcome, oldFader, missingTracks),
                                      juce::MessageBoxIconType::InfoIcon, &host.window, { { "OK", 0, true, true } });
    taskBox.show (std::move (box), nullptr);
}
