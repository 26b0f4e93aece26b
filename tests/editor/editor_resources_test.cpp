// The page resource provider: which embedded resource a path selects, MIME types, the virtual
// JSON resources, and the page files really embedded in the plug-in.

#include "OV_PageResources.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace
{
struct Fixture
{
    // The keys show how a file name becomes a resource name: the dot turns into "_" and a hyphen
    // is dropped, so my-file.js is looked up as myfile_js.
    std::map<std::string, std::string> table = {{"BRM_html", "<html></html>"}, {"myfile_js", "x"},
                                                {"led_png", "png"},           {"Coolvetica_woff", "w"},
                                                {"OV_js", "js"}};
    std::vector<std::string> looked;
    std::vector<juce::String> reported;
    // The callbacks are, in order, the virtual resources, the report of a missing file and the
    // table lookup. They capture `this` and use the members above, so a Fixture must not be copied
    // or moved.
    OV::PageResources provider{
        [](const juce::String& name) -> std::optional<juce::var> {
            if (name == "draw.json")
                return juce::JSON::parse("{\"inPeaks\": [0.5]}");
            return std::nullopt;
        },
        [this](const juce::String& relative) { reported.push_back(relative); },
        [this](const char* name, int& size) -> const char* {
            // Recorded before the search, so failed lookups are seen too.
            looked.push_back(name);
            const auto found = table.find(name);
            // A missing name gives size 0 and a null pointer, as JUCE's generated lookup does. A
            // found pointer refers to the string in `table` and stays valid as long as the fixture
            // does.
            size = found != table.end() ? static_cast<int>(found->second.size()) : 0;
            return found != table.end() ? found->second.data() : nullptr;
        }};
};

struct PathCase
{
    const char* path;
    const char* lookedUp; // "" when no table lookup is expected
    bool found;
    const char* mime;
    // Whether the miss callback is expected to be called for this path.
    bool reported;
};

// GoogleTest finds this by argument-dependent lookup and prints the path in place of the struct's
// raw bytes.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.path;
}

class ResourcePaths : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(ResourcePaths, SelectByTheLastSegment)
{
    Fixture f;
    const auto& c = GetParam();
    const auto answer = f.provider.provide(c.path);
    EXPECT_EQ(answer.has_value(), c.found) << c.path;
    if (std::string(c.lookedUp).empty()) {
        EXPECT_TRUE(f.looked.empty()) << c.path;
    } else {
        // Comparing the whole list also proves that there was exactly one lookup, with no second
        // try under another spelling.
        EXPECT_EQ(f.looked, std::vector<std::string>{c.lookedUp}) << c.path;
    }
    if (answer) {
        EXPECT_EQ(answer->mimeType, juce::String(c.mime)) << c.path;
    }
    EXPECT_EQ(!f.reported.empty(), c.reported) << c.path;
}

// Three kinds of miss are kept apart. A name absent from the table is looked up and reported;
// favicon.ico, at either depth, is neither; and draw.json is answered only at the root, so
// /sub/draw.json ends without a lookup or a report. The .woff case is found although its MIME type
// is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourcePaths,
    ::testing::Values(PathCase{"/", "BRM_html", true, "text/html", false},
                      PathCase{"BRM.html", "BRM_html", true, "text/html", false}, // no "/": the shell
                      PathCase{"/BRM.html", "BRM_html", true, "text/html", false},
                      PathCase{"/lib/js/OV.js", "OV_js", true, "text/javascript", false},
                      PathCase{"/my-file.js", "myfile_js", true, "text/javascript", false},
                      PathCase{"/img/LED.png", "LED_png", false, "", true}, // names are exact
                      PathCase{"/img/led.png", "led_png", true, "image/png", false},
                      PathCase{"/fonts/Coolvetica.woff", "Coolvetica_woff", true, "", false},
                      PathCase{"/favicon.ico", "", false, "", false},
                      PathCase{"/images/favicon.ico", "", false, "", false},
                      PathCase{"/draw.json", "", true, "application/json", false},
                      PathCase{"/sub/draw.json", "", false, "", false},
                      PathCase{"/missing.css", "missing_css", false, "", true}));

TEST(PageResources, VirtualJsonIsWrittenOnOneLine)
{
    Fixture f;
    const auto answer = f.provider.provide("/draw.json");
    ASSERT_TRUE(answer.has_value());
    // The exact bytes: no line break and no terminating NUL is counted in the data.
    EXPECT_EQ(std::string(answer->data.begin(), answer->data.end()), "{\"inPeaks\": [0.5]}");
}

TEST(PageResources, MimeTableIgnoresCaseAndKnowsThePagesTypes)
{
    // An extension without an entry gives an empty string, not a default type. "woff" is such a
    // case although "woff2" is known.
    const std::pair<const char*, const char*> cases[] = {
        {"htm", "text/html"},  {"html", "text/html"},       {"HTML", "text/html"},  {"txt", "text/plain"},
        {"jpg", "image/jpeg"}, {"JPEG", "image/jpeg"},      {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},                {"json", "application/json"},
        {"png", "image/png"},  {"css", "text/css"},         {"map", "application/json"},
        {"js", "text/javascript"}, {"woff2", "font/woff2"}, {"woff", ""},           {"", ""}};
    for (const auto& [ext, mime] : cases)
        EXPECT_EQ(OV::PageResources::getMimeForExtension(ext), juce::String(mime)) << ext;
}

TEST(PageResources, TheBridgeModuleAndTheTweenLibraryAreEmbedded)
{
    // The lookup argument is left at its default, so the answers come from the data built into the
    // plug-in and not from a test table.
    OV::PageResources real({}, {});
    for (const char* path : {"/lib/js/juce/index.js", "/lib/js/tween.esm.js", "/lib/js/juce/check_native_interop.js"}) {
        const auto answer = real.provide(path);
        ASSERT_TRUE(answer.has_value()) << path;
        EXPECT_EQ(answer->mimeType, "text/javascript");
        // Rules out an entry that exists but is empty or nearly so.
        EXPECT_GT(answer->data.size(), 100u) << path;
    }
}
} // namespace
