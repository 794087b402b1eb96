/*
 * Checks the controller behind recording and the helper functions around it. The first tests call
 * free functions with plain values: device keys, track names, take files, folders and free disk
 * space. The fixture tests share one controller, settings file, device manager, engine and
 * session: a test writes settings or opens a virtual microphone, calls the controller, and reads
 * the outcome from the settings, the engine or the device. A setting written directly, past the
 * controller, reaches the engine's monitor only with a later controller call. The last test runs a
 * whole take and compares the file sample by sample.
 */
#include "RecordingFixture.h"

namespace
{
using namespace recordingtest;
namespace rd = virtualaudio;

TEST (RecordControllerNames, DeviceKeysAreTrimmedPairs)
{
    EXPECT_EQ (makeDeviceKey ("Microphone (USB Audio)", "Speakers (Realtek Audio)"),
               "Microphone (USB Audio) -> Speakers (Realtek Audio)");
    // Each name is trimmed on its own before the two are joined, so blanks, tabs and line ends
    // around a name do not make a second key for the same pair of devices.
    EXPECT_EQ (makeDeviceKey (" Mic (X) ", "Out"), "Mic (X) -> Out");
    EXPECT_EQ (makeDeviceKey ("\tMic\n", "  Out  "), "Mic -> Out");
    // The separator stays even when the input name is empty, and the joined key is not trimmed
    // again: it begins with a space.
    EXPECT_EQ (makeDeviceKey ({}, "Out"), " -> Out");
}

TEST (RecordControllerNames, HardwarePartIsBetweenTheOuterBrackets)
{
    // The part runs from the first opening bracket to the last closing one, then is trimmed and
    // put in lower case. "A (B) (C)" therefore gives "b) (c", with the inner brackets kept. In
    // "Mic) (X" the last closing bracket comes before the first opening one, so there is no part,
    // just as with a missing or empty pair.
    const struct
    {
        const char* name;
        const char* part;
    } cases[] = {
        { "Microphone (USB Audio)", "usb audio" },
        { "Microphone", "" },
        { "Microphone ()", "" },
        { "Mic) (X", "" },
        { "A (B) (C)", "b) (c" },
        { "Mic (  Yeti X  )", "yeti x" },
        { "Mic (", "" },
        { "(ONE)", "one" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (deviceHardwarePart (c.name), juce::String (c.part)) << c.name;
}

TEST (RecordControllerNames, RecordingNamesTakeTheFirstFreeNumberIgnoringCase)
{
    // The lowest free number is taken, not the highest plus one: with only "Recording 2" present
    // the answer is "Recording 1". Names are compared trimmed and without regard to case, so "
    // RECORDING 1 " takes number 1. "Recording 1x" and a bare "Recording" take no number.
    const struct
    {
        std::vector<const char*> names;
        const char* next;
    } cases[] = {
        { {}, "Recording 1" },
        { { "recording 1", "Recording 2" }, "Recording 3" },
        { { "Recording 2" }, "Recording 1" },
        { { " RECORDING 1 ", "Vocal" }, "Recording 2" },
        { { "Recording 1x", "Recording" }, "Recording 1" },
    };
    for (const auto& c : cases)
    {
        // A bare session tree is enough here, as the function reads the names of the TRACK
        // children. The null arguments below mean that the changes are made without an undo
        // manager.
        juce::ValueTree tree (ids::SESSION);
        for (auto* n : c.names)
        {
            juce::ValueTree t (ids::TRACK);
            t.setProperty (ids::name, n, nullptr);
            tree.appendChild (t, nullptr);
        }
        EXPECT_EQ (nextRecordingName (tree), juce::String (c.next));
    }
}

TEST (RecordControllerNames, TakeFilesAreNamedByLocalTimeAndNeverReused)
{
    testing_support::TempFolder temp;
    // The month counts from 0 in juce::Time, so 2 is March and the file name says 03. The time is
    // built as local time and written as local time, so the result does not depend on the
    // machine's time zone. The 999 ms are cut off, not rounded up: the name ends in 05.
    const auto when = juce::Time (2025, 2, 7, 21, 14, 5, 999).toMilliseconds();
    const auto first = makeTakeFile (temp.dir, when, "Recording");
    EXPECT_EQ (first.getFileName(), "Recording 2025-03-07 21-14-05.wav");
    // The file has to exist on disk before the next call, because a name counts as taken by what
    // the folder holds, not by what was handed out earlier.
    ASSERT_TRUE (first.create().wasOk());
    EXPECT_EQ (makeTakeFile (temp.dir, when, "Recording").getFileName(), "Recording 2025-03-07 21-14-05 (2).wav");
    // A folder with the wanted name blocks it as a file does, so the next number is 3.
    ASSERT_TRUE (temp.dir.getChildFile ("Recording 2025-03-07 21-14-05 (2).wav").createDirectory().wasOk());
    EXPECT_EQ (makeTakeFile (temp.dir, when, "Recording").getFileName(), "Recording 2025-03-07 21-14-05 (3).wav");
    // Numbers belong to the whole name: another prefix at the same second starts without a number.
    EXPECT_EQ (makeTakeFile (temp.dir, when, "Re-recorded").getFileName(), "Re-recorded 2025-03-07 21-14-05.wav");
}

TEST (RecordControllerNames, RecordingsGoBesideTheProjectOrIntoDocuments)
{
    testing_support::TempFolder temp;
    // The folder is worked out from the path alone. Neither "a" nor the project file exists in the
    // temporary folder.
    EXPECT_EQ (recordingsFolderFor (temp.dir.getChildFile ("a/song.tarvellin")), temp.dir.getChildFile ("a/Recordings"));

    // Without a project: the documents folder, ~/Documents when it does not exist yet.
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", temp.dir.getFullPathName().toRawUTF8(), 1);
    // HOME now points to the temporary folder, which holds no Documents folder and no user-dirs
    // file yet, so this is the fallback path.
    EXPECT_EQ (recordingsFolderFor ({}), temp.dir.getChildFile ("Documents/Tarvellin/Recordings"));
    ASSERT_TRUE (temp.dir.getChildFile ("Texts").createDirectory().wasOk());
    ASSERT_TRUE (temp.dir.getChildFile (".config/user-dirs.dirs").create().wasOk());
    // The desktop's own user-dirs file names another documents folder. The $HOME in its text has
    // to be replaced by the changed HOME for the next check to hold.
    ASSERT_TRUE (temp.dir.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Texts\"\n"));
    EXPECT_EQ (recordingsFolderFor ({}), temp.dir.getChildFile ("Texts/Tarvellin/Recordings"));
    ::setenv ("HOME", oldHome.toRawUTF8(), 1);
}

TEST (DiskSpace, AnExistingVolumeIsKnownAndAMissingFileAsksItsFolder)
{
    testing_support::TempFolder temp;
    const auto free = diskspace::bytesFree (temp.dir);
    EXPECT_GT (free, 0);
    // A file that does not exist yet lies on its folder's volume.
    const auto later = diskspace::bytesFree (temp.dir.getChildFile ("not/yet/take.wav"));
    // Neither "not" nor "yet" exists, so the question has to climb more than one level to reach a
    // folder that does. The two amounts are not compared, since free space can change between the
    // calls.
    EXPECT_GE (later, 0);
    EXPECT_EQ (diskspace::bytesFree ({}), diskspace::unknown);
    // A volume that tells no size at all (procfs here; some network and
    // FUSE mounts too) is not a full one.
    EXPECT_EQ (diskspace::bytesFree (juce::File ("/proc/self")), diskspace::unknown);
}

//==============================================================================
using RecordControllerSettings = RecordingFixture;

TEST_F (RecordControllerSettings, CorrectionsAreRoundedLimitedAndRemovedNearZero)
{
    const juce::String key = "Mic (X) -> Out";
    const juce::String stored = "recordCorrection Mic (X) -> Out";

    // Corrections are kept to three decimals: 12.34567 becomes 12.346. At that precision 0.0004 is
    // 0, and the next call removes the key instead of storing a zero.
    controller->setCorrectionMs (key, 12.34567);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue (stored), 12.346);
    controller->setCorrectionMs (key, 0.0004);
    EXPECT_FALSE (settings->containsKey (stored));
    // The limit is 2000 ms either way, and it is applied before the value is stored, so the
    // settings hold 2000 and not 2500.
    controller->setCorrectionMs (key, 2500.0);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue (stored), 2000.0);
    EXPECT_DOUBLE_EQ (controller->getCorrectionMs (key), 2000.0);
    controller->setCorrectionMs (key, -7.5);
    EXPECT_DOUBLE_EQ (controller->getCorrectionMs (key), -7.5);

