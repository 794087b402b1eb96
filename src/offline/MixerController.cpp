/*
 * Keeps the playing engine in step with the session tree. Tree changes arrive as listener
 * callbacks: settings are stored straight into the engine's slots, region edits are gathered for
 * one asynchronous rebuild, and track or routing changes push a new track list. Adding a track
 * starts a load; the finished clip is wrapped in an engine track, filled with settings, regions
 * and automation, and then handed to the engine. Noise reduction and pitch correction run as pool
 * jobs started from a timer, with a generation number deciding whether a result still counts. The
 * per-track runtimes, looked up by track id, are the state these paths share, and the same data
 * supplies independent copies for offline rendering.
 */
#include "offline/MixerController.h"

#include "model/Automation.h"
#include "model/ControlRanges.h"
#include "model/EffectReaders.h"
#include "model/Identifiers.h"
#include "model/Pieces.h"
#include "model/PropertyReading.h"

#include <algorithm>
#include <cmath>

namespace
{
// Anything at or below -60 dB is true silence, so a fader at its bottom gives exactly 0 and not
// 0.001. Above that the usual law holds: 0 dB gives 1.0, -6 dB about 0.501. A NaN fails the
// comparison and gives 0 too.
float decibelsToGain (float db)
{
    return db > -60.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

// Levels are kept to their controls' ranges as they are read: a project from
// anywhere may hold any number.
float readFaderGain (const juce::ValueTree& node, const juce::Identifier& property)
{
    return decibelsToGain ((float) controlrange::readFaderDb (node, property));
}

float readSendGain (const juce::ValueTree& track, const juce::Identifier& property)
{
    return decibelsToGain ((float) controlrange::readSendDb (track, property));
}

bool isTrack (const juce::ValueTree& node)
{
    return node.hasType (ids::TRACK);
}

// Leaves out the on switch, so callers have to compare that themselves. The comparison is exact:
// the smallest change of a value counts as a new setting.
bool sameNoiseValues (const NoiseReductionSettings& a, const NoiseReductionSettings& b)
{
    return a.reduction == b.reduction && a.threshold == b.threshold && a.smoothing == b.smoothing && a.learnAt == b.learnAt;
}

// Two corrections that are both off are equal whatever their other values, since those change
// nothing while off. Changing the key with the correction off therefore does not make a kept
// result stale.
bool samePitch (const PitchCorrectionSettings& a, const PitchCorrectionSettings& b)
{
    if (a.on != b.on)
        return false;
    return ! a.on || (a.key == b.key && a.speed == b.speed && a.amount == b.amount);
}

// Channel and sample counts must both agree before an earlier stage may stand in for the source
// clip.
bool sameShape (const AudioClip& a, const AudioClip& b)
{
    return a.audio.getNumChannels() == b.audio.getNumChannels() && a.audio.getNumSamples() == b.audio.getNumSamples();
}

const juce::String couldNotLoad = "The file could not be loaded";
const juce::String cleaningFailed = "Working out this track failed";
const juce::String loadFailedStatus = "the audio file could not be loaded";
} // namespace

// Raising the generation is what makes a result already on its way worthless: cleaningFinished
// compares it with the number its request carried. The kept clip and its settings stay, so a later
// return to the same settings can still reuse them.
void MixerController::TrackRuntime::cancelCleaning()
{
    ++generation;
    if (ticket != nullptr)
    {
        // The running job was given this ticket with the old number. The new one has to be written
        // before the runtime lets go of the ticket, as afterwards it has no way to reach the job.
        ticket->generation.store (generation, std::memory_order_relaxed);
        ticket.reset();
    }
    busy = false;
    running = false;
}

// Without a clock the millisecond counter is used. The clock only times when cleaning falls due,
// so a caller can supply its own to control that.
MixerController::MixerController (Session& s, MixerEngine& e, Clock c)
    : session (s)
    , engine (e)
    , clock (c ? std::move (c) : Clock ([]
                                        { return juce::Time::getMillisecondCounterHiRes(); }))
{
    session.tree.addListener (this);
    session.addSongListener (this);
    // While a batch of finished loads is delivered, pushTrackList only marks the list as dirty,
    // and the end of the batch pushes once. Ten tracks finishing together cost one rebuild of the
    // engine's list, not ten. During a song replacement the mark is left for songReplaced.
    loader.onBatch = [this] (bool starting)
    {
        delivering = starting;
        if (! starting && trackListDirty && ! session.isReplacing())
            pushTrackListNow();
    };
    pushMasterSettings();
    // The index is filled completely before any load starts, because a cached clip is attached at
    // once and looks its track up. For a duplicate id emplace keeps the first track.
    for (const auto& child : session.tree)
        if (isTrack (child))
            trackIndex.emplace (Session::getTrackId (child), child);
    for (const auto& child : session.tree)
        if (isTrack (child))
            startLoading (child);
    keepTicking();
}

// Called wherever something is replaced or cleaning may be needed, because the timer stops itself
// when idle. Without it a due job would not start and replaced data would not be released.
void MixerController::keepTicking()
{
    idleTicks = 0;
    if (! isTimerRunning())
        startTimer (timerPeriodMs);
}

// Callbacks are stopped before anything is taken apart, so neither the timer nor a queued update
// can run on a half-destroyed controller. The engine is a reference and lives on, so it is given
// an empty list.
MixerController::~MixerController()
{
    stopTimer();
    cancelPendingUpdate();
    session.removeSongListener (this);
    session.tree.removeListener (this);
    engine.setTracks ({}, {}, {});
    // The loader and then the cleaner go first as members; their queued
    // results then find no owner.
}

//==============================================================================
// Following the session tree

void MixerController::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A region change is only noted here; the rebuild happens in handleAsyncUpdate. A region that
    // is not yet inside a track is ignored, as adding it to one raises its own callback.
    if (tree.hasType (ids::REGION))
    {
        const auto parent = tree.getParent();
        if (isTrack (parent))
            markPiecesChanged (parent);
        return;
    }

