/*
 * Shows the session's tracks as circles placed by pan and pitch, and lets them be dragged to
 * change the pan. Changes from the session, selection or transport do not draw: they set
 * pictureDirty or queue a rebuild, then wake a timer that rests once nothing moves. Its tick
 * brings the model up to date, compares it with the drawn... fields and asks for repaints where
 * they differ. Painting then turns the items into looks and draws them directly, or through a kept
 * canvas when one unit is one pixel. Mouse input goes through a gesture to the track and straight
 * into the model, so a held circle follows at once.
 */
#include "views/stage/StageView.h"

#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "ui/MixerStyle.h"
#include "ui/Palette.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/stage/StageGeometry.h"

#include <cmath>
#include <cstring>

namespace
{
// The alpha given replaces the one in the palette value, so with the default the colour comes out
// opaque. Palette colours that should keep an alpha of their own are fetched with palette::colour
// instead, as the advice ring and the advice card are.
juce::Colour colourOf (juce::uint32 argb, float alpha = 1.0f) { return palette::colour (argb).withAlpha (alpha); }

// A heading of the side panel on its 16 px row, then a 6 px gap.
void drawSectionHeading (juce::Graphics& g, juce::Rectangle<float>& area, const juce::String& text)
{
    g.setColour (colourOf (palette::stageHeading));
    g.setFont (uiFont (10.5f, true));
    // The area is the caller's own rectangle: removeFromTop shortens it by 16 and then 6, so
    // whatever the caller draws next starts 22 px lower.
    textfit::drawText (g, text, area.removeFromTop (16.0f), juce::Justification::centredLeft, true);
    area.removeFromTop (6.0f);
}

// A card of the side panel: rounded, filled, a 1 px outline 0.5 px inside.
void drawCard (juce::Graphics& g, juce::Rectangle<float> card, juce::Colour fill, juce::Colour outline)
{
    g.setColour (fill);
    g.fillRoundedRectangle (card, 16.0f);
    g.setColour (outline);
    // The line is centred on its path, so on a card at whole pixels the half pixel inset makes it
    // cover exactly the outermost pixel instead of being smeared over two.
    g.drawRoundedRectangle (card.reduced (0.5f), 16.0f, 1.0f);
}

void drawArrow (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to)
{
    juce::Path path;
    path.addArrow ({ from, to }, 1.2f, 6.0f, 6.0f);
    g.fillPath (path);
}

// The icons of the reading card, in a 24 x 14 box.
void drawReadingIcon (juce::Graphics& g, int row, juce::Point<float> o)
{
    // Set for all rows first; the haze and muted icons change it for themselves, and the caller
    // sets its own colour again before the text.
    g.setColour (colourOf (palette::stageReadingIcon));
    switch (row)
    {
        case 0:
            drawArrow (g, o + juce::Point<float> (0, 7), o + juce::Point<float> (24, 7));
            break;
        case 1:
            drawArrow (g, o + juce::Point<float> (12, 14), o + juce::Point<float> (12, 0));
            break;
        case 2:
            g.drawEllipse (o.x + 3, o.y + 4, 6, 6, 1.2f);
            g.drawEllipse (o.x + 11, o.y + 1, 12, 12, 1.2f);
            break;
        // The faint disc of 14 goes down before the ring of 8, and the colour has to return to
        // full strength in between or the ring would be as faint as the haze.
        case 3:
            g.setColour (colourOf (palette::stageReadingIcon, 0.15f));
            g.fillEllipse (o.x + 5, o.y, 14, 14);
            g.setColour (colourOf (palette::stageReadingIcon));
            g.drawEllipse (o.x + 8, o.y + 3, 8, 8, 1.2f);
            break;
        case 4:
            g.drawEllipse (o.x + 1, o.y + 2, 22, 10, 1.2f);
            break;
        // With the six rows the reading card draws, this is row 5, the muted one.
        default:
            g.setColour (colourOf (palette::stageMuted));
            g.drawEllipse (o.x + 6, o.y + 1, 12, 12, 1.2f);
            break;
    }
}

// Shares its index with the cases of drawReadingIcon and with the row loop of paintSidePanel. A
// row added, removed or moved has to change in all three places, or texts and icons no longer
// match.
const char* const readingTexts[6] = { "Left - right: where you hear it", "Up - down: low to high sounds",
                                      "Size: how loud it is now", "Haze: reverb", "Wide oval: a stereo sound",
                                      "Outline only: muted" };
} // namespace

// The window flag separates the two uses of the view: in its own window it takes the keyboard
// focus and passes keys on, elsewhere it offers the button that opens that window.
StageView::StageView (Session& s, MixerController& c, EngineView& e, TrackSelection& sel, bool window)
    : LanguageAware (this)
    , session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
    , sessionTree (s.tree)
    , inWindow (window)
    , model (e)
    , gesture (s)
    , rebuildUpdate ([this] (unsigned)
                     { rebuildItems(); })
{
    // An opaque component has to cover all it is asked to paint. The fillAll at the start of
    // paintBackdrop does this, since both ways of painting begin from that backdrop.
    setOpaque (true);
    setWantsKeyboardFocus (inWindow);

    titleLabel.setText ("Stage", juce::dontSendNotification);
    titleLabel.setFont (uiFont (17.0f, true));
    titleLabel.setColour (juce::Label::textColourId, colourOf (palette::stageSelectedName));
    // Clicks pass through to the view, so a circle that reaches under the text can still be taken
    // hold of.
    titleLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleLabel);

    legendLabel.setSourceText ("Left - right: where you hear it.   Up - down: low to high sounds.   Size: volume.   Haze: reverb.");
    legendLabel.setFont (uiFont (12.5f, false));
    legendLabel.setColour (juce::Label::textColourId, colourOf (palette::stageLegend));
    legendLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (legendLabel);

    eqButton.setColour (juce::TextButton::textColourOffId, colourOf (palette::stageEqButtonText));
    eqButton.setColour (juce::TextButton::buttonColourId, colourOf (palette::stageEqButton));
    eqButton.setTooltip ("Select this track and show its equaliser");
    eqButton.setWantsKeyboardFocus (false);
    // The id is read at the click, not when the handler is made, because updateAdvicePanel changes
    // the target as the advice changes and empties it when it hides the button.
    eqButton.onClick = [this]
    {
        if (onShowEqualiser && eqTargetId.isNotEmpty())
            onShowEqualiser (eqTargetId);
    };
    // Added without being made visible: updateAdvicePanel shows it when there is a pair to advise
    // on and room for the side panel.
    addChildComponent (eqButton);

    if (! inWindow)
    {
        popOutButton.setTooltip ("Show the stage in its own small window, so it can be watched while mixing");
        popOutButton.setWantsKeyboardFocus (false);
        popOutButton.onClick = [this]
        {
            if (onPopOut)
                onPopOut();
        };
        addAndMakeVisible (popOutButton);
    }

    // The model has to let go as well when the gesture is broken off. Otherwise its drag index
    // would stay at 0 or above, and timerCallback would not count the view as settled while it
    // did.
    gesture.onInterrupted = [this]
    { model.endDrag(); };

    sessionTree.addListener (this);
    session.addSongListener (this);
    selection.addChangeListener (&selectionFollower);
    rebuildItems();
    updateTimer();
}

