/*
 * Serves the editor's page over loopback HTTP. start() binds a port, builds the guard and the
 * routes, and then starts the listener; a request must pass the guard before a route sees it.
 * Calls and page resources are handed from a server thread to the editor's thread through
 * handlers.post(), and the server thread waits for the result on the condition in Shared. Events
 * go the other way: emit() queues them on the current Stream, and the event route's provider
 * writes them out. stop() wakes these waits before it joins the listener.
 */
#include "OV_BridgeServer.h"

#include <httplib.h>

#include <chrono>

namespace OV
{
using Bridge::ojson;

// State shared with requests in flight and with replies that may arrive after the server has
// stopped; one lock for all of it (traffic is a few requests per second).
struct BridgeServer::Shared
{
    // Guards the fields of Stream and Pending as well as those below; neither struct has a lock of
    // its own.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::shared_ptr<Stream> stream; // the page's event stream, if one is open
    // Goes up with each stream opened, so a stream that ends late can tell whether it has been
    // replaced.
    std::uint64_t streamGeneration = 0;
};

struct BridgeServer::Stream
{
    std::deque<std::string> queue; // framed events
    bool closed = false;
    bool greeted = false;
};

struct BridgeServer::Pending
{
    // Set under the lock together with the result. Once it is true the result is not written
    // again, so the waiting thread may read it without the lock.
    bool done = false;
    ojson reply;
    std::optional<Resource> resource;
};

namespace
{
std::string frame(const std::string& eventId, const ojson& payload)
{
    // Compact JSON stays on one line because line breaks inside strings are escaped, so a payload
    // cannot end the event early. For eventId "a" and payload 1 the event is data:
    // {"eventId":"a","payload":1} followed by an empty line.
    ojson message = ojson::object();
    message["eventId"] = eventId;
    message["payload"] = payload;
    // Invalid UTF-8 from a track name or a stored state is replaced rather than failing the
    // event.
    return "data: " + message.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n\n";
}

// Tasks posted to the editor's thread run later; the server may have stopped by then.
template <typename SharedState>
bool stillServing(const std::weak_ptr<SharedState>& weak)
{
    // The mutex is released on return, which lets the caller go on to run handlers that take it
    // again, for example through emit().
    auto alive = weak.lock();
    if (alive == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(alive->mutex);
    return !alive->stopping;
}

void refuse(httplib::Response& res, int status, const std::string& why)
{
    res.status = status;
    res.set_content(why + "\n", "text/plain");
}
} // namespace

BridgeServer::BridgeServer(Handlers h, Options o)
    : handlers(std::move(h)), options(std::move(o)), shared(std::make_shared<Shared>())
{
}

BridgeServer::~BridgeServer()
{
    stop();
}

std::string BridgeServer::getOrigin() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string BridgeServer::getPageAddress() const
{
    return getOrigin() + "/?token=" + token;
}

std::string BridgeServer::initialisationScript(const ojson& data)
{
    std::string json = data.dump(-1, ' ', true, ojson::error_handler_t::replace);
    // ASCII only, and no "<" that could end the script element early.
    std::string safe;
    for (char c : json) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    return "<script>window.__JUCE__ = Object.assign(window.__JUCE__ || {}, {initialisationData: " + safe +
           "});</script>";
}

std::string BridgeServer::injectInitialisation(const std::string& document, const ojson& data)
{
    const std::string script = initialisationScript(data);
    // The first <head ...> tag, any case.
    for (std::size_t i = 0; i + 5 <= document.size(); ++i) {
        if (document[i] != '<')
            continue;
        const std::string tag = document.substr(i + 1, 4);
        bool isHead = tag.size() == 4;
        for (std::size_t k = 0; isHead && k < 4; ++k)
            isHead = std::tolower(static_cast<unsigned char>(tag[k])) == "head"[k];
        // The character after the name must be '>' or a space, so "<header>" is not taken for the
        // head.
        if (!isHead || i + 5 >= document.size() || (document[i + 5] != '>' && document[i + 5] != ' '))
            continue;
        const std::size_t close = document.find('>', i);
        if (close == std::string::npos)
            break;
        // Right after the opening tag, so the data is set before scripts further down the document
        // run.
        return document.substr(0, close + 1) + script + document.substr(close + 1);
    }
    return script + document;
}

bool BridgeServer::isStreaming() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->stream != nullptr && !shared->stream->closed;
}

void BridgeServer::emit(const std::string& eventId, const ojson& payload)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto& stream = shared->stream;
    if (stream == nullptr || stream->closed || shared->stopping)
        return;
    // With a limit of 3, the fourth unread event closes the stream; the provider then returns
    // false, which ends the connection.
    if (stream->queue.size() >= options.maxQueuedEvents) {
        // The page is not reading; it gets everything again when it reconnects.
        stream->closed = true;
        shared->changed.notify_all();
        return;
    }
    stream->queue.push_back(frame(eventId, payload));
    shared->changed.notify_all();
}

