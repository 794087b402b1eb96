/*
 * Finds the lowest free bus number: 2 when "Bus 1" and "Bus 3" exist.
 */
#include "app/BusNaming.h"

namespace busnaming
{
int nextBusNumber (const juce::StringArray& busNames)
{
    int n = 1;
    while (busNames.contains ("Bus " + juce::String (n), false))
        ++n;
    return n;
}
} // namespace busnaming