StageView::~StageView()
{
    // The timer stops first and the listeners go before the members do, as the callbacks use the
    // model, the gesture and the queued rebuild.
    stopTimer();
    selection.removeChangeListener (&selectionFollower);
    session.removeSongListener (this);
    sessionTree.removeListener (this);
}

void StageView::songReplaced()
{
    // Marked without the isReplacing test of songChanged, because here the new song is complete.
    // The rebuild is only queued; tick and mouseDown flush it if it is still waiting when they
    // need the items.
    rebuildUpdate.mark (1);
    wake();
}

void StageView::songChanged()
{
    // A song put in place track by track is rebuilt once, when it is complete.
    if (! session.isReplacing())
        rebuildUpdate.mark (1);
}

// --- The model following the session ---------------------------------------

void StageView::rebuildItems()
{
    // Whatever was queued is covered by the rebuild that follows, so it is dropped rather than
    // done twice.
    rebuildUpdate.cancel();
    // A drag remembers its circle by index, and after a rebuild that index may stand for another
    // track or none. A held gesture is therefore ended right after, before a mouse move could pan
    // the wrong track.
    model.rebuild (sessionTree);
    if (gesture.isHeld())
        gesture.end();
    pictureDirty = true;
    // The pair's tracks may have gone with the rebuild, so the button's target is looked up afresh
    // and cleared if either is not found.
    updateAdvicePanel();
    repaint();
    wake();
}

void StageView::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The listener hears of properties anywhere below the session tree; those of other kinds of
    // node do not change the picture.
    if (! tree.hasType (ids::TRACK))
        return;
    // Becoming a bus or ceasing to be one changes more than a circle's look, so the items are
    // built again. Other properties are read from the track when the looks are next updated.
    if (property == ids::isBus)
        rebuildUpdate.mark (1);
    // Names, mutes and the like show at the next tick.
    pictureDirty = true;
    wake();
}

void StageView::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    // Tree callbacks also arrive for children deeper down, such as things added inside a track.
    // They wake the view, but only a change to the session's direct children asks for a rebuild,
    // and songChanged holds that back while a song is being put in place.
    if (parent == sessionTree)
        songChanged();
    wake();
}

void StageView::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (parent == sessionTree)
        songChanged();
    wake();
}

void StageView::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == sessionTree)
        songChanged();
    wake();
}

void StageView::valueTreeRedirected (juce::ValueTree&)
{
    rebuildUpdate.mark (1);
    wake();
}

void StageView::retext()
{
    LanguageAware::retext();
    popOutButton.setButtonText ("Pop out");
    // The axis titles and height labels are drawn into the kept images, so both have to be drawn
    // again in the new language: backdrop for plain drawing, and canvas with its own backdrop for
    // the other way.
    backdropValid = false;
    canvasValid = false;
    pictureDirty = true;
    wake();
}

// --- The tick ---------------------------------------------------------------

void StageView::updateTimer() { tickRest.wakeIf (isShowing()); }

// Has to follow a change that may alter the picture, because once the timer rests no tick comes to
// notice it.
void StageView::wake() { updateTimer(); }

void StageView::transportTick()
{
    // A jump of the position while stopped also counts, since the picture may show another moment
    // then. The comparison is exact: restingPosition is the very value stored after the last tick,
    // so an unmoved position compares equal.
    if (engine.isPlaying() || engine.isRecording() || engine.isCountingIn() || engine.position() != restingPosition)
        wake();
}

void StageView::timerCallback()
{
    // A minimised window keeps its timer but does nothing.
    if (! isShowing())
        return;
    const bool changed = tick();
    // Stored after each tick, so that at rest it holds the position the picture was last brought
    // up to, which transportTick compares with.
    restingPosition = engine.position();
    // Rest needs everything that could move the picture to be quiet at once. A held circle counts
    // as movement even when the mouse is still, and a queued rebuild counts because a tick may
    // have to carry it out.
    bool settled = ! changed && ! engine.isPlaying() && ! engine.isRecording() && ! engine.isCountingIn() && model.getDragIndex() < 0 && ! gesture.isHeld() && ! rebuildUpdate.isPending();
    // A track still to be measured (a bus never is).
    for (const auto& item : model.getItems())
        settled = settled && (item.analysed || engine.trackClip (item.id) == nullptr);
    tickRest.ticked (! settled);
    // At rest the circles show exactly where they stopped.
    if (! tickRest.isAwake())
        repaintMoved (0.0f);
}

bool StageView::tick()
{
    // Done before any reference to the items or any index is taken, because a rebuild replaces
    // what they refer to.
    if (rebuildUpdate.isPending())
        rebuildUpdate.flush();
    if (model.tick())
        updateAdvicePanel();

    const auto plot = plotArea();
    const auto& items = model.getItems();
    const bool playing = engine.isPlaying();
    const auto selected = selectedId();
    const auto advice = adviceText (true);
    const StageItem* selectedItem = selected.isNotEmpty() ? model.find (selected) : nullptr;
    // With nothing selected, or an id no item has, this is five empty texts, so the comparison
    // with drawnValues further down works without a special case.
    const auto values = selectedItem != nullptr ? selectedValues (*selectedItem) : std::array<juce::String, 5> {};

    // What changes everywhere at once is drawn whole.
    if (pictureDirty || drawnItems.size() != items.size() || model.getShownPair() != drawnPair || selected != drawnSelected || advice != drawnAdvice)
    {
        // All that was compared is stored in the same step. A value left out here would differ
        // again at the next tick and have the whole view repainted each time.
        drawnItems.resize (items.size());
        for (size_t i = 0; i < items.size(); ++i)
        {
            const auto e = stagegeometry::ellipseOf (items[i], plot);
            drawnItems[i] = { pictureOf (e, items[i]), stagegeometry::drawnArea (e, items[i].haze) };
        }
        drawnPair = model.getShownPair();
        drawnSelected = selected;
        drawnAdvice = advice;
        drawnPlaying = playing;
        drawnValues = values;
        // updateAdvicePanel and the listeners set this flag, so it is cleared only after they have
        // had their turn in this tick.
        pictureDirty = false;
        repaint();
        return true;
    }

    // Otherwise only what moved: each circle that moved from where it was
    // and where it is, the pill, the selected card's rows whose text changed.
    bool changed = false;
    if (playing != drawnPlaying)
    {
        // The two texts differ in width, so the area covers the pill that goes and the one that
        // comes. The extra pixel leaves room for soft edges.
        repaint (pillArea (drawnPlaying).getUnion (pillArea (playing)).getSmallestIntegerContainer().expanded (1));
        drawnPlaying = playing;
        changed = true;
    }
    // The call stands first on purpose: with changed in front, a pill that had just changed would
    // short-circuit it and the moved circles would be left out of this tick.
    changed = repaintMoved (pictureTolerance) || changed;
    if (values != drawnValues)
    {
        // The same call with the same arguments as in paintSidePanel, so the rows asked for here
        // are the rows drawn there.
        const auto cards = stagegeometry::sidePanelCards (panelArea().toFloat(), advice.isNotEmpty());
        const auto rows = stagegeometry::selectedCardRows (cards.selected);
        for (size_t i = 0; i < rows.size(); ++i)
            if (values[i] != drawnValues[i])
                repaint (rows[i].getSmallestIntegerContainer().expanded (1));
        drawnValues = values;
        changed = true;
    }
    return changed;
}

