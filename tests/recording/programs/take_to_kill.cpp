// A take run through the real record controller and a safety-copy store
// until the test kills this process. Before each block of input it prints
// "upto N": the take will have been fed N frames once the block is in. It
// lets the take's writer catch up to within 50 ms before going on, as a
// device feeding in real time would.
//
// tv_take_to_kill <folder> <seed> <playhead seconds>

#include "support/VirtualAudioDevice.h"

#include "engine/MixerEngine.h"
#include "model/SafetyCopyStore.h"
#include "model/Session.h"
#include "platform/DiskSpace.h"
#include "recording/RecordController.h"

#include <cstdio>
#include <thread>

namespace
{
// What the test expects at each frame of the input for this seed.
float inputSample (int channel, std::int64_t frame, int seed)
{
    const auto h = (std::uint32_t) ((frame + 1) * 2654435761u + (std::uint32_t) (channel + 7 * seed) * 40503u);
    return (float) ((int) (h % 1600001u) - 800000) / 8388608.0f;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const int seed = juce::String (argv[2]).getIntValue();
    const double playhead = juce::String (argv[3]).getDoubleValue();

    juce::ScopedJuceInitialiser_GUI juce;
    juce::PropertiesFile::Options o;
    o.applicationName = "Tarvellin";
    o.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (folder.getChildFile ("test.settings"), o);

    Session session;
    session.file = folder.getChildFile ("song.tarvellin");
    SafetyCopyStore copies (session, folder.getChildFile ("Safety copies"));

    juce::AudioDeviceManager manager;
    auto* type = virtualaudio::install (manager);
    MixerEngine engine;
    manager.addAudioCallback (&engine);
    if (virtualaudio::open (manager, virtualaudio::micName, 0, 1).isNotEmpty())
        return 3;
    auto& hardware = type->hardware();
    hardware.input = [seed] (int ch, std::int64_t f)
    { return inputSample (ch, f, seed); };
    engine.songLength.store (600 * 48000);

    RecordController controller (manager, engine, session, settings);
    controller.freeSpace = [] (const juce::File&)
    { return diskspace::unknown; };
    engine.setPosition (playhead);
    hardware.frames = 0;
    controller.beginTake();
    if (! controller.isRecording())
        return 4;
    // The copy is written on a worker; it holds the take as kept before
    // more input comes, as the main window's ticks would have it by then.
    const auto keepTake = [&]
    {
        copies.keepTake (controller.takeInProgress());
        while (! copies.holdsKeptTake())
        {
            copies.finishCopy (true);
            copies.update (juce::Time::getMillisecondCounterHiRes());
        }
    };
    keepTake();

    constexpr int block = 480;
    for (std::int64_t fed = 0;; fed += block)
    {
        std::printf ("upto %lld\n", (long long) (fed + block));
        std::fflush (stdout);
        type->current->pump (block);
        keepTake();
        while (engine.recorder.getFramesOnDisk() < fed + block - 2400)
            std::this_thread::yield();
    }
}
