/*
 * Paints the timeline from back to front: lanes, the range's tint, the ruler, the snap guide and
 * last the playhead. paint reads view, grid, ruler step and clip once into a LanePaint that the
 * other painters share, so they agree within one repaint. Each lane draws its header, background,
 * lines, pieces and, in a line mode, its automation. Pieces are collected on the shared strip
 * between begin and flush, so whatever goes on top of them must wait for the flush. Header
 * pictures and piece marks are kept between repaints, because the playhead causes many small ones.
 */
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
#include <optional>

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

// Used both by the marks cache and by paintFades' directly drawn paths, so a fade looks the same
// whichever way it is made.
piecemarks::FadeStyle fadeStyle()
{
    return { withAlpha (palette::black, 0x4c), withAlpha (palette::white, 0xa6), 1.2f };
}

// Limited before the cast, because converting a float outside int's range is undefined and a
// far-off time at high zoom gives such values. The limit also leaves room to add small offsets.
int column (float x) { return static_cast<int> (std::clamp (std::round (x), -1.0e9f, 1.0e9f)); }

// Graphics::drawRect's pixels as four plain fills: drawRect fills its sides
// through one edge table, which costs many times more per rectangle and
// dominated pages of many narrow pieces.
void outlineRect (juce::Graphics& g, juce::Rectangle<int> r, int thickness)
{
    // Each call cuts its side off r, so no corner is filled twice, which would show with a
    // translucent colour: a 180 x 88 header gets sides only 86 high.
    g.fillRect (r.removeFromTop (thickness));
    g.fillRect (r.removeFromBottom (thickness));
    g.fillRect (r.removeFromLeft (thickness));
    g.fillRect (r.removeFromRight (thickness));
}
} // namespace

