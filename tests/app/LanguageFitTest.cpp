/*
 * Walks the running program, paints each place it can show into an image and collects the texts
 * that do not fit. A look installed as the default measures texts while they are drawn, and a
 * watcher reports the ones components paint themselves; both end in note(), which records only
 * while watching is raised. Findings gather in one set during a test, and the two tests that walk
 * real views turn them into failures at their end. Places are pairs of open and close steps run
 * one after another in a single window, so a close has to take back what its open would otherwise
 * leave to the next place.
 */
#include "FlowFixture.h"

#include "app/GenrePresetDialog.h"
#include "app/LoudnessFlow.h"
#include "app/StartupCheck.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "recording/RecordingAccess.h"
#include "support/VirtualAudioDevice.h"
#include "ui/EffectKinds.h"
#include "ui/TextFit.h"
#include "ui/Translation.h"
#include "views/edit/TempoControls.h"
#include "views/effects/MasterPanel.h"
#include "views/stage/StageAccess.h"

#include <set>

// Every text of the program as it is drawn, in English and in Korean, at the
// main window's smallest and default sizes: labels, buttons, toggles, combo
// boxes and the texts components paint themselves must fit their boxes.
namespace
{
namespace va = virtualaudio;

// Names the virtual input, half of the correction key and the device in the strip's status facts,
// so all three speak of the same microphone.
const juce::String headsetName = "Bluetooth Hands-Free Mic";

// One text that failed in one place. The order covers all three fields, so the set drops exact
// repeats, such as a label drawn twice in one picture, but keeps the same text apart when the
// place, and with it the language or size, differs.
struct Finding
{
    juce::String place, text, why;
    bool operator<(const Finding& o) const { return std::tie (place, text, why) < std::tie (o.place, o.text, o.why); }
};

// The program's look, judging the text of every label, text button and
// toggle button as it draws it, in the box the framework's drawing gives it
// (the arithmetic of JUCE 7.0.5's LookAndFeel_V2 and _V4, which the program's
// look leaves to them), the message of every box, and hearing the texts that
// components paint themselves.
class CheckingLook : public TarvellinLook
{
public:
    CheckingLook()
    {
        // The watcher is global and holds this object, which is why the destructor has to replace
        // it with an empty one. It is given no component, so these findings cannot say where in
        // the tree the text stood.
        textfit::setWatcher ([this] (const juce::String& text, const juce::String& why)
                             { note (nullptr, "painted", text, why); });
    }
    ~CheckingLook() override { textfit::setWatcher ({}); }

    void drawLabel (juce::Graphics& g, juce::Label& label) override
    {
        // While a label is edited its editor shows the text, so there is no drawn text to judge.
        if (! label.isBeingEdited())
            note (&label, "label", label.getText(), textfit::labelMisfit (label));
        TarvellinLook::drawLabel (g, label);
    }

    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override
    {
        // The box must follow the framework's own arithmetic, or the check would judge another
        // room than the one drawn in. Example: a free-standing button of 100 x 24 with a font 15
        // high gets yIndent 4, cornerSize 12 and fontHeight 9, so both side indents are min (9, 2
        // + 12 / 2) = 8 and the text has 84 x 16. Joined to a neighbour on its left, the left
        // indent falls to 2 + 12 / 4 = 5 and the room grows to 87.
        const auto font = getTextButtonFont (button, button.getHeight());
        const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
        const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
        const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
        const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
        const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
        const juce::Rectangle<int> area (leftIndent, yIndent, button.getWidth() - leftIndent - rightIndent,
                                         button.getHeight() - yIndent * 2);
        note (&button, "button", button.getButtonText(),
              textfit::fittedMisfit (button.getButtonText(), font, area.toFloat(), juce::Justification::centred, 2, 0.0f));
        TarvellinLook::drawButtonText (g, button, highlighted, down);
    }

    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override
    {
        // The text begins to the right of the tick box, whose size follows the font. Example: a
        // toggle of 100 x 16 has a font size of 12, loses 13 + 10 on the left and 2 on the right,
        // and leaves 75 for the text.
        const float fontSize = juce::jmin (15.0f, (float) button.getHeight() * 0.75f);
        const auto area = button.getLocalBounds().withTrimmedLeft (juce::roundToInt (fontSize * 1.1f) + 10).withTrimmedRight (2);
        note (&button, "toggle", button.getButtonText(),
              textfit::fittedMisfit (button.getButtonText(), juce::Font (fontSize), area.toFloat(), juce::Justification::centredLeft, 10, 0.0f));
        TarvellinLook::drawToggleButton (g, button, highlighted, down);
    }

