#pragma once

#include "platform/AudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

// Reads Ogg Opus files through libopusfile; JUCE has no Opus reader of its
// own. Decoding is always at 48 kHz in float. Reading only: createWriterFor
// gives nullptr.
class OpusAudioFormat : public juce::AudioFormat
{
public:
    OpusAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    // For a reader this format made: the frames fileBytes can hold (see
    // audioformats::framesHeldBy); -1 for any other reader.
    static juce::int64 framesHeldBy (const juce::AudioFormatReader& reader, juce::int64 fileBytes);
};
