#pragma once

#include <fstream>
#include <string>

// Header only: the programs that tests start and the benchmarks use it too.
namespace testing_support
{
// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); -1 without it.
inline long statusKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string key = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.compare (0, key.size(), key) == 0)
            return std::stol (line.substr (key.size()));
    return -1;
}

// The largest resident size the process reaches from its making on, above
// what the process held then.
class ResidentPeak
{
public:
    ResidentPeak()
    {
        // The high-water mark starts again from what is resident now.
        std::ofstream ("/proc/self/clear_refs") << "5";
        before = statusKb ("VmRSS");
    }

    long kbAbove() const { return statusKb ("VmHWM") - before; }

private:
    long before = 0;
};
} // namespace testing_support
