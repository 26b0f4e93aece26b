/*
 * Joins an embedded web page to the audio processor through a bridge server. Page calls are looked
 * up by name in one function table and act on the processor, while changes travel back as named
 * "juce::" events. The page's first getPluginState call gives the browser its real size and starts
 * the frame clock, after which sendFrame reports meters and whatever has changed. The processor
 * keeps the shared state, and its change flags are consumed by the frame. Handlers and posted
 * tasks hold a weak pointer to `alive`, so construction and destruction order matter here.
 */
#include "OV_PRTAudioEditor.h"

#include "OV_DataFolder.h"
#include "OV_HostKind.h"
#include "OV_PageState.h"
#include "OV_SavedState.h"
#include "OV_WebView.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace OV
{
namespace
{
// Builds a JSON object from key and value pairs. A key given twice keeps its last value.
juce::var object(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    // The var shares ownership of the raw pointer from here on, so the object is freed with its
    // last reference, even if setting a property throws.
    juce::var result(o);
    for (const auto& [key, value] : members)
        o->setProperty(key, value);
    return result;
}

// A missing argument reads as a void var, which converts to 0, 0.0 or an empty string, so a short
// call from the page does not read past the array. Only the upper end is checked: i must not be
// negative.
juce::var argument(const juce::Array<juce::var>& args, int i)
{
    return i < args.size() ? args.getReference(i) : juce::var();
}

// s, p and q of the statistics row: the integer part, ".", two floored digits of the rest.
std::string twoDecimals(float value)
{
    // For example 1.239 gives whole = 1, and the rest 0.239 * 100 = 23.9 floors to 23, so the text
    // is "1.23". Nothing is rounded up: 0.999 prints as "0.99".
    const double whole = std::floor(static_cast<double>(value));
    const int hundredths = static_cast<int>(std::floor((static_cast<double>(value) - whole) * 100.0));
    char text[64];
    // The clamp holds the fraction to two digits whatever the floating-point arithmetic gave.
    std::snprintf(text, sizeof text, "%lld.%02d", static_cast<long long>(whole), std::clamp(hundredths, 0, 99));
    return text;
}
} // namespace

juce::var PRTAudioEditor::makeInitialisationData()
{
    // The release setting: "1" in a release build; any other value marks the name as a beta.
    const juce::String release = "1";
    // The suffix depends on the integer value of the setting: "1" leaves the name as it is, while
    // "0", or text that does not start with a number, reads as 0 and adds " Beta".
    return object({{"osName", "linux"},
                   {"vendorName", "TAVIR by Orvane"},
                   {"productCode", "BRM"},
                   {"productName", juce::String("Brellum ZODOROD") + (release.getIntValue() == 0 ? " Beta" : "")},
                   {"productVersion", "1.0.2"},
                   {"productVersionName", ""},
                   {"productBuildNumber", "15"},
                   {"productBuildTimestamp", "1793290298"}});
}

double PRTAudioEditor::bypassWindowMs(int blockSize, double sampleRate)
{
    // The length of five blocks in milliseconds: 512 samples at 48000 Hz give 5 * 512 * 1000 /
    // 48000, about 53.3 ms. 64 samples give about 6.7 ms and are raised to the floor of 10 ms
    // below. A sample rate of zero, as before playback is prepared, skips the division and also
    // ends at 10 ms. Starting with 5.0 keeps the product in double, so it cannot overflow an int.
    const double blocks = sampleRate > 0.0 ? 5.0 * blockSize * 1000.0 / sampleRate : 0.0;
    return std::max(10.0, blocks);
}

// The initialisers read the member `services`, not the moved-from `s`. That relies on `services`
// being declared before `resources` and `programs` in the class, because members are initialised
// in declaration order. getResourceJSON is pure virtual, so the lambda stored here must not be
// called until the derived class is constructed.
PRTAudioEditor::PRTAudioEditor(PRTAudioProcessor& p, PRT::CoreObject& core, EditorServices s,
                               const UIDimensions& dimensions)
    : juce::AudioProcessorEditor(p), processor(p), coreObject(core), services(std::move(s)),
      resources([this](const juce::String& name) { return getResourceJSON(name); },
                [this](const juce::String& relative) {
                    processor.getLog().write(("Failed to load resource " + relative).toStdString(), Msg::error, "UI");
                },
                services.resources),
      constrainer(dimensions),
      programs((services.dataFolder != juce::File() ? services.dataFolder : GetDataFolder()).getChildFile("programs"))
{
    // Each service left empty gets its default here, so later code can call it without a test;
    // calling an empty std::function would throw.
    if (!services.openURL)
        services.openURL = [](const juce::URL& url) { url.launchInDefaultBrowser(); };
    if (!services.clock)
        services.clock = [] { return juce::Time::currentTimeMillis(); };
    if (!services.revealFile)
        services.revealFile = [](const juce::File& file) { file.revealToUser(); };
    fileChooser = services.fileDialogs != nullptr ? services.fileDialogs : std::make_shared<JuceFileDialogs>();
    if (services.desktopFolder == juce::File())
        services.desktopFolder = juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
    // The reply is handed to the processor on the message thread, unless the editor has gone.
    updateCheck = std::make_unique<UpdateCheck>(services.updateCheck.value_or(UpdateCheck::Settings{}),
                                                [this, alive = std::weak_ptr<bool>(alive)](std::string reply) {
                                                    // `alive` is tested inside the posted task and not
                                                    // before posting, since the editor can be deleted
                                                    // while the task waits in the queue.
                                                    juce::MessageManager::callAsync([this, alive, reply = std::move(reply)] {
                                                        if (!alive.expired())
                                                            processor.onUpdateCheck(juce::String::fromUTF8(
                                                                reply.data(), static_cast<int>(reply.size())));
                                                    });
                                                });

    // The queue is created before the poll starts, so the first poll already has something to
    // drain.
    parameterInterface = coreObject.createParameterInterface(PRT::ParameterEventInterface::QueuedSingleProducer, this);
    eventPoll.start();
    // The function table is filled before the bridge starts, so no page call can find it empty.
    registerNativeFunctions();

    // The bridge: everything it asks runs here on the message thread.
    BridgeServer::Handlers handlers;
    handlers.post = [](std::function<void()> task) { juce::MessageManager::callAsync(std::move(task)); };
    handlers.resource = [this, alive = std::weak_ptr<bool>(alive)](const std::string& path)
        -> std::optional<BridgeServer::Resource> {
        if (alive.expired())
            return std::nullopt;
        auto r = provideResource(juce::String::fromUTF8(path.c_str()));
        if (!r)
            return std::nullopt;
        return BridgeServer::Resource{std::string(r->data.begin(), r->data.end()), r->mimeType.toStdString()};
    };
    handlers.call = [this, alive = std::weak_ptr<bool>(alive)](const std::string& name, const Bridge::ojson& args,
                                                                BridgeServer::Reply reply) {
        if (alive.expired())
            return;
        // Arguments and reply cross between two JSON types: the bridge's ordered JSON becomes
        // juce::var for the native functions, and the value they complete with is converted back.
        // `reply` is captured by copy because a function may complete after this handler has
        // returned.
        juce::Array<juce::var> list;
        for (const auto& a : args)
            list.add(SavedState::toVar(a));
        invokeNativeFunction(juce::String::fromUTF8(name.c_str()), list,
                             [reply](juce::var value) { reply(SavedState::toJson(value)); });
    };
    handlers.streamOpened = [this, alive = std::weak_ptr<bool>(alive)] {
        if (!alive.expired())
            onStreamOpened();
    };
    BridgeServer::Options options;
    options.initialisationData = SavedState::toJson(makeInitialisationData());
    bridge = std::make_unique<BridgeServer>(std::move(handlers), std::move(options));
    // The editor survives a bridge that fails to start, whether start() returns false or throws.
    // `bridge` is then null, which the rest of the class takes as "no page": events are dropped
    // and the page address is empty.
    try {
        if (!bridge->start()) {
            processor.getLog().write("Page bridge not started: no loopback port", Msg::error, "UI");
            bridge.reset();
        }
    } catch (const std::exception& e) {
        processor.getLog().write(std::string("Page bridge not started: ") + e.what(), Msg::error, "UI");
        bridge.reset();
    }

    // The web view object is made in every case, with an empty helper file when the page is not
    // wanted or the bridge is missing. It has to come after the bridge has started, because the
    // address is asked of the bridge.
    browser = std::make_unique<WebView>(services.showPage && bridge != nullptr
                                            ? (services.webViewHelper != juce::File() ? services.webViewHelper
                                                                                      : WebView::findHelper())
                                            : juce::File(),
                                        getPageAddress());

    const auto host = HostInfo::current().kind;
    // In this host, bypass is inferred by sendFrame from the time of the last processed block.
    // Elsewhere hostBypassed stays false and no bypass event is sent.
    bypassInferenceHost = host == HostKind::abletonLive;

    setResizable(false, false);
    // Limits first: the framework tells the host whether the editor is resizable from them.
    const auto [width, height] = sizeForStoredWidth();
    constrainer.setSizeLimits(width, height, width, height);
    setConstrainer(&constrainer);
    // Setting the bounds runs resized(), which stores the width in the processor and gives the
    // browser the whole area. The zero bounds set below must therefore come after this call.
    sizeFromStoredWidth();

    browser->setVisible(true);
    addAndMakeVisible(*browser);
    // Zero size until the page has asked for its state, so it appears once it is ready.
    browser->setBounds(0, 0, 0, 0);

    // Refresh callbacks come once the editor is in a window.
    refresh = juce::VBlankAttachment(this, [this] { frameClock.onRefresh(); });

    processor.getLog().write("Initialised interface", Msg::info);
}

PRTAudioEditor::~PRTAudioEditor()
{
    // The processor's event poll runs on its own again before anything else goes.
    refresh = juce::VBlankAttachment();
    // The derived part of the object is already destroyed here, so a frame that still ran would
    // call getResourceJSON as a pure virtual function.
    frameClock.stop();
    *alive = false;
    // Every weak pointer held by a handler or a queued task expires at this point. It is done by
    // hand, before the members are released below, so that late work finds the editor gone instead
    // of half torn down.
    alive.reset();
    processor.editorClosed();
    fileChooser.reset();
    // No update request outlives the editor.
    updateCheck.reset();
    processor.getLog().write("Released interface", Msg::info);
    // The page goes first, then the bridge it talks to.
    browser.reset();
    bridge.reset();
    parameterInterface.reset();
    eventPoll.stop();
    cancelPendingUpdate();
}

// ---------------------------------------------------------------------------------------------
// Runtime events

void PRTAudioEditor::eventsAvailable()
{
    // Draining here would run the page code on the runtime's thread. The poll calls
    // handleAsyncUpdate later instead.
    eventPoll.announce();
}

void PRTAudioEditor::handleAsyncUpdate()
{
    // Null once the destructor has released the interface; a late poll then does nothing.
    if (parameterInterface != nullptr)
        parameterInterface->drainEvents();
}

void PRTAudioEditor::handleParameterEvent(const PRT::ParameterEvent& event)
{
    if (event.index == PRT::INVALID_INDEX)
        return;
    // The runtime and the host number parameters differently, and page messages carry the host's
    // index. A parameter without a host index is not reported.
    const auto hostIndex = processor.getParameterFactory().getIndexFromPRTIndex(event.index);
    if (!hostIndex)
        return;
    emitEventIfBrowserIsVisible("juce::param", object({{"index", *hostIndex}, {"value", event.value}}));
}

// ---------------------------------------------------------------------------------------------
// Size

std::pair<int, int> PRTAudioEditor::sizeForStoredWidth() const
{
    const auto& d = constrainer.dimensions;
    const int stored = processor.uiWidth;
    // Zero or less means that no width is stored and picks the default. Otherwise the width is
    // clamped and the height follows from it: with a maximum of 1200, a ratio of 2 and an extra
    // height of 40, a stored 1500 becomes 1200 wide and 1200 / 2 + 40 = 640 high.
    const int width = stored > 0 ? std::max(std::min(stored, d.maxWidth), d.minWidth) : d.defaultWidth;
    const int height = static_cast<int>(static_cast<float>(width) / d.ratio + static_cast<float>(d.extraHeight));
    return {width, height};
}

void PRTAudioEditor::sizeFromStoredWidth()
{
    const auto [width, height] = sizeForStoredWidth();
    // Minimum and maximum are equal, which pins the editor to one size. They move before the
    // bounds do, so the two agree when resized() runs.
    constrainer.setSizeLimits(std::max(width, 0), std::max(height, 0), std::max(width, 0), std::max(height, 0));
    setBounds(getX(), getY(), width, height);
}

void PRTAudioEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds(getLocalBounds());
    // sizeForStoredWidth reads this value, so the width the editor really has is the one used next
    // time.
    processor.uiWidth = getWidth();
    const auto b = getLocalBounds();
    processor.getLog().write("Resized interface: " + std::to_string(b.getX()) + " " + std::to_string(b.getY()) + " "
                                 + std::to_string(b.getWidth()) + " " + std::to_string(b.getHeight()),
                             Msg::info);
}

