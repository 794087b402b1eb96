#pragma once

#include "engine/RecordingWriter.h"
#include "engine/Transport.h"
#include "model/AudioClip.h"
#include "platform/JackNudge.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

class MixerEngine;
class Session;

// The name of a pair of devices, "Mic (USB Audio) -> Speakers (Realtek Audio)":
// latency corrections are kept per pair, and a recorded track keeps the pair
// it was recorded with.
juce::String makeDeviceKey (const juce::String& inputName, const juce::String& outputName);

// What lies between the first "(" and the last ")" of a device name, trimmed
// and lower-cased ("usb audio"); empty when there is no such part.
juce::String deviceHardwarePart (const juce::String& name);

// "<name> 2025-03-07 21-14-05.wav" in folder, local time; " (2)", " (3)" ...
// before the extension while that name is taken.
juce::File makeTakeFile (const juce::File& folder, juce::int64 millisecondsSinceEpoch, const juce::String& name);

// A reader of the WAV file, or none when it cannot be opened or read.
std::unique_ptr<juce::AudioFormatReader> openWavReader (const juce::File& file);

// Where takes go: "Recordings" beside the project file, or
// Documents/Tarvellin/Recordings for a project that was never saved. An empty
// juce::File when the documents folder is not a path from the root.
juce::File recordingsFolderFor (const juce::File& projectFile);

// Where a take lies on the timeline, in samples: moved earlier by the device
// latencies and the engine's output delay, later by the correction; the head
// that would lie before the song's start is skipped.
struct TakePlacement
{
    juce::int64 start = 0, skip = 0, length = 0;
};

TakePlacement placeTake (juce::int64 startSample, double correctionMs, double rate, juce::int64 latencySamples,
                         juce::int64 outputDelay, juce::int64 frames);

// "Recording n" with the smallest n no child of the session is called
// (ignoring case and surrounding blanks).
juce::String nextRecordingName (const juce::ValueTree& sessionTree);

// Records microphone takes and turns them into new tracks or into a part of a
// track recorded again. Message thread only.
class RecordController
{
public:
    struct StopReason
    {
        enum
        {
            user = 0,
            deviceChanged = 1,
            inputStopped = 2,
            lengthLimit = 3,
            diskFull = 4,
            songStopped = 5,
            partEnd = 6,
            writeFailed = 7, // the disk refused to take more
            fileLost = 8     // the take's file or its folder was deleted
        };
    };

    struct RecordAgainOutcome
    {
        enum
        {
            done = 0,
            nothingRecorded = 1,
            addAsTrack = 2
        };
    };

    struct RecordAgainTarget
    {
        juce::String trackId; // empty: the next take is a new track
        double start = 0.0, end = 0.0;
    };

    RecordController (juce::AudioDeviceManager& deviceManager, MixerEngine& engine, Session& session,
                      juce::PropertiesFile& settings);
    ~RecordController();

    std::function<void()> onNeedsSetup;
    std::function<void()> onStopped;
    std::function<void (const juce::String& trackId)> onTakeAdded;
    std::function<void (const juce::String& title, const juce::String& message, bool offerWindowsSettings)> onProblem;
    std::function<std::shared_ptr<const AudioClip> (const juce::String& trackId)> getTrackAudio;
    std::function<void (const juce::String& trackId, double start, double end)> onRecordAgainStarted;
    std::function<void (const juce::String& trackId)> onRecordAgainFinished;

    void recordNewTake();
    void startRecording();
    void beginTake();
    // A sound server connects a device's ports a moment after it opens (on a
    // busy machine well after), and the framework restarts the device's
    // callback each time it sees a change: a take started meanwhile would stop
    // as if the device had gone. So after setInput opened the device, a take
    // waits, up to portWaitMs, for the chosen input and the outputs that were
    // on before; the main window looks again on every device change and tick.
    bool isWaitingForPorts() const noexcept { return waitingForPorts; }
    void checkWaitingTake();
    void cancelWaitingTake();
    static constexpr juce::uint32 portWaitMs = 5000;
    void stopRecording (int reason);
    void clearRecordAgainTarget();

    // The running take as a safety copy keeps it (see TakeRecovery.h); an
    // invalid tree when no take runs.
    juce::ValueTree takeInProgress() const;

    void reportProblem (const juce::String& title, const juce::String& message, bool offerWindowsSettings);
    juce::String getRecordAgainTrackName() const;

    bool isInputActive (const juce::String& deviceName, int channel, bool stereo) const;
    // Opens the device with that input; the input meters read it from now on.
    juce::String setInput (const juce::String& deviceName, int channel, bool stereo);
    // The input meters read that input of the open device (other inputs may
    // be on as well), as a take on it would record.
    void meterInput (int channel, bool stereo);
    int getInputChannelCount() const;
    juce::String getInputDeviceName() const;
    juce::String getOutputDeviceName() const;

