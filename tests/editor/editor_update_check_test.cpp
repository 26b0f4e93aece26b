// The update check against a loopback service: what the request carries, which replies reach
// the page as "juce::versioncheck" and in what form, the size and time limits, and a request
// that never outlives the editor.

#include "editor_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// The vendor's service as a test plays it, on 127.0.0.1.
class Service
{
public:
    enum class Mode
    {
        reply,   // `status` and `body`
        trickle  // status 200, eight bytes every 20 ms, never ending (fast enough for the
                 // transfer's own stall detection)
    };

    // The port is bound before the thread starts, so base() is valid once construction ends, and
    // the wait ensures the server is running before a test sends anything.
    Service()
    {
        server.Get("/v01/versioncheck.php", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                target = request.target;
                fromService = request.get_header_value("X-From-Service");
                contentType = request.get_header_value("Content-Type");
            }
            // Raised after the fields above are written, so a test that sees the new count also
            // finds this request's values.
            ++requests;
            if (mode.load() == Mode::reply) {
                response.status = status;
                response.set_content(body, "application/json");
                return;
            }
            response.status = 200;
            // Returning true asks for another chunk, so the body has no end of its own: about 400
            // bytes a second until the client leaves or the service stops.
            response.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                if (stopping)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // A write fails once the client has closed the connection.
                if (!sink.write("        ", 8)) {
                    ++clientsGone;
                    return false;
                }
                return true;
            });
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Service()
    {
        // Set before the server stops, so a trickling reply ends at its next chunk and does not
        // hold up the join.
        stopping = true;
        server.stop();
        thread.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::atomic<Mode> mode{Mode::reply};
    // Neither status nor body is locked: the handler reads them on a server thread, so tests
    // change them only while no request is running.
    int status = 200;
    std::string body;
    std::atomic<int> requests{0};
    std::atomic<int> clientsGone{0};
    std::mutex mutex;
    std::string target, fromService, contentType;

private:
    httplib::Server server;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

struct UpdateCheckFixture : ::testing::Test
{
    // Declared before the instance and so destroyed after it: the editor closes its connection
    // while the service still runs.
    Service service;
    std::unique_ptr<edtest::Instance> instance;

    void open(int timeoutMs = 10000)
    {
        edtest::Setup setup;
        setup.services = [this, timeoutMs](OV::EditorServices& s) {
            s.updateCheck = OV::UpdateCheck::Settings{};
            s.updateCheck->apiBase = service.base();
            s.updateCheck->timeoutMs = timeoutMs;
        };
        instance = edtest::make(setup);
    }

    // Runs one check as the page does and returns the "juce::versioncheck" events that follow
    // it: the timer ticks once after the request has ended and its reply has been posted.
    std::vector<juce::var> check()
    {
        auto& editor = *instance->editor;
        // The stream is connected before the check starts, so an event the check causes has a
        // listener. A new reader for each check also keeps earlier events out of the count.
        edtest::EventReader reader(editor.getBridge()->getPort(), edtest::pageHeaders(editor));
        EXPECT_TRUE(edtest::pumpUntil([&] { return editor.isBrowserVisible(); }));
        // The service counts requests over the whole test, so a repeated check has to wait for a
        // rise and not for a fixed number.
        const int before = service.requests.load();
        EXPECT_EQ(edtest::call(editor, "checkForUpdate"), juce::var(juce::String()));
        EXPECT_TRUE(edtest::pumpUntil([&] { return service.requests.load() > before; }, 10000));
        // Waits longer than the 10 s default limit, so a request that runs into its timeout still
        // ends within this wait.
        EXPECT_TRUE(edtest::pumpUntil([&] { return editor.updateChecksRunning() == 0; }, 20000));
        edtest::pumpFor(50);
        editor.sendFrame();
        // The marker is sent after the tick and the stream keeps its order. Once it arrives, any
        // version event from this tick has arrived too, so an empty result means none was sent and
        // not that the test looked too early.
        editor.emitEventIfBrowserIsVisible("test::end", juce::var());
        EXPECT_FALSE(reader.waitFor([](const juce::var& e) { return e["eventId"] == juce::var("test::end"); }).isVoid());
        std::vector<juce::var> found;
        for (const auto& e : reader.events())
            if (e["eventId"] == juce::var("juce::versioncheck"))
                found.push_back(e);
        return found;
    }
};

constexpr const char* kReply = R"({"status":"success","data":{"version":"1.1.0","timestamp":1793290298,"notes":"<b>x</b>"}})";

TEST_F(UpdateCheckFixture, TheRequestCarriesProductVersionAndServiceHeader)
{
    open();
    service.body = kReply;
    const auto events = check();
    std::lock_guard<std::mutex> lock(service.mutex);
    // The version is the product's own, built into the request. Raising it means changing this
    // text and the URL expected in the timeout test.
    EXPECT_EQ(service.target, "/v01/versioncheck.php?p=BRM&v=1.0.2.15");
    EXPECT_EQ(service.fromService, "OV-BRMVersion");
    EXPECT_EQ(service.contentType, "application/json");
    ASSERT_EQ(events.size(), 1u);
    // Passed on parsed and unchanged; the page shows its texts as text.
    EXPECT_EQ(juce::JSON::toString(events[0]["payload"], true), juce::JSON::toString(juce::JSON::parse(kReply), true));
}

TEST_F(UpdateCheckFixture, OnlyAWholeStatus200ReplyWithTheServicesShapeReachesThePage)
{
    // There are three outcomes. A status other than 200, an empty body or one over the size limit
    // gives no event; a complete 200 body of the wrong shape gives an event with a void payload; a
    // well-formed one gives its parsed object.
    struct Case
    {
        const char* what;
        int status;
        std::string body;
        int events;       // "juce::versioncheck" events expected
        bool voidPayload; // ... with a void payload
    };
    // The last body is 10 << 20 = 10485760 spaces and then the valid reply. JSON allows leading
    // blanks, so only its size can make it fail.
    const Case cases[] = {
        {"the service's reply", 200, kReply, 1, false},
        {"another status", 404, kReply, 0, false},
        {"a server error", 500, kReply, 0, false},
        {"an empty body", 200, "", 0, false},
        {"not JSON", 200, "<html>offline</html>", 1, true},
        {"fields of other types", 200, R"({"status":"success","data":{"version":2,"timestamp":"soon"}})", 1, true},
        {"no data object", 200, R"({"status":"success","data":"<img src=x onerror=alert(1)>"})", 1, true},
        {"ten megabytes", 200, std::string(10u << 20, ' ') + kReply, 0, false},
    };
    open();
    for (const auto& c : cases) {
        service.status = c.status;
        service.body = c.body;
        const auto events = check();
        // Stops the test on a wrong count, because the payload check below indexes the first
        // event.
        ASSERT_EQ(static_cast<int>(events.size()), c.events) << c.what;
        if (c.events == 1) {
            EXPECT_EQ(events[0]["payload"].isVoid(), c.voidPayload) << c.what;
        }
        EXPECT_TRUE(instance->processor->pluginData.updateCheckReply.isEmpty()) << c.what;
    }
}

TEST_F(UpdateCheckFixture, AReplyThatNeverEndsIsCutOffByTheTimeout)
{
    // The real limit is 10 s (checked below); the test runs the same path with a shorter one.
    open(1500);
    service.mode = Service::Mode::trickle;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(check().empty());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Lies between the 1.5 s set here and the 10 s default, so it shows that the shorter limit
    // took effect and leaves slow machines some room.
    EXPECT_LT(seconds, 8.0);
    // The service notices the closed connection only when a later write fails, so this has to
    // wait.
    EXPECT_TRUE(edtest::pumpUntil([&] { return service.clientsGone.load() > 0; }));

    // Only builds the request; nothing is sent. This base ends in a slash and the loopback one
    // does not, yet both give a path with a single slash before v01.
    const auto request = OV::UpdateCheck::makeRequest(OV::UpdateCheck::Settings{"https://api.example.com/"});
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url, "https://api.example.com/v01/versioncheck.php?p=BRM&v=1.0.2.15");
    EXPECT_EQ(request->headers, "Content-Type: application/json\r\nX-From-Service: OV-BRMVersion");
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->connectionTimeoutMs, 10000);
    EXPECT_EQ(request->totalTimeoutMs, 10000);
    EXPECT_TRUE(request->readBody);
    EXPECT_GT(request->maxBodyBytes, 0u);
    EXPECT_LT(request->maxBodyBytes, 10u << 20);
}

