/*
 * Draws and edits the master's four-band compressor: free functions do the geometry and limits,
 * the panel lays out the parts, and a picture and four control columns show and change the
 * settings. The picture reads the settings from the session tree whenever it paints or tests the
 * pointer, and writes crossovers back through attachments, so the tree listener is what repaints
 * it after an edit. The panel's tick brings in the engine's reductions, while a separate timer
 * that rests in silence advances the spectrum. A drag runs from mouse down to mouse up as one
 * gesture, and the attachment may interrupt it in between.
 */
#include "views/effects/MultibandPanel.h"

#include "model/EffectReaders.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"
#include "views/effects/FrequencyPlot.h"
#include "views/effects/SectionKnobs.h"

#include <algorithm>
#include <cmath>

namespace multiband
{
float plotWidth (float w) noexcept { return std::max (w - 8.0f, 0.0f); }
// The 12 px taken off below the plot make room for the frequency labels, which paintGrid draws
// from H + 5.
float plotHeight (float h) noexcept { return std::max (std::max (h - 8.0f, 0.0f) - 12.0f, 0.0f); }

float xForFrequency (double hertz, float w) noexcept
{
    // Clamping first keeps zero and negative values away from the logarithm. 20000 / 20 is 1000,
    // so dividing by log 1000 gives 0 to 1 across the plot: with w 608 the plot is 600 wide, and
    // 200 Hz, a third of the way, lands at x 204.
    const double f = std::clamp (hertz, 20.0, 20000.0);
    return 4.0f + plotWidth (w) * (float) (std::log (f / 20.0) / std::log (1000.0));
}

double frequencyAtX (float x, float w) noexcept
{
    // The inverse of xForFrequency. The divisor is at least 1, so a view without width does not
    // divide by zero, and a pointer dragged past either edge gives 20 Hz or 20 kHz.
    const double t = std::clamp ((double) (x - 4.0f) / std::max (plotWidth (w), 1.0f), 0.0, 1.0);
    return 20.0 * std::pow (1000.0, t);
}

double crossoverValue (int index, double hertz, const float (&c)[3]) noexcept
{
    // With crossovers at 120, 1000 and 6000 Hz, the middle one may move between 180 and 4000 Hz,
    // so a drag to 5000 Hz gives 4000.
    double lower = 0.0, upper = 0.0;
    switch (std::clamp (index, 0, 2))
    {
        case 0:
            lower = 40.0;
            upper = c[1] / 1.5;
            break;
        case 1:
            lower = c[0] * 1.5;
            upper = c[2] / 1.5;
            break;
        default:
            lower = c[1] * 1.5;
            upper = 16000.0;
            break;
    }
    // Neighbours too close together can cross the limits: 1000 and 1500 Hz around the middle line
    // give a lower limit of 1500 and an upper of 1000. Raising the upper one matters because
    // std::clamp needs its limits in order.
    if (upper < lower)
        upper = lower;
    return std::round (std::clamp (hertz, lower, upper));
}

int crossoverAt (float x, float w, const float (&c)[3]) noexcept
{
    int best = -1;
    // The reach doubles as the first distance to beat, so a line exactly 7 px away is missed. The
    // strict comparison leaves a tie with the line found first: between lines at x 100 and 110, x
    // 105 picks the one at 100.
    float bestDistance = 7.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float d = std::abs (x - xForFrequency (c[i], w));
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

std::array<BandSpan, 4> bandSpans (const float (&c)[3], float w) noexcept
{
    std::array<BandSpan, 4> spans {};
    // Neighbouring bands share the same computed x, so their tints meet without a gap.
    // paintCrossovers relies on this too and takes its line positions from the right edges of the
    // first three spans.
    for (int b = 0; b < 4; ++b)
        spans[(size_t) b] = { b == 0 ? 4.0f : xForFrequency (c[b - 1], w), b == 3 ? plotWidth (w) + 4.0f : xForFrequency (c[b], w) };
    return spans;
}

float labelBoxX (float lineX, float w) noexcept
{
    // 26 is half the label's 52 px. With w 400 the right limit is 344: a line at x 390 would put
    // the label at 364 and gets 344, while a line at x 20 would put it at -6 and gets 4.
    const float x = lineX - 26.0f;
    return x < 4.0f ? 4.0f : std::min (x, plotWidth (w) + 4.0f - 52.0f);
}

juce::String crossoverLabel (double hertz)
{
    // The limits sit where rounding would add a digit. From 999.5 Hz whole hertz would read \"1000
    // Hz\", so kilohertz take over; from 9995 Hz two decimals would read \"10.00 kHz\", so one
    // decimal is used.
    if (hertz < 999.5)
        return juce::String (juce::roundToInt (hertz)) + " Hz";
    return juce::String (hertz / 1000.0, hertz < 9995.0 ? 2 : 1) + " kHz";
}

float fallReduction (float shown, float reduction) noexcept
{
    // The fall is counted in calls, not in time, so its speed follows the tick rate. From 6 dB
    // shown with 2 dB measured the steps are 5.2, 4.4, 3.6, 2.8 and then 2, the measured value
    // stopping the fall.
    if (shown - 0.8f > reduction)
        return std::max (shown - 0.8f, 0.0f);
    return std::max (reduction, 0.0f);
}

const char* bandName (int band) noexcept
{
    static const char* const names[4] = { "Low", "Low mid", "High mid", "High" };
    return names[std::clamp (band, 0, 3)];
}

juce::Colour bandColour (int band) noexcept { return juce::Colour (palette::multibandBandColours[std::clamp (band, 0, 3)]); }
} // namespace multiband

// --------------------------------------------------------------------- panel
MultibandPanel::MultibandPanel (Session& s, EngineView& e)
    : session (s)
    , engine (e)
    , onToggle (s.tree, ids::mbOn, s, "On", false, juce::Colour (palette::multibandOn))
{
    title.setText ("Multiband", juce::dontSendNotification);
    title.setFont (uiFont (21.0f, true));
    title.setBorderSize ({});
    addAndMakeVisible (title);

    onToggle.showOnOffText = true;
    onToggle.syncFromTree();
    onToggle.setTooltip ("Multiband compressor on / off (the same switch as MULTIBAND on the master strip)");
    addAndMakeVisible (onToggle);

    description.setSourceText ("Compresses the lows, low mids, high mids and highs of the whole mix each on their own.");
    description.setFont (uiFont (12.5f, false));
    description.setColour (juce::Label::textColourId, juce::Colour (palette::sectionDescription));
    description.setJustificationType (juce::Justification::centredLeft);
    description.setBorderSize ({});
    addAndMakeVisible (description);

    view = std::make_unique<BandView> (s, e);
    addAndMakeVisible (*view);
    for (int b = 0; b < 4; ++b)
    {
        bands[(size_t) b] = std::make_unique<BandControls> (s.tree, s, b);
        addAndMakeVisible (*bands[(size_t) b]);
    }
}

// BandView and BandControls are only declared where the panel's class is defined; here they are
// complete, as the unique_ptrs need in order to delete them.
MultibandPanel::~MultibandPanel() = default;

void MultibandPanel::tick()
{
    for (int b = 0; b < 4; ++b)
    {
        // One reading serves both displays, so the meter and the picture work from the same number
        // within a tick.
        const float r = engine.takeMultibandReduction (b);
        bands[(size_t) b]->meter.setReduction (r);
        view->showReduction (b, r);
    }
}

void MultibandPanel::resized()
{
    auto area = getLocalBounds().reduced (10, 8);
    auto header = area.removeFromTop (std::min (area.getHeight(), 30));
    title.setBounds (header.removeFromLeft (std::min (header.getWidth(), 150)));
    const auto toggleStrip = header.removeFromLeft (std::min (header.getWidth(), 56));
    onToggle.setBounds (juce::Rectangle<int> (56, 24).withCentre (toggleStrip.getCentre()));
    header.removeFromLeft (14);
    description.setBounds (header);
    area.removeFromTop (8);
    // The picture gets 38 % of the width, held between 320 and 520 px but no more than there is. A
    // panel 1000 px wide leaves 980 after the margins, so the picture takes 372 and the columns
    // share 598 after the gap.
    view->setBounds (area.removeFromLeft (std::min (area.getWidth(), std::clamp ((int) (area.getWidth() * 0.38), 320, 520))));
    area.removeFromLeft (10);
    const int m = area.getWidth();
    // 18 is the three 6 px gaps between four columns: 598 px gives columns of 145. The outer limit
    // of 0 covers widths under 18, where the sum goes negative.
    const int column = std::max (std::min (m, (m - 18) / 4), 0);
    for (int b = 0; b < 4; ++b)
    {
        if (b > 0)
            area.removeFromLeft (6);
        bands[(size_t) b]->setBounds (area.removeFromLeft (column));
    }
}

// ---------------------------------------------------------------------- view
namespace
{
PropertyAttachment crossoverAttachment (Session& session, int index)
{
    // The braced return builds the attachment directly in its place in the array, without a copy
    // or move. \"Move crossover\" names the drag's edit; the double-click passes a name of its
    // own.
    return { session, session.tree, ParamIds::multibandCrossover (index), multiband::defaultCrossovers[index], "Move crossover" };
}
} // namespace

MultibandPanel::BandView::BandView (Session& s, EngineView& e)
    : session (s)
    , engine (e)
    , sessionTree (s.tree)
    , crossovers { crossoverAttachment (s, 0), crossoverAttachment (s, 1), crossoverAttachment (s, 2) }
{
    setTooltip ("The master mix right now (grey, before the multiband compressor), split into four bands. Drag a white line "
                "to move where one band ends and the next one starts; double-click it for its default. The coloured bars "
                "hanging from the top show how much each band is being turned down.");
    setOpaque (true); // see frequencyplot::paintCardEdges
    sessionTree.addListener (this);
    // Starting from the present count means that sound written before the view existed does not
    // wake the timer; a later write does.
    analyser.setLastWriteCount (engine.masterAnalyser().writeCount.load (std::memory_order_acquire));
    for (auto& crossover : crossovers)
        crossover.onInterrupted = [this]
        {
            // An interrupted gesture must also end the drag here, or the line would stay
            // highlighted as if still held.
            dragIndex = -1;
            repaint();
        };
}

MultibandPanel::BandView::~BandView()
{
    // Both sources of callbacks are stopped before the members they use are destroyed.
    spectrumRest.rest();
    sessionTree.removeListener (this);
}

int MultibandPanel::BandView::crossoverAt (float x) const
{
    // The settings and width are read afresh, so the hit test matches the lines as the next paint
    // will place them, even after an undo or a resize.
    return multiband::crossoverAt (x, (float) getWidth(), readMultibandSettings (sessionTree).crossover);
}

double MultibandPanel::BandView::crossoverFor (int index, double hertz) const
{
    return multiband::crossoverValue (index, hertz, readMultibandSettings (sessionTree).crossover);
}

void MultibandPanel::BandView::setCrossover (int index, double hertz)
{
    // The index is limited before it picks an attachment, and the same limited index chooses the
    // neighbours. Nothing repaints here, since a changed value comes back through
    // valueTreePropertyChanged.
    const int i = std::clamp (index, 0, 2);
    crossovers[(size_t) i].setValueAsPartOfGesture (crossoverFor (i, hertz));
}

void MultibandPanel::BandView::showReduction (int band, float reduction)
{
    auto& shown = shownReduction[(size_t) band];
    const float next = multiband::fallReduction (shown, reduction);
    // The small threshold keeps a steady or silent band from repainting on each tick. A fall from
    // 3 to 2.2 dB passes it; 0 to 0 does not.
    const bool moved = std::abs (next - shown) > 0.01f;
    shown = next;
    if (moved)
        repaint();
}

// ------------------------------------------------------------------ spectrum
void MultibandPanel::BandView::wakeIfSoundArrived()
{
    // A view that cannot be seen is left asleep, since timerCallback would put it back to rest at
    // its first tick.
    if (spectrumRest.isAwake() || ! visibleInWindow (*this))
        return;
    // The second condition covers a view hidden while its spectrum was still falling: no new sound
    // may come, yet the curve has to finish its way down.
    if (engine.masterAnalyser().writeCount.load (std::memory_order_acquire) != analyser.getLastWriteCount() || ! analyser.isAtRest())
        spectrumRest.wake();
}

void MultibandPanel::BandView::visibilityChanged()
{
    // Checking at once spares a newly shown view the wait for the next panel tick. This callback
    // concerns the view's own flag; a hidden parent is noticed by timerCallback instead.
    if (isVisible())
        wakeIfSoundArrived();
    else
        spectrumRest.rest();
}

void MultibandPanel::BandView::timerCallback()
{
    if (! visibleInWindow (*this))
    {
        spectrumRest.rest();
        return;
    }
    // The time step given to the analyser, 1/30 s, goes with the 33 ms timer interval. If tickMs
    // changes, this must change with it or the curve moves at another speed.
    const bool changed = analyser.computeSpectrum (engine.masterAnalyser(), 1.0 / 30.0);
    if (changed)
        repaint();
    // Silent and settled: the panel's tick wakes it again.
    spectrumRest.ticked (changed);
}

void MultibandPanel::BandView::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&)
{
    // The listener also hears changes in the session's child trees. The crossovers are properties
    // of the root, so changes further down are passed over.
    if (changed == sessionTree)
        repaint();
}

