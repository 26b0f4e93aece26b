#pragma once

// Shared pieces of the editor tests: a prepared product processor with its editor (bridge only,
// no web view), synchronous native calls, and HTTP requests to the editor's bridge made from a
// helper thread while the test thread runs the message loop.

#include "BRMAudioEditor.h"
#include "brm_support.h"

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace edtest
{
struct Instance
{
    std::unique_ptr<BRMAudioProcessor> processor;
    std::unique_ptr<BRMAudioEditor> editor;
    std::vector<juce::String> openedURLs;
    juce::int64 now = 0; // the editor's clock when `fixedClock`
};

struct Setup
{
    int inputs = 2;
    bool prepare = true;
    bool fixedClock = false;
    OV::PageResources::Lookup resources;
    // Last changes to the editor's services (data folder, dialogs, update service ...).
    std::function<void(OV::EditorServices&)> services;
};

std::unique_ptr<Instance> make(Setup setup = {});
// A new editor on the same processor (the old one is closed first).
void reopen(Instance& instance);

// Calls a native function and returns its reply (functions that reply at once).
// (A vector: juce::Array's pointer-and-count constructor would take {"text", 3} as 3 chars.)
juce::var call(OV::PRTAudioEditor& editor, const juce::String& name, std::vector<juce::var> args = {});

// Runs the message loop until `done` or `timeoutMs` passed; false on timeout.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
void pumpFor(int ms);

// One HTTP request to 127.0.0.1:port, made on another thread while this one runs messages.
struct Response
{
    int status = -1; // -1: no response
    std::string body;
    std::string setCookie;
};
Response request(int port, const std::string& method, const std::string& path, const httplib::Headers& headers,
                 const std::string& body = {}, const std::string& contentType = "application/json");

// The headers of our own page's requests.
httplib::Headers pageHeaders(OV::PRTAudioEditor& editor);

// Reads the editor's event stream on a thread of its own, collecting the events.
class EventReader
{
public:
    EventReader(int port, httplib::Headers headers);
    ~EventReader();
    // The events received so far: {"eventId", "payload"} objects.
    std::vector<juce::var> events() const;
    // Waits (running messages) until an event matches; returns it, or void on timeout.
    juce::var waitFor(const std::function<bool(const juce::var&)>& match, int timeoutMs = 5000);
    bool connected() const { return open.load(); }

private:
    mutable std::mutex mutex;
    std::vector<juce::var> received;
    std::string pending;
    std::atomic<bool> stop{false};
    std::atomic<bool> open{false};
    std::unique_ptr<httplib::Client> client;
    std::thread thread;
};

// Runs processing blocks of silence (so the runtime reports parameter changes).
void runBlocks(BRMAudioProcessor& processor, int count);
} // namespace edtest
