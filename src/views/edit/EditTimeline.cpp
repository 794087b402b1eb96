#include "views/edit/EditTimeline.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/Palette.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/edit/EditFormats.h"

#include <cmath>

namespace
{
using namespace editgeometry;
using palette::withAlpha;

const juce::uint32 tickMajor = withAlpha (palette::white, 0x8c);
const juce::uint32 tickMinor = withAlpha (palette::white, 0x40);
const juce::uint32 faintText = withAlpha (palette::white, 0x59);
const juce::uint32 halfWhite = withAlpha (palette::white, 0x80);
const juce::uint32 halfBlack = withAlpha (palette::black, 0x80);
const juce::uint32 quarterBlack = withAlpha (palette::black, 0x40);

int column (float x) { return static_cast<int> (std::clamp (std::round (x), -1.0e9f, 1.0e9f)); }

// Graphics::drawRect's pixels as four plain fills: drawRect fills its sides
// through one edge table, which costs many times more per rectangle and
// dominated pages of many narrow pieces.
void outlineRect (juce::Graphics& g, juce::Rectangle<int> r, int thickness)
{
    g.fillRect (r.removeFromTop (thickness));
    g.fillRect (r.removeFromBottom (thickness));
    g.fillRect (r.removeFromLeft (thickness));
    g.fillRect (r.removeFromRight (thickness));
}
} // namespace

// What every lane of one paint shares.
struct EditView::Timeline::LanePaint
{
    View view;
    RulerStep step;
    GridSettings grid;
    juce::Rectangle<int> clip; // the area being repainted
    int laneCount = 0;
    double songEnd = 0.0;
};

EditView::Timeline::Timeline (EditView& o)
    : owner (o)
    , gesture (o.session)
{
    setOpaque (true);
    setWantsKeyboardFocus (false);
    gesture.onInterrupted = [this]
    { dragInterrupted(); };
}

EditView::Timeline::~Timeline() = default;

int EditView::Timeline::laneAt (int y) const
{
    return editgeometry::laneAt (y, owner.verticalScroll, (int) owner.lanes.size());
}

float EditView::Timeline::fadeHandleX (const Piece& piece, bool fadeIn) const
{
    return editgeometry::fadeHandleX (owner.geometry(), piece, fadeIn);
}

void EditView::Timeline::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    // The ruler and the lanes cover every pixel above the last lane's bottom:
    // only what lies below it needs the page's ground.
    const int lanesBottom = std::max (rulerHeight, laneTop ((int) owner.lanes.size(), owner.verticalScroll));
    g.setColour (palette::colour (palette::page));
    g.fillRect (0, lanesBottom, width, height - lanesBottom);

    LanePaint shared;
    shared.view = owner.geometry();
    shared.step = rulerStep (owner.pixelsPerSecond);
    shared.grid = readGridSettings (owner.sessionTree);
    shared.clip = g.getClipBounds();
    shared.laneCount = (int) owner.lanes.size();
    shared.songEnd = owner.songEnd();

    g.saveState();
    g.reduceClipRegion (0, rulerHeight, width, height - rulerHeight);
    for (int i = 0; i < shared.laneCount; ++i)
    {
        const int top = laneTop (i, owner.verticalScroll);
        const juce::Rectangle<int> area (0, top, width, laneHeight);
        if (top >= height || top + laneHeight <= rulerHeight || ! area.intersects (shared.clip))
            continue;
        paintLane (g, i, area, shared);
    }
    const bool range = hasRange (owner.rangeStart, owner.rangeEnd);
    if (range)
    {
        g.reduceClipRegion (headerWidth, rulerHeight, width - headerWidth, height - rulerHeight);
        const float x1 = timeToX (shared.view, owner.rangeStart), x2 = timeToX (shared.view, owner.rangeEnd);
        const float h = (float) (height - rulerHeight);
        g.setColour (palette::colour (withAlpha (palette::accent, 0x1a)));
        g.fillRect (x1, (float) rulerHeight, x2 - x1, h);
        g.setColour (palette::colour (withAlpha (palette::accent, 0x99)));
        g.fillRect (x1, (float) rulerHeight, 1.0f, h);
        g.fillRect (x2 - 1.0f, (float) rulerHeight, 1.0f, h);
    }
    g.restoreState();

    if (shared.laneCount == 0)
    {
        g.setColour (palette::colour (palette::grey));
        g.setFont (uiFont (17.0f, false));
        g.drawFittedText (translation::tr ("No tracks yet. Drop audio files here, or click \"Add tracks...\""),
                          { 0, rulerHeight, width, std::max (0, height - rulerHeight) }, juce::Justification::centred, 1,
                          1.0f);
    }

    if (shared.clip.getY() < rulerHeight)
        paintRuler (g, shared);

    const bool snapDrag = dragMode == selectRange || (dragMode >= movePiece && dragMode <= moveFadeOut);
    if (snapGuide >= 0.0 && snapDrag)
    {
        g.setColour (palette::colour (palette::warning));
        g.fillRect (timeToX (shared.view, snapGuide) - 0.5f, 22.0f, 1.0f, (float) (height - 22));
    }

    const float xp = timeToX (shared.view, owner.engine.position());
    if (playheadShown (xp, width))
    {
        g.setColour (palette::colour (withAlpha (palette::accent, 0x40)));
        g.fillRect (xp - 3.0f, (float) rulerHeight, 6.0f, (float) height);
        g.setColour (palette::colour (palette::accent));
        g.fillRect (xp - 1.0f, 0.0f, 2.0f, (float) height);
        juce::Path triangle;
        triangle.addTriangle (xp - 6.0f, 0.0f, xp + 6.0f, 0.0f, xp, 9.0f);
        g.fillPath (triangle);
    }
}

