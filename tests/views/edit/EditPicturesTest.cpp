#include "EditFixture.h"

#include "ui/Palette.h"
#include "views/edit/PieceMarks.h"

using testing_support::coloursNear;
using testing_support::countInk;
using testing_support::pumpPendingMessages;
using testing_support::settleMessages;

namespace
{
juce::Colour col (juce::uint32 argb) { return juce::Colour (argb); }

// c drawn with alpha a (0..255) over an opaque ground.
juce::Colour over (juce::uint32 ground, juce::uint32 c, int a)
{
    return col (ground).interpolatedWith (col (c).withAlpha (1.0f), (float) a / 255.0f);
}

// The page's top-left is (0, 0); the timeline starts at (16, 60).
constexpr int timelineX = 16, timelineY = 60;

::testing::AssertionResult pixelIs (const juce::Image& image, const char* where, int x, int y, juce::Colour expected)
{
    auto result = coloursNear (image.getPixelAt (x, y), expected, 3);
    if (! result)
        result << " at " << where << " (" << x << ", " << y << ")";
    return result;
}

int inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ground)
{
    return countInk (image, area, [ground] (juce::Colour c)
                     { return ! coloursNear (c, ground, 12); });
}

// Holds the view's one pool thread, so peaks wait.
struct PaintGateJob : juce::ThreadPoolJob
{
    PaintGateJob()
        : juce::ThreadPoolJob ("gate")
    {
    }
    JobStatus runJob() override
    {
        while (! open && ! shouldExit())
            juce::Thread::sleep (1);
        return jobHasFinished;
    }
    std::atomic<bool> open { false };
};
} // namespace

class EditPictures : public EditFixture
{
public:
    juce::Image snapshot()
    {
        pumpPendingMessages();
        return view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
    }

    // Three loaded tracks: the first selected, with two edited pieces and
    // fades; the second mono and whole; the third muted and soloed.
    void threeTracks()
    {
        openDevice();
        show();
        view->stopTimer();
        vocal = addTrack ("Vocal", writeWav ("vocal", 12.0, 2, 0.9f));
        backing = addTrack ("Backing", writeWav ("backing", 8.0, 1, 0.9f));
        drums = addTrack ("Drums", writeWav ("drums", 10.0, 2, 0.9f));
        ASSERT_TRUE (waitForPeaks());
        PieceList pieces { Piece { 0.5, 0.5, 3.0, 0.8, 0.6 }, Piece { 5.0, 5.0, 4.0, 0.0, 1.0 } };
        writePiecesAsTheView (vocal, pieces, "Move piece");
        drums.setProperty (ids::mute, true, nullptr);
        drums.setProperty (ids::solo, true, nullptr);
        selection.select (Session::getTrackId (vocal));
        settleMessages();
        view->timerCallback(); // fits the 12-second song
    }

    float xAt (double seconds) const { return editgeometry::timeToX (view->geometry(), seconds); }