// --------------------------------------------------------------------- mouse
void MultibandPanel::BandView::mouseMove (const juce::MouseEvent& e)
{
    const int h = crossoverAt (e.position.x);
    // Moving about within reach of the same line changes nothing, so the repaint is skipped.
    if (h == hoverIndex)
        return;
    hoverIndex = h;
    setMouseCursor (h >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void MultibandPanel::BandView::mouseExit (const juce::MouseEvent&)
{
    if (hoverIndex < 0)
        return;
    hoverIndex = -1;
    repaint();
}

void MultibandPanel::BandView::mouseDown (const juce::MouseEvent& e)
{
    // A press starts a gesture on the line it hits but writes no value; the first write comes with
    // mouseDrag. A press away from the lines leaves dragIndex at -1, and the drag that follows
    // does nothing.
    dragIndex = crossoverAt (e.position.x);
    if (dragIndex >= 0)
        crossovers[(size_t) dragIndex].beginGesture();
}

void MultibandPanel::BandView::mouseDrag (const juce::MouseEvent& e)
{
    // The gesture may have ended while the button is still down. Testing isActive keeps further
    // movement from writing outside it.
    if (dragIndex >= 0 && crossovers[(size_t) dragIndex].isActive())
        setCrossover (dragIndex, frequencyAtX (e.position.x));
}

void MultibandPanel::BandView::mouseUp (const juce::MouseEvent&)
{
    dragIndex = -1;
    // An interruption may already have cleared dragIndex, so the gestures of all three lines are
    // ended instead of relying on that index.
    for (auto& crossover : crossovers)
        crossover.endGesture();
    repaint();
}

void MultibandPanel::BandView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int i = crossoverAt (e.position.x);
    if (i < 0)
        return;
    // JUCE calls this after the second click's mouseUp, so the press's gesture is already closed.
    // The default still obeys the neighbours: with the first line at 900 Hz, the middle one resets
    // to 1350 Hz, not 1000.
    crossovers[(size_t) i].setValueAsCompleteGesture (crossoverFor (i, multiband::defaultCrossovers[i]), "Reset crossover");
}

// --------------------------------------------------------------------- paint
struct MultibandPanel::BandView::Frame
{
    float w = 0.0f;           // the view's width
    float W = 0.0f, H = 0.0f; // the plot's size
    MultibandSettings settings;
    std::array<multiband::BandSpan, 4> spans {};
};

void MultibandPanel::BandView::paint (juce::Graphics& g)
{
    Frame frame;
    frame.w = (float) getWidth();
    frame.W = multiband::plotWidth (frame.w);
    frame.H = multiband::plotHeight ((float) getHeight());
    // The settings are read once per paint, so the layers agree on where the bands lie.
    frame.settings = readMultibandSettings (sessionTree);
    frame.spans = multiband::bandSpans (frame.settings.crossover, frame.w);

    // An opaque component has to fill its whole area, and the rounded card leaves its corners
    // bare, so these are painted first.
    if (isOpaque())
        frequencyplot::paintCardEdges (g, getWidth(), getHeight(), cornerRadius);
    g.setColour (juce::Colour (palette::multibandView));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerRadius);
    paintGrid (g, frame);
    paintSpectrum (g, frame);
    paintBands (g, frame);
    paintCrossovers (g, frame);
    paintOffNotice (g, frame);
}

