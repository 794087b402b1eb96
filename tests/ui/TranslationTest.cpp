/*
 * Checks how English source texts become Korean ones, and when listeners hear of a language
 * change. The language is shared by the whole process, so the fixture sets it back to English
 * after each test and the tests count on starting there. Lookups answer at once, but change
 * messages come through the message loop, so tests that wait for one must pump it. The first test
 * also needs a process in which the lookup map has not been built yet, and skips itself otherwise.
 */
#include "UiTestSupport.h"
#include "support/Environment.h"
#include "support/MessagePump.h"

using uitest::utf8;

namespace
{
class Translation : public uitest::LookFixture
{
};
} // namespace

TEST_F (Translation, EnglishReturnsEveryTextUnchangedWithoutBuildingTheMap)
{
    // The last expectation below proves something only if the map is still unbuilt here, so the
    // test skips instead of failing when the order of tests differs.
    if (translation::screenTextMapIsBuilt())
        GTEST_SKIP() << "an earlier test in this process already built the map";

    const auto table = translation::screenTextTable();
    // Goes through the whole table, so a lookup that built the map for any English text would show
    // up in the final check.
    for (size_t i = 0; i < table.size; ++i)
    {
        const auto english = utf8 (table.pairs[i].english);
        EXPECT_EQ (translation::tr (english), english);
    }
    // English still goes through placeholder filling, and that must not build the map either.
    EXPECT_EQ (translation::trf ("%1 bands, %2 dynamic", { "5", "2" }), "5 bands, 2 dynamic");
    EXPECT_FALSE (translation::screenTextMapIsBuilt());
}

TEST_F (Translation, KoreanLooksUpExactTextsOnly)
{
    translation::setLanguage (translation::korean);
    EXPECT_EQ (translation::tr ({}), juce::String());
    EXPECT_EQ (translation::tr ("Loading..."), utf8 ("불러오는 중..."));
    EXPECT_EQ (translation::tr ("Could not open the project"), utf8 ("프로젝트를 열지 못했어요"));
    // Near misses stay English.
    EXPECT_EQ (translation::tr ("Loading... "), "Loading... ");
    // Matching is by exact characters: a trailing space or a different case is enough to miss, and
    // a miss returns the input.
    EXPECT_EQ (translation::tr ("loading..."), "loading...");
    EXPECT_EQ (translation::tr ("Not in any table"), "Not in any table");
    // A tooltip is not a screen text.
    EXPECT_EQ (translation::tr ("Playback position"), "Playback position");
    EXPECT_TRUE (translation::screenTextMapIsBuilt());
}