    // A box's message, laid out by the box for its own width, must end above
    // its buttons and inside its right edge where the look draws it.
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& box, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& layout) override
    {
        const int icon = box.getAlertType() == juce::MessageBoxIconType::NoIcon ? 0 : 80;
        // Example: a box of 400 x 200 with an icon and buttons 28 high. Taking off the 1 pixel
        // edge leaves 398 x 198, the icon takes the width to 318, starting at 30 leaves a height
        // of 169, and the 28 + 20 at the bottom leave 121.
        const auto room = box.getLocalBounds().reduced (1).withTrimmedLeft (icon).withTop (30).withTrimmedBottom (getAlertWindowButtonHeight() + 20);
        juce::String why;
        // One pixel of slack in each direction: a layout 318.6 wide passes in a room of 318, one
        // of 319.5 does not.
        if (layout.getHeight() > (float) room.getHeight() + 1.0f || layout.getWidth() > (float) room.getWidth() + 1.0f)
            why = "is " + juce::String (layout.getWidth(), 1) + " x " + juce::String (layout.getHeight(), 1) + " in " + juce::String (room.getWidth()) + " x " + juce::String (room.getHeight());
        // Called even when the message fits and why is empty, because note() also looks through
        // the text itself.
        note (&box, "box", box.getDescription(), why);
        TarvellinLook::drawAlertBox (g, box, textArea, layout);
    }

    // Notes a text that does not fit (why says how) or that sends a Linux
    // user to the settings of another system.
    void note (const juce::Component* c, const char* kind, const juce::String& text, juce::String why)
    {
        // The match is case-sensitive and adds to the reason already given, so a text that is cut
        // and also names a foreign system yields one finding with both. It runs before the test
        // for an empty reason, since a text that fits can still fail here.
        for (const char* windowsOnly : { "Windows", "WASAPI", "DirectSound", "Media Foundation", "Media Feature Pack", "ms-settings" })
            if (text.contains (windowsOnly))
                why << (why.isEmpty() ? "" : ", and ") << "names " << windowsOnly;
        // The message loop may draw components between two pictures. Those drawings come through
        // here too and are dropped, as they belong to no place being looked at.
        if (! watching || why.isEmpty())
            return;
        juce::String who;
        // Names the component and up to two of its parents with their bounds, enough to find it in
        // the source. For a null component the brackets stay empty.
        for (int depth = 0; c != nullptr && depth < 3; c = c->getParentComponent(), ++depth)
            who << (depth == 0 ? "" : " in ") << typeid (*c).name() << " " << c->getBounds().toString();
        findings.insert ({ place, juce::String (kind) + " \"" + text.replace ("\n", "\\n") + "\" (" + who + ")", why });
    }

    juce::String place;
    bool watching = false;
    std::set<Finding> findings;
};

// A place of the program: what opens it (returning what to paint) and what
// closes it again.
struct Place
{
    // The name becomes part of the findings and of the picture's file name, so it should be
    // unique. An open that returns null counts as a failure and its close is then not called; a
    // place that leaves nothing behind needs no close.
    juce::String name;
    std::function<juce::Component*()> open;
    std::function<void()> close = {};
};

