// Project files as a hostile sender would make them, each opened in a process
// of its own: every one is refused quickly and in little memory, while a far
// larger session than anyone records still opens. The times are printed; the
// bound on them only catches a hang.
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace
{
// AddressSanitizer keeps freed memory in quarantine and adds shadow memory,
// ThreadSanitizer adds shadow memory several times the size of what the
// loader touches, so the loader's peak says nothing there; the normal build
// checks the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool peakMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool peakMemoryMeaningful = false;
#else
constexpr bool peakMemoryMeaningful = true;
#endif
#else
constexpr bool peakMemoryMeaningful = true;
#endif

struct Outcome
{
    juce::String error;
    int tracks = 0;
    double ms = 0.0;
    long memoryKb = 0;
};

bool openInOwnProcess (const juce::File& file, Outcome& outcome)
{
    const auto program = juce::File (TV_TEST_PROGRAM_DIR).getChildFile ("tv_load_project");
    const auto run = testing_support::runCommand ({ program.getFullPathName(), file.getFullPathName() }, 120.0);
    if (! run.succeeded())
    {
        ADD_FAILURE() << run.describe();
        return false;
    }
    const auto fields = juce::StringArray::fromTokens (run.output.trim(), "|", "");
    if (fields.size() != 4)
        return false;
    outcome = { fields[0], fields[1].getIntValue(), fields[2].getDoubleValue(), (long) fields[3].getLargeIntValue() };
    return true;
}

// The head, then count pieces that make(i) writes, then the tail; written in
// large blocks, so that tens of megabytes take a moment.
juce::File writeProject (const juce::File& file, const std::string& head, int count, const std::function<std::string (int)>& make,
                         const std::string& tail)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    std::string block = head;
    for (int i = 0; i < count; ++i)
    {
        block += make (i);
        if (block.size() > (1 << 20))
        {
            out.write (block.data(), block.size());
            block.clear();
        }
    }
    block += tail;
    out.write (block.data(), block.size());
    out.flush();
    EXPECT_TRUE (out.getStatus().wasOk());
    return file;
}

const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

std::string attribute (int i) { return " a" + std::to_string (i) + "=\"1\""; }

// The properties a track has when every setting was changed.
std::string fullTrack (int i)
{
    std::string t = "<TRACK id=\"" + std::to_string (100000000 + i) + "000000000000000000000000\" name=\"Track " + std::to_string (i) + "\" file=\"/home/user/Music/Song/track " + std::to_string (i) + ".wav\"";
    for (int p = 0; p < 100; ++p)
        t += " setting" + std::to_string (p) + "=\"" + std::to_string (p - 50) + ".25\"";
    t += ">";
    for (int r = 0; r < 3; ++r)
        t += "<REGION start=\"" + std::to_string (r * 10) + ".0\" offset=\"0.0\" length=\"9.5\" fadeIn=\"0.01\" fadeOut=\"0.01\"/>";
    return t + "</TRACK>\r\n";
}
} // namespace

TEST (CraftedProject, EachIsRefusedQuicklyAndInLittleMemory)
{
    testing_support::TempFolder temp { "tv_crafted_project_" };
    const juce::String notProject = "This is not a Tarvellin project file: ";
    constexpr long limitKb = 300 * 1024;

    struct Case
    {
        const char* what;
        juce::File file;
    };
    const Case cases[] = {
        { "100,000 attributes on one track",
          writeProject (temp.dir.getChildFile ("attributes.tarvellin"), header + "<SESSION><TRACK", 100000, attribute, "/></SESSION>") },
        { "64 MB of empty elements",
          writeProject (
              temp.dir.getChildFile ("elements.tarvellin"), header + "<SESSION>", 16 * 1024 * 1024, [] (int)
              { return std::string ("<a/>"); },
              "</SESSION>") },
        { "2,001 tracks of 1,000 attributes each",
          writeProject (
              temp.dir.getChildFile ("wide.tarvellin"), header + "<SESSION>", 2001, [] (int)
              {
                            std::string t ("<TRACK");
                            for (int i = 0; i < 1000; ++i)
                                t += attribute (i);
                            return t + "/>"; },
              "</SESSION>") },
        { "20,000 different names",
          writeProject (
              temp.dir.getChildFile ("names.tarvellin"), header + "<SESSION>", 40, [] (int track)
              {
                            std::string t ("<TRACK");
                            for (int i = 0; i < 500; ++i)
                                t += attribute (track * 500 + i);
                            return t + "/>"; },
              "</SESSION>") },
    };
    std::printf ("%-40s %-9s %8s %10s\n", "file", "outcome", "ms", "memory KB");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Outcome o;
        ASSERT_TRUE (openInOwnProcess (c.file, o)) << "the load crashed or hung";
        std::printf ("%-40s %-9s %8.1f %10ld\n", c.what, o.error.isEmpty() ? "opened" : "refused", o.ms, o.memoryKb);
        EXPECT_EQ (o.error, notProject + c.file.getFullPathName());
        if (peakMemoryMeaningful)
        {
            EXPECT_LT (o.memoryKb, limitKb);
        }
    }

    // 10,000 tracks with every setting changed and three pieces each still
    // open, with room to spare under each count.
    const auto large = writeProject (temp.dir.getChildFile ("large.tarvellin"), header + "<SESSION masterGainDb=\"0.0\">\r\n", 10000,
                                     fullTrack, "</SESSION>\r\n");
    Outcome o;
    ASSERT_TRUE (openInOwnProcess (large, o));
    std::printf ("%-40s %-9s %8.1f %10ld\n", "10,000 full tracks", o.error.isEmpty() ? "opened" : "refused", o.ms, o.memoryKb);
    EXPECT_EQ (o.error, "");
    EXPECT_EQ (o.tracks, 10000);
}
