#include "offline/ExportFiles.h"
#include "offline/WavWriter.h"
#include "support/BoundedWait.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace
{
using testing_support::TempFolder;

// The file as an export killed that long ago would have left it.
void lastChangedSecondsAgo (const juce::File& file, int seconds)
{
    const auto then = ::time (nullptr) - seconds;
    const utimbuf times { then, then };
    ASSERT_EQ (::utime (file.getFullPathName().toRawUTF8(), &times), 0);
}

// The hidden files in the folder: what exports are writing or left behind.
juce::Array<juce::File> hiddenIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, ".*");
}

// A WAV export running in another instance of the program, holding its
// temporary (and the block it wrote) until killed.
struct OtherInstance
{
    juce::ChildProcess process;
    juce::File file; // its temporary

    OtherInstance (const juce::File& target, const juce::File& notes)
    {
        const auto before = hiddenIn (target.getParentDirectory());
        const juce::StringArray args { TV_TEST_PROGRAM_DIR "/tv_export_holder", target.getFullPathName(), notes.getFullPathName() };
        if (! process.start (args, juce::ChildProcess::wantStdOut))
            return;
        std::string line;
        char c = 0;
        testing_support::HangGuard guard ([this]
                                          { process.kill(); });
        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;
        if (line != "ready")
            return;
        for (const auto& f : hiddenIn (target.getParentDirectory()))
            if (! before.contains (f))
                file = f;
    }

    ~OtherInstance() { kill(); }

    void kill()
    {
        if (process.isRunning())
            process.kill(); // SIGKILL: nothing of it runs any more
        process.waitForProcessToFinish ((int) (1000 * testing_support::hangGuardSeconds));
    }
};
} // namespace

TEST (ExportFiles, OnlyTheExportersOwnTemporariesAreTaken)
{
    struct Case
    {
        const char* file;
        const char* target;
        bool forTarget, forAny;
    };
    const Case cases[] = {
        { ".song.wav.tarvellin-export-0123456789abcdef", "song.wav", true, true },
        { ".song.wav.tarvellin-export-0123456789ABCDEF", "song.wav", false, false },
        { ".song.wav.tarvellin-export-0123456789abcde", "song.wav", false, false },
        { ".song.wav.tarvellin-export-0123456789abcdef0", "song.wav", false, false },
        { ".song.wav.tarvellin-export-0123456789abcdeg", "song.wav", false, false },
        { ".song.wav.tarvellin-export-", "song.wav", false, false },
        { ".tarvellin-export-0123456789abcdef", "song.wav", false, false },
        { "song.wav.tarvellin-export-0123456789abcdef", "song.wav", false, false },
        { ".song.mp3.tarvellin-export-0123456789abcdef", "song.wav", false, true },
        { ".song and more.wav.tarvellin-export-0123456789abcdef", "song.wav", false, true },
        { ".song_temp1f2e3d4c.wav", "song.wav", false, false }, // the framework's own temporaries
        { ".mix*.wav.tarvellin-export-0123456789abcdef", "mix*.wav", true, true },
        { ".mixdown.wav.tarvellin-export-0123456789abcdef", "mix*.wav", false, true },
        { ".take ?.mp3.tarvellin-export-0000000000000009", "take ?.mp3", true, true },
        { ".take 1.mp3.tarvellin-export-0000000000000009", "take ?.mp3", false, true },
    };
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto& c : cases)
    {
        const auto name = juce::String::fromUTF8 (c.file);
        EXPECT_EQ (exportfiles::isTemporaryFor (name, folder.getChildFile (c.target)), c.forTarget) << c.file << " for " << c.target;
        EXPECT_EQ (exportfiles::isTemporaryName (name), c.forAny) << c.file;
    }

    // A name too long for the system: the temporary keeps within its limit.
    TempFolder temp;
    const auto longTarget = temp.dir.getChildFile (juce::String::repeatedString ("\xea\xb0\x80", 84) + ".wav"); // 256 bytes
    exportfiles::Temporary made (longTarget, {});
    ASSERT_TRUE (made.isOpen());
    EXPECT_LE (made.getFile().getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE (exportfiles::isTemporaryFor (made.getFile().getFileName(), longTarget));
}