void MultibandPanel::BandView::paintGrid (juce::Graphics& g, const Frame& frame) const
{
    if (frame.H <= 0.0f)
        return;
    g.setColour (juce::Colour (palette::multibandGrid));
    // Rounding to a whole pixel keeps the one-pixel lines sharp; the labels below use the
    // unrounded position.
    for (const auto& line : frequencyplot::gridLines)
        g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (multiband::xForFrequency (line.hertz, frame.w)), 4.0f, 1.0f, frame.H));
    g.setColour (juce::Colour (palette::multibandGridLabel));
    g.setFont (uiFont (10.0f, false));
    for (const auto& line : frequencyplot::gridLines)
        if (line.label != nullptr)
            textfit::drawText (g, line.label, juce::Rectangle<float> (multiband::xForFrequency (line.hertz, frame.w) - 20.0f, frame.H + 5.0f, 40.0f, 12.0f),
                               juce::Justification::centred, false);
}

void MultibandPanel::BandView::paintSpectrum (juce::Graphics& g, const Frame& frame) const
{
    // The engine can report a rate of 0, which would give the curve no usable frequency scale;
    // 48000 stands in until there is a real one.
    const double fs = engine.sampleRate() > 0.0 ? engine.sampleRate() : 48000.0;
    const float w = frame.w;
    frequencyplot::paint (g, frequencyplot::shape (analyser, fs, 4.0f, frame.W, frame.H, [w] (float x)
                                                   { return multiband::frequencyAtX (x, w); }));
}