bool BridgeServer::runOnEditorThread(const std::shared_ptr<Pending>& pending, std::function<void()> task)
{
    {
        // Released before post(), since a post() that ran the task at once would have it lock the
        // same mutex.
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stopping)
            return false;
    }
    handlers.post(std::move(task));
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The predicate is tested before sleeping, so a reply or a stop that came in between is not
    // missed. This belongs on a server thread: on the editor's thread it would block the very
    // thread the task needs.
    shared->changed.wait(lock, [&] { return pending->done || shared->stopping; });
    return pending->done;
}

bool BridgeServer::start()
{
    if (server != nullptr)
        return true;
    token = Bridge::makeToken();
    server = std::make_unique<httplib::Server>();
    // An open event stream and a call waiting for its reply each occupy one of these threads, so
    // with a single thread an open stream would hold up the other requests.
    const int threads = options.threads;
    server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server->set_payload_max_length(Bridge::kMaxBodyBytes);
    // One request per connection: an idle kept-alive connection would hold a server thread in a
    // polling wait, and delay stopping.
    server->set_keep_alive_max_count(1);
    server->set_keep_alive_timeout(1);
    server->set_read_timeout(5);
    server->set_write_timeout(5);

    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        server.reset();
        return false;
    }
    // The port is part of the host, origin and cookie name the guard uses, so binding comes first.
    // Guard and routes must be in place before the listener starts, as the handlers read them
    // without a lock.
    guard = std::make_unique<Bridge::Guard>(port, token);
    setUpRoutes();
    listener = std::thread([this] { server->listen_after_bind(); });
    // stop() only reaches a server that runs: wait until it does, or a quick stop would leave the
    // listener blocked in accept() for ever.
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void BridgeServer::stop()
{
    if (server == nullptr)
        return;
    {
        // The flag and the wake-up come before server->stop() and the join: the listener ends
        // after the pool's threads do, and those may be waiting in runOnEditorThread() or in an
        // event stream. The block frees the mutex first, as the woken threads need it.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopping = true;
        if (shared->stream != nullptr)
            shared->stream->closed = true;
        shared->changed.notify_all();
    }
    server->stop();
    if (listener.joinable())
        listener.join();
    server.reset();
}

