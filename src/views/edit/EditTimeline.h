#pragma once

#include "model/Automation.h"
#include "model/Grid.h"
#include "ui/Gesture.h"
#include "views/edit/EditMouse.h"
#include "views/edit/EditView.h"
#include "views/edit/PieceMarks.h"

// The ruler and the lanes of the Edit page. It keeps no state of its own
// beyond the current mouse drag: every paint reads the page's lanes, zoom,
// selections and range and the session's pieces and grid anew.
class EditView::Timeline : public juce::Component
{
public:
    enum DragMode
    {
        none = 0,
        scrubPlayhead,
        rulerPressed,
        selectRange,
        piecePressed,
        movePiece,
        trimStart,
        trimEnd,
        moveFadeIn,
        moveFadeOut,
        movePoint,
        rangeLinePressed,
        moveRangeLine
    };

    explicit Timeline (EditView& owner);
    ~Timeline() override;

    // The lane under y; -1 over the ruler or below the last lane.
    int laneAt (int y) const;
    float fadeHandleX (const Piece& piece, bool fadeIn) const;
    bool isPieceDrag() const noexcept { return dragMode >= movePiece && dragMode <= moveFadeOut; }

    // What lies under the mouse, and snapping for the drag under way.
    editmouse::PieceHit hitTestPiece (int x, int y) const;
    double snapTime (double t, bool allowed) const;
    double snapToEdges (double t) const;
    // The point of the lane's current line within 7 pixels of (x, y), or -1.
    int pointAt (const Lane& lane, juce::Rectangle<int> laneBounds, int x, int y) const;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // Another look may draw text in other fonts: the headers' pictures go.
    void lookAndFeelChanged() override { headers.clear(); }

private:
    friend struct EditViewTestAccess;

    EditView& owner;
    DragMode dragMode = none;
    GridSettings gridAtPress;
    juce::String dragTrackId;
    int dragPieceIndex = -1;
    Piece pieceAtPress;
    double timeAtPress = 0.0;
    bool dragChanged = false;
    std::vector<double> snapTimes;
    double snapGuide = -1.0;
    double rangeAnchor = 0.0;
    juce::String lineTrackId;
    std::vector<AutomationPoint> pointsAtPress;
    double lineBaseValue = 0.0;
    int dragPointIndex = -1;
    // The dragged piece or point as last written (or as pressed): each drag
    // event finds it again in the session as it is now.
    Piece pieceWritten;
    AutomationPoint pointWritten;
    double pointTimeAtPress = 0.0;
    double rangeLineHeight = 0.0;
    double rangeLineTime = 0.0;
    juce::String dragValueText;

    // What every lane of one paint shares.
    struct LanePaint
    {
        editgeometry::View view;
        editgeometry::RulerStep step;
        GridSettings grid;
        juce::Rectangle<int> clip; // the area being repainted
        int laneCount = 0;
        double songEnd = 0.0;
    };

    void paintRuler (juce::Graphics& g, const LanePaint& shared);
    void paintBarRuler (juce::Graphics& g, const LanePaint& shared);
    void paintLane (juce::Graphics& g, int index, juce::Rectangle<int> area, const LanePaint& shared);
    // What a lane's header shows: its picture is drawn again only when this
    // changes, as text and rounded buttons cost many times the pixels they cover.
    struct HeaderLook
    {
        juce::String name, state, lines;
        int stateKind = -1; // 0 loading, 1 failed, 2 the clip's summary, -1 none
        bool selected = false, mute = false, solo = false;

