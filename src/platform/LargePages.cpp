#include "platform/LargePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace largepages
{
void prefer (void* start, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = std::uintptr_t { 2 } << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t> (start) + large - 1) & ~(large - 1);
    const auto end = (reinterpret_cast<std::uintptr_t> (start) + bytes) & ~(large - 1);
    if (end > begin)
        ::madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
#else
    (void) start;
    (void) bytes;
#endif
}
} // namespace largepages
