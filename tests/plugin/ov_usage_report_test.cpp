/*
 * Tests the usage report from its JSON parameters, through its address and request, to the HTTP
 * client that sends it. The builders are first checked on their own against exact text. The
 * fixture then runs an OV::Backend whose log, client, platform, endpoint and device id come from
 * the test. sendStat returns before the request goes out, so a test waits on the client or the
 * server before looking at what arrived. The last tests use the JUCE client on loopback addresses
 * to cover a failed connection, a full exchange and an abort.
 */
#include "JuceTestSupport.h"
#include "LoopbackHttpServer.h"
#include "OV_Backend.h"
#include "OV_HostKind.h"
#include "OV_Platform.h"
#include "OV_UsageReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const std::string measurementId = "G-TEST123456";
// Keep to letters, digits, '-' and '_'. The address builder leaves these unescaped, so tests can
// join the value into an expected address, and a search for it in a log or error text cannot miss
// an escaped form.
const std::string apiSecret = "s3cr3t-API_key-0123456";

// Records every request; optionally holds each one until it is released or cancelled.
class RecordingHttpClient : public OV::HttpClient
{
public:
    // A send that is not held answers at once with the given reply. With hold set the reply goes
    // unused, because a held send ends with the "cancelled" answer below.
    explicit RecordingHttpClient(bool hold = false, OV::HttpResponse reply = {true, 204, {}, {}})
        : hold(hold), reply(std::move(reply))
    {
    }

    OV::HttpResponse send(const OV::HttpRequest& request, OV::HttpCancellation& cancellation) override
    {
        {
            // The request is recorded and announced before the choice to hold, so
            // waitForRequests() can see a request that is still in flight.
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
            changed.notify_all();
            if (!hold)
            {
                ++returned;
                return reply;
            }
        }
        // The scope takes the cancellation's lock and cancel() calls the abort under it, which
        // takes ours: never hold ours while entering or leaving the scope.
        OV::HttpCancellation::Scope scope(cancellation, [this] {
            std::lock_guard<std::mutex> l(mutex);
            cancelled = true;
            changed.notify_all();
        });
        // Declared after the scope and so destroyed before it: the mutex is already free when the
        // scope is left.
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a cancel that arrives before the wait begins: the flag stays
        // set, so the wait returns at once and no wake-up is lost.
        changed.wait(lock, [this] { return cancelled || released; });
        ++returned;
        return {false, 0, {}, "cancelled"};
    }

    // True once at least n requests are recorded, false after the timeout. More may have arrived
    // than asked for, so tests that need an exact number check the size afterwards.
    bool waitForRequests(size_t n, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests.size() >= n; });
    }

    // Returns a copy, so the test can read it without the lock while a worker may still be adding
    // requests.
    std::vector<OV::HttpRequest> getRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    bool wasCancelled()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }

    int returnedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return returned;
    }

private:
    const bool hold;
    const OV::HttpResponse reply;
    // Guards the fields declared after it, which the sending thread and the test's thread share.
    // hold and reply are const and need no guard.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OV::HttpRequest> requests;
    bool cancelled = false;
    bool released = false;
    int returned = 0;
};

const OV::PlatformInfo linuxX64{"Linux", "x64"};

// The spacing is part of the expected text: a space follows each colon and comma here, while the
// body around the parameters has none. Even the 1 of engagement_time_msec is a string.
const std::string expectedParams =
    "{\"ov_type\": \"load\", \"engagement_time_msec\": \"1\", \"ov_product_name\": \"Brellum ZODOROD\", "
    "\"ov_product_version\": \"1.0.2.15\", \"ov_host_name\": \"Unknown\", \"ov_os_name\": \"Linux\", "
    "\"ov_os_arch\": \"x64\", \"ov_user_type\": \"user\"}";

struct BackendFixture : ::testing::Test
{
    // Must stay ahead of log, which is built from this folder; members are destroyed in reverse
    // order, so the folder also outlives it.
    ovtest::TempFolder temp;
    OV::DiagnosticLog log{temp.get()};
    std::shared_ptr<RecordingHttpClient> http = std::make_shared<RecordingHttpClient>();

