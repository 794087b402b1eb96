#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace largepages
{
class Buffer;
}

// File-level helpers of project saving and loading.
namespace projectfile
{
// Strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF)
// and no NUL byte.
bool isValidUtf8 (const void* data, size_t size) noexcept;

// Properties that hold text and are never read as numbers.
bool isTextProperty (const juce::Identifier& name);

enum class ReadOutcome
{
    ok,
    missing,    // nothing there, or a folder
    notRegular, // a FIFO, a device, a socket
    tooLarge,
    failed
};

// Reads a whole regular file (links followed) of at most maxBytes. Anything
// else is refused before a byte is read, so a FIFO cannot block and a device
// cannot stream without end; the limit holds while reading, whatever size
// the file claims.
ReadOutcome readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

// Writes the bytes to a new file beside the target, flushes it to the disk and
// renames it over the target, so the target is either the old file or the
// complete new one. Symbolic links are followed through the whole chain to
// the file they end at, which is replaced while the links stay; a loop fails.
// A file without write permission and anything that is not a regular file
// are never replaced. Temporary files that earlier saves left in the folder
// (killed half way) are removed once they are a day old.
bool writeReplacing (const juce::File& target, const void* data, size_t size);

// Takes text in pieces as it is made.
class TextSink
{
public:
    virtual ~TextSink() = default;
    // False when the piece could not be taken.
    virtual bool write (const char* data, size_t size) = 0;
};
// The same with the bytes given in pieces by writeText, which returns false
// on failure: the file is written while the text is still being made. A
// failure the system gave its reason for leaves that errno in systemError
// (0 for any other).
bool writeReplacing (const juce::File& target, const std::function<bool (TextSink&)>& writeText, int* systemError = nullptr);

// The tree as the text the framework writes for it (createXml, then writeTo
// with the default format), byte for byte, without building the elements.
std::string toXmlText (const juce::ValueTree& tree);
// The tree the framework's XML reader and ValueTree::fromXml make of text laid
// out as toXmlText lays it out (declaration first, attributes in double quotes,
// only the named entities and decimal character references, nothing but
// spaces and line ends between tags), read in one pass; an invalid tree for
// any other text, and for text the loader refuses or repairs. The text ends
// with a 0. Once cancel (when given) is set, the reading stops with an
// invalid tree.
juce::ValueTree readPlainText (const char* text, const std::atomic<bool>* cancel = nullptr);

// The same text into the sink in pieces of a few megabytes, made one after
// the other in `window`; false once the sink failed.
bool toXmlText (const juce::ValueTree& tree, largepages::Buffer& window, TextSink& sink);
// The text of the session's save copy (Session::createSaveCopy) for that
// folder, written from the session itself: whole into `out`, or in pieces
// into the sink.
void toSaveText (const juce::ValueTree& session, const juce::File& projectFolder, largepages::Buffer& out);
bool toSaveText (const juce::ValueTree& session, const juce::File& projectFolder, largepages::Buffer& window, TextSink& sink);
} // namespace projectfile
