/*
 * Fills a session with content computed from a generation number alone. The saver process and the
 * test that kills it can therefore build the same project separately and compare the saved bytes.
 */
#pragma once

#include "model/Session.h"

// The project the saver writes for one generation: every property depends on
// the generation, so a file that mixes two saves can never match either.
inline void buildSaverVersion (Session& session, int generation)
{
    auto& tree = session.tree;
    // The saver reuses one session for each generation, so without clearing, 48 more tracks would
    // pile up every time.
    tree.removeAllChildren (nullptr);
    tree.removeAllProperties (nullptr);
    tree.setProperty (ids::masterGainDb, -0.5 * (generation % 24), nullptr);
    tree.setProperty ("generation", generation, nullptr);
    for (int t = 0; t < 48; ++t)
    {
        juce::ValueTree track (ids::TRACK);
        // Ids differ between tracks and between successive generations: track 1 in generation 5
        // gives 1000008, hex f4248, padded to 32 digits.
        track.setProperty (ids::id, juce::String::toHexString ((juce::int64) t * 1000003 + generation).paddedLeft ('0', 32), nullptr);
        track.setProperty (ids::file, "/nonexistent/saver/take " + juce::String (t) + ".wav", nullptr);
        track.setProperty (ids::name, "Track " + juce::String (t) + " gen " + juce::String (generation), nullptr);
        track.setProperty (ids::gainDb, -0.25 * ((t + generation) % 40), nullptr);
        track.setProperty (ids::regionsEdited, true, nullptr);
        for (int r = 0; r < 12; ++r)
        {
            juce::ValueTree region (ids::REGION);
            region.setProperty (ids::start, r * 4.0 + generation * 0.001, nullptr);
            region.setProperty (ids::offset, r * 4.0, nullptr);
            region.setProperty (ids::length, 3.5, nullptr);
            region.setProperty (ids::fadeIn, 0.0, nullptr);
            // Cycles from 0.0 to 0.06: generation 9 gives 0.02.
            region.setProperty (ids::fadeOut, 0.01 * (generation % 7), nullptr);
            track.appendChild (region, nullptr);
        }
        tree.appendChild (track, nullptr);
    }
}
