#pragma once

#include "engine/MixerEngine.h"

#include <cstdint>

// The play state of the engine as the message thread changes it: the main
// window, the record controller and the recording watchdog all stop, start
// and move the song through this one place.
class Transport
{
public:
    explicit Transport (MixerEngine& e) noexcept
        : engine (e)
    {
    }

    bool isPlaying() const noexcept { return engine.playing.load(); }
    // Starts playing (from the start when the position is past the song's
    // end); false when there is nothing to play.
    bool play() { return engine.play(); }
    // Playing off and a count-in still to come cleared: nothing more sounds.
    void stop() noexcept
    {
        engine.playing.exchange (false);
        engine.countInRemaining.exchange (0);
    }
    // Stops and goes back to the start of the song.
    void rewind() noexcept
    {
        stop();
        engine.pendingSeek.exchange (0);
    }
    // Seconds; nothing while there is no rate or a take runs.
    void seek (double seconds) { engine.setPosition (seconds); }
    // Seconds; a seek not yet taken by the audio thread counts as done.
    double position() const { return engine.getPosition(); }
    // Samples; end <= start loops nothing. The end is cleared first, so the
    // audio thread never pairs a new start with an old end.
    void setLoopRange (std::int64_t start, std::int64_t end) noexcept
    {
        engine.loopEnd.exchange (0);
        engine.loopStart.exchange (end > start ? start : 0);
        engine.loopEnd.exchange (end > start ? end : 0);
    }

private:
    MixerEngine& engine;
};