    // Hands out a pointer to the fixture's log. Backends are locals of the test body, so they are
    // gone before the fixture and its log are destroyed.
    OV::Backend::Services services(std::shared_ptr<OV::HttpClient> client, std::string endpoint = "https://collect.example.com")
    {
        OV::Backend::Services s;
        s.log = &log;
        s.http = std::move(client);
        s.platform = linuxX64;
        s.usageEndpoint = std::move(endpoint);
        s.deviceId = [] { return std::string("device-1234"); };
        return s;
    }

    nlohmann::ordered_json params() const { return OV::makeUsageEventParams({}, OV::HostInfo{}, linuxX64); }
};

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// delay.
long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST(UsageEvent, BodyIsOneCompactLineWithTheEightStringParameters)
{
    const auto params = OV::makeUsageEventParams({}, OV::HostInfo{}, linuxX64);
    EXPECT_EQ(OV::writeOneLine(params), expectedParams);
    const auto body = OV::makeUsageReportBody("device-1234", params);
    EXPECT_EQ(body, "{\"client_id\":\"device-1234\",\"non_personalized_ads\":\"false\",\"events\":[{\"name\":\"ov_vst_event\","
                    "\"params\": " + expectedParams + "}]}");

    // ordered_json keeps the keys as they stand in the text. Plain nlohmann::json sorts them,
    // which would put client_id first whatever the body's order was.
    const auto parsed = nlohmann::ordered_json::parse(body);
    EXPECT_EQ(parsed.begin().key(), "client_id");
    ASSERT_EQ(parsed["events"].size(), 1u);
    EXPECT_EQ(parsed["events"][0]["name"], "ov_vst_event");
    for (const auto& [key, value] : parsed["events"][0]["params"].items())
        EXPECT_TRUE(value.is_string()) << key;
}

TEST(UsageEvent, EveryValueIsEscaped)
{
    // Holds a quote, a backslash and a line break, then a tail that would close the surrounding
    // JSON and add a member "x" if it were pasted in unescaped.
    const std::string nasty = "a\"b\\c\nd}]},\"x\":\"y";
    OV::HostInfo host{OV::HostKind::unknown, "Host \"Quoted\" \\ 1"};
    const auto params = OV::makeUsageEventParams({}, host, {"Linux\t6", "x64"});
    const auto body = OV::makeUsageReportBody(nasty, params);
    // An escaped line break is a backslash and an n, so the body stays on one line.
    EXPECT_EQ(body.find('\n'), std::string::npos);
    const auto parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["client_id"], nasty);
    EXPECT_EQ(parsed["events"][0]["params"]["ov_host_name"], host.description);
    EXPECT_EQ(parsed["events"][0]["params"]["ov_os_name"], "Linux\t6");
    // Just client_id, non_personalized_ads and events: the "x" inside the client id did not become
    // a member.
    EXPECT_EQ(parsed.size(), 3u);
}