    // Stored out of range: read limited, not written back.
    settings->setValue (stored, -4500.0);
    EXPECT_DOUBLE_EQ (controller->getCorrectionMs (key), -2000.0);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue (stored), -4500.0);
    // Text that reads as "not a number" must not get through as a correction, since a limit alone
    // does not catch it: every comparison with NaN is false. It counts as 0.
    settings->setValue (stored, "nan");
    EXPECT_DOUBLE_EQ (controller->getCorrectionMs (key), 0.0);

    // An empty key is never read or written.
    settings->setValue ("recordCorrection ", 30.0);
    EXPECT_DOUBLE_EQ (controller->getCorrectionMs ({}), 0.0);
    controller->setCorrectionMs ({}, 50.0);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue ("recordCorrection "), 30.0);
}

TEST_F (RecordControllerSettings, CountInAndMetronomeVolumeAreLimited)
{
    // Written past the setter, so it is the getter that limits 5 to 2 bars. The setter has its own
    // limit, shown next with -1, which is stored as 0; the default of 99 would show up if nothing
    // had been stored.
    settings->setValue ("countInBars", 5);
    EXPECT_EQ (controller->getCountInBars(), 2);
    controller->setCountInBars (-1);
    EXPECT_EQ (settings->getIntValue ("countInBars", 99), 0);
    controller->setCountInBars (1);
    EXPECT_EQ (controller->getCountInBars(), 1);

    // The range is -24 to +6 dB, applied on reading. An absent value, a word and the two
    // non-finite values all give 0 dB, so an infinite value is not treated as "very loud" and cut
    // to +6.
    const struct
    {
        const char* stored;
        double db;
    } volumes[] = { { nullptr, 0.0 }, { "10", 6.0 }, { "-30", -24.0 }, { "-3.5", -3.5 }, { "nan", 0.0 }, { "inf", 0.0 }, { "loud", 0.0 } };
    for (const auto& v : volumes)
    {
        if (v.stored == nullptr)
            settings->removeValue ("metronomeVolumeDb");
        else
            settings->setValue ("metronomeVolumeDb", v.stored);
        EXPECT_DOUBLE_EQ (controller->getMetronomeVolumeDb(), v.db) << (v.stored != nullptr ? v.stored : "absent");
    }
}

