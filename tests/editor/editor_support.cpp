/*
 * Builds a processor and its editor for a test, then lets the test thread act as the message
 * thread. Every wait goes through pumpUntil, which dispatches messages until a condition holds,
 * while HTTP requests and the event stream run on other threads so the editor can answer them
 * meanwhile. EventReader shares its events with the test thread under a mutex. make keeps its
 * setup so that reopen can give the same processor a second editor.
 */
#include "editor_support.h"

#include <future>

namespace juce
{
// The Linux message loop's step (juce_events): lets a test run messages while it waits.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace edtest
{
namespace
{
void openEditor(Instance& instance, const Setup& setup)
{
    // The callbacks below keep a raw pointer to the Instance, so it must stay at one address for
    // as long as the editor lives; make allocates it on the heap for that.
    OV::EditorServices services;
    services.showPage = false;
    services.resources = setup.resources;
    auto* inst = &instance;
    services.openURL = [inst](const juce::URL& url) { inst->openedURLs.push_back(url.toString(true)); };
    if (setup.fixedClock)
        services.clock = [inst] { return inst->now; };
    // Never the user's own folders.
    services.dataFolder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("brm-editor-test-data-unused");
    services.updateCheck = OV::UpdateCheck::Settings{};
    services.updateCheck->apiBase.clear();
    // Runs last, so a test can override any default set above.
    if (setup.services)
        setup.services(services);
    instance.processor->editorCount.fetch_add(1); // as createEditor does
    instance.editor = std::make_unique<BRMAudioEditor>(*instance.processor, std::move(services));
}

// Holds the setup of the latest make, whichever instance that was. Whatever its callbacks capture
// must still exist when reopen runs them again.
Setup lastSetup;
} // namespace

std::unique_ptr<Instance> make(Setup setup)
{
    auto instance = std::make_unique<Instance>();
    brmtest::Build build;
    build.inputs = setup.inputs;
    instance->processor = brmtest::make(build);
    if (setup.prepare) {
        instance->processor->setRateAndBufferSizeDetails(48000.0, 512);
        instance->processor->prepareToPlay(48000.0, 512);
    }
    lastSetup = setup;
    openEditor(*instance, setup);
    return instance;
}

void reopen(Instance& instance)
{
    instance.editor.reset();
    openEditor(instance, lastSetup);
}

juce::var call(OV::PRTAudioEditor& editor, const juce::String& name, std::vector<juce::var> list)
{
    juce::Array<juce::var> args;
    for (auto& a : list)
        args.add(std::move(a));
    juce::var reply;
    bool replied = false;
    // The callback writes to locals of this call, so the reply has to come before
    // invokeNativeFunction returns.
    const bool known = editor.invokeNativeFunction(name, args, [&](juce::var value) {
        reply = std::move(value);
        replied = true;
    });
    EXPECT_TRUE(known) << name;
    EXPECT_TRUE(replied) << name << " did not reply";
    return reply;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0. A long message delays both tests.
    while (!done()) {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

void pumpFor(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    // The extra second keeps pumpUntil's own limit from ending the wait first: for 50 ms the
    // condition turns true just after 50, the limit at 1050.
    pumpUntil([end] { return juce::Time::getMillisecondCounter() > end; }, ms + 1000);
}

Response request(int port, const std::string& method, const std::string& path, const httplib::Headers& headers,
                 const std::string& body, const std::string& contentType)
{
    auto future = std::async(std::launch::async, [=] {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        httplib::Result result = method == "POST" ? client.Post(path.c_str(), headers, body, contentType.c_str())
                               : method == "GET"  ? client.Get(path.c_str(), headers)
                                                  : client.Options(path.c_str(), headers);
        Response r;
        if (result) {
            r.status = result->status;
            r.body = result->body;
            r.setCookie = result->get_header_value("Set-Cookie");
        }
        return r;
    });
    // 15 s is the 5 s connection limit plus the 10 s read limit. If the request is still running
    // then, get() blocks without dispatching messages.
    pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000);
    return future.get();
}

httplib::Headers pageHeaders(OV::PRTAudioEditor& editor)
{
    const auto* bridge = editor.getBridge();
    return {{"X-Bridge-Token", bridge->getToken()}, {"Origin", bridge->getOrigin()}, {"Sec-Fetch-Site", "same-origin"}};
}

EventReader::EventReader(int port, httplib::Headers headers)
{
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(30);
    thread = std::thread([this, headers] {
        client->Get("/__juce/events", headers, [this](const char* data, size_t length) {
            open = true;
            std::lock_guard<std::mutex> lock(mutex);
            pending.append(data, length);
            // A chunk may end inside an event or carry several. Complete blocks are cut off at the
            // blank line and the rest waits in pending for the next chunk.
            for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                const std::string block = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (block.rfind("data: ", 0) == 0)
                    received.push_back(juce::JSON::parse(juce::String::fromUTF8(block.c_str() + 6)));
            }
            return !stop.load();
        });
    });
}

EventReader::~EventReader()
{
    // The flag goes up first, so a callback already running ends the transfer too; the join must
    // come before the members the thread uses are destroyed.
    stop = true;
    client->stop(); // ends a read that waits for the next event
    thread.join();
}

std::vector<juce::var> EventReader::events() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

juce::var EventReader::waitFor(const std::function<bool(const juce::var&)>& match, int timeoutMs)
{
    juce::var found;
    pumpUntil(
        [&] {
            // Each poll searches from the first event received, so one that arrived before this
            // call matches as well.
            for (const auto& e : events())
                if (match(e)) {
                    found = e;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

void runBlocks(BRMAudioProcessor& processor, int count)
{
    auto buffer = brmtest::hostBuffer(processor.getTotalNumInputChannels(), 512);
    for (int i = 0; i < count; ++i) {
        buffer.clear();
        brmtest::run(processor, buffer);
    }
}
} // namespace edtest
