/*
 * Drives a mixer controller against a real session tree, engine and sound files, and checks what
 * reaches the engine. A test edits the tree, runs the message loop so that loads and collected
 * edits arrive, and then reads the engine's tracks, lists and setting slots, or the samples played
 * through a virtual device. Cleaning is timed by a clock value that the tests move by hand, with
 * timer ticks called directly. The order is to start the controller, add tracks, wait until they
 * settle, edit, pump messages where the work is deferred, and check.
 */
#include "offline/MixerController.h"
#include "OfflineSignals.h"
#include "model/ControlRanges.h"
#include "model/EffectReaders.h"
#include "model/Identifiers.h"
#include "offline/MixExporter.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "support/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace offline_signals;
using testing_support::pumpMessages;

namespace
{
using Signal = std::function<float (int channel, int frame)>;

// Members are built top to bottom and destroyed bottom to top. The controller comes last because
// it is given the session and the engine and reads the clock through a lambda that captures this
// fixture; it must go before all of them.
struct MixerControllerTest : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    // Ends the controller while the session, the engine and the folder still exist. A test that
    // has already reset it loses nothing, since resetting an empty pointer does nothing.
    void TearDown() override { controller.reset(); }

    void start (double rate = 48000.0)
    {
        // The lambda reads the member at each call, so assigning clockMs moves the controller's
        // time at once. Nothing waits in real time for a delay measured on this clock.
        controller = std::make_unique<MixerController> (session, engine, [this]
                                                        { return clockMs; });
        controller->setSampleRate (rate);
        // This stops only the timer running now. A later change to the session can start it again,
        // so tests about timing rely on the frozen clockMs as well as on this call.
        controller->stopTimer(); // the tests tick it themselves
    }

    // A 32-bit float WAV file, so the clip holds exactly these samples.
    juce::File writeWav (const juce::String& name, int channels, int frames, const Signal& signal, double rate = 48000.0)
    {
        auto file = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        // The writer takes over the raw stream pointer and deletes it, so the stream must not be
        // deleted here too.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, signal (c, i));
        // The writer is destroyed when this method returns, which completes the WAV header and
        // closes the file. A caller can therefore hand the returned file to the controller
        // straight away.
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    // The default 0.25 is exact in binary floating point, so a loaded sample can be compared for
    // equality. Tests use the frame count and the value to tell which file a track ended up with.
    juce::File constantWav (const juce::String& name, int frames, float value = 0.25f)
    {
        return writeWav (name, 1, frames, [value] (int, int)
                         { return value; });
    }

    // Sets every property before the node joins the session, so the controller meets a complete
    // track and not one without a file. The returned tree is a handle on the same node: edits
    // through it are edits of the session.
    juce::ValueTree addTrack (const juce::String& id, const juce::File& file, juce::NamedValueSet properties = {})
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, id, nullptr);
        track.setProperty (ids::file, file.getFullPathName(), nullptr);
        for (const auto& p : properties)
            track.setProperty (p.name, p.value, nullptr);
        session.tree.appendChild (track, nullptr);
        return track;
    }

    // A bus is a track node with the isBus flag and no file, so there is nothing to decode for it
    // and it can stand in the engine's list as soon as it is added.
    juce::ValueTree addBus (const juce::String& id, juce::NamedValueSet properties = {})
    {
        juce::ValueTree bus (ids::TRACK);
        bus.setProperty (ids::id, id, nullptr);
        bus.setProperty (ids::isBus, true, nullptr);
        for (const auto& p : properties)
            bus.setProperty (p.name, p.value, nullptr);
        session.tree.appendChild (bus, nullptr);
        return bus;
    }

    // All three values are in seconds, while the engine's regions count frames. At 48000 Hz a
    // start of 0.5 becomes frame 24000.
    static juce::ValueTree region (double start, double offset, double length)
    {
        juce::ValueTree r (ids::REGION);
        r.setProperty (ids::start, start, nullptr);
        r.setProperty (ids::offset, offset, nullptr);
        r.setProperty (ids::length, length, nullptr);
        return r;
    }

    // Tests the condition before the deadline and before any pumping, so something already true
    // returns without running the message loop. The limit is real time, not clockMs, because
    // decoding and cleaning jobs take real time.
    bool waitUntil (const std::function<bool()>& done, int milliseconds = 10000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            // Results come back through the message loop, so sleeping here instead would leave the
            // condition false until the time ran out.
            pumpMessages (2);
        }
        return true;
    }

    // Settled means that loading has ended either way: load state 0 is still loading, 1 is loaded
    // and 2 is failed. A track the controller does not know yet counts as not settled. Tests that
    // need a good load check the state afterwards.
    bool waitSettled (const juce::StringArray& trackIds)
    {
        return waitUntil ([&]
                          {
                              for (const auto& id : trackIds)
                              {
                                  const auto* r = controller->findRuntime (id);
                                  if (r == nullptr || r->loadState == 0)
                                      return false;
                              }
                              return true; });
    }

    // Waits until no cleaning is pending or running. The track must exist, as the looked-up
    // pointer is used without a test. It does not move clockMs, so the job has to be started by a
    // timer tick first.
    bool waitCleaned (const juce::String& id)
    {
        return waitUntil ([&]
                          { return ! controller->findRuntime (id)->busy; });
    }

    // Gives a reference so that checks read shortly. An unknown id is recorded as a failure, and
    // an empty runtime is returned in its place.
    const MixerController::TrackRuntime& runtime (const juce::String& id)
    {
        const auto* r = controller->findRuntime (id);
        EXPECT_NE (r, nullptr) << id;
        // Static, because the method returns a reference that must outlive the call.
        static const MixerController::TrackRuntime none;
        return r != nullptr ? *r : none;
    }

    // What the engine track will play next: the pending clip when one waits.
    static std::shared_ptr<const AudioClip> nextClip (const EngineTrack& t) { return t.clipPending ? t.pendingClip : t.liveClip; }

    // Returns a copy of the list, so a test can keep it and later see whether the live list has
    // changed.
    std::vector<std::shared_ptr<EngineTrack>> engineTracks() const { return engine.tracks; }

    // Must stay above folder, whose initialiser reads temp.dir.
    testing_support::TempFolder temp { "tv-controller-" };
    const juce::File folder = temp.dir;
    Session session;
    MixerEngine engine;
    // Due times in the tests count from here: a change at 1000 with a rest of 400 ms is due at
    // 1400.
    double clockMs = 1000.0;
    std::unique_ptr<MixerController> controller;
};

// The first quarter is noise alone and the rest is the tone with noise on top. With 24000 frames
// the tone enters at frame 6000, so cleaning gets both a bare stretch of noise and a wanted
// signal.
std::vector<float> noisyTone (int frames)
{
    const auto tone = sine (330.0, 48000.0, frames / 48000.0, 0.3f);
    const auto noise = whiteNoise ((size_t) frames, 0.02);
    std::vector<float> out ((size_t) frames);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (i < out.size() / 4 ? 0.0f : tone[i]) + noise[i];
    return out;
}
} // namespace