TEST(UsageEvent, AddressNeedsAllThreeSettings)
{
    struct Case
    {
        std::string endpoint, id, secret;
        std::optional<std::string> address;
    };
    // The second row shows that a trailing slash on the endpoint does not become a double slash.
    // The third shows the escaping: "G 1" becomes G%201 and "a&b=c" becomes a%26b%3Dc.
    const std::vector<Case> cases = {
        {"https://c.example.com", "G-1", "abc_-", "https://c.example.com/mp/collect?measurement_id=G-1&api_secret=abc_-"},
        {"https://c.example.com/", "G-1", "abc", "https://c.example.com/mp/collect?measurement_id=G-1&api_secret=abc"},
        {"https://c.example.com", "G 1", "a&b=c", "https://c.example.com/mp/collect?measurement_id=G%201&api_secret=a%26b%3Dc"},
        {"", "G-1", "abc", std::nullopt},
        {"https://c.example.com", "", "abc", std::nullopt},
        {"https://c.example.com", "G-1", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OV::makeUsageReportAddress(c.endpoint, c.id, c.secret), c.address) << c.endpoint << " " << c.id << " " << c.secret;
}

TEST(UsageEvent, OurBuildSuppliesNoSettings)
{
    EXPECT_EQ(OV::usageEndpointFromBuild(), "");
    EXPECT_EQ(OV::GASettings::fromBuild().measurementId, "");
    EXPECT_EQ(OV::GASettings::fromBuild().apiSecret, "");
}

TEST(HostAndPlatform, LinuxHostIsUnknownUnlessOverridden)
{
    const auto detected = OV::HostInfo::fromJuce();
    EXPECT_EQ(detected.kind, OV::HostKind::unknown);
    EXPECT_EQ(detected.description, "Unknown");
    EXPECT_EQ(OV::HostInfo::current(), detected);
    {
        const OV::HostInfo reaper{OV::HostKind::reaper, "REAPER"};
        // Changes what current() reports until the end of this block. forPlugin() picks up the
        // same host, so services made inside the block carry it too.
        OV::ScopedHostOverride override(reaper);
        EXPECT_EQ(OV::HostInfo::current(), reaper);
        EXPECT_EQ(OV::Backend::Services::forPlugin().host, reaper);
    }
    EXPECT_EQ(OV::HostInfo::current(), detected);

    // The names below hold for 64-bit Intel Linux; other builds make the call without checking its
    // result.
    const auto platform = OV::PlatformInfo::fromJuce();
#if JUCE_LINUX && JUCE_INTEL && JUCE_64BIT
    EXPECT_EQ(platform.osName, "Linux");
    EXPECT_EQ(platform.osArch, "x64");
#endif
}

TEST_F(BackendFixture, SendsOnePostWithTheExactRequest)
{
    OV::Backend backend(nullptr, services(http));
    EXPECT_TRUE(backend.sendStat(measurementId, apiSecret, params()));
    ASSERT_TRUE(http->waitForRequests(1));
    const auto requests = http->getRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "https://collect.example.com/mp/collect?measurement_id=" + measurementId + "&api_secret=" + apiSecret);
    EXPECT_EQ(r.headers, "Content-Type: application/json");
    EXPECT_EQ(r.connectionTimeoutMs, 10000);
    EXPECT_EQ(r.body, OV::makeUsageReportBody("device-1234", params()));
}

TEST_F(BackendFixture, NoReportWhenASettingIsEmpty)
{
    struct Case
    {
        std::string endpoint, id, secret;
    };
    for (const auto& c : std::vector<Case>{{"", measurementId, apiSecret}, {"https://c.example.com", "", apiSecret},
                                           {"https://c.example.com", measurementId, ""}})
    {
        OV::Backend backend(nullptr, services(http, c.endpoint));
        EXPECT_FALSE(backend.sendStat(c.id, c.secret, params()));
    }
    // Each backend is destroyed within its pass, and its destructor waits for the worker, so an
    // empty list here is final and not merely early.
    EXPECT_TRUE(http->getRequests().empty());
    EXPECT_EQ(http->returnedCount(), 0);
}

TEST_F(BackendFixture, TwoInstancesSendTwoEventsWithTheMachinesDeviceId)
{
    auto s = services(http);
    s.deviceId = nullptr; // the machine's own id
    OV::Backend first(nullptr, s);
    OV::Backend second(nullptr, s);
    first.sendStat(measurementId, apiSecret, params());
    second.sendStat(measurementId, apiSecret, params());
    ASSERT_TRUE(http->waitForRequests(2, 20000));
    const auto requests = http->getRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The two backends send independently, so either request may come first. The checks compare
    // the ids and do not tie a request to first or second.
    const auto a = nlohmann::json::parse(requests[0].body), b = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(a["client_id"], b["client_id"]);
    EXPECT_EQ(a["client_id"], juce::SystemStats::getUniqueDeviceID().toStdString());
}

