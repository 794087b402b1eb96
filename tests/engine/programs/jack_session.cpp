// Plays a test session through JUCE's JACK device and checks what came out.
//   tv_jack_session play <folder> <seconds>   opens JACK (inputs from the client
//       "metro", outputs to "system"), writes <folder>/ready, waits for
//       <folder>/go, records a take from the input while the session plays
//       <seconds> of the server's frames.
//       Writes the number of xruns JACK reported while it played to
//       <folder>/xruns.
//   tv_jack_session check <folder> <seconds>  checks <folder>/played.wav (the
//       outputs as another JACK client captured them) and <folder>/take.wav.
//       Each xrun may drop or repeat one period (of the server's block size)
//       in either file: the timing checks allow that much per xrun, counted
//       by the player or in the server's log (<folder>/server-xruns).
//   tv_jack_session realtime <seconds>         the reference session at the
//       server's block size; prints xruns and the callback time as a share of
//       the block period.

#include "../../support/CrashReport.h"
#include "../../support/JackWait.h"
#include "../../support/MessagePump.h"
#include "../EveryEffect.h"
#include "engine/MixerEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

std::shared_ptr<const AudioClip> toneClip (int channels, double seconds, double hzLeft, float ampLeft, double hzRight, float ampRight)
{
    auto clip = std::make_shared<AudioClip>();
    const int frames = (int) (seconds * rate);
    clip->audio.setSize (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
    {
        const double hz = ch == 0 ? hzLeft : hzRight;
        const float amp = ch == 0 ? ampLeft : ampRight;
        for (int i = 0; i < frames; ++i)
            clip->audio.setSample (ch, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    }
    clip->sampleRate = rate;
    return clip;
}

juce::AudioIODevice* openJack (juce::AudioDeviceManager& manager, const juce::String& inputClient, int inputs)
{
    manager.initialise (0, 0, nullptr, false);
    manager.setCurrentAudioDeviceType ("JACK", true);
    auto* type = manager.getCurrentDeviceTypeObject();
    if (type == nullptr)
    {
        std::fprintf (stderr, "no JACK device type\n");
        return nullptr;
    }
    type->scanForDevices();
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    manager.getAudioDeviceSetup (setup);
    setup.outputDeviceName = "system";
    setup.inputDeviceName = inputs > 0 ? inputClient : juce::String();
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setRange (0, inputs, true);
    setup.outputChannels.clear();
    setup.outputChannels.setRange (0, 2, true);
    const auto error = manager.setAudioDeviceSetup (setup, true);
    if (error.isNotEmpty() || manager.getCurrentAudioDevice() == nullptr)
    {
        std::fprintf (stderr, "cannot open the JACK device: %s\n", error.toRawUTF8());
        return nullptr;
    }
    return manager.getCurrentAudioDevice();
}

// JUCE's JACK device calls back only for the ports it saw connected, and it
// looks again on the message thread when connections change: a server that
// is slow to show the connections made on opening leaves the callback idle
// until then. So this program runs its message loop while it waits, and
// nudges JACK for the ports.
bool waitForPorts (juce::AudioIODevice& device, int inputs, int outputs)
{
    if (testing_support::pumpNudgingJackUntil ([&]
                                               { return device.getActiveInputChannels().countNumberOfSetBits() == inputs && device.getActiveOutputChannels().countNumberOfSetBits() == outputs; },
                                               30000))
        return true;
    std::fprintf (stderr, "the JACK device's ports never became active in 30 s: inputs on %s (want %d), outputs on %s (want %d)\n",
                  device.getActiveInputChannels().toString (2).toRawUTF8(), inputs, device.getActiveOutputChannels().toString (2).toRawUTF8(), outputs);
    return false;
}

bool waitFor (const std::function<bool()>& done, double seconds)
{
    testing_support::pumpMessagesUntil (done, (int) (seconds * 1000.0));
    return done();
}

int play (const juce::File& folder, double seconds)
{
    juce::AudioDeviceManager manager;
    MixerEngine engine;
    auto* device = openJack (manager, "metro", 1);
    if (device == nullptr)
        return 2;
    if (device->getCurrentSampleRate() != rate)
    {
        std::fprintf (stderr, "JACK runs at %g Hz, not 48000\n", device->getCurrentSampleRate());
        return 2;
    }

    auto track = std::make_shared<EngineTrack> (toneClip (2, seconds + 5.0, 1000.0, 0.5f, 500.0, 0.25f));
    engine.setTracks ({ track }, { -1 }, { -1 });
    manager.addAudioCallback (&engine);
    if (! waitForPorts (*device, 1, 2))
        return 2;

    folder.getChildFile ("ready").create();
    const auto go = folder.getChildFile ("go");
    if (! waitFor ([&go]
                   { return go.exists(); },
                   30.0))
    {
        std::fprintf (stderr, "nobody said go in 30 s\n");
        return 2;
    }

    const auto takeFile = folder.getChildFile ("take.wav");
    const int xrunsBefore = device->getXRunCount();
    const auto error = engine.recorder.start (takeFile, rate, 1);
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }
    engine.play();
    // The seconds of the server's frames, not of the clock: a server that
    // runs late on a busy machine gives fewer frames in that time.
    if (! waitFor ([&]
                   { return engine.getPosition() >= seconds; },
                   seconds + 60.0))
        std::fprintf (stderr, "the session played only %.2f s in %.0f s\n", engine.getPosition(), seconds + 60.0);
    engine.playing = false;
    testing_support::pumpMessages (200);
    if (! device->isOpen())
        std::fprintf (stderr, "the JACK server shut the player's client down while it played\n");
    const auto take = engine.recorder.stop();
    manager.removeAudioCallback (&engine);
    const int xruns = device->getXRunCount() - xrunsBefore;
    const int period = device->getCurrentBufferSizeSamples();
    std::printf ("played %.2f s; take of %lld frames from position %lld, %lld dropped; %d xruns of %d-frame periods\n", seconds,
                 (long long) take.framesWritten, (long long) take.startPosition, (long long) take.framesDropped, xruns, period);
    if (! folder.getChildFile ("xruns").replaceWithText (juce::String (xruns) + " " + juce::String (period)))
    {
        std::fprintf (stderr, "cannot write the xrun count\n");
        return 1;
    }
    if (take.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", take.error.toRawUTF8());
        return 1;
    }
    manager.closeAudioDevice();
    return 0;
}

bool readWav (const juce::File& f, juce::AudioBuffer<float>& out)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    out.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, (int) reader->lengthInSamples, 0, true, true);
    return true;
}

