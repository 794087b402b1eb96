#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Reads audio files through libsndfile, which detects the encoding from the
// data. Each instance stands for one family of files (the extensions it
// claims) and opens only data of that family, so a file is tried by its
// extension as with any other format. Reading only: createWriterFor gives
// nullptr.
class SndfileAudioFormat : public juce::AudioFormat
{
public:
    enum class Family
    {
        wav,
        aiff,
        flac,
        vorbis,
        mp3
    };

    SndfileAudioFormat (const juce::String& name, const juce::StringArray& extensions, Family family);

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // For a reader this format made: the frames fileBytes can hold (see
    // audioformats::framesHeldBy); -1 for any other reader.
    static juce::int64 framesHeldBy (const juce::AudioFormatReader& reader, juce::int64 fileBytes);

private:
    Family family;
};