void EditView::Timeline::paintRuler (juce::Graphics& g, const LanePaint& shared)
{
    const int width = getWidth();
    const auto& view = shared.view;
    g.setColour (palette::colour (palette::panel));
    g.fillRect (0, 0, width, 22);
    g.setColour (palette::colour (palette::control));
    g.fillRect (0, 22, width, 18);

    g.setColour (palette::colour (halfWhite));
    g.setFont (uiFont (12.0f, false));
    textfit::drawText (g, editformat::trackCountText (shared.laneCount), juce::Rectangle<int> (14, 0, 160, 22), juce::Justification::centredLeft, true);
    g.setColour (palette::colour (faintText));
    g.setFont (uiFont (11.0f, false));
    textfit::drawText (g, shared.grid.on ? editformat::barsText (shared.grid.bpm) : translation::tr ("Drag the ruler: select a range"),
                       juce::Rectangle<int> (14, 22, 160, 18), juce::Justification::centredLeft, true);

    g.saveState();
    g.reduceClipRegion (headerWidth, 0, width - headerWidth, rulerHeight);
    const float xe = timeToX (view, shared.songEnd);
    if (xe < (float) width)
    {
        g.setColour (palette::colour (quarterBlack));
        g.fillRect (xe, 0.0f, (float) width - xe, (float) rulerHeight);
    }
    const bool range = hasRange (owner.rangeStart, owner.rangeEnd);
    const float x1 = timeToX (view, owner.rangeStart), x2 = timeToX (view, owner.rangeEnd);
    if (range)
    {
        g.setColour (palette::colour (withAlpha (palette::accent, 0x4c)));
        g.fillRect (x1, 0.0f, x2 - x1, (float) rulerHeight);
    }
    else if (owner.loopOn)
    {
        const float x0 = timeToX (view, 0.0);
        g.setColour (palette::colour (withAlpha (palette::accent, 0xcc)));
        g.fillRect (x0, 0.0f, xe - x0, 3.0f);
    }

    const double s = shared.step.seconds;
    const int n = shared.step.divisions;
    const auto ticks = lineRange (view, s, 0.0);
    g.setFont (uiFont (11.0f, false));
    for (auto k = ticks.first; k <= ticks.last; ++k)
    {
        const double t = (double) k * s;
        const float x = timeToX (view, t);
        g.setColour (palette::colour (tickMajor));
        g.fillRect (x, 12.0f, 1.0f, 10.0f);
        if (t >= 0.0)
            g.drawText (editformat::formatRulerTime (t, s), column (x) + 4, 1, 70, 13, juce::Justification::centredLeft,
                        true);
        g.setColour (palette::colour (tickMinor));
        for (int j = 1; j < n; ++j)
            g.fillRect (timeToX (view, t + j * s / n), 18.0f, 1.0f, 4.0f);
    }

    if (shared.grid.on)
        paintBarRuler (g, shared);

    if (range)
    {
        if (const auto box = rangeLabelBox (x1, x2))
        {
            g.setColour (palette::colour (owner.loopOn ? palette::accent : withAlpha (palette::accent, 0x4c)));
            g.fillRoundedRectangle (*box, 5.0f);
            g.setColour (palette::colour (owner.loopOn ? palette::onAccent : palette::text));
            const auto font = uiFont (11.0f, false);
            g.setFont (font);
            const auto text = editformat::fittedRangeLabel (owner.rangeStart, owner.rangeEnd, owner.loopOn,
                                                            box->getWidth() - 8.0f, [&font] (const juce::String& t)
                                                            { return textWidth (font, t); });
            g.drawText (text, *box, juce::Justification::centred, true);
        }
    }
    g.restoreState();

    g.setColour (palette::colour (quarterBlack));
    g.fillRect (headerWidth, 22, width - headerWidth, 1);
    g.setColour (palette::colour (halfBlack));
    g.fillRect (0, 39, width, 1);
    g.fillRect (headerWidth - 1, 0, 1, getHeight());
}

