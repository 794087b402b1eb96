// Records a take through the record controller on JUCE's real JACK device,
// as the program does, without a window.
//   tv_jack_take full <folder> <seconds>   the input is the client "metro"
//       (jack_metro, 120 BPM), the output "system"; a take of <seconds> is
//       stopped as the user stops it, then the new track and its file are
//       checked.
//       Xruns count as the device reports them or as the server logs them in
//       the file named by TV_JACK_SERVER_LOG, whichever is more.
//   tv_jack_take kill <folder>   starts a take, writes <folder>/recording and
//       waits for the take to stop by itself once the script has ended the
//       server: the device's reason is told and the track is kept.
//   tv_jack_take extra <folder>   "Input 1 (mono)" of "system" is chosen;
//       writes <folder>/ready and waits until the script has connected one
//       more port to the second input: the chosen input still counts as on
//       and a take starts without touching the device.
// The project is saved in <folder>; the watchdog runs on a 50 ms timer.

#include "../../recording/RecordingAccess.h"
#include "../../support/CrashReport.h"
#include "../../support/JackWait.h"
#include "../../support/MessagePump.h"
#include "app/AudioDeviceWatch.h"
#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "recording/RecordController.h"
#include "recording/RecordingWatchdog.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double rate = 48000.0;
int failures = 0;

void expect (bool ok, const juce::String& what, const juce::String& value)
{
    std::printf ("%-44s %s %s\n", what.toRawUTF8(), value.toRawUTF8(), ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
}

// The exit code, said: a script that sees only the code cannot tell which
// check failed.
int failed()
{
    if (failures == 0)
        return 0;
    std::fprintf (stderr, "%d check(s) FAILED\n", failures);
    return 1;
}

struct Tick : juce::Timer
{
    std::function<void()> onTick;
    void timerCallback() override { onTick(); }
};

struct Rig
{
    explicit Rig (const juce::File& folder)
        : controller (manager, engine, session, settings())
    {
        session.file = folder.getChildFile ("song.tarvellin");
        session.file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\"/>\n");
        controller.onProblem = [this] (const juce::String& title, const juce::String& message, bool)
        { problems.add (title + ": " + message); };
        controller.onNeedsSetup = [this]
        { ++needsSetup; };
        // As the main window's timer: a take waiting for its ports looks again.
        tick.onTick = [this]
        {
            watchdog.tick();
            controller.checkWaitingTake();
        };
    }

    ~Rig()
    {
        tick.stopTimer();
        manager.removeAudioCallback (&engine);
        manager.closeAudioDevice();
    }

    juce::PropertiesFile& settings()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tarvellin";
        o.millisecondsBeforeSaving = -1;
        properties = std::make_unique<juce::PropertiesFile> (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("jack_take", ".settings"), o);
        return *properties;
    }

    // JACK with the speakers only; the controller then opens the input.
    bool open (const juce::String& inputName = "metro")
    {
        manager.initialise (0, 2, nullptr, false);
        manager.setCurrentAudioDeviceType ("JACK", true);
        if (auto* type = manager.getCurrentDeviceTypeObject())
            type->scanForDevices();
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        manager.getAudioDeviceSetup (setup);
        setup.outputDeviceName = "system";
        setup.inputDeviceName = {};
        // The first two outputs, as the program asks for them. Named
        // channels would not do: the device manager's setup then keeps the
        // outputs the device saw on at its opening, which JACK may show a
        // cycle late, and the device opened for the input would get none.
        setup.useDefaultOutputChannels = true;
        const auto error = manager.setAudioDeviceSetup (setup, true);
        manager.addAudioCallback (&engine);
        const auto input = error.isEmpty() ? controller.setInput (inputName, 0, false) : error;
        if (input.isNotEmpty())
        {
            std::fprintf (stderr, "cannot open JACK with the input \"%s\": %s\n", inputName.toRawUTF8(), input.toRawUTF8());
            return false;
        }
        // JUCE's JACK device calls back only for ports it saw connected; it
        // looks again on the message thread, and restarts its callback when
        // it sees a change. So the take waits until every port is seen: a
        // restart during the take would stop it as a lost device.
        auto* device = manager.getCurrentAudioDevice();
        if (! testing_support::pumpNudgingJackUntil ([device]
                                                     { return device->getActiveInputChannels().countNumberOfSetBits() == 1 && device->getActiveOutputChannels().countNumberOfSetBits() == 2; },
                                                     30000))
        {
            std::fprintf (stderr, "the JACK device's ports never became active in 30 s: %s\n", portsSeen().toRawUTF8());
            return false;
        }
        tick.startTimer (50);
        if (device->getCurrentSampleRate() != rate)
        {
            std::fprintf (stderr, "JACK runs at %g Hz, not 48000\n", device->getCurrentSampleRate());
            return false;
        }
        return true;
    }

    // Which ports the device has on, for a failure to show.
    juce::String portsSeen()
    {
        auto* device = manager.getCurrentAudioDevice();
        if (device == nullptr)
            return "no device";
        return "inputs on " + device->getActiveInputChannels().toString (2) + ", outputs on " + device->getActiveOutputChannels().toString (2) + (device->isOpen() ? "" : ", device closed");
    }

    // A take starts at once, or waits for its ports as in the program (up
    // to RecordController::portWaitMs after the input was set) and then
    // starts or says why: the wait ends on what the controller does, within
    // a limit far beyond that.
    bool startTake (bool asTheUserStartsIt)
    {
        if (asTheUserStartsIt)
            controller.startRecording();
        else
            controller.beginTake();
        testing_support::pumpMessagesUntil ([this]
                                            { return ! controller.isWaitingForPorts(); },
                                            (int) RecordController::portWaitMs + 30000);
        if (controller.isRecording())
            return true;
        std::fprintf (stderr, "the take did not start (%s; %s; set-up asked %d time(s); problems: %s)\n",
                      controller.isWaitingForPorts() ? "still waiting for its ports" : "not waiting", portsSeen().toRawUTF8(), needsSetup,
                      problems.isEmpty() ? "none" : problems.joinIntoString ("; ").toRawUTF8());
        return false;
    }

    std::unique_ptr<juce::PropertiesFile> properties;
    juce::AudioDeviceManager manager;
    MixerEngine engine;
    Session session;
    RecordController controller;
    RecordingWatchdog watchdog { controller };
    Tick tick;
    juce::StringArray problems;
    int needsSetup = 0;
};