// Tree edits are collected and carried out in the next turn of the message loop, once for each
// touched track. The install counter shows this: eight edits on two tracks may add only two.
TEST_F (MixerControllerTest, PieceEditsInOneTurnRebuildEachTrackOnce)
{
    start();
    auto a = addTrack ("a", constantWav ("a.wav", 48000));
    auto b = addTrack ("b", constantWav ("b.wav", 24000));
    b.appendChild (region (0.0, 0.0, 0.5), nullptr);
    ASSERT_TRUE (waitSettled ({ "a", "b" }));
    // Lets rebuilds left over from loading and from the region added above run first. Otherwise
    // they would be counted among those of the edits below.
    pumpMessages (20);
    const int before = controller->getRegionInstallCount();

    // One editing operation touches several regions and properties of both tracks.
    a.appendChild (region (0.5, 0.0, 0.25), nullptr);
    a.appendChild (region (1.0, 0.25, 0.5), nullptr);
    a.getChild (0).setProperty (ids::fadeIn, 0.01, nullptr);
    a.getChild (1).setProperty (ids::start, 2.0, nullptr);
    // After this move the piece at 2.0 s stands first in the tree and the one at 0.5 s second. The
    // list checked below is in order of start time, so tree order must not leak into it.
    a.moveChild (0, 1, nullptr);
    a.setProperty (ids::regionsEdited, true, nullptr);
    b.getChild (0).setProperty (ids::start, 0.25, nullptr);
    b.getChild (0).setProperty (ids::fadeOut, 0.1, nullptr);
    EXPECT_EQ (controller->getRegionInstallCount(), before) << "nothing is rebuilt before the loop runs";

    pumpMessages (20);
    EXPECT_EQ (controller->getRegionInstallCount(), before + 2);

    // No device runs in this test, so nothing takes the installed list and it can be read from the
    // pending cell.
    const auto& regionsA = *runtime ("a").engineTrack->pendingRegions;
    ASSERT_EQ (regionsA.size(), 2u);
    EXPECT_EQ (regionsA[0].start, 24000);
    EXPECT_EQ (regionsA[1].start, 96000);
    EXPECT_EQ (regionsA[1].length, 24000);
    // The latest end wins: the moved piece ends at 2.0 + 0.5 = 2.5 s, which is 120000 frames.
    // Track b ends at 0.25 + 0.5 = 0.75 s and does not matter.
    EXPECT_EQ (engine.songLength.load(), 120000) << "song length follows the moved pieces";

    b.removeChild (0, nullptr);
    pumpMessages (20);
    EXPECT_EQ (controller->getRegionInstallCount(), before + 3);
    ASSERT_EQ (runtime ("b").engineTrack->pendingRegions->size(), 1u) << "a track without pieces plays its whole file";
    EXPECT_EQ (runtime ("b").engineTrack->pendingRegions->front().length, 24000);
}

// Checks the two index functions on a bare list of nodes first, then the same rules through a live
// controller.
TEST_F (MixerControllerTest, RoutingAndDuckSourcesAreSanitised)
{
    auto node = [] (const char* id, bool bus, const char* output, const char* duck)
    {
        juce::ValueTree t (ids::TRACK);
        t.setProperty (ids::id, id, nullptr);
        t.setProperty (ids::isBus, bus, nullptr);
        t.setProperty (ids::output, output, nullptr);
        t.setProperty (ids::duckSource, duck, nullptr);
        return t;
    };
    struct Case
    {
        const char* what;
        juce::ValueTree tree;
        int output, duck;
    };
    // A result is a position in this very list, or -1 for none, so the order of the rows is part
    // of the expectation. For example t4 names bus2, which stands at position 4, and t6 names t4
    // as its key, at position 5. Moving or inserting a row changes the numbers of the others.
    const std::vector<Case> cases = {
        { "bus", node ("bus", true, "", ""), -1, -1 },
        { "track into the bus", node ("t1", false, "bus", ""), 0, -1 },
        { "output names a plain track", node ("t2", false, "t1", "t1"), -1, 1 },
        { "output names a missing bus", node ("t3", false, "gone", "gone"), -1, -1 },
        { "a bus plays into the master", node ("bus2", true, "bus", "t1"), -1, 1 },
        { "ducked by itself, into the second bus", node ("t4", false, "bus2", "t4"), 4, -1 },
        { "ducked by a bus", node ("t5", false, "", "bus"), -1, -1 },
        { "same id twice: the first bus wins", node ("bus", true, "", ""), -1, -1 },
        { "into a bus named twice", node ("t6", false, "bus", "t4"), 0, 5 },
    };
    // Copying a tree copies a handle, so these are the same nodes as in the table. They have no
    // parent; the functions work on the list alone.
    std::vector<juce::ValueTree> trees;
    for (const auto& c : cases)
        trees.push_back (c.tree);
    const auto outputs = MixerController::outputBusIndices (trees);
    const auto ducks = MixerController::duckSourceIndices (trees);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ (outputs[i], cases[i].output) << cases[i].what;
        EXPECT_EQ (ducks[i], cases[i].duck) << cases[i].what;
    }

    // Live: routing changes reach the engine's list at once.
    start();
    addBus ("bus");
    auto t1 = addTrack ("t1", constantWav ("1.wav", 4800));
    auto t2 = addTrack ("t2", constantWav ("2.wav", 4800));
    ASSERT_TRUE (waitSettled ({ "bus", "t1", "t2" }));
    ASSERT_EQ (engine.tracks.size(), 3u);
    // No messages are pumped between these edits and the checks. Unlike piece edits, routing is
    // passed on within the property change itself.
    t1.setProperty (ids::output, "bus", nullptr);
    t2.setProperty (ids::duckSource, "t1", nullptr);
    EXPECT_EQ (engine.trackOutputs, (std::vector<int> { -1, 0, -1 }));
    // The third entry belongs to t2 and holds 1, the position of its key t1.
    EXPECT_EQ (engine.duckKeys, (std::vector<int> { -1, -1, 1 }));
    DuckSettings duck;
    // Taking the settings empties the slot, so this reads what the change of key has put there.
    ASSERT_TRUE (runtime ("t2").engineTrack->duckSlot.tryTake (duck));
    EXPECT_TRUE (duck.active) << "the ducker hears of its new key";
    // A plain track is no valid output, so t1 falls back to the master and does not keep its
    // former bus.
    t1.setProperty (ids::output, "t2", nullptr);
    EXPECT_EQ (engine.trackOutputs, (std::vector<int> { -1, -1, -1 }));
    // The order goes from bus, t1, t2 to t1, t2, bus. The key t1 is now at 0 and t2 at 1, so the
    // old indices would point at the wrong tracks if the list were not sent again.
    session.tree.moveChild (0, 2, nullptr);
    EXPECT_EQ (engine.duckKeys, (std::vector<int> { -1, 0, -1 })) << "order changes push the list again";
}

// Numbers of the tree are in decibels and seconds, the engine's in linear gain and frames. Plain
// levels are read from atomics, effect settings from a slot and automation from its pending cell.
TEST_F (MixerControllerTest, SettingsAndAutomationReachTheEngine)
{
    start();
    auto t = addTrack ("t", constantWav ("t.wav", 48000));
    ASSERT_TRUE (waitSettled ({ "t" }));
    // The runtime keeps this object alive; the reference holds as long as the track stays and is
    // not reloaded.
    auto& et = *runtime ("t").engineTrack;

    t.setProperty (ids::gainDb, "-6", nullptr); // as read back from a project file
    t.setProperty (ids::pan, -0.25, nullptr);
    t.setProperty (ids::mute, true, nullptr);
    // The bottom of the range means off, so -60 dB gives exactly 0 and not the 0.001 that the
    // formula would yield. At the other end 0 dB gives 1.
    t.setProperty (ids::reverbSend, -60.0, nullptr);
    t.setProperty (ids::delaySend, 0.0, nullptr);
    EXPECT_NEAR (et.gain.load(), std::pow (10.0, -6.0 / 20.0), 1e-6);
    EXPECT_FLOAT_EQ (et.pan.load(), -0.25f);
    EXPECT_TRUE (et.mute.load());
    EXPECT_EQ (et.reverbSend.load(), 0.0f);
    EXPECT_FLOAT_EQ (et.delaySend.load(), 1.0f);
    t.setProperty (ids::gainDb, -60.0, nullptr);
    EXPECT_EQ (et.gain.load(), 0.0f) << "-60 dB is off";

    CompressorSettings comp;
    // Empties the slot of settings sent when the track was set up, so that the take after the next
    // edit can only succeed through that edit.
    while (et.compressorSlot.tryTake (comp))
    {
    }
    t.setProperty (ids::compRatio, 6.0, nullptr);
    ASSERT_TRUE (et.compressorSlot.tryTake (comp));
    EXPECT_FLOAT_EQ (comp.ratio, 6.0f);

    // A point whose value overflows a float is left out; the rest keep position order.
    t.setProperty (ids::autoVolume, "0.5:-6;0.75:1e39;0.25:-3;0.25:-4", nullptr);
    // Four points are written and three remain: 1e39 is beyond the largest float, about 3.4e38.
    // The list is sorted by time, and the two points at 0.25 s keep their written order, -3 before
    // -4.
    const auto& volume = et.pendingAutomation->volume;
    ASSERT_EQ (volume.size(), 3u);
    // Positions are frames at the controller's rate: 0.25 s times 48000 is 12000.
    EXPECT_EQ (volume[0].position, 12000);
    EXPECT_EQ (volume[0].value, -3.0f);
    EXPECT_EQ (volume[1].value, -4.0f);
    EXPECT_EQ (volume[2].position, 24000);
    EXPECT_TRUE (et.pendingAutomation->pan.empty());

    addTrack ("u", constantWav ("u.wav", 480));
    ASSERT_TRUE (waitSettled ({ "u" }));
    // The analysed flag is set on the engine track of the named id, and an empty id clears it
    // again.
    controller->setAnalysedTrack ("u");
    EXPECT_FALSE (et.analysed.load());
    EXPECT_TRUE (runtime ("u").engineTrack->analysed.load());
    controller->setAnalysedTrack ({});
    EXPECT_FALSE (runtime ("u").engineTrack->analysed.load());
    controller->setHearRemoved ("t", true);
    EXPECT_TRUE (et.hearRemoved.load());
    controller->setHearRemoved ("nobody", true); // nothing to switch
}

