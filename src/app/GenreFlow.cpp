/*
 * Carries a genre preset from the session to the dialog, through the measuring renders and back
 * into the session. dialogRows proposes a role for each track; musicRenderCopy and vocalRenderCopy
 * then make detached sessions to measure, which dryRenderRequest renders without master effects.
 * The finished outcome goes through writeOutcome, the one function here that changes the real
 * session, and its Report feeds reportText. A fader at -60 dB or below is treated as off
 * throughout and is never moved with the music.
 */
#include "app/GenreFlow.h"

#include "app/GenrePresetWriters.h"
#include "app/LoudnessFlow.h"
#include "model/EffectReaders.h"
#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "ui/Translation.h"

#include <algorithm>
#include <cmath>

namespace genreflow
{
namespace
{
double faderOf (const juce::ValueTree& node) { return props::readDouble (node, ids::gainDb, 0.0); }

// Shared by musicRenderCopy and writeOutcome, so the music is measured with the same dip that is
// later written to its tracks.
EqBand musicDip (const genrepreset::Preset& row)
{
    EqBand dip;
    dip.on = true;
    dip.freq = row.musicDipFreq;
    dip.gain = row.musicDipGain;
    dip.q = row.musicDipQ;
    dip.dynamic = false;
    return dip;
}

// The framework's decimal text with one digit after the point.
juce::String decimal1 (double x) { return juce::String (x, 1); }
} // namespace

juce::String displayName (const juce::ValueTree& track)
{
    const auto name = track.getProperty (ids::name).toString();
    return name.isNotEmpty() ? name : Session::getTrackFile (track).getFileNameWithoutExtension();
}

bool isMono (const AudioClip& clip)
{
    return clip.mono.has_value() ? *clip.mono : soundsMono (clip.audio);
}

// Compared exactly with the names in the table, so a setting stored under a name that has since
// changed falls back to Ballad.
genrepreset::Genre genreFromSetting (const juce::String& storedName)
{
    const auto stored = storedName.toStdString();
    for (int g = 0; g < genrepreset::numGenres; ++g)
        if (stored == genrepreset::presets()[g].name)
            return genrepreset::presets()[g].genre;
    return genrepreset::ballad;
}

// Works in two passes, because whether any track is a vocal is known only after all of them have
// been looked at. The vectors mono and guesses run parallel to rows.choices and must grow together
// with it.
DialogRows dialogRows (const juce::ValueTree& session, const RuntimeLookup& runtimeFor,
                       const std::map<juce::String, genrepreset::Role>& remembered)
{
    DialogRows rows;
    std::vector<bool> mono;
    std::vector<genrepreset::Role> guesses;
    for (const auto& child : session)
    {
        if (! child.hasType (ids::TRACK) || Session::isBus (child))
            continue;
        const auto id = Session::getTrackId (child);
        const auto* runtime = runtimeFor ? runtimeFor (id) : nullptr;
        const bool usable = runtime != nullptr && runtime->loadState == 1;
        // A track without a runtime counts as still loading, like one in state 0. Any state other
        // than 0 and 1 is neither loading nor usable.
        if (runtime == nullptr || runtime->loadState == 0)
            rows.trackLoading = true;

        // A usable track may still have no engine track or clip here; it is then taken as not
        // mono.
        const AudioClip* clip = usable && runtime->engineTrack != nullptr ? runtime->engineTrack->clip.get() : nullptr;
        const bool isMonoTrack = clip != nullptr && isMono (*clip);

        genrepreset::Role guess;
        if (const auto found = remembered.find (id); found != remembered.end())
            guess = found->second;
        else
            guess = genrepreset::guessRole (displayName (child) + " " + Session::getTrackFile (child).getFileNameWithoutExtension(),
                                            isMonoTrack);

        rows.choices.push_back ({ id, displayName (child), genrepreset::leaveAsIs, usable });
        mono.push_back (isMonoTrack);
        guesses.push_back (guess);
    }

    // Tracks that are not usable count here too, so one with a vocal name prevents the promotion
    // below. They cannot be promoted themselves, since their mono flag is false. With a mono "Take
    // 1" and a stereo "Beat", both guessed as music, "Take 1" becomes the lead vocal.
    const bool anyVocal = std::any_of (guesses.begin(), guesses.end(), [] (genrepreset::Role r)
                                       { return r == genrepreset::leadVocal || r == genrepreset::backingVocal; });
    if (guesses.size() >= 2 && ! anyVocal)
        for (size_t i = 0; i < guesses.size(); ++i)
            if (mono[i] && guesses[i] == genrepreset::music)
            {
                guesses[i] = genrepreset::leadVocal;
                break;
            }

    // Roles are filled in last, so a track that is not usable influences the guesses above but
    // still shows as left alone.
    for (size_t i = 0; i < rows.choices.size(); ++i)
        rows.choices[i].role = rows.choices[i].usable ? guesses[i] : genrepreset::leaveAsIs;
    return rows;
}

juce::ValueTree musicRenderCopy (const juce::ValueTree& session, const juce::StringArray& musicIds,
                                 const genrepreset::Preset& row, double& maxBoost, double& maxCut)
{
    auto copy = session.createCopy();
    // Start values wider than any fader in range can give; the loop narrows them to what all the
    // music faders can do together. Faders at -3 and 2 dB leave a boost of min(9, 4) = 4 and a cut
    // of max(-56, -61) = -56. If no music track has its fader above -60 dB, the start values are
    // returned as they are.
    maxBoost = 66.0;
    maxCut = -66.0;
    const auto dip = musicDip (row);
    for (auto child : copy)
    {
        // Set before the bus check, so buses lose their solo and sends as well. A bus otherwise
        // keeps its settings, including its fader. The null undo manager keeps these edits out of
        // the undo history; they touch only the copy.
        child.setProperty (ids::solo, false, nullptr);
        child.setProperty (ids::reverbSend, -60.0, nullptr);
        child.setProperty (ids::delaySend, -60.0, nullptr);
        // Send automation goes too, so that no curve stands against the fixed -60 dB.
        child.removeProperty (ids::autoReverb, nullptr);
        child.removeProperty (ids::autoDelay, nullptr);
        if (Session::isBus (child))
            continue;
        if (! musicIds.contains (Session::getTrackId (child)))
        {
            child.setProperty (ids::mute, true, nullptr);
            continue;
        }
        child.setProperty (ids::eqOn, true, nullptr);
        // Bands are counted from 0 here, so index 3 is band 4. The equaliser is switched on first,
        // since the track may have had it off.
        genrepreset::writeEqBand (child, 3, dip, nullptr);
        const double g = faderOf (child);
        if (g > -60.0)
        {
            maxBoost = std::min (maxBoost, 6.0 - g);
            maxCut = std::max (maxCut, -59.0 - g);
        }
    }
    return copy;
}

// Works on a copy because a ValueTree node can have only one parent, and the original must stay in
// its session. The output and duck source are cleared since the buses and tracks they name do not
// exist in the new session. Volume and pan automation is removed so that the fixed 0 dB and centre
// hold for the whole song.
juce::ValueTree vocalRenderCopy (const juce::ValueTree& track)
{
    auto copy = track.createCopy();
    for (const auto* id : { &ids::eqOn, &ids::deEssOn, &ids::compOn, &ids::satOn, &ids::mute, &ids::solo })
        copy.setProperty (*id, false, nullptr);
    copy.setProperty (ids::gainDb, 0.0, nullptr);
    copy.setProperty (ids::pan, 0.0, nullptr);
    copy.setProperty (ids::reverbSend, -60.0, nullptr);
    copy.setProperty (ids::delaySend, -60.0, nullptr);
    copy.setProperty (ids::output, juce::String(), nullptr);
    copy.setProperty (ids::duckSource, juce::String(), nullptr);
    for (const auto* id : { &ids::autoReverb, &ids::autoDelay, &ids::autoVolume, &ids::autoPan })
        copy.removeProperty (*id, nullptr);

    juce::ValueTree alone (ids::SESSION);
    alone.appendChild (copy, nullptr);
    return alone;
}

// The float format can hold levels above 0 dB, which matters with the limiter off.
ExportRequest dryRenderRequest (double sampleRate, const MixerController::RenderTracks& tracks)
{
    ExportRequest r;
    r.format = ExportFormat::wavFloat;
    r.sampleRate = sampleRate;
    r.tracks = tracks.tracks;
    r.trackOutputs = tracks.outputBus;
    r.duckSources = tracks.duckSource;
    r.masterGain = 1.0f;
    r.reverb.on = false;
    r.limiter.on = false;
    r.delay.on = false;
    r.imager.on = false;
    r.multiband.on = false;
    r.masterEq.on = false;
    return r;
}

// An invalid tree stands for the master. A bus at -4.5 dB gives -4.5, one at 9 gives 6, and one at
// -60 gives 0.
double busGain (const juce::ValueTree& bus)
{
    if (! bus.isValid())
        return 0.0;
    const double g = faderOf (bus);
    return g > -60.0 ? std::min (g, 6.0) : 0.0;
}

// A fader at -3.27 moved by 1.5 gives -1.77 and is stored as -1.8; one at 5 moved by 3 stops at 6.
// The lower end is -59, not -60, so a moved fader never lands on the value treated as off. Both
// ends are whole tenths, so rounding after the clamp cannot leave the range.
double movedMusicFader (double fader, double musicGain)
{
    return std::round (std::clamp (fader + musicGain, -59.0, 6.0) * 10.0) / 10.0;
}

// session is a handle to shared data, so although it is passed by value the caller's tree is
// changed.
Report writeOutcome (juce::ValueTree session, juce::UndoManager* undo, genrepreset::Genre genre,
                     const juce::StringArray& musicIds, const genrepreset::Outcome& outcome)
{
    using translation::tr;
    using translation::trf;
    Report report;
    const auto& row = genrepreset::presetFor (genre);

    genrepreset::writeReverb (session, outcome.reverb, undo);
    genrepreset::writeDelay (session, outcome.delay, undo);
    // The limiter is read first so that its settings not named here are written back unchanged.
    auto limiter = readLimiterSettings (session);
    limiter.on = true;
    limiter.gain = 0.0f;
    limiter.ceiling = -1.0f;
    genrepreset::writeLimiter (session, limiter, undo);
    session.setProperty (ids::masterGainDb, 0.0, undo);

    for (const auto& result : outcome.vocals)
    {
        auto track = Session::findTrackIn (session, result.trackId);
        if (! track.isValid())
            continue;
        const auto name = displayName (track);
        track.setProperty (ids::eqOn, result.eq.on, undo);
        // All five bands are written, so nothing of the track's earlier equaliser bands remains in
        // the mix.
        for (int band = 0; band < 5; ++band)
            genrepreset::writeEqBand (track, band, result.eq.bands[band], undo);
        genrepreset::writeDeEsser (track, result.deEsser, undo);
        genrepreset::writeCompressor (track, result.compressor, undo);
        genrepreset::writeSaturation (track, result.saturation, undo);
        track.setProperty (ids::reverbSend, result.reverbSend, undo);
        track.setProperty (ids::delaySend, result.delaySend, undo);
        // Without a complete result there is no fader to set: the track keeps its own and gets a
        // note in place of a vocal line.
        if (result.complete)
        {
            track.setProperty (ids::gainDb, result.fader, undo);
            report.vocalLines.add (trf ("%1 (%2): compressed about %3 dB on the louder phrases, fader %4",
                                        { name,
                                          result.role == genrepreset::backingVocal ? tr ("backing vocal") : tr ("lead vocal"),
                                          decimal1 (result.gainReduction), loudnessflow::formatDb (result.fader) }));
            if (result.tooQuiet)
                report.notes.add (trf ("%1 was recorded very quietly: even with everything turned up it stays a little "
                                       "quieter than its place. Recording it louder next time gives a cleaner sound.",
                                       { name }));
        }
        else
        {
            report.notes.add (trf ("%1 is silent, so only its effects were set (its fader was left alone).", { name }));
        }
    }

    const auto dip = musicDip (row);
    for (const auto& id : musicIds)
    {
        auto track = Session::findTrackIn (session, id);
        if (! track.isValid())
            continue;
        ++report.musicTracks;
        track.setProperty (ids::eqOn, true, undo);
        genrepreset::writeEqBand (track, 3, dip, undo);
        const double g = faderOf (track);
        // The -60 dB test matches the one in musicRenderCopy, so the faders moved are those whose
        // room was measured. A move under 0.05 dB is skipped, since rounding could otherwise make
        // it larger: 0.04 dB would take a fader from -3.27 to -3.2.
        if (outcome.musicMeasured && g > -60.0 && std::abs (outcome.musicGain) >= 0.05)
            track.setProperty (ids::gainDb, movedMusicFader (g, outcome.musicGain), undo);
    }
    if (report.musicTracks > 0 && outcome.musicLimited)
        report.notes.add (tr ("The music faders could not move all the way (they reached the end of their range)."));
    return report;
}

juce::String reportText (genrepreset::Genre genre, const Report& report, const genrepreset::Outcome& outcome, double tempo)
{
    using translation::tr;
    using translation::trf;
    const auto& row = genrepreset::presetFor (genre);
    juce::String text;
    text << trf ("A starting point for %1 is set.", { row.name }) << "\n\n";
    for (const auto& line : report.vocalLines)
        text << line << "\n";
    if (report.musicTracks > 0)
    {
        // The loudness shown is worked out, not measured again: -20 LUFS with a move of 2.5 dB is
        // reported as -17.5.
        if (outcome.musicMeasured)
            text << trf ("Music: all faders moved together by %1 (now about %2 LUFS), with a small dip where the voice sits.",
                         { loudnessflow::formatDb (outcome.musicGain), decimal1 (outcome.musicLoudness + outcome.musicGain) });
        else
            text << tr ("Music: a small dip where the voice sits (it is silent, so its faders were left alone).");
        text << "\n";
    }
    text << trf ("Reverb: %1 s. Delay: %2 ms", { decimal1 (outcome.reverb.decay), juce::String (juce::roundToInt (outcome.delay.time)) });
    // The tempo is mentioned only if it is known and the preset's delay is counted in beats;
    // otherwise the sentence just ends.
    if (tempo > 0.0 && row.delayBeats > 0.0f)
        text << trf (", in time with %1 BPM.", { decimal1 (tempo) });
    else
        text << ".";
    text << "\n";
    for (const auto& note : report.notes)
        text << "\n"
             << note;
    text << "\n\n"
         << tr ("Listen, change what you like, then press \"Match loudness for streaming...\" to finish the loudness. "
                "Ctrl+Z puts everything back as it was.");
    return text;
}
} // namespace genreflow