juce::ValueTree trackNamed (const Session& session, const juce::String& name)
{
    for (const auto& child : session.tree)
        if (child.getProperty (ids::name).toString() == name)
            return child;
    return {};
}

// The clicks of jack_metro: where each starts after silence, and its peak.
// Each xrun the device reported may have dropped or repeated a period: that
// much slack in the spacing, and the controller's dropout warning is expected.
void checkClicks (const juce::AudioBuffer<float>& audio, int slack)
{
    const float* x = audio.getReadPointer (0);
    const int n = audio.getNumSamples();
    std::vector<int> onsets;
    std::vector<float> peaks;
    int quiet = 100000;
    for (int i = 0; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        if (a > 0.02f && quiet > 4800)
        {
            onsets.push_back (i);
            float p = 0.0f;
            for (int k = i; k < std::min (n, i + 4800); ++k)
                p = std::max (p, std::abs (x[k]));
            peaks.push_back (p);
        }
        quiet = a > 0.02f ? 0 : quiet + 1;
    }
    // One click in every 24000 frames the take holds: a server running late
    // on a busy machine gives fewer frames than the seconds recorded, and
    // the clicks come by its frames, not by the clock. A period lost to an
    // xrun of the clicks' own client may take a click with it.
    const int wanted = std::max (2, (n - slack) / 24000);
    expect ((int) onsets.size() >= wanted, "clicks found", juce::String ((int) onsets.size()) + " (at least " + juce::String (wanted) + (onsets.empty() ? juce::String (")") : "), the first at " + juce::String (onsets[0])));
    // A take that begins during a click (20 ms, 960 frames) holds only its
    // end: that one is neither where the click began nor of its full peak.
    const size_t first = ! onsets.empty() && onsets[0] < 960 ? 1 : 0;
    int worstGap = 0;
    for (size_t i = first + 1; i < onsets.size(); ++i)
        worstGap = std::max (worstGap, std::abs (onsets[i] - onsets[i - 1] - 24000));
    juce::String where;
    if (worstGap > 1 + slack)
        for (const int onset : onsets)
            where << (where.isEmpty() ? "; clicks at " : " ") << onset;
    expect (worstGap <= 1 + slack, "clicks every 24000 samples, worst miss", juce::String (worstGap) + " (slack " + juce::String (slack) + ")" + where);
    double worstDb = 0.0;
    // The last click may be cut off by the stop.
    for (size_t i = first; i + 1 < peaks.size(); ++i)
        worstDb = std::max (worstDb, std::abs (20.0 * std::log10 (peaks[i] / 0.5)));
    expect (worstDb <= 0.1, "click peaks at 0.5, worst dB off", juce::String (worstDb, 3));
}