// Changes to the session's own properties are sorted into those that concern the sound and those
// that do not. The grid is only display and must send nothing; one sound setting sends the whole
// master set.
TEST_F (MixerControllerTest, MasterSettingsIgnoreTheGrid)
{
    start();
    auto drain = [this]
    {
        ReverbSettings r;
        LimiterSettings l;
        DelaySettings d;
        ImagerSettings i;
        MultibandSettings m;
        EqSettings e;
        engine.reverbSlot.tryTake (r);
        engine.limiterSlot.tryTake (l);
        engine.delaySlot.tryTake (d);
        engine.imagerSlot.tryTake (i);
        engine.multibandSlot.tryTake (m);
        engine.masterEqSlot.tryTake (e);
        // A gain has no change flag as the slots do, so it is given a marker value. The controller
        // sends 1.0 here, so any push shows as a value other than 0.5.
        engine.masterGain = 0.5f;
    };
    // Counts 0 to 7: one for each of the six slots that holds something untaken, and one if the
    // gain marker was overwritten. It takes nothing, so the slots can still be read afterwards.
    auto changed = [this]
    {
        return (int) engine.reverbSlot.hasChange() + engine.limiterSlot.hasChange() + engine.delaySlot.hasChange() + engine.imagerSlot.hasChange() + engine.multibandSlot.hasChange() + engine.masterEqSlot.hasChange() + (engine.masterGain.load() != 0.5f);
    };
    drain();
    session.tree.setProperty (ids::gridBpm, 97.0, nullptr);
    session.tree.setProperty (ids::gridOn, true, nullptr);
    EXPECT_EQ (changed(), 0);
    session.tree.setProperty (ids::reverbDecay, 3.0, nullptr);
    // Six slots and the gain: changing the decay alone sends all the master settings together.
    EXPECT_EQ (changed(), 7);
    ReverbSettings reverb;
    ASSERT_TRUE (engine.reverbSlot.tryTake (reverb));
    EXPECT_FLOAT_EQ (reverb.decay, 3.0f);
    EXPECT_EQ (engine.masterGain.load(), 1.0f);
}

// Builds the track list for a render at two moments, before and after loading, and checks that
// whatever cannot take part is counted and not silently dropped.
TEST_F (MixerControllerTest, RenderTracksCountWhatIsLeftOut)
{
    start();
    addBus ("bus");
    addTrack ("loading", constantWav ("slow.wav", 4800));
    {
        // Nothing has loaded yet: the message loop has not run.
        const auto r = controller->makeRenderTracks (session.tree);
        // The one entry is the bus. Buses are in the list but not in the used count, which covers
        // tracks with audio.
        EXPECT_EQ (r.tracks.size(), 1u);
        EXPECT_EQ (r.used, 0);
        EXPECT_EQ (r.loading, 1);
        EXPECT_EQ (r.failed, 0);
    }

    // Change messages are delivered by the message loop and may be merged, so the test asks only
    // for more than zero calls and not for an exact number.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;
    controller->addChangeListener (&listener);
    addTrack ("missing", folder.getChildFile ("missing.wav"));
    addTrack ("plain", constantWav ("plain.wav", 4800), { { ids::output, "bus" } });
    addTrack ("cleaned", constantWav ("cleaned.wav", 4800), { { ids::duckSource, "plain" } });
    ASSERT_TRUE (waitSettled ({ "loading", "missing", "plain", "cleaned" }));
    EXPECT_EQ (runtime ("missing").loadState, 2);
    EXPECT_TRUE (runtime ("missing").loadError.isNotEmpty());
    EXPECT_EQ (runtime ("missing").engineTrack, nullptr);
    pumpMessages (10);
    EXPECT_GT (listener.calls, 0) << "views hear of loads and failures";
    // The listener is a local object and the controller lives until the fixture is torn down. Left
    // registered, it would be called after its end.
    controller->removeChangeListener (&listener);

    // The clock stays at 1000 for the rest of this test, so the cleaning never falls due and the
    // track remains without a cleaned result.
    session.findTrack ("cleaned").setProperty (ids::nrOn, true, nullptr); // waits 400 ms
    const auto r = controller->makeRenderTracks (session.tree);
    // The three are loading, plain and cleaned. A track whose cleaning is still missing is used
    // all the same and is counted in notCleaned as well.
    EXPECT_EQ (r.used, 3);
    EXPECT_EQ (r.loading, 0);
    EXPECT_EQ (r.failed, 1);
    EXPECT_EQ (r.notCleaned, 1);
    ASSERT_EQ (r.tracks.size(), 4u);
    // Indices refer to the render's own list, which leaves out the failed track. In the session
    // plain is at position 3, but here the order is bus, loading, plain, cleaned. So plain is at
    // 2, and that is the key index of cleaned in the next check.
    EXPECT_EQ (r.outputBus, (std::vector<int> { -1, -1, 0, -1 }));
    EXPECT_EQ (r.duckSource, (std::vector<int> { -1, -1, -1, 2 }));
    EXPECT_NE (r.tracks[2], runtime ("plain").engineTrack) << "fresh copies";
    EXPECT_EQ (r.tracks[2]->clip, runtime ("plain").engineTrack->clip) << "sharing the clip";

    // A copy of the tree can be rendered too; the live engine keeps its list.
    const auto live = engineTracks();
    // Works from the tree passed in and matches its tracks by id to what is already loaded, so a
    // detached copy gives the same three used tracks.
    const auto copy = controller->makeRenderTracks (session.tree.createCopy());
    EXPECT_EQ (copy.used, 3);
    EXPECT_EQ (engineTracks(), live);

    // The status follows the setting first: with noise reduction off even a failed track reports
    // 0. Once it is on, the load failure shows as state 3 with a message. States 1 and 2 stand for
    // waiting or running, and done.
    EXPECT_EQ (controller->getNoiseStatus ("missing").state, 0) << "noise reduction off";
    session.findTrack ("missing").setProperty (ids::nrOn, true, nullptr);
    const auto failed = controller->getNoiseStatus ("missing");
    EXPECT_EQ (failed.state, 3);
    EXPECT_EQ (failed.message, "the audio file could not be loaded");
    EXPECT_EQ (controller->getNoiseStatus ("bus").state, 0);
}

