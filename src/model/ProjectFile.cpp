#include "model/ProjectFile.h"

#include "model/ProjectRead.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace projectfile
{
bool isValidUtf8 (const void* data, size_t size) noexcept
{
    const auto* s = static_cast<const unsigned char*> (data);
    size_t i = 0;
    while (i < size)
    {
        // Runs of ASCII characters, none of them 0, at once: a project file
        // is almost all of them.
#if defined(__SSE2__)
        while (i + 16 <= size)
        {
            const __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s + i));
            if (_mm_movemask_epi8 (_mm_or_si128 (v, _mm_cmpeq_epi8 (v, _mm_setzero_si128()))) != 0)
                break;
            i += 16;
        }
#endif
        std::uint64_t word = 0;
        while (i + 8 <= size && (std::memcpy (&word, s + i, 8), ((word - 0x0101010101010101ull) | word) & 0x8080808080808080ull) == 0)
            i += 8;
        if (i >= size)
            break;

        const unsigned char c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned int codePoint = 0;
        unsigned int minimum = 0;
        if (c >= 0xc2 && c <= 0xdf)
            extra = 1, codePoint = c & 0x1fu, minimum = 0x80;
        else if (c >= 0xe0 && c <= 0xef)
            extra = 2, codePoint = c & 0x0fu, minimum = 0x800;
        else if (c >= 0xf0 && c <= 0xf4)
            extra = 3, codePoint = c & 0x07u, minimum = 0x10000;
        else
            return false;

        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned char cc = s[i + k];
            if ((cc & 0xc0u) != 0x80u)
                return false;
            codePoint = (codePoint << 6) | (cc & 0x3fu);
        }
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isTextProperty (const juce::Identifier& name)
{
    static const juce::Identifier textProperties[] = { ids::id, ids::file, ids::name, ids::output, ids::duckSource,
                                                       ids::recordedWith, ids::relativeFile, ids::safetyCopyOf,
                                                       ids::autoVolume, ids::autoPan, ids::autoReverb, ids::autoDelay };
    return std::find (std::begin (textProperties), std::end (textProperties), name) != std::end (textProperties);
}

namespace
{
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= (size_t) written;
    }
    return true;
}

void syncFolder (const std::string& folder)
{
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == 0 ? std::string ("/") : path.substr (0, slash);
}

std::string nameOf (const std::string& path) { return path.substr (path.find_last_of ('/') + 1); }

// Follows a chain of symbolic links to the path it ends at (which need not
// exist yet); each relative link counts from its own folder. Paths are kept
// as the bytes the system gives, never re-encoded. False on a loop.
bool followLinks (std::string path, std::string& result)
{
    for (int hops = 0; hops <= 40; ++hops)
    {
        struct stat st
        {
        };
        if (::lstat (path.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
        {
            result = path;
            return true;
        }
        std::vector<char> buffer (PATH_MAX + 1);
        const ssize_t length = ::readlink (path.c_str(), buffer.data(), buffer.size());
        if (length <= 0 || (size_t) length >= buffer.size())
            return false;
        const std::string target (buffer.data(), (size_t) length);
        path = target[0] == '/' ? target : folderOf (path) + "/" + target;
    }
    return false;
}

const char* const savingMarker = ".saving-";

bool isHex (const std::string& s)
{
    return ! s.empty() && std::all_of (s.begin(), s.end(), [] (char c)
                                       { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// "." + file name + ".saving-" + hex, kept within the system's name limit.
std::string temporaryName (const std::string& fileName)
{
    // Saves run on several threads (safety copies, exports); the shared
    // generator is not for two at once.
    thread_local juce::Random random;
    const auto suffix = savingMarker + juce::String::toHexString (random.nextInt64()).toStdString();
    const size_t room = NAME_MAX - 1 - suffix.size();
    return "." + fileName.substr (0, room) + suffix;
}

// Temporary files of saves that never finished (the program was killed)
// are removed once they are a day old, so a save running now is never hit.
void removeStaleTemporaries (const std::string& folder)
{
    DIR* dir = ::opendir (folder.c_str());
    if (dir == nullptr)
        return;
    const auto dayAgo = ::time (nullptr) - 24 * 60 * 60;
    while (const auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);
        const auto marker = name.rfind (savingMarker);
        if (name.size() < 2 || name[0] != '.' || marker == std::string::npos || marker < 1 || ! isHex (name.substr (marker + std::strlen (savingMarker))))
            continue;
        const auto path = folder + "/" + name;
        struct stat st
        {
        };
        if (::lstat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode) && st.st_mtime < dayAgo)
            ::unlink (path.c_str());
    }
    ::closedir (dir);
}
} // namespace

namespace
{
// Opens a regular file (links followed) of at most maxBytes; `size` is what
// it holds now. Anything else is refused before a byte is read.
ReadOutcome openRegularFile (const juce::File& file, juce::int64 maxBytes, int& fd, off_t& size)
{
    fd = -1;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return ReadOutcome::missing;

    struct stat st
    {
    };
    if (::stat (path.toRawUTF8(), &st) != 0 || S_ISDIR (st.st_mode))
        return ReadOutcome::missing;
    if (! S_ISREG (st.st_mode))
        return ReadOutcome::notRegular;
    if (st.st_size > maxBytes)
        return ReadOutcome::tooLarge;

    // Not blocking even if the file was swapped for a FIFO since the look.
    fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ReadOutcome::failed;
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        fd = -1;
        return ReadOutcome::notRegular;
    }
    size = std::max<off_t> (st.st_size, 0);
    return ReadOutcome::ok;
}

// Reads into [into, into + room); `got` is 0 at the end. False on failure.
bool readSome (int fd, char* into, size_t room, size_t& got)
{
    for (;;)
    {
        const ssize_t n = ::read (fd, into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        got = (size_t) n;
        return true;
    }
}
} // namespace

ReadOutcome readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    int fd = -1;
    off_t size = 0;
    auto outcome = openRegularFile (file, maxBytes, fd, size);
    if (outcome != ReadOutcome::ok)
        return outcome;

    // Read straight into room for what the file holds now, and a little
    // more while it grows; the limit holds whatever it grows to.
    // Room for the loader's own few bytes after the text too, so that they
    // never move it; a project of tens of megabytes on large pages.
    bytes.setSize ((size_t) size + 64);
    largepages::prefer (bytes.getData(), bytes.getSize());
    size_t total = 0;
    while (outcome == ReadOutcome::ok)
    {
        if (total == bytes.getSize())
            bytes.setSize (total + (1 << 16));
        size_t got = 0;
        if (! readSome (fd, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total, got))
            outcome = ReadOutcome::failed;
        else if (got == 0)
            break;
        else if ((juce::int64) (total += got) > maxBytes)
            outcome = ReadOutcome::tooLarge; // grew while being read
    }
    ::close (fd);
    if (outcome != ReadOutcome::ok)
        bytes.reset();
    else
        bytes.setSize (total);
    return outcome;
}

namespace
{
// The characters the framework writes as they are; the rest are escaped.
struct LegalCharacters
{
    bool legal[128] {};

    LegalCharacters()
    {
        for (int c = 0; c < 128; ++c)
            legal[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", c) != nullptr;
        legal[0] = false;
    }
};

// The length of the run of characters at the start of [p, end) that are
// written as they are: printable ASCII but for " & < > ^ and `.
inline size_t plainRunLength (const char* p, const char* end) noexcept
{
    static const LegalCharacters table;
    const char* const start = p;
#if defined(__SSE2__)
    // Sixteen at a time: a project's text is mostly long runs of numbers.
    const __m128i low = _mm_set1_epi8 (0x1f), high = _mm_set1_epi8 (0x7f);
    const __m128i quote = _mm_set1_epi8 ('"'), amp = _mm_set1_epi8 ('&'), lt = _mm_set1_epi8 ('<');
    const __m128i gt = _mm_set1_epi8 ('>'), caret = _mm_set1_epi8 ('^'), grave = _mm_set1_epi8 ('`');
    while (end - p >= 16)
    {
        const __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
        // Signed compares: bytes from 0x80 up count as below 0x1f.
        const __m128i printable = _mm_and_si128 (_mm_cmpgt_epi8 (v, low), _mm_cmplt_epi8 (v, high));
        const __m128i special = _mm_or_si128 (_mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (v, quote), _mm_cmpeq_epi8 (v, amp)),
                                                            _mm_or_si128 (_mm_cmpeq_epi8 (v, lt), _mm_cmpeq_epi8 (v, gt))),
                                              _mm_or_si128 (_mm_cmpeq_epi8 (v, caret), _mm_cmpeq_epi8 (v, grave)));
        const int plain = _mm_movemask_epi8 (_mm_andnot_si128 (special, printable));
        if (plain != 0xffff)
            return (size_t) (p - start) + (size_t) __builtin_ctz ((unsigned) ~plain);
        p += 16;
    }
#endif
    while (p < end && static_cast<unsigned char> (*p) < 128 && table.legal[static_cast<unsigned char> (*p)])
        ++p;
    return (size_t) (p - start);
}

template <typename Out>
void appendEscaped (Out& out, const juce::String& text)
{
    const char* p = text.toRawUTF8();
    const char* const end = p + std::strlen (p);
    for (;;)
    {
        // Runs of plain characters are copied at once.
        const auto run = plainRunLength (p, end);
        out.append (p, run);
        p += run;
        if (p == end)
            return;

        juce::CharPointer_UTF8 at (p);
        const auto character = (juce::uint32) at.getAndAdvance();
        p = at.getAddress();
        switch (character)
        {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '<':
                out += "&lt;";
                break;
            default:
                // A text read from a name that is not UTF-8 can hold what is
                // no character (a surrogate, past U+10FFFF); the loader refuses
                // a reference to one, so it is written as U+FFFD.
                out += "&#";
                out += std::to_string (character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff) ? 0xfffd : (int) character).c_str();
                out += ';';
                break;
        }
    }
}

