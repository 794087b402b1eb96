/*
 * Checks the page that is shown before a recording, from its plain arithmetic to its pixels. The
 * arithmetic tests call functions for lists, texts and heights without a window. The page tests
 * build a Rig, which joins a virtual audio device, engine, session, settings and controller, then
 * open the page, let its delayed open run, and drive it through its lists, buttons and keys. Time
 * passes only when a test pumps frames and ticks the page, so level and silence tests give the
 * same result on each run. The last tests draw the page into an image and look for its colours and
 * texts.
 */
#include "StripPictures.h"

#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "recording/RecordController.h"
#include "recording/RecordSetupDialog.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "support/VirtualAudioDevice.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/PeerMouse.h"
#include "ui/TarvellinLook.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

namespace
{
namespace rd = virtualaudio;
namespace setupcalc = recordsetup;
using strippictures::inkOf;
using strippictures::pixelIs;

// Holds both words the Bluetooth check looks for and has no brackets, so it names no hardware
// part. The tests below rely on both.
const juce::String bluetoothName = "Bluetooth Hands-Free Mic";
const juce::String sameHardwareName = "Headset Mic (Realtek Audio)"; // on the speakers' device

// A controller on the test device type with the given microphones, a session
// and a settings file in a temporary folder; the page is made by the test.
struct Rig
{
    // Builds the parts in the order they need each other. The engine listens to the device manager
    // before the controller exists, and the controller gets references to the manager, the engine,
    // the session and the settings, all of which must outlive it. No device is opened here: a test
    // does that itself.
    explicit Rig (std::vector<rd::InputSpec> inputs = rd::standardInputs())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::PropertiesFile::Options o;
        o.applicationName = "Tarvellin";
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        // A negative delay turns off the timed save, so no timer writes the file while a test
        // runs.
        o.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (temp.dir.getChildFile ("test.settings"), o);
        session.file = temp.dir.getChildFile ("song.tarvellin");
        type = rd::install (manager, std::move (inputs));
        manager.addAudioCallback (&engine);
        controller = std::make_unique<RecordController> (manager, engine, session, *settings);
    }

    // The page uses the controller, so it goes first. The engine is destroyed before the manager,
    // as it is declared after it, so it must be taken off the manager's callbacks while both still
    // exist. Language and default look are shared by the whole process: they are set back so that
    // the next test starts in English and without a pointer to a look that is gone.
    ~Rig()
    {
        translation::setLanguage (translation::english);
        dialog.reset();
        controller.reset();
        manager.removeAudioCallback (&engine);
        manager.closeAudioDevice();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // The page at the main window's usual size, its async open not yet run.
    RecordSetupDialog& open (int w = 1360, int h = 860)
    {
        dialog = std::make_unique<RecordSetupDialog> (*controller, engineView);
        // Counts the call and then hides the page. Hiding is the host's job, and the tests of
        // arming depend on it happening.
        dialog->onClose = [this]
        {
            ++closes;
            dialog->setVisible (false); // as the main window does
        };
        // Notes the choice as text, such as "Mic 4 stereo" with the channel counted from 0, but
        // neither hides the page nor starts a take. The page therefore stays open and armed after
        // Start unless a test puts in a handler of its own.
        dialog->onStart = [this] (const juce::String& name, int channel, bool stereo)
        { starts.add (name + " " + juce::String (channel) + (stereo ? " stereo" : " mono")); };
        dialog->setBounds (0, 0, w, h);
        dialog->setVisible (true);
        return *dialog;
    }

    // Runs the page's pending open.
    void settle() { testing_support::pumpPendingMessages(); }

    template <typename T>
    T& child (const char* id)
    {
        // JUCE looks for the id among the direct children only, so the components asked for here
        // have to sit directly on the page. The cast also checks that the id belongs to the
        // expected kind of component.
        auto* c = dynamic_cast<T*> (dialog->findChildWithID (id));
        EXPECT_NE (c, nullptr) << id;
        return *c;
    }
    juce::Label& label (const char* id) { return child<juce::Label> (id); }
    juce::ComboBox& list (const char* id) { return child<juce::ComboBox> (id); }
    juce::Button& button (const char* id) { return child<juce::Button> (id); }

    void pump (std::int64_t frames)
    {
        // Without an open device there is nothing to run, so this does nothing, as in the tests
        // without a microphone.
        if (auto* d = type->current)
            d->pump (frames);
    }

    // The device runs for 33 ms and the page ticks, that many times.
    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // 1584 frames at 48000 Hz are 0.033 s. The device runs before the page ticks, so the
            // tick finds the level of the sound that has just come in.
            pump (1584);
            dialog->tick();
        }
    }

    // The order of these members matters, as they are destroyed from the last to the first. The
    // look stands first because components may use it to the end; the mixer and the engine view
    // hold references to members above them; the page comes after the controller it works with.
    TarvellinLook look;
    testing_support::TempFolder temp;
    juce::AudioDeviceManager manager;
    rd::DeviceType* type = nullptr;
    MixerEngine engine;
    Session session;
    MixerController mixer { session, engine };
    EngineView engineView { engine, mixer };
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<RecordController> controller;
    std::unique_ptr<RecordSetupDialog> dialog;
    int closes = 0;
    juce::StringArray starts;
};

bool hasHangul (const juce::String& text)
{
    // Looks for one precomposed Korean syllable, the Unicode block from U+AC00 to U+D7A3. One is
    // enough, so a text with a Latin device name or number in it still counts as Korean.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0xac00 && *p <= 0xd7a3)
            return true;
    return false;
}

juce::StringArray itemsOf (juce::ComboBox& box)
{
    // Puts the id before the text, so that one comparison covers ids, texts and order together.
    juce::StringArray s;
    for (int i = 0; i < box.getNumItems(); ++i)
        s.add (juce::String (box.getItemId (i)) + " " + box.getItemText (i));
    return s;
}