    if (tree == session.tree)
    {
        // The four grid properties have no part in the master settings. Any other property of the
        // root pushes the whole master set again.
        if (property != ids::gridOn && property != ids::gridBpm && property != ids::gridDivision && property != ids::gridOffset)
            pushMasterSettings();
        return;
    }

    if (! isTrack (tree))
        return;

    // The entry under the old id stays in the index. findTrack notices that its track now carries
    // another id and drops it then.
    if (property == ids::id)
    {
        if (tree.getParent() == session.tree)
            trackIndex[Session::getTrackId (tree)] = tree;
        return;
    }

    if (property == ids::regionsEdited)
    {
        markPiecesChanged (tree);
        return;
    }

    // The engine track is null while the file is loading. Changes made meanwhile need no push,
    // because attachClip reads everything from the tree once the clip is there.
    const auto id = Session::getTrackId (tree);
    auto* runtime = runtimeFor (id);
    EngineTrack* engineTrack = runtime != nullptr ? runtime->engineTrack.get() : nullptr;

    if (property == ids::autoVolume || property == ids::autoPan || property == ids::autoReverb || property == ids::autoDelay)
    {
        if (engineTrack != nullptr)
            pushAutomation (tree, *engineTrack);
        return;
    }
    // Routing is passed to the engine as indices beside the track list, so a new output means a
    // new push of the list.
    if (property == ids::output)
    {
        pushTrackList();
        return;
    }
    // The source is an index that travels with the list, while the ducking settings sit in the
    // track's own slot, so both are pushed.
    if (property == ids::duckSource)
    {
        pushTrackList();
        if (engineTrack != nullptr)
            pushTrackSettings (tree, *engineTrack);
        return;
    }
    // These values need a new processed clip and not a slot update. Passing false lets the
    // cleaning wait for the rest time, so that a moving control does not start a job for each
    // step.
    if (property == ids::nrOn || property == ids::nrReduction || property == ids::nrThreshold || property == ids::nrSmoothing || property == ids::nrLearnAt || property == ids::pcOn || property == ids::pcKey || property == ids::pcSpeed || property == ids::pcAmount)
    {
        updateCleaning (id, false);
        return;
    }
    // Whatever is left falls back to pushing all of the track's settings, so a new setting read by
    // pushTrackSettings needs no case of its own here.
    if (engineTrack != nullptr)
        pushTrackSettings (tree, *engineTrack);
}

void MixerController::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == session.tree && isTrack (child))
    {
        trackIndex.emplace (Session::getTrackId (child), child);
        startLoading (child);
        sendChangeMessage();
    }
    else if (isTrack (parent) && child.hasType (ids::REGION))
    {
        markPiecesChanged (parent);
    }
}

void MixerController::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == session.tree && isTrack (child))
    {
        const auto indexed = trackIndex.find (Session::getTrackId (child));
        // With duplicate ids the entry may belong to another track that is still in the session,
        // so it is erased only if it is this very track.
        if (indexed != trackIndex.end() && indexed->second == child)
            trackIndex.erase (indexed);
        const auto found = runtimes.find (Session::getTrackId (child));
        if (found != runtimes.end())
        {
            // The ticket must get its new generation before the runtime is erased, as the ticket
            // is reached through it.
            found->second.cancelCleaning();
            runtimes.erase (found);
            ++loadChanges;
        }
        // Another song taking this one's place removes every track: the
        // engine hears of it once, not once per track, and the loads still
        // waiting for the old tracks are not done.
        if (! session.isReplacing())
        {
            pushTrackList();
        }
        else if (parent.getNumChildren() == 0)
        {
            // Reached when the root has lost its last child during a replacement. This goes past
            // pushTrackList, which would only postpone it, so the old tracks stop sounding now.
            pushTrackListNow();
            loader.dropWaiting();
        }
        sendChangeMessage();
    }
    else if (isTrack (parent) && child.hasType (ids::REGION))
    {
        markPiecesChanged (parent);
    }
}

// Track order fixes the indices used for buses and duck sources, so a move needs a new list even
// though no track changed.
void MixerController::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == session.tree)
        pushTrackList();
    else if (isTrack (parent))
        markPiecesChanged (parent);
}

