// The editor's bridge server as the page and as an attacker reach it: pages, calls and events
// over real loopback HTTP, and every refusal.

#include "editor_support.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{
using edtest::request;

TEST(BridgeServer, ServesThePageWithItsInitialisationDataAndSetsTheTokenCookie)
{
    // A page shell of the test's own; everything else from the plug-in's table.
    static const std::string shell = "<!DOCTYPE html><html><HEAD lang=en><title>t</title></head><body></body></html>";
    edtest::Setup setup;
    // Hands out the test's shell for the page and passes other names on to the real table. The
    // shell is static, so the returned pointer stays valid after the call and the lambda needs no
    // capture. Its HEAD is in capitals and has an attribute, so the server must find the tag in
    // that form too.
    setup.resources = [](const char* name, int& size) -> const char* {
        if (std::string(name) == "BRM_html") {
            size = static_cast<int>(shell.size());
            return shell.data();
        }
        return BinaryData::getNamedResource(name, size);
    };
    auto instance = edtest::make(setup);
    auto& editor = *instance->editor;
    auto* bridge = editor.getBridge();
    // The lines below go through this pointer, so a missing bridge ends the test here.
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(editor.getPageAddress(), juce::String(bridge->getOrigin() + "/?token=" + bridge->getToken()));

    // This first request carries the token in its query and no cookie, and the response is what
    // sets the cookie.
    const auto page = request(bridge->getPort(), "GET", "/?token=" + bridge->getToken(), {{"Sec-Fetch-Site", "none"}});
    ASSERT_EQ(page.status, 200) << page.body;
    // The data goes first thing into the head, before any script of the page.
    EXPECT_EQ(page.body.find("<!DOCTYPE html><html><HEAD lang=en><script>window.__JUCE__"), 0u) << page.body;
    EXPECT_NE(page.body.find("<title>t</title></head>"), std::string::npos);
    EXPECT_NE(page.body.find("\"productCode\":\"BRM\""), std::string::npos);
    // The port in the cookie's name keeps several running editors apart, since they share one
    // address.
    EXPECT_NE(page.setCookie.find("bridge_token_" + std::to_string(bridge->getPort()) + "=" + bridge->getToken()),
              std::string::npos);
    // HttpOnly keeps the cookie out of reach of scripts in the page.
    EXPECT_NE(page.setCookie.find("HttpOnly"), std::string::npos);

    // The page's own scripts, with the cookie only.
    const httplib::Headers cookie = {{"Cookie", "bridge_token_" + std::to_string(bridge->getPort()) + "=" + bridge->getToken()}};
    const auto module = request(bridge->getPort(), "GET", "/lib/js/juce/index.js", cookie);
    ASSERT_EQ(module.status, 200);
    EXPECT_NE(module.body.find("getNativeFunction"), std::string::npos);
    // With a valid cookie a missing resource answers 404, so the refusal codes stay reserved for
    // requests the guard turns away.
    EXPECT_EQ(request(bridge->getPort(), "GET", "/lib/js/juce/nothing-here.js", cookie).status, 404);
}

TEST(BridgeServer, CallsReachTheEditorAndReplyInTheirForm)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    const int port = editor.getBridge()->getPort();
    const auto headers = edtest::pageHeaders(editor);

    const auto ui = request(port, "POST", "/__juce/call/setUIState", headers, "[{\"zoom\": 2}]");
    ASSERT_EQ(ui.status, 200) << ui.body;
    // This function replies with the text "true", whereas fitWindowInRectangle below replies with
    // the JSON value true. The bodies are compared as whole strings so that neither form can turn
    // into the other unnoticed.
    EXPECT_EQ(ui.body, "{\"result\":\"true\"}");
    EXPECT_EQ(static_cast<int>(instance->processor->pluginData.uiState["zoom"]), 2);

    const auto fit = request(port, "POST", "/__juce/call/fitWindowInRectangle", headers, "[0, 0, 2000, 700]");
    EXPECT_EQ(fit.body, "{\"result\":true}");
    EXPECT_EQ(editor.getWidth(), 1132);

    const auto update = request(port, "POST", "/__juce/call/checkForUpdate", headers, "[]");
    EXPECT_EQ(update.body, "{\"result\":\"\"}");

    const auto state = request(port, "POST", "/__juce/call/getPluginState", headers, "[\"Volume\"]");
    ASSERT_EQ(state.status, 200);
    const auto parsed = juce::JSON::parse(juce::String(state.body));
    EXPECT_EQ(parsed["result"]["params"][0]["unit"], juce::var("dB"));
    // The zoom stored by the first call comes back here, so this request has to follow that one.
    EXPECT_EQ(static_cast<int>(parsed["result"]["uiState"]["zoom"]), 2);
}