TEST (RecordSetupArithmetic, InputListsMonoThenStereoPairs)
{
    const auto ids = [] (int count)
    {
        juce::StringArray s;
        for (const auto& item : setupcalc::inputItems (count))
            s.add (juce::String (item.id));
        return s.joinIntoString (",");
    };
    // A mono item has its channel plus 1 as id, a stereo pair 1001 plus its first channel. Three
    // inputs make one pair, and the third is offered as mono only.
    EXPECT_EQ (ids (3), "1,2,3,1001");
    // The list stops at 16 inputs: 16 mono items and 8 pairs, although the device has 20.
    EXPECT_EQ (ids (20), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1001,1003,1005,1007,1009,1011,1013,1015");
    EXPECT_EQ (ids (2), "1,2,1001");
    EXPECT_EQ (ids (1), "1");
    EXPECT_EQ (ids (0), "1") << "a device that reports no inputs still offers input 1";
    EXPECT_EQ (ids (-3), "1");
    const auto three = setupcalc::inputItems (3);
    EXPECT_EQ (three[0].text, "Input 1 (mono)");
    EXPECT_EQ (three[3].text, "Inputs 1 + 2 (stereo)");
    EXPECT_EQ (setupcalc::inputItems (20).back().text, "Inputs 15 + 16 (stereo)");

    const struct
    {
        int id;
        bool valid;
        int channel;
        bool stereo;
    } choices[] = { { 1, true, 0, false }, { 16, true, 15, false }, { 1001, true, 0, true }, { 1003, true, 2, true }, { 0, false, 0, false } };
    // Each valid id goes there and back: 1003 gives channel 2 in stereo, and that gives 1003
    // again. The value 0, which a combo box reports when nothing is selected, is refused.
    for (const auto& c : choices)
    {
        int channel = -7;
        bool stereo = false;
        EXPECT_EQ (setupcalc::inputFromId (c.id, channel, stereo), c.valid) << c.id;
        if (c.valid)
        {
            EXPECT_EQ (channel, c.channel) << c.id;
            EXPECT_EQ (stereo, c.stereo) << c.id;
            EXPECT_EQ (setupcalc::inputId (channel, stereo), c.id);
        }
    }

    // The id is the number of bars plus 1, because a combo box keeps 0 for "nothing selected".
    // Bars outside 0 to 2 are limited first, so 5 gives id 3.
    for (const auto& [bars, id] : std::vector<std::pair<int, int>> { { -1, 1 }, { 0, 1 }, { 1, 2 }, { 2, 3 }, { 5, 3 } })
        EXPECT_EQ (setupcalc::countInId (bars), id) << bars;
}

TEST (RecordSetupArithmetic, NamesTemposCorrectionsAndMonitorHints)
{
    const struct
    {
        const char* name;
        bool bluetooth;
    } names[] = { { "Bluetooth Hands-Free Mic", true }, { "HANDSFREE AG Audio", true }, { "Headset (Hands Free)", true }, { "헤드셋 블루투스", true }, { "핸즈프리", true }, { "Mic (USB Audio)", false }, { "Blue Yeti", false } };
    // The names hold Korean letters, so they have to be read as UTF-8: the plain juce::String
    // constructor expects ASCII.
    for (const auto& n : names)
        EXPECT_EQ (setupcalc::looksLikeBluetooth (juce::String::fromUTF8 (n.name)), n.bluetooth) << n.name;

    // Rounded to one decimal, and a zero after the point is dropped: 92.96 becomes 93.0 and shows
    // as "93", while 92.06 becomes "92.1".
    const struct
    {
        double bpm;
        const char* text;
    } tempos[] = { { 92.96, "93" }, { 92.5, "92.5" }, { 120.0, "120" }, { 92.04, "92" }, { 92.06, "92.1" }, { 99.96, "100" } };
    for (const auto& t : tempos)
        EXPECT_EQ (setupcalc::tempoText (t.bpm), t.text) << t.bpm;

    // The sign becomes a word, and the size is rounded to whole milliseconds: -12.4 reads "12 ms
    // earlier", 12.6 reads "13 ms later". Anything that would read as 0 ms gives no text at all.
    EXPECT_EQ (setupcalc::correctionText ("Mic", -12.4), "Takes with this microphone are moved 12 ms earlier (kept from a recording).");
    EXPECT_EQ (setupcalc::correctionText ("Mic", 12.6), "Takes with this microphone are moved 13 ms later (kept from a recording).");
    for (const double ms : { 0.3, -0.4, 0.0 })
        EXPECT_EQ (setupcalc::correctionText ("Mic", ms), "") << ms;
    EXPECT_EQ (setupcalc::correctionText ("", 20.0), "") << "no microphone chosen";

    const juce::String direct = "An audio interface's own direct monitor has no delay at all.";
    const juce::String howl = "Only with headphones: speakers can howl (a loud whistle).";
    EXPECT_EQ (setupcalc::monitorHint (false, true, 48000.0, 600, 600), "Off: you hear only the song, not your own voice.");
    // No delay is stated when the second argument is false, when the rate is 0 or when both
    // latencies come to nothing. The warning about speakers stays in all three cases.
    EXPECT_EQ (setupcalc::monitorHint (true, false, 48000.0, 600, 600), howl);
    EXPECT_EQ (setupcalc::monitorHint (true, true, 0.0, 600, 600), howl);
    EXPECT_EQ (setupcalc::monitorHint (true, true, 48000.0, 0, -50), howl) << "negative latencies count as 0";
    // The delay is both latencies over the rate: 1200 / 48000 is 25 ms, and the advice about
    // direct monitoring is added. 1152 frames are 24 ms, still without it.
    EXPECT_EQ (setupcalc::monitorHint (true, true, 48000.0, 600, 600), "You hear your voice about 25 ms late. " + howl + " " + direct);
    EXPECT_EQ (setupcalc::monitorHint (true, true, 48000.0, 576, 576), "You hear your voice about 24 ms late. " + howl);
    // The negative latency counts as 0, leaving 1176 / 48000 = 24.5 ms. That shows as 25 and
    // already brings the advice.
    EXPECT_EQ (setupcalc::monitorHint (true, true, 48000.0, 1176, -5), "You hear your voice about 25 ms late. " + howl + " " + direct);
}

TEST (RecordSetupArithmetic, TheHeightRuleChoosesCompactModeThenDropsTheFooter)
{
    setupcalc::Heights h;
    h.intro = 36;
    h.error = 0;
    h.warnings = 34;
    h.hints = 19;
    h.footer = 34;
    h.timingRow = true;
    // Written as a sum so that each part can be seen: a shown block adds its height and a gap, as
    // with 28 + 14 for the timing row or 34 + 8 for the warnings. The error has height 0 and adds
    // no gap either. The total is 637 px, and 555 px in compact mode, where the gaps are about
    // half as large.
    const int normal = 408 + 36 + 16 * 3 + 34 + (28 + 14) + (34 + 8) + (19 + 8);
    const int compactHeight = 341 + 36 + 16 * 3 + 34 + (28 + 7) + (34 + 4) + (19 + 4);
    EXPECT_EQ (setupcalc::preferredHeight (h, false), normal);
    EXPECT_EQ (setupcalc::preferredHeight (h, true), compactHeight);

    // The room kept for warnings that come and go counts as if they showed.
    auto roomy = h;
    roomy.warnings = 0;
    roomy.warningsRoom = 34;
    EXPECT_EQ (setupcalc::preferredHeight (roomy, false), normal);
    // The larger of the text and the room kept for it counts: 20 px of warnings in a room of 34
    // still take 34.
    roomy.warnings = 20;
    EXPECT_EQ (setupcalc::preferredHeight (roomy, true), compactHeight);
    // The row for the system settings button can be reserved in the same way, without being shown:
    // 30 px and a gap of 8.
    roomy.windowsRowRoom = true;
    EXPECT_EQ (setupcalc::preferredHeight (roomy, false), normal + 30 + 8);

    // The panel needs 16 px free above and below. At 669 px the normal page of 637 just fits; at
    // 668 it turns compact with 555. That holds down to 587; at 586 the footer goes and leaves
    // 521. Below that the panel is the window's height less 32: 487 gives 455.
    const struct
    {
        int height;
        bool compact, footer;
        int panelHeight;
    } cases[] = {
        { 2000, false, true, normal },
        { normal + 32, false, true, normal },
        { normal + 31, true, true, compactHeight },
        { compactHeight + 32, true, true, compactHeight },
        { compactHeight + 31, true, false, compactHeight - 34 },        // without the footer's 34
        { compactHeight - 100 + 32, true, false, compactHeight - 100 }, // the window limits
    };
    for (const auto& c : cases)
    {
        const auto l = setupcalc::layout (1000, c.height, h);
        EXPECT_EQ (l.compact, c.compact) << c.height;
        EXPECT_EQ (l.footerShown, c.footer) << c.height;
        EXPECT_EQ (l.panel.getHeight(), c.panelHeight) << c.height;
        // Both halves are whole-number divisions, so the order of the terms matters for odd
        // heights: 669 / 2 - 637 / 2 is 334 - 318 = 16.
        EXPECT_EQ (l.panel.getY(), c.height / 2 - c.panelHeight / 2) << c.height;
        EXPECT_EQ (l.panel.getWidth(), 580) << c.height;
        EXPECT_EQ (l.panel.getX(), 500 - 290) << c.height;
        // The buttons must stay inside the panel's padding of 26 px in each case, also when the
        // panel is shorter than its content would like.
        EXPECT_LE (l.start.getBottom(), l.panel.getBottom() - 26) << c.height;
        if (c.footer)
        {
            EXPECT_LE (l.hints.getBottom(), l.footer.getY()) << c.height;
        }
    }

    // The normal page from the top: title, intro, rows and gaps as written.
    const auto l = setupcalc::layout (1000, 2000, h);
    // The content starts 26 px inside the panel, which leaves 580 - 52 = 528 px of width. The rows
    // below are given relative to this corner. Captions take the first 110 px, so a full-width
    // control has 418.
    const int x = l.panel.getX() + 26, y = l.panel.getY() + 26;
    EXPECT_EQ (l.title, juce::Rectangle<int> (x, y, 528, 28));
    EXPECT_EQ (l.intro, juce::Rectangle<int> (x, y + 36, 528, 36));
    EXPECT_EQ (l.microphoneList, juce::Rectangle<int> (x + 110, y + 92, 418, 32));
    EXPECT_EQ (l.inputList, juce::Rectangle<int> (x + 110, y + 134, 260, 32));
    EXPECT_EQ (l.levelBar, juce::Rectangle<int> (x + 110, y + 180, 418, 14));
    // The caption and the bar differ in height but share a middle line: 177 + 10 and 180 + 7 are
    // both 187.
    EXPECT_EQ (l.levelCaption, juce::Rectangle<int> (x, y + 177, 110, 20));
    EXPECT_EQ (l.levelHint, juce::Rectangle<int> (x + 110, y + 200, 418, 16));
    EXPECT_EQ (l.hearToggle, juce::Rectangle<int> (x + 110, y + 236, 64, 28));
    EXPECT_EQ (l.reverbToggle, juce::Rectangle<int> (x + 528 - 86, y + 236, 86, 28));
    // The slider fills what the two switches leave, with 12 px on either side: Hear ends at 174
    // and the slider starts at 186; it ends at 430 and the reverb switch starts at 442.
    EXPECT_EQ (l.monitorVolume, juce::Rectangle<int> (x + 186, y + 234, 528 - 186 - 98, 32));
    EXPECT_EQ (l.countIn, juce::Rectangle<int> (x + 528 - 150, y + 307, 150, 30));
    EXPECT_EQ (l.reset, juce::Rectangle<int> (x + 528 - 80, y + 379, 80, 26));
    EXPECT_EQ (l.start, juce::Rectangle<int> (x + 528 - 150, l.panel.getBottom() - 26 - 34, 150, 34));
    EXPECT_EQ (l.cancel, juce::Rectangle<int> (x + 528 - 258, l.start.getY(), 100, 34));
    EXPECT_EQ (l.footer.getBottom(), l.start.getY() - 18);

    // A narrow window: the panel keeps 16 px on each side.
    EXPECT_EQ (setupcalc::layout (400, 2000, h).panel.getWidth(), 368);
    // 400 px less the margins of 32 give the panel 368, less its padding of 52 give 316 for the
    // content, and less the caption column of 110 give 206 for a hint.
    EXPECT_EQ (setupcalc::contentWidth (400), 316);
    EXPECT_EQ (setupcalc::hintWidth (400), 206);
}

TEST (RecordSetupArithmetic, TextHeightFollowsTheFittedTextWithAMinimum)
{
    TarvellinLook look;
    juce::Label label;
    label.setFont (uiFont (12.0f, false));
    EXPECT_EQ (setupcalc::textHeight (label, 500, 16), 0) << "no text, no height";
    label.setText ("Short", juce::dontSendNotification);
    // The height of a single line, kept as the measure for the three-line text at the end.
    const int one = setupcalc::textHeight (label, 500, 16);
    EXPECT_GE (one, 16);
    EXPECT_EQ (setupcalc::textHeight (label, 500, 40), 40) << "the minimum wins";
    label.setText ("A long hint that takes several lines when the column is narrow, several lines indeed, and more.",
                   juce::dontSendNotification);
    // With a minimum of 0 the result is the text's own height, so the two widths can be compared.
    const int wide = setupcalc::textHeight (label, 2000, 0), narrow = setupcalc::textHeight (label, 150, 0);
    EXPECT_GT (narrow, wide + 20) << "wrapped, not squeezed";
    label.setText ("Line\nLine\nLine", juce::dontSendNotification);
    EXPECT_GT (setupcalc::textHeight (label, 500, 0), 2 * one) << "line breaks count";
}

TEST (RecordSetupDialog, InputsOfTheChosenDeviceAndTheStereoPairWithItsFallback)
{
    Rig rig;
    // Opens the device before the page exists, as when the program already had a microphone
    // running. An empty text means success, which the test needs before it goes on.
    ASSERT_EQ (rd::open (rig.manager, rd::threeInputsName), "");
    rig.settings->setValue ("recordInput", rd::threeInputsName);
    auto& d = rig.open();
    rig.settle();
    EXPECT_EQ (itemsOf (rig.list ("inputList")).joinIntoString ("|"),
               "1 Input 1 (mono)|2 Input 2 (mono)|3 Input 3 (mono)|1001 Inputs 1 + 2 (stereo)");
    EXPECT_TRUE (rig.list ("inputList").isEnabled());
    EXPECT_TRUE (rig.button ("start").isEnabled());

    // The 20-input device, chosen in the list: 16 mono and 8 stereo items.
    auto& mics = rig.list ("microphoneList");
    // Ids in the microphone list count from 1 in the order of the installed inputs. The
    // synchronous notification runs the page's reaction inside this call, so the results can be
    // read on the next line.
    mics.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (d.getChosenDevice(), rd::twentyInputsName);
    EXPECT_EQ (rig.list ("inputList").getNumItems(), 24);
    EXPECT_EQ (rig.list ("inputList").getSelectedId(), 1) << "a new device starts on its first input";

    rig.list ("inputList").setSelectedId (1003, juce::sendNotificationSync);
    EXPECT_EQ (d.getChosenChannel(), 2);
    EXPECT_TRUE (d.getChosenStereo());
    EXPECT_TRUE (rig.controller->isInputActive (rd::twentyInputsName, 2, true));
    // Channels 2 and 3 are on and the first two are off: the page opens what was chosen, not
    // everything up to it.
    EXPECT_EQ (rig.type->current->getActiveInputChannels().toInteger(), 0b1100);

    // Inputs 3 and 4 of a device with three: refused, so input 1 mono opens.
    d.chooseInput (rd::threeInputsName, 2, true);
    EXPECT_EQ (d.getChosenChannel(), 0);
    EXPECT_FALSE (d.getChosenStereo());
    EXPECT_EQ (rig.list ("inputList").getSelectedId(), 1);
    EXPECT_TRUE (rig.controller->isInputActive (rd::threeInputsName, 0, false));
    EXPECT_EQ (rig.label ("error").getText(), "");
    EXPECT_TRUE (rig.button ("start").isEnabled());

    // A device that refuses every input: the error, and nothing to start.
    mics.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_TRUE (rig.label ("error").getText().startsWith ("This microphone could not be opened: "));
    EXPECT_FALSE (rig.button ("start").isEnabled());
    EXPECT_FALSE (rig.list ("inputList").isEnabled());
    rig.dialog->handleKey (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (rig.starts.isEmpty());
}

TEST (RecordSetupDialog, TheRememberedInputOpensAfterShowingUnlessTheUserChoseFirst)
{
    {
        Rig rig;
        ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
        rig.settings->setValue ("recordInput", rd::twentyInputsName);
        rig.settings->setValue ("recordChannel", 4);
        rig.settings->setValue ("recordStereo", true);
        auto& d = rig.open();
        // The page appears first and opens the microphone from a message that runs later, as a
        // device can take a while to open. Until then the input list and Start are locked.
        EXPECT_TRUE (d.isOpenPending());
        EXPECT_FALSE (rig.list ("inputList").isEnabled());
        EXPECT_FALSE (rig.button ("start").isEnabled());
        rig.settle();
        EXPECT_FALSE (d.isOpenPending());
        // Another microphone was open before, so this shows that the delayed message did open the
        // remembered device with its channel and stereo setting.
        EXPECT_TRUE (rig.controller->isInputActive (rd::twentyInputsName, 4, true));
        EXPECT_TRUE (rig.button ("start").isEnabled());
        rig.dialog->handleKey (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (rig.starts.joinIntoString ("|"), rd::twentyInputsName + " 4 stereo");
    }
    {
        Rig rig;
        ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
        rig.settings->setValue ("recordInput", rd::twentyInputsName);
        auto& d = rig.open();
        // This choice is made while the delayed open is still waiting. When its turn comes it must
        // not put the remembered microphone over the one just chosen.
        rig.list ("microphoneList").setSelectedId (2, juce::sendNotificationSync); // three inputs
        rig.settle();
        EXPECT_EQ (d.getChosenDevice(), rd::threeInputsName) << "the user's choice wins";
        EXPECT_TRUE (rig.controller->isInputActive (rd::threeInputsName, 0, false));
    }
    {
        Rig rig;
        ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
        rig.settings->setValue ("recordInput", rd::twentyInputsName);
        rig.open();
        // The message is still in the queue when the page is destroyed. It must notice that and do
        // nothing, or it would work on a deleted object.
        rig.dialog.reset(); // gone before its open runs
        rig.settle();
        EXPECT_TRUE (rig.controller->isInputActive (rd::micName, 0, false)) << "nothing was opened for a dead page";
    }
}

TEST (RecordSetupDialog, WithoutAMicrophoneOnlyEscapeDoesAnything)
{
    // An empty list of inputs: the machine has outputs but no microphone at all.
    Rig rig (std::vector<rd::InputSpec> {});
    auto& d = rig.open();
    rig.settle();
    EXPECT_TRUE (rig.label ("error").getText().startsWith ("No microphone was found."));
    EXPECT_FALSE (rig.list ("microphoneList").isEnabled());
    // The list still holds the one item that a device without reported inputs gets, but it is
    // locked, so it cannot be mistaken for a usable input.
    EXPECT_EQ (itemsOf (rig.list ("inputList")).joinIntoString ("|"), "1 Input 1 (mono)");
    EXPECT_FALSE (rig.list ("inputList").isEnabled());
    EXPECT_FALSE (rig.button ("start").isEnabled());

    EXPECT_TRUE (d.handleKey (juce::KeyPress (juce::KeyPress::returnKey)));
    // Start is tried a second way, past the key and the disabled button, because the check has to
    // sit in pressStart() itself.
    d.pressStart();
    EXPECT_TRUE (rig.starts.isEmpty());
    EXPECT_EQ (rig.closes, 0);
    EXPECT_TRUE (d.handleKey (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (rig.closes, 1);
}

TEST (RecordSetupDialog, TheIntroNamesAPartToRecordAgain)
{
    Rig rig;
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
    juce::ValueTree track (ids::TRACK);
    track.setProperty (ids::id, "t1", nullptr);
    track.setProperty (ids::name, "Lead vocal", nullptr);
    rig.session.tree.appendChild (track, nullptr);
    // Times are in seconds: 83.46 is 1:23.46 and shows as 1:23.5. The target has to be set before
    // the page opens here, as the intro is read straight after.
    rig.controller->setRecordAgainTarget ({ "t1", 83.46, 95.0 });
    rig.open();
    EXPECT_EQ (rig.label ("intro").getText(),
               "Choose your microphone. When you start, the song plays from 3 seconds before the part (1:23.5 - 1:35.0) "
               "and the part of Lead vocal is recorded again; the recording stops by itself just after it.");

    // Korean puts the values where its sentence wants them.
    translation::setLanguage (translation::korean);
    // A language switch reaches the page through a message, so the text does not change inside the
    // call above. The loop runs messages until the intro has Korean in it.
    testing_support::pumpMessagesUntil ([&rig]
                                        { return hasHangul (rig.label ("intro").getText()); });
    const auto korean = rig.label ("intro").getText();
    EXPECT_TRUE (korean.contains ("Lead vocal") && korean.contains ("1:23.5") && korean.contains ("1:35.0")) << korean;
}

TEST (RecordSetupDialog, HandleKeyTakesEveryKeyAndActsOnPlainEscapeAndReturnOnly)
{
    Rig rig;
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
    rig.settings->setValue ("recordInput", rd::micName);
    auto& d = rig.open();
    rig.settle();
    const struct
    {
        juce::KeyPress key;
        int closes, starts;
    } keys[] = {
        { juce::KeyPress (' '), 0, 0 },
        { juce::KeyPress ('r'), 0, 0 },
        { juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0), 0, 0 },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), 0, 0 },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0), 0, 0 },
        { juce::KeyPress (juce::KeyPress::returnKey), 0, 1 },
        { juce::KeyPress (juce::KeyPress::escapeKey), 1, 1 },
    };
    for (const auto& k : keys)
    {
        // The answer is true also for keys that do nothing here, so a host that passes on unused
        // keys does not let a space or Ctrl+Z reach the project behind the page.
        EXPECT_TRUE (d.handleKey (k.key)) << k.key.getTextDescription();
        EXPECT_EQ (rig.closes, k.closes) << k.key.getTextDescription();
        EXPECT_EQ (rig.starts.size(), k.starts) << k.key.getTextDescription();
    }
    EXPECT_EQ (rig.starts[0], rd::micName + " 0 mono");
}