TEST_F(UpdateCheckFixture, TheRequestEndsWithTheEditor)
{
    open();
    service.mode = Service::Mode::trickle;
    // Called directly, because check() would wait for the request to end, and here it must still
    // be running when the editor closes.
    EXPECT_EQ(edtest::call(*instance->editor, "checkForUpdate"), juce::var(juce::String()));
    ASSERT_TRUE(edtest::pumpUntil([&] { return service.requests.load() == 1; }, 10000));
    EXPECT_EQ(instance->editor->updateChecksRunning(), 1u);

    const auto start = std::chrono::steady_clock::now();
    instance->editor.reset();
    // Far below the 10 s the request would otherwise wait.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    EXPECT_TRUE(edtest::pumpUntil([&] { return service.clientsGone.load() > 0; }));
    // Gives anything the ended request may have posted time to run before the processor, which
    // outlives the editor, is checked for a stored reply.
    edtest::pumpFor(100);
    EXPECT_TRUE(instance->processor->pluginData.updateCheckReply.isEmpty());
}

TEST(UpdateCheck, OurBuildHasNoServiceAndMakesNoRequest)
{
    EXPECT_EQ(OV::updateApiBaseFromBuild(), "");
    EXPECT_FALSE(OV::UpdateCheck::makeRequest(OV::UpdateCheck::Settings{}).has_value());

    auto instance = edtest::make({}); // no service address
    int requests = 0;
    struct Counting : OV::HttpClient
    {
        int& n;
        explicit Counting(int& count) : n(count) {}
        OV::HttpResponse send(const OV::HttpRequest&, OV::HttpCancellation&) override { return ++n, OV::HttpResponse{}; }
    };
    // This check has its own counting client, so requests covers it alone; the editor's check is
    // covered by updateChecksRunning.
    OV::UpdateCheck check({std::string(), std::make_shared<Counting>(requests)}, [](std::string) {});
    EXPECT_FALSE(check.start());
    EXPECT_EQ(edtest::call(*instance->editor, "checkForUpdate"), juce::var(juce::String()));
    EXPECT_EQ(instance->editor->updateChecksRunning(), 0u);
    EXPECT_EQ(requests, 0);
}

TEST(UpdateCheck, ReplyShapeIsCheckedBeforeThePageSeesIt)
{
    EXPECT_TRUE(OV::UpdateCheck::parseReply(kReply).isObject());
    // The texts fail at different depths: nothing to parse, a top level that is no object, a
    // missing data object, a numeric status, and a timestamp given as text.
    for (const char* text : {"", "null", "[1]", "\"text\"", R"({"status":"success"})",
                             R"({"status":1,"data":{"version":"1","timestamp":1}})",
                             R"({"status":"success","data":{"version":"1","timestamp":"1"}})"})
        EXPECT_TRUE(OV::UpdateCheck::parseReply(text).isVoid()) << text;
    // Integers beyond 64 bits come from a hostile or broken server: read as a number, not as an
    // overflow.
    const auto huge = OV::UpdateCheck::parseReply(
        R"({"status":"success","data":{"version":"1","timestamp":123456789012345678901234567890}})");
    ASSERT_TRUE(huge.isObject());
    // The number is about 1.23e29, while a 64-bit integer ends near 9.2e18, so a wrapped or
    // clamped value would fail here.
    EXPECT_GT(static_cast<double>(huge["data"]["timestamp"]), 1e29);
}
} // namespace