void EditView::Timeline::paintBarRuler (juce::Graphics& g, const LanePaint& shared)
{
    const auto& view = shared.view;
    const double beat = 60.0 / shared.grid.bpm, bar = 4.0 * beat;
    const double p = bar * owner.pixelsPerSecond;
    const int every = barNumberEvery (p);
    const auto bars = lineRange (view, bar, shared.grid.offset);
    g.setFont (uiFont (11.0f, false));
    for (auto k = bars.first; k <= bars.last; ++k)
    {
        const double t = shared.grid.offset + (double) k * bar;
        const auto u = ((k % every) + every) % every;
        const float x = timeToX (view, t);
        if (t >= 0.0 && (u == 0 || p >= 6.0))
        {
            if (u == 0)
            {
                g.setColour (palette::colour (halfWhite));
                g.fillRect (x, 22.0f, 1.0f, 18.0f);
                if (k + 1 > 0)
                    g.drawText (juce::String (k + 1), column (x) + 4, 23, 60, 16, juce::Justification::centredLeft, true);
            }
            else
            {
                g.setColour (palette::colour (withAlpha (palette::white, 0x38)));
                g.fillRect (x, 34.0f, 1.0f, 6.0f);
            }
        }
        if (beat * owner.pixelsPerSecond >= 7.0)
        {
            g.setColour (palette::colour (withAlpha (palette::white, 0x33)));
            for (int j = 1; j <= 3; ++j)
                if (t + j * beat >= 0.0)
                    g.fillRect (timeToX (view, t + j * beat), 36.0f, 1.0f, 4.0f);
        }
    }
}