// Collects ids without duplicates and asks for one asynchronous update. A drag that writes start,
// length and offset of a region leads to one rebuild of its track, not three.
void MixerController::markPiecesChanged (const juce::ValueTree& track)
{
    piecesPending.addIfNotAlreadyThere (Session::getTrackId (track));
    triggerAsyncUpdate();
}

void MixerController::handleAsyncUpdate()
{
    // The list goes first, because the song length below is taken from the engine's tracks. During
    // a replacement it stays dirty until songReplaced.
    if (trackListDirty && ! session.isReplacing())
        pushTrackListNow();

    // Taken first, so changes made while rebuilding queue a new update.
    const auto pending = piecesPending;
    piecesPending.clear();

    for (const auto& id : pending)
    {
        const auto track = findTrack (id);
        auto* runtime = runtimeFor (id);
        // A track removed since, or still loading, is passed over. attachClip builds the regions
        // itself when the clip arrives.
        if (track.isValid() && runtime != nullptr && runtime->engineTrack != nullptr && runtime->engineTrack->clip != nullptr)
            installRegions (track, *runtime->engineTrack);
    }

    // The song lasts as long as its longest track: ends at 480000 and 960000 give 960000. Without
    // any loaded clip it is 0.
    std::int64_t length = 0;
    for (const auto& t : engine.tracks)
        if (t != nullptr && t->clip != nullptr)
            length = std::max (length, t->getTrackEnd());
    engine.songLength.store (length, std::memory_order_relaxed);

    sendChangeMessage();
}

//==============================================================================
// Pushing to the engine

void MixerController::installRegions (const juce::ValueTree& track, EngineTrack& engineTrack)
{
    // The timer must run after an install, since it is what later lets go of the replaced regions.
    keepTicking();
    // The silent part affects only the live engine tracks. makeRenderTracks builds its regions
    // without the gap, so it is not heard in an export.
    if (silentTrackId.isNotEmpty() && Session::getTrackId (track) == silentTrackId)
        engineTrack.setRegions (buildPlayRegionsWithGap (track, *engineTrack.clip, silentStart, silentEnd));
    else
        engineTrack.setRegions (buildPlayRegions (track, *engineTrack.clip));
    ++regionInstalls;
}

// The members are set before the loop, so the previous track is rebuilt without the gap and the
// new one with it. An empty id takes the gap away: only the previous track is then rebuilt. A
// track not loaded yet gets its gap from attachClip through installRegions.
void MixerController::setSilentPart (const juce::String& trackId, double start, double end)
{
    const auto previous = silentTrackId;
    silentTrackId = trackId;
    silentStart = start;
    silentEnd = end;
    for (const auto& id : { previous, trackId })
    {
        const auto track = session.findTrack (id);
        auto* runtime = id.isEmpty() ? nullptr : runtimeFor (id);
        if (track.isValid() && runtime != nullptr && runtime->engineTrack != nullptr && runtime->engineTrack->clip != nullptr)
            installRegions (track, *runtime->engineTrack);
    }
}

// Reads all of a track's settings from the tree and writes them to the given engine track, live or
// a render copy. The atomics are relaxed because each value stands for itself: the audio side may
// see a new gain a moment before a new pan.
void MixerController::pushTrackSettings (const juce::ValueTree& track, EngineTrack& t)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    t.gain.store (readFaderGain (track, ids::gainDb), relaxed);
    t.pan.store ((float) controlrange::readPan (track, ids::pan), relaxed);
    t.mute.store (props::readBool (track, ids::mute, false), relaxed);
    t.solo.store (props::readBool (track, ids::solo, false), relaxed);
    t.reverbSend.store (readSendGain (track, ids::reverbSend), relaxed);
    t.delaySend.store (readSendGain (track, ids::delaySend), relaxed);

    t.gateSlot.store (readGateSettings (track));
    t.eqSlot.store (readTrackEq (track));
    t.compressorSlot.store (readCompressorSettings (track));
    t.deEsserSlot.store (readDeEsserSettings (track));
    t.saturationSlot.store (readSaturationSettings (track));
    t.duckSlot.store (readDuckSettings (track));
}

void MixerController::pushMasterSettings()
{
    const auto& tree = session.tree;
    engine.masterGain.store (readFaderGain (tree, ids::masterGainDb), std::memory_order_relaxed);
    engine.reverbSlot.store (readReverbSettings (tree));
    engine.limiterSlot.store (readLimiterSettings (tree));
    engine.delaySlot.store (readDelaySettings (tree));
    engine.imagerSlot.store (readImagerSettings (tree));
    engine.setMultibandSettings (readMultibandSettings (tree));
    engine.masterEqSlot.store (readMasterEq (tree));
}

