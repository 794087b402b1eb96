/*
 * Runs a recording from the choice of input to the finished track, and keeps the settings for
 * correction, metronome and monitoring. startRecording opens the input named in the settings, and
 * beginTake then checks ports, folder and disk space, notes latency, correction and playhead, and
 * starts the recorder. While the ports of a newly opened device are still coming on, beginTake
 * returns with waitingForPorts set, and checkWaitingTake has to be called again until the take
 * starts or is given up. stopRecording collects the written take, shifts it by the values noted at
 * the start, and adds it as a track or, with a recordAgainTarget, puts it into an existing one.
 * That target and the noted values must therefore stay unchanged while recording is true.
 */
#include "recording/RecordController.h"

#include "engine/MixerEngine.h"
#include "model/Grid.h"
#include "model/Identifiers.h"
#include "model/Pieces.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "platform/AudioFormats.h"
#include "platform/DiskSpace.h"
#include "recording/TakeJoin.h"
#include "recording/TakeRecovery.h"
#include "ui/Translation.h"

#include <algorithm>
#include <cmath>
#include <ctime>

using translation::tr;
using translation::trf;

namespace
{
constexpr juce::int64 leastFreeToStart = 314572800; // 300 MiB
// Five seconds short of the 60 minutes named in the message. useTakeForPart holds the old audio
// plus the whole take against it.
constexpr double longestTrackSeconds = 3595.0;
// The device key follows directly, so an entry reads like "recordCorrection Mic -> Speakers". With
// a different prefix, corrections already stored would no longer be found.
const juce::String correctionPrefix = "recordCorrection ";

// 10^(dB / 20) in single precision; nothing at -100 dB or below.
float gainOfDb (double db)
{
    // 0 dB gives 1 and -20 dB gives 0.1. Without this cut-off -100 dB would still give 0.00001
    // instead of true silence.
    if (db <= -100.0)
        return 0.0f;
    return std::max (0.0f, std::pow (10.0f, (float) db / 20.0f));
}

// A settings value as a finite double, else the default.
double readSetting (const juce::PropertiesFile& settings, const juce::String& key, double defaultValue)
{
    if (! settings.containsKey (key))
        return defaultValue;
    return props::toDouble (settings.getValue (key), defaultValue);
}

juce::String joined (const juce::StringArray& messages) { return messages.joinIntoString ("\n\n"); }

// A reason without a text here, such as writeFailed, gives an empty string. stopRecording words
// that one itself, because a full disk reported by the take goes before it.
juce::String reasonText (int reason)
{
    switch (reason)
    {
        case RecordController::StopReason::deviceChanged:
            return tr ("The audio device stopped (was it unplugged, changed in the sound settings, or did the sound server "
                       "stop?), so the recording stopped there.");
        case RecordController::StopReason::inputStopped:
            return tr ("No more sound arrived from the audio device, so the recording stopped there.");
        case RecordController::StopReason::lengthLimit:
            return tr ("A recording can be up to 60 minutes long, so it stopped there.");
        case RecordController::StopReason::diskFull:
            return tr ("The disk is almost full, so the recording stopped there.");
        case RecordController::StopReason::songStopped:
            return tr ("The song stopped playing, so the recording stopped there.");
        case RecordController::StopReason::fileLost:
            return tr ("The file of the recording (or its folder) was deleted while recording, so the recording stopped there.");
        default:
            return {};
    }
}
} // namespace

// The key names the settings entry of a correction and is stored with each added track, where
// beginTake compares it for equality. A change to its form would cut existing tracks and settings
// off from their corrections.
juce::String makeDeviceKey (const juce::String& inputName, const juce::String& outputName)
{
    return inputName.trim() + " -> " + outputName.trim();
}

// Takes the text from the first "(" to the last ")", so inner brackets survive: "Mic (USB (2))"
// gives "usb (2)".
juce::String deviceHardwarePart (const juce::String& name)
{
    const int open = name.indexOfChar ('(');
    const int close = name.lastIndexOfChar (')');
    // Covers a missing bracket (-1), a ")" before the "(" and an empty pair "()".
    if (open < 0 || close <= open + 1)
        return {};
    return name.substring (open + 1, close).trim().toLowerCase();
}

// Only picks a free name and creates nothing. A second take within the same second gets " (2)"
// before the extension, the next one " (3)".
juce::File makeTakeFile (const juce::File& folder, juce::int64 millisecondsSinceEpoch, const juce::String& name)
{
    const auto base = name + " " + juce::Time (millisecondsSinceEpoch).formatted ("%Y-%m-%d %H-%M-%S");
    auto file = folder.getChildFile (base + ".wav");
    // Without a folder there is nothing to look for clashes in, so the plain name is returned.
    if (folder.getFullPathName().isEmpty())
        return file;
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (base + " (" + juce::String (n) + ").wav");
    return file;
}

// Gives null when the file cannot be opened or is not readable as WAV; callers must check for it.
std::unique_ptr<juce::AudioFormatReader> openWavReader (const juce::File& file)
{
    // A take cut off by a crash reads by the data it holds.
    auto stream = audioformats::openRegularFile (file);
    if (stream == nullptr)
        return {};
    juce::WavAudioFormat wav;
    // The reader owns the stream only when it is made; on failure it stays ours.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.get(), false));
    // From here the reader deletes the stream. Keeping it in the unique_ptr as well would delete
    // it twice.
    if (reader != nullptr)
        stream.release();
    return reader;
}