bool StageView::repaintMoved (float tolerance)
{
    // Compares with what was last drawn, not with the last tick, so slow movement adds up instead
    // of being lost. With a tolerance of 0.25, say, a circle creeping 0.1 px a tick is left alone
    // twice and drawn again at the third tick, 0.3 px away.
    const auto plot = plotArea();
    const auto& items = model.getItems();
    // Each area asked for is merged with those asked for before, so past a
    // few dozen circles one area around them all costs less.
    constexpr size_t mostAreas = 64;
    // Each moved circle brings two areas, so 32 of them just fill the list. A 33rd raises count to
    // 66: areas past the end are not stored, but all has grown around them too, and it is what
    // gets repainted.
    std::array<juce::Rectangle<int>, mostAreas> areas;
    size_t count = 0;
    juce::Rectangle<int> all;
    for (size_t i = 0; i < items.size() && i < drawnItems.size(); ++i)
    {
        const auto e = stagegeometry::ellipseOf (items[i], plot);
        const auto picture = pictureOf (e, items[i]);
        auto& drawn = drawnItems[i];
        bool differs = false;
        // Worded as not within the tolerance rather than beyond it, so that a NaN, which fails any
        // comparison, counts as a difference.
        for (size_t k = 0; k < picture.size() && ! differs; ++k)
            differs = ! (std::abs (picture[k] - drawn.picture[k]) <= tolerance);
        if (! differs)
            continue;
        const auto area = stagegeometry::drawnArea (e, items[i].haze);
        // The old area is needed to wipe the circle where it was, the new one to show it where it
        // is.
        for (const auto& a : { drawn.area, area })
        {
            if (count < mostAreas)
                areas[count] = a;
            ++count;
            all = all.isEmpty() ? a : all.getUnion (a);
        }
        // Stored only for a circle that is repainted; storing it for the others would move the
        // reference along with them and let slow drift go unseen.
        drawn = { picture, area };
    }
    if (count > mostAreas)
        repaint (all);
    else
        for (size_t k = 0; k < count; ++k)
            repaint (areas[k]);
    return count > 0;
}

// The factors repeat those of circleShapes and have to change with them: 0.66 is three haze rings
// of 0.22 each, 0.55 and 0.07 are the outline's and a ring's strength, 0.6 the lowest alpha. For
// example, haze 0.5 on a circle of radius 40 reaches 0.66 x 0.5 x 40 = 13.2 px beyond it. Name,
// mute and selection are left to the repaint of the whole view.
StageView::ItemPicture StageView::pictureOf (const stagegeometry::Ellipse& e, const StageItem& item)
{
    // In pixels and in levels of 255, so that one limit tells a change that
    // shows from one that does not: the outer haze ring's reach and the
    // outline's alpha (the most visible of those the alpha sets).
    return { e.cx, e.cy, e.rx, e.ry, 0.66f * item.haze * std::max (e.rx, e.ry), 255.0f * 0.55f * std::max (item.alpha, 0.6f),
             255.0f * 0.07f * item.haze * item.alpha };
}

// Rounded to what is shown, because tick compares these texts to decide which rows to repaint: a
// level going from -12.2 to -12.4 stays "-12 dB" and costs nothing. The limits belong to the upper
// word, so a height of exactly 0.33 reads "Mid". A level of -99 or less shows as a dash.
std::array<juce::String, 5> StageView::selectedValues (const StageItem& item) const
{
    return {
        mixerstyle::panText (stage::panOf (item.track)),
        item.height < 0.33f ? "Deep" : item.height < 0.66f ? "Mid"
                                                           : "High",
        item.levelDb > -99.0f ? juce::String (juce::roundToInt (item.levelDb)) + " dB" : juce::String ("-"),
        juce::String (juce::roundToInt (item.haze * 100.0f)) + " %",
        item.width < 0.2f ? "Narrow" : item.width < 0.55f ? "Medium"
                                                          : "Wide",
    };
}

// --- Areas -------------------------------------------------------------------

juce::Rectangle<float> StageView::stageArea() const { return stagegeometry::stageArea (getWidth(), getHeight(), inWindow); }
juce::Rectangle<float> StageView::plotArea() const { return stagegeometry::plotArea (stageArea()); }
juce::Rectangle<int> StageView::panelArea() const { return stagegeometry::panelArea (getWidth(), getHeight()); }
juce::String StageView::selectedId() const { return selection.selectedId; }

void StageView::resized()
{
    const auto stage = stageArea().toNearestInt();
    // Works inwards from 16 px margins. In a stage 600 px wide outside the window, w is 568; the
    // button takes 90 from the right and starts at 494, leaving 478. The title takes 70, and the
    // legend runs from 316 for 178 px, ending at 494 where the button begins.
    int w = stage.getWidth() - 32;
    if (! inWindow)
    {
        popOutButton.setBounds (stage.getX() + 16 + w - 90, stage.getY() + 7, 90, 30);
        w -= 90;
    }
    const int titleWidth = std::max (std::min (w, 70), 0);
    titleLabel.setBounds (stage.getX() + 16, stage.getY() + 6, titleWidth, 32);
    // The 230 px left free after the title are for the pill, which pillArea starts at 92 px, just
    // right of the title's end at 86. In a narrow stage the width is held at 0 rather than going
    // negative.
    legendLabel.setBounds (stage.getX() + 16 + titleWidth + 230, stage.getY() + 6, std::max (w - titleWidth - 230, 0), 32);
    // In a narrow view (the stage window at its first size) the legend would
    // be cut; the axes and the hint line say the same.
    legendLabel.setVisible (textfit::labelMisfit (legendLabel).isEmpty());
    backdropValid = false;
    canvasValid = false;
    pictureDirty = true;
    updateAdvicePanel();
    wake();
}

