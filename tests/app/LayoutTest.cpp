#include "app/MainLayout.h"
#include "app/PanelDivider.h"
#include "app/TimeText.h"

#include <gtest/gtest.h>

using juce::Rectangle;

TEST (MainLayout, DefaultWindow)
{
    const auto l = mainlayout::compute (1360, 860, false, 338);
    EXPECT_EQ (l.topBarHeight, 66);
    EXPECT_EQ (l.title, Rectangle<int> (16, 11, 124, 25));
    EXPECT_EQ (l.project, Rectangle<int> (16, 36, 124, 18));
    EXPECT_EQ (l.file, Rectangle<int> (146, 17, 56, 32));
    EXPECT_EQ (l.addTracks, Rectangle<int> (208, 17, 114, 32));
    EXPECT_EQ (l.addBus, Rectangle<int> (328, 17, 84, 32));
    EXPECT_EQ (l.stop, Rectangle<int> (430, 14, 38, 38));
    EXPECT_EQ (l.play, Rectangle<int> (476, 8, 50, 50));
    EXPECT_EQ (l.record, Rectangle<int> (534, 14, 38, 38));
    EXPECT_EQ (l.loop, Rectangle<int> (580, 14, 38, 38));
    EXPECT_EQ (l.metronome, Rectangle<int> (626, 14, 38, 38));
    EXPECT_EQ (l.redo, Rectangle<int> (1308, 15, 36, 36));
    EXPECT_EQ (l.undo, Rectangle<int> (1268, 15, 36, 36));
    EXPECT_EQ (l.stageTab, Rectangle<int> (1190, 16, 64, 34));
    EXPECT_EQ (l.editTab, Rectangle<int> (1136, 16, 54, 34));
    EXPECT_EQ (l.mixerTab, Rectangle<int> (1070, 16, 66, 34));
    // 678 .. 1052 is left for the time and the slider: 374 - 98 = 276 gives 172.
    EXPECT_EQ (l.time, Rectangle<int> (678, 17, 172, 32));
    EXPECT_EQ (l.slider, Rectangle<int> (858, 21, 194, 24));

    EXPECT_EQ (l.bottomBar, Rectangle<int> (0, 830, 1360, 30));
    EXPECT_EQ (l.hideEffects, Rectangle<int> (1214, 833, 130, 24));
    EXPECT_EQ (l.safetyCopy, Rectangle<int> (980, 830, 228, 30));
    EXPECT_EQ (l.status, Rectangle<int> (20, 830, 950, 30));
    // 860 - 405 = 455 allows the wanted 338.
    EXPECT_EQ (l.effectsArea, Rectangle<int> (0, 492, 1360, 338));
    EXPECT_EQ (l.divider, Rectangle<int> (0, 483, 1360, 9));
    EXPECT_EQ (l.views, Rectangle<int> (0, 66, 1360, 417));
}

TEST (MainLayout, SmallestWindowAndPanelLimits)
{
    // 740 - 405 = 335 is raised to 338.
    auto l = mainlayout::compute (1240, 740, false, 560);
    EXPECT_EQ (l.effectsArea.getHeight(), 338);
    EXPECT_EQ (l.effectsArea.getBottom(), 710);
    EXPECT_EQ (l.views, Rectangle<int> (0, 66, 1240, 740 - 30 - 338 - 9 - 66));
    // The tabs and Undo / Redo keep to the right edge; the time and slider shrink.
    EXPECT_EQ (l.redo, Rectangle<int> (1188, 15, 36, 36));
    EXPECT_EQ (l.undo, Rectangle<int> (1148, 15, 36, 36));
    EXPECT_EQ (l.stageTab, Rectangle<int> (1070, 16, 64, 34));
    EXPECT_EQ (l.editTab, Rectangle<int> (1016, 16, 54, 34));
    EXPECT_EQ (l.mixerTab, Rectangle<int> (950, 16, 66, 34));
    // 678 .. 932 is left: 254 - 98 = 156 for the time, the rest for the slider.
    EXPECT_EQ (l.time, Rectangle<int> (678, 17, 156, 32));
    EXPECT_EQ (l.slider, Rectangle<int> (842, 21, 90, 24));
    EXPECT_EQ (mainlayout::timingBoxPosition (1240, 740, 0.5, -1.0, l.views.getBottom()), juce::Point<int> (262, 181));

    // A hidden panel leaves the 46-pixel summary bar.
    l = mainlayout::compute (1240, 740, true, 560);
    EXPECT_EQ (l.effectsArea, Rectangle<int> (0, 664, 1240, 46));
    EXPECT_EQ (l.divider, Rectangle<int> (0, 655, 1240, 9));

    // A tall window lets the panel grow to 560 at most.
    l = mainlayout::compute (1360, 1400, false, 900);
    EXPECT_EQ (l.effectsArea.getHeight(), 560);
    EXPECT_EQ (mainlayout::panelHeightLimit (860), 455);
    EXPECT_EQ (mainlayout::panelHeightLimit (2000), 560);

    // Nothing goes negative in a degenerate window.
    l = mainlayout::compute (10, 40, false, 338);
    EXPECT_EQ (l.topBarHeight, 40);
    EXPECT_GE (l.views.getHeight(), 0);
    EXPECT_GE (l.slider.getWidth(), 0);
}