// The framework's shortening of a number's text (trailing zeros of the
// fraction and of the exponent), step for step, on the characters in place.
template <typename Out>
void appendShortened (Out& out, const char* start, const char* end)
{
    const char* trimStart = end;
    const char* trimEnd = trimStart;
    const char* exponentTrimStart = end;
    const char* exponentTrimEnd = exponentTrimStart;
    char currentChar = '\0';

    for (const char* c = end - 1; c > start; --c)
    {
        currentChar = *c;
        if (currentChar == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (currentChar == '.')
        {
            if (trimStart == c + 1 && trimStart != end && *trimStart == '0')
                ++trimStart;
            break;
        }
        else if (currentChar == 'e' || currentChar == 'E')
        {
            const char* cNext = c + 1;
            if (cNext != end)
            {
                if (*cNext == '-')
                    ++cNext;
                exponentTrimStart = cNext;
                if (cNext != end && *cNext == '+')
                    ++cNext;
                exponentTrimEnd = cNext;
            }
            while (cNext != end && *cNext++ == '0')
                exponentTrimEnd = cNext;
            if (exponentTrimEnd == end)
                exponentTrimStart = c;
            trimStart = c;
            trimEnd = trimStart;
        }
    }

    const auto piece = [&out] (const char* from, const char* to)
    { out.append (from, (size_t) (to - from)); };
    if ((trimStart != trimEnd && currentChar == '.') || exponentTrimStart != exponentTrimEnd)
    {
        if (trimStart == trimEnd)
            piece (start, exponentTrimStart), piece (exponentTrimEnd, end);
        else if (exponentTrimStart == exponentTrimEnd)
            piece (start, trimStart), piece (trimEnd, end);
        else if (trimEnd == exponentTrimStart)
            piece (start, trimStart), piece (exponentTrimEnd, end);
        else
            piece (start, trimStart), piece (trimEnd, exponentTrimStart), piece (exponentTrimEnd, end);
        return;
    }
    piece (start, end);
}

// A double as the framework's variant writes it (its digits are printf's,
// which std::to_chars gives without a stream, a locale or a String). False
// for what it leaves to the framework.
template <typename Out>
bool appendDouble (Out& out, double input)
{
    if (! std::isfinite (input))
        return false;
    char text[64];
    const double absInput = std::abs (input);
    if (absInput >= 1.0e6 || absInput <= 1.0e-5)
    {
        const auto written = std::to_chars (text, text + sizeof (text), input, std::chars_format::scientific, 15);
        if (written.ec != std::errc())
            return false;
        appendShortened (out, text, written.ptr);
        return true;
    }
    if ((double) (int) input == input)
    {
        const auto written = std::to_chars (text, text + sizeof (text), input, std::chars_format::fixed, 1);
        if (written.ec != std::errc())
            return false;
        out.append (text, (size_t) (written.ptr - text));
        return true;
    }
    int places = 10;
    if (absInput < 1.0)
        places = absInput >= 1.0e-3 ? (absInput >= 1.0e-1 ? 16 : absInput >= 1.0e-2 ? 17
                                                                                    : 18)
                                    : (absInput >= 1.0e-4 ? 19 : 20);
    else if (absInput < 1.0e3)
        places = absInput < 1.0e1 ? 15 : absInput < 1.0e2 ? 14
                                                          : 13;
    else if (absInput < 1.0e4)
        places = 12;
    else if (absInput < 1.0e5)
        places = 11;
    const auto written = std::to_chars (text, text + sizeof (text), input, std::chars_format::fixed, places);
    if (written.ec != std::errc())
        return false;
    appendShortened (out, text, written.ptr);
    return true;
}

// One property an element is written with as if it were set on it: in its
// place when the element has it, else after the others.
struct SetProperty
{
    juce::Identifier name;
    juce::var value;
};

struct SetNothing
{
    SetProperty operator() (const juce::ValueTree&) const { return {}; }
};

template <typename Out>
void appendProperty (Out& out, const juce::Identifier& name, const juce::var& value)
{
    out += ' ';
    if (auto* binary = value.getBinaryData())
    {
        out += "base64:";
        out += name.getCharPointer().getAddress();
        out += "=\"";
        appendEscaped (out, binary->toBase64Encoding());
    }
    else
    {
        out += name.getCharPointer().getAddress();
        out += "=\"";
        // Numbers need no escaping.
        if (! (value.isDouble() && appendDouble (out, (double) value)))
            appendEscaped (out, value.toString());
    }
    out += '"';
}

struct AfterNothing
{
    void operator()() const {}
};

// The element as the framework writes it; `set` (none when its name is
// null) and, for each child, what `setOnChild` gives, as if set on a copy.
// `afterChild` runs after each child is written.
template <typename Out, typename SetOnChild, typename AfterChild = AfterNothing>
void appendElement (Out& out, const juce::ValueTree& tree, int indentation, const SetProperty& set, const SetOnChild& setOnChild,
                    const AfterChild& afterChild = {})
{
    constexpr int lineWrapLength = 60;
    const auto type = tree.getType().getCharPointer();
    out.append ((size_t) indentation, ' ');
    out += '<';
    out += type.getAddress();

    const auto attributeIndent = (size_t) indentation + type.length() + 1;
    int lineLength = 0;
    const bool setting = ! set.name.isNull();
    bool setDone = ! setting;
    const int count = tree.getNumProperties();
    for (int i = 0; i < count + (setting ? 1 : 0); ++i)
    {
        if (i == count && setDone)
            break;
        if (lineLength > lineWrapLength)
        {
            out += "\r\n";
            out.append (attributeIndent, ' ');
            lineLength = 0;
        }
        const auto start = out.size();
        if (i == count)
        {
            appendProperty (out, set.name, set.value);
        }
        else
        {
            const auto name = tree.getPropertyName (i);
            const bool replaced = setting && name == set.name;
            setDone = setDone || replaced;
            appendProperty (out, name, replaced ? set.value : tree.getProperty (name));
        }
        lineLength += (int) (out.size() - start);
    }

    if (tree.getNumChildren() == 0)
    {
        out += "/>";
        return;
    }
    out += '>';
    for (const auto& child : tree)
    {
        out += "\r\n";
        appendElement (out, child, indentation + 2, setOnChild (child), SetNothing());
        afterChild();
    }
    out += "\r\n";
    out.append ((size_t) indentation, ' ');
    out += "</";
    out += type.getAddress();
    out += '>';
}

// Each piece of text passed on to the sink once this long; the window that
// holds it is used again and again, warm in the cache.
constexpr size_t pieceBytes = size_t { 2 } << 20;

// The text of `tree`, with `set` on it and what `setOnChild` gives on each
// child, into the sink in pieces; false once the sink failed.
template <typename SetOnChild>
bool writePieces (const juce::ValueTree& tree, const SetProperty& set, const SetOnChild& setOnChild, largepages::Buffer& window,
                  TextSink& sink)
{
    window.clear();
    window.reserve (pieceBytes + pieceBytes / 2);
    bool ok = true;
    const auto pass = [&]
    {
        ok = ok && sink.write (window.data(), window.size());
        window.clear();
    };
    window += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    if (tree.isValid())
        appendElement (window, tree, 0, set, setOnChild, [&]
                       {
                           if (window.size() >= pieceBytes)
                               pass(); });
    window += "\r\n";
    pass();
    return ok;
}

struct StringSink : TextSink
{
    std::string text;
    bool write (const char* data, size_t size) override
    {
        text.append (data, size);
        return true;
    }
};

struct BufferSink : TextSink
{
    explicit BufferSink (largepages::Buffer& b)
        : buffer (b)
    {
    }
    bool write (const char* data, size_t size) override
    {
        buffer.append (data, size);
        return true;
    }
    largepages::Buffer& buffer;
};

auto relativeFileSetter (const juce::File& projectFolder)
{
    return [&projectFolder] (const juce::ValueTree& child)
    {
        juce::String relative;
        return Session::relativeFileOf (child, projectFolder, relative) ? SetProperty { ids::relativeFile, relative } : SetProperty();
    };
}
} // namespace

