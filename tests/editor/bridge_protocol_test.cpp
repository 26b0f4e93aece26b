// The bridge's checks of what the page sends: function names and argument types, nesting, and
// the request guard (token, Host, origin, content type).

#include "OV_BridgeProtocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace
{
using namespace OV::Bridge;

TEST(BridgeFunctions, TableHoldsEverySixteenFunctionsOnceInRegistrationOrder)
{
    const char* expected[] = {"setParamValue", "setSettingValue", "fitWindowInRectangle", "getPluginState",
                              "loadPluginProgram", "revealPluginProgram", "deletePluginProgram",
                              "exportPluginProgram", "duplicatePluginProgram", "importPluginPrograms",
                              "getPluginPrograms", "setUIState", "setState", "checkForUpdate", "openProductURL",
                              "exportPluginPreset"};
    const auto& table = nativeFunctions();
    // The loop below indexes expected by the table's size, so a table of another length has to
    // stop the test here.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_STREQ(table[i].name, expected[i]);
}

// One call as the page would send it: the function's name, the raw text of its argument list, and
// whether the check should let it through.
struct CallCase
{
    const char* name;
    const char* body;
    bool accepted;
};

// Test names ctest can hold: the call and its body with brackets and quotes swapped for
// characters a CMake list leaves alone.
void PrintTo(const CallCase& c, std::ostream* os)
{
    *os << (*c.name != 0 ? c.name : "(no name)") << ' ';
    // With this mapping the body ["5", 6] is printed as ('5', 6). The empty body gets a word of
    // its own below, since it would otherwise leave nothing to see in the name.
    for (const char* p = c.body; *p != 0; ++p)
        switch (*p) {
        case '[': *os << '('; break;
        case ']': *os << ')'; break;
        case '{': *os << '<'; break;
        case '}': *os << '>'; break;
        case '"': *os << '\''; break;
        default: *os << *p;
        }
    if (*c.body == 0)
        *os << "(empty)";
}

// Holds nothing itself; TEST_P needs a fixture class that carries the parameter type.
class CheckCall : public ::testing::TestWithParam<CallCase>
{
};

// Besides the verdict this checks what comes with it: an accepted call must deliver its arguments
// as an array, and a refused one must say why.
TEST_P(CheckCall, AcceptsWhatTheFunctionTypesAndRefusesTheRest)
{
    const auto& c = GetParam();
    const CallCheck result = checkCall(c.name, c.body);
    EXPECT_EQ(result.ok, c.accepted) << c.name << " " << c.body << ": " << result.error;
    if (result.ok)
        EXPECT_TRUE(result.args.is_array());
    else
        EXPECT_FALSE(result.error.empty());
}

// The rows test types and counts, not meaning: getPluginState takes the unknown name "Foo" because
// it is a text, and loadPluginProgram takes -1 because it is a number. setState and setUIState
// accept values of different shapes, from a nested object to a plain 17, so nesting and size need
// the separate limits tested below.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckCall,
    ::testing::Values(
        CallCase{"setParamValue", "[5, 6.0]", true},
        CallCase{"setParamValue", "[5]", true},            // a missing argument reads as empty
        CallCase{"setParamValue", "[null, null]", true},   // so does null
        CallCase{"setParamValue", "[\"5\", 6]", false},    // a text where an index is meant
        CallCase{"setParamValue", "[5, \"loud\"]", false},
        CallCase{"setParamValue", "[5, 6, 7]", false},     // one argument too many
        CallCase{"setParamValue", "[3e10, 1]", false},     // index outside 32 bits
        CallCase{"setParamValue", "{\"0\": 5}", false},    // not an argument list
        CallCase{"setParamValue", "[5, 6", false},         // not JSON
        CallCase{"setParamValue", "", false},
        CallCase{"setSettingValue", "[\"ui_w\", 1200]", true},
        CallCase{"setSettingValue", "[\"ui_w\", {}]", false},
        CallCase{"fitWindowInRectangle", "[0, 0, 2000, 700]", true},
        CallCase{"fitWindowInRectangle", "[0, 0, [2000], 700]", false},
        CallCase{"getPluginState", "[]", true},
        CallCase{"getPluginState", "[\"Volume\", \"Foo\", \"Mode\", \"Contour\", \"Limiter\"]", true},
        CallCase{"getPluginState", "[\"Volume\", 3]", false},
        CallCase{"loadPluginProgram", "[1, -1, \"User/A\"]", true},
        CallCase{"loadPluginProgram", "[1, -1, 7]", false},
        CallCase{"duplicatePluginProgram", "[\"User/A\", \"User/B\"]", true},
        CallCase{"importPluginPrograms", "[[{\"name\": \"A.ovp\", \"json\": \"{}\"}]]", true},
        CallCase{"importPluginPrograms", "[\"A.ovp\"]", false},
        CallCase{"setState", "[{\"routing\": [0, 1], \"deep\": {\"a\": [1, [2]]}}]", true},
        CallCase{"setUIState", "[17]", true},
        CallCase{"checkForUpdate", "[]", true},
        CallCase{"checkForUpdate", "[1]", false},
        CallCase{"openProductURL", "[\"https://elsewhere.example\"]", false}, // takes no address
        CallCase{"evaluate", "[]", false},                                     // no such function
        CallCase{"setparamvalue", "[5, 6]", false},                            // names are exact
        CallCase{"", "[]", false}));

