#include "views/stage/StageModel.h"

#include "dsp/StageAnalyser.h"
#include "model/AudioClip.h"
#include "model/Automation.h"
#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "model/Session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <utility>

namespace stage
{
float panOf (const juce::ValueTree& track)
{
    return (float) juce::jlimit (-1.0, 1.0, props::readDouble (track, ids::pan, 0.0));
}

float heightFromBands (const Bands& energies) noexcept
{
    // Band positions: log2 of 80, 300, 1200, 4500 and 12000 Hz, 80 Hz to 12 kHz as 0 to 1.
    static const float positions[5] = { 0.0f, 0.2637901f, 0.5404604f, 0.8042505f, 1.0f };
    float sum = 0.0f, weighted = 0.0f;
    for (int i = 0; i < 5; ++i)
    {
        const float a = std::sqrt (std::max (energies[(size_t) i], 0.0f));
        sum += a;
        weighted += positions[i] * a;
    }
    if (sum <= 0.000001f)
        return 0.5f;
    return juce::jlimit (0.0f, 1.0f, (weighted / sum - 0.08f) / 0.76f);
}

std::vector<Window> measuringWindows (std::int64_t frames, double sampleRate)
{
    std::vector<Window> windows;
    if (frames <= 0)
        return windows;
    const std::int64_t length = std::max<std::int64_t> (1024, (std::int64_t) sampleRate);
    const std::int64_t count = juce::jlimit<std::int64_t> (1, 20, frames / length);
    for (std::int64_t i = 0; i < count; ++i)
    {
        std::int64_t n = std::min (frames, length);
        const std::int64_t start = count == 1 ? 0 : i * (frames - n) / (count - 1);
        n = std::min (frames - start, length);
        windows.push_back ({ start, n });
    }
    return windows;
}

float measureHeight (const AudioClip& clip)
{
    const auto& audio = clip.audio;
    const auto windows = audio.getNumChannels() > 0 ? measuringWindows (audio.getNumSamples(), clip.sampleRate) : std::vector<Window> {};
    Bands sums {};
    const double rate = clip.sampleRate > 0.0 ? clip.sampleRate : 44100.0;
    const float* left = audio.getNumChannels() > 0 ? audio.getReadPointer (0) : nullptr;
    const float* right = audio.getNumChannels() > 1 ? audio.getReadPointer (1) : nullptr;
    // Windows of the same length are measured side by side, each from fresh
    // filter states; the sums keep the windows' order.
    for (size_t w = 0; w < windows.size();)
    {
        const float* lefts[StageAnalyser::maxStretches];
        const float* rights[StageAnalyser::maxStretches];
        int count = 0;
        while (w + (size_t) count < windows.size() && count < StageAnalyser::maxStretches && windows[w + (size_t) count].length == windows[w].length)
        {
            const auto start = windows[w + (size_t) count].start;
            lefts[count] = left + start;
            rights[count] = right != nullptr ? right + start : nullptr;
            ++count;
        }
        float energies[StageAnalyser::maxStretches][5];
        StageAnalyser::measureStretches (lefts, rights, count, windows[w].length, rate, energies);
        for (int k = 0; k < count; ++k)
            for (int b = 0; b < 5; ++b)
                sums[(size_t) b] += energies[k][b];
        w += (size_t) count;
    }
    return heightFromBands (sums);
}

namespace
{
void readLine (TrackSettings::Line& line, const juce::ValueTree& track, int type)
{
    // A text property shares its characters with every copy, so an unchanged
    // line is known without comparing them.
    const auto text = track.getProperty (AutomationLine::propertyFor (type)).toString();
    if (text.getCharPointer().getAddress() == line.text.getCharPointer().getAddress())
        return;
    if (text != line.text)
        line.points = text.isEmpty() ? nullptr : std::make_shared<const std::vector<AutomationPoint>> (AutomationLine::parseText (text));
    line.text = text;
}

double lineValue (const TrackSettings::Line& line, double seconds, double fallback)
{
    return line.points != nullptr ? AutomationLine::valueAt (*line.points, seconds, fallback) : fallback;
}
} // namespace

void TrackSettings::read (const juce::ValueTree& track)
{
    pan = panOf (track);
    gainDb = props::readDouble (track, ids::gainDb, 0.0);
    muted = props::readBool (track, ids::mute, false);
    reverbSend = props::readDouble (track, ids::reverbSend, -60.0);
    readLine (panLine, track, AutomationLine::Pan);
    readLine (volumeLine, track, AutomationLine::Volume);
    readLine (reverbLine, track, AutomationLine::Reverb);
}

Targets settingsTargets (const StageItem& item, double seconds)
{
    const auto& s = item.settings;
    Targets t;
    t.pan = (float) lineValue (s.panLine, seconds, s.pan);
    const double gain = s.gainDb + lineValue (s.volumeLine, seconds, 0.0);
    const bool muted = s.muted;
    const double send = lineValue (s.reverbLine, seconds, s.reverbSend);

    t.height = item.analysed ? item.staticHeight : item.height;
    t.width = item.width;
    t.size = juce::jlimit (0.0f, 1.0f, (float) ((gain + 40.0) / 46.0)) * 0.45f + 0.15f;
    t.alpha = muted ? 0.25f : 0.5f;
    t.haze = send <= -60.0 ? 0.0f : juce::jlimit (0.0f, 1.0f, (float) ((send + 40.0) / 40.0));
    return t;
}

void applyLive (StageItem& item, const EngineView::StageReading& reading, Targets& t)
{
    if (reading.counter == item.lastCounter)
    {
        item.staleTicks = std::min (item.staleTicks + 1, 1000);
    }
    else
    {
        item.lastCounter = reading.counter;
        item.staleTicks = 0;
    }
    const float pL = std::max (reading.left, 0.0f), pR = std::max (reading.right, 0.0f);
    const float m = (pL + pR) / 2.0f;
    const float level = m > 1.0e-10f ? 10.0f * std::log10 (m) : -100.0f;
    if (item.staleTicks >= 3 || level <= -60.0f)
        return;

    const float aL = std::sqrt (pL), aR = std::sqrt (pR);
    t.pan = aR + aL <= 1.0e-9f ? 0.0f : juce::jlimit (-1.0f, 1.0f, 1.2732395f * std::atan ((aR - aL) / (aR + aL)));
    t.height = heightFromBands ({ reading.bands[0], reading.bands[1], reading.bands[2], reading.bands[3], reading.bands[4] });
    const float larger = std::max (pL, pR), smaller = std::min (pL, pR);
    t.width = larger <= 0.0f || smaller <= 0.000001f * larger
                  ? 0.0f
                  : juce::jlimit (0.0f, 1.0f, 1.0f - reading.cross / std::sqrt (pL * pR));
    item.levelDb = level;
    t.size = juce::jlimit (0.0f, 1.0f, (level + 50.0f) / 44.0f);
    t.alpha = 1.0f;
}

void smooth (StageItem& item, const Targets& t, bool dragged, float dragPan)
{
    item.pan = dragged ? dragPan : item.pan + 0.3f * (t.pan - item.pan);
    item.height += 0.15f * (t.height - item.height);
    item.width += 0.2f * (t.width - item.width);
    item.size += 0.35f * (t.size - item.size);
    item.alpha += 0.2f * (t.alpha - item.alpha);
    item.haze += 0.2f * (t.haze - item.haze);
}

namespace
{
// The bits of a float that is a number, ordered as the floats are (-0 as 0).
std::uint32_t orderedBits (float value) noexcept
{
    value += 0.0f;
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    constexpr std::uint32_t sign = std::uint32_t (1) << 31;
    return (bits & sign) != 0 ? ~bits : bits | sign;
}

// A stable sort by a float key, a byte at a time: every byte counted in one
// pass, and a byte all keys share skipped (it would leave the order as it is).
template <typename Key>
void sortByKey (std::vector<Spot>& spots, std::vector<Spot>& other, Key key)
{
    std::array<std::array<std::uint32_t, 256>, 4> counts {};
    for (const auto& s : spots)
    {
        const auto bits = orderedBits (key (s));
        ++counts[0][bits & 0xffu];
        ++counts[1][(bits >> 8) & 0xffu];
        ++counts[2][(bits >> 16) & 0xffu];
        ++counts[3][bits >> 24];
    }
    other.resize (spots.size());
    for (int digit = 0; digit < 4; ++digit)
    {
        const auto& count = counts[(size_t) digit];
        std::array<size_t, 256> starts;
        size_t sum = 0;
        bool shared = false;
        for (size_t b = 0; b < 256; ++b)
        {
            starts[b] = sum;
            shared = shared || count[b] == spots.size();
            sum += count[b];
        }
        if (shared)
            continue;
        const int shift = 8 * digit;
        for (const auto& s : spots)
            other[starts[(orderedBits (key (s)) >> shift) & 0xffu]++] = s;
        spots.swap (other);
    }
}

// The pair's score as the advice defines it, or a negative value when the two
// are too far apart to count.
float overlapScore (const Spot& a, const Spot& b) noexcept
{
    const float pans = std::abs (a.pan - b.pan) * 4.0f;
    const float heights = std::abs (a.height - b.height) / 0.12f;
    if (pans >= 1.0f || heights >= 1.0f)
        return -1.0f;
    return pans + heights;
}
} // namespace

bool isAudible (const StageItem& item) noexcept
{
    return item.levelDb >= -45.0f && std::isfinite (item.pan) && std::isfinite (item.height);
}

Pair findOverlap (const std::vector<StageItem>& items)
{
    std::vector<Spot> spots, scratch;
    for (int i = 0; i < (int) items.size(); ++i)
        if (isAudible (items[(size_t) i]))
            spots.push_back ({ items[(size_t) i].pan, items[(size_t) i].height, i });
    return findOverlap (spots, scratch);
}

Pair findOverlap (std::vector<Spot>& spots, std::vector<Spot>& scratch)
{
    // The smallest score wins, and of equal scores the pair that comes first
    // in the track order. Every track is often audible at once, so instead of
    // trying every pair the audible items are swept from left to right, each
    // compared only with those near enough to it to beat or equal the best
    // so far; a score only grows with either distance, so nothing closer is
    // missed. Items in one spot (score 0) are found first, as neighbours in
    // that order, since the sweep cannot narrow a crowd of them.
    if (spots.size() < 2)
        return {};
    // By pan, then height, then track order: the spots are in track order,
    // so a stable sort by height and then one by pan give that in linear time.
    sortByKey (spots, scratch, [] (const Spot& x)
               { return x.height; });
    sortByKey (spots, scratch, [] (const Spot& x)
               { return x.pan; });

    const auto sameSpot = [&spots] (size_t k, size_t l)
    { return spots[k].pan == spots[l].pan && spots[k].height == spots[l].height; };
    Pair best;
    for (size_t k = 1; k < spots.size(); ++k)
    {
        // A run in one spot is in track order: its first two are its first pair.
        const bool runStarts = sameSpot (k - 1, k) && (k < 2 || ! sameSpot (k - 2, k - 1));
        if (runStarts && (best.first < 0 || spots[k - 1].index < best.first))
            best = { spots[k - 1].index, spots[k].index, 0.0f };
    }
    if (best.first >= 0)
        return best;

    float bestScore = 2.0f;
    // The spots still near enough on the left, by height, with their place in spots.
    // Its nodes from one buffer, freed at once.
    std::pmr::monotonic_buffer_resource nodes;
    std::pmr::set<std::pair<double, size_t>> near (&nodes);
    size_t left = 0;
    for (size_t k = 0; k < spots.size(); ++k)
    {
        const auto& a = spots[k];
        for (; left < k; ++left)
        {
            const auto& b = spots[left];
            const float pans = std::abs (a.pan - b.pan) * 4.0f;
            if (pans < 1.0f && pans <= bestScore)
                break;
            near.erase ({ (double) b.height, left });
        }
        // Generous by a little: the exact score decides.
        const double reach = (double) std::min (bestScore, 1.0f) * 0.1202 + 1.0e-30;
        for (auto it = near.lower_bound ({ (double) a.height - reach, 0 });
             it != near.end() && it->first <= (double) a.height + reach; ++it)
        {
            const auto& b = spots[it->second];
            const float score = overlapScore (a, b);
            if (score < 0.0f)
                continue;
            const int first = std::min (a.index, b.index), second = std::max (a.index, b.index);
            const bool earlier = best.first >= 0 && std::make_pair (first, second) < std::make_pair (best.first, best.second);
            if (score < bestScore || (score == bestScore && earlier))
            {
                bestScore = score;
                best = { first, second, score };
            }
        }
        near.insert ({ (double) a.height, k });
    }
    return best;
}

bool OverlapTracker::step (const IdPair* found)
{
    if (found != nullptr)
    {
        noPairTicks = 0;
        if (*found != candidatePair)
        {
            candidatePair = *found;
            candidateTicks = 0;
            return false;
        }
        candidateTicks = std::min (candidateTicks + 1, 1000000);
        if (candidateTicks >= 30 && shownPair != candidatePair)
        {
            shownPair = candidatePair;
            return true;
        }
        return false;
    }
    candidatePair = {};
    candidateTicks = 0;
    noPairTicks = std::min (noPairTicks + 1, 1000000);
    if (noPairTicks >= 60 && ! shownPair.isEmpty())
    {
        shownPair = {};
        return true;
    }
    return false;
}
} // namespace stage

