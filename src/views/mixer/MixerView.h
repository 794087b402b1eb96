#pragma once

#include "model/Session.h"
#include "ui/CoalescedUpdate.h"
#include "ui/EngineView.h"
#include "ui/RestingTick.h"
#include "ui/Translation.h"
#include "views/mixer/ChannelStrip.h"
#include "views/mixer/MasterStrip.h"
#include "views/mixer/MixerLayout.h"
#include "views/mixer/ReturnStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class MixerController;
class TrackSelection;

// The Mixer page: a strip per track and bus in session order, side by side in
// a scrolling row, and at the right the delay, reverb and master strips. The
// row follows the session tree, rebuilt once per burst of changes; only the
// strips in view are made, so a song of many tracks costs no more than a few.
// One 33 ms timer feeds every meter of the page. Another song clears what the
// page showed of the old one at once.
class MixerView : public juce::Component,
                  private juce::ValueTree::Listener,
                  private Session::SongListener,
                  private juce::ChangeListener,
                  private juce::Timer
{
public:
    MixerView (Session& session, MixerController& controller, EngineView& engine, TrackSelection& selection);
    ~MixerView() override;

    // Called with the master strip's "Match loudness for streaming..." button.
    std::function<void (juce::Component& button)> onMatchLoudness;
    std::function<void()> onGenrePreset;

    // Starts the meter timer again while the page is shown. The main window
    // calls it while the song plays; the page calls it on every change it
    // hears of and on every press on it.
    void wake();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override { wake(); }
    void parentHierarchyChanged() override { wake(); }
    void mouseDown (const juce::MouseEvent&) override { wake(); }

private:
    friend struct MixerViewTestAccess;

    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void songReplaced() override;
    void timerCallback() override;

    // Reads the session's children again, then lays the row out.
    void rebuildStrips();
    // Places the row, then shows the strips in view.
    void layoutStrips();
    // Makes the strips in view that are missing, keeping those whose node is
    // still in view; the others end now or, when endAtOnce is false, on the
    // next turn of the message loop.
    void showStrips (bool endAtOnce);
    void viewMoved();
    void endRetired();
    ChannelStrip* findStrip (const juce::String& trackId) const;
    // The meter feed of one timer tick.
    void feedMeters();
    // Every meter of the page has fallen: a silent tick would change nothing.
    bool metersAtRest() const;
    void scrollToSelection();
    void structureChanged (const juce::ValueTree& parent);

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    juce::ValueTree sessionTree;

    // Tells the page when the visible part of the row moves.
    struct RowViewport : public juce::Viewport
    {
        std::function<void()> onMove;
        void visibleAreaChanged (const juce::Rectangle<int>&) override
        {
            if (onMove)
                onMove();
        }
    };

    RowViewport viewport;
    juce::Component content;
    // Every child of the session in order, where each strip goes, and the buses.
    std::vector<juce::ValueTree> row;
    mixerlayout::StripRow placed;
    juce::Array<juce::ValueTree> buses;
    // The strips in view, in session order; children of content.
    std::vector<std::unique_ptr<ChannelStrip>> strips;
    // Scrolled out of view, hidden until they end.
    std::vector<std::unique_ptr<ChannelStrip>> retired;
    bool layingOut = false;

    DelayStrip delayStrip;
    ReverbStrip reverbStrip;
    MasterStrip masterStrip;
    ScreenTextLabel dropHint;

    CoalescedUpdate rebuildLater { [this] (unsigned)
                                   { rebuildStrips(); } };
    CoalescedUpdate endRetiredLater { [this] (unsigned)
                                      { endRetired(); } };
    int rebuilds = 0;
    // Stopped and fallen for a second, the meter timer rests: a loudness
    // reset the audio thread takes a moment for still shows.
    static constexpr int meterTickMs = 33;
    static constexpr int quietTicksBeforeRest = 30;
    RestingTick meterRest { *this, meterTickMs, quietTicksBeforeRest };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerView)
};