TEST_F (RecordControllerSettings, MetronomeSettingsReachTheEngine)
{
    session.tree.setProperty (ids::gridBpm, 90.0, nullptr);
    session.tree.setProperty (ids::gridOffset, 0.25, nullptr);
    settings->setValue ("metronomeVolumeDb", -6.0);

    // One call hands over everything the clicks need: the switch, the grid's tempo and offset from
    // the session, and the volume from the settings. The volume goes over as a factor, so -6 dB
    // arrives as 10^(-6/20), about 0.501.
    controller->setMetronomeOn (true);
    EXPECT_TRUE (settings->getBoolValue ("metronomeOn", false));
    EXPECT_TRUE (controller->getMetronomeOn());
    EXPECT_TRUE (engine.metronome.on.load());
    EXPECT_DOUBLE_EQ (engine.metronome.tempo.load(), 90.0);
    EXPECT_DOUBLE_EQ (engine.metronome.offsetSeconds.load(), 0.25);
    EXPECT_FLOAT_EQ (engine.metronome.gain.load(), std::pow (10.0f, -6.0f / 20.0f));

    controller->setMetronomeOn (false);
    EXPECT_FALSE (engine.metronome.on.load());
}

TEST_F (RecordControllerSettings, MonitorGainNeedsTheSettingATakeOrTheDialogAndALiveInput)
{
    settings->setValue ("monitorVolumeDb", -6.0);
    const float on = std::pow (10.0f, -6.0f / 20.0f);
    // Goes through all twelve combinations of input, setting and state. The own voice is heard in
    // just two of them: a live input, the setting on, and either a take or the open dialog.
    for (const bool live : { false, true })
    {
        if (live)
            openMic();
        else
            openMic ({});
        for (const bool monitorOn : { false, true })
            for (const int state : { 0, 1, 2 }) // idle, recording, set-up dialog open
            {
                // The flag is written straight into the controller, with no take behind it. It
                // comes before the two setters so that the gain read below already takes it into
                // account.
                RecordControllerTestAccess::recording (*controller) = state == 1;
                controller->setArmed (state == 2);
                controller->setMonitorOn (monitorOn);
                const bool heard = live && monitorOn && state != 0;
                EXPECT_FLOAT_EQ (engine.monitor.targetGain.load(), heard ? on : 0.0f)
                    << "live " << live << " monitorOn " << monitorOn << " state " << state;
            }
    }
    RecordControllerTestAccess::recording (*controller) = false;

    // Limited to +12 dB; the reverb send follows its own setting every time.
    settings->setValue ("monitorVolumeDb", 20.0);
    // The loops end with a live input, monitoring on and state 2, so the controller is still armed
    // and the gain is not 0. The 20 dB in the settings are limited to 12, a factor of about 3.98.
    controller->applyMonitoring();
    EXPECT_FLOAT_EQ (engine.monitor.targetGain.load(), std::pow (10.0f, 12.0f / 20.0f));
    EXPECT_FLOAT_EQ (engine.monitor.targetSend.load(), 0.25f);
    settings->setValue ("monitorReverb", false);
    // Disarmed and not recording, so the gain falls to 0, while the reverb send goes to 0 because
    // of its own setting.
    controller->setArmed (false);
    controller->applyMonitoring();
    EXPECT_FLOAT_EQ (engine.monitor.targetSend.load(), 0.0f);
    EXPECT_FLOAT_EQ (engine.monitor.targetGain.load(), 0.0f);
}