// Turns a line's points from seconds into frame positions at the clip's rate: 1.5 s at 48000 Hz
// becomes 72000. Volume and send values stay in decibels here. Any kind other than pan and volume
// gets the send range.
std::vector<TrackAutomation::Point> MixerController::automationPoints (const juce::ValueTree& track, double clipRate, int kind)
{
    // Far beyond any song, yet safe to round to a 64-bit position.
    constexpr double latest = 4.0e18;
    // A line's values stay within what its control can draw.
    using namespace controlrange;
    const auto lowest = kind == AutomationLine::Pan ? panMin : kind == AutomationLine::Volume ? faderMinDb
                                                                                              : sendMinDb;
    const auto highest = kind == AutomationLine::Pan ? panMax : kind == AutomationLine::Volume ? faderMaxDb
                                                                                               : sendMaxDb;
    std::vector<TrackAutomation::Point> points;
    for (const auto& p : AutomationLine::parsePoints (track, kind))
    {
        // Narrowed before the test, so that a double too large for a float is dropped as infinite
        // along with NaN and infinite times.
        const auto raw = (float) p.value;
        if (! std::isfinite (raw) || ! std::isfinite (p.time))
            continue;
        const auto value = juce::jlimit (lowest, highest, raw);
        // The limit comes before the rounding, because llrint has no defined result outside the
        // 64-bit range, which ends near 9.2e18. A product that overflowed to infinity lands on the
        // limit too.
        const double at = juce::jlimit (-latest, latest, p.time * clipRate);
        points.push_back ({ (std::int64_t) std::llrint (at), value });
    }
    // The stable sort keeps points at the same position in their stored order. A jump from -10 to
    // 0 at one position would otherwise be able to turn round.
    std::stable_sort (points.begin(), points.end(),
                      [] (const TrackAutomation::Point& a, const TrackAutomation::Point& b)
                      { return a.position < b.position; });
    return points;
}

void MixerController::pushAutomation (const juce::ValueTree& track, EngineTrack& engineTrack)
{
    keepTicking();
    // Point times need a clip's rate to become frames, so a track without a clip gets no
    // automation.
    if (engineTrack.clip == nullptr)
        return;
    const double rate = engineTrack.clip->sampleRate;
    // The four lines are built into a fresh object and handed over together, so a line being
    // filled is not visible to the engine.
    auto automation = std::make_shared<TrackAutomation>();
    automation->volume = automationPoints (track, rate, AutomationLine::Volume);
    automation->pan = automationPoints (track, rate, AutomationLine::Pan);
    automation->reverbSend = automationPoints (track, rate, AutomationLine::Reverb);
    automation->delaySend = automationPoints (track, rate, AutomationLine::Delay);
    engineTrack.setAutomation (std::move (automation));
}

// Gives for each track the index of its bus within the same vector, or -1 for none. With a vocal
// routed to B, a drum track without output and B itself, the result is 2, -1, -1. The indices hold
// only for a track list in this same order.
std::vector<int> MixerController::outputBusIndices (const std::vector<juce::ValueTree>& tracks)
{
    // The first bus of each id, hashed so that routing stays linear.
    std::unordered_map<juce::String, int> buses;
    for (size_t j = 0; j < tracks.size(); ++j)
        if (Session::isBus (tracks[j]))
            buses.emplace (Session::getTrackId (tracks[j]), (int) j);

    std::vector<int> result (tracks.size(), -1);
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto output = tracks[i].getProperty (ids::output).toString();
        // A bus is not routed into another bus, so its own output property is ignored, which also
        // rules out loops.
        if (Session::isBus (tracks[i]) || output.isEmpty())
            continue;
        // An output naming a bus that is not in the list leaves -1.
        const auto found = buses.find (output);
        if (found != buses.end())
            result[i] = found->second;
    }
    return result;
}

// Works like outputBusIndices, but finds the track that keys the ducking. For tracks A, A, C all
// naming A, the first gets 1, the second 0 and C gets 0. A lone track naming itself gets -1.
std::vector<int> MixerController::duckSourceIndices (const std::vector<juce::ValueTree>& tracks)
{
    // The first two tracks of each id: a track never keys itself, so a
    // duplicate id may point on to the second.
    std::unordered_map<juce::String, std::pair<int, int>> sources;
    for (size_t j = 0; j < tracks.size(); ++j)
    {
        // A bus cannot be a source, though the second loop still lets a bus be ducked by a track.
        if (Session::isBus (tracks[j]))
            continue;
        auto& entry = sources.try_emplace (Session::getTrackId (tracks[j]), -1, -1).first->second;
        if (entry.first < 0)
            entry.first = (int) j;
        else if (entry.second < 0)
            entry.second = (int) j;
    }

    std::vector<int> result (tracks.size(), -1);
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto source = tracks[i].getProperty (ids::duckSource).toString();
        if (source.isEmpty())
            continue;
        const auto found = sources.find (source);
        if (found != sources.end())
            result[i] = found->second.first != (int) i ? found->second.first : found->second.second;
    }
    return result;
}

// During a delivery the end of the batch does the push. During a replacement songReplaced does it,
// with the asynchronous update as a second chance, so that case alone triggers one.
void MixerController::pushTrackList()
{
    if (delivering || session.isReplacing())
    {
        trackListDirty = true;
        if (! delivering)
            triggerAsyncUpdate();
        return;
    }
    pushTrackListNow();
}

void MixerController::songReplaced()
{
    // Before the views hear of the song (this listener is the first).
    if (trackListDirty)
        pushTrackListNow();
}