TEST (MainLayout, TimingBox)
{
    // Default: centred, 182 above the mixer view's bottom.
    EXPECT_EQ (mainlayout::timingBoxPosition (1360, 860, 0.5, -1.0, 483), juce::Point<int> (322, 301));
    // Fractions; x limited to 0..1.
    EXPECT_EQ (mainlayout::timingBoxPosition (1360, 860, 2.0, 1.0, 483), juce::Point<int> (644, 714));
    EXPECT_EQ (mainlayout::timingBoxPosition (1360, 860, 0.25, 0.0, 483), juce::Point<int> (161, 0));
    // A place saved in a wide window keeps its relative place in a narrow one.
    const auto f = mainlayout::timingBoxFractions (2000, 1200, { 963, 527 });
    const auto p = mainlayout::timingBoxPosition (1240, 740, f.x, f.y, 0);
    EXPECT_EQ (p, juce::Point<int> ((int) std::lround (524 * 0.75), (int) std::lround (594 * 0.5)));
    // A window no wider than the box: the divisor is 1.
    EXPECT_EQ (mainlayout::timingBoxFractions (716, 146, { 0, 0 }), juce::Point<double> (0.0, 0.0));
}

TEST (MainLayout, DividerDrag)
{
    // Dragging up from 338 by 100 gives 438 in a tall window, at most the limit.
    auto d = mainlayout::dividerDrag (338, -100, 1200, 338);
    EXPECT_EQ (d.panelHeight, 438);
    EXPECT_FALSE (d.hidden);
    d = mainlayout::dividerDrag (338, -400, 860, 338);
    EXPECT_EQ (d.panelHeight, 455);
    // 169 still shows the panel (raised to 338); 168 hides it.
    d = mainlayout::dividerDrag (338, 169, 860, 400);
    EXPECT_EQ (d.panelHeight, 338);
    EXPECT_FALSE (d.hidden);
    d = mainlayout::dividerDrag (338, 170, 860, 400);
    EXPECT_TRUE (d.hidden);
    EXPECT_EQ (d.panelHeight, 400);
    // From a hidden panel (start height 0), dragging up 200 shows it.
    d = mainlayout::dividerDrag (0, -200, 860, 338);
    EXPECT_FALSE (d.hidden);

    // The offset is rounded, not truncated.
    EXPECT_EQ (PanelDivider::dragOffset (2.6f), 3);
    EXPECT_EQ (PanelDivider::dragOffset (-2.6f), -3);
    EXPECT_EQ (PanelDivider::dragOffset (2.4f), 2);
}

TEST (TimeText, MinutesAndSeconds)
{
    EXPECT_EQ (formatMinutesSeconds (61.9), "1:01");
    EXPECT_EQ (formatMinutesSeconds (3600.0), "60:00");
    EXPECT_EQ (formatMinutesSeconds (-5.0), "0:00");
    EXPECT_EQ (formatMinutesSeconds (9.99), "0:09");
    EXPECT_EQ (formatMinutesSeconds (std::nan ("")), "0:00");
}