// The last case also ends its string with an escaped quote, so the scan has to follow escapes to
// know where the string stops and brackets count again.
TEST(BridgeFunctions, DeeplyNestedArgumentsAreRefusedBeforeParsing)
{
    // The outer pair adds one level, which makes kMaxDepth + 2 levels here.
    const std::string deep = "[" + std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']') + "]";
    EXPECT_FALSE(checkCall("setState", deep).ok);
    // One outer level and kMaxDepth - 1 inner ones give exactly kMaxDepth, so the limit itself is
    // still allowed.
    const std::string fine = "[" + std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']') + "]";
    EXPECT_TRUE(checkCall("setState", fine).ok);
    // Brackets inside strings do not count.
    EXPECT_TRUE(checkCall("setState", "[\"" + std::string(1000, '[') + "\\\"\"]").ok);
}

TEST(BridgeFunctions, OversizedArgumentsAreRefused)
{
    // Brackets and quotes add four bytes, so the body is kMaxBodyBytes + 4 long. It is well-formed
    // JSON with a single argument, which leaves its size as the reason to refuse it.
    const std::string big = "[\"" + std::string(kMaxBodyBytes, 'x') + "\"]";
    EXPECT_FALSE(checkCall("setUIState", big).ok);
}

// --- guard ---------------------------------------------------------------------------------------

constexpr int kPort = 40123;
// 32 hexadecimal digits, the same shape makeToken produces, so that the prefix case below can cut
// it to 31.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The accepted request that the table rows start from. Its token sits behind an unrelated cookie,
// so the guard has to find it by name. The port is part of that name because browsers share
// cookies between the ports of one host, and two servers would otherwise overwrite each other's.
RequestFacts goodGet()
{
    RequestFacts r;
    r.method = "GET";
    r.host = "127.0.0.1:40123";
    r.cookie = "other=1; bridge_token_40123=" + kToken;
    return r;
}

// A row changes the good request in place and names the refusal it should then meet; Refusal::none
// stands for acceptance.
struct GuardCase
{
    const char* what;
    void (*change)(RequestFacts&);
    Refusal expected;
};

// GoogleTest finds this through argument-dependent lookup and prints the description instead of
// the raw bytes of the struct.
void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.what;
}

class GuardTable : public ::testing::TestWithParam<GuardCase>
{
};

// The request is built afresh for each row, so one row's change cannot leak into another. The
// exact reason is compared, so a request refused on the wrong grounds fails as well.
TEST_P(GuardTable, RefusesEveryRequestThatIsNotOurPagesOwn)
{
    const Guard guard(kPort, kToken);
    RequestFacts r = goodGet();
    GetParam().change(r);
    EXPECT_EQ(guard.check(r), GetParam().expected) << GetParam().what;
}