// ---------------------------------------------------------------------------------------------
// Bridge

juce::String PRTAudioEditor::getPageAddress() const
{
    return bridge != nullptr ? juce::String(bridge->getPageAddress()) : juce::String();
}

bool PRTAudioEditor::isBrowserVisible() const
{
    // This tells whether the page's event stream is open, not whether the component is showing on
    // screen.
    return bridge != nullptr && bridge->isStreaming();
}

void PRTAudioEditor::emitEventIfBrowserIsVisible(const juce::String& eventId, const juce::var& payload)
{
    if (bridge != nullptr)
        bridge->emit(eventId.toStdString(), SavedState::toJson(payload));
}

std::optional<PageResource> PRTAudioEditor::provideResource(const juce::String& path) const
{
    return resources.provide(path);
}

juce::StringArray PRTAudioEditor::getNativeFunctionNames() const
{
    juce::StringArray names;
    for (const auto& f : functions)
        names.add(f.first);
    return names;
}

bool PRTAudioEditor::invokeNativeFunction(const juce::String& name, const juce::Array<juce::var>& args,
                                          std::function<void(juce::var)> complete)
{
    // The name must match exactly, including case, and the first match wins: a name registered
    // twice would hide the later entry.
    for (auto& [registered, function] : functions) {
        if (registered == name) {
            try {
                function(args, std::move(complete));
            } catch (const std::exception& e) {
                // A page call must never take the host down; the page gets no reply value.
                processor.getLog().write(("Native function " + name + " failed: ").toStdString() + e.what(),
                                         Msg::error, "UI");
            }
            // True means that the name was found, even when the function threw.
            return true;
        }
    }
    return false;
}