// Gives each test its own checking look, so findings never carry over from one test to the next,
// together with the means to paint a component and to hold a progress window still.
class LanguageFit : public FlowFixture
{
protected:
    // A progress window whose job shows a stage text and holds until it is
    // let go, so that the window can be looked at.
    struct HeldTask
    {
        std::unique_ptr<ProgressTaskBase> task;
        // Shared with the job's thread, which keeps its own reference to the flag it polls.
        std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>> (false);

        // Starts a real task of the given type, but with a job that only reports its stage and
        // waits. The request and the completion are left empty, since no work is done. The stage
        // is kept as a bare pointer, so its characters must outlive the job.
        template <typename Task>
        static std::unique_ptr<HeldTask> start (juce::Component* window, const juce::String& title, const char* stage)
        {
            auto held = std::make_unique<HeldTask>();
            auto holding = std::make_shared<std::atomic<bool>> (false);
            held->task = std::make_unique<Task> (title, typename Task::Request {}, window, typename Task::Completion {},
                                                 [release = held->release, holding, stage] (const typename Task::Request&, const ProgressCallback& progress)
                                                 {
                                                     // The report comes before the flag: once holding is
                                                     // seen as true, the stage text has been handed over.
                                                     progress (0.4, stage);
                                                     *holding = true;
                                                     // Polls once a millisecond until the destructor
                                                     // raises the flag; without that the thread would
                                                     // never end.
                                                     while (! *release)
                                                         juce::Thread::sleep (1);
                                                     return typename Task::Result {};
                                                 });
            held->task->launchThread();
            // The window takes the stage text on its timer.
            testing_support::pumpMessagesUntil ([&]
                                                { return holding->load() && held->task->statusUpdates() > 0; });
            return held;
        }

        // Lets the job go and then waits with the message loop still running until the thread has
        // stopped. Only after that are the members destroyed, so the task is not taken away from
        // under its own thread.
        ~HeldTask()
        {
            *release = true;
            testing_support::pumpMessagesUntil ([this]
                                                { return ! task->isThreadRunning(); });
        }
    };

    static juce::String silentTakeMessage()
    {
        // Translated at each call and not stored, because the walk changes the language between
        // its visits.
        return translation::tr ("Nothing came in from the microphone: the recording was completely silent, so no track was added.\n\n"
                                "The microphone may be muted or its level turned all the way down. In the sound settings of your "
                                "desktop (or in pavucontrol or alsamixer), check that this microphone is the input in use, that it "
                                "is not muted and that its level is up.");
    }

    void SetUp() override
    {
        FlowFixture::SetUp();
        // Set after the base class has done its part, so that this look is the one in force.
        // Components without a look of their own, or one from a parent, then draw through it.
        juce::LookAndFeel::setDefaultLookAndFeel (&checking);
    }

    void TearDown() override
    {
        // The language is a setting of the whole process, and the walk ends in Korean. Without
        // this the next test would start in Korean.
        translation::setLanguage (translation::english);
        FlowFixture::TearDown();
    }

    // Paints the component as the screen would and notes what does not fit;
    // the picture goes into the build tree.
    juce::Image paint (juce::Component& c, const juce::String& place, bool keepPicture = true)
    {
        // Delivers layout and text changes still waiting in the queue, so the picture shows the
        // finished state.
        testing_support::pumpPendingMessages();
        checking.place = place;
        // The snapshot paints the component and its children before it returns, so watching needs
        // to be up for this one call only.
        checking.watching = true;
        auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        checking.watching = false;
        if (keepPicture)
        {
            // The comma goes first, together with its space: "ko 1360x860 stage page, long names"
            // becomes "fit-ko-1360x860-stage-page-long-names.png". Replacing spaces first would
            // leave the comma in the name.
            EXPECT_TRUE (testing_support::writeScreenshot (image, "fit-" + place.replace (", ", "-").replace (" ", "-") + ".png"));
        }
        return image;
    }

    CheckingLook checking;
};
} // namespace

