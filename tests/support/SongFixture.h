#pragma once

#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "support/VirtualAudioDevice.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace testing_support
{
// A real session, engine and mixer controller with the application's look;
// audio files in a folder of the test's own. The views' fixtures build on it.
class SongFixture : public ::testing::Test
{
protected:
    SongFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        controller.setSampleRate (48000.0); // the virtual device's rate
    }

    ~SongFixture() override
    {
        if (device != nullptr)
            device->close();
        translation::setLanguage (translation::english);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // A sine of that frequency and level at 48 kHz, mono.
    juce::File writeTone (const juce::String& name, double hertz, double seconds = 2.0, float level = 0.25f)
    {
        const auto file = temp.dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, (int) (seconds * 48000.0));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hertz * i / 48000.0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // A track of a file, added as the user adds one, and loaded; named when
    // a name is given.
    juce::ValueTree addFileTrack (const juce::File& file, const juce::String& name = {})
    {
        session.addTracks ({ file.getFullPathName() });
        auto track = session.tree.getChild (session.tree.getNumChildren() - 1);
        if (name.isNotEmpty())
            track.setProperty (ids::name, name, nullptr);
        const auto id = Session::getTrackId (track);
        testing_support::pumpMessagesUntil ([&]
                                            {
            const auto* runtime = controller.findRuntime (id);
            return runtime != nullptr && runtime->loadState != 0; });
        testing_support::settleMessages();
        return track;
    }

    // A track or bus node without audio, outside the undo history.
    juce::ValueTree addNode (const juce::String& id, const juce::String& name, bool bus = false)
    {
        juce::ValueTree node (ids::TRACK);
        node.setProperty (ids::id, id, nullptr);
        node.setProperty (ids::name, name, nullptr);
        if (bus)
            node.setProperty (ids::isBus, true, nullptr);
        session.tree.appendChild (node, nullptr);
        return node;
    }

    // The virtual device, playing the song: pumpTick() gives the engine audio.
    void startPlaying()
    {
        virtualaudio::Config config;
        device = std::make_unique<virtualaudio::Device> ("Virtual device", config, std::function<void()> {});
        juce::BigInteger outs;
        outs.setRange (0, 2, true);
        device->open ({}, outs, config.sampleRate, config.blockSize);
        device->start (&engine);
        engineView.play();
    }

    // 33 ms of audio.
    void pumpTick() { device->pump (1600); }

    juce::String undoName() const { return session.undoManager.getUndoDescription(); }
    int steps() const { return session.undoManager.getUndoDescriptions().size(); }

    TarvellinLook look;
    TempFolder temp;
    Session session;
    MixerEngine engine;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
    std::unique_ptr<virtualaudio::Device> device;
};
} // namespace testing_support
