#pragma once

// User programs: ".ovp" files in the programs folder and its sub-folders, and the file writes the
// editor makes for the page. Program names come from the page, so every name is confined to the
// programs folder before it becomes a path: no "..", "." or empty parts, no absolute path, no
// "\", no control characters, no part longer than a file name may be, the extension always
// ".ovp", and the resolved path (links followed) must lie inside the folder. A refused name
// touches nothing.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

namespace OV
{
class ProgramFolder
{
public:
    explicit ProgramFolder(juce::File folder);

    const juce::File& getFolder() const noexcept { return folder; }

    // The file a program is saved under: "User/Live/Hall" and "Live/Hall" give Live/Hall.ovp.
    std::optional<juce::File> fileForSaving(const juce::String& name) const;
    // The file of a user program's name, which must start with "User/".
    std::optional<juce::File> fileForUserProgram(const juce::String& name) const;
    // A path relative to the folder as an import gives it; a trailing ".ovp" is not doubled.
    std::optional<juce::File> fileForImport(const juce::String& relativePath) const;

    // "User/" + each program file's path relative to the folder without its extension, in
    // ascending byte order; names the functions would refuse are left out. Empty without the
    // folder.
    juce::StringArray listUserPrograms() const;

    // Creates the folders missing between the programs folder and `file` (for saving).
    bool createFoldersFor(const juce::File& file) const;

    // Whether `relative` (without extension) is a name the library accepts.
    static bool isAcceptableName(const std::string& relative);

    // Longest part of a name in bytes, extension included (a file name's limit).
    static constexpr std::size_t kMaxPartBytes = 255;
    static constexpr std::size_t kMaxNameBytes = 1024;

private:
    std::optional<juce::File> confine(const juce::String& relativeWithoutExtension) const;

    juce::File folder;
};

// Whether `file` exists as a regular file (links followed).
bool isRegularFile(const juce::File& file);

// Replaces (or creates) `file` with `bytes` as one step: the bytes go to a new temporary file in
// the same folder, which is then renamed over the target. On any failure the target is as it
// was and no temporary file is left. Fails when the folder is missing or the target is not a
// regular file.
bool replaceFileAtomically(const juce::File& file, const std::string& bytes);

// The whole content of a regular file of at most `maxBytes`; nothing otherwise.
std::optional<std::string> readSmallFile(const juce::File& file, std::size_t maxBytes);
} // namespace OV