TEST (RecordSetupDialog, WarningsNameWhatIsWrong)
{
    std::vector<rd::InputSpec> inputs = rd::standardInputs();
    // The standard list has four inputs, so these two become ids 5 and 6 in the microphone list.
    inputs.push_back ({ bluetoothName, 1, false });
    inputs.push_back ({ sameHardwareName, 1, false });
    Rig rig (inputs);
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");

    // The microphone of last time is gone: the default (here the first) is chosen.
    rig.settings->setValue ("recordInput", "Old Mic (Gone)");
    auto& d = rig.open();
    rig.settle();
    EXPECT_EQ (d.getChosenDevice(), rd::micName);
    EXPECT_EQ (rig.label ("warnings").getText(), "The microphone from last time (Old Mic (Gone)) is not connected, so another one was chosen.");
    // Speakers (Realtek Audio) and Mic (USB Audio): two devices.
    const juce::String headphones = "Use headphones, so the song does not get into the recording.";
    const juce::String twoDevices = "The microphone and the headphones are on different devices. That works, but in long takes there may now and then be a tiny click.";
    // The hint about two devices comes from the names: "USB Audio" in one pair of brackets,
    // "Realtek Audio" in the other.
    EXPECT_EQ (rig.label ("hints").getText(), headphones + "\n" + twoDevices);

    // One Bluetooth warning for a name with both words; no parentheses, no device hint.
    rig.list ("microphoneList").setSelectedId (5, juce::sendNotificationSync);
    ASSERT_EQ (d.getChosenDevice(), bluetoothName);
    const auto warnings = juce::StringArray::fromLines (rig.label ("warnings").getText());
    // The line about the missing microphone stays after a new choice, and one Bluetooth line joins
    // it, although the name matches on two words.
    EXPECT_EQ (warnings.size(), 2) << warnings.joinIntoString ("|");
    EXPECT_TRUE (warnings[1].startsWith ("This looks like the microphone of a Bluetooth headset."));
    EXPECT_EQ (rig.label ("hints").getText(), headphones);

    // The same hardware as the speakers: no device hint either.
    rig.list ("microphoneList").setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (rig.label ("hints").getText(), headphones);
    // The Bluetooth line went with the Bluetooth microphone; what remains is the line about the
    // one from last time.
    EXPECT_EQ (juce::StringArray::fromLines (rig.label ("warnings").getText()).size(), 1);
}