    double getCorrectionMs (const juce::String& key) const;
    void setCorrectionMs (const juce::String& key, double ms);

    // "metronomeOn" as stored; the main window's Metronome button shows it.
    bool getMetronomeOn() const;
    void setMetronomeOn (bool on);
    double getMetronomeVolumeDb() const;
    int getCountInBars() const;
    void setCountInBars (int bars);
    void applyMetronome();

    void setMonitorOn (bool on);
    void applyMonitoring();

    // There is no system page of microphone permissions to open here.
    static constexpr bool canOpenMicrophoneSettings = false;
    static void openMicrophonePrivacySettings();

    bool isRecording() const noexcept { return recording; }
    // The set-up dialog arms the input while it is shown: monitoring may sound.
    bool isArmed() const noexcept { return armed; }
    void setArmed (bool on);
    const RecordAgainTarget& getRecordAgainTarget() const noexcept { return recordAgainTarget; }
    // The part the next take records again; kept while a take runs.
    void setRecordAgainTarget (const RecordAgainTarget& target);

    // What the running take started with.
    juce::AudioIODevice* getDeviceAtStart() const noexcept { return deviceAtStart; }
    double getTakeSampleRate() const noexcept { return sampleRate; }
    juce::File getRecordingsFolder() const { return recordingsFolder; }
    juce::File getTakeFile() const { return takeFile; }

    // For the watchdog, while a take runs. Notes how far the input has come
    // at `now`; true once it has not moved for longer than stallMs outside
    // a count-in.
    bool inputStalledFor (juce::int64 framesHandled, bool countingIn, juce::uint32 now, juce::uint32 stallMs);
    // True (and the check noted) when the last disk check is more than
    // intervalMs ago.
    bool diskCheckDue (juce::uint32 now, juce::uint32 intervalMs);
    // The part recorded again is over at this song position: its end, one
    // second more, and the time its sound takes to come back in.
    bool recordAgainPartOver (double position) const;

    juce::AudioDeviceManager& deviceManager;
    MixerEngine& engine;
    Session& session;
    juce::PropertiesFile& settings;

    // What the controller asks of the system, replaceable by tests: the bytes
    // free on a file's volume (diskspace::unknown when it cannot be asked), the
    // millisecond counter the watchdog compares with, and the time that names
    // take files.
    std::function<juce::int64 (const juce::File&)> freeSpace;
    std::function<juce::uint32()> millisecondCounter;
    std::function<juce::int64()> currentTimeMillis;

private:
    friend struct RecordControllerTestAccess; // tests and benchmarks look inside

    Transport transport { engine };
    bool recording = false;
    bool armed = false;
    RecordAgainTarget recordAgainTarget;
    double playheadAtStart = 0.0;
    juce::int64 latencySamples = 0;
    int xrunsAtStart = -1;
    juce::AudioIODevice* deviceAtStart = nullptr;
    double sampleRate = 0.0;
    juce::String deviceKey;
    double correctionMs = 0.0;
    juce::File recordingsFolder;
    juce::File takeFile;
    juce::uint32 lastDiskCheckTick = 0, lastProgressTick = 0;
    // Set by setInput when it opened the device; the outputs it had on.
    bool portsAwaited = false;
    juce::BigInteger outputsAwaited;
    bool waitingForPorts = false;
    juce::uint32 waitStartedAt = 0;
    // While a take waits for the ports of a JACK device (see JackNudge).
    JackNudge jackNudge;
    juce::uint32 lastNudgeTick = 0;
    static constexpr juce::uint32 jackNudgeIntervalMs = 250;
    juce::int64 lastSampleCount = 0;

    void failStart (const juce::String& title, const juce::String& message);
    bool portsOn (juce::AudioIODevice& device) const;
    juce::uint32 now() const;
    // The input chosen in the settings: device name, first channel, stereo.
    struct ChosenInput
    {
        juce::String name;
        int channel;
        bool stereo;
    };
    ChosenInput chosenInput() const;
    void reportMessages (const juce::String& title, const juce::StringArray& messages);
    void addWarnings (const RecordingWriter::Take& take, bool cameBackShort, juce::StringArray& messages) const;
    int useTakeForPart (double rate, const RecordingWriter::Take& take, const TakePlacement& placement,
                        juce::StringArray& messages);
    static int addFallbackMessage (juce::StringArray& messages, const juce::String& reason);
    void addAsNewTrack (double rate, const RecordingWriter::Take& take, const TakePlacement& placement);

    JUCE_DECLARE_NON_COPYABLE (RecordController)
};