// The walk: every page, effect section, panel, dialog and box, in both
// languages at the smallest and the default size of the main window.
TEST_F (LanguageFit, EveryTextOfEveryPlaceFitsInBothLanguagesAtBothSizes)
{
    auto& m = openWindow();
    auto in = inside (m);
    // A microphone that looks like a headset, the one of last time gone, and
    // a correction kept for it: the set-up page shows all its warnings.
    va::install (in.deviceManager(), { { headsetName, 1, false }, { va::micName, 1, false } });
    // An empty string means that the device opened without an error.
    ASSERT_EQ (va::open (in.deviceManager(), headsetName), juce::String());
    // Names an input that is not among the installed devices, which makes it the microphone that
    // has gone.
    settings->setValue ("recordInput", "Old Mic (Gone)");
    // The correction is kept under the pair of input and output, so the key must be made from the
    // devices just opened.
    in.recordController().setCorrectionMs (makeDeviceKey (headsetName, va::outputName), 20.0);
    loadSong();
    // Tracks are found by their position here and further down: the vocal is child 0 and the music
    // child 1. The ids stay valid for selecting, but code that asks for a child by number relies
    // on this order throughout the walk.
    const auto vocalId = Session::getTrackId (in.session().tree.getChild (0));
    const auto musicId = Session::getTrackId (in.session().tree.getChild (1));
    // The stage's advice names both tracks: with names as long as users give
    // them, the title still says what it says.
    const auto longName = [&] (bool on)
    { in.session().tree.getChild (1).setProperty (ids::name, on ? "Backing track (MR)" : "MR", nullptr); };
    m.addBus();
    // The bus just added stands behind the song's two tracks.
    const auto busId = Session::getTrackId (in.session().tree.getChild (2));
    // A grid and a line: the Edit page's header texts that come with them.
    in.session().tree.setProperty (ids::gridOn, true, nullptr);
    in.session().tree.getChild (0).setProperty (ids::autoVolume, "0.000000:0.5000;2.000000:0.8000", nullptr);

    // The open steps return bare pointers, so the boxes and tasks they create are owned out here
    // and live until the place's close step resets them.
    std::unique_ptr<juce::AlertWindow> shownBox;
    std::unique_ptr<HeldTask> held;
    const auto heldWindow = [&] (auto task, const juce::String& title, const char* stage)
    {
        // The first argument is only a tag: std::common_type<ExportTask> {} carries the task's
        // type without a task having to be built.
        held = HeldTask::start<typename decltype (task)::type> (&m, title, stage);
        return held->task->getAlertWindow();
    };
    const auto showPage = [&] (int page, const juce::String& id)
    {
        // Selects before switching the page, then lets the window settle. The whole main component
        // is returned, so the picture holds the page together with everything around it. An empty
        // id stands for nothing chosen.
        in.selection().select (id);
        m.showView (page);
        testing_support::settleMessages();
        return &m;
    };
    const auto tempoBox = [&] (int confidence)
    {
        // Builds the question from a made-up result instead of analysing audio. Only the
        // confidence differs between the three places that use it: 2 for a tempo found, 1 for a
        // guess and 0 for none.
        tempodetect::Result r;
        r.confidence = confidence;
        r.bpm = 96.0;
        r.barOne = 0.52;
        shownBox = tempocontrols::makeTempoBox (tempocontrols::tempoQuestion ("Lead vocal", r, {}), &m);
        return shownBox.get();
    };

    // Looked up now, while the window is still in English, and kept as a pointer: a search by this
    // text could miss the button once the language has changed.
    auto* tapButton = findChild<juce::TextButton> (in.editView(), "Tap");
    ASSERT_NE (tapButton, nullptr);

    // Each entry is opened once per size and language, four times in all, so its steps must work
    // again after an earlier visit. The lambdas hold the locals above by reference and run only
    // within this test.
    std::vector<Place> places = {
        { "mixer page", [&]
          { return showPage (0, vocalId); } },
        { "edit page", [&]
          { return showPage (1, vocalId); } },
        { "edit page without the grid", [&]
          {
              in.session().tree.setProperty (ids::gridOn, false, nullptr);
              return showPage (1, vocalId); },
          [&]
          { in.session().tree.setProperty (ids::gridOn, true, nullptr); } },
        { "stage page", [&]
          {
              showPage (2, vocalId);
              StageTestAccess::showPair (in.stageView(), vocalId, musicId);
              return &m;
          } },
        { "stage page, nothing chosen", [&]
          { return showPage (2, {}); } },
        { "stage page, long names", [&]
          {
              // The longer name is set before the pair is shown, so the advice is made with it.
              // The rename is given no undo manager and leaves no undo step behind.
              longName (true);
              showPage (2, vocalId);
              StageTestAccess::showPair (in.stageView(), vocalId, musicId);
              return &m; },
          [&]
          { longName (false); } },
        { "stage window", [&]
          {
              in.selection().select (vocalId);
              m.openStageWindow();
              auto& view = *in.stageWindow()->getStageView();
              StageTestAccess::flush (view);
              longName (true);
              StageTestAccess::showPair (view, vocalId, musicId);
              return in.stageWindow()->getContentComponent(); },
          [&]
          {
              longName (false);
              m.closeStageWindow();
          } },
        { "record set-up", [&]
          {
              showPage (1, vocalId);
              m.showRecordSetup();
              return &m; },
          [&]
          {
              m.closeRecordSetup();
              testing_support::settleMessages();
          } },
        { "genre preset", [&]
          {
              m.showGenrePreset();
              return &m; },
          [&]
          { m.closeGenrePreset(); } },
        { "add tracks", [&]
          {
              // Points the chooser at the song's folder, so it lists files that are known to
              // exist.
              in.lastFolder() = songFolder.getFullPathName();
              m.chooseFiles();
              auto& dialog = in.addTracksDialog()->getDialog();
              // The dialog comes up through the message loop; painting right after the call could
              // come too early.
              testing_support::pumpMessagesUntil ([&] { return dialog.isShowing(); });
              return static_cast<juce::Component*> (&dialog); },
          [&]
          {
              press (&in.addTracksDialog()->getDialog(), "Cancel");
              testing_support::settleMessages();
          } },
        { "timing box", [&]
          {
              showPage (1, vocalId);
              // The same key opens and closes the box, so the close step presses it again. Leaving
              // that out would show the box in the next place and close it on the next visit.
              EXPECT_TRUE (m.keyPressed (juce::KeyPress ('t')));
              return &m; },
          [&]
          { m.keyPressed (juce::KeyPress ('t')); } },
        { "recording strip", [&]
          {
              // Only the flag is set, no recording runs. updateTimingBox() makes the window take
              // notice, here and again when the flag is cleared.
              RecordControllerTestAccess::recording (in.recordController()) = true;
              m.updateTimingBox();
              // Its status line is painted one at a time: each of them in its room.
              auto& strip = in.recordingStrip();
              recordingstrip::StatusFacts facts;
              facts.sampleRate = 48000.0;
              facts.recording = true;
              facts.inputDevice = headsetName;
              // Five copies of a plain recording state. The first four each get one condition of
              // their own, and the last stays as it is to give the ordinary status.
              std::vector<recordingstrip::StatusFacts> cases (5, facts);
              cases[0].countInBeats = 3;
              cases[1].tooLoud = true;
              // 96000 samples at 48000 a second are two seconds of silence.
              cases[2].silentSamples = 96000;
              cases[3].againTrackId = vocalId;
              cases[3].againTrackName = "Lead vocal";
              cases[3].againStart = 12.3;
              cases[3].againEnd = 45.6;
              for (const auto& c : cases)
              {
                  const auto text = recordingstrip::chooseStatus (c).text;
                  // This check runs inside the open step, outside paint(), and has to raise and
                  // lower watching itself.
                  checking.watching = true;
                  checking.note (&strip, "status", text,
                                 textfit::fittedMisfit (text, uiFont (12.0f, false), strip.getTextArea().toFloat(),
                                                        juce::Justification::centredLeft, 1, 0.8f));
                  checking.watching = false;
              }
              return &m; },
          [&]
          {
              RecordControllerTestAccess::recording (in.recordController()) = false;
              m.updateTimingBox();
          } },
        { "tap", [&]
          {
              showPage (1, vocalId);
              tapButton->onClick(); // it counts the taps until it has a tempo
              return &m;
          } },
        { "tempo found", [&]
          { return tempoBox (2); },
          [&]
          { shownBox.reset(); } },
        { "tempo a guess", [&]
          { return tempoBox (1); },
          [&]
          { shownBox.reset(); } },
        { "tempo not found", [&]
          { return tempoBox (0); },
          [&]
          { shownBox.reset(); } },
        { "unsaved changes", [&]
          {
              auto vocal = in.session().tree.getChild (0);
              // Switches the gain between 0.0 and 0.1, because setting a property to the value it
              // already has changes nothing and would leave no undo step. The first visit sets
              // 0.1, the second 0.0, and so on, so every visit makes a real change.
              vocal.setProperty (ids::gainDb, (double) vocal[ids::gainDb] == 0.0 ? 0.1 : 0.0, &in.session().undoManager);
              m.confirmDiscardChanges ([] {});
              return in.discardQuestion().get(); },
          [&]
          { press (in.discardQuestion().get(), "Cancel"); } },
        { "silent take", [&]
          {
              m.showRecordingProblem (translation::tr ("No sound was recorded"), silentTakeMessage(), true);
              return topBox(); },
          [&]
          { closeBoxes(); } },
        { "start-up box", [&]
          {
              // A first callback that answers false brings up the box; the second does nothing.
              startupcheck::run ([] { return false; }, [] {});
              return topBox(); },
          [&]
          { closeBoxes(); } },
        { "loudness explained", [&]
          {
              m.matchLoudnessMenuItemChosen (loudnessflow::explainItemId, loudnessmatch::streamingTargets());
              return tasks().taskBox().get(); },
          [&]
          { tasks().taskBox().close(); } },
        { "export progress", [&]
          { return heldWindow (std::common_type<ExportTask> {}, "Exporting Lead vocal.wav", "Converting the sample rate..."); },
          [&]
          { held.reset(); } },
        { "loudness progress", [&]
          { return heldWindow (std::common_type<LoudnessMatchTask> {}, "Matching the loudness: " + juce::String (loudnessmatch::streamingTargets()[1].name),
                               "Mixing the song again, with the master fader lower..."); },
          [&]
          { held.reset(); } },
        { "genre preset progress", [&]
          {
              // The job's thread reads the stage through a bare pointer after this lambda has
              // returned, so the string must be static. It is safe to assign again on the next
              // visit, because held.reset() has by then waited for the earlier thread to end.
              static std::string stage;
              stage = translation::trf ("Measuring %1...", { "Lead vocal" }).toStdString();
              return heldWindow (std::common_type<GenrePresetTask> {}, translation::trf ("Genre preset: %1", { "Ballad" }), stage.c_str()); },
          [&]
          { held.reset(); } },
        { "export file", [&]
          {
              in.lastFolder() = songFolder.getFullPathName();
              m.exportMix (ExportFormat::wav16, false);
              juce::Component* dialog = nullptr;
              // The chooser opens on its own time and is not handed back by exportMix(), so the
              // desktop's windows are searched after each round of messages. If none appears, the
              // pointer stays null and the walk reports that there was nothing to paint.
              testing_support::pumpMessagesUntil ([&]
                                                  {
                                                      for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && dialog == nullptr; ++i)
                                                          dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i));
                                                      return dialog != nullptr && dialog->isShowing(); });
              return dialog; },
          [&]
          {
              for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                  if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
                      press (dialog, "Cancel");
              testing_support::settleMessages();
          } },
        { "export finished", [&]
          {
              m.runExport (home.dir.getChildFile ("mix.wav"), ExportFormat::wav16, true, 1.0, 3.0);
              // The export really runs, and its closing box appears only when the task is done.
              EXPECT_TRUE (waitForTasks());
              return tasks().taskBox().get(); },
          [&]
          { tasks().taskBox().close(); } },
        { "loudness matched", [&]
          {
              m.matchLoudness (loudnessmatch::streamingTargets()[1]);
              EXPECT_TRUE (waitForTasks());
              return tasks().taskBox().get(); },
          [&]
          {
              tasks().taskBox().close();
              // Matching has changed the song. Taking the step back lets the later places and the
              // next round start from the same state.
              m.undoStep (false);
          } },
        { "genre preset report", [&]
          {
              m.showGenrePreset();
              tasks().genreDialog()->apply();
              EXPECT_TRUE (waitForTasks());
              return tasks().taskBox().get(); },
          [&]
          {
              tasks().taskBox().close();
              // As with the loudness, the applied preset is undone so that it does not pile up
              // over the four rounds.
              m.undoStep (false);
          } },
    };
    // Every section of a track's and a bus's effects, and the master's pages.
    for (const auto& [id, who] : { std::pair { vocalId, "track" }, std::pair { busId, "bus" } })
        for (int kind = 0; kind < 8; ++kind)
            places.push_back ({ juce::String ("effects of a ") + who + ", " + effectKindName (kind), [&, id = id, kind]
                                {
                                    // Runs long after the loop has ended, which is why id and kind
                                    // are copied into the lambda. id is captured through an
                                    // initialiser, as C++17 does not let a structured binding be
                                    // captured by its plain name.
                                    showPage (0, id);
                                    in.effectsPanel().getContent()->showEffect (kind);
                                    return &in.effectsPanel();
                                } });
    for (int page = 0; page < 4; ++page)
        places.push_back ({ "master page " + juce::String (page), [&, page]
                            {
                                // The master channel is selected first, so that the panel shows
                                // the master before one of its pages is asked for.
                                showPage (0, masterChannelId());
                                in.effectsPanel().getMasterPanel()->showPage (page);
                                return &in.effectsPanel();
                            } });
    // Dynamic bands put a fourth knob into each equaliser column.
    const auto dynamicBands = [&] (bool on)
    {
        // Switches bands 1 to 4 of both the vocal track and the master, so one helper serves both
        // places below. Each of them switches the bands off again when it closes.
        for (int band = 1; band < 5; ++band)
        {
            in.session().tree.getChild (0).setProperty (ParamIds::trackEqBand (band)[ParamIds::eqDyn], on, nullptr);
            in.session().tree.setProperty (ParamIds::masterEqBand (band)[ParamIds::eqDyn], on, nullptr);
        }
    };
    places.push_back ({ "effects of a track, Equaliser, dynamic bands", [&]
                        {
                            dynamicBands (true);
                            showPage (0, vocalId);
                            in.effectsPanel().getContent()->showEffect (3);
                            return &in.effectsPanel(); },
                        [&]
                        { dynamicBands (false); } });
    places.push_back ({ "master page 0, dynamic bands", [&]
                        {
                            dynamicBands (true);
                            showPage (0, masterChannelId());
                            in.effectsPanel().getMasterPanel()->showPage (0);
                            return &in.effectsPanel(); },
                        [&]
                        { dynamicBands (false); } });

    // Counts the pictures, so that a place that failed to open is also missed in the total.
    int painted = 0;
    for (const auto size : { juce::Point<int> (1240, 740), juce::Point<int> (1360, 860) })
        for (const bool korean : { false, true })
        {
            // The same window is resized and switched instead of being opened anew, so the texts
            // have to follow a change of language while they are on show.
            window->setSize (size.x, size.y);
            m.setLanguage (korean);
            testing_support::settleMessages();
            const auto at = juce::String (korean ? "ko" : "en") + " " + juce::String (size.x) + "x" + juce::String (size.y) + " ";
            for (auto& place : places)
            {
                auto* shown = place.open();
                if (shown == nullptr)
                {
                    // Reports the place and goes on, so one that does not open does not hide the
                    // findings of the others.
                    ADD_FAILURE() << at << place.name << ": nothing to paint";
                    continue;
                }
                paint (*shown, at + place.name);
                ++painted;
                if (place.close)
                    place.close();
                testing_support::pumpPendingMessages();
            }
        }
    // Two sizes times two languages. With 27 places in the list, 16 effect sections, 4 master
    // pages and 2 with dynamic bands, that is 4 * 49 = 196 pictures.
    EXPECT_EQ (painted, 4 * (int) places.size());

    // Reported together at the end, one failure for each finding, so a single run shows every text
    // that needs work.
    for (const auto& f : checking.findings)
        ADD_FAILURE() << f.place << ": " << f.text << " " << f.why;
}