// A new rate makes all loaded audio unusable, as clips are held at the engine's rate. The
// controller has to stop the transport, drop the tracks, cancel cleaning and load again.
TEST_F (MixerControllerTest, SampleRateChangeStopsRewindsAndReloads)
{
    start();
    addBus ("bus");
    addTrack ("t", constantWav ("t.wav", 4800), { { ids::pcOn, true } });
    ASSERT_TRUE (waitSettled ({ "t" }));
    EXPECT_EQ (runtime ("t").engineTrack->clip->audio.getNumSamples(), 4800);

    // The transport values are set by hand, since no device runs here. A pending seek of -1 and a
    // count-in of 1000 make it visible whether the rate change writes them.
    engine.playing = true;
    engine.countInRemaining = 1000;
    engine.pendingSeek = -1;
    const auto* before = controller->findRuntime ("t");
    // The difference is 0.005 Hz. The same runtime pointer and both tracks still listed show that
    // nothing was torn down.
    controller->setSampleRate (48000.005);
    EXPECT_TRUE (engine.playing.load()) << "a rate within 0.01 Hz changes nothing";
    EXPECT_EQ (controller->findRuntime ("t"), before);
    EXPECT_EQ (engine.tracks.size(), 2u);

    session.findTrack ("t").setProperty (ids::pcSpeed, 0.5, nullptr);
    ASSERT_TRUE (runtime ("t").busy) << "pitch correction waits for its job";
    controller->setSampleRate (44100.0);
    EXPECT_FALSE (engine.playing.load());
    EXPECT_EQ (engine.countInRemaining.load(), 0);
    EXPECT_EQ (engine.pendingSeek.load(), 0);
    // The bus needs no file. The track returns to the list only when its audio has been loaded
    // again.
    EXPECT_EQ (engine.tracks.size(), 1u) << "only the bus is back at once";
    EXPECT_EQ (runtime ("t").loadState, 0);
    EXPECT_FALSE (runtime ("t").busy) << "cleaning cancelled";

    // Changed again before the 44.1 kHz loads report: their results are dropped.
    controller->setSampleRate (96000.0);
    ASSERT_TRUE (waitSettled ({ "t" }));
    // Gives results of the 44100 Hz loads time to arrive late. If one were accepted, the clip
    // would be 4410 frames long and replace the right one.
    pumpMessages (50);
    const auto& clip = *runtime ("t").engineTrack->clip;
    EXPECT_EQ (clip.sampleRate, 96000.0);
    // The file holds 4800 frames at 48000 Hz, which is 0.1 s and so 9600 frames at 96000 Hz.
    EXPECT_EQ (clip.audio.getNumSamples(), 9600);
    EXPECT_EQ (engine.tracks.size(), 2u);
}

// Follows one cleaning job through the rest period, its start, its cancelling and a track that
// needs no rest period.
TEST_F (MixerControllerTest, CleaningWaitsUntilTheSettingsRest)
{
    start();
    auto t = addTrack ("t", writeWav ("t.wav", 1, 12000, [] (int, int i)
                                      { return 0.1f * std::sin (0.05f * (float) i); }));
    ASSERT_TRUE (waitSettled ({ "t" }));
    // Holds the loaded clip itself, so that the later check compares identity: the very same
    // object must play again, not an equal copy.
    const auto source = runtime ("t").engineTrack->clip;

    t.setProperty (ids::nrOn, true, nullptr);
    EXPECT_TRUE (runtime ("t").busy);
    // 1000 + 400: the due time is fixed when the setting changes.
    EXPECT_EQ (runtime ("t").dueMs, 1400.0);
    clockMs = 1300.0;
    t.setProperty (ids::nrThreshold, 4.0, nullptr); // the knob keeps turning
    clockMs = 1650.0;
    // At 1650 the first due time of 1400 has passed, but the change at 1300 moved it to 1700.
    // Without that restart a job would begin here with settings still in motion.
    controller->timerCallback();
    EXPECT_FALSE (runtime ("t").running) << "no job before the settings rested 400 ms";
    const auto waiting = controller->getNoiseStatus ("t");
    EXPECT_EQ (waiting.state, 1);
    EXPECT_EQ (waiting.progress, 0.0f);

    clockMs = 1700.0;
    controller->timerCallback();
    EXPECT_TRUE (runtime ("t").running);

    // Both off while the job runs: the source plays again and the late result is dropped.
    t.setProperty (ids::nrOn, false, nullptr);
    EXPECT_FALSE (runtime ("t").busy);
    EXPECT_EQ (nextClip (*runtime ("t").engineTrack), source);
    // Long enough for the job to end and report. Its result must not become the kept clip, because
    // the settings it was made for are switched off.
    pumpMessages (500);
    EXPECT_EQ (runtime ("t").keptClip, nullptr);
    EXPECT_EQ (controller->getNoiseStatus ("t").state, 0);

    // A track that arrives with cleaning on starts at once after loading.
    addTrack ("u", constantWav ("u.wav", 4800), { { ids::nrOn, true } });
    ASSERT_TRUE (waitSettled ({ "u" }));
    // Due at the current time, without the extra 400 ms: the settings came with the track and
    // nobody is turning a knob.
    EXPECT_EQ (runtime ("u").dueMs, clockMs);
    controller->timerCallback();
    EXPECT_TRUE (runtime ("u").running);
    ASSERT_TRUE (waitCleaned ("u"));
    EXPECT_EQ (controller->getNoiseStatus ("u").state, 2);
}

// Cleaning has two stages, noise reduction and then pitch correction, and the finished clip
// carries the first stage with it. The test walks through setting changes and checks which of them
// need a job and which are served from what is already there.
TEST_F (MixerControllerTest, KeptResultsAndLoadedClipsAreReused)
{
    start();
    const auto samples = noisyTone (24000);
    const auto file = writeWav ("voice.wav", 1, 24000, [&samples] (int, int i)
                                { return samples[(size_t) i]; });
    auto t = addTrack ("t", file, { { ids::nrOn, true }, { ids::pcOn, true }, { ids::pcKey, 24 } });
    ASSERT_TRUE (waitSettled ({ "t" }));
    // Moves the clock by more than the 400 ms rest, so the single tick starts the waiting job, and
    // then waits for its result.
    auto run = [this]
    {
        clockMs += 1000.0;
        controller->timerCallback();
        return waitCleaned ("t");
    };
    ASSERT_TRUE (run());
    const auto kept = runtime ("t").keptClip;
    ASSERT_NE (kept, nullptr);
    // Kept for the checks below, which compare pointers: the same stage object must be reused both
    // when pitch is switched off and when it is computed anew.
    const auto stage = kept->noiseReducedStage;
    ASSERT_NE (stage, nullptr);
    auto& et = *runtime ("t").engineTrack;
    EXPECT_EQ (nextClip (et), kept);
    EXPECT_EQ (controller->getNoiseStatus ("t").state, 2);
    EXPECT_EQ (controller->getPitchStatus ("t").state, 2);

    // Installed at once, without a job.
    t.setProperty (ids::pcOn, false, nullptr);
    // Not busy straight after the edit means that the stage was installed within the property
    // change, without a rest period or a job.
    EXPECT_FALSE (runtime ("t").busy);
    EXPECT_EQ (nextClip (et), stage) << "pitch off: the noise-reduced stage";
    EXPECT_EQ (controller->getNoiseStatus ("t").state, 2);
    EXPECT_EQ (controller->getPitchStatus ("t").state, 0);
    t.setProperty (ids::pcOn, true, nullptr);
    EXPECT_FALSE (runtime ("t").busy);
    EXPECT_EQ (nextClip (et), kept) << "back to the kept settings";
    t.setProperty (ids::nrThreshold, 5.0, nullptr);
    EXPECT_TRUE (runtime ("t").busy);
    // The track was added without a threshold, so its result was made with the default. The
    // expectation holds because 3.0 equals that default; changing the default would break it here.
    t.setProperty (ids::nrThreshold, 3.0, nullptr);
    EXPECT_FALSE (runtime ("t").busy) << "returning to the kept settings cancels the wait";

    // A new pitch setting runs pitch correction on the kept noise-reduced stage.
    t.setProperty (ids::pcSpeed, 0.8, nullptr);
    EXPECT_EQ (controller->getPitchStatus ("t").state, 1);
    ASSERT_TRUE (run());
    const auto repitched = runtime ("t").keptClip;
    ASSERT_NE (repitched, kept);
    // The same pointer proves that noise reduction was not run a second time.
    EXPECT_EQ (repitched->noiseReducedStage, stage);
    EXPECT_EQ (nextClip (et), repitched);

    // Renders take the kept result; a setting without one counts as not cleaned.
    auto render = controller->makeRenderTracks (session.tree);
    EXPECT_EQ (render.notCleaned, 0);
    EXPECT_EQ (render.tracks[0]->liveClip, repitched);
    // No clip was made with this key, and the job for it is never started here. The render then
    // falls back to the source clip and not to the last cleaned one, which belongs to other
    // settings.
    t.setProperty (ids::pcKey, 3, nullptr);
    render = controller->makeRenderTracks (session.tree);
    EXPECT_EQ (render.notCleaned, 1);
    EXPECT_EQ (render.tracks[0]->liveClip, et.clip) << "the render plays the source";

    // A second track on the same file takes the loaded clip without decoding.
    addTrack ("copy", file);
    // Checked without pumping a message: the load state is already 1 when the call returns, and
    // the clip is shared, not copied.
    EXPECT_EQ (runtime ("copy").loadState, 1);
    EXPECT_EQ (runtime ("copy").engineTrack->clip, et.clip);
}

