#pragma once

// Shows a page inside the editor: a helper program of ours (a GTK plug window holding a WebKit
// view) runs in its own process and the editor embeds its window. No thread of ours waits on it:
// the helper's window id arrives through the message loop's file-descriptor callbacks. Where
// there is no display, or no helper, nothing is shown and the component stays empty.

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <sys/types.h>

namespace OV
{
class WebView : public juce::Component
{
public:
    // `helper`: the helper program; `address`: the page to show.
    WebView(juce::File helper, juce::String address);
    ~WebView() override;

    // The helper next to the plug-in's own binary (every format bundle carries a copy).
    static juce::File findHelper();
    static constexpr const char* helperName = "brm-webview";

    // Starts the helper once the component is on screen; called again when it gets a peer.
    void parentHierarchyChanged() override;
    void resized() override;

    bool isHelperRunning() const noexcept { return pid > 0; }
    bool isEmbedded() const noexcept { return embedded != nullptr; }

private:
    void startHelper();
    void stopHelper();
    void readWindowId();

    juce::File helper;
    juce::String address;
    pid_t pid = -1;
    int toHelper = -1;   // the helper's stdin: open while we live
    int fromHelper = -1; // its stdout: carries the window id
    std::string received;
    bool started = false;
    std::unique_ptr<juce::XEmbedComponent> embedded;
};
} // namespace OV