EditView::Timeline::Timeline (EditView& o)
    : owner (o)
    , gesture (o.session)
    , marks (fadeStyle())
{
    // Promises that paint covers every pixel, since JUCE then leaves out what lies behind. Any
    // area that paint stops filling would show stale pixels.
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

    marks.keepWithinBudget();
    LanePaint shared;
    shared.view = owner.geometry();
    shared.step = rulerStep (owner.pixelsPerSecond);
    shared.grid = readGridSettings (owner.sessionTree);
    // Taken before the clip is narrowed to the lanes, so it is the whole repainted area; the test
    // for painting the ruler relies on that.
    shared.clip = g.getClipBounds();
    shared.laneCount = (int) owner.lanes.size();
    shared.songEnd = owner.songEnd();

    g.saveState();
    // Keeps a lane that is scrolled partly behind the ruler from drawing over it.
    g.reduceClipRegion (0, rulerHeight, width, height - rulerHeight);
    for (int i = 0; i < shared.laneCount; ++i)
    {
        const int top = laneTop (i, owner.verticalScroll);
        const juce::Rectangle<int> area (0, top, width, laneHeight);
        // A lane whose bottom is at 40 or above lies wholly behind the ruler. The last test skips
        // lanes outside the repainted area.
        if (top >= height || top + laneHeight <= rulerHeight || ! area.intersects (shared.clip))
            continue;
        paintLane (g, i, area, shared);
    }
    // Both run after the lanes. The headers are judged by scroll position and not by the clip, so
    // a narrow repaint does not throw away pictures of lanes still on screen.
    dropHiddenLineTiles();
    dropHiddenHeaders();
    const bool range = hasRange (owner.rangeStart, owner.rangeEnd);
    if (range)
    {
        // Narrows the clip further so the tint stays off the headers; the restoreState below
        // undoes this and the ruler's cut together.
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

    // Relies on the order of the drag modes: everything from movePiece to moveFadeOut must be a
    // piece drag.
    const bool snapDrag = dragMode == selectRange || (dragMode >= movePiece && dragMode <= moveFadeOut);
    if (snapGuide >= 0.0 && snapDrag)
    {
        g.setColour (palette::colour (palette::warning));
        g.fillRect (timeToX (shared.view, snapGuide) - 0.5f, 22.0f, 1.0f, (float) (height - 22));
    }

    // The position is read once, so the glow, the line and the triangle agree even while the
    // engine moves on.
    const float xp = timeToX (shared.view, owner.engine.position());
    if (playheadShown (xp, width))
    {
        g.setColour (palette::colour (withAlpha (palette::accent, 0x40)));
        g.fillRect (xp - 3.0f, (float) rulerHeight, 6.0f, (float) height);
        g.setColour (palette::colour (palette::accent));
        g.fillRect (xp - 1.0f, 0.0f, 2.0f, (float) height);
        juce::Path triangle;
        // The widest part of the playhead, 6 pixels to each side of xp. The strip repainted around
        // the playhead has to cover it, or remains would stay behind.
        triangle.addTriangle (xp - 6.0f, 0.0f, xp + 6.0f, 0.0f, xp, 9.0f);
        g.fillPath (triangle);
    }
}

void EditView::Timeline::paintRuler (juce::Graphics& g, const LanePaint& shared)
{
    const int width = getWidth();
    const auto& view = shared.view;
    g.setColour (palette::colour (palette::panel));
    // The ruler has two rows: times in the upper 22 pixels, bars in the 18 below.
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
    // Ticks, labels and the range can begin left of the lanes; the clip keeps them off the texts
    // above the headers.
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
        // A repeat of the whole song shows as a thin band from 0 to the song's end. With a range,
        // the colour of its label shows the repeat instead.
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
        // Multiplied from k and not added up step by step, so rounding errors do not grow along
        // the ruler.
        const double t = (double) k * s;
        const float x = timeToX (view, t);
        g.setColour (palette::colour (tickMajor));
        g.fillRect (x, 12.0f, 1.0f, 10.0f);
        // Only labels in the area being painted are written out (the
        // playhead's strips while playing hold one at most).
        const juce::Rectangle<int> label (column (x) + 4, 1, 70, 13);
        if (t >= 0.0 && label.intersects (shared.clip))
            g.drawText (editformat::formatRulerTime (t, s), label, juce::Justification::centredLeft, true);
        g.setColour (palette::colour (tickMinor));
        // Starts at 1 because division 0 is the major tick: a 10 s step with 5 divisions gets
        // ticks 2, 4, 6 and 8 s after it.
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
            // Tries its wordings against the box less 4 pixels on each side, measured with the
            // font the text is then drawn in.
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
    // Runs down the full height over the headers' right edge, which is why the ruler has to come
    // after the lanes.
    g.fillRect (headerWidth - 1, 0, 1, getHeight());
}

void EditView::Timeline::paintBarRuler (juce::Graphics& g, const LanePaint& shared)
{
    const auto& view = shared.view;
    // A bar is four beats throughout: at 120 bpm a beat is 0.5 s and a bar 2 s, which is 20 pixels
    // at 10 pixels per second.
    const double beat = 60.0 / shared.grid.bpm, bar = 4.0 * beat;
    const double p = bar * owner.pixelsPerSecond;
    const int every = barNumberEvery (p);
    const auto bars = lineRange (view, bar, shared.grid.offset);
    g.setFont (uiFont (11.0f, false));
    for (auto k = bars.first; k <= bars.last; ++k)
    {
        const double t = shared.grid.offset + (double) k * bar;
        // % keeps the sign of k, so bars before the offset need the second step to stay in the
        // same pattern: with every = 4, k = -3 gives -3, then 1. Without it, u could be negative.
        const auto u = ((k % every) + every) % every;
        const float x = timeToX (view, t);
        // Numbered bars are drawn at any zoom, the ones between them only from 6 pixels per bar.
        if (t >= 0.0 && (u == 0 || p >= 6.0))
        {
            if (u == 0)
            {
                g.setColour (palette::colour (halfWhite));
                g.fillRect (x, 22.0f, 1.0f, 18.0f);
                // k = 0 is bar 1 at the grid's offset. Earlier bars get their line but no number,
                // as it would be 0 or less.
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
            // Each beat is tested on its own, as a bar that begins before 0 can have beats after
            // it: with 2 s bars, one at -1 s still shows its beats at 0 and 0.5.
            for (int j = 1; j <= 3; ++j)
                if (t + j * beat >= 0.0)
                    g.fillRect (timeToX (view, t + j * beat), 36.0f, 1.0f, 4.0f);
        }
    }
}

void EditView::Timeline::paintLane (juce::Graphics& g, int index, juce::Rectangle<int> area, const LanePaint& shared)
{
    const auto& lane = owner.lanes[(size_t) index];
    const int x = area.getX(), y = area.getY(), w = area.getWidth();
    const bool selected = lane.id.isNotEmpty() && lane.id == owner.selection.selectedId;

    paintHeaderPicture (g, lane, x, y);
    const auto* runtime = owner.controller.findRuntime (lane.id);
    // A track without a runtime counts as still loading.
    const int loadState = runtime != nullptr ? runtime->loadState : 0;

    const juce::Rectangle<int> body (x + headerWidth, y, std::max (w - headerWidth, 0), laneHeight);
    const auto laneColour = palette::colour (index % 2 != 0 ? palette::laneOdd : palette::control);
    const auto tint = palette::colour (withAlpha (palette::accent, 0x09));
    g.setColour (laneColour);
    g.fillRect (body);
    if (selected)
    {
        g.setColour (tint);
        g.fillRect (body);
    }
    g.setColour (palette::colour (palette::laneLine));
    g.fillRect (x, y + 87, w, 1);

    // The dimmed pieces of a line mode are drawn on what this leaves, which
    // they know (as pixels are blended on one pixel to the page's scale).
    std::optional<piecemarks::Ground> ground;
    auto& context = g.getInternalContext();
    // The colours behind the pieces can be foretold only when one page pixel is one device pixel
    // in a raster context. In all other cases ground stays empty and a null pointer is passed on.
    if (owner.laneMode >= 1 && bodiesOnGround && ! context.isVectorDevice() && context.getPhysicalPixelScaleFactor() == 1.0f)
    {
        auto plain = laneColour.getPixelARGB();
        // Repeats on one pixel the fills made above, in the same order. A further fill behind the
        // pieces would have to be repeated here too, or the pieces would be blended on the wrong
        // colour.
        if (selected)
            plain.blend (tint.getPixelARGB());
        ground.emplace (plain);
    }

    g.saveState();
    g.reduceClipRegion (body);
    if (shared.grid.on)
        paintGridLines (g, body, shared, ground ? &*ground : nullptr);
    else
    {
        const auto line = palette::colour (withAlpha (palette::white, 0x0b));
        g.setColour (line);
        const double s = shared.step.seconds;
        const double last = owner.scrollSeconds + shared.view.visibleWidth / owner.pixelsPerSecond;
        // Without a grid the lines follow the ruler's step. They start at the step at or before
        // the left edge, so a scroll of 23 s with 10 s steps begins at 20, which the clip cuts
        // off; t is recalculated from m to avoid drift.
        for (double m = std::floor (owner.scrollSeconds / s), t = m * s; t <= last; m += 1.0, t = m * s)
        {
            const int c = column (timeToX (shared.view, t));
            g.fillRect (c, y, 1, laneHeight);
            // Each line on the page is also told to ground, with the column and colour just used.
            if (ground)
                ground->addLine (c, line.getPixelARGB());
        }
    }

    // The clip decides first, so pieces are drawn whatever the load state says. A file that failed
    // leaves the body empty; its message is in the header.
    if (lane.clip != nullptr)
        paintPieces (g, lane, area, shared, ground ? &*ground : nullptr);
    else if (loadState == 0)
    {
        g.setColour (palette::colour (faintText));
        g.setFont (uiFont (13.0f, false));
        textfit::drawText (g, translation::tr ("Loading..."), juce::Rectangle<int> (x + 196, y, std::max (w - headerWidth - 32, 0), laneHeight),
                           juce::Justification::centredLeft, true);
    }
    // Comes after the pieces, so the automation lies over them, and within the same clip.
    if (owner.laneMode >= 1)
        paintLineLane (g, lane, area, body, shared);
    g.restoreState();
}

// Gathers everything paintHeader shows, since comparing two looks decides whether a kept picture
// is still right. Anything new drawn in the header must be added here and to the comparison, or
// the picture would go stale.
EditView::Timeline::HeaderLook EditView::Timeline::headerLook (const Lane& lane) const
{
    const auto& track = lane.track;
    HeaderLook look;
    look.selected = lane.id.isNotEmpty() && lane.id == owner.selection.selectedId;
    look.name = track[ids::name].toString();
    const auto* runtime = owner.controller.findRuntime (lane.id);
    const int loadState = runtime != nullptr ? runtime->loadState : 0;
    if (loadState == 0)
    {
        look.stateKind = 0;
        look.state = "Loading...";
    }
    else if (loadState == 2)
    {
        look.stateKind = 1;
        look.state = translation::tr ("Could not load the file");
    }
    else if (lane.clip != nullptr)
    {
        look.stateKind = 2;
        look.state = editformat::clipSummaryText (lane.clip->audio.getNumChannels(), clipSeconds (lane.clip), hasEditedPieces (track), (int) owner.lanePieces (lane).size());
    }
    juce::StringArray lines;
    for (int type = 0; type < 4; ++type)
        if (AutomationLine::hasPoints (track, type))
            lines.add (AutomationLine::typeName (type));
    if (! lines.isEmpty())
        look.lines = "Lines: " + lines.joinIntoString (", ");
    look.mute = (bool) track[ids::mute];
    look.solo = (bool) track[ids::solo];
    return look;
}

void EditView::Timeline::paintHeader (juce::Graphics& g, const HeaderLook& look, int x, int y)
{
    const bool selected = look.selected;
    g.setColour (palette::colour (selected ? palette::raised : palette::panel));
    // This fill must cover the whole header: paintHeaderPicture makes its image uncleared and
    // draws over it again later, so an area left out would show old pixels.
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
    g.drawText (look.name, x + 14, y + 6, 158, 20, juce::Justification::centredLeft, true);

    g.setFont (uiFont (12.0f, false));
    const juce::Rectangle<int> stateLine (x + 14, y + 26, 158, 17);
    // A look with none of these kinds draws no state text.
    if (look.stateKind == 0)
    {
        g.setColour (palette::colour (halfWhite));
        g.drawText (look.state, stateLine, juce::Justification::centredLeft, true);
    }
    else if (look.stateKind == 1)
    {
        g.setColour (palette::colour (palette::danger));
        textfit::drawText (g, look.state, stateLine, juce::Justification::centredLeft, true);
    }
    else if (look.stateKind == 2)
    {
        g.setColour (palette::colour (halfWhite));
        textfit::drawText (g, look.state, stateLine, juce::Justification::centredLeft, true);
    }

    if (look.lines.isNotEmpty())
    {
        g.setColour (palette::colour (withAlpha (palette::accent, 0xd9)));
        g.setFont (uiFont (11.0f, false));
        textfit::drawText (g, look.lines, juce::Rectangle<int> (x + 14, y + 43, 158, 16), juce::Justification::centredLeft, true);
    }

    paintHeaderButton (g, muteButtonArea (x, y), "M", look.mute, palette::text);
    paintHeaderButton (g, soloButtonArea (x, y), "S", look.solo, palette::accent);
}

void EditView::Timeline::paintHeaderPicture (juce::Graphics& g, const Lane& lane, int x, int y)
{
    // Clipped away (the playhead's strips while playing), nothing is read or made.
    const auto clip = g.getClipBounds();
    if (! clip.intersects (juce::Rectangle<int> (x, y, headerWidth, laneHeight)))
        return;
    auto look = headerLook (lane);
    // A scaled page would blur a picture of the header's pixels; a strip of
    // a few columns (the playhead's beside it) costs less drawn than a picture made.
    const bool wholeWidth = clip.getX() <= x && clip.getRight() >= x + headerWidth;
    if (! wholeWidth || g.getInternalContext().isVectorDevice() || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        paintHeader (g, look, x, y);
        return;
    }
    // Found by the track's id and not by position, so a picture stays with its track when lanes
    // change places.
    auto found = std::find_if (headers.begin(), headers.end(), [&lane] (const HeaderPicture& h)
                               { return h.laneId == lane.id; });
    if (found == headers.end())
    {
        headers.push_back ({ lane.id, {}, {} });
        // Adding an element may move the vector's storage, so the old iterator cannot be used any
        // more.
        found = headers.end() - 1;
    }
    if (! found->image.isValid() || ! (found->look == look))
    {
        // Opaque from its first fill on: drawn on the page, it gives what
        // drawing the header there would. Without alpha, the page copies its
        // pixels instead of blending each.
        if (! found->image.isValid())
            found->image = juce::Image (juce::Image::RGB, headerWidth, laneHeight, false, juce::SoftwareImageType());
        juce::Graphics ig (found->image);
        paintHeader (ig, look, 0, 0);
        // Moved only after paintHeader has read it. Image and look are replaced together, which
        // keeps the comparison above true.
        found->look = std::move (look);
    }
    g.setOpacity (1.0f); // images are drawn at the opacity of the colour set last
    g.drawImageAt (found->image, x, y);
}

void EditView::Timeline::dropHiddenHeaders()
{
    // Hidden means that the track has no lane any more, or that its lane fails the position tests
    // used in paint. The kept pictures are thus bounded by the lanes that fit on screen.
    const auto hidden = [this] (const HeaderPicture& h)
    {
        const auto* lane = owner.findLane (h.laneId);
        if (lane == nullptr)
            return true;
        // Takes the lane's index from its address, so findLane must return a pointer into
        // owner.lanes and not to a copy.
        const int top = laneTop ((int) (lane - owner.lanes.data()), owner.verticalScroll);
        return top >= getHeight() || top + laneHeight <= rulerHeight;
    };
    headers.erase (std::remove_if (headers.begin(), headers.end(), hidden), headers.end());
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
        // Moved in by half a pixel, so that a stroke 1 pixel wide fills whole pixels inside the
        // button instead of half-covering two rows.
        g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (r.getWidth() - 1.0f, 0.0f),
                                std::max (r.getHeight() - 1.0f, 0.0f), 6.0f, 1.0f);
    }
    g.setColour (palette::colour (on ? palette::page : palette::textMuted));
    g.setFont (uiFont (12.0f, true));
    textfit::drawText (g, letter, area, juce::Justification::centred, false);
}

