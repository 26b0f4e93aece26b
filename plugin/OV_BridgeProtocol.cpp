/*
 * Decides, without touching the network or the editor, whether a request from the page may go on.
 * Guard::check() first weighs the request's headers against strings built from the server's port
 * and token; for a call, checkCall() then holds the body against the signature table and hands
 * back the parsed arguments. Both report a refusal as a value instead of throwing. makeToken()
 * produces the kind of secret a Guard is built with, and sameSecret() compares it with what the
 * request offers.
 */
#include "OV_BridgeProtocol.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace OV::Bridge
{
// Built on the first call and constant afterwards, so the pointers findFunction() hands out are
// not invalidated by later calls.
const std::vector<Signature>& nativeFunctions()
{
    using A = ArgType;
    static const std::vector<Signature> table = {
        {"setParamValue", {A::integer, A::number}, std::nullopt},
        {"setSettingValue", {A::text, A::number}, std::nullopt},
        {"fitWindowInRectangle", {A::integer, A::integer, A::integer, A::integer}, std::nullopt},
        {"getPluginState", {}, A::text},
        {"loadPluginProgram", {A::integer, A::integer, A::text}, std::nullopt},
        {"revealPluginProgram", {A::text}, std::nullopt},
        {"deletePluginProgram", {A::text}, std::nullopt},
        {"exportPluginProgram", {A::text}, std::nullopt},
        {"duplicatePluginProgram", {A::text, A::text}, std::nullopt},
        {"importPluginPrograms", {A::array}, std::nullopt},
        {"getPluginPrograms", {}, std::nullopt},
        {"setUIState", {A::any}, std::nullopt},
        {"setState", {A::any}, std::nullopt},
        {"checkForUpdate", {}, std::nullopt},
        {"openProductURL", {}, std::nullopt},
        {"exportPluginPreset", {}, std::nullopt},
    };
    return table;
}

const Signature* findFunction(std::string_view name)
{
    for (const auto& s : nativeFunctions())
        if (name == s.name)
            return &s;
    return nullptr;
}

namespace
{
const char* typeName(ArgType type)
{
    switch (type) {
    case ArgType::integer: return "an integer";
    case ArgType::number: return "a number";
    case ArgType::text: return "a text";
    case ArgType::array: return "an array";
    case ArgType::any: return "a value";
    }
    return "a value";
}

bool matches(const ojson& value, ArgType type)
{
    if (value.is_null())
        return true; // not passed: reads as empty
    switch (type) {
    case ArgType::integer: {
        if (!value.is_number())
            return false;
        // The bounds sit just outside the 32-bit range because the fraction is cut off later:
        // 2147483647.9 becomes 2147483647 and passes, while 2147483648 would not fit and is
        // refused.
        const double d = value.get<double>();
        return std::isfinite(d) && d > -2147483649.0 && d < 2147483648.0;
    }
    case ArgType::number:
        return value.is_number() && std::isfinite(value.get<double>());
    case ArgType::text:
        return value.is_string();
    case ArgType::array:
        return value.is_array();
    case ArgType::any:
        return true;
    }
    return false;
}
// Whether any text or key holds a NUL character. The editor's strings end at the first NUL, so
// such a text would reach a function cut short (a file name, say) instead of as sent.
bool holdsNul(const ojson& value)
{
    // The recursion goes no deeper than the value, which checkCall() has already bounded with
    // withinDepth().
    if (value.is_string())
        return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_array()) {
        for (const auto& element : value)
            if (holdsNul(element))
                return true;
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            if (key.find('\0') != std::string::npos || holdsNul(member))
                return true;
    }
    return false;
}
} // namespace

bool withinDepth(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text, not nesting. The character after a backslash is
        // skipped, so in "a\"[" the inner quote does not end the string and the bracket is not
        // counted.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            // With maxDepth 2, "[[1]]" reaches depth 2 and passes, while "[[[" stops at the third
            // bracket.
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

CallCheck checkCall(std::string_view name, std::string_view body)
{
    // The order matters: size before the scan, the scan before the parser, the parser before the
    // recursive holdsNul(). An early return leaves ok false and args an empty array.
    CallCheck result;
    const Signature* signature = findFunction(name);
    if (signature == nullptr) {
        result.error = "unknown function";
        return result;
    }
    if (body.size() > kMaxBodyBytes) {
        result.error = "arguments too large";
        return result;
    }
    if (!withinDepth(body, kMaxDepth)) {
        result.error = "arguments nested too deeply";
        return result;
    }
    ojson args = ojson::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) {
        result.error = "arguments are not JSON";
        return result;
    }
    if (!args.is_array()) {
        result.error = "arguments are not an array";
        return result;
    }
    if (holdsNul(args)) {
        result.error = "a text holds a NUL character";
        return result;
    }
    const std::size_t fixed = signature->args.size();
    if (args.size() > fixed && !signature->rest) {
        result.error = "too many arguments";
        return result;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Dereferencing rest is valid here, because surplus arguments without a rest type were
        // refused above. For getPluginState fixed is 0, so each argument is checked as text.
        const ArgType type = i < fixed ? signature->args[i] : *signature->rest;
        if (!matches(args[i], type)) {
            // Counted from 1 for the reader: setParamValue with [3, "x"] gives "argument 2 is not
            // a number".
            result.error = "argument " + std::to_string(i + 1) + " is not " + typeName(type);
            return result;
        }
    }
    result.ok = true;
    result.args = std::move(args);
    return result;
}

