#pragma once

// Failed JUCE assertions in the running program: each one writes
// "Tarvellin: assertion failed at <file>:<line>" to standard error, so a
// fault that asserts is seen (the end-to-end scripts fail on it).
namespace assertionreport
{
// Writes the line to the descriptor: one write from a buffer on the stack,
// no allocation and no lock, as an assertion on the audio thread needs.
void writeLine (int fd, const char* file, int line) noexcept;

// Makes failed assertions write their line to standard error.
void install() noexcept;
} // namespace assertionreport
