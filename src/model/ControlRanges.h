#pragma once

// The ranges of the controls that set the mixer's levels. Whatever a project
// file holds, the engine only ever gets values inside them, so no project can
// make the output absurdly loud or not a number.
namespace controlrange
{
constexpr float faderMinDb = -60.0f; // track, bus and master faders; -60 is silence
constexpr float faderMaxDb = 6.0f;
constexpr float sendMinDb = -60.0f; // reverb and delay sends; -60 is off
constexpr float sendMaxDb = 6.0f;
constexpr float panMin = -1.0f;
constexpr float panMax = 1.0f;
constexpr float makeupMinDb = 0.0f; // a track compressor's make-up
constexpr float makeupMaxDb = 24.0f;
constexpr float bandGainMinDb = -12.0f; // a multiband band's gain
constexpr float bandGainMaxDb = 12.0f;
} // namespace controlrange