void EditView::Timeline::paintLane (juce::Graphics& g, int index, juce::Rectangle<int> area, const LanePaint& shared)
{
    const auto& lane = owner.lanes[(size_t) index];
    const auto& track = lane.track;
    const int x = area.getX(), y = area.getY(), w = area.getWidth();
    const bool selected = lane.id.isNotEmpty() && lane.id == owner.selection.selectedId;

    g.setColour (palette::colour (selected ? palette::raised : palette::panel));
    g.fillRect (x, y, headerWidth, laneHeight);
    g.setColour (palette::colour (selected ? palette::accent : palette::separator));
    g.fillRect (x, y, 3, laneHeight);
    if (selected)
    {
        g.setColour (palette::colour (withAlpha (palette::accent, 0x59)));
        outlineRect (g, { x, y, headerWidth, laneHeight }, 1);
    }

    g.setColour (palette::colour (withAlpha (palette::white, 0xeb)));
    g.setFont (uiFont (14.0f, true));
    g.drawText (track[ids::name].toString(), x + 14, y + 6, 158, 20, juce::Justification::centredLeft, true);

    const auto* runtime = owner.controller.findRuntime (lane.id);
    const int loadState = runtime != nullptr ? runtime->loadState : 0;
    g.setFont (uiFont (12.0f, false));
    const juce::Rectangle<int> stateLine (x + 14, y + 26, 158, 17);
    if (loadState == 0)
    {
        g.setColour (palette::colour (halfWhite));
        g.drawText ("Loading...", stateLine, juce::Justification::centredLeft, true);
    }
    else if (loadState == 2)
    {
        g.setColour (palette::colour (palette::danger));
        textfit::drawText (g, translation::tr ("Could not load the file"), stateLine, juce::Justification::centredLeft, true);
    }
    else if (lane.clip != nullptr)
    {
        g.setColour (palette::colour (halfWhite));
        textfit::drawText (g, editformat::clipSummaryText (lane.clip->audio.getNumChannels(), clipSeconds (lane.clip), hasEditedPieces (track), (int) owner.lanePieces (lane).size()),
                           stateLine, juce::Justification::centredLeft, true);
    }

    juce::StringArray lines;
    for (int type = 0; type < 4; ++type)
        if (AutomationLine::hasPoints (track, type))
            lines.add (AutomationLine::typeName (type));
    if (! lines.isEmpty())
    {
        g.setColour (palette::colour (withAlpha (palette::accent, 0xd9)));
        g.setFont (uiFont (11.0f, false));
        textfit::drawText (g, "Lines: " + lines.joinIntoString (", "), juce::Rectangle<int> (x + 14, y + 43, 158, 16),
                           juce::Justification::centredLeft, true);
    }

    paintHeaderButton (g, muteButtonArea (x, y), "M", (bool) track[ids::mute], palette::text);
    paintHeaderButton (g, soloButtonArea (x, y), "S", (bool) track[ids::solo], palette::accent);

    const juce::Rectangle<int> body (x + headerWidth, y, std::max (w - headerWidth, 0), laneHeight);
    g.setColour (palette::colour (index % 2 != 0 ? palette::laneOdd : palette::control));
    g.fillRect (body);
    if (selected)
    {
        g.setColour (palette::colour (withAlpha (palette::accent, 0x09)));
        g.fillRect (body);
    }
    g.setColour (palette::colour (palette::laneLine));
    g.fillRect (x, y + 87, w, 1);

    g.saveState();
    g.reduceClipRegion (body);
    if (shared.grid.on)
        paintGridLines (g, body, shared);
    else
    {
        g.setColour (palette::colour (withAlpha (palette::white, 0x0b)));
        const double s = shared.step.seconds;
        const double last = owner.scrollSeconds + shared.view.visibleWidth / owner.pixelsPerSecond;
        for (double m = std::floor (owner.scrollSeconds / s), t = m * s; t <= last; m += 1.0, t = m * s)
            g.fillRect (column (timeToX (shared.view, t)), y, 1, laneHeight);
    }

    if (lane.clip != nullptr)
        paintPieces (g, lane, area, shared);
    else if (loadState == 0)
    {
        g.setColour (palette::colour (faintText));
        g.setFont (uiFont (13.0f, false));
        textfit::drawText (g, translation::tr ("Loading..."), juce::Rectangle<int> (x + 196, y, std::max (w - headerWidth - 32, 0), laneHeight),
                           juce::Justification::centredLeft, true);
    }
    if (owner.laneMode >= 1)
        paintLineLane (g, lane, area, body);
    g.restoreState();
}

void EditView::Timeline::paintHeaderButton (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& letter,
                                            bool on, juce::uint32 onColour)
{
    const auto r = area.toFloat();
    if (on)
    {
        g.setColour (palette::colour (onColour));
        g.fillRoundedRectangle (r, 6.0f);
    }
    else
    {
        g.setColour (palette::colour (palette::control));
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (palette::colour (palette::outline));
        g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (r.getWidth() - 1.0f, 0.0f),
                                std::max (r.getHeight() - 1.0f, 0.0f), 6.0f, 1.0f);
    }
    g.setColour (palette::colour (on ? palette::page : palette::textMuted));
    g.setFont (uiFont (12.0f, true));
    textfit::drawText (g, letter, area, juce::Justification::centred, false);
}

