// One empty JUCE window the size of the editor, and nothing else: the floor that JUCE's own
// per-window work sets for any JUCE window's idle CPU use. measure-idle-editor.sh measures it
// next to the Standalone build.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct Window final : juce::DocumentWindow
{
    Window() : DocumentWindow("Empty window", juce::Colours::black, DocumentWindow::allButtons)
    {
        setContentOwned(new juce::Component(), false);
        centreWithSize(1100, 679);
        setVisible(true);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

// An application as the Standalone build runs one (its window names come from it).
struct App final : juce::JUCEApplication
{
    const juce::String getApplicationName() override { return "Empty window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    void initialise(const juce::String&) override { window = std::make_unique<Window>(); }
    void shutdown() override { window.reset(); }
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION(App)