TEST_F (Translation, PlaceholdersAreFilledAfterTranslating)
{
    struct Case
    {
        int language;
        juce::String text;
        juce::StringArray args;
        juce::String expected;
    };
    // Ten arguments are the smallest list in which %10 can name an argument of its own; here it
    // picks "j".
    const juce::StringArray ten { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" };
    // The last row shows why filling must be a single pass: putting "%2" in for %1 and then
    // replacing %2 everywhere would give "yy", while the expected result is "%2y".
    const Case cases[] = {
        { translation::english, "%1 bands, %2 dynamic", { "5", "2" }, "5 bands, 2 dynamic" },
        { translation::korean, "%1 bands, %2 dynamic", { "5", "2" }, utf8 ("밴드 5개, Dyn 2개") },
        // The Korean order of placeholders applies.
        { translation::korean, "There is only %1 free on the disk where the recordings go (%2). Free up some space and try again.", { "2 GB", "/home" }, utf8 ("녹음 파일이 저장될 디스크(/home)에 남은 공간이 2 GB뿐이에요. 공간을 조금 비운 뒤 다시 해 주세요.") },
        // Arguments beyond the highest placeholder change nothing; missing ones stay.
        { translation::english, "%1 and %2", { "x", "y", "z" }, "x and y" },
        { translation::english, "%1 and %3", { "x" }, "x and %3" },
        { translation::english, "%1", {}, "%1" },
        // %10 is argument 10 when there are ten; with fewer it is %1 and a zero.
        { translation::english, "%10 %1", ten, "j a" },
        { translation::english, "%10 %1", { "a", "b" }, "a0 a" },
        { translation::english, "%01 100%", { "a" }, "%01 100%" },
        // An inserted argument is never substituted again.
        { translation::english, "%2: %1", { "x", "Take %1" }, "Take %1: x" },
        { translation::english, "%1%2", { "%2", "y" }, "%2y" },
    };

    for (const auto& c : cases)
    {
        // Rows mix both languages, so each sets its own and does not depend on the row before.
        translation::setLanguage (c.language);
        EXPECT_EQ (translation::trf (c.text, c.args), c.expected) << c.text;
    }
}

TEST_F (Translation, SettingTheSameLanguageSendsNothing)
{
    uitest::ChangeCounter counter (translation::changeBroadcaster());
    translation::setLanguage (translation::english);
    // Without running the loop, a message still waiting would leave the count at 0 and the check
    // would pass for the wrong reason.
    testing_support::settleMessages();
    EXPECT_EQ (counter.count, 0);

    translation::setLanguage (translation::korean);
    testing_support::pumpMessagesUntil ([&]
                                        { return counter.count > 0; });
    EXPECT_EQ (counter.count, 1);

    translation::setLanguage (translation::korean);
    // Korean is already set, so the count has to stay at the 1 left by the real change.
    testing_support::settleMessages();
    EXPECT_EQ (counter.count, 1);
}

TEST_F (Translation, ScreenTextLabelFollowsTheLanguage)
{
    ScreenTextLabel label;
    label.setSourceText ("Loading...");
    EXPECT_EQ (label.getText(), "Loading...");

    translation::setLanguage (translation::korean);
    // The label changes its text when the change message is delivered, not inside setLanguage, so
    // the test pumps until it does.
    testing_support::pumpMessagesUntil ([&]
                                        { return label.getText() != "Loading..."; });
    EXPECT_EQ (label.getText(), utf8 ("불러오는 중..."));

    // Set while Korean is active, a new source text shows translated and filled at once, with no
    // pumping.
    label.setSourceText ("%1 bands, %2 dynamic", { "5", "2" });
    EXPECT_EQ (label.getText(), utf8 ("밴드 5개, Dyn 2개"));

    // Going back to English works only if the label kept the source text and its arguments, since
    // the Korean text it shows could not be turned back.
    translation::setLanguage (translation::english);
    testing_support::pumpMessagesUntil ([&]
                                        { return label.getText() == "5 bands, 2 dynamic"; });
    EXPECT_EQ (label.getText(), "5 bands, 2 dynamic");
    EXPECT_EQ (label.getSourceText(), "%1 bands, %2 dynamic");
}

TEST_F (Translation, TooltipRules)
{
    struct Case
    {
        juce::String tip;
        juce::String expected;
    };
    const juce::String reset (" (double-click to reset)");
    const auto koreanReset = utf8 (" (더블클릭: 초기화)");
    // Ends with the opening quote. A tip counts as the bus sentence only if a closing quote
    // follows the name, so the "Vocal bus" row without one stays English.
    const juce::String busStart ("Tracks play into this bus when their Output is set to \"");
    const Case cases[] = {
        { "Playback position", utf8 ("재생 위치") },
        { "Mute", utf8 ("음소거") },
        { {}, {} },
        // A table text plus the reset ending, and an unknown text plus it.
        { juce::String ("Mute") + reset, utf8 ("음소거") + koreanReset },
        { juce::String ("Sparkle") + reset, juce::String ("Sparkle") + koreanReset },
        // The bus sentence, with the name between the quotes.
        { busStart + "Drums\"", utf8 ("트랙의 Output을 \"Drums\"(으)로 정하면 그 트랙이 이 버스로 들어옵니다") },
        { busStart + "Vocal bus", busStart + "Vocal bus" },
        // The chain line endings of a channel strip: the name stays.
        { "Lead vox\nNR = noise reduction\nPC = pitch correction", utf8 ("Lead vox\nNR = 노이즈 제거\nPC = 음정 보정") },
        { "Lead vox\nPC = pitch correction", utf8 ("Lead vox\nPC = 음정 보정") },
        { "Lead vox\nNR = noise reduction", utf8 ("Lead vox\nNR = 노이즈 제거") },
        { "Lead vox", "Lead vox" },
        // Screen texts are not tooltips.
        { "Loading...", "Loading..." },
    };

    // Runs before the switch to Korean: in English each tip must come back as it is, including
    // those with endings that Korean rewrites.
    for (const auto& c : cases)
        EXPECT_EQ (TranslatingTooltipWindow::translateTip (c.tip), c.tip) << "English: " << c.tip;

    translation::setLanguage (translation::korean);
    for (const auto& c : cases)
        EXPECT_EQ (TranslatingTooltipWindow::translateTip (c.tip), c.expected) << c.tip;
}

TEST_F (Translation, SystemLanguageFollowsTheEnvironmentAsGettextDoes)
{
    struct Case
    {
        const char* language;
        const char* lcAll;
        const char* lang;
        bool korean;
    };
    // LANGUAGE wins over the locale variables, except when the locale is C: "ko:en" is Korean with
    // en_US.UTF-8 but not with C. LC_ALL beats LANG, letter case does not matter, and nothing set
    // means not Korean. A null pointer stands for a variable that is absent.
    const Case cases[] = {
        { nullptr, nullptr, "ko_KR.UTF-8", true },
        { "ko:en", nullptr, "C", false },
        { "ko:en", nullptr, "en_US.UTF-8", true },
        { nullptr, "en_US.UTF-8", "ko_KR.UTF-8", false },
        { nullptr, "KO_kr", nullptr, true },
        { nullptr, nullptr, nullptr, false },
    };

    testing_support::ScopedEnvironment environment;
    for (const auto& c : cases)
    {
        environment.set ("LANGUAGE", c.language);
        environment.set ("LC_ALL", c.lcAll);
        // LC_MESSAGES ranks between LC_ALL and LANG, so a value from the machine running the test
        // would override the LANG of a row.
        environment.unset ("LC_MESSAGES");
        environment.set ("LANG", c.lang);
        EXPECT_EQ (translation::systemLanguageIsKorean(), c.korean)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
}