TEST (RecordSetupDialog, SilenceWarnsUntilSoundArrives)
{
    Rig rig;
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
    rig.settings->setValue ("recordInput", rd::micName);
    float level = 0.0f;
    // The device asks this function for each sample. It reads the variable by reference, so
    // changing level later changes the sound without opening the device again.
    rig.type->hardware().input = [&level] (int, std::int64_t)
    { return level; };
    rig.open();
    rig.settle();
    const juce::String silence = "No sound at all comes from this microphone.";

    rig.ticks (40); // 1.32 s of zeros
    EXPECT_FALSE (rig.label ("warnings").getText().startsWith (silence));
    rig.ticks (10); // 1.65 s, and the 50th tick refreshes
    EXPECT_TRUE (rig.label ("warnings").getText().startsWith (silence));
    EXPECT_FALSE (rig.button ("windowsSettings").isVisible()) << "no system page to open here";
    EXPECT_TRUE (rig.label ("warnings").isVisible());

    level = 0.01f;
    // The text changes on a refresh and not on the first tick with sound; ten ticks are enough to
    // reach one.
    rig.ticks (10);
    EXPECT_EQ (rig.label ("warnings").getText(), "");
    EXPECT_GT (rig.child<InputLevelBar> ("levelBar").level, 0.0f) << "the bar moves";
}