// A cookie named for another port counts as no token at all, while a right name with a wrong or
// shortened value counts as a wrong token. A token header takes precedence over the cookie, even
// when the cookie is good. The Host must be the numeric address with the server's port: localhost
// is refused although it usually leads to the same machine.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardTable,
    ::testing::Values(
        GuardCase{"page request with cookie", [](RequestFacts&) {}, Refusal::none},
        GuardCase{"first load with the token in the query",
                  [](RequestFacts& r) {
                      // On the first load the browser has no cookie yet, so the token in the query
                      // must be enough. Browsers send "none" as the fetch site when the user, not
                      // another page, starts a navigation.
                      r.cookie.clear();
                      r.tokenQuery = kToken;
                      r.fetchSite = "none";
                  },
                  Refusal::none},
        GuardCase{"token header", [](RequestFacts& r) { r.cookie.clear(); r.tokenHeader = kToken; }, Refusal::none},
        GuardCase{"call with JSON",
                  [](RequestFacts& r) {
                      r.method = "POST";
                      r.contentType = "application/json";
                      // An origin may be present as long as it is the server's own, with the same
                      // scheme, address and port.
                      r.origin = "http://127.0.0.1:40123";
                      r.fetchSite = "same-origin";
                  },
                  Refusal::none},
        GuardCase{"no token", [](RequestFacts& r) { r.cookie = "other=1"; }, Refusal::noToken},
        GuardCase{"another server's cookie", [](RequestFacts& r) { r.cookie = "bridge_token_40124=" + kToken; },
                  Refusal::noToken},
        GuardCase{"wrong token", [](RequestFacts& r) { r.cookie = "bridge_token_40123=" + std::string(32, '0'); },
                  Refusal::wrongToken},
        GuardCase{"token prefix", [](RequestFacts& r) { r.cookie = "bridge_token_40123=" + kToken.substr(0, 31); },
                  Refusal::wrongToken},
        GuardCase{"a wrong header token is not rescued by a good cookie",
                  [](RequestFacts& r) { r.tokenHeader = "nope"; }, Refusal::wrongToken},
        GuardCase{"rebound name", [](RequestFacts& r) { r.host = "evil.example:40123"; }, Refusal::foreignHost},
        GuardCase{"localhost name", [](RequestFacts& r) { r.host = "localhost:40123"; }, Refusal::foreignHost},
        GuardCase{"other port", [](RequestFacts& r) { r.host = "127.0.0.1:80"; }, Refusal::foreignHost},
        GuardCase{"no host", [](RequestFacts& r) { r.host.clear(); }, Refusal::foreignHost},
        GuardCase{"foreign origin", [](RequestFacts& r) { r.origin = "https://evil.example"; }, Refusal::crossOrigin},
        GuardCase{"null origin", [](RequestFacts& r) { r.origin = "null"; }, Refusal::crossOrigin},
        GuardCase{"cross-site navigation", [](RequestFacts& r) { r.fetchSite = "cross-site"; }, Refusal::crossOrigin},
        GuardCase{"same-site other port", [](RequestFacts& r) { r.fetchSite = "same-site"; }, Refusal::crossOrigin},
        GuardCase{"form post",
                  [](RequestFacts& r) {
                      r.method = "POST";
                      // An HTML form can send text/plain to another origin without a preflight
                      // request, so a POST with this type must be refused even though its cookie
                      // is good.
                      r.contentType = "text/plain";
                  },
                  Refusal::badContentType},
        GuardCase{"json lookalike type",
                  [](RequestFacts& r) {
                      r.method = "POST";
                      // Begins with the accepted type, so comparing just the start of the text
                      // would let it pass.
                      r.contentType = "application/jsonp";
                  },
                  Refusal::badContentType},
        GuardCase{"preflight", [](RequestFacts& r) { r.method = "OPTIONS"; }, Refusal::badMethod},
        GuardCase{"put", [](RequestFacts& r) { r.method = "PUT"; }, Refusal::badMethod}));

TEST(BridgeToken, Has128RandomBitsAsHexAndDiffersEachTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const std::string t = makeToken();
        // 32 digits of 4 bits each make the 128 bits.
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    // A set drops duplicates, so 32 entries after 32 draws mean that no token was repeated.
    EXPECT_EQ(seen.size(), 32u);
    EXPECT_TRUE(sameSecret(kToken, kToken));
    // One comparison with a shorter text and one with a text of equal length but other content,
    // since a difference in length and a difference in characters must both be noticed.
    EXPECT_FALSE(sameSecret(kToken, kToken.substr(1)));
    EXPECT_FALSE(sameSecret(kToken, std::string(32, 'f')));
}
} // namespace
