#pragma once

#include "model/Session.h"

#include "ui/CoalescedUpdate.h"
#include "ui/EngineView.h"
#include "ui/Gesture.h"
#include "ui/LanguageAware.h"
#include "ui/RestingTick.h"
#include "ui/Translation.h"
#include "views/stage/StageGeometry.h"
#include "views/stage/StageModel.h"
#include "views/stage/StageRaster.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class MixerController;
class TrackSelection;

// The mix as a stage seen from the front: every track a circle, left to
// right where it is heard, low to high by its sound, bigger when louder,
// wider when stereo, hazy with reverb. Two tracks in one spot become advice.
// Dragging a circle pans its track. The Stage page, and again the content of
// the stage window (inWindow: no pop-out button, keys go to onKey).
class StageView : public juce::Component,
                  private juce::ValueTree::Listener,
                  private Session::SongListener,
                  private juce::Timer,
                  private LanguageAware
{
public:
    StageView (Session& session, MixerController& controller, EngineView& engine, TrackSelection& selection,
               bool inWindow);
    ~StageView() override;

    static constexpr int tickMs = 33;

    std::function<void()> onPopOut;
    // Select the track and show its equaliser; without it the advice has no button.
    std::function<void (const juce::String& trackId)> onShowEqualiser;
    // Inside a window only: the key was used.
    std::function<bool (const juce::KeyPress& key)> onKey;

    // The main window's tick: playback, recording, a count-in or a moved
    // playhead start the resting tick again.
    void transportTick();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void songReplaced() override;
    void songChanged();
    void valueTreeRedirected (juce::ValueTree&) override;
    void timerCallback() override;
    void retext() override;

    void rebuildItems();
    // One tick: the model moves, the picture repaints only when it changed
    // (then true).
    bool tick();
    void updateTimer();
    // Starts the tick again after a rest.
    void wake();
    void updateAdvicePanel();
    void setPan (int index, float pan);
    juce::String adviceText (bool longForm) const;

    juce::Rectangle<float> stageArea() const;
    juce::Rectangle<float> plotArea() const;
    juce::Rectangle<int> panelArea() const;
    juce::String selectedId() const;

    static void paintStageCard (juce::Graphics&, juce::Rectangle<float> stage);
    // The background, the stage card, its grid and labels: what never moves.
    void paintBackdrop (juce::Graphics&);
    void paintPill (juce::Graphics&, bool playing) const;
    void paintEmpty (juce::Graphics&) const;
    // Below the hint line and the side panel: the backdrop, the pill and the
    // circles, drawn with the framework's calls at any pixel scale, or from
    // the canvas at one physical pixel per pixel. False when there is no
    // room to draw.
    bool paintPlainly (juce::Graphics&, float scale);
    bool paintFromCanvas (juce::Graphics&);
    void paintSidePanel (juce::Graphics&);
    juce::Rectangle<float> pillArea (bool playing) const;

    // Everything a circle's pixels follow from.
    struct CircleLook
    {
        stagegeometry::Ellipse e;
        float haze = 0.0f, alpha = 0.0f;
        bool advice = false, selected = false, muted = false;
        juce::String name;
        juce::Rectangle<int> area;
        bool operator== (const CircleLook&) const;
    };
    // Fills looks: one for each item, in the items' order.
    void updateLooks();
    // Hands each shape of the circle to fill (a path and its colour) in the
    // order they are filled; outlines are flattened for this pixel scale.
    template <typename Fill>
    static void circleShapes (const CircleLook&, float pixelScale, Fill&& fill);
    // The name of the item at index, with its layout kept in nameLines.
    void paintName (juce::Graphics&, const CircleLook&, size_t index);
    // The selected card's values, top row first.
    std::array<juce::String, 5> selectedValues (const StageItem&) const;

    // What a circle shows (its ellipse, haze and alpha), to tell a tick that
    // moved it from one that did not.
    using ItemPicture = std::array<float, 7>;
    // Half a pixel, or half a level of 255: a circle is drawn again once it
    // moved that far (and exactly where it is when the tick rests).
    static constexpr float pictureTolerance = 0.5f;
    static ItemPicture pictureOf (const stagegeometry::Ellipse&, const StageItem&);
    // Repaints each circle whose picture moved by more than the tolerance
    // since it was drawn, where it was and where it is; true when one did.
    bool repaintMoved (float tolerance);

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    juce::ValueTree sessionTree;
    const bool inWindow;

    StageModel model;
    Gesture gesture;
    float grabOffset = 0.0f;

    juce::Label titleLabel;
    ScreenTextLabel legendLabel;
    juce::TextButton popOutButton { "Pop out" };
    juce::TextButton eqButton;
    juce::String eqTargetId;
    juce::Rectangle<int> adviceCardArea;

    CoalescedUpdate rebuildUpdate;
    // What never moves, drawn once per size, language and pixel scale.
    juce::Image backdrop;
    float backdropScale = 0.0f;
    bool backdropValid = false;
    // At one physical pixel per pixel the backdrop, the pill and the circles
    // with their names are kept in the canvas between paints and drawn again
    // only where a circle or the pill changed; the circles' shapes are filled
    // there by the filler, pixel for pixel as the framework fills them.
    juce::Image canvas, canvasBackdrop;
    // The circles as the canvas shows them, and as this paint draws them
    // (kept, not made again each paint).
    std::vector<CircleLook> canvasLooks, looks;
    std::vector<stageraster::TextLine> nameLines;
    bool canvasPlaying = false;
    bool canvasValid = false;
    stageraster::ShapeFiller filler;
    stageraster::SpanClip spanClip;
    // Tests draw the plain way to compare.
    bool plainDrawing = false;
    // What the repaints asked for show: each circle and the area it covers,
    // and what is drawn once for all of them. A change of a track's settings
    // or a language change repaints everything at the next tick.
    struct DrawnItem
    {
        ItemPicture picture {};
        juce::Rectangle<int> area;
    };
    std::vector<DrawnItem> drawnItems;
    stage::IdPair drawnPair;
    juce::String drawnSelected, drawnAdvice;
    bool drawnPlaying = false;
    std::array<juce::String, 5> drawnValues;
    bool pictureDirty = true;
    // Stopped, settled ticks in a row: after 3 s of them (longer than the
    // advice takes to come or go) the timer rests until something changes.
    static constexpr int quietTicksBeforeRest = 90;
    RestingTick tickRest { *this, tickMs, quietTicksBeforeRest };
    double restingPosition = 0.0;

    // Hears the selection change (the language hook is the view's own
    // change listener).
    struct SelectionFollower : juce::ChangeListener
    {
        explicit SelectionFollower (StageView& v)
            : view (v)
        {
        }
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            view.repaint();
            view.wake();
        }
        StageView& view;
    } selectionFollower { *this };

    // Hears the view or any of its parents shown or hidden, and a new window
    // under it: the timer runs only while the view is showing.
    struct ShowingWatcher : juce::ComponentMovementWatcher
    {
        explicit ShowingWatcher (StageView& v)
            : juce::ComponentMovementWatcher (&v)
            , view (v)
        {
        }
        void componentMovedOrResized (bool, bool) override {}
        void componentPeerChanged() override { view.updateTimer(); }
        void componentVisibilityChanged() override { view.updateTimer(); }
        StageView& view;
    } showingWatcher { *this };

    friend struct StageTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageView)
};
