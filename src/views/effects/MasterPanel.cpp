/*
 * Shows the master's effects as a chain list on the left and one of four pages on the right.
 * Selecting a row goes to showPage, which flips the pages' visibility and wakes the live displays.
 * A property change on the session tree rebuilds the rows' texts and states. The panel's tick
 * feeds the multiband page and wakes the curve, the multiband view and the correlation meter,
 * whose timer goes to rest by itself when there is no signal.
 */
#include "views/effects/MasterPanel.h"

#include "model/EffectReaders.h"
#include "model/Identifiers.h"
#include "ui/EngineView.h"
#include "ui/Meters.h"
#include "ui/Palette.h"
#include "ui/RestingTick.h"
#include "ui/Toolkit.h"
#include "views/effects/SectionKnobs.h"

#include <algorithm>
#include <cmath>

// Static, so a panel built later opens on the page that was last shown.
int MasterPanel::shownPage = 0;

namespace masterpanel
{
// A correlation lies between -1 and +1, so values above 1.5 mean no signal, and 2 is what gets
// stored for it. The negated test sends a NaN the same way. The first reading after silence is
// taken over at once; later ones close 35 % of the distance per tick: from 0 towards 1 it goes
// 0.35, then about 0.58.
float followCorrelation (float shown, float measured) noexcept
{
    if (! (measured <= 1.5f))
        return 2.0f;
    if (shown > 1.5f)
        return measured;
    return shown + (measured - shown) * 0.35f;
}
} // namespace masterpanel

namespace
{
// The correlation of the final mix, beside the imager's knobs. Its timer runs
// while it is shown and the reading can still move; the panel's tick wakes it.
class PanelCorrelation : public juce::Component, private juce::Timer
{
public:
    explicit PanelCorrelation (EngineView& engine)
        : meter (engine)
    {
        meter.setTooltip ("Correlation of the final mix. +1 = mono. Between about +0.3 and +0.9 = healthy stereo. Near 0 = very "
                          "wide. Below 0 (red) = parts of the mix cancel each other out when it is played on one speaker, "
                          "such as a phone.");
        addAndMakeVisible (meter);
    }
    ~PanelCorrelation() override { readingRest.rest(); }

    static constexpr int tickMs = 33;

    void wake()
    {
        if (readingRest.isAwake() || ! visibleInWindow (*this))
            return;
        // Either there is a signal to follow, or an old reading is still shown and needs one more
        // step to clear. With neither, a step would change nothing.
        if (meter.engine.correlation() <= 1.5f || meter.value <= 1.5f)
            readingRest.wake();
    }

    void step()
    {
        const float next = masterpanel::followCorrelation (meter.value, meter.engine.correlation());
        // Smaller moves are stored but not painted, which saves repaints once the reading has
        // settled. A change to or from the no-signal value is at least 0.5 and so always painted.
        const bool moved = std::abs (next - meter.value) > 0.004f;
        meter.value = next;
        if (moved)
            meter.repaint();
        // No signal: the panel's tick wakes it when sound comes.
        readingRest.ticked (next <= 1.5f);
    }

    void resized() override { meter.setBounds (getLocalBounds()); }
    void visibilityChanged() override
    {
        // JUCE reports a change of this component's own flag here, not of a parent's.
        if (isVisible())
            wake();
        else
            readingRest.rest();
    }

    CorrelationMeter meter;

    bool running() const noexcept { return readingRest.isAwake(); }

private:
    void timerCallback() override
    {
        // Hiding the whole page leaves this component's own flag set, so each tick checks the real
        // visibility and stops the timer.
        if (! visibleInWindow (*this))
        {
            readingRest.rest();
            return;
        }
        step();
    }

    // Rests at the first tick without a signal.
    RestingTick readingRest { *this, tickMs, 1 };
};

void setUpPageTitle (juce::Label& title, const juce::String& text)
{
    title.setText (text, juce::dontSendNotification);
    title.setFont (uiFont (21.0f, true));
    title.setColour (juce::Label::textColourId, juce::Colour (palette::masterPageTitle));
    title.setBorderSize ({});
}

void setUpPageDescription (ScreenTextLabel& label, const juce::String& text)
{
    label.setSourceText (text);
    label.setFont (uiFont (12.5f, false));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::sectionDescription));
    label.setJustificationType (juce::Justification::centredLeft);
    // At full scale the label doesn't squeeze its text to make it fit.
    label.setMinimumHorizontalScale (1.0f);
    label.setBorderSize ({});
}

// The header row of a page: title, the switch centred in the next 56 px, a
// gap, the description.
void layOutHeader (juce::Rectangle<int> header, juce::Label& title, juce::Component& toggle, juce::Component& description)
{
    // With a header 500 px wide the title gets 0 to 150, the switch 150 to 206 and the description
    // 220 to 500. The minimums let a narrow header run out from the right; the switch keeps its 56
    // by 24 size even then.
    title.setBounds (header.removeFromLeft (std::min (header.getWidth(), 150)));
    const auto strip = header.removeFromLeft (std::min (header.getWidth(), 56));
    toggle.setBounds (juce::Rectangle<int> (56, 24).withCentre (strip.getCentre()));
    header.removeFromLeft (14);
    description.setBounds (header);
}
} // namespace

