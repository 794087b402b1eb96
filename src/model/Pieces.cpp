/*
 * Holds a track's audio as a list of pieces timed in seconds, and turns that list into sample
 * regions for playback. The pieces are read from the track's REGION children into a plain list,
 * the edits change that list in memory, and the tree changes when the list is written back. Edits
 * share a tolerance of 1e-7 s for equal times and drop leftovers shorter than 1 ms. For playback
 * each time is rounded to samples first, then a second pass closes one-sample gaps between
 * continuing regions and adds short fades at the remaining cuts, so that pass needs the rounded
 * regions.
 */
#include "model/Pieces.h"

#include "model/Identifiers.h"
#include "model/PropertyReading.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
constexpr double sameTime = 1e-7;       // two times this close are equal
constexpr double shortest = 0.001;      // shortest piece, least cut distance
constexpr double leastFadeZone = 0.005; // least fade zone considered at a cut
constexpr double cutWindow = 0.0500001; // how far a crossfade cut may move
constexpr double longestTime = 86400.0; // a day: nothing in a file goes further
// A day at the highest rate accepted below is 8.64e11 samples, far more than an int32_t holds, so
// fades are capped here before they are narrowed.
constexpr int32_t longestFade = 1 << 30;

// The stretch at a piece's start that a cut should stay out of: its own fade, or the de-click fade
// playback may add if that is longer. A 4 ms piece without a fade gives 2 ms, a 1 s piece gives 5
// ms, and one with a 20 ms fade gives 20 ms.
double fadeInZone (const Piece& p) noexcept
{
    return std::max (std::min (p.length / 2.0, leastFadeZone), p.fadeIn);
}

double fadeOutZone (const Piece& p) noexcept
{
    return std::max (std::min (p.length / 2.0, leastFadeZone), p.fadeOut);
}

double readTime (const juce::ValueTree& node, const juce::Identifier& property)
{
    const double v = props::readDouble (node, property, 0.0);
    // Written as v > 0.0 so that a value that is not a number reads as 0, like a negative one;
    // infinity becomes a day.
    return v > 0.0 ? std::min (v, longestTime) : 0.0;
}

// A rate we can turn a day of seconds into samples with, without overflow.
double usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 && rate <= 10.0e6 ? rate : 48000.0;
}

bool near (double a, double b) noexcept { return std::abs (a - b) <= sameTime; }

// Does some piece other than the one at skip end at t with its audio
// continuing at sourceTime?
bool someoneEndsAt (const PieceList& list, size_t skip, double t, double sourceTime)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (i != skip && near (list[i].end(), t) && near (list[i].offset + list[i].length, sourceTime))
            return true;
    return false;
}

// The mirror of someoneEndsAt: finds the piece that carries the audio on from t, which makes the
// edge at t a join.
bool someoneStartsAt (const PieceList& list, size_t skip, double t, double sourceTime)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (i != skip && near (list[i].start, t) && near (list[i].offset, sourceTime))
            return true;
    return false;
}

// May the new audio fade in over [q, pc] without cutting into a join, a fade
// or a piece that ends inside the zone?
bool cutInFits (const PieceList& list, double q, double pc)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& r = list[i];
        const double fiz = fadeInZone (r), foz = fadeOutZone (r);

        // The fade would begin right on a join, where the next piece carries the same audio on.
        if (near (r.end(), q) && someoneStartsAt (list, i, r.end(), r.offset + r.length))
            return false;

        // From here on only a piece that is already sounding when the fade begins at q matters.
        const bool covers = r.start < q - sameTime && r.start < pc - sameTime && r.end() > q + sameTime;
        if (! covers)
            continue;
        // Refused when q lies in the piece's own fade-in zone, or when the piece stops before the
        // crossfade is over.
        if (q + sameTime < r.start + fiz || r.end() < pc - sameTime)
            return false;
        // A piece ending at pc must have its fade-out zone inside the crossfade: with q = 1.0 and
        // pc = 1.01 a 5 ms zone fits, a 20 ms one does not. A piece going on past pc must not have
        // begun its fade-out zone by then.
        if (r.end() <= pc + sameTime ? foz > (pc - q) + sameTime : pc - sameTime > r.end() - foz)
            return false;
    }
    return true;
}

