#pragma once

// What the page may send over the loopback bridge, checked before anything reaches the editor:
// the native-function table with the argument types of each function, the request guard (token,
// Host, origin, content type) and the token itself. Free of JUCE and of the network, so it is
// tested and fuzzed on its own.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OV::Bridge
{
using ojson = nlohmann::ordered_json;

// Far above any real call (a layout state is a few kilobytes); bounds what a request can make
// the plug-in allocate.
constexpr std::size_t kMaxBodyBytes = 1u << 20;
// Nesting limit of call arguments; the page's states are a few levels deep.
constexpr int kMaxDepth = 32;

enum class ArgType
{
    integer, // a finite number in the 32-bit range (truncated toward zero as the function reads it)
    number,  // a finite number
    text,    // a string
    array,   // an array (the function checks its elements)
    any      // any JSON value (stored as the page sent it)
};

struct Signature
{
    const char* name;
    std::vector<ArgType> args;
    // Any number of further arguments of this type (getPluginState's parameter names).
    std::optional<ArgType> rest;
};

// Every native function, in registration order.
const std::vector<Signature>& nativeFunctions();
const Signature* findFunction(std::string_view name);

struct CallCheck
{
    bool ok = false;
    std::string error; // why the call is refused
    ojson args = ojson::array();
};

// Parses and checks the body of one call (a JSON array of arguments). Fewer arguments than the
// function takes are allowed (a missing one reads as empty, as on every bridge), so is null for
// any argument; more, one of the wrong type, or any text or key holding a NUL character are
// refused.
CallCheck checkCall(std::string_view name, std::string_view body);

// Whether the brackets of a JSON text nest no deeper than `maxDepth` (strings skipped); run
// before parsing so a hostile text cannot make the parser or the value tree recurse deeply.
bool withinDepth(std::string_view text, int maxDepth);

// --- request guard ---------------------------------------------------------------------------

// The parts of an HTTP request the guard looks at; absent headers are empty.
struct RequestFacts
{
    std::string method;
    std::string host;          // Host header
    std::string origin;        // Origin header
    std::string fetchSite;     // Sec-Fetch-Site header
    std::string cookie;        // Cookie header
    std::string tokenHeader;   // X-Bridge-Token header
    std::string tokenQuery;    // "token" query parameter
    std::string contentType;   // Content-Type header
};

enum class Refusal
{
    none,
    foreignHost,   // Host is not this server's loopback address and port (DNS rebinding)
    crossOrigin,   // the request comes from another origin or site
    noToken,
    wrongToken,
    badMethod,
    badContentType // a call whose body is not declared as JSON
};

// The HTTP status of a refusal.
int statusOf(Refusal refusal);
const char* describe(Refusal refusal);

class Guard
{
public:
    // `port`: the server's port; `token`: the editor's secret.
    Guard(int port, std::string token);

    Refusal check(const RequestFacts& request) const;

    const std::string& expectedHost() const noexcept { return host; }
    const std::string& expectedOrigin() const noexcept { return origin; }
    // The cookie that carries the token, one per server (cookies do not tell ports apart).
    const std::string& cookieName() const noexcept { return cookie; }
    // The token's value in a Cookie header, or empty.
    std::string tokenFromCookie(std::string_view header) const;

private:
    std::string token;
    std::string host;
    std::string origin;
    std::string cookie;
};

// 128 random bits from the system, as 32 lower-case hex digits. Throws when the system gives no
// randomness (the bridge then does not start).
std::string makeToken();
// Compares two secrets in time that depends only on their lengths.
bool sameSecret(std::string_view a, std::string_view b);
} // namespace OV::Bridge