// Each case is one request that must be refused and change nothing: it asks to store a view
// state the test then looks for.
struct AttackCase
{
    const char* what;
    // A std::function and not a plain pointer, because one row captures the token. The request's
    // parts are passed by reference and changed in place; the port is there for rows that build a
    // header from it.
    std::function<void(httplib::Headers&, std::string& path, std::string& body, std::string& type, int port)> change;
};

// One editor serves the whole table, so a request that did get through would also show in the
// state checks of the rows after it.
TEST(BridgeServer, RefusesEveryRequestThatIsNotThePagesOwnAndChangesNothing)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    const int port = editor.getBridge()->getPort();
    const std::string token = editor.getBridge()->getToken();

    // Each row spoils one aspect of a call that would otherwise be accepted. The oversized body
    // holds 2^20 + 16 letters and four bytes of punctuation, 1,048,596 bytes in all.
    const AttackCase cases[] = {
        {"no token", [](auto& h, auto&, auto&, auto&, int) { h.erase("X-Bridge-Token"); }},
        {"wrong token",
         [](auto& h, auto&, auto&, auto&, int) {
             // httplib::Headers is a multimap, so emplace alone would add a second header beside
             // the good one.
             h.erase("X-Bridge-Token");
             h.emplace("X-Bridge-Token", std::string(32, 'a'));
         }},
        {"token of another server in the cookie",
         [token](auto& h, auto&, auto&, auto&, int p) {
             // The token's value is right here but the cookie is named for the next port. The
             // header goes as well, since it would let the request in by itself.
             h.erase("X-Bridge-Token");
             h.emplace("Cookie", "bridge_token_" + std::to_string(p + 1) + "=" + token);
         }},
        {"foreign Host (DNS rebinding)",
         [](auto& h, auto&, auto&, auto&, int p) { h.emplace("Host", "attacker.example:" + std::to_string(p)); }},
        {"cross-origin request",
         [](auto& h, auto&, auto&, auto&, int) {
             h.erase("Origin");
             h.emplace("Origin", "https://attacker.example");
         }},
        {"cross-site fetch",
         [](auto& h, auto&, auto&, auto&, int) {
             h.erase("Sec-Fetch-Site");
             h.emplace("Sec-Fetch-Site", "cross-site");
         }},
        {"form post as text", [](auto&, auto&, auto&, auto& type, int) { type = "text/plain"; }},
        {"oversized body",
         [](auto&, auto&, auto& body, auto&, int) { body = "[\"" + std::string((1u << 20) + 16, 'x') + "\"]"; }},
        {"malformed JSON", [](auto&, auto&, auto& body, auto&, int) { body = "[{\"zoom\": 5"; }},
        {"not an argument list", [](auto&, auto&, auto& body, auto&, int) { body = "{\"zoom\": 5}"; }},
        {"wrong argument type",
         [](auto&, auto& path, auto& body, auto&, int) {
             // This row aims at a setting and not at the view state, which is why the loop also
             // checks uiWidth.
             path = "/__juce/call/setSettingValue";
             body = "[\"ui_w\", \"5000\"]";
         }},
        {"too many arguments", [](auto&, auto&, auto& body, auto&, int) { body = "[{\"zoom\": 5}, 1]"; }},
        {"a text with a NUL character",
         [](auto&, auto&, auto& body, auto&, int) { body = "[{\"zoom\": 5, \"name\": \"a\\u0000b\"}]"; }},
        {"unknown function", [](auto&, auto& path, auto&, auto&, int) { path = "/__juce/call/eval"; }},
    };

    for (const auto& c : cases) {
        // Built anew for every row, because the change below edits these in place.
        httplib::Headers headers = edtest::pageHeaders(editor);
        std::string path = "/__juce/call/setUIState";
        std::string body = "[{\"zoom\": 5}]";
        std::string type = "application/json";
        c.change(headers, path, body, type, port);
        const auto response = request(port, "POST", path, headers, body, type);
        // The refusal must be a client error: a 5xx would mean that the server stumbled over the
        // request, and -1 is what the helper gives when there is no answer.
        EXPECT_GE(response.status, 400) << c.what;
        EXPECT_LT(response.status, 500) << c.what;
        // Nothing has stored a view state in this new instance yet, so it stays void as long as
        // the refusals hold.
        EXPECT_TRUE(instance->processor->pluginData.uiState.isVoid()) << c.what;
        EXPECT_EQ(instance->processor->uiWidth, 1100) << c.what;
    }

    // Reading is guarded as well: no page, no events without the token.
    httplib::Headers anonymous;
    EXPECT_EQ(request(port, "GET", "/", anonymous).status, 401);
    EXPECT_EQ(request(port, "GET", "/__juce/events", anonymous).status, 401);
    // The headers are the page's own, so it is the method that is refused. A preflight thus gets
    // no approval, and a browser will not send the cross-origin call that depended on it.
    EXPECT_EQ(request(port, "OPTIONS", "/__juce/call/setUIState", edtest::pageHeaders(editor)).status, 405);

    // The real page's request still goes through afterwards.
    const auto ok = request(port, "POST", "/__juce/call/setUIState", edtest::pageHeaders(editor), "[{\"zoom\": 5}]");
    // The same body that was refused in other company above is accepted now, which shows that the
    // table's changes caused the refusals and that the server survived them.
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(static_cast<int>(instance->processor->pluginData.uiState["zoom"]), 5);
}