// An export killed while it writes leaves its temporary beside the target;
// the next start removes it through its note, the next export to that folder
// removes it there. The temporary of an export still running is never
// removed, in this instance or another, however old; nor is anything that
// only looks like a temporary, nor a leftover too new to tell from one
// that is just being made.
TEST (ExportFiles, KilledExportsLeaveNothingBehindAndRunningOnesKeepTheirFiles)
{
    TempFolder temp;
    const auto songs = temp.dir.getChildFile ("songs");
    const auto notes = temp.dir.getChildFile ("notes");
    ASSERT_TRUE (songs.createDirectory().wasOk());

    OtherInstance killed (songs.getChildFile ("mix.wav"), notes);
    OtherInstance running (songs.getChildFile ("other.wav"), notes);
    ASSERT_TRUE (killed.file.existsAsFile());
    ASSERT_TRUE (running.file.existsAsFile());
    EXPECT_GT (killed.file.getSize(), 65536) << "a block of the song";
    EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles), 2);
    killed.kill();

    ExportRequest third;
    third.outputPath = songs.getChildFile ("third.wav");
    WavWriter::Stream here;
    std::string error;
    ASSERT_EQ (here.open (third, 48000, ExportFormat::wav24, error), 0) << error;
    ASSERT_EQ (hiddenIn (songs).size(), 3);
    juce::File hereFile;
    for (const auto& f : hiddenIn (songs))
        if (f != killed.file && f != running.file)
            hereFile = f;
    ASSERT_TRUE (exportfiles::isTemporaryFor (hereFile.getFileName(), third.outputPath));
    const auto lookalike = songs.getChildFile (".mix.wav.tarvellin-export-not-hex-digits");
    ASSERT_TRUE (lookalike.replaceWithText ("someone's"));
    const auto target = songs.getChildFile ("mix.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier export"));
    for (const auto& f : { killed.file, running.file, hereFile, lookalike, target })
        lastChangedSecondsAgo (f, 10 * exportfiles::quietSeconds);

    // The next start.
    EXPECT_EQ (exportfiles::removeNotedLeftovers (notes), 1);
    EXPECT_FALSE (killed.file.exists());
    EXPECT_TRUE (running.file.existsAsFile()) << "another instance's running export";
    EXPECT_TRUE (hereFile.existsAsFile()) << "this instance's running export";
    EXPECT_TRUE (lookalike.existsAsFile());
    EXPECT_EQ (target.loadFileAsString(), "an earlier export");
    EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles), 1) << "the running export's note stays";

    // The next export to the folder, after another one was killed: removed
    // there once it is old enough to tell, running exports kept.
    running.kill();
    lastChangedSecondsAgo (running.file, 0); // as if killed while writing, just now
    const auto exportAgain = [&]
    {
        ExportRequest next;
        next.outputPath = songs.getChildFile ("fourth.wav");
        const std::vector<float> left (1000, 0.25f), right (1000, -0.25f);
        EXPECT_EQ (WavWriter::write (next, left.data(), right.data(), 1000, 48000, ExportFormat::wav24, {}, error), 0) << error;
    };
    exportAgain();
    EXPECT_TRUE (running.file.existsAsFile()) << "killed a moment ago: too new to tell";
    lastChangedSecondsAgo (running.file, exportfiles::quietSeconds + 5);
    exportAgain();
    EXPECT_FALSE (running.file.exists());
    EXPECT_TRUE (hereFile.existsAsFile());
    EXPECT_TRUE (lookalike.existsAsFile());
    EXPECT_EQ (exportfiles::removeNotedLeftovers (notes), 0);
    EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles), 0) << "the note of a file that is gone goes too";

    // This instance's export, once done, is the target.
    const std::vector<float> left (1000, 0.25f), right (1000, -0.25f);
    ASSERT_EQ (here.writeBlock (left.data(), right.data(), 1000, error), 0) << error;
    ASSERT_EQ (here.finish (error), 0) << error;
    ASSERT_EQ (here.commit (error), 0) << error;
    EXPECT_FALSE (hereFile.exists());
    EXPECT_EQ (third.outputPath.getSize(), 44 + 6 * 1000);
    EXPECT_EQ (hiddenIn (songs), juce::Array<juce::File> { lookalike });
}

// The writers make their temporaries that way: an export cancelled after
// its first block leaves neither file nor note, and one written whole leaves
// the target only.
TEST (ExportFiles, TheWavWriterNotesItsTemporaryUntilItIsDone)
{
    TempFolder temp;
    const auto notes = temp.dir.getChildFile ("notes");
    exportfiles::noteExportsIn (notes);
    ExportRequest request;
    request.outputPath = temp.dir.getChildFile ("mix.wav");
    const std::vector<float> left (1000, 0.25f), right (1000, -0.25f);
    std::string error;
    {
        WavWriter::Stream stream;
        ASSERT_EQ (stream.open (request, 48000, ExportFormat::wav24, error), 0) << error;
        ASSERT_EQ (stream.writeBlock (left.data(), right.data(), 1000, error), 0) << error;
        EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles), 1);
        const auto written = temp.dir.findChildFiles (juce::File::findFiles, false, ".mix.wav.tarvellin-export-*");
        ASSERT_EQ (written.size(), 1);
        EXPECT_EQ (notes.getChildFile (written[0].getFileName().fromLastOccurrenceOf ("-", false, false)).loadFileAsString(),
                   written[0].getFullPathName());
    }
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles), 0);

    EXPECT_EQ (WavWriter::write (request, left.data(), right.data(), 1000, 48000, ExportFormat::wav24, {}, error), 0) << error;
    exportfiles::noteExportsIn ({});
    EXPECT_EQ (temp.dir.findChildFiles (juce::File::findFiles, false, "*").size(), 1);
    EXPECT_TRUE (request.outputPath.existsAsFile());
    EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles), 0);
}
