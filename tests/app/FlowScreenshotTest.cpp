#include "FlowFixture.h"

#include "model/Identifiers.h"
#include "ui/Translation.h"

// Pictures of the boxes that end the flows, in Korean, written into the build
// tree and sampled at named points.
namespace
{
juce::File screenshotFile (const juce::String& name)
{
    const auto folder = juce::File (TV_TEST_PROGRAM_DIR).getSiblingFile ("screenshots");
    folder.createDirectory();
    return folder.getChildFile (name);
}

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Pixels of the box that differ from its background: the drawn text.
int inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (std::abs (image.getPixelAt (x, y).getBrightness() - background.getBrightness()) > 0.3f)
                ++ink;
    return ink;
}
} // namespace

class FlowScreenshotTest : public FlowFixture
{
protected:
    void TearDown() override
    {
        translation::setLanguage (translation::english);
        FlowFixture::TearDown();
    }
};

TEST_F (FlowScreenshotTest, TheBoxesAtTheEndReadInKorean)
{
    auto& m = openWindow();
    loadSong();
    m.setLanguage (true);

    // A mix 9 dB too loud for a 16-bit file: the warning box.
    m.session.tree.setProperty (ids::masterGainDb, 6.0, nullptr);
    for (auto child : m.session.tree)
        child.setProperty (ids::gainDb, 3.0, nullptr);
    m.runExport (home.dir.getChildFile ("loud.wav"), ExportFormat::wav16, true, 1.0, 4.0);
    ASSERT_TRUE (waitForTasks());
    auto* summary = tasks().taskBox().get();
    ASSERT_NE (summary, nullptr);
    EXPECT_EQ (summary->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (summary->getName(), translation::tr ("Export finished"));
    EXPECT_TRUE (messageOf (summary).contains (juce::String::fromUTF8 ("\xea\xb2\xbd\xea\xb3\xa0"))); // "warning" in Korean
    const auto summaryShot = summary->createComponentSnapshot (summary->getLocalBounds());
    writePng (summaryShot, screenshotFile ("flow-export-summary-ko.png"));
    const auto background = summary->findColour (juce::AlertWindow::backgroundColourId);
    EXPECT_GT (inkIn (summaryShot, summaryShot.getBounds().reduced (summaryShot.getWidth() / 4, summaryShot.getHeight() / 4), background), 200);
    closeBoxes();

    m.session.tree.setProperty (ids::masterGainDb, 0.0, nullptr);
    for (auto child : m.session.tree)
        child.setProperty (ids::gainDb, 0.0, nullptr);
    m.showGenrePreset();
    ASSERT_NE (tasks().genreDialog(), nullptr);
    tasks().genreDialog()->apply();
    ASSERT_TRUE (waitForTasks());
    auto* report = tasks().taskBox().get();
    ASSERT_NE (report, nullptr);
    EXPECT_EQ (report->getName(), translation::trf ("Genre preset: %1", { "Ballad" }));
    const auto reportShot = report->createComponentSnapshot (report->getLocalBounds());
    writePng (reportShot, screenshotFile ("flow-genre-report-ko.png"));
    EXPECT_GT (inkIn (reportShot, reportShot.getBounds().reduced (reportShot.getWidth() / 4, reportShot.getHeight() / 4), background), 200);

    closeBoxes();
}
