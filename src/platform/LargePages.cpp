/*
 * Gets memory backed by 2 MB pages, to save the page faults of filling large blocks. prefer() and
 * populate() advise the kernel about a range the caller already owns, while preferForHeapAt()
 * first checks in /proc/self/maps that the range looks like an allocator heap. Buffer owns an
 * anonymous mapping that starts on a large page: append() goes through grow() to reserve(), which
 * maps a bigger block, passes it to prefer(), copies the used bytes and unmaps the old one.
 * Pointers from data() therefore hold only until the next growth.
 */
#include "platform/LargePages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace largepages
{
namespace
{
constexpr std::size_t largePage = std::size_t { 2 } << 20;
}

void prefer (void* start, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    // Start rounds up and end rounds down, so that no page shared with a neighbour is touched. A
    // range from 3 MB to 7 MB becomes 4 MB to 6 MB, one large page; a range without a whole large
    // page gives end <= begin and no call.
    const auto begin = (reinterpret_cast<std::uintptr_t> (start) + largePage - 1) & ~(largePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t> (start) + bytes) & ~(largePage - 1);
    if (end > begin)
        ::madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
#else
    (void) start;
    (void) bytes;
#endif
}

bool populate (void* start, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t> (start) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t> (start) + bytes) & ~(page - 1);
    // A range that holds no whole small page counts as done.
    return end <= begin || ::madvise (reinterpret_cast<void*> (begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
    (void) start;
    (void) bytes;
    return false;
#endif
}

namespace
{
struct Mapping
{
    std::uintptr_t start = 0, end = 0;
    std::string rest; // permissions onwards
};

// The mappings of the process that overlap [from, to), in order.
bool mappingsWithin (std::uintptr_t from, std::uintptr_t to, std::vector<Mapping>& found)
{
    const int fd = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char chunk[16384];
    for (;;)
    {
        const ssize_t got = ::read (fd, chunk, sizeof (chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append (chunk, (size_t) got);
    }
    ::close (fd);

    size_t at = 0;
    while (at < text.size())
    {
        auto lineEnd = text.find ('\n', at);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const auto line = text.substr (at, lineEnd - at);
        at = lineEnd + 1;
        unsigned long long start = 0, end = 0;
        int used = 0;
        // sscanf does not count %n in its result, so used still being 0 is the only sign that the
        // scan stopped before the permissions.
        if (std::sscanf (line.c_str(), "%llx-%llx %n", &start, &end, &used) < 2 || used == 0)
            return false;
        // Both ranges exclude their end, so a mapping that only touches from or to is left out.
        if (end > from && start < to)
            found.push_back ({ (std::uintptr_t) start, (std::uintptr_t) end, line.substr ((size_t) used) });
    }
    return true;
}

// Private memory of no file: "rw-p 00000000 00:00 0" and nothing after.
bool isAnonymous (const Mapping& m, const char* permissions)
{
    const std::string expected = std::string (permissions) + " 00000000 00:00 0";
    // Trailing spaces are let pass; a name such as [heap] or [stack] makes the mapping not
    // anonymous.
    return m.rest.compare (0, expected.size(), expected) == 0 && m.rest.find_first_not_of (' ', expected.size()) == std::string::npos;
}
} // namespace

bool preferForHeapAt (const void* allocated) noexcept
{
#ifdef MADV_HUGEPAGE
    try
    {
        // A thread's heap starts at a multiple of its own size, so clearing the low 26 bits of an
        // address inside it gives its start: 0x7f0005234560 becomes 0x7f0004000000.
        const auto base = reinterpret_cast<std::uintptr_t> (allocated) & ~(threadHeapBytes - 1);
        const auto end = base + threadHeapBytes;
        std::vector<Mapping> found;
        if (allocated == nullptr || ! mappingsWithin (base, end, found))
            return false;
        // Usable from its start, then (unless already all usable) reserved
        // to its end, and nothing of anyone else's in between.
        if (found.empty() || found.size() > 2 || found[0].start != base || ! isAnonymous (found[0], "rw-p"))
            return false;
        if (found.size() == 1 && found[0].end != end)
            return false;
        if (found.size() == 2)
        {
            if (found[1].start != found[0].end || found[1].end != end || ! isAnonymous (found[1], "---p"))
                return false;
            // The allocator makes these pages usable itself as the heap grows.
            if (::mprotect (reinterpret_cast<void*> (found[1].start), end - found[1].start, PROT_READ | PROT_WRITE) != 0)
                return false;
        }
        return ::madvise (reinterpret_cast<void*> (base), threadHeapBytes, MADV_HUGEPAGE) == 0;
    }
    catch (...)
    {
        // Strings and vectors above can run out of memory, and an exception leaving a noexcept
        // function would end the process.
        return false;
    }
#else
    (void) allocated;
    return false;
#endif
}

Buffer::~Buffer()
{
    if (bytes != nullptr)
        ::munmap (bytes, capacity);
}

Buffer::Buffer (Buffer&& other) noexcept
    : bytes (std::exchange (other.bytes, nullptr))
    , used (std::exchange (other.used, 0))
    , capacity (std::exchange (other.capacity, 0))
{
}

Buffer& Buffer::operator= (Buffer&& other) noexcept
{
    if (this != &other)
    {
        if (bytes != nullptr)
            ::munmap (bytes, capacity);
        bytes = std::exchange (other.bytes, nullptr);
        used = std::exchange (other.used, 0);
        capacity = std::exchange (other.capacity, 0);
    }
    return *this;
}

void Buffer::reserve (std::size_t wanted)
{
    if (wanted <= capacity)
        return;
    // Whole large pages, starting on one: mapped with a large page to spare
    // and trimmed to the boundary.
    const std::size_t size = (wanted + largePage - 1) & ~(largePage - 1);
    // If the mapping starts 1 MB past a boundary, head is 1 MB and 1 MB is cut from the tail; if
    // it starts on one, head is 0 and the whole spare 2 MB goes from the tail. A failure here
    // throws before any member changes, so the old contents stay.
    void* mapped = ::mmap (nullptr, size + largePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<char*> (mapped);
    const auto head = (largePage - (reinterpret_cast<std::uintptr_t> (start) & (largePage - 1))) & (largePage - 1);
    if (head > 0)
        ::munmap (start, head);
    if (largePage - head > 0)
        ::munmap (start + head + size, largePage - head);
    start += head;
    prefer (start, size);

    if (bytes != nullptr)
    {
        std::memcpy (start, bytes, used);
        ::munmap (bytes, capacity);
    }
    bytes = start;
    // Exactly the length still mapped, which the munmap calls rely on.
    capacity = size;
}

void Buffer::resize (std::size_t wanted)
{
    reserve (wanted);
    // Needed although fresh mappings are zero: after clear() or a smaller resize the bytes past
    // used still hold old data.
    if (wanted > used)
        std::memset (bytes + used, 0, wanted - used);
    used = wanted;
}

void Buffer::grow (std::size_t atLeast)
{
    // Growing by half keeps the copying low over many small appends: a full 4 MB buffer goes to 6
    // MB for one more byte. An empty one starts with one large page.
    reserve (std::max (atLeast, capacity + capacity / 2));
}
} // namespace largepages
