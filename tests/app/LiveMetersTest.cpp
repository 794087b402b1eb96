#include "MainWindowAccess.h"
#include "MainWindowFixture.h"

#include "app/StageWindow.h"
#include "model/Identifiers.h"
#include "support/VirtualAudioDevice.h"
#include "ui/TrackSelection.h"
#include "views/effects/EffectsAccess.h"
#include "views/mixer/MixerViewAccess.h"
#include "views/stage/StageAccess.h"

#include <cstdlib>
#include <functional>

namespace
{
int stressSeconds()
{
    if (const char* s = std::getenv ("TV_STRESS_SECONDS"))
        return std::max (1, std::atoi (s));
    return 1;
}

// Calls visit for every component of the type under parent.
template <typename Type>
void forEach (juce::Component& parent, const std::function<void (Type&)>& visit)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child))
            visit (*typed);
        forEach<Type> (*child, visit);
    }
}
} // namespace

// The meters of the interface read what the engine publishes on the message
// thread while a device plays the engine on a thread of its own: the mixer's
// level meters and the master's loudness with its limiter reduction, the
// effects panel's reduction meters and the live spectrum under the
// equaliser's curve (a track's and the master's in turn), and the stage
// window's live reading. Meant for the thread sanitizer's build
// (scripts/tsan-engine.sh runs it for longer); here it checks that each of
// them showed live values.
TEST_F (MainWindowFixture, TheMetersReadTheEngineWhileADevicePlaysItOnItsOwnThread)
{
    auto& m = openWindow();
    MainWindowTestAccess a { m };
    virtualaudio::Config config;
    config.blockSize = 256;
    auto* device = virtualaudio::openVirtualDevice (a.deviceManager(), config, 0, 2);
    ASSERT_NE (device, nullptr);
    m.addFiles ({ writeWav (home.dir.getChildFile ("vocal.wav"), 2.0), writeWav (home.dir.getChildFile ("guitar.wav"), 2.0) });
    ASSERT_EQ (a.session().tree.getNumChildren(), 2);
    auto vocal = a.session().tree.getChild (0);
    const auto vocalId = Session::getTrackId (vocal);
    testing_support::pumpMessagesUntil ([&]
                                        { return m.canPlay() && a.engineView().trackLoad (vocalId).state == EngineView::LoadState::loaded; });
    ASSERT_TRUE (m.canPlay());

    // Reductions to show: the vocal's compressor and the master's limiter work.
    vocal.setProperty (ids::compOn, true, nullptr);
    vocal.setProperty (ids::compThreshold, -40.0f, nullptr);
    a.session().tree.setProperty (ids::limiterOn, true, nullptr);
    a.session().tree.setProperty (ids::limiterGain, 24.0f, nullptr);
    m.showView (0);
    a.setEffectsPanelHidden (false);
    TrackEditorPanel::Content::shownEffect = 3; // the equaliser
    a.selection().select (vocalId);
    m.openStageWindow();
    ASSERT_NE (a.stageWindow(), nullptr);
    auto* stage = a.stageWindow()->getStageView();
    ASSERT_NE (stage, nullptr);
    testing_support::settleMessages();

    m.toggleLoop();
    m.timerCallback();
    m.togglePlay();
    device->run (true);

    bool trackLevel = false, loudness = false, limiter = false, reduction = false, trackSpectrum = false,
         masterSpectrum = false, stageLevel = false;
    auto look = [&]
    {
        MixerViewTestAccess mixer (a.mixerView());
        for (auto* strip : mixer.strips())
            trackLevel = trackLevel || ! strip->meter.isAtRest();
        loudness = loudness || mixer.masterStrip.loudness.momentaryText() != "--.-";
        limiter = limiter || mixer.masterStrip.loudness.limiterText() != "0.0";
        forEach<GainReductionMeter> (a.effectsPanel(), [&] (GainReductionMeter& meter)
                                     { reduction = reduction || meter.getShownReduction() > 0.0f; });
        forEach<EqCurveView> (a.effectsPanel(), [&] (EqCurveView& curve)
                              {
            const bool sound = ! EffectsTestAccess::analyser (curve).isAtRest();
            if (a.selection().isMaster())
                masterSpectrum = masterSpectrum || sound;
            else
                trackSpectrum = trackSpectrum || sound; });
        for (const auto& item : StageTestAccess::items (*stage))
            stageLevel = stageLevel || item.levelDb > -100.0f;
        return trackLevel && loudness && limiter && reduction && trackSpectrum && masterSpectrum && stageLevel;
    };

    // The selection goes between the vocal and the master every half second,
    // so that the panel's readers come and go while the device plays. The
    // run lasts the stress time, and longer only until every reader has
    // shown a live value (the hang guard bounds that).
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto until = start + 1000.0 * stressSeconds();
    const auto hardLimit = until + 1000.0 * testing_support::hangGuardSeconds;
    int turn = 0;
    for (;;)
    {
        const bool allSeen = look();
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if ((now >= until && allSeen) || now >= hardLimit)
            break;
        a.selection().select (++turn % 2 == 1 ? vocalId : masterChannelId());
        testing_support::pumpMessages (500);
        ASSERT_TRUE (a.engineView().isPlaying()) << "the loop stopped";
    }
    device->stopThread();

    EXPECT_TRUE (trackLevel) << "a track's level meter";
    EXPECT_TRUE (loudness) << "the master's loudness";
    EXPECT_TRUE (limiter) << "the limiter's reduction";
    EXPECT_TRUE (reduction) << "the compressor's reduction meter";
    EXPECT_TRUE (trackSpectrum) << "the track's spectrum";
    EXPECT_TRUE (masterSpectrum) << "the master's spectrum";
    EXPECT_TRUE (stageLevel) << "the stage's live reading";
}