// Tracks without an engine track are left out, so positions in the engine's list can differ from
// those in the session. The trees vector is filled in step with the list for that reason: the bus
// and source indices must refer to what the engine receives.
void MixerController::pushTrackListNow()
{
    trackListDirty = false;
    ++trackListPushes;
    keepTicking();
    std::vector<std::shared_ptr<EngineTrack>> list;
    std::vector<juce::ValueTree> trees;
    for (const auto& child : session.tree)
    {
        if (! isTrack (child))
            continue;
        const auto found = runtimes.find (Session::getTrackId (child));
        if (found != runtimes.end() && found->second.engineTrack != nullptr)
        {
            list.push_back (found->second.engineTrack);
            trees.push_back (child);
        }
    }
    engine.setTracks (std::move (list), outputBusIndices (trees), duckSourceIndices (trees));
}

// Builds engine tracks of their own for a render, sharing only the audio clips with playback, so
// later changes in the session do not reach them. Tracks are left out while loading or after a
// failed load, and the counts tell the caller how many. Buses are included but not counted as
// used.
MixerController::RenderTracks MixerController::makeRenderTracks (const juce::ValueTree& tree)
{
    RenderTracks result;
    std::vector<juce::ValueTree> trees;
    for (const auto& child : tree)
    {
        if (! isTrack (child))
            continue;

        if (Session::isBus (child))
        {
            auto bus = std::make_shared<EngineTrack> (sampleRate);
            pushTrackSettings (child, *bus);
            result.tracks.push_back (std::move (bus));
            trees.push_back (child);
            continue;
        }

        const auto* runtime = findRuntime (Session::getTrackId (child));
        // The load states are 0 for loading, 1 for ready and 2 for failed.
        if (runtime == nullptr || runtime->loadState == 0)
        {
            ++result.loading;
            continue;
        }
        if (runtime->loadState == 2 || runtime->engineTrack == nullptr || runtime->engineTrack->clip == nullptr)
        {
            ++result.failed;
            continue;
        }

        const auto noise = readNoiseSettings (child);
        const auto pitch = readPitchSettings (child);
        std::shared_ptr<const AudioClip> processed;
        if (noise.on || pitch.on)
        {
            // While cleaning is pending or running the kept clip is not taken. Such a track is
            // still rendered, without a processed clip, and counted in notCleaned so the caller
            // can decide what to do.
            if (! runtime->busy)
                processed = reusableClip (*runtime, noise, pitch);
            if (processed == nullptr)
                ++result.notCleaned;
        }

        auto copy = std::make_shared<EngineTrack> (runtime->engineTrack->clip, processed);
        pushTrackSettings (child, *copy);
        copy->setRegions (buildPlayRegions (child, *copy->clip));
        pushAutomation (child, *copy);
        result.tracks.push_back (std::move (copy));
        trees.push_back (child);
        ++result.used;
    }
    result.outputBus = outputBusIndices (trees);
    result.duckSource = duckSourceIndices (trees);
    return result;
}

// Everything loaded belongs to one rate, so a change starts all tracks afresh. The negated test
// also turns away NaN, and a difference below 0.01 Hz counts as the same rate.
void MixerController::setSampleRate (double rate)
{
    if (! (rate > 0.0) || std::abs (rate - sampleRate) < 0.01)
        return;
    sampleRate = rate;

    constexpr auto relaxed = std::memory_order_relaxed;
    // Playback ends before the tracks go, because frame numbers lose their meaning: 48000 is one
    // second at 48000 Hz but about 1.09 s at 44100 Hz.
    engine.playing.store (false, relaxed);
    engine.countInRemaining.store (0, relaxed);
    engine.pendingSeek.store (0, relaxed);
    engine.setTracks ({}, {}, {});

    // The tickets are reached through the runtimes, so the jobs are cancelled before the runtimes
    // are cleared.
    for (auto& entry : runtimes)
        entry.second.cancelCleaning();
    runtimes.clear();
    ++loadChanges;
    // The keys contain the rate, so the old entries would no longer be asked for.
    clipCache.clear();

    for (const auto& child : session.tree)
        if (isTrack (child))
            startLoading (child);
    sendChangeMessage();
}

//==============================================================================
// Loading

juce::ValueTree MixerController::findTrack (const juce::String& trackId) const
{
    // Every finished load looks its track up: a search through the session
    // each time made opening a large project quadratic.
    const auto found = trackIndex.find (trackId);
    if (found != trackIndex.end())
    {
        // An entry counts only while its track is still in this session and still has the id.
        // Removed or renamed tracks are therefore found out at the lookup.
        if (found->second.getParent() == session.tree && Session::getTrackId (found->second) == trackId)
            return found->second;
        trackIndex.erase (found);
    }
    // Not indexed yet (a listener called before this one) or stale.
    auto track = session.findTrack (trackId);
    // An unknown id is not stored, so a track added later under it is found.
    if (track.isValid())
        trackIndex[trackId] = track;
    return track;
}

// The pointer lasts only while the entry does: removing the track or changing the rate ends it.
// Fetch it again after anything that may do so.
MixerController::TrackRuntime* MixerController::runtimeFor (const juce::String& trackId)
{
    const auto found = runtimes.find (trackId);
    return found != runtimes.end() ? &found->second : nullptr;
}