StageModel::StageModel (EngineView& e)
    : engine (e)
{
}

StageModel::~StageModel() { root.removeListener (this); }

void StageModel::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (! tree.hasType (ids::TRACK))
        return;
    const auto found = indexOfId.find (props::readText (tree, ids::id));
    if (found != indexOfId.end() && items[found->second].track == tree)
    {
        items[found->second].settingsRead = false;
        return;
    }
    // A changed id, or a second track of one id.
    for (auto& item : items)
        if (item.track == tree)
            item.settingsRead = false;
}

void StageModel::rebuild (const juce::ValueTree& newRoot)
{
    if (newRoot != root)
    {
        root.removeListener (this);
        root = newRoot;
        root.addListener (this);
    }
    // The first old item of each id, hashed: a song of many tracks put in
    // place of another rebuilds in linear time.
    std::unordered_map<juce::String, const StageItem*> oldItems;
    oldItems.reserve (items.size());
    for (const auto& i : items)
        oldItems.emplace (i.id, &i);
    std::vector<StageItem> fresh;
    fresh.reserve ((size_t) newRoot.getNumChildren());
    for (const auto& child : newRoot)
    {
        if (! child.hasType (ids::TRACK) || Session::isBus (child))
            continue;
        StageItem item;
        item.track = child;
        item.id = child.getProperty (ids::id).toString();
        item.pan = stage::panOf (child);
        if (const auto found = oldItems.find (item.id); found != oldItems.end())
        {
            const auto* old = found->second;
            item.pan = old->pan;
            item.height = old->height;
            item.size = old->size;
            item.width = old->width;
            item.haze = old->haze;
            item.alpha = old->alpha;
            item.staticHeight = old->staticHeight;
            item.analysed = old->analysed;
            item.lastCounter = old->lastCounter;
            item.staleTicks = old->staleTicks;
            // Its lines as parsed, if their text is the same.
            item.settings = old->settings;
        }
        fresh.push_back (std::move (item));
    }
    items = std::move (fresh);
    indexOfId.clear();
    indexOfId.reserve (items.size());
    for (size_t i = 0; i < items.size(); ++i)
        indexOfId[items[i].id] = i;
    dragIndex = -1;
}

