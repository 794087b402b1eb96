#pragma once

#include <cstdint>

namespace testing_support
{
// Counts heap allocations and frees (operator new and delete, malloc, calloc,
// realloc, free and the aligned forms) made on the current thread while armed.
// Real-time code is run inside a ScopedAllocTrap and the test checks that the
// counts stayed at zero.
struct AllocTrap
{
    static void arm() noexcept;
    static void disarm() noexcept;
    static std::uint64_t allocations() noexcept;
    static std::uint64_t frees() noexcept;
    static void reset() noexcept;
};

class ScopedAllocTrap
{
public:
    ScopedAllocTrap() noexcept
    {
        AllocTrap::reset();
        AllocTrap::arm();
    }
    ~ScopedAllocTrap() { AllocTrap::disarm(); }

    std::uint64_t allocations() const noexcept { return AllocTrap::allocations(); }
    std::uint64_t frees() const noexcept { return AllocTrap::frees(); }

    ScopedAllocTrap (const ScopedAllocTrap&) = delete;
    ScopedAllocTrap& operator= (const ScopedAllocTrap&) = delete;
};
} // namespace testing_support
