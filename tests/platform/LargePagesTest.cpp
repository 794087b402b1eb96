#include "platform/LargePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// A sanitizer brings an allocator of its own, without the C library's heaps.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool librarysAllocator = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool librarysAllocator = false;
#else
constexpr bool librarysAllocator = true;
#endif
#else
constexpr bool librarysAllocator = true;
#endif

// The map entry (range, permissions) and flags of the mapping that starts at `start`.
struct Entry
{
    std::string range, permissions, flags;
};
Entry entryAt (std::uintptr_t start)
{
    std::ifstream smaps ("/proc/self/smaps");
    std::string line;
    Entry found;
    bool inside = false;
    char prefix[32];
    std::snprintf (prefix, sizeof (prefix), "%lx-", (unsigned long) start);
    while (std::getline (smaps, line))
    {
        if (line.rfind (prefix, 0) == 0)
        {
            std::istringstream words (line);
            words >> found.range >> found.permissions;
            inside = true;
        }
        else if (inside && line.rfind ("VmFlags:", 0) == 0)
        {
            found.flags = line;
            break;
        }
    }
    return found;
}

std::string rangeText (std::uintptr_t from, std::uintptr_t to)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%lx-%lx", (unsigned long) from, (unsigned long) to);
    return text;
}
} // namespace

// The buffer holds what a std::string given the same calls holds, across
// growth past several large pages, moves and reuse after clear.
TEST (LargePagesBuffer, HoldsWhatAStringWouldAcrossGrowthMovesAndReuse)
{
    largepages::Buffer buffer;
    std::string expected;
    EXPECT_EQ (buffer.size(), 0u);

    const std::string piece = "<TRACK name=\"Take &amp; one\"/>\r\n";
    for (int i = 0; i < 200000; ++i)
    {
        buffer.append (piece.data(), piece.size());
        expected += piece;
        buffer += (char) ('a' + i % 26);
        expected += (char) ('a' + i % 26);
        if (i % 1000 == 0)
        {
            buffer.append ((size_t) (i % 7), ' ');
            expected.append ((size_t) (i % 7), ' ');
            buffer += "\r\n";
            expected += "\r\n";
        }
    }
    ASSERT_GT (expected.size(), 3u * 2 * 1024 * 1024);
    ASSERT_EQ (buffer.size(), expected.size());
    EXPECT_EQ (std::string (buffer.data(), buffer.size()), expected);

    largepages::Buffer moved (std::move (buffer));
    EXPECT_EQ (buffer.size(), 0u);
    EXPECT_EQ (buffer.data(), nullptr);
    EXPECT_EQ (std::string (moved.data(), moved.size()), expected);

    moved.clear();
    moved += "again";
    EXPECT_EQ (std::string (moved.data(), moved.size()), "again");

    // Grown by resize: the new bytes are zero, the old ones kept.
    moved.resize (3u * 1024 * 1024);
    ASSERT_EQ (moved.size(), 3u * 1024 * 1024);
    EXPECT_EQ (std::string (moved.data(), 5), "again");
    EXPECT_EQ (moved.data()[5], 0);
    EXPECT_EQ (moved.data()[moved.size() - 1], 0);

    buffer = std::move (moved);
    EXPECT_EQ (buffer.size(), 3u * 1024 * 1024);
}

// Making pages present leaves every value as it was, written or not yet,
// whatever the edges of the range.
TEST (LargePages, PopulatingChangesNoValue)
{
    std::vector<float> v;
    v.reserve ((size_t) 3 << 20);
    v.assign ((size_t) 100000, 0.5f);
    const auto* start = reinterpret_cast<char*> (v.data());
    EXPECT_TRUE (largepages::populate (v.data(), v.capacity() * sizeof (float)));
    EXPECT_TRUE (largepages::populate (v.data() + 3, 5000)); // within one page: nothing to do
    EXPECT_TRUE (largepages::populate (const_cast<char*> (start) + 4097, 3 * 4096));
    EXPECT_EQ (std::count (v.begin(), v.end(), 0.5f), 100000);
    v.resize ((size_t) 3 << 20);
    EXPECT_EQ (std::count (v.begin() + 100000, v.end(), 0.0f), ((std::ptrdiff_t) 3 << 20) - 100000);
}

// A thread's heap is made usable whole and marked for large pages, and what
// the thread then allocates there holds its values; the first thread's heap
// and a block of its own are left as they are.
TEST (LargePages, AThreadsHeapIsPreferredWholeAndOthersAreLeftAlone)
{
    std::thread ([]
                 {
        const std::unique_ptr<char[]> probe (new char[64]);
        if (! librarysAllocator)
            return;
        ASSERT_TRUE (largepages::preferForHeapAt (probe.get()));
        const auto base = reinterpret_cast<std::uintptr_t> (probe.get()) & ~(largepages::threadHeapBytes - 1);
        const auto entry = entryAt (base);
        EXPECT_EQ (entry.range, rangeText (base, base + largepages::threadHeapBytes));
        EXPECT_EQ (entry.permissions, "rw-p");
        EXPECT_NE (entry.flags.find (" hg"), std::string::npos) << entry.flags;
        EXPECT_TRUE (largepages::preferForHeapAt (probe.get())) << "again";

        // Tens of megabytes in small blocks, as a tree is built, past the heap's end.
        std::vector<std::unique_ptr<std::uint32_t[]>> blocks;
        for (std::uint32_t i = 0; i < 450000; ++i)
        {
            blocks.emplace_back (new std::uint32_t[40]);
            std::fill (blocks.back().get(), blocks.back().get() + 40, i * 2654435761u);
        }
        for (std::uint32_t i = 0; i < blocks.size(); i += 7)
            ASSERT_EQ (std::count (blocks[i].get(), blocks[i].get() + 40, i * 2654435761u), 40) << i; })
        .join();

    const std::unique_ptr<char[]> first (new char[64]);
    if (librarysAllocator)
    {
        EXPECT_FALSE (largepages::preferForHeapAt (first.get()));
    }

    // A mapping of its own on the boundary a heap would start at, half as long.
    const auto size = largepages::threadHeapBytes;
    auto* reserved = static_cast<char*> (::mmap (nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (reserved, MAP_FAILED);
    const auto aligned = (reinterpret_cast<std::uintptr_t> (reserved) + size - 1) & ~(size - 1);
    ASSERT_EQ (::mprotect (reinterpret_cast<void*> (aligned), size / 2, PROT_READ | PROT_WRITE), 0);
    const auto before = entryAt (aligned);
    EXPECT_FALSE (largepages::preferForHeapAt (reinterpret_cast<void*> (aligned + 100)));
    EXPECT_FALSE (largepages::preferForHeapAt (nullptr));
    const auto after = entryAt (aligned);
    EXPECT_EQ (after.range, before.range);
    EXPECT_EQ (after.flags, before.flags);
    ::munmap (reserved, 2 * size);
}
