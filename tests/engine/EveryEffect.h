#pragma once

// Sessions with everything busy, for the real-time tests, the JACK session
// program and the load benchmark; header only, so all three can use it.
#include "engine/MixerEngine.h"

namespace enginetest
{
// Every track effect on at its own defaults but the EQ, which is given; the
// duck active and both sends.
inline void everyEffectOn (EngineTrack& t, const EqSettings& eq, float reverbSend, float delaySend)
{
    GateSettings g;
    g.on = true;
    t.gateSlot.store (g);
    t.eqSlot.store (eq);
    CompressorSettings c;
    c.on = true;
    t.compressorSlot.store (c);
    DeEsserSettings d;
    d.on = true;
    t.deEsserSlot.store (d);
    SaturationSettings s;
    s.on = true;
    t.saturationSlot.store (s);
    DuckSettings k;
    k.active = true;
    t.duckSlot.store (k);
    t.reverbSend = reverbSend;
    t.delaySend = delaySend;
}

// The whole master chain on: limiter, imager with a bass-mono split, multiband
// and the given master EQ.
inline void masterChainOn (MixerEngine& engine, float limiterGain, float width, const EqSettings& masterEq)
{
    LimiterSettings l;
    l.on = true;
    l.gain = limiterGain;
    engine.setLimiterSettings (l);
    ImagerSettings im;
    im.on = true;
    im.width = width;
    im.bassMono = 120.0f;
    engine.setImagerSettings (im);
    MultibandSettings mb;
    mb.on = true;
    engine.setMultibandSettings (mb);
    engine.masterEqSlot.store (masterEq);
}
} // namespace enginetest