const MixerController::TrackRuntime* MixerController::findRuntime (const juce::String& trackId) const
{
    const auto found = runtimes.find (trackId);
    return found != runtimes.end() ? &found->second : nullptr;
}

// Gives the clip as loaded, before noise reduction and pitch correction, or null as long as there
// is none.
std::shared_ptr<const AudioClip> MixerController::loadedClip (const juce::String& trackId) const
{
    const auto* runtime = findRuntime (trackId);
    return runtime != nullptr && runtime->engineTrack != nullptr ? runtime->engineTrack->clip : nullptr;
}

// The rate is part of the key because a clip is held at one rate; the same path at 44100 and 48000
// Hz makes two entries.
juce::String MixerController::cacheKey (const juce::File& file) const
{
    return file.getFullPathName() + "|" + juce::String (sampleRate, 3);
}

// Puts a fresh runtime in place of any old one, which also drops the kept cleaning result. A bus
// has no file and is ready at once; a track waits in load state 0 until attachClip or a failure
// changes it.
void MixerController::startLoading (const juce::ValueTree& track)
{
    const auto id = Session::getTrackId (track);

    if (Session::isBus (track))
    {
        auto bus = std::make_shared<EngineTrack> (sampleRate);
        pushTrackSettings (track, *bus);
        bus->analysed.store (id == analysedTrackId, std::memory_order_relaxed);
        if (auto* old = runtimeFor (id))
            old->cancelCleaning();
        TrackRuntime fresh;
        fresh.loadState = 1;
        fresh.engineTrack = std::move (bus);
        runtimes[id] = std::move (fresh);
        ++loadChanges;
        pushTrackList();
        return;
    }

    const auto file = Session::getTrackFile (track);
    if (auto* old = runtimeFor (id))
        old->cancelCleaning();
    // The engine keeps its own reference to an older engine track until the
    // next track-list push.
    runtimes[id] = TrackRuntime {};
    ++loadChanges;

    const auto cached = clipCache.find (cacheKey (file));
    if (cached != clipCache.end())
    {
        // The cache holds weak references, so it finds a clip only while something else still owns
        // it. Two tracks naming the same file then share one clip, and an unused one is freed.
        if (auto clip = cached->second.lock())
        {
            attachClip (id, std::move (clip));
            return;
        }
    }

    // The request carries the id and not the tree, so loadFinished looks up whatever track has
    // that id when the result arrives.
    loader.request (file, sampleRate, [this, id] (const AudioFileLoader::Result& result)
                    { loadFinished (id, result); });
}

void MixerController::loadFinished (const juce::String& trackId, const AudioFileLoader::Result& result)
{
    auto* runtime = runtimeFor (trackId);
    // The track may have been removed, or already been given a clip by another result. Only a
    // runtime still waiting takes one.
    if (runtime == nullptr || runtime->loadState != 0)
        return;
    // A load asked for before a rate change ends up here. setSampleRate has already requested the
    // file again at the new rate.
    if (std::abs (result.sampleRate - sampleRate) >= 0.01)
        return;

    // The track may name another file by now: that result is not its audio.
    // It loads what it names instead of waiting for ever.
    const auto track = findTrack (trackId);
    if (track.isValid() && Session::getTrackFile (track) != result.file)
    {
        startLoading (track);
        sendChangeMessage();
        return;
    }

    if (result.clip == nullptr)
    {
        runtime->loadState = 2;
        runtime->loadError = result.error.isNotEmpty() ? result.error : couldNotLoad;
        ++loadChanges;
        sendChangeMessage();
        return;
    }

    clipCache[cacheKey (result.file)] = result.clip;
    attachClip (trackId, result.clip);
}

// The engine track is filled completely before the list is pushed, so its first block already
// plays with the right gain, regions and automation. Cleaning comes last, because updateCleaning
// needs the runtime to hold the clip.
void MixerController::attachClip (const juce::String& trackId, std::shared_ptr<const AudioClip> clip)
{
    const auto track = findTrack (trackId);
    if (! track.isValid() || clip == nullptr)
        return;

    auto engineTrack = std::make_shared<EngineTrack> (std::move (clip));
    pushTrackSettings (track, *engineTrack);
    installRegions (track, *engineTrack);
    pushAutomation (track, *engineTrack);
    engineTrack->analysed.store (trackId == analysedTrackId, std::memory_order_relaxed);

    auto& runtime = runtimes[trackId];
    runtime.loadState = 1;
    runtime.loadError.clear();
    runtime.engineTrack = std::move (engineTrack);
    ++loadChanges;

    pushTrackList();
    sendChangeMessage();
    updateCleaning (trackId, true);
}

//==============================================================================
// Cleaning