// Three ways in which a load result can come too late: the track names another file, it is gone,
// or another node has taken over its id.
TEST_F (MixerControllerTest, StaleLoadResultsAreDropped)
{
    start();
    // The files differ in length and in level, so either one tells which result a track accepted.
    const auto longFile = constantWav ("long.wav", 9600, 0.5f);
    const auto shortFile = constantWav ("short.wav", 4800, 0.25f);

    // The track names another file before its first result arrives.
    auto t = addTrack ("renamed", longFile);
    t.setProperty (ids::file, shortFile.getFullPathName(), nullptr);
    ASSERT_TRUE (waitSettled ({ "renamed" }));
    // The right file may load first. This leaves time for the result of the long one to arrive
    // and, if it were not refused, to overwrite it.
    pumpMessages (50);
    EXPECT_EQ (runtime ("renamed").loadState, 1);
    EXPECT_EQ (runtime ("renamed").engineTrack->clip->audio.getNumSamples(), 4800);

    // Removed while loading: the late result finds no track.
    addTrack ("gone", longFile);
    session.tree.removeChild (session.findTrack ("gone"), nullptr);
    EXPECT_EQ (controller->findRuntime ("gone"), nullptr);
    pumpMessages (200);
    EXPECT_EQ (controller->findRuntime ("gone"), nullptr);
    EXPECT_EQ (engine.tracks.size(), 1u);

    // Replaced by a node on another file under the same id while loading.
    addTrack ("swapped", longFile);
    // The new node has the same id as the old, so checking a result by id alone would let the long
    // file's audio into it. A sample of 0.5 in place of 0.25 would show that.
    session.tree.removeChild (session.findTrack ("swapped"), nullptr);
    addTrack ("swapped", shortFile);
    ASSERT_TRUE (waitSettled ({ "swapped" }));
    pumpMessages (50);
    EXPECT_EQ (runtime ("swapped").engineTrack->clip->audio.getSample (0, 0), 0.25f);
}

// Computes the expected mix from the formulas and compares it with the samples the device
// received. It covers pieces with offsets, both pan laws, bus routing and the master gain at once.
TEST_F (MixerControllerTest, EndToEndTheOutputIsWhatTheSessionSays)
{
    constexpr double rate = 48000.0;
    auto sineAt = [] (double hz, float amp, double phase)
    { return [=] (int, int i)
      { return amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate + phase); }; };
    const auto leftA = sineAt (330.0, 0.5f, 0.0), rightA = sineAt (550.0, 0.3f, 0.5), monoB = sineAt (220.0, 0.4f, 1.0);
    const auto fileA = writeWav ("a.wav", 2, 48000, [&] (int c, int i)
                                 { return c == 0 ? leftA (0, i) : rightA (0, i); });
    const auto fileB = writeWav ("b.wav", 1, 43200, monoB);

    virtualaudio::Config config;
    config.blockSize = 480;
    virtualaudio::Device device ("Virtual device", config, {});
    juce::BigInteger ins, outs;
    // Bits 0 and 1 switch on two outputs; no input is opened.
    outs.setRange (0, 2, true);
    device.open (ins, outs, rate, config.blockSize);
    device.start (&engine);

    start (rate);
    session.tree.setProperty (ids::masterGainDb, -2.0, nullptr);
    // At pan 0 the stereo law leaves both sides at full level, so the bus contributes only its
    // gain to the expected values.
    addBus ("bus", { { ids::gainDb, -3.0 }, { ids::pan, 0.0 } });
    auto a = addTrack ("a", fileA, { { ids::gainDb, -6.0 }, { ids::pan, 0.4 } });
    a.appendChild (region (0.1, 0.2, 0.3), nullptr);
    a.appendChild (region (0.6, 0.0, 0.25), nullptr);
    addTrack ("b", fileB, { { ids::pan, -0.5 }, { ids::output, "bus" } });
    ASSERT_TRUE (waitSettled ({ "a", "b" }));
    pumpMessages (20);
    // The pieces of a end at 0.85 s, frame 40800. Track b plays its whole file of 43200 frames and
    // sets the length.
    ASSERT_EQ (engine.songLength.load(), 43200);

    engine.play();
    std::vector<std::vector<float>> out;
    // Renders 4800 frames more than the song has, so the comparison also covers the silence after
    // its end.
    device.pump (48000, &out);
    device.close();
    EXPECT_EQ (device.callbackAllocations.load(), 0u);

    // What the audio thread swapped out waits in the pending cells until the
    // fifth timer tick frees it here.
    auto& et = *controller->findRuntime ("a")->engineTrack;
    ASSERT_NE (et.pendingRegions, nullptr);
    for (int tick = 0; tick < 5; ++tick)
        controller->timerCallback();
    EXPECT_EQ (et.pendingRegions, nullptr);
    EXPECT_EQ (et.pendingAutomation, nullptr);

    // The pan laws: a stereo track turns down the far side, a mono one spreads by sine and cosine.
    const double halfPi = juce::MathConstants<double>::halfPi;
    const double master = std::pow (10.0, -2.0 / 20.0);
    const double gA = std::pow (10.0, -6.0 / 20.0), gBus = std::pow (10.0, -3.0 / 20.0);
    // Panned 0.4 to the right, the right side keeps its gain of about 0.501 and the left is
    // lowered by cos(0.4 * 90 degrees), about 0.809, to about 0.405.
    const double aL = gA * std::cos (0.4 * halfPi), aR = gA;
    // Maps pan -1 to 1 onto 0 to 90 degrees. For -0.5 this is 22.5 degrees, which gives about
    // 0.924 on the left and 0.383 on the right before the bus gain.
    const double thetaB = (-0.5 + 1.0) * 0.5 * halfPi;
    const double bL = std::cos (thetaB) * gBus, bR = std::sin (thetaB) * gBus;

    struct Piece
    {
        int start, offset, length;
    };
    // The two regions added above, in frames: 0.1, 0.2 and 0.3 s become 4800, 9600 and 14400. They
    // must be changed together with those regions.
    const Piece pieces[] = { { 4800, 9600, 14400 }, { 28800, 0, 12000 } };
    const int guard = 300; // de-click fades at the cuts
    int compared = 0;
    for (int n = 2048; n < 48000; ++n)
    {
        double l = 0.0, r = 0.0;
        bool nearCut = false;
        for (const auto& p : pieces)
        {
            nearCut = nearCut || std::abs (n - p.start) < guard || std::abs (n - (p.start + p.length)) < guard;
            if (n >= p.start && n < p.start + p.length)
            {
                // The distance from the piece's start plus its offset is the frame in the source
                // file. Output frame 4800, for example, plays source frame 9600.
                l += aL * leftA (0, n - p.start + p.offset);
                r += aR * rightA (0, n - p.start + p.offset);
            }
        }
        if (n < 43200)
        {
            l += bL * monoB (0, n);
            r += bR * monoB (0, n);
        }
        if (nearCut)
            continue;
        ASSERT_NEAR (out[0][(size_t) n], master * l, 2e-6) << "left at " << n;
        ASSERT_NEAR (out[1][(size_t) n], master * r, 2e-6) << "right at " << n;
        ++compared;
    }
    // Keeps the test from passing on skipped frames. From 2048 to 48000 there are 45952 frames;
    // four cuts leave out 599 each, so 43556 are compared.
    EXPECT_GT (compared, 40000);
}