void MultibandPanel::BandView::paintBands (juce::Graphics& g, const Frame& frame) const
{
    const auto& s = frame.settings;
    const float H = frame.H;
    // One soloed band silences those not soloed, so this must be known before the first band is
    // drawn.
    bool soloing = false;
    for (const auto& band : s.bands)
        soloing = soloing || band.solo;
    g.setFont (uiFont (11.0f, false));
    for (int b = 0; b < 4; ++b)
    {
        const auto& band = s.bands[b];
        const float left = frame.spans[(size_t) b].left;
        const float right = frame.spans[(size_t) b].right;
        const bool audible = ! soloing || band.solo;
        // The tint and the name follow different tests. With one band soloed, the others lose both
        // the strong tint and the full name; a band merely switched off keeps its full name and
        // loses the tint.
        const bool active = s.on && band.on && audible;
        const auto colour = multiband::bandColour (b);
        g.setColour (colour.withAlpha (active ? palette::multibandActiveAlpha : palette::multibandInactiveAlpha));
        g.fillRect (juce::Rectangle<float> (left, 4.0f, right - left, H));
        const float r = shownReduction[(size_t) b];
        // Reductions up to 0.05 dB are left out, as they would show as 0.0 at one decimal.
        if (r > 0.05f)
        {
            g.setColour (colour.withAlpha (palette::multibandBarAlpha));
            // The bar fills the plot at 24 dB: 6 dB covers a quarter of the height, and 36 dB is
            // cut to the full height. A band narrower than the two 3 px insets gets a width of 0
            // instead of a negative one.
            g.fillRect (juce::Rectangle<float> (left + 3.0f, 4.0f, std::max (right - left - 6.0f, 0.0f), std::min (r / 24.0f, 1.0f) * H));
        }
        const float textWidth = std::max (right - left - 4.0f, 0.0f);
        g.setColour (colour.withAlpha ((juce::uint8) (audible ? 255 : 102)));
        g.drawText (multiband::bandName (b), juce::Rectangle<float> (left + 2.0f, H - 26.0f, textWidth, 14.0f),
                    juce::Justification::centred, true);
        if (r > 0.05f)
        {
            g.setColour (juce::Colour (palette::multibandReductionText));
            g.drawText ("-" + juce::String (r, 1) + " dB", juce::Rectangle<float> (left + 2.0f, H - 12.0f, textWidth, 16.0f),
                        juce::Justification::centred, true);
        }
    }
}