        bool operator== (const HeaderLook& o) const
        {
            return stateKind == o.stateKind && selected == o.selected && mute == o.mute && solo == o.solo && name == o.name && state == o.state && lines == o.lines;
        }
    };
    HeaderLook headerLook (const Lane& lane) const;
    // The header with its top left at (x, y), drawn with paths and text.
    void paintHeader (juce::Graphics& g, const HeaderLook& look, int x, int y);
    struct HeaderPicture
    {
        juce::String laneId;
        HeaderLook look;
        juce::Image image;
    };
    std::vector<HeaderPicture> headers; // of the lanes on screen
    // The header from its picture, made when the look changed.
    void paintHeaderPicture (juce::Graphics& g, const Lane& lane, int x, int y);
    void dropHiddenHeaders();
    void paintHeaderButton (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& letter, bool on,
                            juce::uint32 onColour);
    // Each line drawn is added to the ground when one is given.
    void paintGridLines (juce::Graphics& g, juce::Rectangle<int> body, const LanePaint& shared, piecemarks::Ground* ground);
    // On the ground given, the pieces' translucent bodies go on the page
    // as opaque colours (drawn on anything else, pass none).
    void paintPieces (juce::Graphics& g, const Lane& lane, juce::Rectangle<int> area, const LanePaint& shared,
                      const piecemarks::Ground* ground = nullptr);
    // A piece's rounded frame, or a plain one when it is too narrow for
    // corners, laid on the strip.
    void paintFrame (juce::Rectangle<float> r, bool selected, float alpha);
    // A piece in the area being painted, at its place in the lane.
    struct Drawn
    {
        Piece piece;
        juce::Rectangle<float> r;
        juce::Range<float> edges;       // x of its start and end
        juce::Range<int> open, columns; // columns filled on the page at once; waveform columns
        bool selected;
        int index;
    };
    // The layers of the pieces drawn, laid on the strip in turn: the
    // waveform's columns, then the fades and handles.
    void paintWaveform (const WaveformPeaks& peaks, const std::vector<Drawn>& drawn, const editgeometry::View& view,
                        int laneY, juce::Colour colour);
    void paintFades (const editgeometry::View& view, const std::vector<Drawn>& drawn);
    // A dot of the lines in this colour and size, drawn once.
    struct Dot
    {
        juce::uint32 colour;
        float radius;
        juce::Image image;
        piecemarks::Sprite sprite;
    };
    const Dot& dot (juce::uint32 colour, float radius);
    void paintDragLabel (juce::Graphics& g, const Piece& piece, float x0, float x1, int laneY);
    // The automation line of the current lane mode over a lane body.
    void paintLineLane (juce::Graphics& g, const Lane& lane, juce::Rectangle<int> laneBounds,
                        juce::Rectangle<int> body, const LanePaint& shared);
    // Lines' tiles are kept for the lanes on screen in a line mode only.
    void dropHiddenLineTiles();
    std::vector<juce::String> tiledLanes; // lanes whose line has tiles

    // The line modes' part of the mouse: a press in a lane body after its
    // track was selected, drags of points and ranges, and a double click.
    void lineMouseDown (const juce::MouseEvent& e, int laneIndex);
    void lineMouseDrag (const juce::MouseEvent& e);
    void lineMouseDoubleClick (const juce::MouseEvent& e);

    // Pieces mode: one event of a move, trim or fade drag, and the overlaps
    // settled at its release.
    void dragPiece (const juce::MouseEvent& e);
    void settleOverlaps();
    // The dragged piece's index in the lane's pieces now, -1 when it is gone.
    int findDraggedPiece (const PieceList& pieces) const;
    // The song changed under the drag: it stops where it is.
    void dragInterrupted();
    // The dragged point's index in the line now, -1 when it is gone.
    int findDraggedPoint (const std::vector<AutomationPoint>& points) const;
    // Writes the line in the gesture's step and remembers the dragged point as written.
    bool writeDraggedLine (Lane& lane, const std::vector<AutomationPoint>& points, int pointIndex);

    // The one held piece or line drag that writes the session.
    Gesture gesture;
    std::vector<Dot> dots;
    // The images pieces are drawn from, and the strip a lane's pieces are laid on.
    piecemarks::Cache marks;
    piecemarks::Strip strip;
    bool bodiesOnGround = true; // off, dimmed bodies blend on the page pixel by pixel

    void updateCursor (int x, int y);
    editmouse::Snapping snapping() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Timeline)
};