std::string toXmlText (const juce::ValueTree& tree)
{
    largepages::Buffer window;
    StringSink sink;
    writePieces (tree, SetProperty(), SetNothing(), window, sink);
    return std::move (sink.text);
}

bool toXmlText (const juce::ValueTree& tree, largepages::Buffer& window, TextSink& sink)
{
    return writePieces (tree, SetProperty(), SetNothing(), window, sink);
}

void toSaveText (const juce::ValueTree& session, const juce::File& projectFolder, largepages::Buffer& out)
{
    out.clear();
    largepages::Buffer window;
    BufferSink sink (out);
    writePieces (session, SetProperty { ids::formatVersion, 1 }, relativeFileSetter (projectFolder), window, sink);
}

bool toSaveText (const juce::ValueTree& session, const juce::File& projectFolder, largepages::Buffer& window, TextSink& sink)
{
    return writePieces (session, SetProperty { ids::formatVersion, 1 }, relativeFileSetter (projectFolder), window, sink);
}

namespace
{
// Writes the pieces to the file and has the system start putting each on
// the disk at once, so that the sync at the end waits for little more than
// the last piece.
struct FileSink : TextSink
{
    explicit FileSink (int f)
        : fd (f)
    {
    }
    bool write (const char* data, size_t size) override
    {
        if (! writeAll (fd, data, size))
        {
            error = errno;
            return false;
        }
#if defined(SYNC_FILE_RANGE_WRITE)
        ::sync_file_range (fd, written, (off_t) size, SYNC_FILE_RANGE_WRITE);
#endif
        written += (off_t) size;
        return true;
    }
    int fd;
    off_t written = 0;
    int error = 0; // the errno of a refused write
};
} // namespace

bool writeReplacing (const juce::File& target, const std::function<bool (TextSink&)>& writeText, int* systemError)
{
    int failure = 0;
    if (systemError != nullptr)
        *systemError = 0;
    const auto failed = [&failure, systemError]
    {
        if (systemError != nullptr)
            *systemError = failure;
        return false;
    };

    if (! Session::isAbsolutePath (target.getFullPathName()))
        return false;

    std::string destination;
    if (! followLinks (target.getFullPathName().toStdString(), destination))
        return false;

    // Keep the permissions of the file being replaced; one the user made
    // read-only, or anything but a plain file, is not replaced at all.
    struct stat old
    {
    };
    const bool hadOld = ::stat (destination.c_str(), &old) == 0;
    if (hadOld && (! S_ISREG (old.st_mode) || (old.st_mode & 0222) == 0 || ::access (destination.c_str(), W_OK) != 0))
        return false;

    const auto folder = folderOf (destination);
    const auto temp = folder + "/" + temporaryName (nameOf (destination));

    const int fd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        failure = errno;
        return failed();
    }

    bool ok = false;
    try
    {
        FileSink sink (fd);
        ok = writeText (sink);
        failure = ok ? 0 : sink.error;
    }
    catch (...)
    {
        ::close (fd);
        ::unlink (temp.c_str());
        throw;
    }
    if (ok && hadOld)
        ::fchmod (fd, old.st_mode & 07777);
    // The first refusal the system gives its reason for: a full disk often
    // shows only when the data is flushed.
    const auto check = [&ok, &failure] (bool done)
    {
        if (ok && ! done)
            failure = errno;
        ok = ok && done;
    };
    if (ok)
        check (::fsync (fd) == 0);
    const bool closed = ::close (fd) == 0;
    check (closed);
    if (ok)
        check (::rename (temp.c_str(), destination.c_str()) == 0);

    if (! ok)
    {
        ::unlink (temp.c_str());
        return failed();
    }
    syncFolder (folder);
    removeStaleTemporaries (folder);
    return true;
}