// The mirror of cutInFits for the far cut: the new audio fades out over [pc, q] while the old
// audio comes back in.
bool cutOutFits (const PieceList& list, double pc, double q)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& r = list[i];
        const double fiz = fadeInZone (r), foz = fadeOutZone (r);

        if (near (r.start, q) && someoneEndsAt (list, i, r.start, r.offset))
            return false;

        const bool covers = r.end() > pc + sameTime && r.start < q - sameTime && r.end() > q + sameTime;
        if (! covers)
            continue;
        // Refused when the old piece is already in its fade-out zone before q, or begins only
        // after pc and so would miss part of the crossfade.
        if (r.end() - foz < q - sameTime || r.start > pc + sameTime)
            return false;
        // A piece starting at pc must have its fade-in zone inside the crossfade; one that started
        // earlier must be past that zone by pc.
        if (r.start >= pc - sameTime ? fiz > (q - pc) + sameTime : r.start + fiz > pc + sameTime)
            return false;
    }
    return true;
}
} // namespace

//==============================================================================
void Piece::clampFades() noexcept
{
    fadeIn = std::max (0.0, std::min (fadeIn, length));
    fadeOut = std::max (0.0, std::min (fadeOut, length));
    const double sum = fadeIn + fadeOut;
    if (sum > length && sum > 0.0)
    {
        // Both fades shrink by the same factor, so their proportion stays: fades of 0.8 and 0.6 on
        // a piece of length 1 become about 0.57 and 0.43.
        const double scale = std::max (0.0, length) / sum;
        fadeIn *= scale;
        fadeOut *= scale;
    }
}

double Piece::sourceTimeAt (double rate, const Piece& piece, double t) noexcept
{
    // Each term is rounded by itself, as buildPlayRegions rounds start and offset, so a part cut
    // off at t keeps the piece's exact sample alignment. At rate 10 with offset 0.04, start 0.06
    // and t = 1.0 this gives 0 + 10 - 1 = 9 samples, where rounding the plain sum 0.98 would give
    // 10.
    if (rate > 0.0)
        return static_cast<double> (std::llrint (rate * piece.offset) + std::llrint (rate * t) - std::llrint (rate * piece.start)) / rate;
    return t - piece.start + piece.offset;
}

//==============================================================================
PieceList readPieces (const juce::ValueTree& track)
{
    PieceList list;
    for (const auto& child : track)
    {
        if (! child.hasType (ids::REGION))
            continue;
        Piece p;
        p.start = readTime (child, ids::start);
        p.offset = readTime (child, ids::offset);
        p.length = readTime (child, ids::length);
        p.fadeIn = readTime (child, ids::fadeIn);
        p.fadeOut = readTime (child, ids::fadeOut);
        list.push_back (p);
    }
    return list;
}

bool hasEditedPieces (const juce::ValueTree& track)
{
    // The flag tells a track whose pieces were all removed from one never edited; without it the
    // former would play its whole file again.
    if (props::readBool (track, ids::regionsEdited, false))
        return true;
    for (const auto& child : track)
        if (child.hasType (ids::REGION))
            return true;
    return false;
}

double roundToSampleGrid (double seconds, double sampleRate) noexcept
{
    // The negated test also catches a rate that is not a number; the time then comes back
    // unrounded.
    if (! (sampleRate > 0.0))
        return seconds;
    return std::round (seconds * sampleRate) / sampleRate;
}

PieceList PieceList::read (const juce::ValueTree& track, double fileLengthSeconds)
{
    if (hasEditedPieces (track))
        return readPieces (track);
    if (fileLengthSeconds > 0.0)
        return { Piece { 0.0, 0.0, std::min (fileLengthSeconds, longestTime), 0.0, 0.0 } };
    return {};
}

void PieceList::write (juce::ValueTree track, const PieceList& list, juce::UndoManager* undoManager)
{
    // Set even for an empty list, so that read returns no pieces rather than one over the whole
    // file. The tree handle is passed by value but refers to the caller's data.
    track.setProperty (ids::regionsEdited, true, undoManager);

    // Collected up front, because the children change below; children of other types are left
    // where they are.
    std::vector<juce::ValueTree> existing;
    for (const auto& child : track)
        if (child.hasType (ids::REGION))
            existing.push_back (child);

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& p = list[i];
        const bool isNew = i >= existing.size();
        juce::ValueTree node = isNew ? juce::ValueTree (ids::REGION) : existing[i];
        // A new node is not in the tree yet, so its properties need no undo steps: undoing the
        // appendChild below takes away the node with all of them.
        juce::UndoManager* um = isNew ? nullptr : undoManager;
        node.setProperty (ids::start, p.start, um);
        node.setProperty (ids::offset, p.offset, um);
        node.setProperty (ids::length, p.length, um);
        node.setProperty (ids::fadeIn, p.fadeIn, um);
        node.setProperty (ids::fadeOut, p.fadeOut, um);
        if (isNew)
            track.appendChild (node, undoManager);
    }

    // Surplus nodes go from the last backwards: with five nodes and three pieces, the fifth and
    // then the fourth.
    for (size_t i = existing.size(); i > list.size(); --i)
        track.removeChild (existing[i - 1], undoManager);
}