void PRTAudioEditor::onStreamOpened()
{
    // A page that (re)connects missed what was sent while it was away: give it all of it.
    sendCurrentState();
}

void PRTAudioEditor::sendCurrentState()
{
    emitEventIfBrowserIsVisible("juce::track", processor.trackData.toJSON());
    const auto& data = processor.pluginData;
    // With neither state set there is nothing for the page to restore, so no event is sent. The
    // change flags are not cleared here, so the next frame may send the track or the state again.
    if (!data.state.isVoid() || !data.uiState.isVoid())
        emitEventIfBrowserIsVisible("juce::state", data.toJSON());
    for (const auto& [prtIndex, hostIndex] : processor.getParameterFactory().getHostIndexByIndex())
        emitEventIfBrowserIsVisible("juce::param",
                                    object({{"index", hostIndex},
                                            {"value", coreObject.getParameterValue(static_cast<PRT::ParameterIndex>(prtIndex))}}));
    if (bypassInferenceHost)
        emitEventIfBrowserIsVisible("juce::bypass", object({{"isBypassed", hostBypassed}}));
}

void PRTAudioEditor::registerNativeFunctions()
{
    using Args = const juce::Array<juce::var>&;
    using Done = std::function<void(juce::var)>;
    auto add = [this](const char* name, NativeFunction f) { functions.emplace_back(name, std::move(f)); };

    // The reply is sent even when setParamValue ignores the call, so it confirms receipt and not a
    // change.
    add("setParamValue", [this](Args args, Done done) {
        setParamValue(static_cast<int>(argument(args, 0)), static_cast<double>(argument(args, 1)));
        done("true");
    });
    add("setSettingValue", [this](Args args, Done done) {
        // "ui_w" is the one setting acted on, in any letter case; other names are acknowledged and
        // ignored. The fraction is cut off, so 800.9 becomes 800, and zero or less leads to the
        // default width.
        if (argument(args, 0).toString().equalsIgnoreCase("ui_w")) {
            processor.uiWidth = static_cast<int>(static_cast<float>(static_cast<double>(argument(args, 1))));
            sizeFromStoredWidth();
        }
        done("true");
    });
    add("fitWindowInRectangle", [this](Args args, Done done) {
        const int width = static_cast<int>(argument(args, 2));
        const int height = static_cast<int>(argument(args, 3));
        const auto& d = constrainer.dimensions;
        // The inverse of the height formula in sizeForStoredWidth: the widest editor that fits
        // both sides. With a ratio of 2 and an extra height of 40, a 1000 by 440 rectangle gives
        // min(1000, (440 - 40) * 2) = 800, whose height is 440 again. The size limits are applied
        // afterwards, so the editor can be larger than a very small rectangle.
        processor.uiWidth = std::min(width, static_cast<int>(static_cast<float>(height - d.extraHeight) * d.ratio));
        sizeFromStoredWidth();
        done(true);
    });
    add("getPluginState", [this](Args args, Done done) { done(getPluginState(args)); });
    registerProgramFunctions();
    add("setUIState", [this](Args args, Done done) {
        // Kept as the page sent it and handed back by getPluginState; this class does not look
        // inside it.
        processor.pluginData.uiState = argument(args, 0);
        done("true");
    });
    add("setState", [this](Args args, Done done) {
        setPageState(processor, argument(args, 0)); // the page does not read the reply
        done("true");
    });
    // The immediate reply is empty. The outcome arrives later as a "juce::versioncheck" event,
    // sent from a frame.
    add("checkForUpdate", [this](Args, Done done) {
        updateCheck->start();
        done(juce::String());
    });
    add("openProductURL", [this](Args, Done done) {
        services.openURL(juce::URL(services.productURL));
        done(juce::String());
    });
    // The completion is moved into exportPreset, which decides when to answer.
    add("exportPluginPreset", [this](Args, Done done) { exportPreset(std::move(done)); });
}

