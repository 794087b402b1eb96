// links: views_mixer
// Paints the delay, reverb and master strips of the Mixer page at the sizes a
// 1360 x 860 window gives them, the master selected, with the software
// renderer on one core: their share of a full repaint of the page.
#include "engine/MixerEngine.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MasterStrip.h"
#include "views/mixer/MixerLayout.h"
#include "views/mixer/ReturnStrip.h"

#include "PaintBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
// The whole Mixer page must repaint within this; these strips are part of it.
constexpr double pageGoalMs = 8.0;

std::vector<double> timesMs;

class FixedStrips : public juce::Component
{
public:
    FixedStrips()
    {
        selection.select (masterChannelId());
        for (auto* c : { static_cast<juce::Component*> (&delay), static_cast<juce::Component*> (&reverb),
                         static_cast<juce::Component*> (&master) })
            addAndMakeVisible (*c);
        master.meter.setLevels (0.7f, 0.5f);
        reverb.meter.setLevels (0.1f, 0.1f);
        delay.meter.setLevels (0.05f, 0.05f);
        setSize (1360, 860);
    }

    void resized() override
    {
        const auto layout = mixerlayout::page (getWidth(), getHeight());
        delay.setBounds (layout.delay);
        reverb.setBounds (layout.reverb);
        master.setBounds (layout.master);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff101113)); }

private:
    Session session;
    MixerEngine engine;
    MixerController controller { session, engine };
    EngineView view { engine, controller };
    TrackSelection selection;
    DelayStrip delay { session, view };
    ReverbStrip reverb { session, view };
    MasterStrip master { session, view, selection };
};

void BM_PaintFixedStrips (benchmark::State& state) { paintbench::timePageRepaints<FixedStrips> (state, timesMs, pageGoalMs); }

BENCHMARK (BM_PaintFixedStrips)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv);

    if (! timesMs.empty())
    {
        const double median = paintbench::spreadOf (timesMs).median;
        std::printf ("Delay, reverb and master strips of the Mixer page at 1360 x 860 (the page's background "
                     "included), software renderer, one core: median %.2f ms per full repaint "
                     "(%.0f %% of the whole page's goal of %.0f ms)\n",
                     median, 100.0 * median / pageGoalMs, pageGoalMs);
    }
    return 0;
}