// Edits the session on this thread while the device calls the engine on its own. The device's
// count of allocations during callbacks must stay at zero through setting changes, swapped lists,
// cleaning jobs and replaced tracks.
TEST_F (MixerControllerTest, EditsWhileTheDeviceRunsNeverFreeOnTheAudioThread)
{
    virtualaudio::Config config;
    config.randomBlocks = true;
    virtualaudio::Device device ("Virtual device", config, {});
    juce::BigInteger ins, outs;
    outs.setRange (0, 2, true);
    device.open (ins, outs, 48000.0, config.blockSize);
    device.start (&engine);

    start();
    const auto samples = noisyTone (9600);
    const auto file = writeWav ("voice.wav", 1, 9600, [&samples] (int, int i)
                                { return samples[(size_t) i]; });
    addBus ("bus");
    auto a = addTrack ("a", file, { { ids::output, "bus" } });
    addTrack ("b", constantWav ("b.wav", 9600));
    ASSERT_TRUE (waitSettled ({ "a", "b" }));
    // The loop is as long as the first files, 0.2 s, so playback keeps passing over the edited
    // material for the whole test.
    engine.loopEnd = 9600;
    engine.play();
    device.run (false);

    for (int round = 0; round < 40; ++round)
    {
        a.setProperty (ids::gainDb, -(double) round, nullptr);
        a.setProperty (ids::autoPan, juce::String ("0:-1;0.1:") + juce::String (round % 3 - 1), nullptr);
        // Removing all pieces and adding one back are collected into one rebuild, which runs when
        // messages are pumped at the end of the round.
        a.removeAllChildren (nullptr);
        a.appendChild (region (0.01 * (round % 5), 0.0, 0.1), nullptr);
        // Even rounds switch cleaning on and odd ones off. A job started in one round may
        // therefore be cancelled in the next while it still runs.
        a.setProperty (ids::nrOn, round % 2 == 0, nullptr);
        a.setProperty (ids::output, round % 3 == 0 ? "" : "bus", nullptr);
        // Each replacement gets a file name of its own, so it has to be decoded and cannot take
        // over a clip that is already loaded.
        if (round % 4 == 0)
        {
            session.tree.removeChild (session.findTrack ("b"), nullptr);
            addTrack ("b", constantWav ("b" + juce::String (round) + ".wav", 4800));
        }
        // More than the 400 ms rest, so a cleaning requested earlier in this round is due at the
        // tick that follows.
        clockMs += 500.0;
        controller->timerCallback();
        pumpMessages (5);
    }
    // The device is still calling the engine at this point, so the controller's end is part of
    // what is tested.
    controller.reset(); // jobs still running are told to stop; queued results find nobody
    device.stopThread();
    device.close();
    // Shows that the audio thread really ran beside the edits; without it the zero below could
    // come from a device that never called.
    EXPECT_GT (device.callbackCount.load(), 40);
    EXPECT_EQ (device.callbackAllocations.load(), 0u);
}

// Levels in a project from anywhere may be any number; the engine gets them
// within their controls' ranges, so a project of absurd values plays exactly
// as one set to the limits, and always as numbers.
TEST_F (MixerControllerTest, LevelsOutsideTheControlsPlayAsTheirLimits)
{
    constexpr double rate = 48000.0;
    const auto file = writeWav ("tone.wav", 1, 24000, [] (int, int i)
                                { return 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate); });

    // Plays one small song with the given number in all its level settings and returns the output.
    // Session, engine, controller and device are new for each call, so two runs start from the
    // same state and can be compared sample by sample. With limited set, the number is held to
    // each control's range before it goes into the tree.
    auto play = [&] (double value, bool limited, std::uint64_t& silenced)
    {
        using namespace controlrange;
        auto level = [&] (float lowest, float highest)
        { return limited ? juce::jlimit ((double) lowest, (double) highest, value) : value; };
        // Automation takes another way into the engine, as text. Two points with the same level at
        // 0 and 0.3 s keep the line flat.
        auto line = [&] (float lowest, float highest)
        { return "0.000000:" + juce::String (level (lowest, highest)) + ";0.300000:" + juce::String (level (lowest, highest)); };

        Session s;
        s.tree.setProperty (ids::masterGainDb, level (faderMinDb, faderMaxDb), nullptr);
        s.tree.setProperty (ids::mbOn, true, nullptr);
        for (int band = 0; band < 4; ++band)
            s.tree.setProperty (ParamIds::multibandBand (band)[ParamIds::mbBandGain], level ((float) bandGain.min, (float) bandGain.max), nullptr);

        juce::ValueTree bus (ids::TRACK);
        bus.setProperty (ids::id, "bus", nullptr);
        bus.setProperty (ids::isBus, true, nullptr);
        juce::ValueTree routed (ids::TRACK), direct (ids::TRACK);
        routed.setProperty (ids::output, "bus", nullptr);
        direct.setProperty (ids::compOn, true, nullptr);
        direct.setProperty (ids::compMakeup, level ((float) compMakeup.min, (float) compMakeup.max), nullptr);
        direct.setProperty (ids::autoVolume, line (faderMinDb, faderMaxDb), nullptr);
        direct.setProperty (ids::autoPan, line (panMin, panMax), nullptr);
        direct.setProperty (ids::autoReverb, line (sendMinDb, sendMaxDb), nullptr);
        direct.setProperty (ids::autoDelay, line (sendMinDb, sendMaxDb), nullptr);
        int n = 0;
        for (auto* t : { &bus, &routed, &direct })
        {
            // The bus already has its id. The others are numbered in list order, so routed becomes
            // track0 and direct becomes track1, the names waited for below.
            if (! t->hasProperty (ids::id))
                t->setProperty (ids::id, "track" + juce::String (n++), nullptr);
            if (t != &bus)
                t->setProperty (ids::file, file.getFullPathName(), nullptr);
            t->setProperty (ids::gainDb, level (faderMinDb, faderMaxDb), nullptr);
            t->setProperty (ids::pan, level (panMin, panMax), nullptr);
            t->setProperty (ids::reverbSend, level (sendMinDb, sendMaxDb), nullptr);
            t->setProperty (ids::delaySend, level (sendMinDb, sendMaxDb), nullptr);
            s.tree.appendChild (*t, nullptr);
        }

        virtualaudio::Config config;
        virtualaudio::Device device ("Virtual device", config, {});
        juce::BigInteger ins, outs;
        outs.setRange (0, 2, true);
        device.open (ins, outs, rate, config.blockSize);
        MixerEngine e;
        device.start (&e);
        // The clock can stand still at 0, as nothing in this song waits for cleaning.
        MixerController c (s, e, []
                           { return 0.0; });
        c.setSampleRate (rate);
        c.stopTimer();
        // Asks for load state 1 and not merely for settled: with failed loads both runs would be
        // silent and would agree for the wrong reason.
        EXPECT_TRUE (waitUntil ([&]
                                {
                                    for (const auto* id : { "track0", "track1" })
                                        if (c.findRuntime (id) == nullptr || c.findRuntime (id)->loadState != 1)
                                            return false;
                                    return true; }));
        pumpMessages (5);
        e.play();
        std::vector<std::vector<float>> out;
        // The files last 24000 frames; the other 12000 let the tails of reverb and delay into the
        // comparison.
        device.pump (36000, &out);
        // The engine is declared after the device and so is destroyed before it. The device has to
        // be closed first.
        device.close();
        silenced = e.silencedChunks.load();
        return out;
    };

    // Even 1e23 fits into a float. These automation points are therefore not left out as
    // overflowing but have to be limited.
    for (const double value : { 1000.0, -1000.0, 1.0e23, -1.0e23, 7.0, -0.5 })
    {
        std::uint64_t silencedAsIs = 0, silencedLimited = 0;
        const auto asIs = play (value, false, silencedAsIs);
        const auto limits = play (value, true, silencedLimited);
        // A count of zero rules out that the finite samples below come from chunks the engine had
        // silenced.
        EXPECT_EQ (silencedAsIs, 0u) << value;
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < asIs[(size_t) ch].size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (asIs[(size_t) ch][i])) << value;
                // Exact equality is meant. Both runs should hand the engine the same limited
                // numbers, so the same arithmetic follows.
                ASSERT_EQ (asIs[(size_t) ch][i], limits[(size_t) ch][i]) << value << " channel " << ch << " at " << i;
                peak = std::max (peak, std::abs (asIs[(size_t) ch][i]));
            }
        // Negative numbers pull the faders down, so a quiet mix is right for them and says
        // nothing.
        if (value > 0.0)
        {
            EXPECT_GT (peak, 0.25f) << "the limits are loud, not silent";
        }
    }
}