void EditView::Timeline::paintGridLines (juce::Graphics& g, juce::Rectangle<int> body, const LanePaint& shared,
                                         piecemarks::Ground* ground)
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
        // Rounding can leave a bar line's remainder just above 0 or just below a whole bar, and
        // lines before the offset give negative remainders. With 2 s bars, 0.0000001, 1.9999999
        // and -1.9999999 all count as on the bar.
        const double inBar = std::fmod (t - grid.offset, bar);
        const bool onBar = std::abs (inBar) < 1e-6 || std::abs (inBar - bar) < 1e-6 || std::abs (inBar + bar) < 1e-6;
        const auto colour = onBar ? barColour : beatColour;
        const int c = column (timeToX (shared.view, t));
        g.setColour (colour);
        g.fillRect (c, body.getY(), 1, laneHeight);
        if (ground != nullptr)
            ground->addLine (c, colour.getPixelARGB());
    }
}

void EditView::Timeline::paintPieces (juce::Graphics& g, const Lane& lane, juce::Rectangle<int> area,
                                      const LanePaint& shared, const piecemarks::Ground* ground)
{
    const auto& view = shared.view;
    const int x = area.getX(), y = area.getY(), w = area.getWidth();
    const bool piecesMode = owner.laneMode == 0;
    // In a line mode the pieces are dimmed to 40 %, so the automation stands out against them.
    const float f = piecesMode ? 1.0f : 0.4f;
    const bool trackSelected = lane.id.isNotEmpty() && lane.id == owner.selection.selectedId;
    const auto wave = palette::colour (trackSelected ? palette::accent : palette::waveform);
    const int left = shared.clip.getX(), right = shared.clip.getRight();
    const auto& pieces = owner.lanePieces (lane);

    std::vector<Drawn> drawn;
    std::vector<juce::Range<float>> edges;
    for (int i = 0; i < (int) pieces.size(); ++i)
    {
        const auto& piece = pieces[(size_t) i];
        const float x0 = timeToX (view, piece.start), x1 = timeToX (view, piece.end());
        // Pieces outside the repainted columns are dropped here, which spares the later passes
        // from looking at them.
        if (x1 < (float) left || x0 > (float) right)
            continue;
        const bool selected = i == owner.selectedPieceIndex && lane.id == owner.selectedPieceTrack;
        // Keeps i as well, because the place in drawn differs from the piece's index once others
        // were skipped; the drag label compares this index.
        drawn.push_back ({ piece, pieceRect (x0, x1, y), { x0, x1 }, {}, {}, selected, i });
        edges.push_back ({ x0, x1 });
    }
    const auto open = piecemarks::openColumns (edges);
    for (size_t k = 0; k < drawn.size(); ++k)
    {
        // open and edges run parallel to drawn, so k means the same piece in all three. Too few
        // open columns are treated as none, and that piece goes wholly through the strip.
        drawn[k].open = open[k].getLength() >= piecemarks::leastDirectColumns ? open[k] : juce::Range<int>();
        drawn[k].columns = pieceColumns (edges[k].getStart(), edges[k].getEnd(), x, w, left, right);
    }

    // The pieces go on the strip (from a row above the frames to their
    // last), but for the columns inside each one that nothing else touches.
    strip.begin (g, { std::max (left, x + headerWidth), std::min (right, x + std::max (w, headerWidth)) }, y + 3,
                 piecemarks::frameHeight + 2);
    // Set for every lane, null included: the ground describes one lane's background and is a local
    // of its paintLane call.
    strip.setGround (ground);
    for (const auto& d : drawn)
    {
        // Chosen for each piece before its fills. All frames are laid before any waveform, so
        // where pieces overlap no frame covers another piece's wave.
        strip.setDirect (d.open);
        paintFrame (d.r, d.selected, f);
        // The centre line, in the middle row of the 88 pixels. It also shows where the audio is
        // silent.
        strip.fill (juce::Rectangle<int> (d.columns.getStart(), y + 44, d.columns.getLength(), 1), wave.withAlpha (0.35f * f));
    }

    if (lane.peaks == nullptr)
    {
        // Puts the frames on the page first, so that the text lies over them. Waves, fades and the
        // drag label are left out until the peaks exist.
        strip.flush();
        g.setColour (palette::colour (faintText));
        g.setFont (uiFont (13.0f, false));
        textfit::drawText (g, translation::tr ("Drawing the waveform..."),
                           juce::Rectangle<int> (x + 196, y, std::max (w - headerWidth - 32, 0), laneHeight),
                           juce::Justification::centredLeft, true);
        return;
    }

    paintWaveform (*lane.peaks, drawn, view, y, wave.withAlpha (0.9f * f));
    if (piecesMode)
        paintFades (view, drawn);
    // The drag label goes straight to g and has to wait for this; before it, the pieces would be
    // laid over the label.
    strip.flush();
    if (piecesMode)
        for (const auto& d : drawn)
            if (dragChanged && isPieceDrag() && lane.id == dragTrackId && d.index == dragPieceIndex)
                paintDragLabel (g, d.piece, d.r.getX(), d.r.getRight(), y);
}