// Takes of a saved project go next to its file, those of an unsaved one below the documents
// folder. The result may be empty, which beginTake treats as a folder that could not be made.
juce::File recordingsFolderFor (const juce::File& projectFile)
{
    if (projectFile != juce::File())
        return projectFile.getSiblingFile ("Recordings");
    // The XDG documents folder, else ~/Documents even while it does not exist.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // A documents folder that is not a path from the root, or is the root itself, is refused, so
    // that no folder is made in an unexpected place.
    if (! documents.getFullPathName().startsWithChar ('/') || documents == juce::File ("/"))
        return {};
    return documents.getChildFile ("Tarvellin").getChildFile ("Recordings");
}

// Moves a take back by the time its sound spent in the devices. At 48000 Hz, a start of 48000 with
// -10 ms correction, latency 1000 and output delay 500 gives 48000 - 480 - 1000 - 500 = 46020.
// With a start of 0 the sum is -1980: the take then sits at 0 and its first 1980 frames are
// skipped.
TakePlacement placeTake (juce::int64 startSample, double correctionMs, double rate, juce::int64 latencySamples,
                         juce::int64 outputDelay, juce::int64 frames)
{
    const auto correction = (juce::int64) std::llrint (correctionMs * 0.001 * rate);
    const juce::int64 s = startSample + correction - latencySamples - outputDelay;
    TakePlacement p;
    p.start = std::max<juce::int64> (s, 0);
    p.skip = s < 0 ? -s : 0;
    p.length = std::max<juce::int64> (frames - p.skip, 0);
    // The skip took up the whole take. Callers recognise this by the length of 0, so start and
    // skip carry no meaning then.
    if (p.length == 0)
        p.start = p.skip = 0;
    return p;
}

// Finds the lowest free number, ignoring case and outer spaces: with "Recording 1" and "recording
// 3" present the result is "Recording 2".
juce::String nextRecordingName (const juce::ValueTree& sessionTree)
{
    juce::StringArray names;
    for (const auto& child : sessionTree)
        names.add (child.getProperty (ids::name).toString().trim());
    for (int n = 1;; ++n)
    {
        const auto candidate = "Recording " + juce::String (n);
        if (! names.contains (candidate, true))
            return candidate;
    }
}

//==============================================================================
RecordController::RecordController (juce::AudioDeviceManager& d, MixerEngine& e, Session& s, juce::PropertiesFile& p)
    : deviceManager (d)
    , engine (e)
    , session (s)
    , settings (p)
    , freeSpace (diskspace::bytesFree)
    , millisecondCounter (juce::Time::getMillisecondCounter)
    , currentTimeMillis (juce::Time::currentTimeMillis)
{
    // Points the level metering at the stored input from the outset; no device is opened here.
    if (const auto [name, channel, stereo] = chosenInput(); name.isNotEmpty())
        meterInput (channel, stereo);
}

// The monitor is silenced first. A take still running is closed without the checks, messages and
// callbacks of stopRecording, and no track is added for it.
RecordController::~RecordController()
{
    engine.monitor.targetGain.exchange (0.0f);
    if (recording)
    {
        // Dropped as it is: the file keeps what was written.
        recording = false;
        engine.recorder.stop();
        engine.recording.exchange (false);
    }
}

// Describes the running take with the values stopRecording would place it by, so that it can be
// placed later from its file alone. Gives an invalid tree when nothing is being recorded.
juce::ValueTree RecordController::takeInProgress() const
{
    if (! recording)
        return {};
    takerecovery::Description t;
    t.file = takeFile.getFullPathName();
    t.recordedWith = deviceKey;
    t.sampleRate = sampleRate;
    t.correctionMs = correctionMs;
    t.latencySamples = latencySamples;
    // Until the first sample is written, where it will be: the playhead
    // the take starts from.
    const auto started = engine.recorder.getStartPosition();
    // The recorder's start position is negative until the first sample. Until then a playhead at
    // 2.5 s and 48000 Hz stands in as sample 120000.
    t.startSample = started >= 0 ? started : (juce::int64) std::llround (playheadAtStart * sampleRate);
    // The output delay belongs to the moment the take began; before that the engine's current
    // value is the best estimate.
    t.outputDelay = started >= 0 ? engine.recorder.getStartLatency() : engine.outputLatency.load();
    return takerecovery::toTree (t);
}

void RecordController::reportProblem (const juce::String& title, const juce::String& message, bool offerWindowsSettings)
{
    if (onProblem)
        onProblem (title, message, offerWindowsSettings);
}

// Puts all messages of one take into a single report, with blank lines between them. An empty list
// reports nothing, so a take that went well ends without a message.
void RecordController::reportMessages (const juce::String& title, const juce::StringArray& messages)
{
    if (! messages.isEmpty())
        reportProblem (title, joined (messages), false);
}

// Looks the track up by id on each call, so a renamed track shows its new name and a deleted one
// gives an empty string.
juce::String RecordController::getRecordAgainTrackName() const
{
    if (recordAgainTarget.trackId.isEmpty())
        return {};
    for (const auto& child : session.tree)
        if (child.getProperty (ids::id).toString() == recordAgainTarget.trackId)
            return child.getProperty (ids::name).toString();
    return {};
}

