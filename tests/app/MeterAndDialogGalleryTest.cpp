/*
 * Builds components in a chosen state, with no audio running, draws a snapshot of each into one
 * large image and checks single pixels of it. Gallery::put() returns where a component landed, and
 * the checks at the end take their points from those rectangles, so a sample moves along with its
 * component. The image is completed and saved before it is sampled. The progress windows belong to
 * tasks whose jobs wait on their own threads for a shared flag.
 */
#include "app/GenrePresetDialog.h"
#include "app/ProgressTasks.h"
#include "engine/MixerEngine.h"
#include "offline/MixerController.h"
#include "support/BoundedWait.h"
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "ui/IconButton.h"
#include "ui/Meters.h"
#include "ui/PeerMouse.h"
#include "ui/Toolkit.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

// One picture of the meters, the icons and buttons, the genre preset dialog
// (in English and in Korean) over a window, and two progress windows, written
// into the build tree and sampled at named points.
namespace
{
using uitest::near;

const char* const galleryName = "meters-icons-dialog-gallery.png";

// Holds the image and the Graphics that draws into it. The image must stay declared before the
// Graphics, which is constructed on it: members are initialised in order of declaration, whatever
// the initialiser list says.
struct Gallery
{
    explicit Gallery (int width, int height)
        : image (juce::Image::ARGB, width, height, true)
        , g (image)
    {
        g.fillAll (juce::Colour (0xff101113));
    }

    // Paints a component at a place of the picture, with a caption under it.
    juce::Rectangle<int> put (juce::Component& c, int x, int y, const juce::String& caption = {})
    {
        // Scale 1.0 keeps one component pixel to one image pixel, which the offsets sampled later
        // count on.
        const auto shot = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        g.drawImageAt (shot, x, y);
        if (caption.isNotEmpty())
        {
            g.setColour (juce::Colour (0xff808080));
            g.setFont (uiFont (10.0f, false));
            g.drawText (caption, x - 20, y + c.getHeight() + 2, c.getWidth() + 40, 14, juce::Justification::centredTop, false);
        }
        return { x, y, c.getWidth(), c.getHeight() };
    }

    void heading (const juce::String& text, int x, int y)
    {
        g.setColour (juce::Colour (0xffd5d9de));
        g.setFont (uiFont (14.0f, true));
        g.drawText (text, x, y, 600, 18, juce::Justification::centredLeft, false);
    }

    juce::Colour at (juce::Point<int> p) const { return image.getPixelAt (p.x, p.y); }

    juce::Image image;
    juce::Graphics g;
};

// What a dialog lies over: a busy main window.
struct Backdrop : juce::Component
{
    // The header fills rows 0 to 23 and the first stripe rows 30 to 59; the samples of the dimmed
    // window at rows 10 and 40 depend on both.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff101113));
        const juce::uint32 colours[] = { 0xff1c3d5a, 0xff5a3d1c, 0xff2a5a1c, 0xff5a1c4a };
        for (int i = 0; i < 12; ++i)
        {
            g.setColour (juce::Colour (colours[i % 4]));
            g.fillRect (0, 30 + i * 46, getWidth(), 30);
        }
        g.setColour (juce::Colour (0xffeceef1));
        g.fillRect (0, 0, getWidth(), 24);
    }
};

juce::AlertWindow* progressWindowShowing (ExportTask& task, const juce::String& stage)
{
    testing_support::pumpMessagesUntil ([&]
                                        { return task.getAlertWindow()->getDescription().contains (stage); });
    testing_support::pumpMessages (300); // the bar moves to the value
    return task.getAlertWindow();
}

class ToolkitGallery : public uitest::LookFixture
{
};
} // namespace