void EditView::Timeline::paintWaveform (const WaveformPeaks& peaks, const std::vector<Drawn>& drawn, const View& view,
                                        int laneY, juce::Colour colour)
{
    const double rate = peaks.clip != nullptr ? peaks.clip->sampleRate : 0.0;
    for (const auto& d : drawn)
    {
        strip.setDirect (d.open);
        // One minimum and maximum per repainted column, so the loop's length depends on the pixels
        // shown and not on the length of the audio.
        for (int c = d.columns.getStart(); c < d.columns.getEnd(); ++c)
        {
            const auto frames = waveColumnFrames (view, d.piece, rate, c);
            // A column at a piece's border can hold none of its frames; there is nothing to draw
            // in it then.
            if (frames.isEmpty())
                continue;
            float mn = 0.0f, mx = 0.0f;
            peaks.getMinMax (frames.getStart(), frames.getEnd(), mn, mx);
            // The fade's gain shapes the column, so the wave narrows along a fade while the peaks
            // stay those of the file.
            strip.fill (waveColumnRect (c, laneY, mn, mx, fadeGain (view, d.piece, c)), colour);
        }
    }
    // paintFades comes next on the same strip and sets no direct columns itself, so the last
    // piece's must not stay in force.
    strip.setDirect ({});
}