// Arming does not make the input audible by itself: applyMonitoring also wants monitoring switched
// on and a live input.
void RecordController::setArmed (bool on)
{
    armed = on;
    applyMonitoring();
}

// Ignored during a take, because stopRecording uses the target to decide where that take goes.
void RecordController::setRecordAgainTarget (const RecordAgainTarget& target)
{
    if (! recording)
        recordAgainTarget = target;
}

// Reports a stall once the frame count has stood still for more than stallMs. The count-in counts
// as progress, since the frame count may rest during it. The unsigned difference stays right when
// the millisecond counter wraps: from 0xFFFFFFF0 to 16 is 32 ms.
bool RecordController::inputStalledFor (juce::int64 framesHandled, bool countingIn, juce::uint32 now, juce::uint32 stallMs)
{
    if (framesHandled == lastSampleCount && ! countingIn)
        return (juce::uint32) (now - lastProgressTick) > stallMs;
    lastSampleCount = framesHandled;
    lastProgressTick = now;
    return false;
}

// Asking has an effect: a true answer restarts the interval, so the caller has to do the check
// then. Exactly intervalMs is not yet due.
bool RecordController::diskCheckDue (juce::uint32 now, juce::uint32 intervalMs)
{
    if ((juce::uint32) (now - lastDiskCheckTick) <= intervalMs)
        return false;
    lastDiskCheckTick = now;
    return true;
}

bool RecordController::recordAgainPartOver (double position) const
{
    // Without a target there is no part that could end, and without a rate the lag below cannot be
    // worked out.
    if (recordAgainTarget.trackId.isEmpty() || ! (sampleRate > 0.0))
        return false;
    // The take runs on by the time its sound takes to come back in.
    const double lag = std::max ((double) (latencySamples + engine.outputLatency.load()) / sampleRate - correctionMs * 0.001, 0.0);
    // One second of sound is kept beyond the part. With 1440 samples of latency at 48000 Hz (0.03
    // s) and a correction of -20 ms the lag is 0.05 s, so a part ending at 10 s is over at 11.05
    // s.
    return position >= recordAgainTarget.end + 1.0 + lag;
}

void RecordController::clearRecordAgainTarget()
{
    if (! recording)
        recordAgainTarget = {};
}

//==============================================================================
// Devices and inputs

bool RecordController::isInputActive (const juce::String& deviceName, int channel, bool stereo) const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return false;
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    deviceManager.getAudioDeviceSetup (setup);
    if (setup.inputDeviceName != deviceName)
        return false;

    // Other inputs may be on as well (a sound server keeps every input that
    // something is connected to on); the chosen ones must be.
    const int c = std::max (channel, 0);
    const auto active = device->getActiveInputChannels();
    // A bit beyond the device's channels reads as off, so no range check is needed.
    return active[c] && (! stereo || active[c + 1]);
}

// Returns an empty string on success, else a message for the user. The old setup is kept so that a
// failed change can be taken back.
juce::String RecordController::setInput (const juce::String& deviceName, int channel, bool stereo)
{
    if (deviceName.isEmpty())
        return tr ("No microphone was chosen.");
    if (recording)
        return tr ("Not while recording.");
    meterInput (channel, stereo);

    juce::AudioDeviceManager::AudioDeviceSetup oldSetup;
    deviceManager.getAudioDeviceSetup (oldSetup);
    // Starting from the current setup leaves the output, sample rate and buffer size as they are;
    // only the input fields change.
    auto setup = oldSetup;
    setup.inputDeviceName = deviceName;
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    // Exactly the chosen channels are asked for: channel 2 in stereo sets bits 2 and 3.
    setup.inputChannels.setRange (std::max (channel, 0), stereo ? 2 : 1, true);

    auto error = deviceManager.setAudioDeviceSetup (setup, true);
    // A sound server connects the ports a moment after the device opens (on
    // a busy machine well after): a chosen channel that the device has is
    // no error while it is not on yet; the input check waits for it.
    auto* device = deviceManager.getCurrentAudioDevice();
    // Counts up to the last channel needed: channel 1 in stereo needs a device with at least 3
    // inputs.
    const int channelsNeeded = std::max (channel, 0) + (stereo ? 2 : 1);
    if (error.isEmpty() && ! isInputActive (deviceName, channel, stereo) && (device == nullptr || device->getInputChannelNames().size() < channelsNeeded))
        error = tr ("This microphone does not have that input.");

    if (error.isNotEmpty())
    {
        juce::AudioDeviceManager::AudioDeviceSetup now;
        deviceManager.getAudioDeviceSetup (now);
        // Goes back only when the attempt changed the setup or left no device open; otherwise the
        // old device is still running and is not reopened.
        if (now != oldSetup || deviceManager.getCurrentAudioDevice() == nullptr)
            deviceManager.setAudioDeviceSetup (oldSetup, true);
    }
    else if (setup != oldSetup)
    {
        // Tells the next beginTake to wait for the ports. The outputs that were on before are
        // remembered as well, since reopening the device drops their connections too.
        portsAwaited = true;
        outputsAwaited = oldSetup.outputChannels;
    }
    // Needed after success and failure alike, because either way the device may have been reopened
    // and its active inputs may differ.
    applyMonitoring();
    return error;
}

