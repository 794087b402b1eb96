#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// File-level helpers of project saving and loading.
namespace projectfile
{
// Strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF)
// and no NUL byte.
bool isValidUtf8 (const void* data, size_t size) noexcept;

// Writes the bytes to a new file beside the target, flushes it to the disk and
// renames it over the target, so the target is either the old file or the
// complete new one. A symbolic link is followed, not replaced.
// Properties that hold text and are never read as numbers.
bool isTextProperty (const juce::Identifier& name);

bool writeReplacing (const juce::File& target, const void* data, size_t size);
} // namespace projectfile