int PieceList::splitAt (double t)
{
    for (size_t i = size(); i-- > 0;)
    {
        // A copy, since the element is overwritten and the insert may move the list's storage
        // before the last use.
        const Piece old = (*this)[i];
        // The negated form also skips every piece when t is not a number.
        if (! (t - old.start >= shortest && old.end() - t >= shortest))
            continue;

        Piece left { old.start, old.offset, t - old.start, old.fadeIn, 0.0 };
        // The right part's offset grows by the length of the left, so the audio runs on unbroken.
        // Splitting a piece with start 2, offset 1 and length 4 at 3 gives 2/1/1 and 3/2/3. No
        // fades are set at the cut, which playback then recognises as a join.
        Piece right { t, old.offset + (t - old.start), old.end() - t, 0.0, old.fadeOut };
        left.clampFades();
        right.clampFades();
        (*this)[i] = left;
        insert (begin() + static_cast<std::ptrdiff_t> (i) + 1, right);
        return static_cast<int> (i) + 1;
    }
    return -1;
}

int PieceList::sortByStart (int index)
{
    // Positions are sorted instead of pieces, so that the one at index can be followed: starts 5,
    // 1, 3 give the order 1, 2, 0, and index 0 moves to 2.
    std::vector<size_t> order (size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::stable_sort (order.begin(), order.end(),
                      [this] (size_t a, size_t b)
                      { return (*this)[a].start < (*this)[b].start; });

    PieceList sorted;
    sorted.reserve (size());
    int newIndex = -1;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (static_cast<int> (order[i]) == index)
            newIndex = static_cast<int> (i);
        sorted.push_back ((*this)[order[i]]);
    }
    swap (sorted);
    return newIndex;
}

int PieceList::resolveOverlaps (int index)
{
    if (index < 0 || index >= static_cast<int> (size()))
        return -1;

    const Piece w = (*this)[static_cast<size_t> (index)];
    const double a = w.start, e = w.end();

    PieceList result;
    int winner = -1;
    // Each other piece is kept whole, trimmed, split in two or dropped when fully covered. With
    // the winner over 2 to 4, a piece over 1 to 6 with offset 0 leaves a head over 1 to 2 and a
    // tail over 4 to 6 with offset 3.
    for (size_t i = 0; i < size(); ++i)
    {
        const Piece& r = (*this)[i];
        if (static_cast<int> (i) == index)
        {
            // Heads and tails change the positions, so the winner's place is noted in the new list
            // and handed to the sort.
            winner = static_cast<int> (result.size());
            result.push_back (r);
            continue;
        }
        // Pieces that merely touch, or overlap by no more than the tolerance, are not trimmed.
        if (r.end() <= a + sameTime || r.start >= e - sameTime)
        {
            result.push_back (r);
            continue;
        }
        if (r.start < a - sameTime)
        {
            Piece head { r.start, r.offset, a - r.start, r.fadeIn, 0.0 };
            head.clampFades();
            if (head.length >= shortest)
                result.push_back (head);
        }
        if (r.end() > e + sameTime)
        {
            Piece tail { e, r.offset + (e - r.start), r.end() - e, 0.0, r.fadeOut };
            tail.clampFades();
            if (tail.length >= shortest)
                result.push_back (tail);
        }
    }

    swap (result);
    return sortByStart (winner);
}

void PieceList::shiftAll (double dt)
{
    if (! (std::abs (dt) >= 1e-12)) // also refuses a shift that is not a number
        return;

    PieceList result;
    result.reserve (size());
    for (Piece p : *this)
    {
        // Moving right uncovers audio hidden before the piece, as far as its offset allows; its
        // end still moves by dt. With offset 0.5, length 3 and dt = 2 it becomes start 1.5, offset
        // 0, length 3.5.
        if (dt > 0.0 && std::abs (p.start) <= sameTime && p.offset > sameTime)
        {
            const double m = std::min (p.offset, dt);
            p.offset -= m;
            p.length += m;
            p.start = dt - m;
        }
        else
        {
            p.start += dt;
        }

        if (p.start < 0.0)
        {
            const double before = -p.start;
            // A piece left with 1 ms or less after 0 is dropped whole.
            if (before >= p.length - shortest)
                continue;
            // The part before 0 is taken off the front, and the offset moves along so that the
            // rest keeps its audio: start -1, offset 0, length 4 becomes 0, 1, 3.
            p.offset += before;
            p.length -= before;
            p.start = 0.0;
        }

        p.clampFades();
        result.push_back (p);
    }
    swap (result);
}