void RecordController::meterInput (int channel, bool stereo) { engine.recorder.meterInput (channel, stereo); }

// Counts the inputs the device offers, whether on or off; 0 when no input is chosen, even if the
// device has some.
int RecordController::getInputChannelCount() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return 0;
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    deviceManager.getAudioDeviceSetup (setup);
    return setup.inputDeviceName.isEmpty() ? 0 : device->getInputChannelNames().size();
}

juce::String RecordController::getInputDeviceName() const
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    deviceManager.getAudioDeviceSetup (setup);
    // The manager can still name an input while no device is open; that name is not passed on.
    return deviceManager.getCurrentAudioDevice() == nullptr ? juce::String() : setup.inputDeviceName;
}

juce::String RecordController::getOutputDeviceName() const
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    deviceManager.getAudioDeviceSetup (setup);
    return setup.outputDeviceName;
}

//==============================================================================
// Settings

double RecordController::getCorrectionMs (const juce::String& key) const
{
    if (key.isEmpty())
        return 0.0;
    // The limit is applied on reading as well, so a settings file changed by hand cannot shift
    // takes further than 2 seconds.
    return juce::jlimit (-2000.0, 2000.0, readSetting (settings, correctionPrefix + key, 0.0));
}

void RecordController::setCorrectionMs (const juce::String& key, double ms)
{
    if (key.isEmpty() || ! std::isfinite (ms))
        return;
    // Rounds to thousandths of a millisecond: 12.34567 becomes 12.346.
    const double v = juce::jlimit (-2000.0, 2000.0, std::round (ms * 1000.0) / 1000.0);
    // Zero is also what getCorrectionMs gives for a missing entry, so it is stored by removing the
    // entry.
    if (std::abs (v) < 0.0005)
        settings.removeValue (correctionPrefix + key);
    else
        settings.setValue (correctionPrefix + key, v);
}

bool RecordController::getMetronomeOn() const { return settings.getBoolValue ("metronomeOn", false); }

void RecordController::setMetronomeOn (bool on)
{
    // Stored first, because applyMetronome reads the switch back from the settings.
    settings.setValue ("metronomeOn", on);
    applyMetronome();
}

double RecordController::getMetronomeVolumeDb() const
{
    return juce::jlimit (-24.0, 6.0, readSetting (settings, "metronomeVolumeDb", 0.0));
}

int RecordController::getCountInBars() const { return std::clamp (settings.getIntValue ("countInBars", 0), 0, 2); }

void RecordController::setCountInBars (int bars) { settings.setValue ("countInBars", std::clamp (bars, 0, 2)); }

// Hands the grid and the metronome settings to the engine. It must run again after a change to
// either; beginTake calls it before each take.
void RecordController::applyMetronome()
{
    const auto grid = readGridSettings (session.tree);
    // A tempo that is not finite becomes 120. The lower limit also keeps the count-in length in
    // beginTake from being divided by zero.
    const double tempo = juce::jlimit (20.0, 300.0, std::isfinite (grid.bpm) ? grid.bpm : 120.0);
    const double offset = std::isfinite (grid.offset) && grid.offset > 0.0 ? grid.offset : 0.0;
    engine.metronome.tempo.exchange (tempo);
    engine.metronome.offsetSeconds.exchange (offset);
    engine.metronome.on.exchange (getMetronomeOn());
    engine.metronome.gain.exchange (gainOfDb (getMetronomeVolumeDb()));
}

void RecordController::setMonitorOn (bool on)
{
    settings.setValue ("monitorOn", on);
    applyMonitoring();
}

// Works out the monitor gain anew from the settings, the recording and armed flags and the device.
// It has to be called after each change to one of these, and after the flag is set, not before.
void RecordController::applyMonitoring()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const bool inputLive = device != nullptr && device->getActiveInputChannels().countNumberOfSetBits() > 0;

    engine.monitor.targetSend.exchange (settings.getBoolValue ("monitorReverb", true) ? 0.25f : 0.0f);

    float gain = 0.0f;
    // The input is heard only with monitoring on, a take running or armed, and at least one active
    // input channel; otherwise the gain stays 0.
    if (settings.getBoolValue ("monitorOn", false) && (recording || armed) && inputLive)
        gain = gainOfDb (juce::jlimit (-24.0, 12.0, readSetting (settings, "monitorVolumeDb", 0.0)));
    engine.monitor.targetGain.exchange (gain);
}

void RecordController::openMicrophonePrivacySettings() {}

//==============================================================================
// Starting a take

void RecordController::recordNewTake()
{
    if (recording)
        return;
    // Dropping the target is what makes this a new track. startRecording called directly keeps it
    // and records the part again.
    recordAgainTarget = {};
    startRecording();
}

void RecordController::failStart (const juce::String& title, const juce::String& message)
{
    // A target left behind would turn the next start into a recording over that part.
    recordAgainTarget = {};
    reportProblem (title, message, false);
}

// Goes on with the target already set, if there is one. It may return without a running take:
// after an error, after asking for the set-up, or while waiting for ports.
void RecordController::startRecording()
{
    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        failStart (tr ("No audio device"),
                   tr ("Tarvellin has no audio device to play and record with. Check that speakers or headphones are connected, then try again."));
        return;
    }

    const auto [name, channel, stereo] = chosenInput();

    // The set-up dialog shows its own errors; the target stays for the take it starts.
    if (name.isEmpty())
    {
        if (onNeedsSetup)
            onNeedsSetup();
        return;
    }
    // setInput runs only when the chosen input is not on yet, so a device that already works is
    // not reopened before a take.
    if (isInputActive (name, channel, stereo) || setInput (name, channel, stereo).isEmpty())
        beginTake();
    else if (onNeedsSetup)
        onNeedsSetup();
}

