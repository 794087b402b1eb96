/*
 * Checks which effects of a track count as active and how they are named, by setting properties
 * straight on the track's tree and then asking the functions under test. An effect is addressed by
 * its place in signal order, 0 to 7, so 3 is the equaliser and 7 the ducking. Each test gets a
 * fresh session, and a track joins its tree before any question is asked about it.
 */
#include "ui/EffectKinds.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "model/Session.h"

#include <gtest/gtest.h>

namespace
{
class EffectKinds : public ::testing::Test
{
protected:
    juce::ValueTree addTrack (bool bus = false)
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        if (bus)
            track.setProperty (ids::isBus, true, nullptr);
        // A ValueTree is a handle to shared data, so properties set later on the returned track
        // change the one in the session too.
        session.tree.appendChild (track, nullptr);
        return track;
    }

    bool active (const juce::ValueTree& track, int kind) const { return isEffectActive (session, track, kind); }

    Session session;
};
} // namespace

TEST_F (EffectKinds, NamesAndLabelsInSignalOrder)
{
    const char* names[] = { "Noise reduction", "Pitch correction", "Noise gate", "Equaliser",
                            "De-esser", "Compressor", "Saturation", "Ducking" };
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_STREQ (effectKindName (kind), names[kind]);
    // Just outside 0 to 7 the result must be an empty string; a null pointer would fail
    // EXPECT_STREQ here.
    EXPECT_STREQ (effectKindName (-1), "");
    EXPECT_STREQ (effectKindName (8), "");
    EXPECT_STREQ (effectKindLabel (8), "");
}

TEST_F (EffectKinds, EveryEffectActiveGivesAllEightLabelsInOrder)
{
    auto source = addTrack();
    auto track = addTrack();
    for (const auto& on : { ids::nrOn, ids::pcOn, ids::gateOn, ids::deEssOn, ids::compOn, ids::satOn })
        track.setProperty (on, true, nullptr);
    // The equaliser and the ducking take more than one plain switch: here a band is turned on and
    // a source track is named.
    track.setProperty (ParamIds::trackEqBand (0)[ParamIds::eqOn], true, nullptr);
    track.setProperty (ids::duckSource, Session::getTrackId (source), nullptr);

    EXPECT_EQ (activeEffectLabels (session, track),
               juce::StringArray ({ "NR", "PC", "Gate", "EQ", "De-ess", "Comp", "Sat", "Duck" }));
    EXPECT_TRUE (activeEffectLabels (session, source).isEmpty());
    EXPECT_FALSE (active (track, 8));
    EXPECT_FALSE (active (track, -1));
}

TEST_F (EffectKinds, ABusHasNoNoiseReductionOrPitchCorrection)
{
    auto bus = addTrack (true);
    bus.setProperty (ids::nrOn, true, nullptr);
    bus.setProperty (ids::pcOn, true, nullptr);
    bus.setProperty (ids::compOn, true, nullptr);
    EXPECT_EQ (activeEffectLabels (session, bus), juce::StringArray ({ "Comp" }));
}

TEST_F (EffectKinds, TheEqualiserCountsOnlyWhileItChangesTheSound)
{
    auto track = addTrack();
    EXPECT_FALSE (active (track, 3)) << "the default bands change nothing";

    const auto gain = [] (int band)
    { return ParamIds::trackEqBand (band)[ParamIds::eqGain]; };
    // Bands 1 and 3 get -0.05, bands 2 and 4 get 0.05: gains this small count as no change in
    // either direction.
    for (int band = 1; band < 5; ++band)
        track.setProperty (gain (band), band % 2 == 0 ? 0.05 : -0.05, nullptr);
    EXPECT_FALSE (active (track, 3));

    track.setProperty (gain (2), -0.06, nullptr);
    EXPECT_TRUE (active (track, 3));

    // A band that is off does not count, and the whole equaliser off counts nothing.
    track.setProperty (ParamIds::trackEqBand (2)[ParamIds::eqOn], false, nullptr);
    EXPECT_FALSE (active (track, 3));
    track.setProperty (ParamIds::trackEqBand (0)[ParamIds::eqOn], true, nullptr);
    EXPECT_TRUE (active (track, 3)) << "the low cut alone";
    // Band 0 is still on, so only the main switch can make the result false.
    track.setProperty (ids::eqOn, false, nullptr);
    EXPECT_FALSE (active (track, 3));
}

TEST_F (EffectKinds, DuckingNeedsAnExistingSourceAndAnAmount)
{
    auto source = addTrack();
    auto track = addTrack();
    EXPECT_FALSE (active (track, 7));

    track.setProperty (ids::duckSource, Session::getTrackId (source), nullptr);
    EXPECT_TRUE (active (track, 7)) << "the default amount is 4 dB";

    track.setProperty (ids::duckAmount, 0.0, nullptr);
    EXPECT_FALSE (active (track, 7));
    track.setProperty (ids::duckAmount, 3.0, nullptr);
    EXPECT_TRUE (active (track, 7));

    // The track still holds the removed source's id and an amount of 3.0, so the id must be looked
    // up in the session, not merely found set.
    session.tree.removeChild (source, nullptr);
    EXPECT_FALSE (active (track, 7)) << "the source track was removed";
}