// ------------------------------------------------------------------- pages
MasterPanel::EqPage::EqPage (Session& s, EngineView& e)
    : onToggle (s.tree, ids::masterEqOn, s, "On", MasterEqSettings().on, juce::Colour (palette::masterPageOn))
    , section (Session::EqTarget { s.tree, true }, s, e, [&e] (int band)
               { return e.masterEqDynamicGain (band); })
{
    setUpPageTitle (title, "Equaliser");
    // Set before the sync, so the switch already has its text mode when it takes the tree's value.
    onToggle.showOnOffText = true;
    onToggle.syncFromTree();
    onToggle.setTooltip ("Master equaliser on / off (the same switch as EQ on the master strip)");
    setUpPageDescription (description, "On the master, small and wide changes (1 to 2 dB) are usually enough. Bigger ones are "
                                       "better made on the tracks.");
    // The casts give the braced list one common element type, which the loop needs.
    for (juce::Component* c : { (juce::Component*) &title, (juce::Component*) &onToggle, (juce::Component*) &description,
                                (juce::Component*) &section })
        addAndMakeVisible (*c);
}

void MasterPanel::EqPage::resized()
{
    auto area = getLocalBounds();
    layOutHeader (area.removeFromTop (std::min (area.getHeight(), 30)), title, onToggle, description);
    area.removeFromTop (8);
    section.setBounds (area);
}

MasterPanel::KnobPage::KnobPage (const juce::ValueTree& tree, Session& s, const juce::String& titleText,
                                 const juce::Identifier& onProperty, bool onDefault, const juce::String& descriptionText)
    : onToggle (tree, onProperty, s, "On", onDefault, juce::Colour (palette::masterPageOn))
{
    setUpPageTitle (title, titleText);
    onToggle.showOnOffText = true;
    onToggle.syncFromTree();
    setUpPageDescription (description, descriptionText);
    addAndMakeVisible (title);
    addAndMakeVisible (onToggle);
    addAndMakeVisible (description);
}

// Takes ownership and returns a plain pointer that stays valid as more knobs are added: a growing
// vector moves the unique_ptrs, not the knobs they own. Knobs appear from left to right in the
// order they were added.
ParamKnob* MasterPanel::KnobPage::addKnob (std::unique_ptr<ParamKnob> knob)
{
    knob->syncFromTree();
    addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
    return knobs.back().get();
}

void MasterPanel::KnobPage::resized()
{
    auto area = getLocalBounds();
    layOutHeader (area.removeFromTop (30), title, onToggle, description);
    area.removeFromTop (4);
    // Overrides the place layOutHeader has just given the description: on these pages it has a row
    // of its own under the title. Together with the gaps, the knobs start 66 px down.
    description.setBounds (area.removeFromTop (22));
    area.removeFromTop (10);
    // The side component's strip is cut off before the knobs are placed, so they share just the
    // width that is left.
    if (sideComponent != nullptr)
    {
        const auto strip = area.removeFromRight (std::min (area.getWidth(), sideWidth));
        sideComponent->setBounds (juce::Rectangle<int> (sideWidth, std::min (area.getHeight(), 48)).withCentre (strip.getCentre()));
        area.removeFromRight (20);
    }
    for (auto& knob : knobs)
    {
        // Each column is 96 px with 4 px free on both sides, so a knob is 88 px wide. When 50 px
        // remain the knob gets 42, and the ones after it get no width.
        const auto column = area.removeFromLeft (std::min (area.getWidth(), 96));
        knob->setBounds (column.getX() + 4, area.getY(), std::max (column.getWidth() - 8, 0), std::min (area.getHeight(), 110));
    }
}

// ------------------------------------------------------------------- panel
MasterPanel::MasterPanel (Session& s, EngineView& e)
    : LanguageAware (this)
    , sessionTree (s.tree)
    , multibandPage (s, e)
{
    chainList.setTitle ("Master");
    // Row numbers are page numbers, so the rows in refreshChain must keep the order showPage uses:
    // equaliser, multiband, imager, limiter.
    chainList.onSelect = [this] (int row)
    { showPage (row); };

    eqPage = std::make_unique<EqPage> (s, e);

    imagerPage = std::make_unique<KnobPage> (sessionTree, s, "Imager", ids::imagerOn, false,
                                             "Makes the whole mix wider or narrower. Check a wide mix at 0 % as well: it must "
                                             "still sound right in mono.");
    imagerPage->onToggle.setTooltip ("Stereo imager on / off: makes the whole mix wider or narrower. It comes before the limiter.");
    for (const auto& spec : sectionknobs::imager())
        imagerPage->addKnob (sectionknobs::make (sessionTree, s, spec));
    correlation = std::make_unique<PanelCorrelation> (e);
    // The panel keeps ownership; the page gets a pointer for its layout and becomes the parent
    // component.
    imagerPage->sideComponent = correlation.get();
    imagerPage->sideWidth = 220;
    imagerPage->addAndMakeVisible (*correlation);

    limiterPage = std::make_unique<KnobPage> (sessionTree, s, "Limiter", ids::limiterOn, false,
                                              "Keeps the output under the ceiling, so the mix can be made louder. How much it turns "
                                              "down shows on the master strip.");
    limiterPage->onToggle.setTooltip ("Limiter on / off: keeps the output under the ceiling, so the mix can be made louder");
    for (const auto& spec : sectionknobs::limiter())
        limiterPage->addKnob (sectionknobs::make (sessionTree, s, spec));

    addAndMakeVisible (chainList);
    addAndMakeVisible (*eqPage);
    addAndMakeVisible (multibandPage);
    addAndMakeVisible (*imagerPage);
    addAndMakeVisible (*limiterPage);
    // From here on changes reach refreshChain. The last call, showPage, uses all four pages and
    // the correlation, so it has to come after they are built.
    sessionTree.addListener (this);
    refreshChain();
    showPage (shownPage);
}

