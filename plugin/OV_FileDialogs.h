#pragma once

// The file dialogs the editor opens for the page, behind an interface so tests never open one.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace OV
{
class FileDialogs
{
public:
    struct Save
    {
        juce::String title;
        juce::File initialFile;
        juce::String pattern;
    };
    using Chosen = std::function<void(std::optional<juce::File>)>;

    virtual ~FileDialogs() = default;
    // Shows a save dialog and returns at once; `done` runs later on the message thread with the
    // chosen file, or nothing when the dialog was cancelled. A dialog still open is closed
    // first, its `done` getting nothing. Destroying the object closes an open dialog without
    // calling its `done`.
    virtual void chooseFileToSave(const Save& settings, Chosen done) = 0;
};

// The system's own dialogs (juce::FileChooser, launched asynchronously).
class JuceFileDialogs final : public FileDialogs
{
public:
    void chooseFileToSave(const Save& settings, Chosen done) override;

private:
    std::unique_ptr<juce::FileChooser> chooser;
    Chosen pending;
};
} // namespace OV