int failures = 0;

void expect (bool ok, const char* what, double value, double want)
{
    std::printf ("%-46s %10.4f (want %.4f) %s\n", what, value, want, ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
}

int check (const juce::File& folder, double seconds)
{
    const auto counts = juce::StringArray::fromTokens (folder.getChildFile ("xruns").loadFileAsString(), false);
    if (counts.size() != 2)
    {
        std::fprintf (stderr, "the xrun count is missing\n");
        return 1;
    }
    // The player hears of an xrun through JACK's notification thread, which a
    // busy machine may hold back; the server's log (counted by the script
    // into <folder>/server-xruns) may know of more.
    const int toPlayer = counts[0].getIntValue(), period = counts[1].getIntValue();
    const int inLog = folder.getChildFile ("server-xruns").loadFileAsString().getIntValue();
    const int xruns = std::max (toPlayer, inLog);
    // What the reported xruns may have dropped or repeated, in frames.
    const int slack = xruns * period;
    std::printf ("xruns while playing: %d reported to the player, %d in the server's log; periods of %d frames\n", toPlayer, inLog, period);

    juce::AudioBuffer<float> played, take;
    if (! readWav (folder.getChildFile ("played.wav"), played) || played.getNumChannels() < 2)
    {
        std::fprintf (stderr, "played.wav missing\n");
        return 1;
    }
    if (! readWav (folder.getChildFile ("take.wav"), take))
    {
        std::fprintf (stderr, "take.wav missing\n");
        return 1;
    }

    // Played: the session's 1000 Hz at 0.5 left and 500 Hz at 0.25 right.
    int first = 0, last = played.getNumSamples() - 1;
    while (first < played.getNumSamples() && std::abs (played.getSample (0, first)) < 1.0e-3f)
        ++first;
    while (last > first && std::abs (played.getSample (0, last)) < 1.0e-3f)
        --last;
    expect (std::abs ((last - first) / rate - seconds) < 0.25 + slack / rate, "played duration (s)", (last - first) / rate, seconds);
    const int from = first + (int) (0.2 * rate), span = (int) rate;
    if (from + span < played.getNumSamples())
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            double sum = 0.0;
            int crossings = 0;
            for (int i = from; i < from + span; ++i)
            {
                const float x = played.getSample (ch, i);
                sum += (double) x * x;
                crossings += (x >= 0.0f) != (played.getSample (ch, i - 1) >= 0.0f);
            }
            const double rms = std::sqrt (sum / span);
            const double wantRms = (ch == 0 ? 0.5 : 0.25) / std::sqrt (2.0);
            const double wantCrossings = ch == 0 ? 2000.0 : 1000.0;
            // A dropped or repeated period moves the count by the crossings in
            // it, and one more where the wave jumps.
            const double crossingsPerPeriod = wantCrossings * period / rate + 2.0;
            expect (std::abs (rms - wantRms) < (0.02 + slack / rate) * wantRms, ch == 0 ? "played left RMS" : "played right RMS", rms, wantRms);
            expect (std::abs (crossings - wantCrossings) <= 4 + xruns * crossingsPerPeriod,
                    ch == 0 ? "played left zero crossings in 1 s" : "played right zero crossings in 1 s", crossings, wantCrossings);
        }
    }
    else
    {
        expect (false, "played audio long enough", played.getNumSamples() / rate, seconds);
    }

    // Take: jack_metro's clicks at 120 BPM, so one every 24000 frames exactly.
    // An onset follows 2000 quiet frames, so a click already sounding when
    // the take begins (its onset unknown) is not one.
    std::vector<int> onsets;
    float peak = 0.0f;
    int quiet = 0;
    for (int i = 0; i < take.getNumSamples(); ++i)
    {
        const float a = std::abs (take.getSample (0, i));
        peak = std::max (peak, a);
        if (a > 0.02f && quiet > 2000)
            onsets.push_back (i);
        quiet = a > 0.02f ? 0 : quiet + 1;
    }
    expect (std::abs (take.getNumSamples() / rate - seconds) < 0.25 + slack / rate, "take duration (s)", take.getNumSamples() / rate, seconds);
    expect (peak > 0.3f && peak <= 0.51f, "take peak", peak, 0.5);
    expect ((double) onsets.size() >= (seconds - slack / rate) * 2.0 - 1.0, "clicks in the take", (double) onsets.size(), seconds * 2.0);
    // Clicks 24000 frames apart, within 2 frames of detection; beyond that,
    // all errors together no more than one period per reported xrun.
    int worst = 0, beyondDetection = 0;
    for (size_t k = 1; k < onsets.size(); ++k)
    {
        const int error = std::abs (onsets[k] - onsets[k - 1] - 24000);
        worst = std::max (worst, error);
        beyondDetection += std::max (0, error - 2);
    }
    std::printf ("%-46s %10d\n", "largest error of the click spacing (frames)", worst);
    expect (onsets.size() > 1 && beyondDetection <= slack, "spacing errors past 2 frames, summed (limit)", beyondDetection, slack);
    if (failures == 0)
        return 0;
    std::fprintf (stderr, "%d check(s) FAILED\n", failures);
    return 1;
}