std::shared_ptr<const AudioClip> MixerController::reusableClip (const TrackRuntime& runtime, const NoiseReductionSettings& noise,
                                                                const PitchCorrectionSettings& pitch)
{
    // A clip made with noise reduction is no use without it, nor the other way round.
    if (runtime.keptClip == nullptr || runtime.keptNoiseSettings.on != noise.on)
        return {};
    // The noise values matter only while noise reduction is on; when off, differing values do not
    // spoil a match.
    if (noise.on && ! sameNoiseValues (runtime.keptNoiseSettings, noise))
        return {};
    if (samePitch (runtime.keptPitchSettings, pitch))
        return runtime.keptClip;
    // Two corrections that are off count as the same above, so here the kept clip did have pitch
    // correction. Its earlier stage is exactly the noise-reduced audio now wanted.
    if (noise.on && ! pitch.on)
        return runtime.keptClip->noiseReducedStage;
    return {};
}

// Cancels what is under way and then takes one of three ways: both effects off plays the source
// clip, a matching kept result is used at once, and anything else is queued for the timer.
void MixerController::updateCleaning (const juce::String& trackId, bool fromLoad)
{
    keepTicking();
    auto* runtime = runtimeFor (trackId);
    if (runtime == nullptr || runtime->engineTrack == nullptr || runtime->engineTrack->clip == nullptr)
        return;
    auto& engineTrack = *runtime->engineTrack;

    const auto track = findTrack (trackId);
    const auto noise = readNoiseSettings (track);
    const auto pitch = readPitchSettings (track);

    // Done even when no new job will follow, since a late result for the old settings would
    // otherwise replace the clip chosen below.
    runtime->cancelCleaning();
    runtime->cleaningMessage.clear();

    if (! noise.on && ! pitch.on)
    {
        engineTrack.setProcessedClip (engineTrack.clip);
    }
    else if (auto reusable = reusableClip (*runtime, noise, pitch))
    {
        engineTrack.setProcessedClip (std::move (reusable));
    }
    else
    {
        // The engine keeps playing what it plays until the new result arrives.
        runtime->busy = true;
        // Each further change moves the due time on, so a dragged control starts one job after it
        // has rested. After a load there is nothing to wait for and the next tick starts it.
        runtime->dueMs = now() + (fromLoad ? 0.0 : cleaningRestMs);
    }
    sendChangeMessage();
}

// Starts cleaning that has fallen due and reports progress. It also has replaced data released,
// and stops itself when nothing is left to do.
void MixerController::timerCallback()
{
    const double t = now();
    bool anyBusy = false;
    for (auto& entry : runtimes)
    {
        auto& runtime = entry.second;
        // startCleaning may find nothing to do and clear busy, which is why busy is read after it.
        if (runtime.busy && ! runtime.running && t >= runtime.dueMs)
            startCleaning (entry.first, runtime);
        anyBusy = anyBusy || runtime.busy;
    }
    // Sent on each tick with work pending, so that views read the moving progress.
    if (anyBusy)
        sendChangeMessage();

    // Releases on every fifth tick. The timer stops on the eleventh idle tick in a row, and eleven
    // successive ticks contain at least two multiples of five.
    if (++timerTicks % 5 == 0)
        for (auto& entry : runtimes)
            if (entry.second.engineTrack != nullptr)
                entry.second.engineTrack->releaseReplaced();

    // Nothing waits and what was replaced has been let go twice: an idle
    // program wakes for nothing until the next change.
    if (anyBusy)
        idleTicks = 0;
    else if (++idleTicks > 2 * 5)
        stopTimer();
}

// Reads the settings again, because they are what the job has to match, and starts it from the
// furthest stage that still fits.
void MixerController::startCleaning (const juce::String& trackId, TrackRuntime& runtime)
{
    const auto track = findTrack (trackId);
    const auto noise = readNoiseSettings (track);
    const auto pitch = readPitchSettings (track);
    const auto& engineTrack = runtime.engineTrack;
    if ((! noise.on && ! pitch.on) || engineTrack == nullptr || engineTrack->clip == nullptr)
    {
        runtime.busy = false;
        return;
    }

    std::shared_ptr<const AudioClip> reusable;
    // Wider than reusableClip: with the noise values unchanged, a new pitch setting can start from
    // the noise-reduced audio. The kept clip itself is that audio if it was made without pitch
    // correction; otherwise its stored stage is.
    if (noise.on && runtime.keptClip != nullptr && runtime.keptNoiseSettings.on && sameNoiseValues (runtime.keptNoiseSettings, noise))
        reusable = runtime.keptPitchSettings.on ? runtime.keptClip->noiseReducedStage : runtime.keptClip;
    if (reusable != nullptr && ! sameShape (*reusable, *engineTrack->clip))
        reusable.reset();

    // Each run gets its own ticket, so cancelling one job cannot touch a later one. It starts with
    // the generation the request carries.
    runtime.ticket = std::make_shared<NoiseCleaner::Ticket>();
    runtime.ticket->generation.store (runtime.generation, std::memory_order_relaxed);
    runtime.running = true;

    NoiseCleaner::Result request;
    request.trackId = trackId;
    request.generation = runtime.generation;
    // The source goes along so that cleaningFinished can tell whether the track still has the clip
    // the job worked on.
    request.source = engineTrack->clip;
    request.noise = noise;
    request.pitch = pitch;
    // The figures describe the noise stage, so they are passed on when that stage is reused.
    if (reusable != nullptr)
        request.noiseFigures = runtime.noiseFigures;

    auto* job = new NoiseCleaner::Job (&cleaner, std::move (request), std::move (reusable), runtime.ticket,
                                       [this] (const NoiseCleaner::Result& result)
                                       { cleaningFinished (result); });
    // With true the pool deletes the job when it has finished, so nothing here frees it.
    cleaner.getPool().addJob (job, true);
}

