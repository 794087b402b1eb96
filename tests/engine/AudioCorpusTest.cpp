// Replays the audio fuzzer's committed corpus (small files of every format
// and what the fuzzer kept from them): each loads to finite samples or ends
// in one of the loader's failure texts.
#include "../../fuzz/AudioInput.h"
#include "engine/AudioFileLoader.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

TEST (AudioCorpus, EveryInputLoadsOrIsRefused)
{
    testing_support::TempFolder temp { "tv_audio_corpus_" };
    int inputs = 0, loaded = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (TV_TEST_DATA_DIR).getChildFile ("audio-corpus"), false, "*"))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (entry.getFile().loadFileAsData (bytes));
        for (const auto& extension : audioinput::extensionsFor (bytes.getData(), bytes.getSize()))
        {
            const auto input = temp.dir.getChildFile ("input." + extension);
            ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));
            juce::String error;
            const auto clip = AudioFileLoader::decodeFile (input, 48000.0, {}, error);
            EXPECT_EQ (audioinput::problemWith (clip, error, 48000.0), juce::String()) << entry.getFile().getFileName() << " as " << extension;
            ++inputs;
            loaded += clip != nullptr ? 1 : 0;
        }
    }
    EXPECT_GE (inputs, 6);
    EXPECT_GE (loaded, 6) << "the seeds of every format load";
}
