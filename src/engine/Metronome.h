#pragma once

#include <atomic>
#include <cstdint>

// Clicks on the bar grid, added to the device outputs (never to the mix, so
// they are neither recorded nor exported). Settings are written by the
// recording controller; process runs on the audio thread.
class Metronome
{
public:
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<double> tempo { 120.0 };       // BPM
    std::atomic<double> offsetSeconds { 0.0 }; // first bar from the song's start
    std::atomic<bool> on { false };
    std::atomic<float> gain { 1.0f };

    // position is the song position of left[0] (negative during a count-in).
    void process (float* left, float* right, int count, std::int64_t position, bool running, bool countIn) noexcept;

    // Called at device start: no click sounding.
    void silence() noexcept { clickPosition = -1; }

private:
    static constexpr int maxClicksPerBlock = 16;

    int clickPosition = -1;
    int clickLength = 1;
    double phase = 0.0, phaseIncrement = 0.0;
    float clickLevel = 0.0f;
    double decayFactor = 1.0, envelope = 0.0;
    int attackLength = 1;
};
