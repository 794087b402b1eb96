#pragma once

// Whether the eight-wide (AVX2) paths of the effects run. They are chosen
// once, when the program loads; a test can switch them off to check that the
// fallback gives the same bits.
namespace widevectors
{
bool available() noexcept;
void allow (bool allowed) noexcept;
} // namespace widevectors
