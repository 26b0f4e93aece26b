#pragma once

// The page's only way into the plug-in: a small HTTP server on 127.0.0.1, one per open editor.
// It serves the page's resources, answers native-function calls and streams events to the page
// (server-sent events). Every request must carry the editor's random token and come from the
// server's own loopback origin; call arguments are checked against the function table before
// the editor sees them. Resources and calls are handed to the editor's thread through `post`
// (the message thread in the plug-in), so the editor's code never runs on a server thread.

#include "OV_BridgeProtocol.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib
{
class Server;
}

namespace OV
{
class BridgeServer
{
public:
    struct Resource
    {
        std::string bytes;
        std::string mime; // may be empty
    };
    using Reply = std::function<void(Bridge::ojson)>;

    struct Handlers
    {
        // Runs a task on the editor's thread, later; must not run it inline.
        std::function<void(std::function<void()>)> post;
        // Editor thread: the resource at a request path, or nothing.
        std::function<std::optional<Resource>(const std::string& path)> resource;
        // Editor thread: one checked call; `reply` may be called later, once.
        std::function<void(const std::string& name, const Bridge::ojson& args, Reply reply)> call;
        // Editor thread: a page connected to the event stream (and so missed what was sent
        // before); the editor sends the current state.
        std::function<void()> streamOpened;
    };

    struct Options
    {
        // The object put in every page document as window.__JUCE__.initialisationData.
        Bridge::ojson initialisationData = Bridge::ojson::object();
        // Events held for a page that is slow to read; past that its stream is closed and the
        // page reconnects, getting the current state again.
        std::size_t maxQueuedEvents = 512;
        // How often an idle event stream is probed, in milliseconds.
        int keepAliveMs = 15000;
        int threads = 6;
    };

    BridgeServer(Handlers handlers, Options options);
    // Stops the server first.
    ~BridgeServer();

    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds a free port on 127.0.0.1 and starts serving; false when that fails.
    bool start();
    // Refuses new work, wakes every waiting request and joins the server's threads. Replies
    // that arrive later are dropped.
    void stop();

    int getPort() const noexcept { return port; }
    const std::string& getToken() const noexcept { return token; }
    // The address the page is loaded from: the root with the token in its query.
    std::string getPageAddress() const;
    std::string getOrigin() const;

    // Whether a page reads the event stream now (events are only sent then).
    bool isStreaming() const;
    // Queues one event for the connected page; nothing when none is connected. Any thread.
    void emit(const std::string& eventId, const Bridge::ojson& payload);

    // The script the server puts at the top of every page document.
    static std::string initialisationScript(const Bridge::ojson& data);
    // The page document with that script inserted after its <head> tag (at the start when it
    // has none).
    static std::string injectInitialisation(const std::string& document, const Bridge::ojson& data);

private:
    struct Shared;
    struct Stream;
    struct Pending;

    void setUpRoutes();
    // Runs `task` on the editor's thread and waits until it signals `pending` (or the server
    // stops); false when stopped first.
    bool runOnEditorThread(const std::shared_ptr<Pending>& pending, std::function<void()> task);

    Handlers handlers;
    Options options;
    std::string token;
    int port = 0;
    std::unique_ptr<Bridge::Guard> guard;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::shared_ptr<Shared> shared;
};
} // namespace OV