// The look's rule on labels whose answer is known: one line of room or
// three, and a word too long for any line.
TEST_F (LanguageFit, TheLookFindsCutLabels)
{
    juce::Label label;
    label.setFont (uiFont (12.5f, false));
    label.setBorderSize (juce::BorderSize<int> (0));
    label.setText ("Several words of text", juce::dontSendNotification);
    // The measured width rounded up, plus two pixels, so that the text surely fits on one line.
    const int width = (int) std::ceil (textWidth (label.getFont(), label.getText())) + 2;
    const auto cut = [&] (int w, int h)
    {
        label.setSize (w, h);
        // Forgets the previous case, so the answer speaks only for the size just set.
        checking.findings.clear();
        paint (label, "rule", false);
        return ! checking.findings.empty();
    };
    EXPECT_FALSE (cut (width, 20));
    EXPECT_TRUE (cut (width / 2, 20)) << "one line of room, two needed";
    // The extra 10 pixels allow for words that do not divide evenly at half the width.
    EXPECT_FALSE (cut (width / 2 + 10, 50)) << "three lines of room";
    label.setText ("Unbreakablewordthatistoolong", juce::dontSendNotification);
    // There is height enough for several lines, but a single word offers no place to break, so the
    // width alone decides.
    EXPECT_TRUE (cut (20, 100));
    checking.findings.clear();
}

