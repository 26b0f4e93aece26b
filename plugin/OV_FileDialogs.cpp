/*
 * Runs one save dialog at a time: `pending` holds the waiting callback, and both paths that answer
 * it empty it first, so each callback runs at most once.
 */
#include "OV_FileDialogs.h"

namespace OV
{
void JuceFileDialogs::chooseFileToSave(const Save& settings, Chosen done)
{
    if (auto previous = std::exchange(pending, nullptr)) {
        // The old dialog is closed before its callback hears of it.
        chooser.reset();
        previous(std::nullopt);
    }
    pending = std::move(done);
    chooser = std::make_unique<juce::FileChooser>(settings.title, settings.initialFile, settings.pattern, true);
    chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                         [this](const juce::FileChooser& c) {
                             auto callback = std::exchange(pending, nullptr);
                             if (callback == nullptr)
                                 return;
                             const auto results = c.getResults();
                             // A cancelled dialog gives no results; an empty path is treated
                             // alike.
                             if (results.isEmpty() || results[0] == juce::File())
                                 callback(std::nullopt);
                             else
                                 callback(results[0]);
                         });
}
} // namespace OV
