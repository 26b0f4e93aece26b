/*
 * Maps program names to files below one folder, and reads and replaces files. The name functions
 * strip a prefix or an extension and pass the rest to one check, which tests the spelling first
 * and the resolved location second. Listing goes the other way, from files to names, and applies
 * the same spelling test. To save, get the file from its name, create its folders, then replace
 * the file, as replacing does not create folders. The free functions at the end do no confinement
 * themselves.
 */
#include "OV_ProgramLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace OV
{
namespace
{
const juce::String kUserPrefix = "User/";
const juce::String kExtension = ".ovp";

// The real path of `path`: the longest part that exists resolved (links followed), the rest
// appended as written. The rest holds no "." or ".." (names with them are refused first).
std::string resolve(const std::string& path)
{
    std::string existing = path;
    std::string rest;
    // Each round moves the last part from existing to rest. If only /p exists, "/p/Live/Hall.ovp"
    // shrinks to "/p/Live" and then "/p", while rest grows to "/Live/Hall.ovp". A file not yet
    // saved thus still gives a path that can be compared.
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(existing.c_str(), buffer) != nullptr)
            return std::string(buffer) + rest;
        const auto slash = existing.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return path; // nothing resolvable: compared as written
        rest = existing.substr(slash) + rest;
        existing = existing.substr(0, slash);
    }
}

// Both paths must be resolved the same way. The slash test keeps "/data/prog2/a" from counting as
// inside "/data/prog", and the length test requires at least one character after the slash, so a
// folder is not within itself.
bool within(const std::string& inner, const std::string& outer)
{
    return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}
} // namespace

ProgramFolder::ProgramFolder(juce::File f) : folder(std::move(f)) {}

// Checks the name part by part. A leading, trailing or doubled slash produces an empty part and is
// refused, which also rules out absolute paths.
bool ProgramFolder::isAcceptableName(const std::string& relative)
{
    if (relative.empty() || relative.size() > kMaxNameBytes)
        return false;
    std::size_t start = 0;
    for (;;) {
        // Without a further slash, find gives npos and the minimum turns it into the end of the
        // text, which marks the last part.
        const auto end = std::min(relative.find('/', start), relative.size());
        const std::string part = relative.substr(start, end - start);
        const bool last = end == relative.size();
        // Only the last part gets the extension, so it may have 255 - 4 = 251 bytes, while a
        // folder part may have the full 255.
        if (part.empty() || part == "." || part == ".." || part.size() + (last ? kExtension.length() : 0) > kMaxPartBytes)
            return false;
        // Read as unsigned, so the bytes of non-ASCII UTF-8 characters lie above 0x7f instead of
        // being negative and refused as control characters.
        for (const unsigned char c : part)
            if (c < 0x20 || c == 0x7f || c == '\\')
                return false;
        if (last)
            return true;
        start = end + 1;
    }
}

std::optional<juce::File> ProgramFolder::confine(const juce::String& relative) const
{
    const std::string text = relative.toStdString();
    if (!isAcceptableName(text))
        return std::nullopt;
    const std::string base = folder.getFullPathName().toStdString();
    const std::string path = base + "/" + text + kExtension.toStdString();
    // The base is resolved too, since the programs folder may itself be reached through a link.
    // The file returned keeps the unresolved path.
    if (!within(resolve(path), resolve(base)))
        return std::nullopt;
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

std::optional<juce::File> ProgramFolder::fileForSaving(const juce::String& name) const
{
    // One prefix at most is removed: "User/User/A" is saved as User/A.ovp.
    return confine(name.startsWith(kUserPrefix) ? name.substring(kUserPrefix.length()) : name);
}

std::optional<juce::File> ProgramFolder::fileForUserProgram(const juce::String& name) const
{
    if (!name.startsWith(kUserPrefix))
        return std::nullopt;
    return confine(name.substring(kUserPrefix.length()));
}

std::optional<juce::File> ProgramFolder::fileForImport(const juce::String& relativePath) const
{
    return confine(relativePath.endsWith(kExtension) ? relativePath.dropLastCharacters(kExtension.length()) : relativePath);
}

juce::StringArray ProgramFolder::listUserPrograms() const
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    const fs::path root(folder.getFullPathName().toStdString());
    // The error-code form turns a missing or unreadable folder into an empty list instead of an
    // exception.
    if (!fs::is_directory(root, error))
        return {};
    // Links to folders are not followed: a link cycle cannot make the walk endless.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        // The comparison is case-sensitive. Temporary files of replaceFileAtomically are skipped
        // as well: their only dot is the leading one, so they have no extension.
        if (!it->is_regular_file(error) || it->path().extension() != ".ovp")
            continue;
        std::string relative = it->path().lexically_relative(root).generic_string();
        // Drops the four characters of ".ovp", which the test above has just confirmed.
        relative.resize(relative.size() - 4);
        if (isAcceptableName(relative))
            names.push_back(relative);
    }
    // The walk has no defined order. Strings compare by byte, so "Z" comes before "a" whatever the
    // locale.
    std::stable_sort(names.begin(), names.end());
    juce::StringArray list;
    for (const auto& n : names)
        list.add(kUserPrefix + juce::String::fromUTF8(n.c_str()));
    return list;
}

bool ProgramFolder::createFoldersFor(const juce::File& file) const
{
    const auto parent = file.getParentDirectory();
    if (parent.isDirectory())
        return true;
    // Only inside the folder (or the folder itself and the data folder above it).
    if (parent != folder && !parent.isAChildOf(folder))
        return false;
    return parent.createDirectory().wasOk() && parent.isDirectory();
}

bool isRegularFile(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

bool replaceFileAtomically(const juce::File& file, const std::string& bytes)
{
    const std::string target = file.getFullPathName().toStdString();
    struct stat info {};
    // A target that does not exist passes, because stat fails; a folder, pipe or device is refused
    // before anything is written.
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;
    if (!file.getParentDirectory().isDirectory())
        return false;
    // The temporary file sits beside the target because a rename cannot cross file systems.
    // mkstemp writes the chosen name back into this string, which the rename and the clean-up rely
    // on.
    std::string temporary = file.getParentDirectory().getFullPathName().toStdString() + "/.ovp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file readable by its owner only; this gives it ordinary file permissions
    // before it takes the target's place.
    bool ok = ::fchmod(fd, 0644) == 0;
    // A write may take fewer bytes than offered, so the loop goes on from written. An interrupted
    // call is repeated; a result of 0 counts as failure, so the loop cannot spin. Empty input
    // skips the loop and gives an empty file.
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first so that the descriptor is released even after a failed write. An error it
    // returns counts too, as some write errors only show up there.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

std::optional<std::string> readSmallFile(const juce::File& file, std::size_t maxBytes)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> result;
    // Kind and size are taken from the open descriptor, so they describe the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= maxBytes) {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // Only a clean end of file sets the result. A read error or a file that has grown past
            // the limit leaves it empty, so the caller never gets a partial text.
            if (n <= 0) {
                if (n == 0)
                    result = std::move(bytes);
                break;
            }
            if (bytes.size() + static_cast<std::size_t>(n) > maxBytes)
                break; // grew while read
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return result;
}
} // namespace OV