void EditView::Timeline::paintGridLines (juce::Graphics& g, juce::Rectangle<int> body, const LanePaint& shared)
{
    const auto& grid = shared.grid;
    const double bar = 4.0 * 60.0 / grid.bpm;
    const double step = gridLineStep (grid, owner.pixelsPerSecond);
    const auto lines = lineRange (shared.view, step, grid.offset);
    const auto barColour = palette::colour (withAlpha (palette::white, 0x1a)), beatColour = palette::colour (withAlpha (palette::white, 0x0a));
    for (auto k = lines.first; k <= lines.last; ++k)
    {
        const double t = grid.offset + (double) k * step;
        if (t < 0.0)
            continue;
        const double inBar = std::fmod (t - grid.offset, bar);
        const bool onBar = std::abs (inBar) < 1e-6 || std::abs (inBar - bar) < 1e-6 || std::abs (inBar + bar) < 1e-6;
        g.setColour (onBar ? barColour : beatColour);
        g.fillRect (column (timeToX (shared.view, t)), body.getY(), 1, laneHeight);
    }
}

void EditView::Timeline::paintPieces (juce::Graphics& g, const Lane& lane, juce::Rectangle<int> area,
                                      const LanePaint& shared)
{
    const auto& view = shared.view;
    const int x = area.getX(), y = area.getY(), w = area.getWidth();
    const bool piecesMode = owner.laneMode == 0;
    const float f = piecesMode ? 1.0f : 0.4f;
    const bool trackSelected = lane.id.isNotEmpty() && lane.id == owner.selection.selectedId;
    const auto wave = palette::colour (trackSelected ? palette::accent : palette::waveform);
    const int left = shared.clip.getX(), right = shared.clip.getRight();
    const auto& pieces = owner.lanePieces (lane);
    const double rate = lane.peaks != nullptr && lane.peaks->clip != nullptr ? lane.peaks->clip->sampleRate : 0.0;

    struct Drawn
    {
        Piece piece;
        juce::Rectangle<float> r;
        bool selected;
        int index;
    };
    std::vector<Drawn> drawn;
    // The columns of all pieces, filled in one colour at the end.
    std::vector<juce::Rectangle<float>> columns;

    for (int i = 0; i < (int) pieces.size(); ++i)
    {
        const auto& piece = pieces[(size_t) i];
        const float x0 = timeToX (view, piece.start), x1 = timeToX (view, piece.end());
        if (x1 < (float) left || x0 > (float) right)
            continue;
        const auto r = pieceRect (x0, x1, y);
        const bool selected = i == owner.selectedPieceIndex && lane.id == owner.selectedPieceTrack;
        drawn.push_back ({ piece, r, selected, i });

        g.setColour (selected ? palette::colour (palette::accent).withAlpha (0.12f * f) : palette::colour (palette::pieceBody).withAlpha (f));
        const float outline = selected ? 2.0f : 1.0f;
        if (r.getWidth() >= 14.0f)
        {
            g.fillRoundedRectangle (r, 7.0f);
            g.setColour (palette::colour (selected ? palette::accent : palette::outline).withAlpha (f));
            g.drawRoundedRectangle (r, 7.0f, outline);
        }
        else
        {
            // Too narrow to show its corners: plain whole-pixel rectangles,
            // many times cheaper to fill.
            const auto whole = r.toNearestInt();
            g.fillRect (whole);
            g.setColour (palette::colour (selected ? palette::accent : palette::outline).withAlpha (f));
            outlineRect (g, whole, (int) outline);
        }

        const auto cols = pieceColumns (x0, x1, x, w, left, right);
        g.setColour (wave.withAlpha (0.35f * f));
        g.fillRect (cols.getStart(), y + 44, cols.getLength(), 1);

        if (lane.peaks == nullptr)
            continue;
        for (int c = cols.getStart(); c < cols.getEnd(); ++c)
        {
            const auto frames = waveColumnFrames (view, piece, rate, c);
            if (frames.isEmpty())
                continue;
            float mn = 0.0f, mx = 0.0f;
            lane.peaks->getMinMax (frames.getStart(), frames.getEnd(), mn, mx);
            columns.push_back (waveColumnRect (c, y, mn, mx, fadeGain (view, piece, c)));
        }
    }

    if (lane.peaks == nullptr)
    {
        g.setColour (palette::colour (faintText));
        g.setFont (uiFont (13.0f, false));
        textfit::drawText (g, translation::tr ("Drawing the waveform..."),
                           juce::Rectangle<int> (x + 196, y, std::max (w - headerWidth - 32, 0), laneHeight),
                           juce::Justification::centredLeft, true);
        return;
    }

    // One rectangle at a time: a rectangle list is filled through one edge
    // table that sorts the edges of all its columns on every line, many times
    // slower for the same picture.
    g.setColour (wave.withAlpha (0.9f * f));
    for (const auto& r : columns)
        g.fillRect (r);

    if (! piecesMode)
        return;
    for (const auto& d : drawn)
    {
        paintFades (g, view, d.piece, d.r, d.selected);
        if (dragChanged && isPieceDrag() && lane.id == dragTrackId && d.index == dragPieceIndex)
            paintDragLabel (g, d.piece, d.r.getX(), d.r.getRight(), y);
    }
}