// --- Advice ------------------------------------------------------------------

juce::String StageView::adviceText (bool longForm) const
{
    const auto& shown = model.getShownPair();
    // An empty text means there is no advice, and the callers go by that. It also covers an id in
    // the pair that no longer has an item.
    if (shown.first.isEmpty() || shown.second.isEmpty())
        return {};
    const auto* a = model.find (shown.first);
    const auto* b = model.find (shown.second);
    if (a == nullptr || b == nullptr)
        return {};
    // A stricter limit than the 0.33 below which the side panel says "Deep": two sounds at 0.25
    // both read "Deep" there but are still told to move apart.
    const bool deep = a->height < 0.2f && b->height < 0.2f;
    if (! longForm)
        return translation::tr (deep ? "Both are deep sounds. Deep sounds belong in the middle: give each its own range with the EQ instead of moving them apart."
                                     : "They may cover each other. Move one of them left or right, or give each its own range with the EQ.");
    // Only the long form names the tracks. The short one goes on the advice card, whose title
    // already holds both names.
    const juce::StringArray names { a->track.getProperty (ids::name).toString(), b->track.getProperty (ids::name).toString() };
    return translation::trf (deep ? "%1 and %2 are both deep sounds in the same spot. Deep sounds belong in the middle: give each its own range with the EQ instead of moving them apart."
                                  : "%1 and %2 sit in the same spot and may cover each other. Move one of them left or right, or give each its own range with the EQ.",
                             names);
}

void StageView::updateAdvicePanel()
{
    const auto& shown = model.getShownPair();
    const auto* a = shown.first.isNotEmpty() ? model.find (shown.first) : nullptr;
    const auto* b = shown.second.isNotEmpty() ? model.find (shown.second) : nullptr;
    const int w = getWidth();
    // Set 16 px in from the right edge: 300 wide plus the margin makes 316. It has to lie where
    // sidePanelCards puts the advice card, since the button is placed inside it.
    adviceCardArea = w >= stagegeometry::panelFromWidth ? juce::Rectangle<int> (w - 316, 208, 300, 178) : juce::Rectangle<int>();
    if (w >= stagegeometry::panelFromWidth && a != nullptr && b != nullptr && onShowEqualiser)
    {
        // The button leads to the quieter of the two, or to the second when their levels are
        // equal.
        const auto* target = b->levelDb > a->levelDb ? a : b;
        eqTargetId = target->id;
        eqButton.setButtonText ("Open EQ for " + target->track.getProperty (ids::name).toString());
        auto area = adviceCardArea.reduced (14, 12);
        // removeFromBottom shortens the area but leaves its width alone, so the width read in the
        // same statement does not depend on which part is evaluated first.
        eqButton.setBounds (area.removeFromBottom (30).withWidth (std::min (area.getWidth(), 180)));
        eqButton.setVisible (true);
    }
    else
    {
        // Cleared together with hiding the button, so that its handler has no track left to open.
        eqTargetId = {};
        eqButton.setVisible (false);
    }
    // When tick calls this, the flag sends it into its whole repaint straight afterwards, where
    // the drawn pair and advice are stored.
    pictureDirty = true;
    repaint();
}

// --- Drawing -----------------------------------------------------------------

void StageView::paintStageCard (juce::Graphics& g, juce::Rectangle<float> stage)
{
    const int w = (int) stage.getWidth(), h = (int) stage.getHeight();
    // An image needs at least one pixel each way, and a stage squeezed to nothing has nothing to
    // show.
    if (w <= 0 || h <= 0)
        return;
    juce::Image card (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics ig (card);
        const juce::Rectangle<float> area (0.0f, 0.0f, (float) w, (float) h);
        // A radial gradient: the centre colour lies at the middle of the bottom edge, and the edge
        // colour is reached one card height away. The upper corners are further off than that and
        // are plain edge colour.
        ig.setGradientFill (juce::ColourGradient (colourOf (palette::stageCardCentre), area.getCentreX(), area.getBottom(),
                                                  colourOf (palette::stageCardEdge), area.getCentreX(), area.getY(), true));
        ig.fillRoundedRectangle (area, 18.0f);
        ig.setColour (colourOf (palette::stageCardOutline));
        ig.drawRoundedRectangle (area.reduced (0.5f), 18.0f, 1.0f);
    }
    g.drawImageAt (card, (int) stage.getX(), (int) stage.getY());
}

void StageView::paintBackdrop (juce::Graphics& g)
{
    g.fillAll (colourOf (palette::stageBackground));
    const auto stage = stageArea();
    const auto plot = plotArea();
    paintStageCard (g, stage);

    // The grid.
    const auto xOf = [&plot] (float pan)
    { return plot.getX() + (pan + 1.0f) / 2.0f * plot.getWidth(); };
    // Heights run from 0 at the bottom to 1 at the top while y grows downwards, hence the
    // subtraction. In a plot 200 px high, 0.25 lies 50 px above its bottom.
    const auto yOf = [&plot] (float height)
    { return plot.getBottom() - height * plot.getHeight(); };
    for (float pan : { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f })
    {
        g.setColour (colourOf (palette::white, pan == 0.0f ? 0.16f : 0.06f));
        // Half a pixel to the left centres the 1 px line on its pan value. It runs 12 px past the
        // plot at both ends.
        g.fillRect (juce::Rectangle<float> (xOf (pan) - 0.5f, plot.getY() - 12.0f, 1.0f, plot.getHeight() + 24.0f));
    }
    g.setColour (colourOf (palette::white, 0.04f));
    for (float h : { 0.25f, 0.5f, 0.75f })
        g.fillRect (juce::Rectangle<float> (plot.getX() - 18.0f, yOf (h) - 0.5f, plot.getWidth() + 36.0f, 1.0f));

    // Axis titles and height labels.
    g.setColour (colourOf (palette::stageAxisTitle));
    g.setFont (uiFont (12.5f, true));
    const char* const axis[3] = { "Left", "Middle", "Right" };
    for (int i = 0; i < 3; ++i)
    {
        // Gives the left edge, the middle and the right edge for 0, 1 and 2, the same places as
        // pan -1, 0 and 1, so the words stand under their grid lines.
        const float x = plot.getX() + plot.getWidth() * 0.5f * (float) i;
        textfit::drawText (g, axis[i], juce::Rectangle<float> (x - 40.0f, plot.getBottom() + 20.0f, 80.0f, 16.0f),
                           juce::Justification::centred, false);
    }
    // On the same scale as an item's height, each within the band selectedValues gives the same
    // word: above 0.66, between the limits, and below 0.33.
    const float heights[3] = { 0.86f, 0.5f, 0.14f };
    const char* const titles[3] = { "High", "Mid", "Deep" };
    const char* const descriptions[3] = { "cymbals, air", "voice, guitar", "bass, kick" };
    for (int i = 0; i < 3; ++i)
    {
        // The seam between the two lines of a label: the title fills the 16 px above it and the
        // description the 16 px below.
        const float y = yOf (heights[i]);
        g.setColour (colourOf (palette::stageAxisTitle));
        g.setFont (uiFont (12.5f, true));
        g.drawText (titles[i], juce::Rectangle<float> (stage.getX() + 18.0f, y - 16.0f, 96.0f, 16.0f),
                    juce::Justification::centredLeft, true);
        g.setColour (colourOf (palette::stageAxisDescription));
        g.setFont (uiFont (11.0f, false));
        g.drawText (translation::tr (descriptions[i]), juce::Rectangle<float> (stage.getX() + 18.0f, y, 96.0f, 16.0f),
                    juce::Justification::centredLeft, true);
    }
}