// The lines and their labels.
void MultibandPanel::BandView::paintCrossovers (juce::Graphics& g, const Frame& frame) const
{
    const auto white = juce::Colour (palette::white);
    for (int i = 0; i < 3; ++i)
    {
        // During a drag the held line alone is highlighted, even when the pointer passes over
        // another one.
        const bool hot = i == dragIndex || (dragIndex < 0 && i == hoverIndex);
        const float cx = frame.spans[(size_t) i].right;
        const float half = hot ? 1.0f : 0.75f;
        g.setColour (white.withAlpha (hot ? palette::crossoverHotAlpha : palette::crossoverAlpha));
        g.fillRect (juce::Rectangle<float> (cx - half, 4.0f, 2.0f * half, frame.H));
        const juce::Rectangle<float> box (multiband::labelBoxX (cx, frame.w), 7.0f, 52.0f, 15.0f);
        g.setColour (juce::Colour (palette::multibandLabelBox));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (white.withAlpha ((juce::uint8) (hot ? 255 : 204)));
        g.setFont (uiFont (10.5f, false));
        textfit::drawText (g, multiband::crossoverLabel (frame.settings.crossover[i]), box, juce::Justification::centred, false);
    }
}

void MultibandPanel::BandView::paintOffNotice (juce::Graphics& g, const Frame& frame) const
{
    if (frame.settings.on)
        return;
    g.setColour (juce::Colour (palette::multibandOffText));
    g.setFont (uiFont (13.0f, false));
    // Taking 34 px off the height ends the notice's box at H - 30, just above the band names,
    // which start at H - 26.
    textfit::drawText (g, translation::tr ("Multiband compressor is off"), juce::Rectangle<float> (4.0f, 4.0f, frame.W, std::max (frame.H - 34.0f, 0.0f)),
                       juce::Justification::centred, false);
}