TEST(BridgeEvents, HostAutomationReachesThePageAsParamEvents)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    auto& processor = *instance->processor;
    edtest::EventReader reader(editor.getBridge()->getPort(), edtest::pageHeaders(editor));
    // The reader must be connected before the parameter changes, because an event sent while no
    // page listens is lost.
    ASSERT_TRUE(edtest::pumpUntil([&] { return editor.isBrowserVisible(); }));

    // The index is looked up by name, so the test does not depend on the order of the parameters.
    // It stays -1 if the name is not found, and the assertion then stops the test before the index
    // is used.
    int volume = -1;
    for (int i = 0; i < processor.getParameters().size(); ++i)
        if (processor.getParameters()[i]->getName(100) == "Volume")
            volume = i;
    ASSERT_GE(volume, 0);
    // As a host's automation lane: the normalised value, then the audio thread runs.
    processor.getParameters()[volume]->setValueNotifyingHost(0.75f);
    // The predicate drives the processor as well as judging the event, so each call runs two more
    // blocks. The payload carries the value in the parameter's own unit and not the normalised
    // one: 0.75 arrives as 9, compared with a small tolerance.
    const auto event = reader.waitFor([&](const juce::var& e) {
        edtest::runBlocks(processor, 2);
        return e["eventId"] == juce::var("juce::param") && static_cast<int>(e["payload"]["index"]) == volume
            && std::abs(static_cast<double>(e["payload"]["value"]) - 9.0) < 1e-4;
    });
    EXPECT_FALSE(event.isVoid()) << "no juce::param event for Volume = 9 dB";
}

TEST(BridgeEvents, APageThatConnectsGetsTheCurrentStateInOneGo)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    // The premise of this test: with no page connected yet, the two calls below have nobody to
    // deliver to.
    EXPECT_FALSE(editor.isBrowserVisible());
    // Sent while no page listened: lost.
    edtest::call(editor, "setUIState", {juce::JSON::parse("{\"zoom\": 4}")});
    editor.emitEventIfBrowserIsVisible("juce::draw", juce::var(1));

    edtest::EventReader reader(editor.getBridge()->getPort(), edtest::pageHeaders(editor));
    const int parameters = instance->processor->getParameters().size();
    // The result is not checked here; if the events do not arrive in time, the expectations below
    // fail and show which kind is missing.
    edtest::pumpUntil([&] {
        int params = 0;
        for (const auto& e : reader.events())
            params += e["eventId"] == juce::var("juce::param") ? 1 : 0;
        return params == parameters;
    });
    // Copied once after the wait, so the checks below look at one fixed list even if more events
    // arrive.
    const auto events = reader.events();
    bool sawState = false, sawTrack = false, sawDraw = false;
    int params = 0;
    for (const auto& e : events) {
        const auto id = e["eventId"].toString();
        // The event that announced the view state was lost, but the state itself was stored, so
        // the snapshot for the new page must contain zoom 4. The id is compared first, so the
        // payload is read from state events alone.
        sawState |= id == "juce::state" && static_cast<int>(e["payload"]["uiState"]["zoom"]) == 4;
        sawTrack |= id == "juce::track";
        sawDraw |= id == "juce::draw";
        params += id == "juce::param" ? 1 : 0;
    }
    EXPECT_TRUE(sawState);
    EXPECT_TRUE(sawTrack);
    // A drawing event is not part of the state, so one sent before the page connected must not be
    // delivered later.
    EXPECT_FALSE(sawDraw);
    // One event per parameter: equality also catches a parameter that was sent twice.
    EXPECT_EQ(params, parameters);
}

TEST(BridgeServer, StopsWithTheEditorAndRefusesNothingAfterwards)
{
    auto instance = edtest::make({});
    const int port = instance->editor->getBridge()->getPort();
    // Port and headers are taken while the editor still exists, because the request at the end
    // needs them after it is gone.
    const auto headers = edtest::pageHeaders(*instance->editor);
    {
        // The inner scope lets the reader outlive the editor, so the server has to shut down while
        // an event connection is open, and the reader is closed before the last request.
        edtest::EventReader reader(port, headers);
        edtest::pumpUntil([&] { return instance->editor->isBrowserVisible(); });
        instance->editor.reset(); // with a page still connected
    }
    EXPECT_EQ(request(port, "GET", "/", headers).status, -1); // nobody listens any more
}
} // namespace