// A sound server keeps every connected input on, so the device may hand over
// more than the chosen input: the bar, the clip light and the silence warning
// follow the chosen one alone, as the take does.
TEST (RecordSetupDialog, TheBarShowsOnlyTheInputTheTakeRecords)
{
    Rig rig;
    // Opens channels 0 and 1 together, so sound on the unchosen second input does reach the
    // program.
    ASSERT_EQ (rd::open (rig.manager, rd::threeInputsName, 0, 2), "");
    rig.settings->setValue ("recordInput", rd::threeInputsName);
    rig.settings->setValue ("recordChannel", 0);
    // Counted from 0, so this feeds input 2 while the page listens to input 1.
    int fed = 1;
    rig.type->hardware().input = [&fed] (int channel, std::int64_t)
    { return channel == fed ? 1.0f : 0.0f; };
    rig.open();
    rig.settle();
    ASSERT_EQ (rig.list ("inputList").getSelectedId(), recordsetup::inputId (0, false));
    ASSERT_TRUE (rig.button ("start").isEnabled());

    // Long enough for the silence warning. It must come although the device delivers full-scale
    // sound, since none of it is on the chosen input.
    rig.ticks (50);
    auto& bar = rig.child<InputLevelBar> ("levelBar");
    EXPECT_EQ (bar.level, 0.0f) << "sound on input 2 only";
    EXPECT_EQ (bar.clipHold, 0);
    EXPECT_TRUE (rig.label ("warnings").getText().startsWith ("No sound at all comes from this microphone."));

    fed = 0;
    rig.ticks (10);
    EXPECT_GT (bar.level, 0.9f);
    // The fed samples are at full scale, which counts as clipping and keeps the clip light on for
    // a while.
    EXPECT_GT (bar.clipHold, 0);
    EXPECT_EQ (rig.label ("warnings").getText(), "");

    // Input 2 chosen on the page: the device now hands it over first.
    rig.list ("inputList").setSelectedId (recordsetup::inputId (1, false), juce::sendNotificationSync);
    ASSERT_TRUE (rig.controller->isInputActive (rd::threeInputsName, 1, false));
    fed = 1;
    rig.ticks (2);
    EXPECT_GT (bar.level, 0.9f);
}