bool StageModel::measure (StageItem& item)
{
    const auto clip = engine.trackClip (item.id);
    if (clip == nullptr)
        return false;
    item.staticHeight = stage::measureHeight (*clip);
    item.analysed = true;
    return true;
}

bool StageModel::tick()
{
    const double seconds = engine.position();
    const bool playing = engine.isPlaying();
    // One pass over the items, each visited once: at thousands of tracks
    // every further pass over them is read from memory again.
    bool measured = false;
    spots.clear();
    spots.reserve (items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        auto& item = items[i];
        // At most one track measured per tick, the first still to be with
        // its audio loaded; those before it are done or have no audio.
        if (! measured && ! item.analysed)
            measured = measure (item);
        if (! item.settingsRead)
        {
            item.settings.read (item.track);
            item.settingsRead = true;
        }
        auto targets = stage::settingsTargets (item, seconds);
        item.levelDb = -100.0f;
        EngineView::StageReading reading;
        if (playing && engine.readStage (item.id, item.stageSource, reading))
            stage::applyLive (item, reading, targets);
        stage::smooth (item, targets, (int) i == dragIndex, dragPan);
        if (stage::isAudible (item))
            spots.push_back ({ item.pan, item.height, (int) i });
    }

    const auto pair = stage::findOverlap (spots, spotScratch);
    if (pair.first < 0)
        return overlap.step (nullptr);
    const stage::IdPair ids { items[(size_t) pair.first].id, items[(size_t) pair.second].id };
    return overlap.step (&ids);
}

void StageModel::startDrag (int index, float pan)
{
    dragIndex = index;
    dragPan = pan;
}

void StageModel::setDragPan (float pan) { dragPan = pan; }

void StageModel::setItemPan (int index, float pan)
{
    if (index >= 0 && index < (int) items.size())
        items[(size_t) index].pan = pan;
}

const StageItem* StageModel::find (const juce::String& id) const
{
    const auto found = indexOfId.find (id);
    return found != indexOfId.end() ? &items[found->second] : nullptr;
}