// The xruns the server has logged so far, in the log that the script names
// in TV_JACK_SERVER_LOG (0 without): on a busy machine the device hears of
// fewer than there were.
int serverXruns()
{
    const char* path = std::getenv ("TV_JACK_SERVER_LOG");
    if (path == nullptr)
        return 0;
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (juce::File (path).loadFileAsString()))
        count += line.contains ("ProcessGraphAsyncMaster: Process error") || line.contains ("JackTimedDriver::Process XRun") ? 1 : 0;
    return count;
}

int full (const juce::File& folder, double seconds)
{
    Rig rig (folder);
    if (! rig.open())
        return 2;
    const int serverXrunsBefore = serverXruns();
    if (! rig.startTake (false))
        return 1;
    const auto latency = RecordControllerTestAccess::latencySamples (rig.controller);
    const auto correction = RecordControllerTestAccess::correctionMs (rig.controller);
    testing_support::pumpMessages ((int) (seconds * 1000.0));
    const auto outputDelay = (juce::int64) rig.engine.outputLatency.load();
    const bool ranThrough = rig.controller.isRecording();
    auto* device = rig.manager.getCurrentAudioDevice();
    const int xruns = device != nullptr ? device->getXRunCount() - std::max (RecordControllerTestAccess::xrunsAtStart (rig.controller), 0) : 0;
    const int loggedXruns = serverXruns() - serverXrunsBefore;
    const int slack = device != nullptr ? std::max (xruns, loggedXruns) * device->getCurrentBufferSizeSamples() : 0;
    rig.controller.stopRecording (RecordController::StopReason::user);
    expect (ranThrough, "the take ran until the stop", rig.problems.joinIntoString ("; "));
    const bool onlyDropouts = rig.problems.size() == 1 && xruns > 0 && rig.problems[0].contains ("dropouts");
    expect (rig.problems.isEmpty() || onlyDropouts, "nothing to report (" + juce::String (xruns) + " xruns)", rig.problems.joinIntoString ("; "));

    const auto track = trackNamed (rig.session, "Recording 1");
    expect (track.isValid(), "track", "\"Recording 1\"");
    if (! track.isValid())
        return failed();
    const juce::File file (track.getProperty (ids::file).toString());
    expect (file.getParentDirectory() == folder.getChildFile ("Recordings") && file.getFileName().startsWith ("Recording ") && file.hasFileExtension ("wav"),
            "file", file.getFullPathName());
    expect (track.getProperty (ids::recordedWith).toString() == "metro -> system", "recorded with", track.getProperty (ids::recordedWith).toString());

    auto reader = openWavReader (file);
    expect (reader != nullptr, "the take reads back", {});
    if (reader == nullptr)
        return failed();
    expect (reader->bitsPerSample == 24 && reader->sampleRate == rate && reader->numChannels == 1, "24-bit 48 kHz mono",
            juce::String (reader->bitsPerSample) + " bits, " + juce::String (reader->sampleRate) + " Hz, " + juce::String (reader->numChannels) + " ch");
    std::printf ("take of %lld frames; %d xruns of %d-frame periods reported, %d in the server's log\n", (long long) reader->lengthInSamples, xruns,
                 device != nullptr ? device->getCurrentBufferSizeSamples() : 0, loggedXruns);
    juce::AudioBuffer<float> audio (1, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);
    checkClicks (audio, slack);

    const auto region = track.getChildWithName (ids::REGION);
    const auto placed = placeTake (0, correction, rate, latency, outputDelay, reader->lengthInSamples);
    const double start = region.getProperty (ids::start), offset = region.getProperty (ids::offset);
    expect (std::abs (start - (double) placed.start / rate) < 1.0e-6 && std::abs (offset - (double) placed.skip / rate) < 1.0e-6,
            "piece start and skip as the latencies give",
            juce::String (start, 6) + " s, " + juce::String (offset, 6) + " s (latency " + juce::String (latency) + ", output " + juce::String (outputDelay) + ")");
    return failed();
}