bool writeReplacing (const juce::File& target, const void* data, size_t size)
{
    return writeReplacing (target, [data, size] (TextSink& sink)
                           { return sink.write (static_cast<const char*> (data), size); });
}
} // namespace projectfile

namespace
{
const char* const notFoundMessage = "The file could not be found:\n";
const char* const unreadableMessage = "The file could not be read:\n";
const char* const notProjectMessage = "This is not a Tarvellin project file:\n";
const char* const newerVersionMessage = "This project was saved by a newer version of Tarvellin and cannot be opened.";
// Never shown: only a reader given up at exit is cancelled.
const char* const cancelledMessage = "The opening was cancelled.";
const char* const cannotPrepareMessage = "The project could not be prepared for saving.";
const char* const cannotWriteMessage = "The file could not be written:\n";
const char* const diskFullMessage = "The disk is full, so the project could not be saved:\n";

// Larger than any real project by far; refusing early keeps memory bounded.
constexpr juce::int64 maxProjectFileSize = 256 * 1024 * 1024;
// A project is three levels deep; the XML reader recurses once per level.
constexpr int maxElementDepth = 64;
// Counts far above a session of 10,000 tracks with every setting changed
// and dozens of pieces each (or of 100,000 plain tracks), counted before the
// reader builds anything: each element and attribute costs the reader and
// the tree some hundred bytes, and the framework looks attributes up one by
// one along a list.
constexpr int maxElements = 500000;
constexpr int maxAttributesPerElement = 1000;
constexpr int maxAttributes = 2000000;
// Every distinct name goes into the framework's string pool, which inserts
// into one sorted array.
constexpr size_t maxDistinctNames = 10000;

// Steps over one entity reference. Only the five named ones and character
// references to Unicode characters: the framework's reader runs past
// the end of its text on a cut-off "&#x", and takes any number as a character.
// The character it stands for goes to `decoded` when that is given.
bool skipEntity (juce::CharPointer_UTF8& p, juce::juce_wchar* decoded = nullptr)
{
    jassert (*p == '&');
    ++p;
    static const std::pair<const char*, char> named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' } };
    for (const auto& [name, character] : named)
    {
        const int length = (int) std::strlen (name);
        if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (name), length) == 0)
        {
            p += length;
            if (decoded != nullptr)
                *decoded = character;
            return true;
        }
    }
    if (*p != '#')
        return false;
    ++p;

    const bool hex = *p == 'x';
    if (hex)
        ++p;
    juce::uint32 code = 0;
    int digits = 0;
    for (; *p != ';'; ++p)
    {
        const int value = hex ? juce::CharacterFunctions::getHexDigitValue (*p) : (*p >= '0' && *p <= '9' ? (int) (*p - '0') : -1);
        if (value < 0 || ++digits > 7)
            return false;
        code = code * (hex ? 16u : 10u) + (juce::uint32) value;
    }
    ++p;
    // Control characters are allowed: the framework's writer puts them in as
    // character references itself.
    const bool allowed = code != 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
    if (decoded != nullptr)
        *decoded = (juce::juce_wchar) code;
    return digits > 0 && allowed;
}