// The warning line coming and going leaves the panel's top, the controls and
// Cancel and Start where they are; a new size centres the panel again.
TEST (RecordSetupDialog, ItsTopStaysWhenTheWarningComesAndGoes)
{
    Rig rig;
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
    rig.settings->setValue ("recordInput", rd::micName);
    float level = 0.01f;
    rig.type->hardware().input = [&level] (int, std::int64_t)
    { return level; };
    auto& d = rig.open();
    rig.settle();
    rig.ticks (10);
    ASSERT_EQ (rig.label ("warnings").getText(), "");
    // The positions are noted while no warning shows. The panel already includes the room for one,
    // which is what lets the rest of the test hold.
    const auto before = d.getPanel();
    const int listY = rig.list ("microphoneList").getY();
    const auto cancel = rig.button ("cancel").getBounds(), start = rig.button ("start").getBounds();
    const auto hintsY = rig.label ("hints").getY();

    level = 0.0f;
    // 60 ticks are 1.98 s of zeros, past the point where the warning appears.
    rig.ticks (60);
    ASSERT_TRUE (rig.label ("warnings").getText().isNotEmpty());
    EXPECT_EQ (d.getPanel().getY(), before.getY());
    EXPECT_EQ (rig.list ("microphoneList").getY(), listY);
    EXPECT_EQ (rig.button ("cancel").getBounds(), cancel);
    EXPECT_EQ (rig.button ("start").getBounds(), start);
    EXPECT_GE (rig.label ("hints").getY(), rig.label ("warnings").getBottom()) << "the warning pushes the hints down";
    EXPECT_LE (rig.label ("hints").getBottom(), rig.label ("footer").getY()) << "into room the page keeps for it";

    level = 0.01f;
    rig.ticks (10);
    ASSERT_EQ (rig.label ("warnings").getText(), "");
    EXPECT_EQ (d.getPanel(), before);
    EXPECT_EQ (rig.list ("microphoneList").getY(), listY);
    EXPECT_EQ (rig.button ("cancel").getBounds(), cancel);
    EXPECT_EQ (rig.button ("start").getBounds(), start);
    EXPECT_EQ (rig.label ("hints").getY(), hintsY);

    // A new window size is the one case here in which the top may move: the panel is centred again
    // and does not hold on to its old place.
    d.setSize (d.getWidth(), d.getHeight() + 100);
    EXPECT_EQ (d.getPanel().getY(), d.getHeight() / 2 - d.getPanel().getHeight() / 2);
}

TEST (RecordSetupDialog, AKeptCorrectionShowsUntilReset)
{
    Rig rig;
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
    rig.settings->setValue ("recordInput", rd::micName);
    // A correction belongs to a pair of devices, so the key needs the output's name as well. With
    // another output the page would find nothing under it.
    const auto key = makeDeviceKey (rd::micName, rd::outputName);
    rig.controller->setCorrectionMs (key, -12.4);
    auto& d = rig.open();
    rig.settle();
    EXPECT_EQ (rig.label ("correction").getText(), "Takes with this microphone are moved 12 ms earlier (kept from a recording).");
    EXPECT_TRUE (rig.label ("timingCaption").isVisible());
    EXPECT_TRUE (rig.label ("correction").isVisible());
    const auto withRow = d.getPanel().getHeight();
    // The text takes two lines beside Reset: the row grows to hold them.
    const int row = rig.label ("timingCaption").getHeight();
    // A minimum of 0 asks for the text's own height at the width it has beside the button. The row
    // takes that height as soon as it is more than its usual 28 px.
    EXPECT_EQ (row, recordsetup::textHeight (rig.label ("correction"), rig.label ("correction").getWidth(), 0));
    EXPECT_GT (row, 28);

    // A triggered click is carried out by a message, so the queue has to run before the result can
    // be seen.
    rig.button ("reset").triggerClick();
    testing_support::pumpPendingMessages();
    EXPECT_FALSE (rig.label ("timingCaption").isVisible());
    EXPECT_FALSE (rig.button ("reset").isVisible());
    EXPECT_FALSE (rig.settings->containsKey ("recordCorrection " + key));
    // The panel loses the row and the 14 px gap that belongs to it, so no empty strip is left.
    EXPECT_EQ (d.getPanel().getHeight(), withRow - row - 14) << "laid out again without the row";

    // The value is stored, as it is well above the rounding step of the settings, but it would
    // read as 0 ms. The row therefore stays hidden.
    rig.controller->setCorrectionMs (key, 0.3);
    d.refreshWarnings();
    EXPECT_FALSE (rig.label ("correction").isVisible());
}

