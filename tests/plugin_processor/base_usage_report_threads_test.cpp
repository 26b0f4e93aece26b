/*
 * Checks the usage event a processor sends when it is created: its exact content, when it is left
 * out, and that it holds up neither construction nor destruction. A test keeps its own pointer to
 * the recording client it passes to make, waits until the request has been recorded on the sending
 * side, and then inspects it. That wait has to come first, because the constructor returns without
 * waiting for the request.
 */
#include "base_support.h"

#include <gmock/gmock.h>

using namespace basetest;
using ::testing::HasSubstr;

namespace
{
const OV::GASettings analytics{"G-TEST123456", "s3cr3t-API_key-0123456"};

struct UsageReportTest : ::testing::Test
{
    TempFolder temp;
    OV::DiagnosticLog log{temp.get()};

    std::unique_ptr<TestProcessor> make(std::shared_ptr<RecordingHttpClient> http, OV::GASettings settings = analytics,
                                        OV::HostInfo host = {})
    {
        InstanceSetup s;
        s.settings = std::move(settings);
        s.services = testServices(log, std::move(http));
        // Set after testServices, which fills in a default host that would otherwise overwrite
        // this one.
        s.services.host = std::move(host);
        return makeProcessor(std::move(s));
    }
};
} // namespace

TEST_F(UsageReportTest, EachInstanceSendsOneLoadEvent)
{
    auto http = std::make_shared<RecordingHttpClient>();
    auto first = make(http);
    auto second = make(http);
    ASSERT_TRUE(http->waitForRequests(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // no third one follows
    const auto requests = http->getRequests();
    ASSERT_EQ(requests.size(), 2u);

    // Compared as text, so spacing and member order count, and numbers such as the engagement time
    // are quoted. Host and platform are the values testServices sets.
    const std::string params =
        "{\"ov_type\": \"load\", \"engagement_time_msec\": \"1\", \"ov_product_name\": \"Brellum ZODOROD\", "
        "\"ov_product_version\": \"1.0.2.15\", \"ov_host_name\": \"Unknown\", \"ov_os_name\": \"Linux\", "
        "\"ov_os_arch\": \"x64\", \"ov_user_type\": \"user\"}";
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url,
                  "https://collect.example.com/mp/collect?measurement_id=G-TEST123456&api_secret=s3cr3t-API_key-0123456");
        EXPECT_EQ(request.headers, "Content-Type: application/json");
        EXPECT_EQ(request.connectionTimeoutMs, 10000);
        EXPECT_EQ(request.body, "{\"client_id\":\"device-1234\",\"non_personalized_ads\":\"false\",\"events\":[{\"name\":"
                                "\"ov_vst_event\",\"params\": " + params + "}]}");
    }
}

TEST_F(UsageReportTest, HostDescriptionNamesTheHost)
{
    auto http = std::make_shared<RecordingHttpClient>();
    auto p = make(http, analytics, OV::HostInfo{OV::HostKind::reaper, "REAPER"});
    ASSERT_TRUE(http->waitForRequests(1));
    EXPECT_THAT(http->getRequests()[0].body, HasSubstr("\"ov_host_name\": \"REAPER\""));
}

TEST_F(UsageReportTest, NothingIsSentWithoutAnalyticsSettings)
{
    // Both settings are needed: the cases leave out both, then the second, then the first.
    for (const auto& settings : {OV::GASettings{}, OV::GASettings{"G-TEST123456", ""}, OV::GASettings{"", "secret"}}) {
        // A new client for each case, so a request from one cannot be counted in the next.
        auto http = std::make_shared<RecordingHttpClient>();
        auto p = make(http, settings);
        // A pass waits the full 150 ms, while the instance is still alive and able to send.
        EXPECT_FALSE(http->waitForRequests(1, 150));
    }
}

TEST_F(UsageReportTest, ConstructionDoesNotWaitAndDestructionCancelsARequestInFlight)
{
    auto http = std::make_shared<RecordingHttpClient>(true); // holds every request until cancelled
    const auto start = std::chrono::steady_clock::now();
    auto p = make(http);
    const auto constructionMs = msSince(start);
    // Requests are recorded before they are held, so from here on one is known to be in flight.
    ASSERT_TRUE(http->waitForRequests(1));
    EXPECT_FALSE(http->wasCancelled());

    // The request is still held: a slow or dead network never held up the constructor.
    EXPECT_LT(constructionMs, 5000);
    // The held request has no timeout of its own; only cancellation ends it, so the destructor has
    // to cancel.
    p.reset();
    EXPECT_TRUE(http->wasCancelled());
    // make was given a copy of the pointer, so a count of 1 means that just the test's own is
    // left.
    EXPECT_EQ(http.use_count(), 1) << "the worker let go of the client";
}
