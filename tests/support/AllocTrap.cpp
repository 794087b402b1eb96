#include "support/AllocTrap.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The trap sees every heap call of the test executable and the libraries it
// loads: the C allocation functions are defined here, so they take the place
// of the C library's (ELF interposition), count on a flagged thread and hand
// the work to glibc's own allocator. JUCE's HeapBlock, AudioBuffer and Array
// go through malloc, realloc and free; operator new and delete end there too.
// A sanitizer owns the C functions itself: then only new and delete count.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TV_TRAP_C_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TV_TRAP_C_ALLOCATION 0
#endif
#endif
#if ! defined(TV_TRAP_C_ALLOCATION) && defined(__GLIBC__)
#define TV_TRAP_C_ALLOCATION 1
#endif
#ifndef TV_TRAP_C_ALLOCATION
#define TV_TRAP_C_ALLOCATION 0
#endif

#if TV_TRAP_C_ALLOCATION
extern "C"
{
    void* __libc_malloc (std::size_t) noexcept;
    void* __libc_calloc (std::size_t, std::size_t) noexcept;
    void* __libc_realloc (void*, std::size_t) noexcept;
    void* __libc_memalign (std::size_t, std::size_t) noexcept;
    void __libc_free (void*) noexcept;
}
#endif

namespace
{
// Initial-exec: reading these never calls into the loader, which may allocate.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool armed = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::uint64_t allocCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::uint64_t freeCount = 0;

inline void countAllocation() noexcept
{
    if (armed)
        ++allocCount;
}

inline void countFree (const void* p) noexcept
{
    if (armed && p != nullptr)
        ++freeCount;
}

bool isPowerOfTwo (std::size_t x) noexcept { return x != 0 && (x & (x - 1)) == 0; }

// Without the C functions trapped, new and delete count for themselves.
inline void countNew() noexcept
{
    if (! TV_TRAP_C_ALLOCATION)
        countAllocation();
}

inline void countDelete (const void* p) noexcept
{
    if (! TV_TRAP_C_ALLOCATION)
        countFree (p);
}

void* allocate (std::size_t size)
{
    countNew();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::size_t alignment)
{
    countNew();
    if (size == 0)
        size = 1;
    size = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc (alignment, size))
        return p;
    throw std::bad_alloc();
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

#if TV_TRAP_C_ALLOCATION
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        // Growing or shrinking may move the block: an allocation and a free.
        if (size != 0 || p == nullptr)
            countAllocation();
        countFree (p);
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        countFree (p);
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        if (! isPowerOfTwo (alignment))
        {
            errno = EINVAL;
            return nullptr;
        }
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
            return EINVAL;
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}
#endif

namespace
{
void* allocateNothrow (std::size_t size) noexcept
{
    countNew();
    return std::malloc (size == 0 ? 1 : size);
}

void release (void* p) noexcept
{
    countDelete (p);
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNothrow (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNothrow (size); }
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