std::vector<double> PieceList::cutCandidates (double target, double crossfade, bool forStart) const
{
    std::vector<double> times;
    times.reserve (1 + size() * 8);
    times.push_back (target);
    // The crossfade lies before a cut-in and after a cut-out. Shifting an edge by this step
    // therefore gives the cut whose crossfade has its outer end on that edge.
    const double step = forStart ? crossfade : -crossfade;
    for (const auto& p : *this)
    {
        for (double edge : { p.start, p.start + fadeInZone (p), p.end() - fadeOutZone (p), p.end() })
        {
            times.push_back (edge);
            times.push_back (edge + step);
        }
    }

    // Nearest first; distances within 1e-7 count as equal and are then ordered
    // by time. Sorting exactly first and then reordering each run of such
    // near-equal distances keeps the comparison a strict ordering.
    auto distance = [target] (double t)
    { return std::abs (t - target); };
    std::stable_sort (times.begin(), times.end(),
                      [&] (double a, double b)
                      { return distance (a) < distance (b); });

    for (size_t runStart = 0; runStart < times.size();)
    {
        size_t runEnd = runStart + 1;
        // Neighbours are compared, not the first with the last, so a long run may spread over more
        // than the tolerance.
        while (runEnd < times.size() && distance (times[runEnd]) - distance (times[runEnd - 1]) <= sameTime)
            ++runEnd;
        // Of two equally near times the one that makes the inserted part longer comes first: the
        // earlier for a start, the later for an end.
        std::stable_sort (times.begin() + static_cast<std::ptrdiff_t> (runStart),
                          times.begin() + static_cast<std::ptrdiff_t> (runEnd),
                          [forStart] (double a, double b)
                          { return forStart ? a < b : a > b; });
        runStart = runEnd;
    }
    return times;
}

int PieceList::insertOver (const Piece& n, double from, double to, double crossfade, double sampleRate)
{
    const double nEnd = n.end();
    const double a = std::max ({ from, n.start, 0.0 });
    const double b = std::min (to, nEnd);
    // Negated so that a range that is not a number is refused along with one under 1 ms.
    if (! (b - a >= shortest) || ! (n.length > 0.0))
        return -1;

    const double x = std::isfinite (crossfade) && crossfade > 0.0 ? crossfade : 0.0;

    // The requested time stays the cut when no candidate fits, so the insert still goes ahead.
    double cutIn = a;
    for (double p : cutCandidates (a, x, true))
    {
        // Candidates come nearest first, apart from near-equal ones, so the search can stop at the
        // first one out of reach.
        if (std::abs (p - a) > cutWindow)
            break;
        if (! (n.start - sameTime <= p && p <= b - shortest))
            continue;
        const double pc = std::max (p, n.start);
        // The fade cannot begin before the new audio does: with n.start at 1.0, a cut at 1.004 and
        // x = 0.01, it shrinks to 4 ms.
        const double q = pc - std::min (pc - n.start, x);
        if (pc - q <= sameTime || cutInFits (*this, q, pc))
        {
            cutIn = pc;
            break;
        }
    }

    // Chosen after the start cut, since it must lie at least 1 ms behind it; the fallback b does,
    // because cutIn is at most b - 1 ms.
    double cutOut = b;
    for (double p : cutCandidates (b, x, false))
    {
        if (std::abs (p - b) > cutWindow)
            break;
        if (! (cutIn + shortest <= p && p <= nEnd + sameTime))
            continue;
        const double pc = std::min (p, nEnd);
        const double q = pc + std::min (nEnd - pc, x);
        if (q - pc <= sameTime || cutOutFits (*this, pc, q))
        {
            cutOut = pc;
            break;
        }
    }

    const double fadeInLength = std::max (0.0, std::min (cutIn - n.start, x));
    const double fadeOutLength = std::max (0.0, std::min (nEnd - cutOut, x));
    // The new piece reaches past both cuts by its fades while the old audio runs up to the cuts
    // themselves. Cuts at 2 and 5 with 10 ms fades give a piece over 1.99 to 5.01. These overlaps
    // are the crossfades, and resolveOverlaps on the new piece would trim them away.
    const double newStart = cutIn - fadeInLength;
    const double newEnd = cutOut + fadeOutLength;

    PieceList result;
    result.reserve (size() + 2);
    for (const auto& r : *this)
    {
        if (r.end() <= newStart + sameTime || r.start >= newEnd - sameTime)
        {
            result.push_back (r);
            continue;
        }
        if (r.start < newStart - sameTime)
        {
            // A head that reaches the cut fades out over the crossfade; one that ends earlier
            // keeps its own end and fade.
            Piece head { r.start, r.offset, std::min (r.end(), cutIn) - r.start, r.fadeIn,
                         r.end() >= cutIn - sameTime ? fadeInLength : r.fadeOut };
            head.clampFades();
            if (head.length >= shortest)
                result.push_back (head);
        }
        if (r.end() > newEnd + sameTime)
        {
            // A piece that begins after the cut keeps its start, and its own fade-in below.
            const double s = std::max (cutOut, r.start);
            Piece tail { s, Piece::sourceTimeAt (sampleRate, r, s), r.end() - s,
                         r.start <= cutOut + sameTime ? fadeOutLength : r.fadeIn, r.fadeOut };
            tail.clampFades();
            if (tail.length >= shortest)
                result.push_back (tail);
        }
    }

    Piece inserted { newStart, Piece::sourceTimeAt (sampleRate, n, newStart), newEnd - newStart,
                     fadeInLength, fadeOutLength };
    inserted.clampFades();
    result.push_back (inserted);

    swap (result);
    // The new piece was added last, so its index before the sort is size() - 1.
    return sortByStart (static_cast<int> (size()) - 1);
}

