#pragma once

#include <cstddef>

namespace largepages
{
// Asks the system to back the whole 2 MB pages within [start, start + bytes)
// with large pages when they are first touched. A clip of minutes is tens of
// megabytes: its first touch costs a fault per 4 KB page otherwise, which
// takes longer than decoding and converting it. A hint only: nothing changes
// where the system does not take it.
void prefer (void* start, std::size_t bytes) noexcept;
} // namespace largepages
