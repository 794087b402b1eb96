#pragma once

// Plain settings of every effect. These are the only values that pass between
// the session tree and the signal processing; they are copied by value into
// settings slots, jobs and render requests, so none holds a pointer or string.

struct EqBand
{
    bool on = true;
    float freq = 1000.0f; // Hz
    float gain = 0.0f;    // dB
    float q = 1.0f;
    bool dynamic = false;
    float threshold = -24.0f; // dB
};

// Band 0 high-pass, 1 low shelf, 2 and 3 bells, 4 high shelf.
struct EqSettings
{
    bool on = true;
    EqBand bands[5] = {
        { false, 80.0f, 0.0f, 0.707f, false, -24.0f },
        { true, 120.0f, 0.0f, 0.707f, false, -24.0f },
        { true, 500.0f, 0.0f, 1.0f, false, -24.0f },
        { true, 3000.0f, 0.0f, 1.0f, false, -24.0f },
        { true, 8000.0f, 0.0f, 0.707f, false, -24.0f },
    };
};

// The master equaliser has the same layout with its own band defaults.
inline EqSettings MasterEqSettings()
{
    EqSettings s;
    const bool on[5] = { false, true, true, true, true };
    const float freq[5] = { 30.0f, 100.0f, 400.0f, 3000.0f, 10000.0f };
    const float q[5] = { 0.707f, 0.707f, 0.7f, 0.7f, 0.707f };
    for (int i = 0; i < 5; ++i)
    {
        s.bands[i].on = on[i];
        s.bands[i].freq = freq[i];
        s.bands[i].q = q[i];
    }
    return s;
}

struct MultibandBand
{
    bool on = true;
    bool solo = false;
    float threshold = -20.0f; // dB
    float ratio = 2.0f;
    float attack = 30.0f;   // ms
    float release = 200.0f; // ms
    float gain = 0.0f;      // dB
};

struct MultibandSettings
{
    bool on = false;
    float crossover[3] = { 120.0f, 1000.0f, 6000.0f };
    MultibandBand bands[4] = {
        { true, false, -20.0f, 2.0f, 30.0f, 200.0f, 0.0f },
        { true, false, -20.0f, 2.0f, 20.0f, 150.0f, 0.0f },
        { true, false, -20.0f, 2.0f, 10.0f, 100.0f, 0.0f },
        { true, false, -20.0f, 2.0f, 5.0f, 80.0f, 0.0f },
    };
};

struct LimiterSettings
{
    bool on = false;
    float gain = 0.0f;      // dB, input gain
    float ceiling = -1.0f;  // dB
    float release = 100.0f; // ms
};

struct ImagerSettings
{
    bool on = false;
    float width = 1.0f;
    float bassMono = 0.0f; // Hz, 0 = no bass-mono split
};

struct ReverbSettings
{
    bool on = true;
    float decay = 1.8f; // s
    float size = 0.5f;
    float preDelay = 20.0f; // ms
    float damping = 0.5f;
    float lowCut = 150.0f; // Hz
    float level = 0.0f;    // dB
};

struct DelaySettings
{
    bool on = true;
    float time = 350.0f; // ms
    float feedback = 0.35f;
    float highCut = 6000.0f; // Hz
    bool pingPong = false;
    float level = 0.0f; // dB
};

struct GateSettings
{
    bool on = false;
    float threshold = -40.0f; // dB
    float range = -60.0f;     // dB
    float attack = 1.0f;      // ms
    float hold = 50.0f;       // ms
    float release = 150.0f;   // ms
};

struct CompressorSettings
{
    bool on = false;
    float threshold = -18.0f; // dB
    float ratio = 4.0f;
    float attack = 10.0f;   // ms
    float release = 120.0f; // ms
    float knee = 6.0f;      // dB
    float makeup = 0.0f;    // dB
};

struct DeEsserSettings
{
    bool on = false;
    float freq = 6000.0f;     // Hz
    float threshold = -30.0f; // dB
    float range = 12.0f;      // dB
};

struct SaturationSettings
{
    bool on = false;
    float drive = 12.0f; // dB
    float colour = 0.0f; // 0 to 1
    float mix = 1.0f;
    float output = 0.0f; // dB
};

struct DuckSettings
{
    bool active = false;
    float amount = 4.0f; // dB, 0 to 12
};

struct NoiseReductionSettings
{
    bool on = false;
    float reduction = 12.0f; // dB
    float threshold = 3.0f;  // dB
    float smoothing = 0.5f;
    double learnAt = -1.0; // s, -1 = find the noise automatically
};

struct PitchCorrectionSettings
{
    bool on = false;
    int key = -1;        // -1 automatic, 0..11 major, 12..23 minor, 24 all notes
    float speed = 0.3f;  // 0 to 1
    float amount = 1.0f; // 0 to 1
};
