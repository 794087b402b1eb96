#pragma once

// The page benchmarks' song: one file added as many tracks, waited for until
// every track plays from its engine track.
#include "../tests/support/MessagePump.h"

#include "model/Session.h"
#include "offline/MixerController.h"

namespace paintbench
{
inline void addLoadedTracks (Session& session, const MixerController& controller, const juce::File& file, int count)
{
    juce::StringArray paths;
    for (int i = 0; i < count; ++i)
        paths.add (file.getFullPathName());
    session.addTracks (paths);
    testing_support::pumpMessagesUntil ([&]
                                        {
        for (const auto& track : session.tree)
        {
            const auto* runtime = controller.findRuntime (Session::getTrackId (track));
            if (runtime == nullptr || runtime->engineTrack == nullptr)
                return false;
        }
        return true; });
}
} // namespace paintbench