//==============================================================================
using RecordControllerInputs = RecordingFixture;

// The wanted channels must be on; others may be too (a sound server keeps
// every input on that something is connected to).
TEST_F (RecordControllerInputs, AnInputIsActiveWhenTheWantedChannelsAreOn)
{
    EXPECT_FALSE (controller->isInputActive (rd::micName, 0, false)); // no device at all
    EXPECT_EQ (controller->getInputChannelCount(), 0);

    openMic (rd::threeInputsName, 0, 3);
    EXPECT_TRUE (controller->isInputActive (rd::threeInputsName, 0, true));
    EXPECT_TRUE (controller->isInputActive (rd::threeInputsName, 0, false));
    EXPECT_TRUE (controller->isInputActive (rd::threeInputsName, 2, false));
    // A stereo choice means the given channel and the one after it. Channel 2 is the last of
    // three, so the pair would need channel 3.
    EXPECT_FALSE (controller->isInputActive (rd::threeInputsName, 2, true)); // no fourth input
    EXPECT_EQ (controller->getInputChannelCount(), 3);

    // Channels 1 and 2 are on now and channel 0 is off. The pair from 1 is complete, the pair from
    // 0 lacks its first half.
    openMic (rd::threeInputsName, 1, 2);
    EXPECT_TRUE (controller->isInputActive (rd::threeInputsName, 1, true));
    EXPECT_FALSE (controller->isInputActive (rd::threeInputsName, 0, true));
    EXPECT_FALSE (controller->isInputActive (rd::threeInputsName, 0, false));
    EXPECT_FALSE (controller->isInputActive (rd::threeInputsName.toLowerCase(), 1, true)); // names match exactly
    EXPECT_EQ (controller->getInputDeviceName(), rd::threeInputsName);
    EXPECT_EQ (controller->getOutputDeviceName(), rd::outputName);

    openMic (rd::twentyInputsName, 0, 1);
    EXPECT_TRUE (controller->isInputActive (rd::twentyInputsName, -3, false)); // a negative channel is 0
    // The count is what the device has, not what is open: one channel is on here, and the answer
    // is 20.
    EXPECT_EQ (controller->getInputChannelCount(), 20);

    openMic ({});
    EXPECT_EQ (controller->getInputChannelCount(), 0);
    EXPECT_EQ (controller->getInputDeviceName(), juce::String());
}

