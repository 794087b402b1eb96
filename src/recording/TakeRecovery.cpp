/*
 * Carries a running take's description through the safety copy and turns it back into a track.
 * toTree stores the description as a TAKE tree, and readFromCopy reads the same attributes from
 * the copy's XML and checks their ranges. recoverTake then opens the audio file for its real
 * length, has placeTake work out the position, and adds the track. Each check that fails returns
 * before the session is touched.
 */
#include "recording/TakeRecovery.h"

#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/Session.h"
#include "recording/RecordController.h"

namespace takerecovery
{
namespace
{
const juce::Identifier file ("file"), recordedWith ("recordedWith"), rate ("rate"), correctionMs ("correctionMs"),
    startSample ("startSample"), latency ("latency"), outputDelay ("outputDelay");

// Parses the attribute's text as a 64-bit integer; a missing attribute reads as 0, which passes
// the range check later.
juce::int64 readInt64 (const juce::XmlElement& e, const juce::Identifier& name)
{
    return e.getStringAttribute (name.toString()).getLargeIntValue();
}
} // namespace

juce::ValueTree toTree (const Description& t)
{
    juce::ValueTree tree (TAKE);
    tree.setProperty (file, t.file, nullptr);
    tree.setProperty (recordedWith, t.recordedWith, nullptr);
    tree.setProperty (rate, t.sampleRate, nullptr);
    tree.setProperty (correctionMs, t.correctionMs, nullptr);
    // The sample counts are stored as decimal text, the form readInt64 parses back to 64 bits.
    tree.setProperty (startSample, juce::String (t.startSample), nullptr);
    tree.setProperty (latency, juce::String (t.latencySamples), nullptr);
    tree.setProperty (outputDelay, juce::String (t.outputDelay), nullptr);
    return tree;
}

bool readFromCopy (const juce::File& safetyCopy, Description& t)
{
    constexpr juce::int64 largestCopy = 256 * 1024 * 1024;
    juce::MemoryBlock bytes;
    if (projectfile::readRegularFile (safetyCopy, largestCopy, bytes) != projectfile::ReadOutcome::ok)
        return false;
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    // Refused before parsing, so that no entity definitions from the file are expanded.
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return false;
    const auto outer = juce::parseXML (text);
    const auto* e = outer != nullptr ? outer->getChildByName (TAKE.toString()) : nullptr;
    if (e == nullptr)
        return false;
    // The fields are filled before they are checked, so after a false return the description may
    // hold bad values and must not be used.
    t.file = e->getStringAttribute (file.toString());
    t.recordedWith = e->getStringAttribute (recordedWith.toString());
    t.sampleRate = e->getDoubleAttribute (rate.toString());
    t.correctionMs = e->getDoubleAttribute (correctionMs.toString());
    t.startSample = readInt64 (*e, startSample);
    t.latencySamples = readInt64 (*e, latency);
    t.outputDelay = readInt64 (*e, outputDelay);
    // Beyond what a take can have, a damaged copy's numbers would overflow
    // the take's placement.
    constexpr juce::int64 largestFrames = (juce::int64) 1 << 48;
    const auto inRange = [] (juce::int64 v)
    { return v > -largestFrames && v < largestFrames; };
    // A NaN rate or correction fails these comparisons too, since each is written so that only a
    // number inside the range passes.
    return Session::isAbsolutePath (t.file) && t.sampleRate > 0.0 && t.sampleRate <= 1.0e6 && std::abs (t.correctionMs) <= 4000.0 && inRange (t.startSample) && inRange (t.latencySamples) && inRange (t.outputDelay);
}

juce::String recoverTake (const juce::File& safetyCopy, Session& session)
{
    Description t;
    if (! readFromCopy (safetyCopy, t))
        return {};
    const juce::File audio (t.file);
    juce::int64 frames = 0;
    {
        const auto reader = openWavReader (audio);
        if (reader == nullptr || std::abs (reader->sampleRate - t.sampleRate) > 0.5)
            return {};
        // The length comes from the file itself, as the description has no frame count. The reader
        // is closed at the end of this block, before the track is added.
        frames = reader->lengthInSamples;
    }
    const auto p = placeTake (t.startSample, t.correctionMs, t.sampleRate, t.latencySamples, t.outputDelay, frames);
    if (p.length <= 0)
        return {};
    // placeTake answers in samples and the track wants seconds: a start of 96000 at 48000 Hz
    // becomes 2.0.
    auto track = session.addRecordedTrack (audio.getFullPathName(), nextRecordingName (session.tree), (double) p.start / t.sampleRate,
                                           (double) p.skip / t.sampleRate, (double) p.length / t.sampleRate);
    // The timing box reads these two properties to offer keeping the correction for the same
    // microphone.
    track.setProperty (ids::recordedWith, t.recordedWith, nullptr);
    track.setProperty (ids::recordCorrection, t.correctionMs, nullptr);
    return Session::getTrackId (track);
}
} // namespace takerecovery