TEST (RecordSetupDialog, MonitorAndMetronomeHintsFollowTheirSwitches)
{
    Rig rig;
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
    rig.settings->setValue ("recordInput", rd::micName);
    rig.session.tree.setProperty (ids::gridBpm, 92.96, nullptr);
    // 600 frames each way make 1200 at 48000 Hz, which is the 25 ms expected further down.
    rig.type->hardware().inputLatency = 600;
    rig.type->hardware().outputLatency = 600;
    auto& d = rig.open();
    rig.settle();

    auto& hear = rig.button ("hearToggle");
    auto& volume = rig.child<juce::Slider> ("monitorVolume");
    EXPECT_EQ (hear.getButtonText(), "Off");
    // A JUCE component keeps its alpha in one byte, so 0.5 does not come back exactly. The value 1
    // does, which is why it is compared directly below.
    EXPECT_NEAR (volume.getAlpha(), 0.5f, 0.01f);
    EXPECT_NEAR (rig.button ("reverbToggle").getAlpha(), 0.5f, 0.01f);
    EXPECT_EQ (rig.label ("monitorHint").getText(), "Off: you hear only the song, not your own voice.");
    EXPECT_EQ (rig.label ("metronomeHint").getText(), "93 BPM, the tempo of the grid in the Edit view. Only you hear the clicks: they are never recorded.");
    EXPECT_NEAR (rig.child<juce::Slider> ("metronomeVolume").getAlpha(), 0.5f, 0.01f);

    // A dimmed slider still takes the mouse: a click at its right end.
    uitest::OnDesktop shown (d, { 0, 0, 1360, 860 });
    uitest::PeerMouse mouse (d);
    // The last 74 px of the slider's width are left out, as they are not part of its track. A
    // click 4 px before the track's end must give a value near the maximum of 12 dB.
    const auto track = volume.getBounds().withTrimmedRight (62 + 12);
    mouse.click ({ (float) track.getRight() - 4.0f, (float) track.getCentreY() });
    mouse.leave();
    EXPECT_GT (rig.settings->getDoubleValue ("monitorVolumeDb", 0.0), 8.0);
    EXPECT_LE (rig.settings->getDoubleValue ("monitorVolumeDb", 0.0), 12.0);

    hear.triggerClick();
    testing_support::pumpPendingMessages();
    EXPECT_EQ (hear.getButtonText(), "On");
    EXPECT_EQ (volume.getAlpha(), 1.0f);
    EXPECT_TRUE (rig.settings->getBoolValue ("monitorOn", false));
    EXPECT_TRUE (rig.label ("monitorHint").getText().startsWith ("You hear your voice about 25 ms late."));
    EXPECT_TRUE (rig.label ("monitorHint").getText().endsWith ("An audio interface's own direct monitor has no delay at all."));
    // At 0 dB the gain would be exactly 1. The click above set more than 8 dB, a factor of over
    // 2.5, so a value above 1 shows that the volume changed while monitoring was off is used now.
    EXPECT_GT (rig.engine.monitor.targetGain.load(), 1.0f) << "armed: heard at once, at its volume";

    // Id 2 is a count-in of one bar. It makes the click volume matter although the metronome
    // itself is off, so that slider is no longer dimmed.
    rig.list ("countInList").setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.settings->getIntValue ("countInBars", 0), 1);
    EXPECT_EQ (rig.child<juce::Slider> ("metronomeVolume").getAlpha(), 1.0f) << "the count-in clicks with it";

    rig.session.tree.setProperty (ids::gridBpm, 92.5, nullptr);
    // Called directly, so the test does not need to tick until the next refresh. It brings the
    // tempo text up to date along with the warnings.
    d.refreshWarnings();
    EXPECT_TRUE (rig.label ("metronomeHint").getText().startsWith ("92.5 BPM"));
}

TEST (RecordSetupDialog, ArmedWhileShownAndDisarmedByEveryWayOut)
{
    enum Way
    {
        escape,
        cancel,
        start,
        destroyed
    };
    // Each way out gets a Rig of its own, so nothing from one way, such as a page already hidden,
    // can make the next one pass.
    for (const Way way : { escape, cancel, start, destroyed })
    {
        Rig rig;
        ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
        rig.settings->setValue ("recordInput", rd::micName);
        rig.settings->setValue ("monitorOn", true);
        EXPECT_EQ (rig.engine.monitor.targetGain.load(), 0.0f);
        rig.open();
        rig.settle();
        EXPECT_TRUE (rig.controller->isArmed()) << way;
        // A gain of 1 is 0 dB, the volume when none is stored. It is reached by showing the page
        // alone, with no take running.
        EXPECT_EQ (rig.engine.monitor.targetGain.load(), 1.0f) << way;

        if (way == escape)
            rig.dialog->handleKey (juce::KeyPress (juce::KeyPress::escapeKey));
        else if (way == cancel)
            rig.button ("cancel").triggerClick();
        else if (way == start)
        {
            // The Rig's own handler leaves the page open. This one hides it as a host would, since
            // hiding is what ends the armed state on this path.
            rig.dialog->onStart = [&rig] (const juce::String&, int, bool)
            { rig.dialog->setVisible (false); };
            rig.button ("start").triggerClick();
        }
        else
            rig.dialog.reset();
        testing_support::pumpPendingMessages();
        EXPECT_FALSE (rig.controller->isArmed()) << way;
        EXPECT_EQ (rig.engine.monitor.targetGain.load(), 0.0f) << way;
    }

    // A take that runs keeps the own voice when the page goes.
    Rig rig;
    ASSERT_EQ (rd::open (rig.manager, rd::micName), "");
    rig.settings->setValue ("monitorOn", true);
    rig.open();
    rig.settle();
    // The take starts with the page still open, so both reasons for hearing the own voice hold at
    // once. Destroying the page removes one of them, and the gain must not drop for the other.
    rig.controller->beginTake();
    ASSERT_TRUE (rig.controller->isRecording());
    rig.dialog.reset();
    EXPECT_EQ (rig.engine.monitor.targetGain.load(), 1.0f);
    rig.controller->stopRecording (RecordController::StopReason::user);
}

