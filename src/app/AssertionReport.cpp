/*
 * Turns a failed assertion into one line of text on standard error, through a handler that
 * install() stores for the assertions to call.
 */
#include "app/AssertionReport.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace assertionreport
{
void writeLine (int fd, const char* file, int line) noexcept
{
    char text[512];
    const int length = std::snprintf (text, sizeof text, "Tarvellin: assertion failed at %s:%d\n",
                                      file != nullptr ? file : "?", line);
    if (length <= 0)
        return;
    // snprintf returns the length the whole line would have had: 600 for a line of 600 characters,
    // of which the buffer holds 511 and a terminating zero.
    const auto size = std::min ((size_t) length, sizeof text - 1);
    if (size == sizeof text - 1)
        text[size - 1] = '\n'; // cut short, still a line
    [[maybe_unused]] const auto written = ::write (fd, text, size);
}

namespace
{
void toStandardError (const char* file, int line) { writeLine (STDERR_FILENO, file, line); }
} // namespace

void install() noexcept { tarvellin_assertions::handler.store (&toStandardError, std::memory_order_release); }
} // namespace assertionreport
