#include "support/AllocTrap.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local std::uint64_t allocCount = 0;
thread_local std::uint64_t freeCount = 0;

void* allocate (std::size_t size)
{
    if (armed)
        ++allocCount;
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::size_t alignment)
{
    if (armed)
        ++allocCount;
    if (size == 0)
        size = 1;
    size = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc (alignment, size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    if (armed)
        ++freeCount;
    std::free (p);
}
} // namespace

namespace testing_support
{
void AllocTrap::arm() noexcept { armed = true; }
void AllocTrap::disarm() noexcept { armed = false; }
std::uint64_t AllocTrap::allocations() noexcept { return allocCount; }
std::uint64_t AllocTrap::frees() noexcept { return freeCount; }
void AllocTrap::reset() noexcept
{
    allocCount = 0;
    freeCount = 0;
}
} // namespace testing_support

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