bool isXmlSpace (juce::juce_wchar c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameStart (juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (juce::juce_wchar c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// True for text such as "1e12345678901": the framework's own number parser
// (behind every variant conversion of text to a number) overflows an int on
// an exponent that long, which is undefined behaviour. Reads up to the first
// character that cannot belong to such a number.
bool overflowsFrameworkNumberParser (juce::CharPointer_UTF8 p)
{
    p = p.findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    int digits = 0;
    while (p.isDigit() || (*p == '.'))
        digits += p.getAndAdvance() != '.' ? 1 : 0;
    if (digits == 0 || (*p != 'e' && *p != 'E'))
        return false;
    ++p;
    if (*p == '-' || *p == '+')
        ++p;
    while (*p == '0')
        ++p;
    int exponentDigits = 0;
    while (p.isDigit())
        ++p, ++exponentDigits;
    return exponentDigits >= 10;
}

// An attribute value from its opening quote to just before its closing one,
// as the reader will hold it, when it is a number the framework cannot read.
// Such a value can only be a damaged number; the attribute is dropped so
// that it reads as the default like any other non-number. Texts that are
// never numbers keep it.
bool isUnreadableNumber (const std::string& name, juce::CharPointer_UTF8 value, juce::CharPointer_UTF8 end)
{
    bool hasEntity = false;
    for (auto p = value; p != end; ++p)
        hasEntity = hasEntity || *p == '&';
    bool overflows = false;
    if (! hasEntity)
    {
        overflows = overflowsFrameworkNumberParser (value);
    }
    else
    {
        juce::String decoded;
        for (auto p = value; p != end;)
        {
            juce::juce_wchar c = *p;
            if (c == '&')
                skipEntity (p, &c);
            else
                ++p;
            decoded += juce::String::charToString (c);
        }
        overflows = overflowsFrameworkNumberParser (decoded.getCharPointer());
    }
    return overflows && ! projectfile::isTextProperty (juce::Identifier (juce::String (name)));
}

// Checks, in one pass without recursion, what the framework's XML reader
// cannot take: nesting deeper than a project ever is (the reader recurses
// per level), more elements, attributes or names than any project holds, a
// repeated attribute (the reader keeps both), an attribute named "base64:x"
// (read as binary data under the name "x", which can collide with a plain
// "x" and does not survive a save as text), a document type (its entity
// expansion can recurse without end) and a processing instruction after the
// declaration (the reader can loop for ever on one). Project files never
// hold the last two. Attributes holding numbers the framework cannot read
// are blanked out of the text. The text ends with a 0.
bool hasAcceptableStructure (char* text)
{
    juce::CharPointer_UTF8 p (text);
    int depth = 0, elements = 0, attributes = 0;
    bool seenElement = false;
    // Each name with the last element it named an attribute of (counted from 1).
    std::unordered_map<std::string, int> names;
    std::vector<std::pair<char*, char*>> blanks;
    std::string name;
    const auto isAttributeNew = [&names] (const std::string& n, int element)
    {
        auto [it, added] = names.try_emplace (n, element);
        if (! added && it->second == element)
            return false;
        it->second = element;
        return names.size() <= maxDistinctNames;
    };

    // Steps over an opening token and on past its terminator, looking for the
    // terminator only after the opening as the reader does ("<?>" is open).
    auto skipPast = [&p] (int openingLength, const char* terminator)
    {
        p += openingLength;
        const auto end = juce::CharacterFunctions::find (p, juce::CharPointer_ASCII (terminator));
        if (end.isEmpty())
            return false;
        p = end + (int) std::strlen (terminator);
        return true;
    };

    while (! p.isEmpty())
    {
        if (*p == '&')
        {
            if (! skipEntity (p))
                return false;
            continue;
        }
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("<!--"), 4) == 0)
        {
            if (! skipPast (4, "-->"))
                return false;
            continue;
        }
        if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
        {
            if (! skipPast (9, "]]>"))
                return false;
            continue;
        }
        if (p[1] == '!')
            return false; // <!DOCTYPE, <!ENTITY...
        if (p[1] == '?')
        {
            // The framework's reader loops for ever on a processing
            // instruction inside an element followed by text.
            if (seenElement)
                return false;
            if (! skipPast (2, "?>"))
                return false;
            continue;
        }
        if (p[1] == '/')
        {
            // The reader skips a closing tag up to the next '>', whatever is
            // in between; so does this.
            --depth;
            const auto end = juce::CharacterFunctions::find (p, juce::CharPointer_ASCII (">"));
            if (end.isEmpty())
                return false;
            p = end + 1;
            continue;
        }

        // An opening tag. Names are plain ASCII XML names (the framework's
        // reader takes names its writer then asserts on); a '<' inside a tag is
        // not XML, and refusing it keeps this count in step with the reader
        // however the quotes are read.
        seenElement = true;
        if (++elements > maxElements)
            return false;
        ++p;
        while (isXmlSpace (*p))
            ++p;
        if (! isNameStart (*p))
            return false;
        blanks.clear();
        bool named = false; // the element's own name is behind
        int attributesInTag = 0;
        char* attributeStart = nullptr;
        juce::CharPointer_UTF8 valueStart (text);
        juce::juce_wchar quote = 0;
        juce::juce_wchar previous = 0;
        while (! p.isEmpty())
        {
            const auto c = *p;
            if (c == '<')
                return false;
            if (quote != 0)
            {
                if (c == '&')
                {
                    if (! skipEntity (p))
                        return false;
                    continue;
                }
                if (c == quote)
                {
                    quote = 0;
                    if (attributeStart != nullptr && isUnreadableNumber (name, valueStart, p))
                        blanks.emplace_back (attributeStart, p.getAddress() + 1);
                }
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
                valueStart = p + 1;
            }
            else if (c == '>')
            {
                break;
            }
            else if (isNameStart (c))
            {
                char* const start = p.getAddress();
                while (isNameChar (p[1]))
                    ++p;
                name.assign (start, (size_t) (p.getAddress() + 1 - start));
                if (named)
                {
                    attributeStart = start;
                    if (! isAttributeNew (name, elements) || name.rfind ("base64:", 0) == 0 || ++attributesInTag > maxAttributesPerElement || ++attributes > maxAttributes)
                        return false;
                }
                else
                {
                    names.try_emplace (name, 0);
                    if (names.size() > maxDistinctNames)
                        return false;
                }
                named = true;
            }
            else if (! (isXmlSpace (c) || c == '=' || c == '/'))
            {
                return false;
            }
            previous = c;
            ++p;
        }
        if (p.isEmpty())
            return false; // cut off
        for (const auto& [from, to] : blanks)
            std::fill (from, to, ' ');
        ++p;
        if (previous != '/' && ++depth > maxElementDepth)
            return false;
    }
    return true;
}

// Text between elements has no place in a tree (the framework asserts on
// it); projects hold none.
bool hasNoText (const juce::XmlElement& element)
{
    for (const auto* child : element.getChildIterator())
        if (child->isTextElement() || ! hasNoText (*child))
            return false;
    return true;
}

// Reads text laid out as this program writes it straight into a tree, the
// tree the framework's reader and ValueTree::fromXml would give: a declaration
// first, then elements whose attributes are in double quotes with only the
// named entities and decimal character references in their values, and
// nothing but spaces and line ends between tags. Whatever lies outside that
// (comments, text, other quoting, anything the general path refuses or
// repairs) stops it, and the general path decides. Building the tree at once
// saves the framework's copy of the text and its element tree beside it.
// Text given a window at a time, each ending just before a '<' with a 0.
class TextWindow
{
public:
    virtual ~TextWindow() = default;
    // At the 0 that ends the window: on to the next one, `at` at its start.
    // False at the end of the text, or once it cannot be read.
    virtual bool more (const char*& at) = 0;
};

class PlainProjectReader
{
public:
    // The text ends with a 0, as does each window of it.
    explicit PlainProjectReader (const char* textToRead, const std::atomic<bool>* cancelRead = nullptr, TextWindow* windows = nullptr)
        : p (textToRead)
        , end (textToRead + std::strlen (textToRead))
        , cancel (cancelRead)
        , window (windows)
    {
    }

    // The tree, or an invalid one when the text is not plain.
    juce::ValueTree read()
    {
        {
            const std::unique_ptr<char[]> probe (new char[64]);
            noteBlock (probe.get());
        }
        if (std::strncmp (p, "<?xml", 5) != 0)
            return {};
        const char* declarationEnd = std::strstr (p + 5, "?>");
        if (declarationEnd == nullptr)
            return {};
        p = declarationEnd + 2;
        skipToTag();
        if (*p != '<')
            return {};
        auto root = readElement (1);
        if (! root.isValid())
            return {};
        skipToTag();
        return *p == 0 ? root : juce::ValueTree();
    }

private:
    struct Name
    {
        juce::Identifier id;
        int lastElement = 0; // the last element it named an attribute of, counted from 1
        bool text = false;
        juce::String lastValue; // plain and short
        size_t lastValueBytes = 0;
    };

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
    void skipSpaces() noexcept
    {
        while (isSpace (*p))
            ++p;
    }
    // Spaces up to the next tag; where a window of the text ends, on to the
    // next. Nothing read before is looked at again.
    void skipToTag()
    {
        skipSpaces();
        while (*p == 0 && window != nullptr && window->more (p))
        {
            end = p + std::strlen (p);
            skipSpaces();
        }
    }

    Name* readName()
    {
        const char* start = p;
        if (! isNameStart ((unsigned char) *p))
            return nullptr;
        while (isNameChar ((unsigned char) *p))
            ++p;
        const std::string_view key (start, (size_t) (p - start));
        auto found = names.find (key);
        if (found == names.end())
        {
            if (names.size() >= maxDistinctNames)
                return nullptr;
            const juce::Identifier id { juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (p)) };
            // Keyed by the name's own text, which stays when the text read moves on.
            const std::string_view stableKey (id.getCharPointer().getAddress(), key.size());
            found = names.emplace (stableKey, Name { id, 0, projectfile::isTextProperty (id), {}, 0 }).first;
        }
        return &found->second;
    }

    // The first '"', '&', '<' or the text's end from `from` on, sixteen
    // bytes at a time: an automation line is tens of kilobytes.
    static const char* valueEnd (const char* from, const char* end) noexcept
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8 ('"'), amp = _mm_set1_epi8 ('&'), lt = _mm_set1_epi8 ('<');
        for (; end - from >= 16; from += 16)
        {
            const __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (from));
            const __m128i hit = _mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (v, quote), _mm_cmpeq_epi8 (v, amp)), _mm_cmpeq_epi8 (v, lt));
            if (const int found = _mm_movemask_epi8 (hit); found != 0)
                return from + __builtin_ctz ((unsigned) found);
        }
