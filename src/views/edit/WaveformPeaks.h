#pragma once

#include "model/AudioClip.h"

#include <functional>
#include <memory>
#include <vector>

// The smallest and largest sample of a clip in blocks of 256 and of 4096
// frames, over all channels together, so the timeline can draw a waveform
// column for any stretch of the file in a time that does not grow with the
// file. Built once on a job thread and never changed afterwards, so it is
// shared as a pointer to const.
class WaveformPeaks
{
public:
    // Reads every sample of the clip once. shouldStop, when given, is asked
    // every 65,536 frames (well under a millisecond of work); once it answers
    // true the build ends with all levels empty and the caller, which asked
    // for the stop, throws the result away.
    explicit WaveformPeaks (std::shared_ptr<const AudioClip> clip, const std::function<bool()>& shouldStop = {});

    // The extremes of frames from .. to - 1 of every channel; (0, 0) for an
    // empty range or empty peaks. Ranges of 256 frames or more are answered
    // from whole blocks, so they may take in up to one block before from and
    // after to.
    void getMinMax (juce::int64 from, juce::int64 to, float& mn, float& mx) const;

    // mn and mx start at the largest and the lowest float; blocks first..last
    // (when last >= first) lower and raise them.
    static void findMinMaxInBlocks (const std::vector<float>& mins, const std::vector<float>& maxs, size_t first, size_t last,
                                    float& mn, float& mx);

    const std::shared_ptr<const AudioClip> clip;
    std::vector<float> min256, max256;
    std::vector<float> min4096, max4096;

private:
    juce::int64 frameCount() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (WaveformPeaks)
};
