/*
 * Pins the values a default-constructed export request and result carry, so that a default changed
 * in the header shows up here and not in an export whose caller left that field alone.
 */
#include "offline/ExportTypes.h"

#include <gtest/gtest.h>

TEST (ExportTypes, DefaultRequestIsTheWholeSongAs24BitWavAndResultsStartFailed)
{
    const ExportRequest request;
    EXPECT_EQ (request.format, ExportFormat::wav24);
    EXPECT_EQ (request.sampleRate, 48000.0);
    // Start and end both 0 stand for the whole song, not for an empty range.
    EXPECT_EQ (request.rangeStart, 0);
    EXPECT_EQ (request.rangeEnd, 0);
    EXPECT_EQ (request.masterGain, 1.0f);
    EXPECT_TRUE (request.reverb.on);
    EXPECT_TRUE (request.delay.on);
    EXPECT_FALSE (request.limiter.on);
    EXPECT_FALSE (request.imager.on);
    EXPECT_FALSE (request.multiband.on);
    EXPECT_FALSE (request.masterEq.bands[0].on);
    EXPECT_EQ (request.masterEq.bands[4].freq, 10000.0f);

    // A result nobody filled in (a job stopped from outside) never reads as done.
    const ExportResult result;
    EXPECT_EQ (result.status, ExportResult::failed);
    EXPECT_EQ (result.peak, -100.0);
    EXPECT_EQ (result.integratedLoudness, -100.0);
    EXPECT_EQ (result.truePeak, -100.0);
}
