#include "offline/ExportFiles.h"

#include "platform/UserFolders.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace exportfiles
{
namespace
{
const juce::String marker (".tarvellin-export-");
constexpr int hexDigits = 16;

// The target's name, cut so that the temporary's name keeps within the
// system's limit.
juce::String fittedName (const juce::String& name)
{
    const size_t room = NAME_MAX - 1 - (size_t) marker.length() - hexDigits;
    auto fitted = name;
    while (fitted.getNumBytesAsUTF8() > room)
        fitted = fitted.dropLastCharacters (1);
    return fitted;
}

juce::String randomHex()
{
    // The shared generator is not for two threads; exports and saves run on
    // their own.
    thread_local juce::Random random;
    char text[hexDigits + 1];
    std::snprintf (text, sizeof text, "%016llx", (unsigned long long) random.nextInt64());
    return text;
}

bool isHexDigits (const juce::String& s)
{
    return s.length() == hexDigits && s.containsOnly ("0123456789abcdef");
}

// Deletes the file when it is a regular file that nobody holds locked and
// that has not changed for quietSeconds.
bool removeIfLeftover (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat st
    {
    };
    if (::lstat (path.c_str(), &st) != 0 || ! S_ISREG (st.st_mode) || st.st_mtime > ::time (nullptr) - quietSeconds)
        return false;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    // A lock that cannot be had, or a system that cannot lock, keeps the file.
    const bool removed = ::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::unlink (path.c_str()) == 0;
    ::close (fd);
    return removed;
}
} // namespace

Temporary::Temporary (const juce::File& targetFile, const juce::File& notes)
    : target (targetFile)
{
    const auto folder = target.getParentDirectory();
    removeLeftovers (folder);

    const auto hex = randomHex();
    file = folder.getChildFile ("." + fittedName (target.getFileName()) + marker + hex);
    // Noted before the file is made, so that no file is ever left unnoted.
    if (notes != juce::File() && notes.createDirectory().wasOk())
    {
        note = notes.getChildFile (hex);
        if (! note.replaceWithText (file.getFullPathName()))
            note = juce::File();
    }
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        error = errno;
        note.deleteFile();
        note = juce::File();
        return;
    }
    // Held until this object goes; a system that cannot lock leaves the
    // file unlocked, and the cleaners then keep it.
    ::flock (fd, LOCK_EX | LOCK_NB);
}

Temporary::~Temporary()
{
    if (fd >= 0)
    {
        if (! replaced)
            ::unlink (file.getFullPathName().toRawUTF8());
        ::close (fd);
    }
    if (note != juce::File())
        note.deleteFile();
}

bool Temporary::replaceTarget()
{
    if (fd < 0 || replaced)
        return false;
    replaced = ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    return replaced;
}

bool isTemporaryFor (const juce::String& fileName, const juce::File& target)
{
    const auto prefix = "." + fittedName (target.getFileName()) + marker;
    return fileName.startsWith (prefix) && isHexDigits (fileName.substring (prefix.length()));
}

bool isTemporaryName (const juce::String& fileName)
{
    const int at = fileName.lastIndexOf (marker);
    return fileName.startsWithChar ('.') && at >= 2 && isHexDigits (fileName.substring (at + marker.length()));
}

int removeLeftovers (const juce::File& folder)
{
    if (! folder.isDirectory())
        return 0;
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isTemporaryName (entry.getFile().getFileName()) && removeIfLeftover (entry.getFile()))
            ++removed;
    return removed;
}

int removeNotedLeftovers (const juce::File& notes)
{
    if (notes == juce::File() || ! notes.isDirectory())
        return 0;
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (notes, false, "*", juce::File::findFiles))
    {
        const auto note = entry.getFile();
        if (! isHexDigits (note.getFileName()))
            continue;
        const auto path = note.loadFileAsString().trim();
        const juce::File noted = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        // Only a file that the note's own name could have made.
        const bool ours = noted != juce::File() && isTemporaryName (noted.getFileName()) && noted.getFileName().endsWith (marker + note.getFileName());
        if (ours && noted.existsAsFile())
        {
            if (! removeIfLeftover (noted))
                continue; // still being written, or too new to tell
            ++removed;
        }
        note.deleteFile();
    }
    return removed;
}

namespace
{
std::mutex notesLock;
juce::File& notes()
{
    static juce::File folder;
    return folder;
}
} // namespace

void noteExportsIn (const juce::File& folder)
{
    const std::lock_guard<std::mutex> hold (notesLock);
    notes() = folder;
}

juce::File notesFolder()
{
    const std::lock_guard<std::mutex> hold (notesLock);
    return notes();
}

juce::File programNotesFolder()
{
    const auto data = userfolders::applicationDataFolder();
    return data == juce::File() ? juce::File() : data.getChildFile ("Exports being written");
}
} // namespace exportfiles
