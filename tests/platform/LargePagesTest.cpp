#include "platform/LargePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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