// This counter wraps after about 49 days, so times are compared by unsigned differences, not by
// which is larger.
juce::uint32 RecordController::now() const { return millisecondCounter ? millisecondCounter() : juce::Time::getMillisecondCounter(); }

RecordController::ChosenInput RecordController::chosenInput() const
{
    return { settings.getValue ("recordInput", {}), std::max (settings.getIntValue ("recordChannel", 0), 0),
             settings.getBoolValue ("recordStereo", false) };
}

// True once the chosen input and each output that was on before the last change of input are
// active. With no outputs awaited only the input counts.
bool RecordController::portsOn (juce::AudioIODevice& device) const
{
    const auto [name, channel, stereo] = chosenInput();
    if (name.isNotEmpty() && ! isInputActive (name, channel, stereo))
        return false;
    const auto outputs = device.getActiveOutputChannels();
    for (int i = outputsAwaited.findNextSetBit (0); i >= 0; i = outputsAwaited.findNextSetBit (i + 1))
        if (! outputs[i])
            return false;
    return true;
}

// Meant to be called repeatedly while a take waits. beginTake starts it, gives it up or leaves it
// waiting, so the flag is tested again before the nudge.
void RecordController::checkWaitingTake()
{
    if (! waitingForPorts)
        return;
    beginTake();
    // The framework's JACK device may have missed a connection for good.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (waitingForPorts && device != nullptr && device->getTypeName() == "JACK" && now() - lastNudgeTick >= jackNudgeIntervalMs)
    {
        lastNudgeTick = now();
        jackNudge.nudge();
    }
}

// portsAwaited stays set, so the next start waits for the ports again if they are still off.
void RecordController::cancelWaitingTake()
{
    if (! waitingForPorts)
        return;
    waitingForPorts = false;
    recordAgainTarget = {};
}

