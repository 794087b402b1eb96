#include "platform/LargePages.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace largepages
{
namespace
{
constexpr std::size_t largePage = std::size_t { 2 } << 20;
}

void prefer (void* start, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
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
    return end <= begin || ::madvise (reinterpret_cast<void*> (begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
    (void) start;
    (void) bytes;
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
    capacity = size;
}

void Buffer::resize (std::size_t wanted)
{
    reserve (wanted);
    if (wanted > used)
        std::memset (bytes + used, 0, wanted - used);
    used = wanted;
}

void Buffer::grow (std::size_t atLeast)
{
    reserve (std::max (atLeast, capacity + capacity / 2));
}
} // namespace largepages