#endif
        while (from < end && *from != '"' && *from != '&' && *from != '<')
            ++from;
        return from;
    }

    // Short values come back again and again under one name (fades, flags,
    // a setting left as it was): one the same as the name's last is shared
    // with it, as copies of a string are, instead of made anew.
    static juce::String plainValue (std::string_view text, Name& name)
    {
        if (text.size() <= maxSharedValueBytes)
        {
            const auto last = name.lastValue.getCharPointer().getAddress();
            if (name.lastValueBytes == text.size() && std::memcmp (last, text.data(), text.size()) == 0)
                return name.lastValue;
        }
        juce::String made (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
        if (text.size() <= maxSharedValueBytes)
        {
            name.lastValue = made;
            name.lastValueBytes = text.size();
        }
        return made;
    }

    // The value from just after its opening quote, decoded, up to and past
    // the closing one.
    bool readValue (juce::String& value, Name& name)
    {
        const char* start = p;
        p = valueEnd (p, end);
        if (*p == '"')
        {
            value = plainValue (std::string_view (start, (size_t) (p - start)), name);
            ++p;
            return true;
        }
        decoded.assign (start, (size_t) (p - start));
        for (;;)
        {
            const char c = *p;
            if (c == '"')
                break;
            if (c == '<' || c == 0)
                return false;
            if (c != '&')
            {
                decoded += c;
                ++p;
                continue;
            }
            static const std::pair<const char*, char> named[] = { { "&amp;", '&' }, { "&quot;", '"' }, { "&apos;", '\'' }, { "&lt;", '<' }, { "&gt;", '>' } };
            bool done = false;
            for (const auto& [entity, character] : named)
                if (std::strncmp (p, entity, std::strlen (entity)) == 0)
                {
                    decoded += character;
                    p += std::strlen (entity);
                    done = true;
                    break;
                }
            if (done)
                continue;
            if (p[1] != '#')
                return false;
            p += 2;
            std::uint32_t code = 0;
            int digits = 0;
            for (; *p >= '0' && *p <= '9'; ++p)
            {
                if (++digits > 7)
                    return false;
                code = code * 10 + (std::uint32_t) (*p - '0');
            }
            if (digits == 0 || *p != ';' || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
            ++p;
            char utf8[8];
            juce::CharPointer_UTF8 out (utf8);
            out.write ((juce::juce_wchar) code);
            decoded.append (utf8, (size_t) (out.getAddress() - utf8));
        }
        ++p;
        value = juce::String (juce::CharPointer_UTF8 (decoded.data()), juce::CharPointer_UTF8 (decoded.data() + decoded.size()));
        return true;
    }

    // At the '<' of an opening tag.
    juce::ValueTree readElement (int depth)
    {
        if (depth > maxElementDepth || ++elements > maxElements)
            return {};
        if (elements % 1024 == 0)
        {
            // A reader given up at exit stops within a moment, whatever the size.
            if (cancel != nullptr && cancel->load (std::memory_order_relaxed))
                return {};
        }
        ++p;
        const char* typeStart = p;
        const auto* type = readName();
        if (type == nullptr)
            return {};
        const std::string_view typeText (type->id.getCharPointer().getAddress(), (size_t) (p - typeStart));
        juce::ValueTree node (type->id);
        int attributesHere = 0;
        for (;;)
        {
            if (! isSpace (*p))
                break;
            skipSpaces();
            if (! isNameStart ((unsigned char) *p))
                break;
            const char* nameStart = p;
            auto* name = readName();
            if (name == nullptr || p[0] != '=' || p[1] != '"')
                return {};
            // Repeated, binary or beyond the counts: for the general path.
            if (name->lastElement == elements || std::strncmp (nameStart, "base64:", 7) == 0 || ++attributesHere > maxAttributesPerElement || ++attributes > maxAttributes)
                return {};
            name->lastElement = elements;
            p += 2;
            juce::String value;
            if (! readValue (value, *name))
                return {};
            if (! name->text && overflowsFrameworkNumberParser (value.getCharPointer()))
                return {};
            if (value.isNotEmpty())
                noteBlock (value.getCharPointer().getAddress());
            node.setProperty (name->id, std::move (value), nullptr);
        }
        if (p[0] == '/' && p[1] == '>')
        {
            p += 2;
            return node;
        }
        if (*p != '>')
            return {};
        ++p;
        for (;;)
        {
            skipToTag();
            if (*p != '<')
                return {};
            if (p[1] == '/')
            {
                p += 2;
                if (std::strncmp (p, typeText.data(), typeText.size()) != 0 || p[typeText.size()] != '>')
                    return {};
                p += typeText.size() + 1;
                return node;
            }
            auto child = readElement (depth + 1);
            if (! child.isValid())
                return {};
            node.appendChild (child, nullptr);
        }
    }

    // Each heap the tree grows into, once, at its first value there: every
    // small page touched before is a fault of its own. Values shared with
    // earlier ones lie in heaps already seen.
    void noteBlock (const void* block)
    {
        const auto heap = reinterpret_cast<std::uintptr_t> (block) & ~(largepages::threadHeapBytes - 1);
        if (block == nullptr || heap == lastHeap)
            return;
        lastHeap = heap;
        if (std::find (heapsSeen.begin(), heapsSeen.end(), heap) != heapsSeen.end())
            return;
        heapsSeen.push_back (heap);
        largepages::preferForHeapAt (block);
    }

    const char* p;
    const char* end; // the 0 after the text held
    const std::atomic<bool>* cancel;
    TextWindow* window;
    std::uintptr_t lastHeap = 0;
    std::vector<std::uintptr_t> heapsSeen;
    std::unordered_map<std::string_view, Name> names;
    static constexpr size_t maxSharedValueBytes = 24;
    std::string decoded;
    int elements = 0, attributes = 0;
};

// A thread other than the first allocates from heaps of its own, which the
// reader can have on large pages as the tree fills them; the first thread's
// heap grows a few pages at a time. Run here when no thread can be started.
template <typename Work>
juce::ValueTree onOwnThread (const Work& work)
{
    juce::ValueTree tree;
    std::exception_ptr failure;
    try
    {
        std::thread reader ([&]
                            {
            try
            {
                tree = work();
            }
            catch (...)
            {
                failure = std::current_exception();
            } });
        reader.join();
    }
    catch (const std::system_error&)
    {
        return work();
    }
    if (failure != nullptr)
        std::rethrow_exception (failure);
    return tree;
}

// A file read a window of a few megabytes at a time, each checked as UTF-8
// before the reader sees it: a large project's text is never held whole,
// and the window stays warm in the cache.
class FileWindows : public TextWindow
{
public:
    FileWindows (int fileToRead, juce::int64 limit)
        : fd (fileToRead)
        , maxBytes (limit)
    {
        buffer.resize (capacity + slack);
    }

    // The first window; false when there is none.
    bool start (const char*& at) { return next (0, at); }

    bool more (const char*& at) override
    {
        if (last || refused || outcome != projectfile::ReadOutcome::ok)
            return false;
        buffer.data()[cut] = '<';
        return next (cut, at);
    }

    projectfile::ReadOutcome outcome = projectfile::ReadOutcome::ok;
    bool refused = false; // empty, not UTF-8 or holding a 0

private:
    // The text from `keepFrom` on, and more after it, up to just before the
    // last '<' (all of it at the end).
    bool next (size_t keepFrom, const char*& at)
    {
        char* const data = buffer.data();
        std::memmove (data, data + keepFrom, filled - keepFrom);
        filled -= keepFrom;
        for (;;)
        {
            while (! ended && filled < capacity)
            {
                size_t got = 0;
                if (! projectfile::readSome (fd, buffer.data() + filled, capacity - filled, got))
                {
                    outcome = projectfile::ReadOutcome::failed;
                    return false;
                }
                ended = got == 0;
                filled += got;
                if ((juce::int64) (total += got) > maxBytes)
                {
                    outcome = projectfile::ReadOutcome::tooLarge; // grew while being read
                    return false;
                }
            }
            if (std::exchange (atStart, false) && filled >= 3 && std::memcmp (buffer.data(), "\xef\xbb\xbf", 3) == 0)
            {
                std::memmove (buffer.data(), buffer.data() + 3, filled - 3);
                filled -= 3;
                continue;
            }
            if (ended)
            {
                cut = filled;
                last = true;
                break;
            }
            const auto* lt = static_cast<const char*> (::memrchr (buffer.data(), '<', filled));
            if (lt != nullptr && lt != buffer.data())
            {
                cut = (size_t) (lt - buffer.data());
                break;
            }
            // One tag or value longer than the window.
            capacity *= 2;
            buffer.resize (capacity + slack);
        }
        // Only an empty text ends at its start: the rest begins with a '<'.
        refused = cut == 0 || ! projectfile::isValidUtf8 (buffer.data(), cut);
        if (refused)
            return false;
        buffer.data()[cut] = 0;
        at = buffer.data();
        return true;
    }

    // Room after the text for the 0 and the reader's looks ahead.
    static constexpr size_t slack = 64;
    const int fd;
    const juce::int64 maxBytes;
    largepages::Buffer buffer;
    size_t capacity = size_t { 4 } << 20, filled = 0, cut = 0;
    juce::int64 total = 0;
    bool atStart = true, ended = false, last = false;
};

// A project this large is read by the plain reader a window at a time, on a
// thread of its own. `tree` is left invalid for a smaller file, and for text
// that is not plain (for the general reader); `refused` is set for text no
// reader takes.
constexpr off_t readInWindowsBytes = off_t { 4 } << 20;
projectfile::ReadOutcome readLargePlainProject (const juce::File& file, const std::atomic<bool>* cancel, juce::ValueTree& tree, bool& large,
                                                bool& refused)
{
    int fd = -1;
    off_t size = 0;
    const auto outcome = projectfile::openRegularFile (file, maxProjectFileSize, fd, size);
    if (outcome != projectfile::ReadOutcome::ok)
        return outcome;
    large = size >= readInWindowsBytes;
    if (large)
    {
        FileWindows windows (fd, maxProjectFileSize);
        tree = onOwnThread ([&]
                            {
            const char* at = nullptr;
            return windows.start (at) ? PlainProjectReader (at, cancel, &windows).read() : juce::ValueTree(); });
        if (windows.outcome != projectfile::ReadOutcome::ok)
        {
            ::close (fd);
            tree = {};
            return windows.outcome;
        }
        refused = windows.refused || (tree.isValid() && ! tree.hasType (ids::SESSION));
        if (refused)
            tree = {};
    }
    ::close (fd);
    return projectfile::ReadOutcome::ok;
}

// The text of the file as a SESSION tree, or an invalid tree. Takes the
// bytes, so that the text is held once while the reader builds its elements.
juce::ValueTree parseProject (juce::MemoryBlock bytes, const std::atomic<bool>* cancel, bool tryPlain = true)
{
    size_t offset = 0;
    size_t size = bytes.getSize();
    const auto* head = static_cast<const unsigned char*> (bytes.getData());
    if (size >= 3 && head[0] == 0xef && head[1] == 0xbb && head[2] == 0xbf)
        offset = 3, size -= 3;

    // The framework's reader runs past its buffer on some invalid UTF-8.
    if (size == 0 || ! projectfile::isValidUtf8 (static_cast<const char*> (bytes.getData()) + offset, size))
        return {};

    // Spaces after the document cost nothing and keep any look-ahead of the
    // reader inside its text.
    bytes.append ("                \0", 17);
    char* text = static_cast<char*> (bytes.getData()) + offset;
    if (tryPlain)
    {
        auto plain = projectfile::readPlainText (text, cancel);
        if (plain.isValid())
            return plain.hasType (ids::SESSION) ? plain : juce::ValueTree();
        if (cancel != nullptr && cancel->load (std::memory_order_relaxed))
            return {};
    }
    if (! hasAcceptableStructure (text))
        return {};

    // All text the tree gets is valid UTF-8, as saving needs: the file is,
    // names are ASCII and character references name Unicode characters.
    std::unique_ptr<juce::XmlElement> xml;
    {
        juce::XmlDocument document (juce::String::fromUTF8 (text, (int) size + 16));
        bytes.reset();
        xml = document.getDocumentElement();
    }
    if (xml == nullptr || ! hasNoText (*xml))
        return {};

    auto loaded = juce::ValueTree::fromXml (*xml);
    if (! loaded.isValid() || ! loaded.hasType (ids::SESSION))
        return {};
    return loaded;
}
} // namespace