// The members go in reverse order: the correlation, the limiter, imager,
// multiband and equaliser pages, the chain list.
MasterPanel::~MasterPanel() { sessionTree.removeListener (this); }

// Out-of-range pages are clamped, so 5 opens the limiter. The timers are woken last because a
// display that isn't visible yet would not start.
void MasterPanel::showPage (int page)
{
    shownPage = std::clamp (page, 0, 3);
    eqPage->setVisible (shownPage == 0);
    multibandPage.setVisible (shownPage == 1);
    imagerPage->setVisible (shownPage == 2);
    limiterPage->setVisible (shownPage == 3);
    chainList.setSelected (shownPage);
    wakeTimers();
}

void MasterPanel::refreshChain()
{
    const auto eq = readMasterEq (sessionTree);
    // The high-pass changes the sound as soon as it is on, while the other bands also need a gain
    // beyond 0.005 dB. A low mid switched on at 0 dB therefore leaves the row at "No change yet";
    // at 1.5 dB the row counts as on.
    bool eqChanges = eq.bands[0].on;
    for (int b = 1; b < 5; ++b)
        eqChanges = eqChanges || (eq.bands[b].on && std::abs (eq.bands[b].gain) > 0.005f);
    const bool eqOn = eq.on && eqChanges;
    const auto imager = readImagerSettings (sessionTree);
    const auto limiter = readLimiterSettings (sessionTree);
    // The width is a factor, so 1.25 reads "Width 125 %"; the ceiling is shown with one decimal.
    std::vector<EffectChainList::Row> rows {
        { "Equaliser", eqOn ? juce::String() : translation::tr ("No change yet"), eqOn, true, false },
        { "Multiband", {}, readMultibandSettings (sessionTree).on, true, false },
        { "Imager", "Width " + juce::String (juce::roundToInt (imager.width * 100.0f)) + " %", imager.on, true, false },
        { "Limiter", "Ceiling " + juce::String (limiter.ceiling, 1) + " dB", limiter.on, true, false },
    };
    chainList.setRows (rows);
}

// The rows hold finished texts, some already translated, so a change of language has to build them
// again.
void MasterPanel::retext()
{
    LanguageAware::retext();
    refreshChain();
}

void MasterPanel::tick()
{
    multibandPage.tick();
    wakeTimers();
}

// Can be called at every tick: the correlation ignores it when it is already running or out of
// sight, and the two views start when their sound has moved on. The cast holds because the
// constructor stores a PanelCorrelation in this pointer.
void MasterPanel::wakeTimers()
{
    multibandPage.getView().wakeIfSoundArrived();
    eqPage->section.getCurve().wakeIfSoundArrived();
    static_cast<PanelCorrelation&> (*correlation).wake();
}

void MasterPanel::correlationTick() { static_cast<PanelCorrelation&> (*correlation).step(); }
bool MasterPanel::correlationRunning() const { return static_cast<const PanelCorrelation&> (*correlation).running(); }

void MasterPanel::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&)
{
    // The settings shown in the rows are read from the session's root tree, so changes inside its
    // child trees are passed over.
    if (changed == sessionTree)
        refreshChain();
}

void MasterPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (palette::editorDivider));
    // Stands 6 px into the 20 px gap that resized leaves between the list and the page.
    g.fillRect (chainList.getRight() + 6, 12, 1, std::max (getHeight() - 24, 0));
}

void MasterPanel::resized()
{
    auto area = getLocalBounds().reduced (12);
    chainList.setBounds (area.removeFromLeft (std::min (area.getWidth(), 250)));
    area.removeFromLeft (20);
    // All pages are placed, hidden ones too, so showPage needs no layout of its own.
    const auto pageArea = area;
    eqPage->setBounds (pageArea.withTrimmedTop (4));
    imagerPage->setBounds (pageArea.withTrimmedTop (4));
    limiterPage->setBounds (pageArea.withTrimmedTop (4));
    // Reaches past the shared area into the margins. In a panel 900 px wide the area runs from 282
    // to 888 and this page from 272 to 898, still clear of the divider at 268.
    multibandPage.setBounds (pageArea.expanded (10, 8));
}