void RecordController::beginTake()
{
    // A second start would clear the engine's flags under the running take.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || recording)
    {
        waitingForPorts = false;
        return;
    }
    if (portsAwaited && ! portsOn (*device))
    {
        if (! waitingForPorts)
        {
            // Stamped on the first attempt only; the repeated calls from checkWaitingTake measure
            // their wait from here.
            waitingForPorts = true;
            waitStartedAt = now();
        }
        if (now() - waitStartedAt <= portWaitMs)
            return;
        // Waited long enough: the take starts with what is on, or the
        // set-up page says what is missing.
    }
    // Both flags are cleared before the checks below, so a start that fails there is not tried
    // again by checkWaitingTake.
    waitingForPorts = false;
    portsAwaited = false;

    const double rate = device->getCurrentSampleRate();
    const auto active = device->getActiveInputChannels();
    // Used when no input is named in the settings or the chosen one is still off: the first one or
    // two active channels are recorded.
    int inputs = juce::jlimit (0, 2, active.countNumberOfSetBits());
    // The chosen input among those on: the device hands over only the
    // active channels, in order.
    int firstInput = 0;
    const auto [chosenName, chosenChannel, chosenStereo] = chosenInput();
    if (chosenName.isNotEmpty() && isInputActive (chosenName, chosenChannel, chosenStereo))
    {
        // Counts the active channels before the chosen one. With channels 0 and 2 on and channel 2
        // chosen, the recorder must read index 1.
        for (int i = 0; i < chosenChannel; ++i)
            firstInput += active[i] ? 1 : 0;
        inputs = chosenStereo ? 2 : 1;
    }
    // Written as a negation so that a rate that is not a number is caught as well. The target is
    // kept for the take the set-up may start.
    if (! (rate > 0.0) || inputs == 0)
    {
        if (onNeedsSetup)
            onNeedsSetup();
        return;
    }

    recordingsFolder = recordingsFolderFor (session.file);
    if (recordingsFolder == juce::File() || ! recordingsFolder.createDirectory().wasOk())
    {
        failStart (tr ("The recording could not start"),
                   trf ("The folder for recordings could not be made:\n%1", { recordingsFolder.getFullPathName() }));
        return;
    }

    // A full volume (0 bytes) is refused too; only a volume that cannot be asked passes unchecked.
    const auto free = freeSpace ? freeSpace (recordingsFolder) : diskspace::unknown;
    // Exactly 300 MiB is still enough.
    if (free >= 0 && free < leastFreeToStart)
    {
        failStart (tr ("Not enough disk space"),
                   trf ("There is only %1 free on the disk where the recordings go (%2). Free up some space and try again.",
                        { juce::File::descriptionOfSizeInBytes (free), recordingsFolder.getFullPathName() }));
        return;
    }

    const bool recordsAgain = recordAgainTarget.trackId.isNotEmpty();
    if (recordsAgain)
    {
        // Recording a part again begins from a stopped transport, which also lets the count-in
        // below apply. A part at 10 s plays from 7 s, one at 2 s from 0.
        if (transport.isPlaying())
            transport.stop();
        // A lead-in of 3 seconds before the part.
        transport.seek (std::max (recordAgainTarget.start - 3.0, 0.0));
    }
    else if (! transport.isPlaying())
    {
        const double engineRate = engine.sampleRate.load();
        const double length = engineRate > 0.0 ? (double) engine.songLength.load() / engineRate : 0.0;
        // A playhead within 10 ms of the song's end would leave nothing to play, so the take
        // starts from the beginning.
        if (length > 0.0 && transport.position() >= length - 0.01)
            transport.seek (0.0);
    }
    // Read after the seeks above, as this is where the take begins and where stopRecording puts
    // the playhead back.
    playheadAtStart = transport.position();

    // Fixed for the whole take. A negative value from the driver counts as 0, since it would move
    // the take the wrong way.
    latencySamples = (juce::int64) std::max (device->getInputLatencyInSamples(), 0) + (juce::int64) std::max (device->getOutputLatencyInSamples(), 0);
    xrunsAtStart = device->getXRunCount();
    // Serves only for comparison in addWarnings and is never dereferenced, so it may outlive the
    // device.
    deviceAtStart = device;
    sampleRate = rate;

    const auto inputName = getInputDeviceName();
    deviceKey = inputName.isNotEmpty() ? makeDeviceKey (inputName, getOutputDeviceName()) : juce::String();
    correctionMs = getCorrectionMs (deviceKey);

    if (recordsAgain)
    {
        // The same devices as the take that made the track: its correction
        // plus the shift the user gave the track since.
        const auto track = session.findTrack (recordAgainTarget.trackId);
        // A recorded correction of 20 ms and a later shift of 0.015 s give 35 ms, so the new part
        // lines up with the track as it sounds now. Other devices have other delays, so then the
        // stored correction for the device key is used.
        if (track.isValid() && deviceKey.isNotEmpty() && track.getProperty (ids::recordedWith).toString() == deviceKey)
        {
            const double l = props::readDouble (track, ids::recordCorrection, 0.0) + getTimingShift (track) * 1000.0;
            // Twice the usual limit, because two values are added. The sum applies to this take
            // and is not written to the settings.
            if (std::isfinite (l))
                correctionMs = juce::jlimit (-4000.0, 4000.0, l);
        }
    }

    applyMetronome();

    const int bars = getCountInBars();
    if (bars > 0 && ! transport.isPlaying())
    {
        const double r = engine.metronome.sampleRate.load();
        const double t = engine.metronome.tempo.load();
        // A bar counts as four beats: 2 bars at 120 bpm and 48000 Hz are 2 * 4 * 48000 * 60 / 120
        // = 192000 frames, or 4 seconds.
        const auto n = (juce::int64) std::llrint (bars * 4 * r * 60.0 / t);
        if (n > 0)
        {
            transport.seek (playheadAtStart);
            engine.countInRemaining.exchange (n);
        }
    }

    engine.recording.exchange (true);

    const auto file = makeTakeFile (recordingsFolder, currentTimeMillis ? currentTimeMillis() : juce::Time::currentTimeMillis(),
                                    "Recording");
    // firstInput is an index among the active channels, not the device's channel number. A text
    // returned here means that no take is running.
    if (engine.recorder.start (file, sampleRate, inputs, firstInput).isNotEmpty())
    {
        // Both were set in expectation of a take and have to be taken back, else the engine would
        // go on as if one were running.
        engine.recording.exchange (false);
        engine.countInRemaining.exchange (0);
        failStart (tr ("The recording could not start"),
                   trf ("The file for the recording could not be made in this folder:\n%1", { recordingsFolder.getFullPathName() }));
        return;
    }

    // Set only after the recorder has started, and before applyMonitoring, which reads it.
    recording = true;
    takeFile = file;
    applyMonitoring();
    // Both intervals start now; left at older values they could report a stall or a due disk check
    // at once.
    lastDiskCheckTick = lastProgressTick = now();
    if (recordsAgain && onRecordAgainStarted)
        onRecordAgainStarted (recordAgainTarget.trackId, recordAgainTarget.start, recordAgainTarget.end);
    lastSampleCount = 0;
    // The recorder is already running when the playhead starts to move, so the beginning is not
    // missed.
    if (! transport.isPlaying())
        transport.play();
    // The same callback also runs at the end of stopRecording, so it tells of a take's start as
    // well as its end.
    if (onStopped)
        onStopped();
}

//==============================================================================
// Stopping a take

