#include "MainWindowFixture.h"

#include "model/Identifiers.h"
#include "views/mixer/MixerViewAccess.h"
#include "views/stage/StageAccess.h"

#include <cmath>

// A project whose pan, fader and reverb send hold what a damaged or
// hand-edited file can hold: each track's circle and haze on the Stage page
// sit where its strip on the Mixer page shows those settings, and nothing
// asserts on the way (a failed assertion fails the test).
TEST_F (MainWindowFixture, TheStagePageReadsDamagedValuesAsTheMixerDoes)
{
    auto& m = openWindow();
    // Six tracks, as many strips as the page shows at once; each value once in
    // each property.
    const char* const values[] = { "nan", "inf", "-inf", "", "1e300", "-1e300" };
    const int count = (int) std::size (values);
    juce::String xml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\">\n");
    for (int i = 0; i < count; ++i)
        xml << "  <TRACK id=\"" << juce::String::toHexString (0x5000 + i).paddedLeft ('0', 32) << "\" name=\"T" << i
            << "\" pan=\"" << values[i] << "\" gainDb=\"" << values[(i + 2) % count] << "\" reverbSend=\""
            << values[(i + 4) % count] << "\"/>\n";
    xml << "</SESSION>\n";
    const auto project = home.dir.getChildFile ("Damaged.tarvellin");
    ASSERT_TRUE (project.replaceWithText (xml));
    m.loadProject (project);
    testing_support::pumpMessages (50);

    auto& stage = inside (m).stageView();
    m.showView (2);
    // Stopped: the circles settle on the settings.
    for (int t = 0; t < 300; ++t)
        StageTestAccess::tick (stage);
    const auto snapshot = stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);

    MixerViewTestAccess mixer (inside (m).mixerView());
    const auto& items = StageTestAccess::items (stage);
    ASSERT_EQ ((int) items.size(), count);
    const auto plot = StageTestAccess::plotArea (stage);
    int hazy = 0;
    for (const auto& item : items)
    {
        auto* strip = mixer.findStrip (item.id);
        ASSERT_NE (strip, nullptr) << item.id;
        const double pan = strip->panKnob.slider.getValue();
        const double gain = strip->fader.getValue();
        const double send = strip->reverbKnob.slider.getValue();
        const auto what = item.track[ids::name].toString() + ": pan " + item.track[ids::pan].toString() + ", fader " + item.track[ids::gainDb].toString() + ", send " + item.track[ids::reverbSend].toString();
        ASSERT_TRUE (std::isfinite (pan) && std::isfinite (gain) && std::isfinite (send)) << what;
        EXPECT_NEAR (item.pan, pan, 1.0e-4) << what;
        EXPECT_NEAR (item.size, juce::jlimit (0.0, 1.0, (gain + 40.0) / 46.0) * 0.45 + 0.15, 1.0e-4) << what;
        const double haze = send <= -60.0 ? 0.0 : juce::jlimit (0.0, 1.0, (send + 40.0) / 40.0);
        EXPECT_NEAR (item.haze, haze, 1.0e-4) << what;
        hazy += haze > 0.0 ? 1 : 0;

        // The circle is drawn: its outline's lowest point is lighter than the
        // stage card (0xff1b1e22 at most) within 2 px.
        const auto e = stagegeometry::ellipseOf (item, plot);
        ASSERT_TRUE (std::isfinite (e.cx) && std::isfinite (e.cy) && std::isfinite (e.rx) && std::isfinite (e.ry)) << what;
        float lightest = 0.0f;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                lightest = std::max (lightest, snapshot.getPixelAt (juce::roundToInt (e.cx) + dx, juce::roundToInt (e.cy + e.ry) + dy).getBrightness());
        EXPECT_GT (lightest, 0.3f) << what << " (" << e.cx << ", " << e.cy + e.ry << ")";
    }
    EXPECT_GT (hazy, 0) << "some sends give haze";
}
