/*
 * Finds limiter and fader settings that bring the mix to a streaming loudness target, and writes
 * them to the session. A target picked in the menu goes to matchLoudness, which stops playback,
 * builds the same render request as an export and gives it to a LoudnessMatchTask thread.
 * matchFinished then applies the outcome or says why it cannot. The session's settings are changed
 * only there, so a cancelled, failed or too quiet result leaves them as they were.
 */
#include "app/ExportFlow.h"
#include "app/LoudnessFlow.h"
#include "app/MainComponent.h"
#include "model/ControlRanges.h"

void MainComponent::showMatchLoudnessMenu (juce::Component& button)
{
    if (anyTaskRunning() || refuseWhileRecording())
        return;

    // The callback keeps its own copy of this list, so the chosen id is looked up in the same
    // targets the menu was built from.
    const auto targets = loudnessmatch::streamingTargets();
    juce::Component::SafePointer<MainComponent> self (this);
    loudnessflow::targetMenu (targets).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button),
                                                      [self, targets] (int id)
                                                      {
                                                          if (self != nullptr)
                                                              self->matchLoudnessMenuItemChosen (id, targets);
                                                      });
}

// A negative index means that the id belongs to no target, and nothing happens.
void MainComponent::matchLoudnessMenuItemChosen (int id, const std::vector<loudnessmatch::Target>& targets)
{
    if (id == loudnessflow::explainItemId)
    {
        auto box = messageboxes::makeBox (translation::tr ("Match loudness for streaming"), loudnessflow::explanation(),
                                          juce::MessageBoxIconType::InfoIcon, this, { { "OK", 0, true, true } });
        taskBox.show (std::move (box), nullptr);
        return;
    }
    const int index = loudnessflow::targetIndexForMenuId (id, (int) targets.size());
    if (index >= 0)
        matchLoudness (targets[(size_t) index]);
}

// Asks again about running tasks, since one may have started while the menu was open. The tracks
// pass the same refusal test as an export. With the multiband compressor on, the request carries
// three further sets of track copies besides its main one; with it off, spareRenders stays empty.
void MainComponent::matchLoudness (const loudnessmatch::Target& target)
{
    if (anyTaskRunning())
        return;

    auto tracks = controller.makeRenderTracks (session.tree);
    if (const auto refusal = exportflow::tracksRefusal (tracks, translation::tr ("Nothing to match")))
    {
        showMessage (this, refusal->title, refusal->text);
        return;
    }

    engine.playing.exchange (false);
    engine.countInRemaining.exchange (0);

    loudnessmatch::Request request;
    buildExportRequest (request.render, tracks);
    // The gain is passed in decibels as well, because the linear factor in request.render is 0 for
    // every fader value of -60 dB or less and cannot be turned back.
    request.masterGainDb = controlrange::readFaderDb (session.tree, ids::masterGainDb);
    request.target = target;
    // Renders with a lower fader need fresh copies: the multiband compressor
    // keeps state in the track copies' chains.
    if (request.render.multiband.on)
        for (int i = 0; i < 3; ++i)
            request.spareRenders.push_back (controller.makeRenderTracks (session.tree));

    juce::Component::SafePointer<MainComponent> self (this);
    const int missing = tracks.failed;
    // A result for a project that is no longer open is dropped, as if cancelled.
    auto completion = [self, target, missing, serial = projectSerial] (const loudnessmatch::Outcome& outcome)
    {
        if (self == nullptr)
            return;
        // A stale result is passed on as cancelled instead of being dropped here, because
        // matchFinished still has to run to let the task go.
        loudnessmatch::Outcome forgotten;
        forgotten.status = loudnessmatch::Outcome::cancelled;
        self->matchFinished (target, missing, self->projectSerial == serial ? outcome : forgotten);
    };
    // The old task is destroyed first; a plain assignment would build the new one while the old
    // one still existed.
    matchTask.reset();
    matchTask = std::make_unique<LoudnessMatchTask> ("Matching the loudness: " + juce::String (target.name),
                                                     std::move (request), this, std::move (completion));
    matchTask->launchThread();
}

void MainComponent::matchFinished (const loudnessmatch::Target& target, int missingTracks,
                                   const loudnessmatch::Outcome& outcome)
{
    juce::Component::SafePointer<MainComponent> self (this);
    // The call comes from the task's own completion, so the task is deleted from the message loop
    // after it has returned.
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self != nullptr)
                                             self->matchTask.reset(); });

    if (outcome.status == loudnessmatch::Outcome::cancelled)
        return;
    if (outcome.status == loudnessmatch::Outcome::failed)
    {
        showMessage (this, translation::tr ("The loudness could not be matched"), juce::String (outcome.message));
        return;
    }
    if (outcome.status == loudnessmatch::Outcome::notLoudEnough)
    {
        auto box = messageboxes::makeBox (translation::tr ("Not loud enough"),
                                          loudnessflow::notLoudEnoughText (target, outcome, missingTracks),
                                          juce::MessageBoxIconType::WarningIcon, this, { { "OK", 0, true, true } });
        taskBox.show (std::move (box), nullptr);
        return;
    }

    // Read as the request read it, so an out-of-range fader is not taken for a change.
    const double oldFader = controlrange::readFaderDb (session.tree, ids::masterGainDb);
    auto* undo = &session.undoManager;
    // The transactions begun before and after the changes make them a single undo step that later
    // edits do not join.
    undo->beginNewTransaction ("Match loudness");
    session.tree.setProperty (ids::limiterOn, true, undo);
    session.tree.setProperty (ids::limiterGain, outcome.limiterGainDb, undo);
    session.tree.setProperty (ids::limiterCeiling, outcome.limiterCeilingDb, undo);
    // An unchanged fader is not written, so the tree keeps the value it holds.
    if (outcome.masterGainDb != oldFader)
        session.tree.setProperty (ids::masterGainDb, outcome.masterGainDb, undo);
    undo->beginNewTransaction();
    updateTransportState();

    // Results that matched and results that came near are both applied by now; the title tells the
    // user which it was.
    const auto title = outcome.status == loudnessmatch::Outcome::matched ? translation::tr ("Loudness matched")
                                                                         : translation::tr ("Loudness nearly matched");
    auto box = messageboxes::makeBox (title,
                                      loudnessflow::matchedText (target, outcome, oldFader, missingTracks),
                                      juce::MessageBoxIconType::InfoIcon, this, { { "OK", 0, true, true } });
    taskBox.show (std::move (box), nullptr);
}