int kill (const juce::File& folder)
{
    Rig rig (folder);
    if (! rig.open())
        return 2;
    if (! rig.startTake (false))
        return 1;
    // A second of input at least, so that the take is long enough to keep.
    testing_support::pumpMessagesUntil ([&]
                                        { return ! rig.controller.isRecording() || rig.engine.recorder.getFramesHandled() >= (juce::int64) rate; },
                                        30000);
    if (rig.engine.recorder.getFramesHandled() < (juce::int64) rate)
    {
        std::fprintf (stderr, "the take handled only %lld frames (%s; %s; problems: %s)\n", (long long) rig.engine.recorder.getFramesHandled(),
                      rig.controller.isRecording() ? "still recording after 30 s" : "it stopped", rig.portsSeen().toRawUTF8(),
                      rig.problems.isEmpty() ? "none" : rig.problems.joinIntoString ("; ").toRawUTF8());
        return 1;
    }
    folder.getChildFile ("recording").create();
    testing_support::pumpMessagesUntil ([&]
                                        { return ! rig.controller.isRecording(); },
                                        30000);
    expect (! rig.controller.isRecording(), "the take stopped by itself", rig.controller.isRecording() ? "still recording 30 s after the server was stopped" : "");
    rig.controller.stopRecording (RecordController::StopReason::user);
    // A dropout warning may follow the reason on a busy machine.
    expect (rig.problems.size() == 1 && rig.problems[0].startsWith ("Recording added: The audio device stopped (was it unplugged, changed in the sound settings, or did the sound server stop?), so the recording stopped there."),
            "the device's reason", rig.problems.joinIntoString ("; "));
    const auto track = trackNamed (rig.session, "Recording 1");
    expect (track.isValid() && juce::File (track.getProperty (ids::file).toString()).existsAsFile(), "the track is kept", {});
    // libjack may call the device's shutdown handler a second time, from
    // another of its threads, just after the first: the device is deleted
    // only after the program's own wait before a dead device goes.
    testing_support::pumpMessages ((int) AudioDeviceWatch::retryIntervalMs);
    return failed();
}
int extra (const juce::File& folder)
{
    Rig rig (folder);
    if (! rig.open ("system"))
        return 2;
    auto& settings = rig.controller.settings;
    settings.setValue ("recordInput", "system");
    settings.setValue ("recordChannel", 0);
    settings.setValue ("recordStereo", false);
    folder.getChildFile ("ready").create();
    auto* device = rig.manager.getCurrentAudioDevice();
    testing_support::pumpNudgingJackUntil ([device]
                                           { return device->getActiveInputChannels().countNumberOfSetBits() == 2; },
                                           30000);
    expect (device->getActiveInputChannels().toInteger() == 0b11, "both inputs on", rig.portsSeen());
    expect (rig.controller.isInputActive ("system", 0, false), "the chosen input counts as on", {});

    const bool started = rig.startTake (true);
    expect (started && rig.needsSetup == 0, "the take started", rig.portsSeen() + ", set-up asked " + juce::String (rig.needsSetup) + " time(s)");
    if (! started)
        return failed();
    testing_support::pumpMessagesUntil ([&]
                                        { return ! rig.controller.isRecording() || rig.engine.recorder.getFramesHandled() >= (juce::int64) rate; },
                                        30000);
    expect (rig.engine.recorder.getFramesHandled() >= (juce::int64) rate, "a second recorded", juce::String (rig.engine.recorder.getFramesHandled()));
    expect (device == rig.manager.getCurrentAudioDevice() && device->getActiveInputChannels().toInteger() == 0b11, "the device untouched", {});
    rig.controller.stopRecording (RecordController::StopReason::user);
    // The dummy server's inputs are silent: the take is refused as such.
    expect (rig.problems.size() == 1 && rig.problems[0].startsWith ("No sound was recorded: "), "a silent take, told so", rig.problems.joinIntoString ("; "));
    return failed();
}
} // namespace

int main (int argc, char** argv)
{
    // Each line out at once: a run cut short by its time limit keeps what it said.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    testing_support::reportCrashes();
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::String mode = argc > 1 ? argv[1] : "";
    if (mode == "full" && argc > 3)
        return full (juce::File (argv[2]), juce::String (argv[3]).getDoubleValue());
    if (mode == "kill" && argc > 2)
        return kill (juce::File (argv[2]));
    if (mode == "extra" && argc > 2)
        return extra (juce::File (argv[2]));
    std::fprintf (stderr, "usage: tv_jack_take full <folder> <seconds> | kill <folder> | extra <folder>\n");
    return 2;
}