// Every other number of a track's chain and the master's, alone at an absurd
// value, still gives a finite mix of sensible level: the effects keep their
// settings to their own ranges.
TEST_F (MixerControllerTest, AbsurdEffectValuesGiveAFiniteMix)
{
    constexpr double rate = 48000.0;
    start (rate);
    // The channels carry different tones, 440 and 550 Hz, so that the signal has a difference
    // between the sides for the stereo effects to work on.
    const auto file = writeWav ("tone.wav", 2, 24000, [] (int c, int i)
                                { return 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 + 110.0 * c) * i / rate); });
    addBus ("bus", { { ids::reverbSend, 0.0 }, { ids::delaySend, 0.0 } });
    auto key = addTrack ("key", file, { { ids::output, "bus" } });
    // Ducked by key, so that the ducker is at work while its amount is tried. The sends stand at 0
    // dB, which is full level, to feed reverb and delay.
    auto track = addTrack ("track", file, { { ids::duckSource, "key" }, { ids::reverbSend, 0.0 }, { ids::delaySend, 0.0 } });
    ASSERT_TRUE (waitSettled ({ "key", "track" }));

    std::vector<juce::Identifier> trackNumbers = { ids::gateThreshold, ids::gateRange, ids::gateAttack, ids::gateHold, ids::gateRelease,
                                                   ids::compThreshold, ids::compRatio, ids::compAttack, ids::compRelease, ids::compKnee,
                                                   ids::compMakeup, ids::deEssFreq, ids::deEssThreshold, ids::deEssRange, ids::satDrive,
                                                   ids::satColour, ids::satMix, ids::satOutput, ids::duckAmount };
    std::vector<juce::Identifier> masterNumbers = { ids::limiterGain, ids::limiterCeiling, ids::limiterRelease, ids::imagerWidth,
                                                    ids::imagerBassMono, ids::delayTime, ids::delayFeedback, ids::delayHighCut,
                                                    ids::delayLevel, ids::reverbDecay, ids::reverbSize, ids::reverbPreDelay,
                                                    ids::reverbDamping, ids::reverbLowCut, ids::reverbLevel };
    // Adds four numbers for each of five bands to both lists. With the crossovers and the
    // multiband settings below, 39 track numbers and 58 master numbers are tried.
    for (int band = 0; band < 5; ++band)
        for (const int i : { ParamIds::eqFreq, ParamIds::eqGain, ParamIds::eqQ, ParamIds::eqThresh })
        {
            trackNumbers.push_back (ParamIds::trackEqBand (band)[(size_t) i]);
            masterNumbers.push_back (ParamIds::masterEqBand (band)[(size_t) i]);
        }
    for (int band = 0; band < 4; ++band)
        for (const int i : { ParamIds::mbBandThreshold, ParamIds::mbBandRatio, ParamIds::mbBandAttack, ParamIds::mbBandRelease, ParamIds::mbBandGain })
            masterNumbers.push_back (ParamIds::multibandBand (band)[(size_t) i]);
    for (int i = 0; i < 3; ++i)
        masterNumbers.push_back (ParamIds::multibandCrossover (i));

    // Every effect on, dynamic equaliser bands included.
    for (const auto& id : { ids::gateOn, ids::compOn, ids::deEssOn, ids::satOn })
        track.setProperty (id, true, nullptr);
    for (const auto& id : { ids::limiterOn, ids::imagerOn, ids::mbOn })
        session.tree.setProperty (id, true, nullptr);
    // An equaliser band needs both switches: on for its filter and dynamic for its threshold to
    // have a part in the sound.
    for (int band = 0; band < 5; ++band)
    {
        track.setProperty (ParamIds::trackEqBand (band)[ParamIds::eqOn], true, nullptr);
        track.setProperty (ParamIds::trackEqBand (band)[ParamIds::eqDyn], true, nullptr);
        session.tree.setProperty (ParamIds::masterEqBand (band)[ParamIds::eqOn], true, nullptr);
        session.tree.setProperty (ParamIds::masterEqBand (band)[ParamIds::eqDyn], true, nullptr);
    }

    // Renders the session as it stands now and returns the highest sample, or infinity if a sample
    // is not finite.
    auto render = [&]
    {
        const auto tracks = controller->makeRenderTracks (session.tree);
        ExportRequest request;
        request.sampleRate = rate;
        request.tracks = tracks.tracks;
        request.trackOutputs = tracks.outputBus;
        request.duckSources = tracks.duckSource;
        request.rangeEnd = 24000;
        // Track settings come with the render tracks, but the master's do not. They are read from
        // the tree here, so a master number set just before the call takes effect in this render.
        request.reverb = readReverbSettings (session.tree);
        request.delay = readDelaySettings (session.tree);
        request.limiter = readLimiterSettings (session.tree);
        request.imager = readImagerSettings (session.tree);
        request.multiband = readMultibandSettings (session.tree);
        request.masterEq = readMasterEq (session.tree);
        std::vector<float> left, right;
        const auto result = MixExporter::renderMix (request, {}, left, right);
        EXPECT_EQ (result.status, ExportResult::done);
        float peak = 0.0f;
        // std::max would drop a NaN, because comparing with it is false and the old peak stays.
        // Turning it into infinity keeps the failure visible: no later sample can lower the peak
        // again.
        for (const auto* channel : { &left, &right })
            for (const float x : *channel)
                peak = std::isfinite (x) ? std::max (peak, std::abs (x)) : std::numeric_limits<float>::infinity();
        return peak;
    };

    // Far louder than any setting of the controls can make this tone, far
    // below what unlimited numbers do (1e19 and more).
    constexpr float loudest = 100.0f;
    // Each of the 97 numbers is rendered with each of the four values, which makes 388 renders.
    // This is why the material is only half a second long.
    for (const double value : { 1000.0, -1000.0, 1.0e23, -1.0e23 })
    {
        for (const auto& id : trackNumbers)
        {
            track.setProperty (id, value, nullptr);
            const float peak = render();
            EXPECT_LT (peak, loudest) << id.toString() << " = " << value;
            // Removing the property brings back its default, so the next number is tried alone and
            // a failure names the setting at fault.
            track.removeProperty (id, nullptr);
        }
        for (const auto& id : masterNumbers)
        {
            session.tree.setProperty (id, value, nullptr);
            const float peak = render();
            EXPECT_LT (peak, loudest) << id.toString() << " = " << value;
            session.tree.removeProperty (id, nullptr);
        }
    }
}

