#pragma once

#include <cstddef>
#include <cstring>

namespace largepages
{
// Asks the system to back the whole 2 MB pages within [start, start + bytes)
// with large pages when they are first touched. A clip of minutes is tens of
// megabytes: its first touch costs a fault per 4 KB page otherwise, which
// takes longer than decoding and converting it. A hint only: nothing changes
// where the system does not take it.
void prefer (void* start, std::size_t bytes) noexcept;

// Makes the whole small pages within [start, start + bytes) present and
// writable, as a first write would, without writing them: another thread can
// take that cost ahead of the writer. False where the system cannot.
bool populate (void* start, std::size_t bytes) noexcept;

// The allocator keeps the memory of a thread other than the first in heaps of
// 64 MB each, reserved at once and made usable a few pages at a time as they
// fill; a tree of tens of megabytes built there in small blocks faults once
// per 4 KB, which on some machines costs more than building it. Makes the
// whole heap holding `allocated` usable at once and backed by large pages when
// first touched. Only a heap that looks like one in the process's map is
// touched; false for anything else (the first thread's heap, a block of its
// own), which is left as it is.
bool preferForHeapAt (const void* allocated) noexcept;
constexpr std::size_t threadHeapBytes = std::size_t { 64 } << 20;

// A growing run of bytes in memory of its own, on large pages where the system
// gives them: a project's text is tens of megabytes, and writing it into fresh
// small pages faults once per 4 KB. Throws std::bad_alloc when memory runs out.
class Buffer
{
public:
    Buffer() = default;
    ~Buffer();
    Buffer (Buffer&& other) noexcept;
    Buffer& operator= (Buffer&& other) noexcept;
    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    void reserve (std::size_t bytes);
    void resize (std::size_t bytes); // new bytes are zero
    void clear() noexcept { used = 0; }

    void append (const char* text, std::size_t length)
    {
        if (used + length > capacity)
            grow (used + length);
        std::memcpy (bytes + used, text, length);
        used += length;
    }
    void append (std::size_t count, char c)
    {
        if (used + count > capacity)
            grow (used + count);
        std::memset (bytes + used, c, count);
        used += count;
    }
    Buffer& operator+= (char c)
    {
        if (used == capacity)
            grow (used + 1);
        bytes[used++] = c;
        return *this;
    }
    Buffer& operator+= (const char* text)
    {
        append (text, std::strlen (text));
        return *this;
    }

    char* data() noexcept { return bytes; }
    const char* data() const noexcept { return bytes; }
    std::size_t size() const noexcept { return used; }

private:
    void grow (std::size_t atLeast);

    char* bytes = nullptr;
    std::size_t used = 0, capacity = 0;
};
} // namespace largepages