TEST_F (ToolkitGallery, MetersIconsDialogAndProgressWindows)
{
    Gallery gallery (1480, 1450);

    //== Meters ==============================================================
    gallery.heading ("Level, gain reduction, loudness and correlation meters", 20, 10);
    struct Level
    {
        float left, right;
        int ticks;
        const char* caption;
    };
    // Linear gains: 0.01 is 20 * log10 (0.01) = -40 dB, 0.5 is -6 dB. The samples pick entries 3,
    // 4 and 5 by index, so a new entry belongs at the end.
    const Level levels[] = {
        { 0.0f, 0.0f, 1, "silence" },
        { 0.01f, 0.02f, 1, "-40 dB" },
        { 0.35f, 0.5f, 1, "-9 / -6 dB" },
        { 1.0f, 0.9f, 20, "0 dB held" },
        { 1.41f, 1.2f, 1, "+3 dB clipped" },
        { 4.0f, 4.0f, 1, "4.0 (+12)" },
    };
    std::vector<juce::Rectangle<int>> levelPlaces;
    for (size_t i = 0; i < std::size (levels); ++i)
    {
        LevelMeter meter;
        meter.setSize (20, 141); // a bar of 132 pixels: 2 per dB
        meter.setLevels (levels[i].left, levels[i].right);
        // Starts at 1 because the call above was the first tick: 20 ticks mean one update at 0 dB
        // and 19 with silence, which shows what the meter holds of a past peak.
        for (int t = 1; t < levels[i].ticks; ++t)
            meter.setLevels (0.0f, 0.0f);
        levelPlaces.push_back (gallery.put (meter, 40 + (int) i * 70, 40, levels[i].caption));
    }

    std::vector<juce::Rectangle<int>> reductionPlaces;
    const float reductions[] = { 0.0f, 6.0f, 15.0f };
    for (size_t i = 0; i < std::size (reductions); ++i)
    {
        GainReductionMeter meter ("Gain reduction");
        meter.setSize (40, 141);
        meter.setReduction (reductions[i]);
        reductionPlaces.push_back (gallery.put (meter, 470 + (int) i * 60, 40, juce::String (reductions[i], 0) + " dB"));
    }

    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView view { engine, controller };
    LoudnessDisplay loud (view);
    // Written straight into the engine, as no audio is processed here; update() comes after, so
    // that the display takes up these values.
    engine.loudnessMomentary = -12.3f;
    engine.loudnessShortTerm = -13.1f;
    engine.loudnessIntegrated = -14.0f;
    engine.limiterReduction = 2.3f;
    loud.update();
    // The three sizes used here leave a ring space of the height less 46: 240 gives 194, 170 gives
    // 124 and 110 gives 64. The ring samples below repeat the 194 and must change with this
    // height.
    loud.setSize (220, 240); // ring space s = 194
    const auto loudPlace = gallery.put (loud, 670, 30, "-14 LUFS integrated, limiter 2.3 dB");

    MixerEngine quietEngine;
    MixerController quietController { session, quietEngine };
    EngineView quietView { quietEngine, quietController };
    LoudnessDisplay empty (quietView);
    empty.update();
    empty.setSize (230, 170); // s = 124: ring and caption
    gallery.put (empty, 900, 30, "no audio yet");
    quietEngine.loudnessShortTerm = -20.5f;
    empty.update();
    empty.setSize (230, 110); // s = 64: no ring
    gallery.put (empty, 900, 240, "64 px: no ring");

    // A correlation lies between -1 and 1, so 2.0 is no possible reading; its sample expects an
    // empty well.
    const float correlations[] = { 2.0f, 0.1f, -0.3f, 0.8f };
    std::vector<juce::Rectangle<int>> correlationPlaces;
    for (size_t i = 0; i < std::size (correlations); ++i)
    {
        CorrelationMeter meter (view);
        meter.value = correlations[i];
        meter.setSize (220, 40);
        correlationPlaces.push_back (gallery.put (meter, 1200, 40 + (int) i * 60));
    }

    //== Icons and buttons ====================================================
    gallery.heading ("Icons, flat and round; transport buttons", 20, 370);
    // The round buttons start 2 pixels further left because they are 4 wider: both rows are
    // centred on 60 + kind * 60.
    for (int kind = 0; kind < icons::numKinds; ++kind)
    {
        IconButton flat ("Flat", kind, false);
        flat.setSize (40, 32);
        gallery.put (flat, 40 + kind * 60, 400, juce::String (kind));
        IconButton round ("Round", kind, true);
        round.setSize (44, 44);
        gallery.put (round, 38 + kind * 60, 455);
    }
    IconButton play ("Play", icons::play, true);
    play.accent = true;
    play.setSize (48, 48);
    const auto playPlace = gallery.put (play, 870, 405, "play, accent");
    IconButton recordOn ("Record", icons::record, true);
    recordOn.setToggleState (true, juce::dontSendNotification);
    recordOn.setSize (48, 48);
    const auto recordOnPlace = gallery.put (recordOn, 950, 405, "record on");
    IconButton recordOff ("Record", icons::record, true);
    recordOff.setSize (48, 48);
    const auto recordOffPlace = gallery.put (recordOff, 1030, 405, "record off");
    IconButton loop ("Loop", icons::loop, true);
    loop.setToggleState (true, juce::dontSendNotification);
    loop.setSize (48, 48);
    gallery.put (loop, 1110, 405, "loop on");
    IconButton undo ("Undo", icons::undo, false);
    undo.setEnabled (false);
    undo.setSize (40, 32);
    gallery.put (undo, 1190, 413, "undo disabled");
    IconButton pin ("Pin", icons::pin, false);
    pin.setToggleState (true, juce::dontSendNotification);
    pin.setSize (40, 32);
    gallery.put (pin, 1270, 413, "pin on");

    //== The genre preset dialog over a window, in English and Korean ===========
    gallery.heading ("Genre preset dialog over the main window (English, Korean)", 20, 530);
    std::vector<GenrePresetDialog::TrackChoice> tracks {
        { "a", "Lead vocal take 3", genrepreset::leadVocal, true },
        { "b", "Harmony", genrepreset::backingVocal, true },
        { "c", "MR (instrumental)", genrepreset::music, true },
        { "d", "Broken file.wav", genrepreset::leadVocal, false },
    };
    // Indexed by the language constants, which also place the dialogs at x = 20 + language * 740;
    // both uses need them to be 0 and 1.
    juce::Rectangle<int> dialogPlaces[2];
    juce::Rectangle<int> panels[2];
    for (int language : { translation::english, translation::korean })
    {
        translation::setLanguage (language);
        testing_support::pumpPendingMessages();
        Backdrop below;
        below.setSize (700, 600);
        GenrePresetDialog dialog (genrepreset::dancePop, tracks);
        dialog.setBounds (below.getLocalBounds());
        below.addAndMakeVisible (dialog);
        testing_support::pumpPendingMessages();
        dialog.resized(); // the labels' Korean texts arrived with the language message
        dialogPlaces[language] = gallery.put (below, 20 + language * 740, 560);
        // The dialog fills the backdrop from (0, 0), so its own coordinates are the backdrop's,
        // and adding the backdrop's place gives image coordinates.
        panels[language] = dialog.getPanel() + dialogPlaces[language].getPosition();
    }
    // The language outlasts the dialogs, so it is put back for the windows below.
    translation::setLanguage (translation::english);

    //== Progress windows ==================================================
    gallery.heading ("Progress windows", 20, 1180);
    // Set by this thread and read by the job threads, hence atomic. It is declared outside the
    // blocks below because the jobs hold a reference to it and it must outlive them.
    std::atomic<bool> release { false };
    // Makes a job that keeps reporting 40 percent and the given stage until the flag is set or the
    // callback refuses to go on. The stage is kept as a bare pointer, so it has to be text that
    // outlives the job, such as a literal.
    auto waiting = [&release] (const char* stage)
    {
        return [&release, stage] (const ExportRequest&, const ProgressCallback& progress)
        {
            testing_support::waitUntilStepping ([&]
                                                { return release || ! progress (0.4, stage); },
                                                []
                                                { juce::Thread::sleep (2); });
            ExportResult r;
            r.status = ExportResult::cancelled;
            return r;
        };
    };
    const char* const koreanStage = "\xeb\xb3\xb4\xec\xbb\xac \xec\xb8\xa1\xec\xa0\x95 \xec\xa4\x91..."; // Korean: measuring a vocal
    {
        ExportTask task ("Exporting song.wav", ExportRequest(), nullptr, {}, waiting ("Writing the file..."));
        task.launchThread();
        gallery.put (*progressWindowShowing (task, "Writing the file..."), 20, 1210);
        // Lets the job return, then waits for its window to close, so that the task is not
        // destroyed at the end of the block with its job still running.
        release = true;
        testing_support::pumpMessagesUntil ([&]
                                            { return ! task.getAlertWindow()->isVisible(); });
    }
    // Cleared only after the first window has closed: earlier, the first job could sleep through
    // the set flag and wait on. Left set, it would end the second job before it reported its
    // stage.
    release = false;
    {
        // A genre stage as the main window hands it over: translated, in UTF-8.
        GenrePresetTask task ("Genre preset: Dance pop", genrepreset::Request(), nullptr, {},
                              [&release, koreanStage] (const genrepreset::Request&, const ProgressCallback& progress)
                              {
                                  testing_support::waitUntilStepping ([&]
                                                                      { return release || ! progress (0.7, koreanStage); },
                                                                      []
                                                                      { juce::Thread::sleep (2); });
                                  return genrepreset::Outcome();
                              });
        task.launchThread();
        // The helper above takes an ExportTask, so its steps are repeated here; the stage is
        // decoded as UTF-8 because it is not plain ASCII.
        testing_support::pumpMessagesUntil ([&]
                                            { return task.getAlertWindow()->getDescription().contains (juce::String::fromUTF8 (koreanStage)); });
        EXPECT_TRUE (task.getAlertWindow()->getDescription().contains (juce::String::fromUTF8 (koreanStage)));
        testing_support::pumpMessages (300);
        gallery.put (*task.getAlertWindow(), 760, 1210);
        release = true;
        testing_support::pumpMessagesUntil ([&]
                                            { return ! task.getAlertWindow()->isVisible(); });
    }

    // Saved before the first sample is checked, so that a failed sample leaves the picture to look
    // at.
    ASSERT_TRUE (testing_support::writeScreenshot (gallery.image, galleryName));
    std::printf ("gallery: %s\n", testing_support::screenshotFile (galleryName).getFullPathName().toRawUTF8());

    //== Samples =============================================================
    // Level meter zones at p = (dB + 60) / 66 of the 132-pixel bar, on the
    // 4.0 meter (full to +6 dB); the 0 dB line over the yellow zone.
    const auto full = levelPlaces[5];
    // Counts up from the bar's last row: the meter covers rows 40 to 180, and -40 dB is 20 / 66 *
    // 132 = 40 pixels up, at row 180 - 40 = 140.
    auto rowOf = [&] (float db)
    { return full.getBottom() - 1 - (int) std::floor (meters::levelProportion (db) * 132.0f); };
    EXPECT_TRUE (near (gallery.at ({ full.getX() + 4, rowOf (-40.0f) }), juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (near (gallery.at ({ full.getX() + 4, rowOf (-6.0f) }), juce::Colour (0xfff2c94c)));
    EXPECT_TRUE (near (gallery.at ({ full.getX() + 4, rowOf (3.0f) }), juce::Colour (0xffff6b5e)));
    // The bar starts 141 - 132 = 9 pixels below the meter's top, and 0 dB lies 6 dB, or 12 pixels,
    // below that, which makes 21.
    EXPECT_TRUE (near (gallery.at ({ full.getX() + 4, full.getY() + 21 }),
                       juce::Colour (0xfff2c94c).overlaidWith (juce::Colours::white.withAlpha (0.25f))));
    // Clip lights: lit at 1.41 and 4.0, dark below 1.
    EXPECT_TRUE (near (gallery.at ({ levelPlaces[4].getX() + 10, levelPlaces[4].getY() + 3 }), juce::Colour (0xffff3b30)));
    EXPECT_TRUE (near (gallery.at ({ levelPlaces[3].getX() + 10, levelPlaces[3].getY() + 3 }), juce::Colour (0xff3a2a2a)));
    // Gain reduction of 15 dB: three quarters of the bar from the top.
    const auto gr = reductionPlaces[2];
    EXPECT_TRUE (near (gallery.at ({ gr.getCentreX(), gr.getY() + 20 }), juce::Colour (0xff5fd4b0)));
    // 15 dB fills three quarters, about 106 of the meter's 141 pixels; this point is 141 - 22 =
    // 119 down and so shows the empty well.
    EXPECT_TRUE (near (gallery.at ({ gr.getCentreX(), gr.getBottom() - 22 }), juce::Colour (0xff0b0c0e)));
    // Loudness ring: filled at 9 o'clock (-14 LUFS is 2/3 round), the mark at pi / 4 from the top.
    {
        // The stroke is 194 * 0.07 = 13.58 wide and its middle runs at r = 95 - 6.79 = 88.21, so
        // points at r keep clear of both edges.
        const float s = 194.0f, stroke = std::max (s * 0.07f, 6.0f);
        const float r = (s - 4.0f) * 0.5f - stroke * 0.5f;
        const juce::Point<float> centre ((float) loudPlace.getX() + 110.0f, (float) loudPlace.getY() + s * 0.5f);
        // Angles run clockwise from the top, in radians: at -pi / 2 the sine is -1 and the cosine
        // 0, which gives the point 88 pixels left of the centre.
        auto onRing = [&] (float angle)
        { return juce::Point<int> ((int) std::floor (centre.x + r * std::sin (angle)), (int) std::floor (centre.y - r * std::cos (angle))); };
        EXPECT_TRUE (near (gallery.at (onRing (-1.5707964f)), juce::Colour (0xff5fd4b0)));
        EXPECT_TRUE (near (gallery.at (onRing (0.7853982f)), juce::Colour (0xffeceef1), 8));
        EXPECT_TRUE (near (gallery.at (onRing (2.0f)), juce::Colour (0xff2a2e34), 4)); // beyond -14: the track
    }
    // Correlation bars: 0.1 yellow right of the centre, -0.3 red left of it, 0.8 green.
    auto barAt = [&] (size_t i, int dx)
    { return gallery.at ({ correlationPlaces[i].getX() + 110 + dx, correlationPlaces[i].getY() + 22 }); };
    // Half the meter is 110 pixels wide, so 0.1 reaches at most 11 to the right, -0.3 at most 33
    // to the left and 0.8 at most 88 to the right; the offsets 5, -20 and 50 lie within these.
    const juce::Colour well (0xff0b0c0e);
    EXPECT_TRUE (near (barAt (0, 5), well));
    EXPECT_TRUE (near (barAt (1, 5), well.overlaidWith (juce::Colour (0xfff2c94c).withAlpha (0.75f))));
    EXPECT_TRUE (near (barAt (2, -20), well.overlaidWith (juce::Colour (0xffff6b5e).withAlpha (0.75f))));
    EXPECT_TRUE (near (barAt (3, 50), well.overlaidWith (juce::Colour (0xff5fd4b0).withAlpha (0.75f))));
    // Record on: a red disc with a white centre; play with accent: an accent disc around a dark icon.
    const auto rc = recordOnPlace.getCentre();
    EXPECT_TRUE (near (gallery.at (rc), juce::Colours::white));
    EXPECT_TRUE (near (gallery.at (rc.translated (0, -15)), juce::Colour (0xffff6b5e)));
    EXPECT_TRUE (near (gallery.at (recordOffPlace.getCentre()), juce::Colour (0xffff6b5e)));
    EXPECT_TRUE (near (gallery.at (recordOffPlace.getCentre().translated (0, -15)), juce::Colour (0xff17191c)));
    EXPECT_TRUE (near (gallery.at (playPlace.getCentre().translated (0, -18)), juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (near (gallery.at (playPlace.getCentre()), juce::Colour (0xff0b1411)));
    // The dialog: black at alpha 0x8c over the window, and its panel.
    for (int k = 0; k < 2; ++k)
    {
        const auto d = dialogPlaces[k];
        const auto overStripe = juce::Point<int> (d.getX() + 4, d.getY() + 40); // over the first stripe
        // Alpha 0x8c is 140 / 255, about 0.55, so each channel keeps some 45 percent: the red of
        // the stripe, 0x1c = 28, becomes about 13.
        EXPECT_TRUE (near (gallery.at (overStripe), juce::Colour (0xff1c3d5a).overlaidWith (juce::Colour (0x8c000000)), 2));
        EXPECT_TRUE (near (gallery.at ({ d.getX() + 4, d.getY() + 10 }), juce::Colour (0xffeceef1).overlaidWith (juce::Colour (0x8c000000)), 2));
        EXPECT_TRUE (near (gallery.at ({ panels[k].getX() + 8, panels[k].getCentreY() }), juce::Colour (0xff16181b), 1));
    }
}