juce::Rectangle<float> StageView::pillArea (bool playing) const
{
    // Has to be the text and font that paintPill uses, as the width is measured from them. The 30
    // px added are 22 before the text, where the dot sits, and 8 after it.
    const auto text = translation::tr (playing ? "Live: following what you hear" : "Stopped: showing the settings");
    const auto stage = stageArea();
    return { stage.getX() + 92.0f, stage.getY() + 11.0f, textWidth (uiFont (11.5f, true), text) + 30.0f, 22.0f };
}

void StageView::paintPill (juce::Graphics& g, bool playing) const
{
    const auto pill = pillArea (playing);
    if (! g.clipRegionIntersects (pill.getSmallestIntegerContainer()))
        return;
    juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (pill.getSmallestIntegerContainer());
    const auto text = translation::tr (playing ? "Live: following what you hear" : "Stopped: showing the settings");
    const auto c = palette::colour (playing ? palette::stageLive : palette::stageStopped);
    g.setColour (c.withAlpha (palette::stagePillAlpha));
    g.fillRoundedRectangle (pill, 11.0f);
    g.setColour (c);
    g.fillEllipse (pill.getX() + 13.0f - 3.0f, pill.getY() + 11.0f - 3.0f, 6.0f, 6.0f);
    g.setFont (uiFont (11.5f, true));
    textfit::drawText (g, text, pill.withTrimmedLeft (22.0f), juce::Justification::centredLeft, false);
}

void StageView::paintEmpty (juce::Graphics& g) const
{
    g.setColour (colourOf (palette::stageEmpty));
    g.setFont (uiFont (16.0f, false));
    textfit::drawText (g, translation::tr ("No tracks yet. Add some, and they appear here."), plotArea(), juce::Justification::centred, true);
}

void StageView::paint (juce::Graphics& g)
{
    // The lower limit keeps paintPlainly from dividing by zero. The canvas holds one pixel per
    // unit, so it serves a scale of exactly 1 and other scales are drawn plainly.
    const float scale = std::max (g.getInternalContext().getPhysicalPixelScaleFactor(), 0.01f);
    if (scale == 1.0f && ! plainDrawing)
    {
        if (! paintFromCanvas (g))
            return;
    }
    else if (! paintPlainly (g, scale))
    {
        return;
    }

    // The hint line, or the advice when there is no side panel for it.
    {
        // Hint, advice and side panel are drawn afresh at each paint on top of the picture. They
        // are not part of the canvas, so a change to them does not make it stale.
        const auto stage = stageArea();
        // Starts 36 px above the stage's bottom and is 32 high, which leaves 4 px beneath it.
        const auto box = juce::Rectangle<float> (stage.getX() + 18.0f, stage.getBottom() - 40.0f + 4.0f,
                                                 std::max (stage.getWidth() - 36.0f, 0.0f), 32.0f)
                             .toNearestInt();
        const auto advice = getWidth() < stagegeometry::panelFromWidth ? adviceText (true) : juce::String();
        g.setColour (colourOf (advice.isNotEmpty() ? palette::stageAdvice : palette::stageHint));
        g.setFont (uiFont (12.5f, false));
        textfit::drawFittedText (g, advice.isNotEmpty() ? advice : translation::tr ("Drag a circle left or right to pan the track. Double-click it: back to the middle."),
                                 box, juce::Justification::centredLeft, 2, 1.0f);
    }

    if (getWidth() >= stagegeometry::panelFromWidth)
        paintSidePanel (g);
}

bool StageView::paintPlainly (juce::Graphics& g, float scale)
{
    // What never moves is drawn once per size and language, at the pixel
    // scale it is shown at.
    const int bw = juce::roundToInt (std::ceil ((float) getWidth() * scale)), bh = juce::roundToInt (std::ceil ((float) getHeight() * scale));
    // The pixel size is rounded up so that a last, partly covered pixel has backdrop too: 801
    // units at 1.25 are 1001.25 pixels and get 1002.
    if (bw <= 0 || bh <= 0)
        return false;
    if (backdrop.getWidth() != bw || backdrop.getHeight() != bh || backdropScale != scale || ! backdropValid)
    {
        backdrop = juce::Image (juce::Image::ARGB, bw, bh, true);
        juce::Graphics bg (backdrop);
        bg.addTransform (juce::AffineTransform::scale (scale));
        paintBackdrop (bg);
        backdropScale = scale;
        backdropValid = true;
    }
    // The backdrop is already at pixel size, so this scaling cancels the one of the context and
    // its pixels land one to one.
    g.drawImageTransformed (backdrop, juce::AffineTransform::scale (1.0f / scale));

    paintPill (g, engine.isPlaying());
    updateLooks();
    if (looks.empty())
        paintEmpty (g);
    // drawOrder gives indices into the items. updateLooks has just filled looks in the same order,
    // so an index fits both.
    for (int index : stagegeometry::drawOrder (model.getItems()))
    {
        const auto& look = looks[(size_t) index];
        // Drawn within its own area: after a partial repaint the clip is many
        // small areas, and every shape filled pays for all of them.
        if (! g.clipRegionIntersects (look.area))
            continue;
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (look.area);
        // Both ways of painting get their shapes from circleShapes and differ in how a shape is
        // filled, so a change to how circles look belongs there.
        circleShapes (look, scale, [&g] (const juce::Path& path, juce::Colour colour)
                      {
                          g.setColour (colour);
                          g.fillPath (path); });
        paintName (g, look, (size_t) index);
    }
    return true;
}