// Callback times go from the audio thread to the main thread through a
// single-writer ring.
struct TimedEngine : juce::AudioIODeviceCallback
{
    MixerEngine engine;
    static constexpr int ringSize = 1 << 20;
    std::vector<float> ring = std::vector<float> (ringSize);
    std::atomic<std::int64_t> written { 0 };

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext& c) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        engine.audioDeviceIOCallbackWithContext (in, numIn, out, numOut, n, c);
        const float us = std::chrono::duration<float, std::micro> (std::chrono::steady_clock::now() - t0).count();
        const auto w = written.load (std::memory_order_relaxed);
        ring[(size_t) (w & (ringSize - 1))] = us;
        written.store (w + 1, std::memory_order_release);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice* d) override { engine.audioDeviceAboutToStart (d); }
    void audioDeviceStopped() override { engine.audioDeviceStopped(); }
};

void everyEffect (EngineTrack& t)
{
    EqSettings e;
    e.bands[0].on = true;
    e.bands[2].gain = -2.0f;
    e.bands[3].gain = 3.0f;
    e.bands[3].dynamic = true;
    enginetest::everyEffectOn (t, e, 0.3f, 0.15f);
}

int realtime (double seconds)
{
    juce::AudioDeviceManager manager;
    TimedEngine timed;
    auto* device = openJack (manager, {}, 0);
    if (device == nullptr)
        return 2;
    const int block = device->getCurrentBufferSizeSamples();
    const double fs = device->getCurrentSampleRate();

    // A backing track and eight vocals, every effect on, reverb, delay and the whole master chain.
    std::vector<std::shared_ptr<EngineTrack>> tracks;
    std::vector<int> outputs, duck;
    tracks.push_back (std::make_shared<EngineTrack> (toneClip (2, 70.0, 110.0, 0.3f, 165.0, 0.3f)));
    outputs.push_back (-1);
    duck.push_back (1);
    for (int v = 0; v < 8; ++v)
    {
        auto vocal = std::make_shared<EngineTrack> (toneClip (1, 70.0, 220.0 * (1.0 + v * 0.125), 0.2f, 0.0, 0.0f));
        everyEffect (*vocal);
        vocal->pan = -0.8f + 0.2f * (float) v;
        tracks.push_back (vocal);
        outputs.push_back (-1);
        duck.push_back (-1);
    }
    everyEffect (*tracks[0]);
    enginetest::masterChainOn (timed.engine, 0.0f, 1.0f, MasterEqSettings());
    timed.engine.setTracks (tracks, outputs, duck);

    manager.addAudioCallback (&timed);
    if (! waitForPorts (*device, 0, 2))
        return 2;
    timed.engine.play();
    std::vector<float> times;
    times.reserve ((size_t) (seconds * fs / block) + 1024);
    std::int64_t read = 0;
    const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        testing_support::pumpMessages (100);
        const auto w = timed.written.load (std::memory_order_acquire);
        for (; read < w; ++read)
            times.push_back (timed.ring[(size_t) (read & (TimedEngine::ringSize - 1))]);
    }
    manager.removeAudioCallback (&timed);
    const int xruns = device->getXRunCount();
    manager.closeAudioDevice();

    if (times.empty())
    {
        std::fprintf (stderr, "no callbacks\n");
        return 1;
    }
    std::sort (times.begin(), times.end());
    const double period = 1.0e6 * block / fs;
    auto share = [&] (double q)
    { return 100.0 * times[(size_t) std::min ((double) times.size() - 1, q * (double) times.size())] / period; };
    std::printf ("JACK real-time run: %.0f s, %d-frame blocks at %.0f Hz, %zu callbacks, backing track and 8 vocals with every effect\n",
                 seconds, block, fs, times.size());
    std::printf ("xruns: %d (goal: 0)\n", xruns);
    std::printf ("callback time as share of the %.0f us period: median %.1f %%, 99th percentile %.1f %%, max %.1f %% (goal: max below 100 %%)\n",
                 period, share (0.5), share (0.99), 100.0 * times.back() / period);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Each line out at once: a run cut short by its time limit keeps what it said.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    testing_support::reportCrashes();
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::String mode = argc > 1 ? argv[1] : "";
    if (mode == "play" && argc > 3)
        return play (juce::File (argv[2]), juce::String (argv[3]).getDoubleValue());
    if (mode == "check" && argc > 3)
        return check (juce::File (argv[2]), juce::String (argv[3]).getDoubleValue());
    if (mode == "realtime" && argc > 2)
        return realtime (juce::String (argv[2]).getDoubleValue());
    std::fprintf (stderr, "usage: tv_jack_session play|check <folder> <seconds> | realtime <seconds>\n");
    return 2;
}
