#pragma once

#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "support/TempFolder.h"
#include "support/VirtualAudioDevice.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"
#include "ui/Translation.h"
#include "views/edit/EditAccess.h"
#include "views/edit/EditTimeline.h"
#include "views/edit/EditView.h"

#include <gtest/gtest.h>

#include <cmath>

// The Edit page on a real session, mixer controller and engine, shown on the
// test's own X server. Tracks are WAV files written into a temporary folder
// and loaded by the controller's loader.
class EditFixture : public ::testing::Test
{
public:
    static constexpr double rate = 48000.0;

    EditFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        controller.setSampleRate (rate);
    }

    ~EditFixture() override
    {
        // Menus a right-click opened use the look, which goes below.
        juce::PopupMenu::dismissAllActiveMenus();
        testing_support::pumpPendingMessages();
        view.reset();
        manager.removeAudioCallback (&engine);
        manager.closeAudioDevice();
        translation::setLanguage (translation::english);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // The page on the desktop at this size (the main window's whole area by default).
    void show (int width = 1360, int height = 860)
    {
        if (view == nullptr)
            view = std::make_unique<EditView> (session, controller, engineView, selection);
        view->setSize (width, height);
        view->addToDesktop (0);
        view->setVisible (true);
        testing_support::pumpPendingMessages();
    }

    EditView::Timeline& timeline() { return *in().timeline; }
    // The page's state, for reading and setting up.
    EditViewTestAccess in() const { return EditViewTestAccess (*view); }

    // A WAV file of a tone with a slow swell, so every column has its own peaks.
    juce::File writeWav (const juce::String& name, double seconds, int channels = 2, float level = 0.5f)
    {
        auto file = temp.dir.getChildFile (name + ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, 16, {}, 0));
        juce::AudioBuffer<float> buffer (channels, (int) std::lround (seconds * rate));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const double t = i / rate;
                const double swell = 0.55 + 0.45 * std::sin (t * 1.3 + ch);
                buffer.setSample (ch, i, level * (float) (swell * std::sin (t * 2.0 * juce::MathConstants<double>::pi * 220.0)));
            }
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // A track node appended through the undo manager; its file may not exist.
    juce::ValueTree addTrack (const juce::String& name, const juce::File& file, bool bus = false)
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        track.setProperty (ids::name, name, nullptr);
        if (file != juce::File())
            track.setProperty (ids::file, file.getFullPathName(), nullptr);
        if (bus)
            track.setProperty (ids::isBus, true, nullptr);
        session.undoManager.beginNewTransaction ("Add track");
        session.tree.appendChild (track, &session.undoManager);
        return track;
    }

    juce::ValueTree addLoadedTrack (const juce::String& name, double seconds, int channels = 2)
    {
        auto track = addTrack (name, writeWav (name, seconds, channels));
        EXPECT_TRUE (waitForLoads());
        return track;
    }

    bool allLoaded() const
    {
        for (const auto& child : session.tree)
        {
            if (Session::isBus (child))
                continue;
            const auto* runtime = controller.findRuntime (Session::getTrackId (child));
            if (runtime == nullptr || runtime->loadState == 0)
                return false;
        }
        return true;
    }

    bool waitForLoads()
    {
        testing_support::pumpMessagesUntil ([this]
                                            { return allLoaded(); });
        return allLoaded();
    }

    // Every lane with a clip has the peaks of that clip.
    bool allPeaks() const
    {
        for (const auto& lane : in().lanes)
            if (lane.clip != nullptr && (lane.peaks == nullptr || lane.peaks->clip != lane.clip))
                return false;
        return true;
    }

    bool waitForPeaks()
    {
        testing_support::pumpMessagesUntil ([this]
                                            { return allLoaded() && allPeaks(); });
        return allPeaks();
    }

    // Writes pieces as the view's own edits do (keeping its selection).
    void writePiecesAsTheView (const juce::ValueTree& track, const PieceList& pieces, const juce::String& undoName)
    {
        session.undoManager.beginNewTransaction (undoName);
        in().writingPieces = true;
        PieceList::write (track, pieces, &session.undoManager);
        in().writingPieces = false;
    }

    // The virtual device started with the engine as its callback: the engine
    // then has a rate and plays when the test pumps.
    virtualaudio::Device* openDevice()
    {
        virtualaudio::Config config;
        config.sampleRate = rate;
        config.blockSize = 480;
        auto* device = virtualaudio::openVirtualDevice (manager, config, 0, 2);
        manager.addAudioCallback (&engine);
        return device;
    }

    TarvellinLook look;
    testing_support::TempFolder temp;
    juce::AudioDeviceManager manager;
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
    std::unique_ptr<EditView> view;
};