TEST_F (RecordControllerInputs, SetInputOpensTheChannelsAndRefusesWhatItCannot)
{
    openMic ({});
    EXPECT_EQ (controller->setInput ({}, 0, false), "No microphone was chosen.");
    // With the flag set, a valid microphone is refused too, so a running take keeps its device.
    RecordControllerTestAccess::recording (*controller) = true;
    EXPECT_EQ (controller->setInput (rd::micName, 0, false), "Not while recording.");
    RecordControllerTestAccess::recording (*controller) = false;

    EXPECT_EQ (controller->setInput (rd::micName, -2, false), juce::String());
    EXPECT_TRUE (controller->isInputActive (rd::micName, 0, false));
    EXPECT_EQ (device()->getActiveOutputChannels().countNumberOfSetBits(), 2); // the outputs stay

    // Channels 18 and 19, the last pair of the twenty: the upper edge of what this device accepts.
    EXPECT_EQ (controller->setInput (rd::twentyInputsName, 18, true), juce::String());
    EXPECT_TRUE (controller->isInputActive (rd::twentyInputsName, 18, true));
    // The setting keys are the caller's.
    EXPECT_FALSE (settings->containsKey ("recordInput"));
}

TEST_F (RecordControllerInputs, AFailedSetInputPutsTheOldSetupBack)
{
    openMic (rd::micName);
    settings->setValue ("monitorOn", true);
    controller->setArmed (true);
    juce::AudioDeviceManager::AudioDeviceSetup before;
    manager.getAudioDeviceSetup (before);

    // The device refuses to open: the manager is left without a device.
    EXPECT_EQ (controller->setInput (rd::refusingName, 0, false), "The device refused to open.");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (controller->isInputActive (rd::micName, 0, false));
    // Putting the old device back is not enough: the failed attempt left no live input, so the
    // monitor gain has to be worked out again. Here the setting is on and the controller armed, so
    // it must be above 0.
    EXPECT_GT (engine.monitor.targetGain.load(), 0.0f);

    // A channel the microphone does not have.
    EXPECT_EQ (controller->setInput (rd::micName, 1, false), "This microphone does not have that input.");
    EXPECT_TRUE (controller->isInputActive (rd::micName, 0, false));
    juce::AudioDeviceManager::AudioDeviceSetup after;
    manager.getAudioDeviceSetup (after);
    EXPECT_EQ (after.inputDeviceName, before.inputDeviceName);
    EXPECT_EQ (after.inputChannels, before.inputChannels);
    EXPECT_EQ (after.outputChannels, before.outputChannels);

    // A name the device type does not know: the manager's own text.
    EXPECT_EQ (controller->setInput ("Gone (USB)", 0, false), "No such device: Gone (USB)");
    EXPECT_TRUE (controller->isInputActive (rd::micName, 0, false));
}

