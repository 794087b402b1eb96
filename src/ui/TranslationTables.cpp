/*
 * Supplies the built-in English-to-Korean text pairs, one table for screen texts and one for
 * tooltips, as a pointer and a length. Both arrays have static storage, so the returned pointers
 * stay valid for the whole run.
 */
#include "ui/Translation.h"

// English keys must match the texts in the code byte for byte.
namespace translation
{
namespace
{
// Placeholder numbers, not their order, tie the two texts together: the disk message uses %2
// before %1 in Korean.
const TextPair screenTexts[] = {
    { "Safety copy %1", "안전 사본 %1" },
    { "No audio output: %1", "오디오 출력 없음: %1" },
    { "Key %1", "Key %1" },
    { "%1 bands, %2 dynamic", "밴드 %1개, Dyn %2개" },
    { "Drive %1", "Drive %1" },
    { "Key: %1.", "Key: %1." },
    { "Loading...", "불러오는 중..." },
    { "There is only %1 free on the disk where the recordings go (%2). Free up some space and try again.", "녹음 파일이 저장될 디스크(%2)에 남은 공간이 %1뿐이에요. 공간을 조금 비운 뒤 다시 해 주세요." },
    { "Could not open the project", "프로젝트를 열지 못했어요" },
};

const TextPair tooltips[] = {
    { "Playback position", "재생 위치" },
    { "Mute", "음소거" },
    { "Solo", "솔로: 이 트랙(그리고 솔로가 켜진 다른 트랙)만 들려요" },
    { "Volume (double-click for 0 dB)", "볼륨 (더블클릭: 0 dB)" },
    { "Pan (double-click for centre)", "Pan: 소리의 좌우 위치 (더블클릭: 가운데)" },
};
} // namespace

Table screenTextTable()
{
    return { screenTexts, std::size (screenTexts) };
}

Table tooltipTable()
{
    return { tooltips, std::size (tooltips) };
}
} // namespace translation
