#include "FlowFixture.h"
#include "MainWindowAccess.h"

#include "model/Identifiers.h"

// A native open dialog (zenity, kdialog) leaves the window usable, so a
// loudness match or a genre preset can start while it is open, and the
// project the user then picks is opened while the task still works on the
// old one. Its result belongs to the project that is gone.
class ProjectReplacedTest : public FlowFixture
{
protected:
    juce::File writeOtherProject()
    {
        const auto file = home.dir.getChildFile ("Other song.tarvellin");
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<SESSION formatVersion=\"1\" masterGainDb=\"0.0\"/>\n");
        return file;
    }

    // The open dialog's answer, as it arrives while the task runs.
    void openWhileTheTaskRuns (const juce::File& project)
    {
        ASSERT_TRUE (main->anyTaskRunning());
        main->loadProject (project);
        ASSERT_EQ (inside (*main).session().file, project);
        ASSERT_TRUE (waitForTasks());
    }

    void expectUntouched()
    {
        const auto& tree = inside (*main).session().tree;
        EXPECT_FALSE (tree.hasProperty (ids::limiterOn));
        EXPECT_FALSE (tree.hasProperty (ids::limiterGain));
        EXPECT_FALSE (tree.hasProperty (ids::reverbOn));
        EXPECT_DOUBLE_EQ ((double) tree.getProperty (ids::masterGainDb), 0.0);
        EXPECT_FALSE (inside (*main).session().undoManager.canUndo());
        EXPECT_FALSE (inside (*main).session().dirty);
        EXPECT_EQ (topBox(), nullptr) << "a report about the project that is gone";
        closeBoxes();
    }
};

TEST_F (ProjectReplacedTest, AProjectOpenedWhileATaskRunsGetsNothingOfIt)
{
    auto& m = openWindow();
    const auto other = writeOtherProject();

    loadSong();
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    ASSERT_NE (tasks().matchTask(), nullptr);
    openWhileTheTaskRuns (other);
    expectUntouched();

    loadSong();
    std::vector<GenrePresetDialog::TrackChoice> choices;
    for (const auto& track : inside (m).session().tree)
    {
        const auto id = Session::getTrackId (track);
        const bool vocal = track.getProperty (ids::name).toString() == "Lead vocal";
        choices.push_back ({ id, track.getProperty (ids::name).toString(), vocal ? genrepreset::leadVocal : genrepreset::music, true });
    }
    m.startGenrePreset (genrepreset::ballad, choices);
    ASSERT_NE (tasks().genreTask(), nullptr);
    openWhileTheTaskRuns (other);
    expectUntouched();

    // A task in the project that stays open still writes its result.
    loadSong();
    m.matchLoudness (loudnessmatch::streamingTargets()[0]);
    ASSERT_TRUE (waitForTasks());
    EXPECT_TRUE ((bool) inside (m).session().tree.getProperty (ids::limiterOn));
    closeBoxes();
}