void EditView::Timeline::paintFrame (juce::Rectangle<float> r, bool selected, float f)
{
    const auto body = selected ? palette::colour (palette::accent).withAlpha (0.12f * f) : palette::colour (palette::pieceBody).withAlpha (f);
    const auto outline = palette::colour (selected ? palette::accent : palette::outline).withAlpha (f);
    const int thickness = selected ? 2 : 1;
    if (r.getWidth() >= piecemarks::leastCornerWidth)
    {
        marks.frame (strip, r, { body.getARGB(), outline.getARGB(), (float) thickness });
        return;
    }
    // Too narrow to show its corners: plain whole-pixel rectangles. Both
    // opaque, the outline's rectangle with the body's inside it gives the
    // same pixels with fewer fills (one when the outline covers it all).
    auto whole = r.toNearestInt();
    // Reached only by unselected pieces in Pieces mode: a selected body has 12 % alpha and a line
    // mode dims both colours.
    if (body.isOpaque() && outline.isOpaque())
    {
        strip.fill (whole, outline);
        strip.fill (whole.reduced (thickness), body);
        return;
    }
    // The body goes under the outline here. Each side is then cut from what is left, so no outline
    // pixel is blended twice at the corners.
    strip.fill (whole, body);
    strip.fill (whole.removeFromTop (thickness), outline);
    strip.fill (whole.removeFromBottom (thickness), outline);
    strip.fill (whole.removeFromLeft (thickness), outline);
    strip.fill (whole.removeFromRight (thickness), outline);
}