    // A lane's pieces as plain paths and fills, each piece's frame and centre
    // line in turn, then the waveform, then the fades and handles.
    void paintPlainPieces (juce::Graphics& g, const EditView::Lane& lane, int y, juce::Rectangle<int> clip)
    {
        const auto v = view->geometry();
        const auto& pieces = view->lanePieces (lane);
        const bool laneSelected = lane.id == selection.selectedId;
        const auto wave = palette::colour (laneSelected ? palette::accent : palette::waveform);
        const piecemarks::FadeStyle fadeStyle { palette::withAlpha (palette::black, 0x4c), palette::withAlpha (palette::white, 0xa6), 1.2f };
        const auto isSelected = [&] (size_t i)
        { return (int) i == in().selectedPieceIndex && lane.id == in().selectedPieceTrack; };
        const auto rectOf = [&] (const Piece& p)
        { return editgeometry::pieceRect (editgeometry::timeToX (v, p.start), editgeometry::timeToX (v, p.end()), y); };
        std::vector<juce::Rectangle<float>> columns;
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            const auto& p = pieces[i];
            const auto r = rectOf (p);
            const auto body = isSelected (i) ? palette::colour (palette::accent).withAlpha (0.12f) : palette::colour (palette::pieceBody);
            const auto outline = palette::colour (isSelected (i) ? palette::accent : palette::outline);
            const int t = isSelected (i) ? 2 : 1;
            if (r.getWidth() >= 14.0f)
                piecemarks::drawFramePaths (g, r, { body.getARGB(), outline.getARGB(), (float) t });
            else
            {
                auto whole = r.toNearestInt();
                g.setColour (body);
                g.fillRect (whole);
                g.setColour (outline);
                g.fillRect (whole.removeFromTop (t));
                g.fillRect (whole.removeFromBottom (t));
                g.fillRect (whole.removeFromLeft (t));
                g.fillRect (whole.removeFromRight (t));
            }
            const auto cols = editgeometry::pieceColumns (editgeometry::timeToX (v, p.start), editgeometry::timeToX (v, p.end()), 0,
                                                          in().timeline->getWidth(), clip.getX(), clip.getRight());
            g.setColour (wave.withAlpha (0.35f));
            g.fillRect (cols.getStart(), y + 44, cols.getLength(), 1);
            for (int c = cols.getStart(); c < cols.getEnd(); ++c)
            {
                const auto frames = editgeometry::waveColumnFrames (v, p, rate, c);
                if (frames.isEmpty())
                    continue;
                float mn = 0, mx = 0;
                lane.peaks->getMinMax (frames.getStart(), frames.getEnd(), mn, mx);
                columns.push_back (editgeometry::waveColumnRect (c, y, mn, mx, editgeometry::fadeGain (v, p, c)));
            }
        }
        g.setColour (wave.withAlpha (0.9f));
        for (const auto& c : columns)
            g.fillRect (c);
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            const auto& p = pieces[i];
            const auto r = rectOf (p);
            const float top = r.getY() + 1.0f;
            const float xf = editgeometry::timeToX (v, p.start + p.fadeIn), xg = editgeometry::timeToX (v, p.end() - p.fadeOut);
            if (p.fadeIn > 0.0 && xf >= r.getX() + 1.0f)
                piecemarks::drawFadePaths (g, true, r.getX(), xf, top, top + 78.0f, fadeStyle);
            if (p.fadeOut > 0.0 && xg <= r.getRight() - 1.0f)
                piecemarks::drawFadePaths (g, false, r.getRight(), xg, top, top + 78.0f, fadeStyle);
            if (r.getWidth() >= 30.0f)
                for (const bool fadeIn : { true, false })
                    piecemarks::drawHandlePath (g, editgeometry::fadeHandleX (v, p, fadeIn) - 4.0f, r.getY() + 2.0f,
                                                palette::colour (palette::white).withAlpha (isSelected (i) ? 0.9f : 0.35f));
        }
    }
    int laneY (int i) const { return editgeometry::laneTop (i, in().verticalScroll); }

    juce::ValueTree vocal, backing, drums;
};

