#pragma once

// The plug-in's editor: the embedded web page, joined to the processor through the loopback
// bridge. The page's native-function calls and resource requests arrive from the bridge server
// on the message thread; parameter changes the runtime reports, meter frames and changed state
// go back to the page as events. The page itself is shown by a helper process whose window the
// editor embeds (none where there is no display; the bridge runs all the same).

#include "OV_BridgeServer.h"
#include "OV_FileDialogs.h"
#include "OV_FrameClock.h"
#include "OV_PRTAudioProcessor.h"
#include "OV_PageResources.h"
#include "OV_ProgramLibrary.h"
#include "OV_UpdateCheck.h"
#include "PRT_EventPoll.h"

#include <juce_gui_extra/juce_gui_extra.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace OV
{
class WebView;

// Size limits of the editor, and the dimensions they come from.
class UIConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    explicit UIConstrainer(const UIDimensions& d) : dimensions(d) {}
    const UIDimensions dimensions;
};

// What the editor reaches outside the plug-in; tests replace each.
struct EditorServices
{
    // The web-view helper program; empty: the one next to the plug-in's binary.
    juce::File webViewHelper;
    // Start the web view once the editor is on screen (off: the bridge alone, as in tests).
    bool showPage = true;
    // Opens an address in the user's browser.
    std::function<void(const juce::URL&)> openURL;
    // The embedded resource table; empty: the plug-in's own.
    PageResources::Lookup resources;
    // Wall clock in milliseconds since 1970 (bypass inference).
    std::function<juce::int64()> clock;
    // The product's store page.
    juce::String productURL = "https://orvane.example/get/brm/";
    // The data folder (programs live in its "programs" folder); empty: the user's.
    juce::File dataFolder;
    // Shows a file in the file manager.
    std::function<void(const juce::File&)> revealFile;
    // The save dialog of the preset export; nullptr: the system's.
    std::shared_ptr<FileDialogs> fileDialogs;
    // The update check's service; nothing: the build's settings.
    std::optional<UpdateCheck::Settings> updateCheck;
    // The user's desktop folder (where the preset export proposes its file); empty: the user's.
    juce::File desktopFolder;
};

class PRTAudioEditor : public juce::AudioProcessorEditor,
                       public juce::AsyncUpdater,
                       public PRT::EventHandler
{
public:
    using NativeFunction = std::function<void(const juce::Array<juce::var>& args,
                                              std::function<void(juce::var)> complete)>;

    PRTAudioEditor(PRTAudioProcessor& processor, PRT::CoreObject& coreObject, EditorServices services,
                   const UIDimensions& dimensions);
    ~PRTAudioEditor() override;

    // --- runtime events ---
    void handleAsyncUpdate() override;
    void eventsAvailable() override;
    void handleParameterEvent(const PRT::ParameterEvent& event) override;

    // The editor's virtual JSON resources ("draw.json": the meter frame), or nothing.
    virtual std::optional<juce::var> getResourceJSON(const juce::String& name) = 0;

    void resized() override;

    // --- the bridge ---
    // Calls one native function as the page does (message thread); `complete` gets the reply.
    // False for a name that is not registered.
    bool invokeNativeFunction(const juce::String& name, const juce::Array<juce::var>& args,
                              std::function<void(juce::var)> complete);
    // The registered names, in registration order.
    juce::StringArray getNativeFunctionNames() const;
    // Sends an event to the page if one is connected (dropped otherwise).
    void emitEventIfBrowserIsVisible(const juce::String& eventId, const juce::var& payload);
    bool isBrowserVisible() const;
    // The page's address with its token; empty when the bridge did not start.
    juce::String getPageAddress() const;
    BridgeServer* getBridge() noexcept { return bridge.get(); }
    // The reply of a resource request, as the bridge serves it.
    std::optional<PageResource> provideResource(const juce::String& path) const;

    // The initialisation data the page reads at start-up.
    static juce::var makeInitialisationData();

    // --- state the bridge functions keep ---
    bool isHostBypassed() const noexcept { return hostBypassed; }
    bool infersBypass() const noexcept { return bypassInferenceHost; }
    const UIConstrainer& getConstrainer() const noexcept { return constrainer; }
    // True once the page has asked for its state: meter frames and state go out from then on.
    bool isTimerRunning() const noexcept { return frameClock.framesRunning(); }
    FrameClock& getFrameClock() noexcept { return frameClock; }
    const PRT::EventPoll& getEventPoll() const noexcept { return eventPoll; }
    WebView* getWebView() noexcept { return browser.get(); }

    // The state a user program file gives: the default program with every parameter the file
    // holds as a floating-point number (an integer literal is not taken).
    static std::unique_ptr<PRT::PatcherState> makeProgramState(const PRT::PatcherState& defaults,
                                                               const nlohmann::json& file);

    const ProgramFolder& getProgramFolder() const noexcept { return programs; }
    // Update requests still running (tests).
    std::size_t updateChecksRunning() { return updateCheck != nullptr ? updateCheck->running() : 0; }

    // One frame: meters, changed state, bypass, update notice (tests call it directly).
    void sendFrame();

    // The window that the bypass inference waits for, in milliseconds.
    static double bypassWindowMs(int blockSize, double sampleRate);

protected:
    PRTAudioProcessor& processor;
    PRT::CoreObject& coreObject;

    // The program list the page receives.
    juce::var getPrograms() const;

private:
    void registerNativeFunctions();
    void sizeFromStoredWidth();
    std::pair<int, int> sizeForStoredWidth() const;
    void sendCurrentState();
    juce::var getPluginState(const juce::Array<juce::var>& names);
    void setParamValue(int index, double value);
    void onStreamOpened();
    void registerProgramFunctions();
    juce::var loadProgram(int type, int index, const juce::String& name);
    juce::var saveProgram(const juce::String& name);
    juce::var duplicateProgram(const juce::String& source, const juce::String& destination);
    juce::var importPrograms(const juce::var& list);
    void exportPreset(std::function<void(juce::var)> done);
    bool writePreset(const juce::File& file);

    PRT::ParameterEventInterfaceUniquePtr parameterInterface;
    EditorServices services;
    PageResources resources;
    std::unique_ptr<BridgeServer> bridge;
    std::unique_ptr<WebView> browser;
    bool hostBypassed = false;
    bool bypassInferenceHost = false;
    UIConstrainer constrainer;
    ProgramFolder programs;
    std::shared_ptr<FileDialogs> fileChooser;
    std::unique_ptr<UpdateCheck> updateCheck;
    std::vector<std::pair<juce::String, NativeFunction>> functions;
    // Lives as long as the editor: posted work checks it before touching the editor.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The runtime announces events on the audio thread, where posting a message could lock or
    // allocate: it only raises the poll's flag.
    PRT::EventPoll eventPoll{[this] { handleAsyncUpdate(); }};
    // Frames every 47 ms; with a window, paced by its refresh, which also drives both event polls.
    FrameClock frameClock{47,
                          {[this] { sendFrame(); },
                           [this] {
                               eventPoll.poll();
                               processor.deliverPendingEvents();
                           },
                           [this](bool driven) {
                               eventPoll.setDriven(driven);
                               processor.setEventDeliveryDriven(driven);
                           }}};
    juce::VBlankAttachment refresh;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PRTAudioEditor)
};
} // namespace OV