bool StageView::paintFromCanvas (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return false;
    // Read once, so that the pill wiped, the pill drawn and the state remembered in canvasPlaying
    // agree within one paint.
    const bool playing = engine.isPlaying();
    updateLooks();

    // Where the canvas differs from what the plain drawing would show now.
    juce::RectangleList<int> stale;
    // A changed number of circles also starts over, because the looks are compared index by index.
    if (! canvasValid || canvas.getWidth() != w || canvas.getHeight() != h || looks.size() != canvasLooks.size())
    {
        // RGB is what the filler works on, and the software type keeps the pixels in plain memory
        // for it. Neither image is cleared when made: fillAll covers the backdrop, and the canvas
        // is wholly stale and so copied from it.
        canvasBackdrop = juce::Image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        {
            juce::Graphics bg (canvasBackdrop);
            paintBackdrop (bg);
        }
        canvas = juce::Image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        stale.add (getLocalBounds());
    }
    else
    {
        if (playing != canvasPlaying)
            stale.add (pillArea (canvasPlaying).getUnion (pillArea (playing)).getSmallestIntegerContainer().expanded (1));
        for (size_t i = 0; i < looks.size(); ++i)
        {
            if (looks[i] == canvasLooks[i])
                continue;
            // Both places are wiped: where the circle is on the canvas and where it goes.
            stale.add (canvasLooks[i].area);
            stale.add (looks[i].area);
        }
        // A circle near an edge reaches beyond the view. The rows are copied straight into memory
        // below without a check of their own, so the areas must lie within the images.
        stale.clipTo (getLocalBounds());
    }

    // Drawn again there when this paint shows some of it.
    bool shown = false;
    for (const auto& r : stale)
        shown = shown || g.clipRegionIntersects (r);
    // When none of the stale areas is in this paint, the canvas and canvasLooks both stay as they
    // are. The difference is found again by the next paint, which may show it.
    if (shown)
    {
        {
            // The block ends the direct access to the pixels before a Graphics starts drawing on
            // the same image.
            const juce::Image::BitmapData from (canvasBackdrop, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to (canvas, juce::Image::BitmapData::readWrite);
            for (const auto& r : stale)
                for (int y = r.getY(); y < r.getBottom(); ++y)
                    std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX(), y), (size_t) (r.getWidth() * from.pixelStride));
        }
        juce::Graphics cg (canvas);
        // Outside the stale areas the canvas is already finished. The shapes are translucent, so
        // drawing them there a second time would make them denser.
        cg.reduceClipRegion (stale);
        paintPill (cg, playing);
        if (looks.empty())
            paintEmpty (cg);
        // The filler writes to the pixels itself and knows nothing of the clip of cg, so it is
        // given the same areas separately.
        spanClip.set (stale);
        for (int index : stagegeometry::drawOrder (model.getItems()))
        {
            const auto& look = looks[(size_t) index];
            // Circles that did not move are drawn again too where they touch a stale area, since
            // the backdrop has just wiped their part of it.
            if (! stale.intersects (look.area))
                continue;
            {
                // Opened for each circle and closed before its name is drawn through cg. Shapes
                // and name go down together, so that a circle further up the order covers the
                // names beneath it, as in the plain drawing.
                const juce::Image::BitmapData data (canvas, juce::Image::BitmapData::readWrite);
                circleShapes (look, 1.0f, [this, &data, &look] (const juce::Path& path, juce::Colour colour)
                              { filler.fill (data, path, colour, look.area, spanClip); });
            }
            juce::Graphics::ScopedSaveState clipped (cg);
            cg.reduceClipRegion (look.area);
            paintName (cg, look, (size_t) index);
        }
        // canvasLooks now describes what the canvas shows, and looks receives the old list as
        // storage for updateLooks to overwrite. From here to the end of this paint, looks must not
        // be read as the current state.
        std::swap (canvasLooks, looks);
        canvasPlaying = playing;
        canvasValid = true;
    }
    // Copied in bands within the clip's bounds: the renderer clips an image
    // to the paint's areas over all of the image's rows, which for the whole
    // canvas and a few dozen areas cost more than the copy.
    const auto bounds = g.getClipBounds().getIntersection (getLocalBounds());
    constexpr int band = 32;
    // A clip of 100 rows is copied as 32, 32, 32 and 4. Bands the paint does not touch are
    // skipped, and getClippedImage refers to the canvas's pixels instead of copying them first.
    for (int y = bounds.getY(); y < bounds.getBottom(); y += band)
    {
        const juce::Rectangle<int> r (bounds.getX(), y, bounds.getWidth(), std::min (band, bounds.getBottom() - y));
        if (g.clipRegionIntersects (r))
            g.drawImageAt (canvas.getClippedImage (r), r.getX(), r.getY());
    }
    return true;
}

// Compares exactly, unlike repaintMoved: the tolerance there decides whether a paint is worth
// asking for, while the canvas has to equal what plain drawing would show now. A field added to
// CircleLook that changes the drawing must be added here, or the canvas keeps the old picture.
bool StageView::CircleLook::operator== (const CircleLook& o) const
{
    return e.cx == o.e.cx && e.cy == o.e.cy && e.rx == o.e.rx && e.ry == o.e.ry && haze == o.haze && alpha == o.alpha && advice == o.advice && selected == o.selected && muted == o.muted && name == o.name && area == o.area;
}

void StageView::updateLooks()
{
    const auto& items = model.getItems();
    const auto& shown = model.getShownPair();
    const auto selected = selectedId();
    const auto plot = plotArea();
    looks.resize (items.size());
    // Resized rather than rebuilt, so that each line keeps its laid out text from one paint to the
    // next.
    nameLines.resize (items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        auto& look = looks[i];
        look.e = stagegeometry::ellipseOf (item, plot);
        look.area = stagegeometry::drawnArea (look.e, item.haze);
        look.haze = item.haze;
        look.alpha = item.alpha;
        // The test for an empty id matters because the pair's ids are empty when there is no
        // advice, and an item without an id would then match them.
        look.advice = item.id.isNotEmpty() && (item.id == shown.first || item.id == shown.second);
        look.selected = item.id.isNotEmpty() && item.id == selected;
        look.muted = props::readBool (item.track, ids::mute, false);
        look.name = item.track.getProperty (ids::name).toString();
    }
}