//==============================================================================
std::vector<PlayRegion> buildPlayRegions (const juce::ValueTree& track, const AudioClip& clip)
{
    const int64_t clipLength = clip.audio.getNumSamples();

    // An untouched file plays from its exact first to last sample, with no rounding through
    // seconds and no added fades.
    if (! hasEditedPieces (track))
        return { PlayRegion { 0, 0, clipLength, 0, 0 } };

    const double rate = usableRate (clip.sampleRate);
    const auto pieces = readPieces (track);

    std::vector<PlayRegion> regions;
    regions.reserve (pieces.size());
    auto fade = [rate] (double seconds)
    {
        return static_cast<int32_t> (std::min<int64_t> (std::llrint (rate * seconds), longestFade));
    };
    for (const auto& p : pieces)
    {
        PlayRegion r;
        r.start = std::llrint (rate * p.start);
        // Taken from the rounded end, not from the rounded length, so that touching pieces stay
        // touching. At rate 10, start 0.06 and length 0.16 give 1 to 2; rounding the length alone
        // would end the region at 3.
        r.length = std::llrint (rate * (p.start + p.length)) - r.start;
        r.sourceOffset = std::llrint (rate * p.offset);
        r.fadeIn = fade (p.fadeIn);
        r.fadeOut = fade (p.fadeOut);
        regions.push_back (r);
    }

    // The least fade is the 5 ms zone used when choosing cuts, 240 samples at 48000.
    normalisePlayRegions (regions, clipLength, std::llrint (rate * leastFadeZone));
    return regions;
}