TEST_F (EditPictures, APageOfThreeTracks)
{
    threeTracks();
    view->setPlayhead (6.5);
    in().rangeStart = 9.2; // under 66 pixels: no label
    in().rangeEnd = 9.8;
    const auto image = snapshot();
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-three-tracks.png"));

    EXPECT_TRUE (pixelIs (image, "page", 5, 400, col (palette::page)));
    EXPECT_TRUE (pixelIs (image, "toolbar panel", 1000, 20, col (palette::panel)));
    EXPECT_TRUE (pixelIs (image, "upper ruler band", timelineX + 176, timelineY + 5, col (palette::panel)));
    EXPECT_TRUE (pixelIs (image, "lower ruler band", timelineX + 176, timelineY + 30, col (palette::control)));

    const int y0 = timelineY + laneY (0), y1 = timelineY + laneY (1), y2 = timelineY + laneY (2);
    EXPECT_TRUE (pixelIs (image, "selected header", timelineX + 100, y0 + 84, col (palette::raised)));
    EXPECT_TRUE (pixelIs (image, "its stripe", timelineX + 1, y0 + 50, col (palette::accent)));
    EXPECT_TRUE (pixelIs (image, "stripe of another", timelineX + 1, y1 + 50, col (palette::separator)));
    EXPECT_TRUE (pixelIs (image, "other header", timelineX + 100, y1 + 84, col (palette::panel)));

    const int after = timelineX + juce::roundToInt (xAt (10.6));
    EXPECT_TRUE (pixelIs (image, "odd body", after, y1 + 20, col (palette::laneOdd)));
    EXPECT_TRUE (pixelIs (image, "even body", after, y2 + 20, col (palette::control)));
    EXPECT_TRUE (pixelIs (image, "selected body", timelineX + juce::roundToInt (xAt (4.2)), y0 + 20,
                          over (palette::control, palette::accent, 0x09)));

    // A waveform column of the unselected mono lane: one that reaches 10
    // pixels above the centre line, sampled there.
    const auto* lane = view->findLane (Session::getTrackId (backing));
    ASSERT_NE (lane, nullptr);
    const Piece whole { 0.0, 0.0, 8.0, 0.0, 0.0 };
    int column = -1;
    for (int c = (int) xAt (1.0); c < (int) xAt (7.0) && column < 0; ++c)
    {
        const auto frames = editgeometry::waveColumnFrames (view->geometry(), whole, rate, c);
        float mn = 0, mx = 0;
        lane->peaks->getMinMax (frames.getStart(), frames.getEnd(), mn, mx);
        if (editgeometry::waveColumnRect (c, laneY (1), mn, mx, 1.0).getY() < (float) laneY (1) + 30.0f)
            column = c;
    }
    ASSERT_GE (column, 0);
    EXPECT_TRUE (pixelIs (image, "waveform", timelineX + column, y1 + 34, over (palette::pieceBody, palette::waveform, 230)));

    const int inRange = timelineX + juce::roundToInt (xAt (9.5));
    EXPECT_TRUE (pixelIs (image, "range over a body", inRange, y1 + 20, over (palette::laneOdd, palette::accent, 0x1a)));
    EXPECT_TRUE (pixelIs (image, "no range label", inRange, timelineY + 31,
                          over (palette::control, palette::accent, 0x4c)));

    const int xp = timelineX + (int) std::floor (xAt (6.5));
    EXPECT_TRUE (pixelIs (image, "playhead line", xp, y2 + 70, col (palette::accent)));
    EXPECT_TRUE (pixelIs (image, "playhead triangle", xp + 3, timelineY + 1, col (palette::accent)));

    // The song ends with the drums at 10 s (the vocal's pieces end at 9 s).
    EXPECT_NEAR (view->songEnd(), 10.0, 1e-6);
    const int pastEnd = timelineX + juce::roundToInt ((xAt (10.0) + (float) in().timeline->getWidth()) / 2.0f);
    EXPECT_TRUE (pixelIs (image, "song end shade", pastEnd, timelineY + 16, over (palette::panel, palette::black, 0x40)));

    const auto mute = editgeometry::muteButtonArea (timelineX, y2), solo = editgeometry::soloButtonArea (timelineX, y2);
    EXPECT_TRUE (pixelIs (image, "M on", mute.getX() + 3, mute.getCentreY(), col (palette::text)));
    EXPECT_TRUE (pixelIs (image, "S on", solo.getX() + 3, solo.getCentreY(), col (palette::accent)));
    const auto muteOff = editgeometry::muteButtonArea (timelineX, y1);
    EXPECT_TRUE (pixelIs (image, "M off", muteOff.getX() + 3, muteOff.getCentreY(), col (palette::control)));

    // Texts: the count, the names and the state lines have ink.
    EXPECT_GT (inkIn (image, { timelineX + 14, timelineY + 0, 80, 22 }, col (palette::panel)), 20) << "3 tracks";
    EXPECT_GT (inkIn (image, { timelineX + 14, y0 + 26, 158, 17 }, col (palette::raised)), 40) << "Stereo   0:12   2 pieces";
}