void BridgeServer::setUpRoutes()
{
    auto& s = *server;

    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        Bridge::RequestFacts facts;
        facts.method = req.method;
        // Two Host or Origin headers are never sent by a browser; they could hide one another.
        if (req.get_header_value_count("Host") != 1 || req.get_header_value_count("Origin") > 1) {
            refuse(res, Bridge::statusOf(Bridge::Refusal::foreignHost), "refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        facts.host = req.get_header_value("Host");
        facts.origin = req.get_header_value("Origin");
        facts.fetchSite = req.get_header_value("Sec-Fetch-Site");
        facts.cookie = req.get_header_value("Cookie");
        facts.tokenHeader = req.get_header_value("X-Bridge-Token");
        facts.tokenQuery = req.get_param_value("token");
        facts.contentType = req.get_header_value("Content-Type");
        const Bridge::Refusal refusal = guard->check(facts);
        if (refusal != Bridge::Refusal::none) {
            refuse(res, Bridge::statusOf(refusal), Bridge::describe(refusal));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Our own pages only: no framing by other sites, no guessing of types, nothing cached.
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        // The page's own requests carry the token from here on.
        if (!facts.tokenQuery.empty())
            res.set_header("Set-Cookie", guard->cookieName() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.Post(R"(/__juce/call/([A-Za-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        Bridge::CallCheck check = Bridge::checkCall(name, req.body);
        if (!check.ok) {
            refuse(res, 400, check.error);
            return;
        }
        // Shared with the task and the reply callback, so a reply that comes after this request
        // gave up still has a valid place to go.
        auto pending = std::make_shared<Pending>();
        std::weak_ptr<Shared> weak = shared;
        const bool done = runOnEditorThread(pending, [this, name, args = std::move(check.args), pending, weak] {
            if (!stillServing(weak))
                return; // the server (and maybe the editor) is gone
            // No lock is held here, so the handler may reply at once or later. Without a reply,
            // the request keeps its server thread until stop().
            handlers.call(name, args, [pending, weak](ojson reply) {
                auto sync = weak.lock();
                if (sync == nullptr)
                    return; // the server is gone
                std::lock_guard<std::mutex> lock(sync->mutex);
                if (pending->done)
                    return;
                pending->reply = std::move(reply);
                pending->done = true;
                sync->changed.notify_all();
            });
        });
        if (!done) {
            refuse(res, 503, "editor closed");
            return;
        }
        ojson body = ojson::object();
        body["result"] = std::move(pending->reply);
        res.set_content(body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json");
    });

    s.Get("/__juce/events", [this](const httplib::Request&, httplib::Response& res) {
        auto stream = std::make_shared<Stream>();
        std::uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // One page per editor: a new stream (a reload, a reconnection) replaces the old.
            if (shared->stream != nullptr)
                shared->stream->closed = true;
            shared->stream = stream;
            generation = ++shared->streamGeneration;
            shared->changed.notify_all();
        }
        // Posted after the stream is registered, so events emitted from streamOpened() land in its
        // queue even if the provider has not run yet.
        handlers.post([this, weak = std::weak_ptr<Shared>(shared)] {
            if (stillServing(weak) && handlers.streamOpened)
                handlers.streamOpened();
        });
        const auto keepAlive = std::chrono::milliseconds(options.keepAliveMs);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, keepAlive](std::size_t, httplib::DataSink& sink) {
                // Filled under the lock but written after its release, so a slow page does not
                // hold up emit() or other requests.
                std::string out;
                {
                    std::unique_lock<std::mutex> lock(shared->mutex);
                    // The first call sends the reconnection delay of 500 ms without waiting, so
                    // the page receives data at once.
                    if (!stream->greeted) {
                        stream->greeted = true;
                        out = "retry: 500\n\n";
                    } else {
                        shared->changed.wait_for(lock, keepAlive, [&] {
                            return shared->stopping || stream->closed || !stream->queue.empty();
                        });
                        if (shared->stopping || stream->closed)
                            return false;
                        if (stream->queue.empty())
                            out = ":\n\n"; // finds a page that went away
                        while (!stream->queue.empty()) {
                            out += stream->queue.front();
                            stream->queue.pop_front();
                        }
                    }
                }
                return sink.write(out.data(), out.size());
            },
            [this, stream, generation](bool) {
                // Runs when the response is over. If stream 2 has replaced stream 1, the end of 1
                // must not reset the pointer, or later events for 2 would be dropped.
                std::lock_guard<std::mutex> lock(shared->mutex);
                stream->closed = true;
                if (shared->stream == stream && shared->streamGeneration == generation)
                    shared->stream.reset();
            });
    });

    // Registered last because the library tries GET patterns in order and this one would match the
    // event route's path as well.
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        auto pending = std::make_shared<Pending>();
        std::weak_ptr<Shared> weak = shared;
        const std::string path = req.path;
        const bool done = runOnEditorThread(pending, [this, path, pending, weak] {
            if (!stillServing(weak))
                return;
            auto resource = handlers.resource(path);
            auto sync = weak.lock();
            if (sync == nullptr)
                return;
            std::lock_guard<std::mutex> lock(sync->mutex);
            pending->resource = std::move(resource);
            pending->done = true;
            sync->changed.notify_all();
        });
        if (!done) {
            refuse(res, 503, "editor closed");
            return;
        }
        if (!pending->resource) {
            refuse(res, 404, "not found");
            return;
        }
        auto& r = *pending->resource;
        const std::string type = r.mime.empty() ? "application/octet-stream" : r.mime;
        // The type must be exactly "text/html" for the data to be injected; other resources are
        // sent unchanged.
        if (r.mime == "text/html")
            res.set_content(injectInitialisation(r.bytes, options.initialisationData), "text/html; charset=utf-8");
        else
            res.set_content(std::move(r.bytes), type);
    });
}
} // namespace OV
