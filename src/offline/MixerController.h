#pragma once

#include "dsp/EffectSettings.h"
#include "engine/AudioFileLoader.h"
#include "engine/EngineTrack.h"
#include "engine/MixerEngine.h"
#include "model/AudioClip.h"
#include "model/Session.h"
#include "offline/NoiseCleaner.h"
#include "offline/PitchCorrector.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

// Keeps the live engine in step with the session tree: one engine track per
// track and bus, their settings, pieces, automation and routing, the master
// settings, the loading of every track's audio and the cleaning jobs. The only
// writer of the engine's track list. Views listen to it as a change broadcaster
// and re-read the status it keeps. Message thread only.
//
// It lives with the offline code because it owns the cleaning jobs.
class MixerController : public juce::ChangeBroadcaster,
                        public juce::ValueTree::Listener,
                        public juce::Timer,
                        public juce::AsyncUpdater,
                        private Session::SongListener
{
public:
    struct TrackRuntime
    {
        int loadState = 0; // 0 loading, 1 loaded, 2 failed
        juce::String loadError;
        std::shared_ptr<EngineTrack> engineTrack;
        std::shared_ptr<const AudioClip> keptClip;
        NoiseReductionSettings keptNoiseSettings;
        PitchCorrectionSettings keptPitchSettings;
        NoiseCleaner::NoiseFigures noiseFigures;
        PitchCorrector::Info pitchInfo;
        juce::String cleaningMessage;
        bool busy = false;
        bool running = false;
        double dueMs = 0.0;
        int generation = 0;
        std::shared_ptr<NoiseCleaner::Ticket> ticket;

        void cancelCleaning();
    };

    struct NoiseStatus
    {
        int state = 0; // 0 off, 1 working, 2 ready, 3 failed
        float progress = 0.0f;
        NoiseCleaner::NoiseFigures figures;
        juce::String message;
    };

    struct PitchStatus
    {
        int state = 0;
        float progress = 0.0f;
        PitchCorrector::Info info;
        juce::String message;
    };

    struct RenderTracks
    {
        std::vector<std::shared_ptr<EngineTrack>> tracks;
        std::vector<int> outputBus;
        std::vector<int> duckSource;
        int used = 0;
        int loading = 0;
        int failed = 0;
        int notCleaned = 0;
    };

    // Milliseconds on a steady counter; tests hand in their own.
    using Clock = std::function<double()>;

    MixerController (Session& session, MixerEngine& engine, Clock clock = {});
    ~MixerController() override;

    void setSampleRate (double rate);
    double getSampleRate() const noexcept { return sampleRate; }

    RenderTracks makeRenderTracks (const juce::ValueTree& tracks);

    // Valid until the next session change or controller callback.
    const TrackRuntime* findRuntime (const juce::String& trackId) const;
    // A track's loaded audio, before cleaning; null for a bus, an unknown
    // track or one not loaded yet.
    std::shared_ptr<const AudioClip> loadedClip (const juce::String& trackId) const;
    NoiseStatus getNoiseStatus (const juce::String& trackId) const;
    PitchStatus getPitchStatus (const juce::String& trackId) const;
    void setHearRemoved (const juce::String& trackId, bool on);
    void setAnalysedTrack (const juce::String& trackId);

    // Per track: the index of the bus it plays into, or of the track that
    // ducks it; -1 for the master or for none.
    static std::vector<int> outputBusIndices (const std::vector<juce::ValueTree>& tracks);
    static std::vector<int> duckSourceIndices (const std::vector<juce::ValueTree>& tracks);

    // Starts due cleaning jobs and frees what the audio thread let go of.
    void timerCallback() override;

    // While a part of a track is recorded again the engine plays nothing
    // there, whatever happens to the track's pieces meanwhile; an empty id
    // plays every track as edited again.
    void setSilentPart (const juce::String& trackId, double start, double end);

    // How many times play regions were handed to a live engine track.
    int getRegionInstallCount() const noexcept { return regionInstalls; }

    // Grows whenever a track's loaded clip or load state may have changed
    // (loading, loaded, failed, removed): a view that looks every track's
    // load up again can skip a change without one.
    std::uint64_t getLoadChangeCount() const noexcept { return loadChanges; }
    // How many times the engine's track list was replaced.
    int getTrackListPushCount() const noexcept { return trackListPushes; }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    static constexpr int timerPeriodMs = 200;
    static constexpr double cleaningRestMs = 400.0;

private:
    // Runs the timer until cleaning and releasing have nothing left to do.
    void keepTicking();

    void handleAsyncUpdate() override;

    void markPiecesChanged (const juce::ValueTree& track);
    void attachClip (const juce::String& trackId, std::shared_ptr<const AudioClip> clip);
    void pushTrackSettings (const juce::ValueTree& track, EngineTrack& engineTrack);
    void pushMasterSettings();
    void pushAutomation (const juce::ValueTree& track, EngineTrack& engineTrack);
    static std::vector<TrackAutomation::Point> automationPoints (const juce::ValueTree& track, double clipRate, int kind);
    // The list is put together once per batch of finished loads and once per
    // song put in place track by track; pushTrackListNow does it at once.
    void pushTrackList();
    void pushTrackListNow();
    void songReplaced() override;
    bool delivering = false;
    bool trackListDirty = false;
    int trackListPushes = 0;
    std::uint64_t loadChanges = 0;
    void installRegions (const juce::ValueTree& track, EngineTrack& engineTrack);
    juce::String silentTrackId;
    double silentStart = 0.0, silentEnd = 0.0;

    void startLoading (const juce::ValueTree& track);
    void loadFinished (const juce::String& trackId, const AudioFileLoader::Result& result);
    void updateCleaning (const juce::String& trackId, bool fromLoad);
    static std::shared_ptr<const AudioClip> reusableClip (const TrackRuntime& runtime, const NoiseReductionSettings& noise,
                                                          const PitchCorrectionSettings& pitch);
    void startCleaning (const juce::String& trackId, TrackRuntime& runtime);
    void cleaningFinished (const NoiseCleaner::Result& result);

    TrackRuntime* runtimeFor (const juce::String& trackId);
    // The session's track with that id, through the index.
    juce::ValueTree findTrack (const juce::String& trackId) const;
    juce::String cacheKey (const juce::File& file) const;
    double now() const { return clock(); }

    Session& session;
    MixerEngine& engine;
    double sampleRate = 44100.0;
    juce::String analysedTrackId;
    // Hashed: the pages look a track up by id for every track on every tick.
    std::unordered_map<juce::String, TrackRuntime> runtimes;
    std::map<juce::String, std::weak_ptr<const AudioClip>> clipCache;
    mutable std::unordered_map<juce::String, juce::ValueTree> trackIndex;
    juce::StringArray piecesPending;
    int timerTicks = 0;
    int idleTicks = 0;
    Clock clock;
    int regionInstalls = 0;
    NoiseCleaner cleaner;
    AudioFileLoader loader;

    JUCE_DECLARE_NON_COPYABLE (MixerController)
};