juce::ValueTree projectfile::readPlainText (const char* text, const std::atomic<bool>* cancel)
{
    return PlainProjectReader (text, cancel).read();
}

juce::ValueTree Session::createSaveCopy (const juce::File& projectFolder) const
{
    auto copy = tree.createCopy();
    prepareSaveCopy (copy, projectFolder);
    return copy;
}

void Session::prepareSaveCopy (juce::ValueTree& copy, const juce::File& projectFolder)
{
    copy.setProperty (ids::formatVersion, 1, nullptr);

    for (auto child : copy)
    {
        juce::String relative;
        if (relativeFileOf (child, projectFolder, relative))
            child.setProperty (ids::relativeFile, relative, nullptr);
    }
}

bool Session::relativeFileOf (const juce::ValueTree& child, const juce::File& projectFolder, juce::String& relative)
{
    const auto path = child.getProperty (ids::file).toString();
    if (path.isEmpty() || ! isAbsolutePath (path))
        return false;
    relative = juce::File (path).getRelativePathFrom (projectFolder);
    return true;
}

juce::Result Session::saveTo (const juce::File& target, bool* diskWasFull)
{
    if (diskWasFull != nullptr)
        *diskWasFull = false;
    if (! tree.isValid())
        return juce::Result::fail (cannotPrepareMessage);

    bool written = false;
    int refusal = 0;
    {
        // The framework writes numbers through streams that take the global
        // C++ locale; anything that changed it would put "0,5" in the file.
        // Swapped only when needed: setting it also sets the C locale.
        const bool swapLocale = std::locale() != std::locale::classic();
        const auto previousLocale = swapLocale ? std::locale::global (std::locale::classic()) : std::locale();
        // Written from the tree as it stands with what a save copy would add,
        // without making the copy, piece by piece as the text is made.
        const auto folder = target.getParentDirectory();
        written = projectfile::writeReplacing (
            target, [this, &folder] (projectfile::TextSink& sink)
            { return projectfile::toSaveText (tree, folder, *saveText, sink); },
            &refusal);
        if (swapLocale)
            std::locale::global (previousLocale);
    }
    // No room: a full disk, a quota, or a file-size limit.
    const bool full = refusal == ENOSPC || refusal == EDQUOT || refusal == EFBIG;
    if (! written && diskWasFull != nullptr)
        *diskWasFull = full;
    if (! written)
        return juce::Result::fail ((full ? diskFullMessage : cannotWriteMessage) + target.getFullPathName());

    file = target;
    dirty = false;
    return juce::Result::ok();
}