// Takes a result only if the track still exists, no newer request or cancel has raised the
// generation, and the source clip is the same. A refused result changes nothing, since busy and
// the ticket may by then belong to a later run.
void MixerController::cleaningFinished (const NoiseCleaner::Result& result)
{
    keepTicking();
    auto* runtime = runtimeFor (result.trackId);
    if (runtime == nullptr || runtime->generation != result.generation || runtime->engineTrack == nullptr || runtime->engineTrack->clip != result.source)
        return;

    runtime->busy = false;
    runtime->running = false;
    runtime->ticket.reset();

    if (result.clip != nullptr)
    {
        runtime->keptClip = result.clip;
        // The settings are kept from the result and not read from the tree, so they describe
        // exactly what this clip was made with.
        runtime->keptNoiseSettings = result.noise;
        runtime->keptPitchSettings = result.pitch;
        runtime->noiseFigures = result.noiseFigures;
        runtime->pitchInfo = result.pitchInfo;
        runtime->cleaningMessage.clear();
        runtime->engineTrack->setProcessedClip (result.clip);
    }
    else
    {
        // After a failure the kept clip and the engine's current sound stay as they are. The
        // message remains until the next updateCleaning clears it.
        runtime->cleaningMessage = result.message.isNotEmpty() ? result.message : cleaningFailed;
    }
    sendChangeMessage();
}

//==============================================================================
// Status

MixerController::NoiseStatus MixerController::getNoiseStatus (const juce::String& trackId) const
{
    NoiseStatus status;
    const auto noise = readNoiseSettings (findTrack (trackId));
    if (! noise.on)
        return status;

    const auto* runtime = findRuntime (trackId);
    // State 1 stands for waiting or working, 2 for done and 3 for failed. With noise reduction off
    // the status keeps its defaults.
    status.state = 1;
    if (runtime == nullptr)
        return status;
    // Failure is tested first, because an older kept clip may still match the settings. The
    // cleaning message is shared, so a failed run shows in both the noise and the pitch status.
    if (runtime->loadState == 2 || runtime->cleaningMessage.isNotEmpty())
    {
        status.state = 3;
        status.message = runtime->loadState == 2 ? loadFailedStatus : runtime->cleaningMessage;
        return status;
    }
    // Compared with the settings in the tree now, so moving a control ends the done state at once.
    // Pitch is not looked at: noise reduction may be done while a new pitch setting is still being
    // worked out.
    if (runtime->keptClip != nullptr && runtime->keptNoiseSettings.on && sameNoiseValues (runtime->keptNoiseSettings, noise))
    {
        status.state = 2;
        status.figures = runtime->noiseFigures;
        return status;
    }
    // Progress exists only for a started job. During the rest time the status keeps its default
    // progress.
    if (runtime->running && runtime->ticket != nullptr)
        status.progress = runtime->ticket->progress.load (std::memory_order_relaxed);
    return status;
}

MixerController::PitchStatus MixerController::getPitchStatus (const juce::String& trackId) const
{
    PitchStatus status;
    const auto track = findTrack (trackId);
    const auto pitch = readPitchSettings (track);
    if (! pitch.on)
        return status;

    const auto* runtime = findRuntime (trackId);
    status.state = 1;
    if (runtime == nullptr)
        return status;
    if (runtime->loadState == 2 || runtime->cleaningMessage.isNotEmpty())
    {
        status.state = 3;
        status.message = runtime->loadState == 2 ? loadFailedStatus : runtime->cleaningMessage;
        return status;
    }
    // Stricter than the noise status: the kept clip must match both noise and pitch, since a
    // change of the noise values means the pitch stage has to run again too.
    if (! runtime->busy && runtime->keptClip != nullptr && reusableClip (*runtime, readNoiseSettings (track), pitch) == runtime->keptClip)
    {
        status.state = 2;
        status.info = runtime->pitchInfo;
        return status;
    }
    if (runtime->running && runtime->ticket != nullptr)
        status.progress = runtime->ticket->progress.load (std::memory_order_relaxed);
    return status;
}

void MixerController::setHearRemoved (const juce::String& trackId, bool on)
{
    if (auto* runtime = runtimeFor (trackId))
        if (runtime->engineTrack != nullptr)
            runtime->engineTrack->hearRemoved.store (on, std::memory_order_relaxed);
}

// The id is remembered, so a track that loads later gets its flag in attachClip or startLoading.
// The loop also clears the flag on the track that had it before.
void MixerController::setAnalysedTrack (const juce::String& trackId)
{
    analysedTrackId = trackId;
    for (auto& entry : runtimes)
        if (entry.second.engineTrack != nullptr)
            entry.second.engineTrack->analysed.store (entry.first == trackId, std::memory_order_relaxed);
}
