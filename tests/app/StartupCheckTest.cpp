#include "app/StartupCheck.h"
#include "support/MessagePump.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <lame/lame.h>
#include <link.h>

namespace
{
juce::AlertWindow* openBox()
{
    // Index 0 is the frontmost modal component; with none open, or one of another type, the cast
    // gives null.
    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    return dynamic_cast<juce::AlertWindow*> (modal);
}

juce::TextButton* buttonOf (juce::Component& box, const juce::String& text)
{
    // Looks at direct children only and needs the exact text.
    for (auto* child : box.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

class StartupCheck : public ::testing::Test
{
protected:
    // A failed ASSERT leaves the test early, so the language and any open box are put right here
    // for the next test.
    void TearDown() override
    {
        translation::setLanguage (translation::english);
        // Ending the modal state takes a box off the modal list at once, so the loop reaches the
        // next one; the messages pumped afterwards finish the closing.
        while (auto* box = openBox())
            box->exitModalState (0);
        testing_support::settleMessages();
    }
};
} // namespace

TEST_F (StartupCheck, PassingShowsNothing)
{
    // Compared with the count afterwards, which also catches a window that is not modal and that
    // openBox() would miss.
    const int windows = juce::Desktop::getInstance().getNumComponents();
    int quits = 0;
    EXPECT_TRUE (startupcheck::run ([]
                                    { return true; },
                                    [&]
                                    { ++quits; }));
    testing_support::settleMessages();
    EXPECT_EQ (openBox(), nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windows);
    EXPECT_EQ (quits, 0);
}

TEST_F (StartupCheck, FailingShowsTheRefusalAloneAndQuitsAfterOk)
{
    for (int language : { translation::english, translation::korean })
    {
        SCOPED_TRACE (language);
        translation::setLanguage (language);
        // Starting from zero makes the count of 1 below mean the box itself, and shows that the
        // previous round left nothing behind.
        ASSERT_EQ (juce::Desktop::getInstance().getNumComponents(), 0); // no main window yet

        int quits = 0;
        EXPECT_FALSE (startupcheck::run ([]
                                         { return false; },
                                         [&]
                                         { ++quits; }));
        auto* box = openBox();
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->isShowing());
        EXPECT_EQ (box->getName(), "Tarvellin");
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        // Translated after the language was set, so the expected text follows the round's
        // language.
        const auto text = translation::tr (juce::String::fromUTF8 (startupcheck::refusal));
        EXPECT_EQ (box->getDescription(), "Tarvellin. " + text);        // the box's own accessible text
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 1); // the box is the only window
        EXPECT_EQ (box->getNumButtons(), 1);
        // The encoder of this platform and how to put it back, in the box's language.
        const bool korean = language == translation::korean;
        EXPECT_EQ (text.contains (juce::String::fromUTF8 ("패키지 관리자")), korean) << text;
        EXPECT_EQ (text.contains ("package manager"), ! korean) << text;
        EXPECT_TRUE (text.contains ("libmp3lame"));
        EXPECT_TRUE (text.contains ("sudo apt install --reinstall libmp3lame0"));
        EXPECT_FALSE (text.contains ("Windows"));

        testing_support::settleMessages();
        EXPECT_EQ (quits, 0); // nothing waits for the box, and nothing quits before it is closed

        auto* ok = buttonOf (*box, "OK");
        ASSERT_NE (ok, nullptr);
        // The click is posted as a message, so nothing has happened yet when this returns.
        ok->triggerClick();
        // Waits for both the quit and the closing, as either may come first; the exact count is
        // checked after.
        testing_support::pumpMessagesUntil ([&]
                                            { return quits > 0 && openBox() == nullptr; });
        EXPECT_EQ (quits, 1);
        EXPECT_EQ (openBox(), nullptr);
        // The box can stay on the desktop for a while after it stops being modal, and the next
        // round needs an empty one.
        testing_support::pumpMessagesUntil ([]
                                            { return juce::Desktop::getInstance().getNumComponents() == 0; });
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
    }
}

// The encoder is the system's library: the program carries no run path, so
// no file beside it or in the working folder can stand in for it.
TEST (EncoderLibrary, ComesFromTheSystemLibraryFolders)
{
    Dl_info info {};
    // Finds the loaded file that holds the encoder's function; 0 means no file matched the
    // address.
    ASSERT_NE (dladdr (reinterpret_cast<void*> (&lame_init), &info), 0);
    const juce::String path (info.dli_fname);
    EXPECT_TRUE (path.startsWith ("/usr/lib/") || path.startsWith ("/lib/")) << path;

    const char* strings = nullptr;
    // _DYNAMIC is this program's own dynamic section, a list ended by DT_NULL. The string table is
    // found in a pass of its own, since its entry may come after a run path's.
    for (const ElfW (Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_STRTAB)
            strings = reinterpret_cast<const char*> (d->d_un.d_ptr);
    ASSERT_NE (strings, nullptr);
    // A run path entry holds an offset into that string table, not a pointer; either kind, old or
    // new, fails the test and is printed.
    for (const ElfW (Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_RPATH || d->d_tag == DT_RUNPATH)
            ADD_FAILURE() << "run path " << (strings + d->d_un.d_val);
}