// --- request guard ---------------------------------------------------------------------------

int statusOf(Refusal refusal)
{
    switch (refusal) {
    case Refusal::none: return 200;
    case Refusal::foreignHost: return 421;
    case Refusal::crossOrigin: return 403;
    case Refusal::noToken: return 401;
    case Refusal::wrongToken: return 403;
    case Refusal::badMethod: return 405;
    case Refusal::badContentType: return 415;
    }
    return 400;
}

const char* describe(Refusal refusal)
{
    switch (refusal) {
    case Refusal::none: return "";
    case Refusal::foreignHost: return "foreign host";
    case Refusal::crossOrigin: return "cross-origin request";
    case Refusal::noToken: return "no token";
    case Refusal::wrongToken: return "wrong token";
    case Refusal::badMethod: return "method not allowed";
    case Refusal::badContentType: return "calls take JSON";
    }
    return "refused";
}

Guard::Guard(int port, std::string t)
    : token(std::move(t)), host("127.0.0.1:" + std::to_string(port)), origin("http://" + host),
      cookie("bridge_token_" + std::to_string(port))
{
}

std::string Guard::tokenFromCookie(std::string_view header) const
{
    // "a=1; b=2": the value of our cookie, exact name match.
    std::size_t pos = 0;
    // In "a=1; bridge_token_5000=ab" the first pair ends at index 3; the second starts with a
    // space, which is trimmed before its name is compared. The first match wins.
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view pair = header.substr(pos, end - pos);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == cookie)
            return std::string(pair.substr(eq + 1));
        pos = end + 1;
    }
    return {};
}

Refusal Guard::check(const RequestFacts& r) const
{
    if (r.host != host)
        return Refusal::foreignHost;
    // An absent Origin passes, since browsers leave it out of plain GET navigations; the token
    // still decides.
    if (!r.origin.empty() && r.origin != origin)
        return Refusal::crossOrigin;
    // Browsers say where a request comes from; anything but our own page or the address typed
    // in (the web view's first load) is another site.
    if (!r.fetchSite.empty() && r.fetchSite != "same-origin" && r.fetchSite != "none")
        return Refusal::crossOrigin;

    const std::string fromCookie = tokenFromCookie(r.cookie);
    // The first non-empty source is the one compared, in the order header, cookie, query. The
    // pointer refers into r or to fromCookie, and both outlive the comparison.
    const std::string* offered = !r.tokenHeader.empty() ? &r.tokenHeader
                               : !fromCookie.empty()    ? &fromCookie
                               : !r.tokenQuery.empty()  ? &r.tokenQuery
                                                        : nullptr;
    if (offered == nullptr)
        return Refusal::noToken;
    if (!sameSecret(*offered, token))
        return Refusal::wrongToken;

    if (r.method == "POST") {
        // A cross-site form can post text/plain without asking first; JSON it cannot.
        const std::string_view type(r.contentType);
        const std::string_view json("application/json");
        // After the 16 characters of the name the type must end or go on with ';':
        // "application/json; charset=utf-8" passes, "application/jsonp" does not.
        if (type.substr(0, json.size()) != json || (type.size() > json.size() && type[json.size()] != ';'))
            return Refusal::badContentType;
    } else if (r.method != "GET") {
        return Refusal::badMethod;
    }
    return Refusal::none;
}

std::string makeToken()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom() may be interrupted by a signal or return fewer bytes than asked, so the loop
    // goes on from got until the 16 bytes are filled.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no randomness for the bridge token");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The high half comes first: the byte 0x3f adds "3f".
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool sameSecret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the full length; stopping at the first would reveal through
    // timing how many leading characters matched.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
} // namespace OV::Bridge