void RecordController::stopRecording (int reason)
{
    if (! recording)
        return;

    // Cleared first: a second call, for instance from a callback below, returns at once, and
    // applyMonitoring already sees the take as over.
    recording = false;
    applyMonitoring();

    const auto take = engine.recorder.stop();
    takeFile = juce::File();

    transport.stop();
    engine.recording.exchange (false);
    transport.seek (playheadAtStart);

    // Copied because the target is cleared before onRecordAgainFinished gets the id.
    const auto againId = recordAgainTarget.trackId;

    juce::StringArray messages;
    if (const auto text = reasonText (reason); text.isNotEmpty())
        messages.add (text);
    if (take.diskFull)
        messages.add (tr ("The disk is full, so the recording stopped there. Everything recorded until then was kept."));
    else if (reason == StopReason::writeFailed)
        messages.add (tr ("The recording could not be written to the disk any more, so it stopped there. Everything written until then was kept."));
    if (take.fate == RecordingWriter::FileFate::madeAgain)
        messages.add (tr ("The recording was saved again in its place from what Tarvellin still had open."));

    const double rate = take.sampleRate > 0.0 ? take.sampleRate : sampleRate;
    const auto deleteTake = [&take]
    {
        if (take.file != juce::File())
            take.file.deleteFile();
    };

    // Called on the spot so that each early return ends only the handling of the take. The
    // clearing of the target and the callbacks after it run in every case.
    [&]
    {
        // Tested before the length and the peak, since those would delete or judge a file that is
        // no longer there.
        if (take.fate == RecordingWriter::FileFate::lost || (take.began && ! take.file.existsAsFile()))
        {
            messages.add (trf ("The file of the recording was deleted and could not be made again, so this take is lost:\n%1",
                               { take.file.getFullPathName() }));
            reportMessages (tr ("The recording was lost"), messages);
            return;
        }
        // Less than half a second (24000 frames at 48000 Hz) counts as a slip and is deleted. If
        // the stop had no message of its own, nothing is reported.
        if (! take.began || ! (rate > 0.0) || (double) take.framesWritten < 0.5 * rate)
        {
            deleteTake();
            reportMessages (tr ("Recording stopped"), messages);
            return;
        }

        // Only a take of pure zeros ends here. A very quiet one is kept, and addWarnings remarks
        // on it.
        if (take.peak <= 0.0f)
        {
            deleteTake();
            reportProblem (tr ("No sound was recorded"),
                           tr ("Nothing came in from the microphone: the recording was completely silent, so no track was added.\n\n"
                               "The microphone may be muted or its level turned all the way down. In the sound settings of your "
                               "desktop (or in pavucontrol or alsamixer), check that this microphone is the input in use, that it "
                               "is not muted and that its level is up."),
                           true);
            return;
        }

        juce::int64 frames = 0;
        bool cameBackShort = take.error.isNotEmpty();
        {
            // The braces close the reader before the code below deletes or reopens the file.
            auto reader = openWavReader (take.file);
            if (reader == nullptr)
            {
                reportProblem (tr ("The recording could not be read back"),
                               trf ("The file was kept here:\n%1", { take.file.getFullPathName() }), false);
                return;
            }
            // The smaller count wins, so the track never reaches past what the file really holds.
            frames = std::min<juce::int64> (reader->lengthInSamples, take.framesWritten);
            cameBackShort = cameBackShort || reader->lengthInSamples < take.framesWritten;
        }

        const auto placement = placeTake (take.startPosition, correctionMs, rate, latencySamples, take.latency, frames);

        // Everything before the song's start: kept on disk rather than lost.
        if (placement.length == 0)
        {
            messages.add (trf ("The whole take lies before the start of the song (after the timing correction), so no track was added. The file was kept here:\n%1",
                               { take.file.getFullPathName() }));
            reportMessages (tr ("The recording was not added"), messages);
            return;
        }

        if (againId.isNotEmpty())
        {
            // Besides the two outcomes handled here there is addAsTrack, which falls through, so a
            // take that cannot go into its part still becomes a track.
            const int outcome = useTakeForPart (rate, take, placement, messages);
            if (outcome == RecordAgainOutcome::nothingRecorded)
            {
                reportMessages (tr ("Nothing was recorded again"), messages);
                return;
            }
            if (outcome == RecordAgainOutcome::done)
            {
                addWarnings (take, cameBackShort, messages);
                reportMessages (tr ("Part recorded again"), messages);
                return;
            }
        }

        addAsNewTrack (rate, take, placement);
        addWarnings (take, cameBackShort, messages);
        reportMessages (tr ("Recording added"), messages);
    }();

    // Cleared after useTakeForPart has read it but before the callbacks, so a target set by one of
    // them is kept.
    recordAgainTarget = {};
    if (againId.isNotEmpty() && onRecordAgainFinished)
        onRecordAgainFinished (againId);
    if (onStopped)
        onStopped();
}

// Turns the placement from samples into seconds: where the track starts, how much of the file is
// skipped, and how long it plays.
void RecordController::addAsNewTrack (double rate, const RecordingWriter::Take& take, const TakePlacement& placement)
{
    auto track = session.addRecordedTrack (take.file.getFullPathName(), nextRecordingName (session.tree),
                                           (double) placement.start / rate, (double) placement.skip / rate,
                                           (double) placement.length / rate);
    // Not undo steps of their own: they leave with the track when "Record" is undone.
    track.setProperty (ids::recordedWith, deviceKey, nullptr);
    // Kept with the track so that beginTake can use the same correction when a part of it is
    // recorded again.
    track.setProperty (ids::recordCorrection, correctionMs, nullptr);
    if (onTakeAdded)
        onTakeAdded (Session::getTrackId (track));
}