Session::Read Session::readProject (const juce::File& fileToOpen, LoadMode mode, const std::atomic<bool>* cancel)
{
    Read read;
    const auto cancelled = [cancel]
    { return cancel != nullptr && cancel->load (std::memory_order_relaxed); };
    const auto fail = [&read] (const juce::String& message)
    {
        read.result = juce::Result::fail (message);
        return std::move (read);
    };
    const auto path = fileToOpen.getFullPathName();
    juce::ValueTree loaded;
    bool large = false, refused = false;
    auto outcome = readLargePlainProject (fileToOpen, cancel, loaded, large, refused);
    if (outcome == projectfile::ReadOutcome::ok && ! loaded.isValid() && ! refused && ! cancelled())
    {
        // A small project, or text for the general reader, read whole.
        juce::MemoryBlock bytes;
        outcome = projectfile::readRegularFile (fileToOpen, maxProjectFileSize, bytes);
        if (outcome == projectfile::ReadOutcome::ok)
        {
            if (cancelled())
                return fail (cancelledMessage);
            loaded = parseProject (std::move (bytes), cancel, ! large);
        }
    }
    switch (outcome)
    {
        case projectfile::ReadOutcome::ok:
            break;
        case projectfile::ReadOutcome::missing:
            return fail (notFoundMessage + path);
        case projectfile::ReadOutcome::notRegular:
        case projectfile::ReadOutcome::tooLarge:
            return fail (notProjectMessage + path);
        case projectfile::ReadOutcome::failed:
            return fail (unreadableMessage + path);
    }

    if (cancelled())
        return fail (cancelledMessage);
    if (! loaded.isValid())
        return fail (notProjectMessage + path);

    if (props::readInt (loaded, ids::formatVersion, 1) > 1)
        return fail (newerVersionMessage);
    loaded.removeProperty (ids::formatVersion, nullptr);

    // Only a recovery may name the file the work belongs to.
    juce::File owner;
    if (mode == LoadMode::recovery && props::readBool (loaded, ids::safetyCopy, false))
    {
        const auto ownerPath = props::readText (loaded, ids::safetyCopyOf);
        if (isAbsolutePath (ownerPath))
            owner = juce::File (ownerPath);
    }
    loaded.removeProperty (ids::safetyCopy, nullptr);
    loaded.removeProperty (ids::safetyCopyOf, nullptr);

    if (! loaded.hasProperty (ids::masterGainDb))
        loaded.setProperty (ids::masterGainDb, 0.0, nullptr);

    for (int i = loaded.getNumChildren(); --i >= 0;)
        if (! loaded.getChild (i).hasType (ids::TRACK))
            loaded.removeChild (i, nullptr);

    const auto folder = owner != juce::File() ? owner.getParentDirectory() : fileToOpen.getParentDirectory();

    // A file in a folder that is not there is not there either: one look at
    // each folder, however many missing files of it a project names.
    std::unordered_map<juce::String, bool> folderThere;
    const auto isFile = [&folderThere] (const juce::File& f)
    {
        const auto parent = f.getParentDirectory();
        auto [known, added] = folderThere.try_emplace (parent.getFullPathName(), false);
        if (added)
            known->second = parent.isDirectory();
        return known->second && f.existsAsFile();
    };

    // Hashed, so that the repairs stay linear in the number of tracks.
    std::unordered_set<juce::String> seenIds;
    seenIds.reserve ((size_t) loaded.getNumChildren());
    int repaired = 0;
    for (auto track : loaded)
    {
        if (++repaired % 1024 == 0 && cancelled())
            return fail (cancelledMessage);
        auto trackId = props::readText (track, ids::id);
        if (trackId.isEmpty() || seenIds.count (trackId) != 0)
        {
            trackId = newTrackId();
            track.setProperty (ids::id, trackId, nullptr);
        }
        seenIds.insert (trackId);

        const bool bus = isBus (track);
        for (int i = track.getNumChildren(); --i >= 0;)
        {
            const auto child = track.getChild (i);
            if (bus || ! child.hasType (ids::REGION) || props::readDouble (child, ids::length, 0.0) <= 0.0)
                track.removeChild (i, nullptr);
        }

        if (bus)
        {
            track.removeProperty (ids::regionsEdited, nullptr);
            track.removeProperty (ids::file, nullptr);
            track.removeProperty (ids::relativeFile, nullptr);
            track.removeProperty (ids::output, nullptr);
            if (! track.hasProperty (ids::name))
                track.setProperty (ids::name, "Bus", nullptr);
            continue;
        }

        if (track.getNumChildren() > 0)
            track.setProperty (ids::regionsEdited, true, nullptr);

        const auto relative = props::readText (track, ids::relativeFile);
        const auto stored = getTrackFile (track);
        // The cheap tests first: a file system look-up per track is slow.
        if (relative.isNotEmpty() && ! relative.startsWithChar ('~') && (stored == juce::File() || ! isFile (stored)))
        {
            const auto resolved = folder.getChildFile (relative);
            if (isFile (resolved))
                track.setProperty (ids::file, resolved.getFullPathName(), nullptr);
        }
        track.removeProperty (ids::relativeFile, nullptr);

        if (! track.hasProperty (ids::name))
            track.setProperty (ids::name, getTrackFile (track).getFileNameWithoutExtension(), nullptr);
    }

    // Ids are unique by now, so each names at most one track.
    std::unordered_set<juce::String> busIds;
    for (const auto& track : loaded)
        if (isBus (track))
            busIds.insert (props::readText (track, ids::id));
    for (auto track : loaded)
    {
        const auto output = props::readText (track, ids::output);
        if (output.isNotEmpty() && busIds.count (output) == 0)
            track.removeProperty (ids::output, nullptr);
    }

    read.tree = loaded;
    if (mode == LoadMode::recovery)
    {
        read.file = owner;
        read.dirty = true;
    }
    else
    {
        read.file = fileToOpen;
        read.dirty = false;
    }
    return read;
}

juce::Result Session::loadFrom (const juce::File& fileToOpen, LoadMode mode)
{
    auto read = readProject (fileToOpen, mode);
    if (read.result.failed())
        return read.result;
    beginReplacing (std::move (read));
    finishReplacing();
    return juce::Result::ok();
}