// Calls fill once per shape, from back to front. The order has to stay, as the shapes are
// translucent and overlap.
template <typename Fill>
void StageView::circleShapes (const CircleLook& look, float pixelScale, Fill&& fill)
{
    // The shapes in the order they are filled, each built as the framework's
    // ellipse calls build it.
    const auto& e = look.e;
    // scale multiplies the radii and grow then adds pixels on each side. With a radius of 40, a
    // scale of 1.22 gives 48.8 and a grow of 5 gives 45.
    const auto ellipse = [&e] (float grow, float scale = 1.0f)
    { return juce::Rectangle<float> (e.cx - (e.rx * scale + grow), e.cy - (e.ry * scale + grow),
                                     2.0f * (e.rx * scale + grow), 2.0f * (e.ry * scale + grow)); };
    const auto fillEllipse = [&fill] (juce::Rectangle<float> r, juce::Colour colour)
    {
        juce::Path path;
        path.addEllipse (r);
        fill (path, colour);
    };
    // A circle's outline is the ring between two circles, an oval's the
    // stroke of its ellipse.
    const auto drawEllipse = [&fill, pixelScale] (juce::Rectangle<float> r, float thickness, juce::Colour colour)
    {
        juce::Path path;
        if (r.getWidth() == r.getHeight())
        {
            // For a circle 80 wide and a line of 2, the two circles are 82 and 78 wide. They run
            // the same way round, so without the even-odd rule the inside would be filled as well.
            path.addEllipse (r.expanded (thickness * 0.5f));
            path.addEllipse (r.reduced (thickness * 0.5f));
            path.setUsingNonZeroWinding (false);
            fill (path, colour);
        }
        else
        {
            path.addEllipse (r);
            juce::Path stroke;
            // The pixel scale makes the stroke's curves finer when the view is shown enlarged.
            juce::PathStrokeType (thickness).createStrokedPath (stroke, path, {}, pixelScale);
            fill (stroke, colour);
        }
    };

    const auto base = palette::colour (look.selected ? palette::stageCircleSelected : palette::stageCircle);
    if (! look.muted)
    {
        // The largest ring comes first. At full haze they reach 1.66, 1.44 and 1.22 times the
        // radius, each at 0.07, and overlap towards the middle, where together they cover about
        // 0.2. Without haze or alpha none is filled.
        for (int k = 3; k >= 1 && look.haze * look.alpha > 0.0f; --k)
            fillEllipse (ellipse (0.0f, 1.0f + 0.22f * (float) k * look.haze), base.withAlpha (look.haze * 0.07f * look.alpha));
        // The alpha counts as at least 0.6, so a quiet track stays visible: at 0.3 an unselected
        // circle is filled at 0.1 x 0.6 = 0.06.
        fillEllipse (ellipse (0.0f), base.withAlpha ((look.selected ? 0.22f : 0.1f) * std::max (look.alpha, 0.6f)));
    }
    // Advice goes before mute and mute before selection. A muted track that is selected therefore
    // has the muted colour, and its selection shows in the thicker line.
    const auto outline = look.advice  ? colourOf (palette::stageAdvice)
                         : look.muted ? colourOf (palette::stageMuted)
                                      : base.withAlpha (look.selected ? 1.0f : std::max (look.alpha, 0.6f) * 0.55f);
    drawEllipse (ellipse (0.0f), look.advice || look.selected ? 2.0f : 1.4f, outline);
    if (look.advice)
        drawEllipse (ellipse (5.0f), 1.0f, palette::colour (palette::stageAdviceRing));
}

void StageView::paintName (juce::Graphics& g, const CircleLook& look, size_t index)
{
    const auto& e = look.e;
    const float nameAlpha = std::max (look.alpha, 0.6f);
    // The line object belongs to this index and lays its glyphs out again when the text or font
    // changes, as after a reordering of the tracks or when the name's size follows the circle.
    auto& line = nameLines[index];
    // From a vertical radius of 20 the name fits inside, in a box 18 high with 3 px free at each
    // side. Smaller circles carry it underneath in a box 120 wide, which does not depend on their
    // size.
    if (e.ry >= 20.0f)
    {
        g.setColour (colourOf (look.muted ? palette::stageNameMuted : look.selected ? palette::stageNameSelected
                                                                                    : palette::stageName,
                               nameAlpha));
        line.draw (g, look.name, uiFont (stagegeometry::nameFontHeight (e.ry), true),
                   juce::Rectangle<float> (e.cx - e.rx + 3.0f, e.cy - 9.0f, 2.0f * e.rx - 6.0f, 18.0f),
                   juce::Justification::centred, true);
    }
    else
    {
        g.setColour (colourOf (look.muted ? palette::stageNameMuted : palette::stageName, nameAlpha));
        line.draw (g, look.name, uiFont (12.0f, false), juce::Rectangle<float> (e.cx - 60.0f, e.cy + e.ry + 3.0f, 120.0f, 15.0f),
                   juce::Justification::centredTop, true);
    }
}

