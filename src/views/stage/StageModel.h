#pragma once

#include "ui/EngineView.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct AudioClip;
struct AutomationPoint;

namespace stage
{
// What the tick reads of a track's settings, kept between ticks: read again
// after a property of the track changed, a line parsed again only when its
// text changed (a long line takes milliseconds to parse).
struct TrackSettings
{
    struct Line
    {
        juce::String text;
        // Null when the track has no such line.
        std::shared_ptr<const std::vector<AutomationPoint>> points;
    };

    float pan = 0.0f; // -1..1
    double gainDb = 0.0, reverbSend = -60.0;
    bool muted = false;
    Line panLine, volumeLine, reverbLine;

    void read (const juce::ValueTree& track);
};
} // namespace stage

// Where one track sits on the stage. The view draws it; each tick moves it a
// little toward what the settings or the live sound say.
struct StageItem
{
    juce::ValueTree track;
    juce::String id;
    float pan = 0.0f;    // -1 left .. +1 right
    float height = 0.5f; // 0 deep .. 1 high
    float size = 0.3f;
    float width = 0.0f; // 0 narrow .. 1 wide
    float haze = 0.0f;  // reverb
    float alpha = 0.6f;
    float levelDb = -100.0f; // live level this tick; -100 when there is none
    float staticHeight = 0.5f;
    bool analysed = false;
    int lastCounter = 0;
    int staleTicks = 100;
    // The track's settings as the last read found them; read again at the
    // next tick when settingsRead is false.
    stage::TrackSettings settings;
    bool settingsRead = false;
    EngineView::StageSource stageSource;
};

namespace stage
{
using Bands = std::array<float, 5>;

// The track's pan property as the mixer's knob shows it: -1..1, the default
// 0 when it is not a finite number.
float panOf (const juce::ValueTree& track);

// 0 for energy only in the lowest band, 1 only in the highest, 0.5 for silence.
float heightFromBands (const Bands& energies) noexcept;

struct Window
{
    std::int64_t start = 0, length = 0;
};

// Up to 20 windows of about a second spread evenly from the start to the end
// of the audio; empty for audio without frames.
std::vector<Window> measuringWindows (std::int64_t frames, double sampleRate);

// The height of a clip's sound over its measuring windows.
float measureHeight (const AudioClip& clip);

struct Targets
{
    float pan = 0.0f, height = 0.5f, width = 0.0f, size = 0.3f, alpha = 0.5f, haze = 0.0f;
};

// What the item's settings (as last read) say at that time on the timeline
// (seconds).
Targets settingsTargets (const StageItem& item, double seconds);

// Counts the reading as fresh or stale and, when it is fresh and loud
// enough, puts what is heard in place of the settings; sets levelDb.
void applyLive (StageItem& item, const EngineView::StageReading& reading, Targets& targets);

// One tick's move toward the targets; a dragged item takes the drag's pan.
void smooth (StageItem& item, const Targets& targets, bool dragged, float dragPan);

// Two items by index, -1 for none.
struct Pair
{
    int first = -1, second = -1;
    float score = 0.0f; // 4 |pan difference| + |height difference| / 0.12
};

// An audible item where it sits, and its index.
struct Spot
{
    float pan, height;
    int index;
};

// Whether the item takes part in the search for an overlap: loud enough,
// and somewhere.
bool isAudible (const StageItem& item) noexcept;

// The audible pair closest together, or none.
Pair findOverlap (const std::vector<StageItem>& items);
// The same from the audible items' spots in track order, sorted in place;
// scratch is room for the sort (both kept by a caller that searches often).
Pair findOverlap (std::vector<Spot>& spots, std::vector<Spot>& scratch);

// Two track ids, first and second.
struct IdPair
{
    juce::String first, second;
    bool isEmpty() const { return first.isEmpty() && second.isEmpty(); }
    bool operator== (const IdPair& o) const { return first == o.first && second == o.second; }
    bool operator!= (const IdPair& o) const { return ! (*this == o); }
};

// Turns the pair found each tick into advice: a pair found on 31 ticks in a
// row is shown, and stays until 60 ticks in a row have found none.
struct OverlapTracker
{
    IdPair candidatePair, shownPair;
    int candidateTicks = 0, noPairTicks = 0;

    // One tick with this pair (null: none found). True when shownPair changed.
    bool step (const IdPair* found);
};
} // namespace stage

// The stage's placement model: one item per track (never a bus), measured,
// aimed and smoothed once per tick, and the overlap advice. Message thread
// only; live values come from the engine without locks.
class StageModel : private juce::ValueTree::Listener
{
public:
    explicit StageModel (EngineView& engine);
    ~StageModel() override;

    // Items from the session's tracks, keeping each one's state by id; ends
    // a drag.
    void rebuild (const juce::ValueTree& root);

    // One tick: measures at most one track, moves every item, looks for an
    // overlap. True when the shown advice changed.
    bool tick();

    const std::vector<StageItem>& getItems() const noexcept { return items; }
    const stage::IdPair& getShownPair() const noexcept { return overlap.shownPair; }
    int getDragIndex() const noexcept { return dragIndex; }

    // Dragging: the item shows dragPan at once.
    void startDrag (int index, float pan);
    void setDragPan (float pan);
    void endDrag() { dragIndex = -1; }
    // Puts a written pan on the item at once.
    void setItemPan (int index, float pan);

    // The last item with that id, or null.
    const StageItem* find (const juce::String& id) const;

private:
    // Measures the item's height when its audio is loaded; true when it was.
    bool measure (StageItem& item);
    // A property of a track changed: its settings are read again at the next tick.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;

    EngineView& engine;
    // The session root whose tracks' changes are heard.
    juce::ValueTree root;
    std::vector<StageItem> items;
    // The last item of each id: the one find gives, and the one a changed
    // track is looked for first.
    std::unordered_map<juce::String, size_t> indexOfId;
    int dragIndex = -1;
    float dragPan = 0.0f;
    stage::OverlapTracker overlap;
    // The audible items of a tick and room to sort them, kept between ticks.
    std::vector<stage::Spot> spots, spotScratch;

    friend struct StageTestAccess;
    JUCE_DECLARE_NON_COPYABLE (StageModel)
};