void RecordController::addWarnings (const RecordingWriter::Take& take, bool cameBackShort, juce::StringArray& messages) const
{
    // One or two clips pass without a warning. The peak of 0.003 below is about -50 dBFS.
    if (take.clipCount >= 3)
        messages.add (tr ("Some parts were too loud and are distorted (clipped). Turn the microphone level down a little (in the sound settings of your desktop or on the audio interface) and record again."));
    else if (take.peak < 0.003f)
        messages.add (tr ("The recording is very quiet. Check that the right microphone and input are chosen (right-click the record button), and turn the microphone level up."));

    // A disk that filled says so by itself; nothing after it was recorded.
    if (take.framesDropped > 0 || (cameBackShort && ! take.diskFull))
        messages.add (tr ("The disk could not keep up, so a little of the recording is missing; after that point the take may be slightly out of time."));

    auto* device = deviceManager.getCurrentAudioDevice();
    // The count belongs to one device, so it is compared only while that device is still open. A
    // negative count at the start means the device does not report dropouts.
    if (xrunsAtStart >= 0 && device != nullptr && device == deviceAtStart && device->getXRunCount() > xrunsAtStart)
        messages.add (tr ("The sound card reported short dropouts during the recording, so there may be clicks in it. Closing other programs can help."));
}

//==============================================================================
// Recording a part of a track again

int RecordController::addFallbackMessage (juce::StringArray& messages, const juce::String& reason)
{
    // Returns the outcome along with adding the message, so useTakeForPart can give up in one
    // statement. The reason must be a full sentence, as another one follows it.
    messages.add (reason + " " + tr ("The new take was added as a track of its own instead."));
    return RecordAgainOutcome::addAsTrack;
}

// Writes a new file with the old audio followed by the whole take, lays a piece of it over the
// part and swaps the track for a changed copy. Until that swap the track is untouched, and each
// fallback leaves the take's file in place for addAsNewTrack.
int RecordController::useTakeForPart (double rate, const RecordingWriter::Take& take, const TakePlacement& placement,
                                      juce::StringArray& messages)
{
    const auto track = session.findTrack (recordAgainTarget.trackId);
    std::shared_ptr<const AudioClip> audio;
    if (track.isValid() && getTrackAudio)
        audio = getTrackAudio (recordAgainTarget.trackId);
    if (! track.isValid() || Session::isBus (track) || audio == nullptr || audio->audio.getNumSamples() <= 0)
        return addFallbackMessage (messages, tr ("The track that was recorded again is gone (or its audio is not loaded)."));

    // The joined file has a single rate and the take is not converted, so both must agree to
    // within half a hertz.
    if (std::abs (audio->sampleRate - rate) > 0.5)
        return addFallbackMessage (messages, tr ("The audio device changed its sample rate."));

    const juce::int64 audioFrames = audio->audio.getNumSamples();
    // Counts the whole take, not only the part used, because all of it goes into the joined file:
    // 3590 s of audio and a 10 s take are refused.
    if ((double) audioFrames / rate + (double) take.framesWritten / rate > longestTrackSeconds)
        return addFallbackMessage (messages, tr ("The track would get longer than 60 minutes."));

    // The 10 ms at each end of the take are never used.
    const double s0 = (double) placement.start / rate;
    const double d = (double) placement.length / rate;
    // Cuts the part to what the take covers. A take from 7 s lasting 5 s gives a part of 10 to 14
    // s only the stretch from 10 to 11.99 s.
    const double partStart = roundToSampleGrid (std::max (s0 + 0.01, recordAgainTarget.start), rate);
    const double partEnd = roundToSampleGrid (std::min (s0 + d - 0.01, recordAgainTarget.end), rate);
    // Less than 50 ms is left, which also covers a take that ended before the part (a negative
    // length).
    if (partEnd - partStart < 0.05)
    {
        take.file.deleteFile();
        messages.add (tr ("The recording stopped before the part to record again, so the track was left as it was."));
        return RecordAgainOutcome::nothingRecorded;
    }

    const auto newFile = makeTakeFile (recordingsFolder, currentTimeMillis ? currentTimeMillis() : juce::Time::currentTimeMillis(),
                                       "Re-recorded");
    const auto error = writeJoinedFile (*audio, take.file, rate, newFile, freeSpace);
    if (error.isNotEmpty())
        return addFallbackMessage (messages, trf ("The new audio could not be saved with the track (%1).", { error }));

    // The take begins in the joined file after the old audio.
    const Piece piece { s0, (double) (placement.skip + audioFrames) / rate, d, 0.0, 0.0 };
    // The old audio stays at the front of the joined file, so existing pieces keep their offsets.
    // After 2880000 old frames at 48000 Hz and a skip of 480, the new piece reads from 60.01 s.
    auto pieces = PieceList::read (track, (double) audioFrames / rate);
    // The 0.01 matches the 10 ms left free at each end of the take. A negative result means the
    // piece was not inserted.
    if (pieces.insertOver (piece, partStart, partEnd, 0.01, rate) < 0)
    {
        newFile.deleteFile();
        return addFallbackMessage (messages, tr ("The part could not be put into the track."));
    }

    // The copy is changed without an undo manager; the session sees one single change, made by
    // replaceTrack.
    auto copy = track.createCopy();
    copy.setProperty (ids::file, newFile.getFullPathName(), nullptr);
    PieceList::write (copy, pieces, nullptr);
    if (! session.replaceTrack (track, copy, "Re-record"))
    {
        // Only the joined file goes. The take's own file is still needed for the track that is
        // added instead.
        newFile.deleteFile();
        return addFallbackMessage (messages, tr ("The part could not be put into the track."));
    }

    // Its audio lives in the joined file now; the track's old file stays for undo.
    take.file.deleteFile();
    return RecordAgainOutcome::done;
}