// A sound server's ports are connected a moment after the device opens, on a
// busy machine long after: a channel the device has is not refused meanwhile,
// and counts as on once connected. One it lacks is still refused.
TEST_F (RecordControllerInputs, AnInputWhosePortsConnectLaterIsNotRefused)
{
    openMic (rd::micName);
    // From here on the virtual device opens without its inputs being on; connectInputs() below
    // turns them on.
    hardware().inputsLater = true;
    // Success here says that the device has channels 1 and 2, not that they are on yet. That is
    // why isInputActive still answers false on the next line.
    EXPECT_EQ (controller->setInput (rd::threeInputsName, 1, true), juce::String());
    EXPECT_FALSE (controller->isInputActive (rd::threeInputsName, 1, true));
    device()->connectInputs();
    EXPECT_TRUE (controller->isInputActive (rd::threeInputsName, 1, true));

    EXPECT_EQ (controller->setInput (rd::threeInputsName, 2, true), "This microphone does not have that input.");
    EXPECT_EQ (controller->setInput (rd::micName, 1, false), "This microphone does not have that input.");
    // Both refusals lead back to the device that was open before them, the one with three inputs.
    EXPECT_EQ (controller->getInputDeviceName(), rd::threeInputsName);
}

TEST_F (RecordControllerInputs, TheRecordAgainTrackIsNamedFromTheSession)
{
    juce::ValueTree t (ids::TRACK);
    t.setProperty (ids::id, "abc", nullptr);
    t.setProperty (ids::name, "Lead vocal", nullptr);
    session.tree.appendChild (t, nullptr);

    EXPECT_EQ (controller->getRecordAgainTrackName(), juce::String());
    // The target holds a track id with the start and end of the part. The name is looked up by id
    // when asked for, so an id that no track carries gives an empty name, not an old one.
    controller->setRecordAgainTarget ({ "abc", 1.0, 2.0 });
    EXPECT_EQ (controller->getRecordAgainTrackName(), "Lead vocal");
    controller->setRecordAgainTarget ({ "gone", 1.0, 2.0 });
    EXPECT_EQ (controller->getRecordAgainTrackName(), juce::String());

    // Without its callback a problem goes nowhere.
    controller->onProblem = nullptr;
    controller->reportProblem ("a", "b", true);
    EXPECT_TRUE (problems.empty());
}
} // namespace

// "Input 2 (mono)" chosen while the first input is on too: the take starts
// without touching the device and holds the second input only.
TEST_F (RecordControllerInputs, AnotherInputOnBesideTheChosenOneIsLeftAndNotRecorded)
{
    singInto (rd::threeInputsName, 0, 2);
    settings->setValue ("recordInput", rd::threeInputsName);
    // Channels count from 0 in the settings, so 1 is the second input.
    settings->setValue ("recordChannel", 1);
    settings->setValue ("recordStereo", false);
    // The device's frame counter just before the start. The take must begin with exactly this
    // frame, which the loop at the end relies on.
    const auto firstFrame = hardware().frames;
    controller->startRecording();
    ASSERT_TRUE (controller->isRecording());
    EXPECT_EQ (needsSetup, 0);
    // Both inputs are still on. Had the start opened the device anew for the chosen channel, only
    // one bit would be set.
    EXPECT_EQ (device()->getActiveInputChannels().toInteger(), 0b11);
    run (48000);
    controller->stopRecording (RecordController::StopReason::user);
    ASSERT_EQ (session.tree.getNumChildren(), 1);
    const auto audio = readAll (Session::getTrackFile (track (0)));
    ASSERT_EQ (audio.size(), 1u);
    ASSERT_EQ (audio[0].size(), 48000u);
    // Sample i of the file must be what channel 1 delivered at frame firstFrame + i. A single
    // frame lost or added, or a sample from channel 0, breaks the comparison, and the index tells
    // where.
    for (size_t i = 0; i < audio[0].size(); ++i)
        ASSERT_EQ (audio[0][i], exactSample (1, firstFrame + (std::int64_t) i)) << i;
}