// The page over a window of the page colour, as the main window hosts it.
struct Window : juce::Component
{
    // The page darkens what lies behind it with a half-transparent layer. It needs a known colour
    // underneath, or the backdrop's colour in the picture could not be predicted.
    void paint (juce::Graphics& g) override { g.fillAll (palette::colour (palette::page)); }
};

// Lends the page to a window for the length of one picture. The window does not own it: the Rig
// does, so the page is taken out again before the window is destroyed. At a scale of 1 a pixel in
// the picture has the same position as in the page, which lets the tests use component bounds as
// picture areas.
juce::Image pictureOf (Rig& rig, const juce::String& name)
{
    Window window;
    window.setSize (rig.dialog->getWidth(), rig.dialog->getHeight());
    window.addAndMakeVisible (*rig.dialog);
    auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    window.removeChildComponent (rig.dialog.get());
    EXPECT_TRUE (testing_support::writeScreenshot (image, name));
    return image;
}

TEST (RecordSetupDialog, SnapshotWithoutAMicrophone)
{
    Rig rig (std::vector<rd::InputSpec> {});
    auto& d = rig.open (1240, 740);
    rig.settle();
    const auto image = pictureOf (rig, "record-setup-no-microphone.png");
    const auto p = d.getPanel();
    ASSERT_FALSE (p.isEmpty());

    // Black with an alpha of 0x8c, 140 of 255 or about 55 percent, laid over the page colour.
    const auto backdrop = palette::colour (palette::page).overlaidWith (juce::Colour (0x8c000000));
    EXPECT_TRUE (pixelIs (image, "backdrop", 20, 20, backdrop));
    EXPECT_TRUE (pixelIs (image, "backdrop right of the panel", p.getRight() + 8, p.getCentreY(), backdrop));
    EXPECT_TRUE (pixelIs (image, "panel margin", p.getX() + 10, p.getCentreY(), juce::Colour (0xff16181b)));
    EXPECT_TRUE (pixelIs (image, "outline", p.getX(), p.getCentreY(), juce::Colour (0xff2a2e34)));
    // One pixel in from the corner of the bounding box lies outside the curve, so the backdrop
    // must show there. With a square corner it would have the colour of the panel or its outline.
    EXPECT_TRUE (pixelIs (image, "rounded corner", p.getX() + 1, p.getY() + 1, backdrop));
    const auto error = rig.label ("error").getBounds();
    EXPECT_GT (inkOf (image, error, juce::Colour (0xffff6b5e)), 40) << "the error text in red";
    EXPECT_GT (inkOf (image, rig.label ("intro").getBounds(), juce::Colour (0xffbcc1c7)), 40);
}

TEST (RecordSetupDialog, SnapshotInKorean)
{
    std::vector<rd::InputSpec> inputs = rd::standardInputs();
    inputs.push_back ({ bluetoothName, 1, false });
    Rig rig (inputs);
    ASSERT_EQ (rd::open (rig.manager, bluetoothName), "");
    // Gives the warning label a line about the missing microphone as well, so the picture shows
    // the page with several messages at once.
    rig.settings->setValue ("recordInput", "Old Mic (Gone)");
    // Stored under the pair with the Bluetooth microphone, so the timing row appears only once
    // that microphone is the chosen one.
    rig.controller->setCorrectionMs (makeDeviceKey (bluetoothName, rd::outputName), 20.0);
    translation::setLanguage (translation::korean);
    auto& d = rig.open (1360, 860);
    rig.settle();
    // The remembered microphone is missing, so the page has settled on the default. This picks the
    // Bluetooth one, which brings its warning and the stored correction.
    d.chooseInput (bluetoothName, 0, false);

    const auto image = pictureOf (rig, "record-setup-korean.png");
    using translation::tr;
    // The English text is the key of the translation, so the expected text is looked up in the
    // same way and the test does not repeat any Korean.
    EXPECT_EQ (rig.label ("intro").getText(),
               tr ("Choose your microphone. When you start, the song plays from the playhead while you sing, and when you "
                   "stop, the take becomes a new track, in time with the song."));
    EXPECT_EQ (rig.label ("microphoneCaption").getText(), tr ("Microphone"));
    EXPECT_TRUE (rig.label ("warnings").getText().contains (tr ("This looks like the microphone of a Bluetooth headset. While it records, the headset switches to its call mode and plays everything in low quality. A wired or USB microphone sounds much better.")));
    EXPECT_TRUE (rig.label ("correction").isVisible());
    // Two checks for each text: it is Korean, and it can be seen in the picture. The panel is
    // dark, so pixels brighter than 0.45 inside the label's bounds can be counted as its letters.
    for (const char* id : { "intro", "levelHint", "monitorHint", "metronomeHint", "warnings", "hints", "correction", "footer" })
    {
        const auto text = rig.label (id).getText();
        EXPECT_TRUE (hasHangul (text)) << id << ": " << text;
        EXPECT_GT (testing_support::countInk (image, rig.label (id).getBounds(), [] (juce::Colour c)
                                              { return c.getBrightness() > 0.45f; }),
                   20)
            << id;
    }
    EXPECT_GT (inkOf (image, rig.label ("warnings").getBounds(), juce::Colour (0xfff2c94c)), 40);

    // Back to English: the computed texts follow the switch, not only the next refresh.
    translation::setLanguage (translation::english);
    // As on the way to Korean, the change comes by message. No tick runs here, so it is the switch
    // itself that must rebuild the texts.
    testing_support::pumpMessagesUntil ([&rig]
                                        { return ! hasHangul (rig.label ("hints").getText()); });
    // Only one hint: the microphone's name has no brackets, so nothing can be said about separate
    // devices.
    EXPECT_EQ (rig.label ("hints").getText(), "Use headphones, so the song does not get into the recording.");
    EXPECT_EQ (rig.label ("intro").getText().substring (0, 22), "Choose your microphone");
}
} // namespace