// The timer must stop when idle and yet run whenever a cleaning is pending, since only its ticks
// start the jobs.
TEST_F (MixerControllerTest, TheTimerRestsWhileNothingWaitsAndWakesForTheNextChange)
{
    start();
    auto t = addTrack ("t", constantWav ("t.wav", 4800));
    ASSERT_TRUE (waitSettled ({ "t" }));
    // The fixture stopped the timer when it started the controller, so adding and loading the
    // track has set it going again.
    EXPECT_TRUE (controller->isTimerRunning());

    // Ticks by hand in place of real time. Stopping takes several idle ticks; after eleven of them
    // the timer has to be off.
    for (int i = 0; i < 11; ++i)
        controller->timerCallback();
    EXPECT_FALSE (controller->isTimerRunning()) << "an idle controller still wakes five times a second";

    // Cleaning switched on must be started by the timer.
    t.setProperty (ids::nrOn, true, nullptr);
    EXPECT_TRUE (controller->isTimerRunning());
    // The clock does not move, so the cleaning stays 400 ms away however often the timer ticks.
    // More ticks than were enough to stop it above must not stop it now.
    for (int i = 0; i < 20; ++i)
        controller->timerCallback();
    EXPECT_TRUE (controller->isTimerRunning()) << "the timer stopped while a track waits for cleaning";
}

// A part recorded again stays silent in the engine until the take ends, also
// when the track's pieces are edited meanwhile (a piece moved mid-take).
TEST_F (MixerControllerTest, ASilentPartStaysSilentThroughPieceEdits)
{
    constexpr double rate = 48000.0;
    virtualaudio::Config config;
    config.blockSize = 480;
    virtualaudio::Device device ("Virtual device", config, {});
    juce::BigInteger ins, outs;
    outs.setRange (0, 2, true);
    device.open (ins, outs, rate, config.blockSize);
    device.start (&engine);
    start (rate);

    // Four seconds of a constant level, cut into two pieces at 2 s. Any silence in the output then
    // comes from the controller and not from the material.
    auto a = addTrack ("a", constantWav ("a.wav", 4 * 48000), { { ids::regionsEdited, true } });
    a.appendChild (region (0.0, 0.0, 2.0), nullptr);
    a.appendChild (region (2.0, 2.0, 2.0), nullptr);
    ASSERT_TRUE (waitSettled ({ "a" }));
    pumpMessages (20);

    // Covers frames 48000 to 144000 and so the end of the first piece and the beginning of the
    // second.
    controller->setSilentPart ("a", 1.0, 3.0);
    // Mid-take the second piece moves a little later.
    a.getChild (1).setProperty (ids::start, 2.25, nullptr);
    // The rebuild caused by the move runs here. It makes a new region list, and the silent part
    // has to be cut out of that one too.
    pumpMessages (20);

    engine.play();
    std::vector<std::vector<float>> out;
    device.pump (4 * 48000, &out);
    // The fades last 480 frames at this rate, so 600 keeps clear of them on both sides of an edge.
    const int guard = 600; // the 10 ms fades at the part's edges
    float loudestInPart = 0.0f, quietestOutside = 1.0f;
    for (int n = 0; n < (int) out[0].size(); ++n)
    {
        const float level = std::abs (out[0][(size_t) n]);
        // Inside means frames 48600 up to 143400. Outside means 4800 up to 47400 and 144600 up to
        // 187200. The gap from 2.0 to 2.25 s left by the moved piece lies within the silent part
        // and cannot disturb the outer measurement.
        if (n >= 48000 + guard && n < 3 * 48000 - guard)
            loudestInPart = std::max (loudestInPart, level);
        else if ((n >= 4800 && n < 48000 - guard) || (n >= 3 * 48000 + guard && n < 4 * 48000 - 4800))
            quietestOutside = std::min (quietestOutside, level);
    }
    // Exactly zero, not just quiet: the part must be missing from the region list and not merely
    // turned down.
    EXPECT_EQ (loudestInPart, 0.0f);
    EXPECT_GT (quietestOutside, 0.05f);

    // The take over: the track plays as edited again.
    controller->setSilentPart ({}, 0.0, 0.0);
    pumpMessages (20);
    engine.playing.exchange (false);
    engine.setPosition (0.0);
    // One block while stopped, so that the engine deals with the stop and the new position before
    // it is told to play again.
    device.pump (480);
    engine.play();
    out.clear();
    device.pump (3 * 48000, &out);
    // At 1.5 s, in the middle of the first piece and of the part that was silent. A point between
    // 2.0 and 2.25 s would be wrong here, as the moved piece leaves a real gap there.
    EXPECT_GT (std::abs (out[0][(size_t) (1.5 * 48000)]), 0.05f);
    device.close();
}

// Another song taking this one's place: the old tracks leave the engine by
// the time all of them are gone, and the new ones come once all are in place.
TEST_F (MixerControllerTest, AReplacedSongLeavesTheEngineOnceItsTracksAreGone)
{
    // Replacing a song goes in steps: begin, move tracks over, finish. The engine must see the old
    // list leave and the complete new one arrive, with nothing in between.
    start();
    addBus ("bus");
    addTrack ("t", constantWav ("t.wav", 4800));
    ASSERT_TRUE (waitSettled ({ "t" }));
    ASSERT_EQ (engine.tracks.size(), 2u);

    Session::Read read;
    read.tree = juce::ValueTree (ids::SESSION);
    // Buses have no audio to load, so the new list can be counted right after the last step
    // without waiting.
    for (const auto* id : { "new bus", "other bus" })
    {
        juce::ValueTree bus (ids::TRACK);
        bus.setProperty (ids::id, id, nullptr);
        bus.setProperty (ids::isBus, true, nullptr);
        read.tree.appendChild (bus, nullptr);
    }
    session.beginReplacing (std::move (read));
    EXPECT_TRUE (engine.tracks.empty());
    EXPECT_EQ (controller->findRuntime ("t"), nullptr);
    // Taken after the old tracks have gone, so that it counts only what the arrival of the new
    // ones sends.
    const auto pushes = controller->getTrackListPushCount();
    // Part of the new song is now in the session tree, but a half-filled list must not reach the
    // engine.
    EXPECT_TRUE (session.moveTracks (1));
    EXPECT_TRUE (engine.tracks.empty());
    session.finishReplacing();
    EXPECT_EQ (engine.tracks.size(), 2u);
    EXPECT_EQ (controller->getTrackListPushCount(), pushes + 1);
}

// A new project over a song: the same empty song as before, and the engine
// hears of the old tracks going once.
TEST_F (MixerControllerTest, ANewSongEmptiesTheEngineAtOnce)
{
    // Four tracks leave at once here. Sending the list for each removal would show as four pushes
    // in place of one.
    start();
    addBus ("bus");
    for (const auto* id : { "a", "b", "c" })
        addTrack (id, constantWav (juce::String (id) + ".wav", 4800));
    ASSERT_TRUE (waitSettled ({ "a", "b", "c" }));
    ASSERT_EQ (engine.tracks.size(), 4u);
    // Goes through the undo manager, unlike the other edits, so that there is history for the new
    // song to clear. The gain and the file name likewise give it something to reset.
    session.tree.setProperty (ids::masterGainDb, -6.0, &session.undoManager);
    session.file = juce::File ("/tmp/song.tarvellin");

    const auto pushes = controller->getTrackListPushCount();
    session.startNewSong();
    EXPECT_EQ (controller->getTrackListPushCount(), pushes + 1);
    EXPECT_TRUE (engine.tracks.empty());
    EXPECT_EQ (controller->findRuntime ("a"), nullptr);
    EXPECT_EQ (session.tree.getNumChildren(), 0);
    // Only the master gain remains, back at 0 dB: an empty song still carries that one property.
    EXPECT_EQ (session.tree.getNumProperties(), 1);
    EXPECT_EQ ((double) session.tree[ids::masterGainDb], 0.0);
    EXPECT_FALSE (session.undoManager.canUndo());
    EXPECT_EQ (session.file, juce::File());
    EXPECT_FALSE (session.dirty);
    EXPECT_FALSE (session.isReplacing());

    // The empty song goes on as any other.
    addTrack ("d", constantWav ("d.wav", 4800));
    // The controller must still be listening to the session's tree after the reset. If it had lost
    // it, the new track would never settle.
    ASSERT_TRUE (waitSettled ({ "d" }));
    EXPECT_EQ (engine.tracks.size(), 1u);
}
