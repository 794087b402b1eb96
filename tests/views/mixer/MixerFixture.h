#pragma once

#include "SessionNodes.h"

#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "support/TempFolder.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

#include <cmath>

// A real session, engine and mixer controller for the strips and the page,
// with the application's look, and audio files written into a folder of the
// test's own.
class MixerFixture : public ::testing::Test
{
protected:
    MixerFixture() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }

    ~MixerFixture() override
    {
        translation::setLanguage (translation::english);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // A sine of 0.25 at 48 kHz with one or two channels.
    juce::File writeWav (const juce::String& name, int channels = 1, double seconds = 0.5)
    {
        const auto file = temp.dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, (unsigned) channels, 16, {}, 0));
        juce::AudioBuffer<float> buffer (channels, (int) (seconds * 48000.0));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.25f * (float) std::sin (i * 0.05));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // A track of a file, added as the user adds one (an undo step of its own).
    juce::ValueTree addFileTrack (const juce::File& file)
    {
        session.addTracks ({ file.getFullPathName() });
        return session.tree.getChild (session.tree.getNumChildren() - 1);
    }

    // Waits until the controller has loaded (or failed to load) the track.
    void waitForLoad (const juce::ValueTree& track)
    {
        const auto id = Session::getTrackId (track);
        testing_support::pumpMessagesUntil ([&]
                                            {
            const auto* runtime = controller.findRuntime (id);
            return runtime != nullptr && runtime->loadState != 0; });
        testing_support::settleMessages();
    }

    juce::String undoName() const { return session.undoManager.getUndoDescription(); }
    // Named steps in the undo history.
    int steps() const { return session.undoManager.getUndoDescriptions().size(); }

    TarvellinLook look;
    testing_support::TempFolder temp;
    Session session;
    MixerEngine engine;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
};