void normalisePlayRegions (std::vector<PlayRegion>& regions, int64_t clipLength, int64_t leastFade)
{
    // The join search below accepts only a region with a lower index as the one before, so the
    // order must be settled first.
    std::stable_sort (regions.begin(), regions.end(),
                      [] (const PlayRegion& a, const PlayRegion& b)
                      { return a.start < b.start; });

    // Region indices ordered by a sample position, to find in O(log n) the
    // regions that end (or start) within one sample of a point.
    using Key = std::pair<int64_t, size_t>;
    auto byKey = [&regions] (auto keyOf)
    {
        std::vector<Key> keys;
        keys.reserve (regions.size());
        for (size_t i = 0; i < regions.size(); ++i)
            keys.emplace_back (keyOf (regions[i]), i);
        std::sort (keys.begin(), keys.end());
        return keys;
    };
    // Visits the regions whose key is at - 1, at or at + 1, in rising order, until visit returns
    // true.
    auto within = [] (const std::vector<Key>& keys, int64_t at, auto&& visit)
    {
        auto it = std::lower_bound (keys.begin(), keys.end(), Key { at - 1, 0 });
        for (; it != keys.end() && it->first <= at + 1; ++it)
            if (visit (it->second))
                return true;
        return false;
    };
    auto endOf = [] (const PlayRegion& r)
    { return r.start + r.length; };
    auto sourceEndOf = [] (const PlayRegion& r)
    { return r.sourceOffset + r.length; };
    auto close = [] (int64_t a, int64_t b)
    { return a - b <= 1 && b - a <= 1; };

    // Joins. Moving a region keeps its end, so the ends found here stay valid
    // while regions are moved.
    {
        const auto ends = byKey (endOf);
        for (size_t qi = 1; qi < regions.size(); ++qi)
        {
            auto& q = regions[qi];
            if (q.length <= 0)
                continue;
            // Stands for no match so far. The visitor returns false each time so that all
            // candidates are seen, and the earliest matching region wins.
            size_t best = qi;
            within (ends, q.start, [&] (size_t pi)
                    {
                if (pi < best && close (sourceEndOf (regions[pi]), q.sourceOffset))
                    best = pi;
                return false; });
            if (best == qi)
                continue;
            const auto& p = regions[best];
            // Between -1 and 1 sample. If the earlier region ends at 1001 and this one covers 1000
            // to 1500, it moves to 1001 and its length drops from 500 to 499, so the end stays at
            // 1500.
            const int64_t moved = endOf (p) - q.start;
            q.start = endOf (p);
            q.sourceOffset = sourceEndOf (p);
            q.length -= moved;
        }
    }

    // De-click fades at every cut that is not a join.
    const auto ends = byKey (endOf);
    // Built after the joins, which move starts.
    const auto starts = byKey ([] (const PlayRegion& r)
                               { return r.start; });
    for (size_t qi = 0; qi < regions.size(); ++qi)
    {
        auto& q = regions[qi];
        if (q.length <= 0)
            continue;
        // At most half the region, so the two de-click fades by themselves fit into it.
        const int64_t m = std::min (q.length / 2, leastFade);

        // Audio that begins at the file's own first sample counts as joined too, as does an end at
        // its last one: neither gets a fade added.
        const bool startJoined = q.sourceOffset <= 0 || within (ends, q.start, [&] (size_t pi)
                                                                { return pi != qi && close (sourceEndOf (regions[pi]), q.sourceOffset); });
        const bool endJoined = sourceEndOf (q) >= clipLength || within (starts, endOf (q), [&] (size_t ni)
                                                                        { return ni != qi && close (regions[ni].sourceOffset, sourceEndOf (q)); });

        const auto limit = [] (int64_t v)
        { return static_cast<int32_t> (std::min<int64_t> (v, longestFade)); };
        // Only ever lengthens a fade; a longer one set on the piece stays.
        if (! startJoined)
            q.fadeIn = std::max (q.fadeIn, limit (m));
        if (! endJoined)
            q.fadeOut = std::max (q.fadeOut, limit (m));
    }
}

std::vector<PlayRegion> buildPlayRegionsWithGap (const juce::ValueTree& track, const AudioClip& clip, double start, double end)
{
    if (! (clip.sampleRate > 0.0))
        return buildPlayRegions (track, clip);
    // A track never edited becomes one piece over its file here, so that there is something to
    // cut.
    auto pieces = PieceList::read (track, clip.audio.getNumSamples() / clip.sampleRate);
    if (std::isfinite (start) && std::isfinite (end) && end - start >= 0.001)
    {
        // Cut the part out by putting a piece over it and taking that away.
        Piece placeholder;
        // The placeholder reaches up to 1 s past both sides, which leaves room for cuts moved by
        // up to 50 ms and for the 10 ms fades. For a part from 0.4 to 3 it covers 0 to 4.
        placeholder.start = std::max (start - 1.0, 0.0);
        placeholder.length = end + 1.0 - placeholder.start;
        const int placed = pieces.insertOver (placeholder, start, end, 0.01, clip.sampleRate);
        // Taking it away leaves the gap, with the neighbours already trimmed and faded at its
        // edges.
        if (placed >= 0)
            pieces.erase (pieces.begin() + placed);
    }
    // Only what the engine plays changes, never the session's pieces.
    auto copy = track.createCopy();
    // Marks the copy as edited, so a track left without pieces plays nothing instead of its whole
    // file.
    PieceList::write (copy, pieces, nullptr);
    return buildPlayRegions (copy, clip);
}