void EditView::Timeline::paintFades (const View& view, const std::vector<Drawn>& drawn)
{
    // edge is the piece's own border and end the x inside it where the fade stops, so end lies
    // left of edge for a fade-out. Hence the absolute widths.
    struct Fade
    {
        bool shown = false;
        float edge = 0.0f, end = 0.0f;
        bool image() const noexcept { return std::abs (end - edge) <= piecemarks::Cache::widestFadeImage; }
    };
    const auto fadesOf = [&view] (const Drawn& d)
    {
        std::pair<Fade, Fade> f;
        if (d.piece.fadeIn > 0.0)
        {
            const float xf = timeToX (view, d.piece.start + d.piece.fadeIn);
            // A fade that covers less than a pixel is not shown.
            f.first = { xf >= d.r.getX() + 1.0f, d.r.getX(), xf };
        }
        if (d.piece.fadeOut > 0.0)
        {
            const float xg = timeToX (view, d.piece.end() - d.piece.fadeOut), right = d.r.getRight();
            f.second = { xg <= right - 1.0f, right, xg };
        }
        return f;
    };
    const auto lay = [this] (bool in, const Fade& f, int top)
    {
        if (f.image())
        {
            const auto at = piecemarks::place (f.edge);
            strip.add (marks.fade (in, at, std::abs (f.end - f.edge)), at.column, top);
            return;
        }
        // Two columns more on each side leave room for the curve's stroke, which is wider than its
        // path.
        const int from = (int) std::floor (std::min (f.edge, f.end)) - 2, to = (int) std::ceil (std::max (f.edge, f.end)) + 2;
        piecemarks::drawFadePaths (strip.draw ({ from, to }), in, f.edge, f.end, (float) top, (float) top + 78.0f, fadeStyle());
    };

    // A fade-out meeting the next piece's fade-in at a cut is laid with it
    // from one image when nothing comes between them (handles would).
    bool nextInLaid = false;
    // The current piece's fades are carried over from the previous round, where they were worked
    // out as next, so each pair is calculated once.
    auto fades = drawn.empty() ? std::pair<Fade, Fade>() : fadesOf (drawn.front());
    for (size_t k = 0; k < drawn.size(); ++k)
    {
        const auto& d = drawn[k];
        const int top = (int) d.r.getY() + 1;
        const auto next = k + 1 < drawn.size() ? fadesOf (drawn[k + 1]) : std::pair<Fade, Fade>();
        if (fades.first.shown && ! nextInLaid)
            lay (true, fades.first, top);
        // Cleared once this piece's fade-in has been dealt with; from here on the flag speaks for
        // the next cut.
        nextInLaid = false;
        const bool handles = d.r.getWidth() >= 30.0f;
        // The order of the tests matters: for the last piece next is empty and next.first.shown is
        // false, so drawn[k + 1] is not read. The exact comparison lets only pieces that touch
        // share an image.
        if (fades.second.shown && fades.second.image() && ! handles && next.first.shown && next.first.image() && d.edges.getEnd() == drawn[k + 1].edges.getStart())
        {
            const auto at = piecemarks::place (fades.second.edge);
            // One image has one position, so both fades must round to the same column and step;
            // otherwise they are laid separately.
            if (at.column == piecemarks::place (next.first.edge).column && at.step == piecemarks::place (next.first.edge).step)
            {
                strip.add (marks.join (at, std::abs (fades.second.end - fades.second.edge),
                                       std::abs (next.first.end - next.first.edge)),
                           at.column, top);
                // Skips this piece's fade-out below and the next piece's fade-in in the following
                // round, as both are in the joined image.
                nextInLaid = true;
            }
        }
        if (fades.second.shown && ! nextInLaid)
            lay (false, fades.second, top);
        if (handles)
        {
            const auto colour = palette::colour (palette::white).withAlpha (d.selected ? 0.9f : 0.35f).getARGB();
            // Shown from the same 30 pixels of width at which hitPieceInLane starts to find
            // handles; the two limits have to change together.
            for (const bool in : { true, false })
            {
                const auto at = piecemarks::place (editgeometry::fadeHandleX (view, d.piece, in) - 4.0f);
                strip.add (marks.handle (at, colour), at.column, (int) d.r.getY() + 2);
            }
        }
        fades = next;
    }
}

// Shows the value that the drag is changing, taken from the piece as it is now, beside the place
// being dragged.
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
            // Mirrors the fade-in's label: 112 pixels wide and 6 away from the handle, so it
            // starts 118 to the left and stays off the fade.
            box = { fadeHandleX (piece, false) - 118.0f, y, 112.0f, 16.0f };
            break;
        // Moving a piece and trimming its start both change the start time, so they share this
        // label at the left edge.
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