// Headers come from pictures made once per look: each gives what drawing
// the header there gives, and a change of its track, the selection or the
// scroll is followed at the next paint.
TEST_F (EditPictures, HeadersFromPicturesMatchTheirDrawingAndFollowChanges)
{
    threeTracks();
    view->setPlayhead (6.5);
    const auto& timeline = *in().timeline;
    const int width = timeline.getWidth(), height = timeline.getHeight();
    const auto check = [&] (const char* step)
    {
        juce::Image page (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        {
            juce::Graphics g (page);
            in().timeline->paintEntireComponent (g, false);
        }
        for (size_t i = 0; i < in().lanes.size(); ++i)
        {
            const int y = laneY ((int) i);
            // The lane's bottom line and the ruler's edge cross the header after it.
            const juce::Rectangle<int> header (0, std::max (y, editgeometry::rulerHeight), editgeometry::headerWidth - 1,
                                               y + editgeometry::laneHeight - 1 - std::max (y, editgeometry::rulerHeight));
            if (header.getHeight() <= 0 || y >= height)
                continue;
            juce::Image plain (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
            {
                juce::Graphics g (plain);
                in().paintHeader (g, in().lanes[i], 0, y);
            }
            int differing = 0;
            juce::Point<int> first;
            for (int py = header.getY(); py < header.getBottom(); ++py)
                for (int px = header.getX(); px < header.getRight(); ++px)
                    if (page.getPixelAt (px, py) != plain.getPixelAt (px, py) && differing++ == 0)
                        first = { px, py };
            EXPECT_EQ (differing, 0) << step << ", lane " << i << ", first at " << first.x << ", " << first.y;
        }
    };
    check ("as put up");
    backing.setProperty (ids::name, "Backing vocals", nullptr);
    backing.setProperty (ids::mute, true, nullptr);
    settleMessages();
    check ("renamed and muted");
    selection.select (Session::getTrackId (backing));
    settleMessages();
    check ("another selected");
    AutomationLine::writePoints (drums, AutomationLine::Volume, { { 1.0, -6.0 } }, nullptr);
    settleMessages();
    check ("with a line");
    in().verticalScroll = 60;
    check ("scrolled by part of a lane");
    EXPECT_LE (in().headerPictures(), in().lanes.size());
}

// The page fills its ground only around the timeline, which covers the
// rest: what lay under the page before its paint shows nowhere.
TEST_F (EditPictures, NothingUnderThePageShowsThrough)
{
    const auto paintOver = [this] (juce::Colour under)
    {
        juce::Image image (juce::Image::ARGB, view->getWidth(), view->getHeight(), false, juce::SoftwareImageType());
        image.clear (image.getBounds(), under);
        juce::Graphics g (image);
        view->paintEntireComponent (g, false);
        return image;
    };
    const auto differing = [] (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    };
    show();
    EXPECT_EQ (differing (paintOver (juce::Colours::magenta), paintOver (palette::colour (palette::page))), 0) << "no tracks";
    threeTracks();
    in().verticalScroll = 30;
    EXPECT_EQ (differing (paintOver (juce::Colours::magenta), paintOver (palette::colour (palette::page))), 0) << "three tracks";
}

TEST_F (EditPictures, NoTracks)
{
    show();
    const auto image = snapshot();
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-no-tracks.png"));
    EXPECT_EQ (in().timeline->getWidth(), 1316);
    // "0 tracks" over the headers, and the hint centred under the ruler.
    EXPECT_GT (inkIn (image, { timelineX + 14, timelineY, 80, 22 }, col (palette::panel)), 20);
    const int middle = timelineY + 40 + (in().timeline->getHeight() - 40) / 2;
    const juce::Rectangle<int> left (timelineX, middle - 12, 658, 24), right (timelineX + 658, middle - 12, 658, 24);
    const int inkLeft = inkIn (image, left, col (palette::page)), inkRight = inkIn (image, right, col (palette::page));
    EXPECT_GT (inkLeft, 100);
    EXPECT_NEAR (inkLeft, inkRight, (inkLeft + inkRight) / 3) << "centred";
    // Nothing in the lanes area but the playhead at 0.
    EXPECT_EQ (inkIn (image, { timelineX + 200, timelineY + 60, 1100, 100 }, col (palette::page)), 0);
}

TEST_F (EditPictures, LoadingFailedAndWaitingForTheWaveform)
{
    show();
    view->stopTimer();
    auto* gate = new PaintGateJob();
    in().pool.addJob (gate, true);
    addTrack ("Waiting", writeWav ("waiting", 6.0));
    addTrack ("Broken", temp.dir.getChildFile ("nothing-here.wav"));
    ASSERT_TRUE (waitForLoads());
    addTrack ("Loading", writeWav ("loading", 3.0)); // not loaded yet: the picture is taken first
    view->rebuildLanes();
    view->timerCallback();
    const auto image = snapshot();
    gate->open = true;
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-loading-failed-waiting.png"));

    ASSERT_EQ (in().lanes.size(), 3u);
    EXPECT_NE (in().lanes[0].clip, nullptr);
    EXPECT_EQ (in().lanes[0].peaks, nullptr);
    const int y0 = timelineY + laneY (0), y1 = timelineY + laneY (1), y2 = timelineY + laneY (2);
    // Waiting: the piece with its centre line, "Drawing the waveform..." and no columns.
    EXPECT_GT (inkIn (image, { timelineX + 196, y0 + 30, 300, 28 }, col (palette::pieceBody)), 30);
    EXPECT_TRUE (pixelIs (image, "no waveform", timelineX + 700, y0 + 30, col (palette::pieceBody)));
    // Broken: the red line in the header, an empty body.
    EXPECT_GT (countInk (image, { timelineX + 14, y1 + 26, 158, 17 }, [] (juce::Colour c)
                         { return coloursNear (c, col (palette::danger), 40); }),
               20);
    EXPECT_EQ (inkIn (image, { timelineX + 200, y1 + 10, 400, 70 }, col (palette::laneOdd)), 0);
    // Loading: the header's state line and the body's text.
    EXPECT_GT (inkIn (image, { timelineX + 14, y2 + 26, 158, 17 }, col (palette::panel)), 20);
    EXPECT_GT (inkIn (image, { timelineX + 196, y2 + 30, 200, 28 }, col (palette::control)), 20);
}

TEST_F (EditPictures, ALineModeDimsThePiecesAndLoopWithoutARangeMarksTheSong)
{
    threeTracks();
    selection.select ({});
    in().loopOn = true;
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Volume"));
    const auto image = snapshot();
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-line-mode-loop.png"));

    // A piece body at 40 %: 0x1b1e22 at alpha 0.4 over the odd lane.
    const int y1 = timelineY + laneY (1);
    const auto body = over (palette::laneOdd, palette::pieceBody, 102);
    int matching = 0;
    for (int x = (int) xAt (1.0); x < (int) xAt (7.0); ++x)
        matching += coloursNear (image.getPixelAt (timelineX + x, y1 + 8), body, 2) ? 1 : 0;
    EXPECT_GT (matching, 300);
    // No fade handles in a line mode: the first piece's handle place is plain.
    const int handle = timelineX + juce::roundToInt (in().timeline->fadeHandleX ({ 0.5, 0.5, 3.0, 0.8, 0.6 }, true));
    EXPECT_FALSE (coloursNear (image.getPixelAt (handle, timelineY + laneY (0) + 6), col (palette::white), 120));
    // The loop bar: 3 pixels from time 0 to the song end.
    const int mid = timelineX + juce::roundToInt (xAt (6.0));
    EXPECT_TRUE (pixelIs (image, "loop bar", mid, timelineY + 1, over (palette::panel, palette::accent, 0xcc)));
    EXPECT_TRUE (pixelIs (image, "under the loop bar", mid, timelineY + 4, col (palette::panel)));
}

// A line mode's dimmed bodies go on the page as the colours blending them
// over the lane gives, lines of the grid or the ruler's steps and the
// selected lane's tint included: the page is the one blending gives.
TEST_F (EditPictures, DimmedBodiesOnTheLanesGroundAreWhatBlendingEachPixelGives)
{
    threeTracks();
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Volume"));
    auto& timeline = *in().timeline;
    const auto paint = [&timeline]
    {
        juce::Image image (juce::Image::ARGB, timeline.getWidth(), timeline.getHeight(), false, juce::SoftwareImageType());
        juce::Graphics g (image);
        timeline.paintEntireComponent (g, false);
        return image;
    };
    for (const bool grid : { false, true })
    {
        session.tree.setProperty (ids::gridOn, grid, nullptr);
        session.tree.setProperty (ids::gridBpm, 97.0, nullptr);
        settleMessages();
        in().bodiesOnGround = true;
        const auto onGround = paint();
        in().bodiesOnGround = false;
        const auto blended = paint();
        int differing = 0;
        for (int y = 0; y < onGround.getHeight(); ++y)
            for (int x = 0; x < onGround.getWidth(); ++x)
                differing += onGround.getPixelAt (x, y) != blended.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "grid " << grid;
        // The selected first lane's tinted body, on a grid line or not.
        const int y = laneY (0) + 30;
        const auto body = blended.getPixelAt ((int) xAt (2.0), y);
        EXPECT_FALSE (coloursNear (body, col (palette::laneOdd), 2));
        EXPECT_FALSE (coloursNear (body, col (palette::control), 2));
    }
    in().bodiesOnGround = true;
}

TEST_F (EditPictures, KoreanTexts)
{
    translation::setLanguage (translation::korean);
    show();
    view->stopTimer();
    addTrack (juce::String::fromUTF8 ("보컬"), temp.dir.getChildFile ("none.wav"));
    ASSERT_TRUE (waitForLoads());
    addTrack ("Loading", writeWav ("slow", 2.0));
    view->rebuildLanes();
    const auto image = snapshot();
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-korean.png"));
    EXPECT_EQ (in().hint.getText(), translation::tr (in().hint.getSourceText()));
    EXPECT_NE (in().hint.getText(), in().hint.getSourceText());
    const int y0 = timelineY + laneY (0), y1 = timelineY + laneY (1);
    EXPECT_GT (inkIn (image, { timelineX + 14, y0 + 6, 158, 20 }, col (palette::panel)), 20) << "the name";
    EXPECT_GT (inkIn (image, { timelineX + 14, y0 + 26, 158, 17 }, col (palette::panel)), 20) << "could not load";
    EXPECT_GT (inkIn (image, { timelineX + 196, y1 + 30, 200, 28 }, col (palette::laneOdd)), 20) << "loading";
    EXPECT_GT (inkIn (image, { timelineX + 14, timelineY + 22, 160, 18 }, col (palette::control)), 20) << "drag the ruler";
    EXPECT_GT (inkIn (image, in().hint.getBounds(), col (palette::page)), 100) << "the hint";
    ASSERT_TRUE (waitForLoads());
}

// A lane of pieces of every kind, drawn by the page (from images, a strip
// of pixels and fills straight on the page) and as plain paths and fills
// in the order the pieces come, in the same run: wide and narrow pieces,
// pieces that overlap and that meet at cuts, the selected one, fades from a
// pixel to wider than an image, and the edge of the repainted area. With
// every edge on a sixteenth of a pixel they differ only by rounding; at any
// zoom, by the rounding of positions to a sixteenth, a few levels of a
// line's edge.
TEST_F (EditPictures, ALanesPiecesMatchTheirPlainDrawing)
{
    openDevice();
    show();
    view->stopTimer();
    auto track = addTrack ("Cuts", writeWav ("cuts", 12.0, 2, 0.9f));
    ASSERT_TRUE (waitForPeaks());
    PieceList pieces { { 0.5, 0.5, 2.5, 0.8, 0.6 }, { 3.0, 3.0, 0.5, 0.05, 0.02 }, { 3.3, 3.3, 1.7, 0.1, 0.45 }, { 5.0, 5.0, 0.14, 0.0, 0.0 }, { 5.14, 5.14, 0.9, 0.3, 0.3 }, { 6.04, 6.04, 0.3, 0.06, 0.06 } };
    for (int i = 0; i < 25; ++i)
        pieces.push_back ({ 6.34 + 0.0825 * i, 6.34 + 0.0825 * i, 0.0825, 0.02, 0.015 });
    writePiecesAsTheView (track, pieces, "Cut");
    selection.select (Session::getTrackId (track));
    settleMessages();
    in().fitToWindow = false;
    in().selectedPieceTrack = Session::getTrackId (track);
    in().selectedPieceIndex = 4;
    const auto& lane = in().lanes[0];
    ASSERT_EQ (view->lanePieces (lane).size(), pieces.size());

    const int width = in().timeline->getWidth();
    const juce::Rectangle<int> area (0, 100, width, editgeometry::laneHeight);
    const auto ground = palette::colour (palette::laneOdd);
    // At 200 pixels a second from 3.5 s every edge lies on a sixteenth of a
    // pixel (the cuts, joined fades and the selected piece are in view); at
    // 131.7 from 0 s, the whole lane.
    for (const auto& [zoom, from] : { std::pair (200.0, 3.5), std::pair (131.7, 0.0) })
        for (const int clipRight : { width, 700 })
        {
            view->setZoom (zoom, from, editgeometry::headerWidth);
            ASSERT_EQ (view->geometry().pixelsPerSecond, zoom);
            ASSERT_EQ (view->geometry().scrollSeconds, from);
            const juce::Rectangle<int> clip (editgeometry::headerWidth, 0, clipRight - editgeometry::headerWidth, 200);
            juce::Image page (juce::Image::ARGB, width, 200, false, juce::SoftwareImageType());
            juce::Image plain (juce::Image::ARGB, width, 200, false, juce::SoftwareImageType());
            page.clear (page.getBounds(), ground);
            plain.clear (plain.getBounds(), ground);
            {
                juce::Graphics g (page);
                g.reduceClipRegion (clip);
                in().paintPieces (g, lane, area);
            }
            {
                // As the pieces were drawn before they were laid on a strip.
                juce::Graphics g (plain);
                g.reduceClipRegion (clip);
                paintPlainPieces (g, lane, area.getY(), clip);
            }
            int most = 0;
            juce::Point<int> where;
            double total = 0.0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto a = page.getPixelAt (x, y), b = plain.getPixelAt (x, y);
                    const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                              std::abs (a.getBlue() - b.getBlue()) });
                    if (d > most)
                        where = { x, y };
                    most = std::max (most, d);
                    total += d;
                }
            const bool onSixteenths = zoom == 200.0;
            EXPECT_LE (most, onSixteenths ? 4 : 16) << zoom << " px/s, clip to " << clipRight << " at " << where.x << ", " << where.y;
            EXPECT_LT (total / (width * 200.0), 0.2) << zoom << " px/s, clip to " << clipRight;
            EXPECT_GT (inkIn (page, clip, ground), (clipRight - editgeometry::headerWidth) * 30);
            if (! onSixteenths && clipRight == width)
            {
                EXPECT_TRUE (testing_support::writeScreenshot (page.getClippedImage ({ 180, 90, 1000, 110 }), "edit-lane-of-cuts.png"));
            }
        }
}