// ------------------------------------------------------------- band columns
MultibandPanel::BandControls::BandControls (const juce::ValueTree& tree, Session& s, int b)
    : band (b)
    , onToggle (tree, ParamIds::multibandBand (b)[ParamIds::mbBandOn], s, multiband::bandName (b), true, multiband::bandColour (b))
    , soloToggle (tree, ParamIds::multibandBand (b)[ParamIds::mbBandSolo], s, "S", false, juce::Colour (palette::multibandSolo))
    , meter ("How many dB this band is being turned down right now")
{
    onToggle.setTooltip (juce::String (multiband::bandName (b)) + " band on / off. Off: this band passes through untouched.");
    soloToggle.setTooltip ("Solo: hear only this band (and any other soloed band), to find what needs compressing. Switch it off "
                           "again afterwards: it also applies to an exported file.");
    addAndMakeVisible (onToggle);
    addAndMakeVisible (soloToggle);
    const auto specs = sectionknobs::multibandBand (b);
    // The order must match that of the specs, since each knob is built from the spec with the same
    // index; swapping two entries would put a control in the wrong place.
    std::unique_ptr<ParamKnob>* knobs[5] = { &threshold, &ratio, &gain, &attack, &release };
    for (size_t i = 0; i < 5; ++i)
    {
        *knobs[i] = sectionknobs::make (tree, s, specs[i]);
        addAndMakeVisible (**knobs[i]);
    }
    addAndMakeVisible (meter);
}

void MultibandPanel::BandControls::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (palette::multibandColumn));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (multiband::bandColour (band));
    // The strip along the top repeats the band's colour from the picture, which ties the column to
    // its part of the plot.
    g.fillRoundedRectangle (juce::Rectangle<float> (6.0f, 0.0f, (float) std::max (getWidth() - 12, 0), 3.0f), 1.5f);
}

void MultibandPanel::BandControls::resized()
{
    auto inner = getLocalBounds().reduced (5, 6);
    auto top = inner.removeFromTop (std::min (22, inner.getHeight()));
    // The solo switch takes its 24 px first, so in a narrow column it is the on switch that
    // shrinks.
    soloToggle.setBounds (top.removeFromRight (std::min (top.getWidth(), 24)));
    top.removeFromRight (4);
    onToggle.setBounds (top);
    inner.removeFromTop (4);
    // The rest splits into two rows of three cells, with the meter in the last one. A column 145
    // px wide and 200 high leaves 135 by 162, so the cells are 45 by 81. Gain and the meter take
    // what remains of their rows, including pixels lost in the division by 3.
    auto first = inner.removeFromTop (inner.getHeight() / 2);
    auto second = inner;
    const int column = inner.getWidth() / 3;
    threshold->setBounds (first.removeFromLeft (column));
    ratio->setBounds (first.removeFromLeft (column));
    gain->setBounds (first);
    attack->setBounds (second.removeFromLeft (column));
    release->setBounds (second.removeFromLeft (column));
    meter.setBounds (second.reduced (4, 0));
}