TEST_F(BackendFixture, NeverDelaysTheCallerAndCancelsWhenDestroyedInFlight)
{
    auto held = std::make_shared<RecordingHttpClient>(true);
    auto slowId = services(held);
    // Sleeps for 300 ms while the caller is allowed less than 200 ms, so fetching the id on the
    // calling thread would fail the test.
    slowId.deviceId = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::string("slow-device");
    };
    auto backend = std::make_unique<OV::Backend>(nullptr, slowId);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(backend->sendStat(measurementId, apiSecret, params()));
    EXPECT_LT(msSince(start), 200);
    // The request must be in the client's hands before the backend goes; otherwise there might be
    // nothing to cancel and wasCancelled() could stay false.
    ASSERT_TRUE(held->waitForRequests(1));

    const auto destroying = std::chrono::steady_clock::now();
    // A held send has no timeout of its own, so this returns because the destructor cancels it.
    backend.reset();
    EXPECT_LT(msSince(destroying), 2000);
    EXPECT_TRUE(held->wasCancelled());
    EXPECT_EQ(held->returnedCount(), 1); // the worker finished before the destructor returned
}

TEST_F(BackendFixture, SecretNeverReachesTheLogOrAnErrorText)
{
    // The file has to exist before a log is made for that log to be on. The fixture's own log was
    // made earlier, hence the second one.
    log.getFile().create();
    OV::DiagnosticLog onLog(temp.get());
    ASSERT_TRUE(onLog.isOn());
    auto s = services(std::make_shared<OV::JuceHttpClient>(), "http://127.0.0.1:1"); // nothing listens there
    s.log = &onLog;
    {
        // Leaving this block destroys the backend and ends its worker, so the log is read after
        // the last chance to write to it.
        OV::Backend backend(nullptr, s);
        backend.sendStat(measurementId, apiSecret, params());
    }
    EXPECT_THAT(onLog.getFile().loadFileAsString().toStdString(), Not(HasSubstr(apiSecret)));
    EXPECT_EQ(ovtest::readLines(onLog.getFile()).size(), 3u); // the header only: failures are not logged

    OV::HttpCancellation cancellation;
    const auto address = *OV::makeUsageReportAddress("http://127.0.0.1:1", measurementId, apiSecret);
    // Calls the client directly, on the test's thread, to get at the response, which sendStat does
    // not hand back.
    const auto response = OV::JuceHttpClient().send(OV::makeUsageReportRequest(address, "{}"), cancellation);
    EXPECT_FALSE(response.connected);
    // Without an error text the search for the secret below would pass without proving anything.
    EXPECT_FALSE(response.error.empty());
    EXPECT_THAT(response.error, Not(HasSubstr(apiSecret)));
}

TEST_F(BackendFixture, JuceClientPostsTheReportToALoopbackServer)
{
    // Declared before the backend, so it is still there when the backend is destroyed.
    LoopbackHttpServer server;
    OV::Backend backend(nullptr, services(std::make_shared<OV::JuceHttpClient>(), server.baseUrl()));
    ASSERT_TRUE(backend.sendStat(measurementId, apiSecret, params()));
    ASSERT_TRUE(server.waitForRequest(10000));
    const auto requests = server.getRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "POST /mp/collect?measurement_id=" + measurementId + "&api_secret=" + apiSecret + " HTTP/1.1");
    EXPECT_THAT(requests[0].headers, HasSubstr("Content-Type: application/json\r\n"));
    // The port is left out because it belongs to the server's base address.
    EXPECT_THAT(requests[0].headers, HasSubstr("Host: 127.0.0.1:"));
    EXPECT_EQ(requests[0].body, OV::makeUsageReportBody("device-1234", params()));
}

TEST_F(BackendFixture, JuceClientRequestInFlightIsAbortedByTheDestructor)
{
    LoopbackHttpServer server(true); // reads the request, never answers
    auto backend = std::make_unique<OV::Backend>(nullptr, services(std::make_shared<OV::JuceHttpClient>(), server.baseUrl()));
    ASSERT_TRUE(backend->sendStat(measurementId, apiSecret, params()));
    // Makes sure the client is already waiting for an answer, so the time below measures an abort
    // and not a request that never started.
    ASSERT_TRUE(server.waitForRequest(10000));
    const auto start = std::chrono::steady_clock::now();
    backend.reset();
    EXPECT_LT(msSince(start), 3000); // far below the 10 s connection timeout
}