void EditView::Timeline::paintFades (juce::Graphics& g, const View& view, const Piece& piece, juce::Rectangle<float> r,
                                     bool selected)
{
    const float top = r.getY() + 1.0f, bottom = r.getY() + 79.0f;
    const auto shade = palette::colour (withAlpha (palette::black, 0x4c)), line = palette::colour (withAlpha (palette::white, 0xa6));
    const auto fade = [&] (float ax, float ay, float bx, float by, float cx, float cy, float lx0, float ly0, float lx1,
                           float ly1)
    {
        juce::Path triangle;
        triangle.addTriangle (ax, ay, bx, by, cx, cy);
        g.setColour (shade);
        g.fillPath (triangle);
        g.setColour (line);
        g.drawLine (lx0, ly0, lx1, ly1, 1.2f);
    };
    if (piece.fadeIn > 0.0)
    {
        const float xf = timeToX (view, piece.start + piece.fadeIn);
        if (xf >= r.getX() + 1.0f)
            fade (r.getX(), top, xf, top, r.getX(), bottom, r.getX(), bottom, xf, top);
    }
    if (piece.fadeOut > 0.0)
    {
        const float xg = timeToX (view, piece.end() - piece.fadeOut), right = r.getRight();
        if (xg <= right - 1.0f)
            fade (xg, top, right, top, right, bottom, xg, top, right, bottom);
    }
    if (r.getWidth() >= 30.0f)
    {
        g.setColour (palette::colour (palette::white).withAlpha (selected ? 0.9f : 0.35f));
        for (const bool in : { true, false })
            g.fillRoundedRectangle (editgeometry::fadeHandleX (view, piece, in) - 4.0f, r.getY() + 2.0f, 8.0f, 8.0f, 2.0f);
    }
}

void EditView::Timeline::paintDragLabel (juce::Graphics& g, const Piece& piece, float x0, float x1, int laneY)
{
    juce::String text;
    juce::Rectangle<float> box;
    const float y = (float) laneY + 14.0f;
    switch (dragMode)
    {
        case trimEnd:
            text = editformat::formatTimeWithMs (piece.end());
            box = { x1 - 82.0f, y, 78.0f, 16.0f };
            break;
        case moveFadeIn:
            text = "Fade in " + editformat::formatSecondsText (piece.fadeIn);
            box = { fadeHandleX (piece, true) + 6.0f, y, 112.0f, 16.0f };
            break;
        case moveFadeOut:
            text = "Fade out " + editformat::formatSecondsText (piece.fadeOut);
            box = { fadeHandleX (piece, false) - 118.0f, y, 112.0f, 16.0f };
            break;
        default:
            text = editformat::formatTimeWithMs (piece.start);
            box = { x0 + 4.0f, y, 78.0f, 16.0f };
            break;
    }
    g.setColour (palette::colour (withAlpha (palette::black, 0xb2)));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (palette::colour (palette::white));
    g.setFont (uiFont (12.0f, false));
    g.drawText (text, box, juce::Justification::centred, true);
}
