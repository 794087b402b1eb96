// links: ui
// Paints the controls of a 32-strip Mixer page (32 faders, 96 knobs, 64
// buttons and their texts) with the software renderer on one core, the whole
// page each time, as a full repaint of the page would.
#include "model/Identifiers.h"
#include "model/Session.h"
#include "ui/MixerStyle.h"
#include "ui/ParamKnob.h"
#include "ui/ParamToggle.h"
#include "ui/TarvellinLook.h"
#include "ui/Toolkit.h"

#include "PaintBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr int stripCount = 32;
constexpr int stripWidth = 76;
constexpr int pageHeight = 560;
// The whole Mixer page must repaint within this; the controls are only part of it.
constexpr double pageGoalMs = 8.0;

std::vector<double> timesMs;

// The controls of one channel strip: name, pan and the two sends, mute and
// solo, and the volume fader, bound to a track as the strips bind them.
class StripControls : public juce::Component
{
public:
    StripControls (juce::ValueTree track, Session& undo, int index)
        : pan (track, ids::pan, undo, "Pan", 0.0)
        , reverb (track, ids::reverbSend, undo, "Reverb", -60.0)
        , delay (track, ids::delaySend, undo, "Delay", -60.0)
        , mute (track, ids::mute, undo, "M", false, juce::Colour (0xffe0a040))
        , solo (track, ids::solo, undo, "S", false, juce::Colour (0xffe0d040))
    {
        name.setText ("Track " + juce::String (index + 1), juce::dontSendNotification);
        name.setFont (uiFont (12.0f, true));
        name.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (name);

        mixerstyle::configurePanKnob (pan.slider);
        mixerstyle::configureSendKnob (reverb.slider);
        mixerstyle::configureSendKnob (delay.slider);
        for (auto* knob : { &pan, &reverb, &delay })
        {
            knob->syncFromTree();
            addAndMakeVisible (*knob);
        }
        for (auto* button : { &mute, &solo })
            addAndMakeVisible (*button);
        setButtonStyle (solo, "solid");

        mixerstyle::configureFader (fader);
        fader.setValue (-12.0 + index % 7, juce::dontSendNotification);
        addAndMakeVisible (fader);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (3, 4);
        name.setBounds (area.removeFromTop (20));
        for (auto* knob : { &pan, &reverb, &delay })
            knob->setBounds (area.removeFromTop (74));
        auto buttons = area.removeFromTop (26);
        mute.setBounds (buttons.removeFromLeft (buttons.getWidth() / 2).reduced (2, 1));
        solo.setBounds (buttons.reduced (2, 1));
        fader.setBounds (area.withTrimmedTop (6));
    }

private:
    juce::Label name;
    ParamKnob pan, reverb, delay;
    ParamToggle mute, solo;
    juce::Slider fader;
};

class MixerControls : public juce::Component
{
public:
    MixerControls()
    {
        for (int i = 0; i < stripCount; ++i)
        {
            juce::ValueTree track (ids::TRACK);
            track.setProperty (ids::pan, (i % 5 - 2) * 0.3, nullptr);
            track.setProperty (ids::reverbSend, -20.0 + i % 4 * 4.0, nullptr);
            track.setProperty (ids::mute, i % 6 == 0, nullptr);
            session.appendChild (track, nullptr);
            strips.push_back (std::make_unique<StripControls> (track, song, i));
            addAndMakeVisible (*strips.back());
        }
        setSize (stripCount * stripWidth, pageHeight);
    }

    void resized() override
    {
        for (size_t i = 0; i < strips.size(); ++i)
            strips[i]->setBounds ((int) i * stripWidth, 0, stripWidth, getHeight());
    }

    // The page's own background; the strips' frames are not the toolkit's and
    // are left out.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff101113)); }

private:
    Session song;
    juce::ValueTree session { song.tree };
    std::vector<std::unique_ptr<StripControls>> strips;
};

void BM_PaintMixerPageControls (benchmark::State& state) { paintbench::timePageRepaints<MixerControls> (state, timesMs, pageGoalMs); }

BENCHMARK (BM_PaintMixerPageControls)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv);

    if (! timesMs.empty())
    {
        const auto spread = paintbench::spreadOf (timesMs);
        const double median = spread.median, mean = spread.mean;
        std::printf ("Controls of a 32-strip Mixer page (32 faders, 96 knobs, 64 buttons, their texts), "
                     "software renderer, one core: median %.2f ms, mean %.2f ms per full repaint "
                     "(%.0f %% of the whole page's goal of %.0f ms)\n",
                     median, mean, 100.0 * median / pageGoalMs, pageGoalMs);
    }
    return 0;
}
