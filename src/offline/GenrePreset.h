#pragma once

#include "dsp/EffectSettings.h"
#include "offline/ExportTypes.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// Starting mixes by genre: the preset table, track roles and the values that
// pass between the dialog and the background run.
namespace genrepreset
{
enum Genre : int
{
    ballad = 0,
    dancePop,
    hipHop,
    rnb,
    rock,
    acoustic,
    trot,
    edm
};
constexpr int numGenres = 8;

enum Role : int
{
    leadVocal = 0,
    backingVocal,
    music,
    leaveAsIs
};

// How one vocal is treated (Hz, dB, ms, factors as named).
struct VocalStyle
{
    float highPassDefault, highPassPitchRatio, highPassMin;
    float lowShelfFreq, lowShelfGain;
    float lowMidFreq, lowMidGain, lowMidQ;
    float highMidFreq, highMidGain, highMidQ;
    float highShelfFreq, highShelfGain;
    float deEssFreq, deEssPercentile, deEssRange;
    float compRatio, compAttack, compRelease, compKnee, compReduction;
    float satDrive, satColour, satMix;
    float reverbReturn, delayReturn, levelToMusic;
};

struct Preset
{
    Genre genre;
    const char* name; // also the value stored under "genrePreset"
    const char* description;
    VocalStyle vocal; // the lead vocal's treatment
    float reverbDecay, reverbSize, reverbPreDelay, reverbDamping, reverbLowCut;
    float delayBeats; // 0: delayTime is used
    float delayTime;  // ms
    float delayFeedback, delayHighCut;
    bool delayPingPong;
    float musicDipFreq, musicDipGain, musicDipQ; // bell in band 4 of music tracks
};

// The eight rows in genre order.
const Preset* presets();
const Preset& presetFor (Genre genre);

// A backing vocal's style, derived from the row's lead style.
VocalStyle backingStyle (const VocalStyle& lead);

juce::StringArray splitWords (const juce::String& text);
bool matchesAny (const juce::StringArray& words, std::initializer_list<const char*> exact,
                 std::initializer_list<const char*> substrings);
bool hasPair (const juce::StringArray& words, const char* first, std::initializer_list<const char*> seconds);
// Never leaveAsIs.
Role guessRole (const juce::String& text, bool mono);

// Working copy of one vocal.
struct Audio
{
    std::vector<std::vector<float>> channels; // one or two of equal length
    double sampleRate = 48000.0;
};

// One vocal to treat: rendered alone and dry into the master.
struct VocalInput
{
    juce::String trackId;
    Role role = leadVocal;
    ExportRequest render;
    bool mono = false;     // the loaded clip has one channel
    double busGain = 0.0;  // dB, the fader of the bus the track plays into
    std::string stageText; // UTF-8 progress text
};

struct Request
{
    Genre genre = ballad;
    double tempo = 0.0; // BPM of the session grid, 0 for none
    std::vector<VocalInput> vocals;
    bool hasMusic = false;
    ExportRequest music;
    std::string musicStageText;
    double musicMaxBoost = 0.0; // dB, 0 or more
    double musicMaxCut = 0.0;   // dB, 0 or less
};

struct VocalResult
{
    juce::String trackId;
    Role role = leadVocal;
    bool complete = false; // had sound and every measurement was made
    EqSettings eq;
    DeEsserSettings deEsser;
    CompressorSettings compressor;
    SaturationSettings saturation;
    double fader = 0.0;         // dB
    double reverbSend = -60.0;  // dB
    double delaySend = -60.0;   // dB
    double gainReduction = 0.0; // dB at the chosen threshold
    bool tooQuiet = false;      // the vocal needed more than +6.5 dB
};

struct Outcome
{
    int status = 2; // 0 done, 1 cancelled, 2 failed
    std::string message;
    ReverbSettings reverb;
    DelaySettings delay;
    std::vector<VocalResult> vocals;
    bool musicMeasured = false;
    double musicLoudness = -100.0; // LUFS
    double musicGain = 0.0;        // dB, the common move of the music faders
    bool musicLimited = false;
};

// The shared reverb and delay of a preset; a delay in beats follows the tempo
// (20..300 BPM, else its millisecond column) and is halved while over 900 ms.
ReverbSettings sharedReverb (const Preset& row);
DelaySettings sharedDelay (const Preset& row, double tempo);

// The common move of the music faders towards the reference loudness.
struct MusicMove
{
    bool measured = false;
    double loudness = -100.0; // LUFS
    double gain = 0.0;        // dB, in 0.1 dB steps
    bool limited = false;     // cut short by the largest boost or cut
    double level = -16.0;     // LUFS of the music after the move
};
MusicMove musicMove (double loudness, double maxBoost, double maxCut);

// Where a vocal is aimed, LUFS: the music's level plus the style's offset,
// backing vocals lower by 10 log10 of their number, minus the bus's gain.
double vocalTarget (const Preset& row, Role role, int backingCount, double musicLevel, double busGain);

// The session's grid tempo when it is within 20..300 BPM, else 0.
double gridTempo (const juce::ValueTree& session);

// Works out the whole preset on a background thread; the progress callback
// takes the fraction done and a stage text and returns false to stop.
Outcome run (const Request& request, const std::function<bool (double, const char*)>& progress);
} // namespace genrepreset