void PRTAudioEditor::setParamValue(int index, double plain)
{
    const auto& parameters = processor.getParameters();
    if (index < 0 || index >= parameters.size())
        return;
    // The index comes from the page, so it is checked against the list first, and a parameter of
    // another type is ignored.
    auto* parameter = dynamic_cast<PRT::FloatParameter*>(parameters[index]);
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    // Snapping comes before normalising, so the host receives a value on the parameter's own grid
    // and inside its range. On a linear range of 0 to 10 with steps of 0.5, 7.3 snaps to 7.5 and
    // the host gets 0.75.
    const float value = range.snapToLegalValue(static_cast<float>(plain));
    parameter->setValueNotifyingHost(range.convertTo0to1(value));
    // The test avoids building the text on each parameter movement while the log is off.
    if (processor.getLog().isOn())
        processor.getLog().write("Changed param #" + std::to_string(index), Msg::info,
                                 processor.trackData.name.toStdString());
}

juce::var PRTAudioEditor::getPluginState(const juce::Array<juce::var>& names)
{
    // Called directly because the editor's size has not changed: this is what takes the browser
    // from its zero bounds to the full area.
    resized();
    auto* state = new juce::DynamicObject();
    juce::var reply(state);
    state->setProperty("isBypassed", bypassInferenceHost ? hostBypassed : false);
    state->setProperty("track", processor.trackData.toJSON());
    state->setProperty("settings", juce::var(new juce::DynamicObject()));
    state->setProperty("uiState", processor.pluginData.uiState);
    state->setProperty("state", processor.pluginData.state);

    juce::Array<juce::var> params;
    const auto& factory = processor.getParameterFactory();
    // Unknown names and parameters without a host index are left out, so the reply can be shorter
    // than the request. Entries must be matched by name and not by position.
    for (const auto& nameVar : names) {
        const juce::String name = nameVar.toString();
        const auto found = factory.getIndexByName().find(name.toStdString());
        if (found == factory.getIndexByName().end()) {
            std::cout << "[PARAM] Unknown param: " << name << std::endl;
            continue;
        }
        const auto prtIndex = static_cast<PRT::ParameterIndex>(found->second);
        const auto hostIndex = factory.getIndexFromPRTIndex(found->second);
        if (!hostIndex)
            continue; // a patch parameter the host does not see
        PRT::ParameterInfo info;
        coreObject.getParameterInfo(prtIndex, &info);
        params.add(object({{"name", name},
                           {"index", *hostIndex},
                           {"id", *hostIndex},
                           {"value", coreObject.getParameterValue(prtIndex)},
                           {"unit", juce::String::fromUTF8(info.unit != nullptr ? info.unit : "")},
                           {"min", info.min},
                           {"max", info.max},
                           {"default", info.initialValue},
                           {"exponent", info.exponent}}));
    }
    state->setProperty("params", params);
    state->setProperty("programs", getPrograms());
    frameClock.startFrames();
    return reply;
}