// Laid out in English first, the genre dialog is laid out again by the switch
// itself: in Korean every text fits, at the window's size and a small one.
TEST_F (LanguageFit, TheGenreDialogFitsAfterTheSwitch)
{
    std::vector<GenrePresetDialog::TrackChoice> tracks;
    // Gives "Track 1" to "Track 4". The flag is true for the first three and false for the last,
    // so the dialog holds both states.
    for (int i = 0; i < 4; ++i)
        tracks.push_back ({ "id" + juce::String (i), "Track " + juce::String (i + 1), genrepreset::music, i != 3 });

    for (const auto size : { juce::Point<int> (1360, 860), juce::Point<int> (700, 560) })
    {
        // Declared before the dialog, so the dialog is destroyed first, while its parent still
        // exists. It is put on the desktop to make the dialog part of a window that is really
        // showing.
        juce::Component holder;
        holder.setSize (size.x, size.y);
        holder.addToDesktop (0);
        holder.setVisible (true);
        GenrePresetDialog dialog (genrepreset::ballad, tracks);
        dialog.setBounds (holder.getLocalBounds());
        holder.addAndMakeVisible (dialog);

        // The dialog has its English layout by now, and its bounds do not change again. Whatever
        // makes the Korean texts fit must therefore come from the switch.
        translation::setLanguage (translation::korean);
        testing_support::pumpPendingMessages();
        paint (holder, "genre dialog after the switch " + juce::String (size.x) + "x" + juce::String (size.y));
        // Going back checks the opposite direction as well and leaves English in force, so the
        // second size also builds its dialog in English.
        translation::setLanguage (translation::english);
        testing_support::pumpPendingMessages();
        paint (holder, "genre dialog back in English " + juce::String (size.x) + "x" + juce::String (size.y));
    }
    for (const auto& f : checking.findings)
        ADD_FAILURE() << f.place << ": " << f.text << " " << f.why;
}