void StageView::paintSidePanel (juce::Graphics& g)
{
    const auto advice = adviceText (false);
    const auto cards = stagegeometry::sidePanelCards (panelArea().toFloat(), advice.isNotEmpty());

    // The selected track.
    if (! cards.selected.isEmpty() && g.clipRegionIntersects (cards.selected.getSmallestIntegerContainer()))
    {
        juce::Graphics::ScopedSaveState clipped (g);
        // Limits the drawing to the card and, after a partial repaint, keeps the many other small
        // areas out of the clip.
        g.reduceClipRegion (cards.selected.getSmallestIntegerContainer());
        const auto card = cards.selected;
        drawCard (g, card, colourOf (palette::stageCard), colourOf (palette::stageSelectedCardOutline));
        // The pieces below are cut from this rectangle from the top down, so their order in the
        // code is their order on the card.
        auto inside = card.reduced (16.0f, 14.0f);
        drawSectionHeading (g, inside, "SELECTED");
        const StageItem* item = nullptr;
        const auto selected = selectedId();
        if (selected.isNotEmpty())
            item = model.find (selected);
        if (item != nullptr)
        {
            g.setColour (colourOf (palette::stageSelectedName));
            g.setFont (uiFont (19.0f, true));
            g.drawText (item->track.getProperty (ids::name).toString(), inside.removeFromTop (26.0f),
                        juce::Justification::centredLeft, true);
            const juce::String labels[5] = { "Where you hear it", "Sound", "Level now", "Reverb haze", "Width" };
            // Labels, values and rows share one index: the order of selectedValues is the order of
            // the rows.
            const auto values = selectedValues (*item);
            const auto rows = stagegeometry::selectedCardRows (card);
            for (size_t i = 0; i < 5; ++i)
            {
                const auto row = rows[i];
                g.setColour (colourOf (palette::stageRowValue));
                g.setFont (uiFont (12.5f, true));
                // The value is measured so that the label gets the width left beside it, with a
                // gap. When space is short, the label is cut and the value is not.
                const float valueWidth = textWidth (uiFont (12.5f, true), values[i]) + 2.0f;
                textfit::drawText (g, values[i], row, juce::Justification::centredRight, false);
                g.setColour (colourOf (palette::stageRowLabel));
                g.setFont (uiFont (12.0f, false));
                g.drawText (translation::tr (labels[i]), row.withTrimmedRight (valueWidth + 6.0f),
                            juce::Justification::centredLeft, true);
            }
        }
        else
        {
            g.setColour (colourOf (palette::stagePrompt));
            g.setFont (uiFont (12.5f, false));
            textfit::drawFittedText (g, translation::tr ("Click a circle to choose a track."),
                                     inside.withHeight (std::min (inside.getHeight(), 40.0f)).toNearestInt(),
                                     juce::Justification::topLeft, 2, 1.0f);
        }
    }

    // The advice.
    if (! cards.advice.isEmpty() && g.clipRegionIntersects (cards.advice.getSmallestIntegerContainer()))
    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (cards.advice.getSmallestIntegerContainer());
        const auto card = cards.advice;
        drawCard (g, card, palette::colour (palette::stageAdviceCard), palette::colour (palette::stageAdviceCardOutline));
        auto inside = card.reduced (16.0f, 14.0f);
        const auto& shown = model.getShownPair();
        // Found again by the same ids as in adviceText, which gives a text only when both have an
        // item. The layout was asked for an advice card on the strength of that text.
        const auto* a = model.find (shown.first);
        const auto* b = model.find (shown.second);
        const auto title = translation::trf ("%1 and %2 sit in the same spot",
                                             { a->track.getProperty (ids::name).toString(), b->track.getProperty (ids::name).toString() });
        const auto titleFont = uiFont (13.0f, true);
        // Names too long for one line with the rest of the title take a
        // second line; only names longer than that are cut short.
        const bool twoLines = titleFont.getStringWidthFloat (title) > inside.getWidth() - 24.0f;
        auto titleRow = inside.removeFromTop (twoLines ? 36.0f : 20.0f);
        // Keeps the height of one line even when the title has two, so the triangle stands beside
        // the first. Its 18 px and a gap of 6 make up the 24 removed from the title below.
        const auto icon = titleRow.withHeight (20.0f).withWidth (18.0f);
        juce::Path triangle;
        const float tx = icon.getCentreX(), ty = icon.getCentreY();
        triangle.addTriangle (tx, ty - 6.5f, tx + 7.0f, ty + 6.5f, tx - 7.0f, ty + 6.5f);
        g.setColour (colourOf (palette::stageAdviceTitle));
        g.fillPath (triangle);
        titleRow.removeFromLeft (24.0f);
        g.setFont (titleFont);
        textfit::drawFittedText (g, title, titleRow.toNearestInt(), juce::Justification::centredLeft, twoLines ? 2 : 1, 1.0f);
        inside.removeFromTop (8.0f);
        g.setColour (colourOf (palette::stageAdviceText));
        g.setFont (uiFont (12.5f, false));
        textfit::drawFittedText (g, advice, inside.withHeight (std::min (inside.getHeight(), 76.0f)).toNearestInt(),
                                 juce::Justification::topLeft, 5, 1.0f);
    }

    // How to read it.
    if (! cards.reading.isEmpty() && g.clipRegionIntersects (cards.reading.getSmallestIntegerContainer()))
    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (cards.reading.getSmallestIntegerContainer());
        const auto card = cards.reading;
        drawCard (g, card, colourOf (palette::stageCard), colourOf (palette::stageCardOutlinePlain));
        auto inside = card.reduced (16.0f, 14.0f);
        drawSectionHeading (g, inside, "HOW TO READ IT");
        // A low card shows the rows that fit.
        for (int i = 0; i < 6 && inside.getHeight() >= 24.0f; ++i)
        {
            auto row = inside.removeFromTop (24.0f);
            const auto iconColumn = row.removeFromLeft (28.0f);
            // The icons are drawn in a box of 24 x 14, so half of each is taken from the column's
            // centre.
            drawReadingIcon (g, i, { iconColumn.getCentreX() - 12.0f, iconColumn.getCentreY() - 7.0f });
            row.removeFromLeft (8.0f);
            g.setColour (colourOf (palette::stageReadingText));
            g.setFont (uiFont (12.0f, false));
            g.drawText (translation::tr (readingTexts[i]), row, juce::Justification::centredLeft, true);
        }
    }
}

// --- Mouse and keys ----------------------------------------------------------

void StageView::mouseMove (const juce::MouseEvent& e)
{
    const bool over = stagegeometry::circleAt (model.getItems(), plotArea(), e.position) >= 0;
    setMouseCursor (over ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void StageView::mouseDown (const juce::MouseEvent& e)
{
    wake();
    // The circle under the mouse is looked up by index, so a waiting rebuild has to happen first:
    // after the lookup it would change what the index means and end the gesture begun here.
    if (rebuildUpdate.isPending())
        rebuildUpdate.flush();
    const auto plot = plotArea();
    const int index = stagegeometry::circleAt (model.getItems(), plot, e.position);
    model.startDrag (index, 0.0f);
    if (index < 0)
        return;
    const auto& item = model.getItems()[(size_t) index];
    selection.select (item.id);
    // How far from the circle's centre it was grabbed: pressed at 210 with the centre at 200, this
    // is 10. panForDrag is given it so that the circle need not jump to the pointer.
    grabOffset = e.position.x - stagegeometry::ellipseOf (item, plot).cx;
    // The drag starts from the track's own pan, so a press without any movement leaves the
    // circle's value as it was.
    model.setDragPan (stage::panOf (item.track));
    gesture.begin ("Pan", { item.track });
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void StageView::mouseDrag (const juce::MouseEvent& e)
{
    const int index = model.getDragIndex();
    // A gesture broken off during the drag is no longer active, so further movement is ignored
    // until the next press.
    if (index < 0 || ! gesture.isActive())
        return;
    setPan (index, stagegeometry::panForDrag (e.position.x, grabOffset, plotArea(), e.mods.isShiftDown()));
}

void StageView::mouseUp (const juce::MouseEvent& e)
{
    // Done even when the press hit no circle, which leaves the model without a drag in either
    // case.
    model.endDrag();
    gesture.end();
    // The cursor becomes the pointing hand or the arrow again, depending on what lies under the
    // mouse now.
    mouseMove (e);
}

void StageView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int index = stagegeometry::circleAt (model.getItems(), plotArea(), e.position);
    if (index < 0)
        return;
    // The framework reports a double click after the second mouseUp, so the gesture of the press
    // has ended and the reset needs one of its own around its change.
    gesture.begin ("Pan", { model.getItems()[(size_t) index].track });
    setPan (index, 0.0f);
    gesture.end();
}

void StageView::setPan (int index, float pan)
{
    const auto& items = model.getItems();
    if (index < 0 || index >= (int) items.size())
        return;
    // Rounded before it is stored, so the track, the drag and the shown circle all get the same
    // value.
    const double value = stagegeometry::roundPan (pan);
    gesture.setProperty (items[(size_t) index].track, ids::pan, value);
    model.setDragPan ((float) value);
    // The model is told directly as well, so the repaint asked for below already shows the new
    // place without waiting for a tick.
    model.setItemPan (index, (float) value);
    pictureDirty = true;
    repaint();
}

// Outside its own window, or without a handler, this returns false, and the key goes on to the
// parent component.
bool StageView::keyPressed (const juce::KeyPress& key) { return inWindow && onKey && onKey (key); }