juce::var PRTAudioEditor::getPrograms() const
{
    auto& p = processor;
    juce::Array<juce::var> factoryItems;
    // The last entry of the preset list is left out, and at least one item is always offered: five
    // entries give 4, while one entry, an empty list or no list gives 1. The size is cast to int
    // before 1 is subtracted, since an unsigned zero would wrap round.
    const int count = std::max(1, p.getPresetList() != nullptr ? static_cast<int>(p.getPresetList()->size()) - 1 : 0);
    for (int i = 0; i < count; ++i)
        factoryItems.add(p.getProgramName(i));
    juce::Array<juce::var> categories;
    categories.add(object({{"items", factoryItems}, {"name", "factory"}}));
    juce::Array<juce::var> userItems;
    for (const auto& name : programs.listUserPrograms())
        userItems.add(name);
    categories.add(object({{"items", userItems}, {"name", "user"}}));
    const auto& record = p.pluginData.program;
    return object({{"categories", categories},
                   {"current", object({{"type", record.type},
                                       {"index", record.index},
                                       {"name", record.name},
                                       {"values", record.values}})}});
}

// ---------------------------------------------------------------------------------------------
// Frames

void PRTAudioEditor::sendFrame()
{
    // The host's application is always the active one here (no app-level activity to ask).
    if (auto frame = getResourceJSON("draw.json"))
        emitEventIfBrowserIsVisible("juce::draw", *frame);

    auto& data = processor.pluginData;
    // The flag is cleared before the state is read, so a change made while the message is being
    // built raises it again and goes out with the next frame.
    if (data.changed.exchange(false))
        emitEventIfBrowserIsVisible("juce::state", data.toJSON());

    if (bypassInferenceHost) {
        const juce::int64 now = services.clock();
        const double window = bypassWindowMs(processor.getBlockSize(), processor.getSampleRate());
        // With a window of 53.3 ms and the last block at 1000, a frame at 1053 still counts as
        // active and one at 1054 as bypassed. The event goes out only when the answer changes.
        const bool inferred = static_cast<double>(now) > static_cast<double>(processor.lastBlockTimeMs.load()) + window;
        if (inferred != hostBypassed) {
            hostBypassed = inferred;
            emitEventIfBrowserIsVisible("juce::bypass", object({{"isBypassed", inferred}}));
        }
    }

    // Empty text means that no reply is waiting. It is copied and cleared before sending, so each
    // reply reaches the page once.
    if (data.updateCheckReply.isNotEmpty()) {
        const juce::String reply = data.updateCheckReply;
        data.updateCheckReply = {};
        emitEventIfBrowserIsVisible("juce::versioncheck", UpdateCheck::parseReply(reply));
    }

    if (processor.trackData.changed.exchange(false))
        emitEventIfBrowserIsVisible("juce::track", processor.trackData.toJSON());

    auto& log = processor.getLog();
    // Relaxed order is enough for a counter used only for statistics. With no blocks since the
    // last row, nothing is written.
    const int blocks = processor.processedBlocks.load(std::memory_order_relaxed);
    if (log.isOn() && blocks > 0) {
        log.write("Processed " + std::to_string(blocks) + " buffers:\t {"
                      + std::to_string(processor.minBlockSamples.load()) + ", "
                      + std::to_string(processor.maxBlockSamples.load()) + "} samples in {"
                      + std::to_string(processor.minBlockChannels.load()) + ", "
                      + std::to_string(processor.maxBlockChannels.load()) + "} channels"
                      + ", average playback speed of " + twoDecimals(processor.averagePlaybackSpeed.load())
                      + ", peaks [" + twoDecimals(processor.statisticsPeaks[0].load()) + ", "
                      + twoDecimals(processor.statisticsPeaks[1].load()) + "]",
                  Msg::stats);
        // Starts a new interval, so each row covers the blocks since the row before it.
        processor.resetStatistics();
    }
}
} // namespace OV
