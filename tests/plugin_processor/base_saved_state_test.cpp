/*
 * Saves the state of one processor, edits or corrupts the text where a test needs it, gives it to
 * another processor and checks what arrived. Text comes out through stateText or stateBytes, is
 * changed as ordered JSON, and goes back in through setStateInformation; the outcome is read from
 * getLastRestoreError, the public fields, the host parameters and the recorded stateChanges. The
 * tests pin two rules: an accepted state takes effect before the call returns, and a refused one
 * leaves the instance as it was. Processors are locals of a test, so they are gone before the
 * fixture's log, whose address their services carry.
 */
#include "base_support.h"

#include <gmock/gmock.h>

#include <functional>
#include <optional>

using namespace basetest;
using ::testing::HasSubstr;
using ojson = nlohmann::ordered_json;

namespace
{
// The member order matters: log is built from temp's folder, and on the way out it is destroyed
// before the folder is deleted.
struct SavedStateTest : ::testing::Test
{
    TempFolder temp;
    OV::DiagnosticLog log{temp.get()}; // off: no "log.html"

    // Leaves the analytics settings at their default and gives each instance a recording client of
    // its own, so requests stay inside the test.
    std::unique_ptr<TestProcessor> make()
    {
        InstanceSetup setup;
        setup.services = testServices(log, std::make_shared<RecordingHttpClient>());
        return makeProcessor(std::move(setup));
    }

    // Counts the terminating zero in the size, so the bytes have the same form as those
    // getStateInformation writes.
    static void restore(TestProcessor& p, const std::string& text)
    {
        p.setStateInformation(text.c_str(), static_cast<int>(text.size() + 1));
    }

    // Turns a value in the parameter's own unit into the 0 to 1 scale that setValueNotifyingHost
    // expects; for "Volume", -6 becomes about 1/3, the number the tests compare with.
    static float normalised(juce::RangedAudioParameter& parameter, float value)
    {
        return parameter.convertTo0to1(value);
    }

    // An instance with everything the saved state carries set away from its initial value.
    std::unique_ptr<TestProcessor> makeConfigured()
    {
        auto p = make();
        auto& volume = hostParameter(*p, "Volume");
        volume.setValueNotifyingHost(normalised(volume, -6.0f));
        auto& mode = hostParameter(*p, "Mode");
        mode.setValueNotifyingHost(1.0f);
        // Parameter changes are queued until a block runs, so this has to come before a caller
        // saves the state.
        processBlock(*p);
        // A new instance holds 0 for both, so a field lost on the way shows up as a difference.
        p->uiWidth = 812;
        p->uiSkin = 2;
        p->pluginData.uiState = juce::JSON::parse(R"({"page":"layout","zoom":1.5,"open":[1,2]})");
        p->pluginData.state = juce::JSON::parse(
            R"({"routing":[0,1],"states":[1,1],"gains":[1,0.5],"highCutFrequency":[-1,-1],"coordinates":[30,0,-30,0],"layoutType":"stereo"})");
        // Type 1 is the higher of the two accepted types and index -1 the lowest accepted index,
        // so the round trip also covers these limits.
        p->pluginData.program.type = 1;
        p->pluginData.program.index = -1;
        p->pluginData.program.name = "User/My room";
        p->pluginData.program.values = juce::JSON::parse(R"({"Mode":1,"Volume":-6.0})");
        return p;
    }
};

// Joins the four members into one text so that a single comparison covers the record; a record
// with nothing set reads "0|0||null".
std::string programJson(const OV::ProgramRecord& r)
{
    return std::to_string(r.type) + "|" + std::to_string(r.index) + "|" + r.name.toStdString() + "|" + json(r.values);
}
} // namespace

TEST_F(SavedStateTest, SecondInstanceRestoresEverythingBeforeTheCallReturns)
{
    auto first = makeConfigured();
    const auto bytes = stateBytes(*first);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 1) << "one zero byte, at the end";

    auto second = make();
    second->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(second->getLastRestoreError().isEmpty()) << second->getLastRestoreError();

    // The host parameters show the restored patch values without any block processed.
    EXPECT_NEAR(hostParameter(*second, "Volume").getValue(), 1.0 / 3.0, 1e-4);
    EXPECT_FLOAT_EQ(hostParameter(*second, "Mode").getValue(), 1.0f);

    EXPECT_EQ(second->uiWidth, 812);
    EXPECT_EQ(second->uiSkin, 2);
    EXPECT_EQ(json(second->pluginData.uiState), json(first->pluginData.uiState));
    EXPECT_EQ(json(second->pluginData.state), json(first->pluginData.state));
    EXPECT_EQ(programJson(second->pluginData.program), programJson(first->pluginData.program));
    // The restore must report the layout state exactly once, through onStateChange; the assertion
    // also guards the index on the next line.
    ASSERT_EQ(second->stateChanges.size(), 1u);
    EXPECT_EQ(json(second->stateChanges[0]), json(first->pluginData.state));
    EXPECT_TRUE(second->pluginData.changed.load());

    // The same patch preset: saving again gives the first instance's text.
    EXPECT_EQ(ojson::parse(stateText(*second))["prt"], ojson::parse(stateText(*first))["prt"]);
}

TEST_F(SavedStateTest, NewInstanceWritesAllKeysWithInitialValues)
{
    auto p = make();
    const auto text = stateText(*p);
    EXPECT_NE(text.find('\n'), std::string::npos) << "multi-line form";
    // Ordered JSON keeps the members as they stand in the text, so the key list below checks their
    // order as well as their names.
    const auto document = ojson::parse(text);

    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"prt", "ui_w", "ui_skin", "state_ui", "state_plugin", "program"}));
    ASSERT_TRUE(document["prt"].is_string());
    // "prt" is JSON inside a JSON text, hence the second parse.
    EXPECT_TRUE(nlohmann::json::parse(document["prt"].get<std::string>()).is_object());
    EXPECT_EQ(document["ui_w"], 0);
    EXPECT_EQ(document["ui_skin"], 0);
    EXPECT_TRUE(document["state_ui"].is_null());
    EXPECT_TRUE(document["state_plugin"].is_null());
    EXPECT_EQ(document["program"].dump(), R"({"type":0,"index":0,"name":"Factory/Default","values":null})");
}

// Fractions are cut towards zero, a text yields its leading number after blanks or 0 if it has
// none, booleans give 1 or 0, and null or a missing key gives 0.
TEST_F(SavedStateTest, IntegersAreReadTheFrameworkWay)
{
    struct Case
    {
        const char* value; // JSON text; nullptr: the key is left out
        int expected;
    };
    // The last two entries sit at the ends of the int range: 2147483647.5 is accepted because
    // cutting the fraction brings it back to the maximum. The LL suffix marks a constant whose
    // digits exceed int before the minus sign applies; the negated value fits.
    const Case cases[] = {
        {"812.9", 812},   {"-3.7", -3},      {"\"640px\"", 640}, {"\"  -12abc\"", -12}, {"\"abc\"", 0},
        {"true", 1},      {"false", 0},      {"null", 0},        {nullptr, 0},          {"-2147483648", -2147483648LL},
        {"2147483647.5", 2147483647},
    };
    auto source = make();
    const auto valid = ojson::parse(stateText(*source));
    auto p = make();
    for (const char* key : {"ui_w", "ui_skin"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + " = " + (c.value ? c.value : "(missing)"));
            // Values that no case expects, so a result of 0 must come from the restore and not
            // from what the previous round left.
            p->uiWidth = 900;
            p->uiSkin = 5;
            // A fresh copy for each case keeps an earlier edit or erased key out of the next
            // document.
            auto document = valid;
            if (c.value != nullptr)
                document[key] = ojson::parse(c.value);
            else
                document.erase(key);
            restore(*p, document.dump());
            EXPECT_TRUE(p->getLastRestoreError().isEmpty()) << p->getLastRestoreError();
            EXPECT_EQ(std::string(key) == "ui_w" ? p->uiWidth : p->uiSkin, c.expected);
        }
    }
}

// A missing key does not mean the same for all members: the width falls back to 0, while the two
// state trees and the program keep what the instance already had. The source is a new instance and
// the target a configured one, so keeping and overwriting give different results.
TEST_F(SavedStateTest, MissingKeysKeepWhatTheInstanceHas)
{
    auto source = make();
    const auto valid = ojson::parse(stateText(*source));
    auto p = makeConfigured();
    const auto uiState = json(p->pluginData.uiState);
    const auto state = json(p->pluginData.state);
    const auto program = programJson(p->pluginData.program);

    auto document = valid;
    document.erase("state_ui");
    document.erase("state_plugin");
    document.erase("program");
    document.erase("ui_w");
    restore(*p, document.dump());

    EXPECT_TRUE(p->getLastRestoreError().isEmpty()) << p->getLastRestoreError();
    EXPECT_EQ(p->uiWidth, 0) << "a missing width means the default width";
    EXPECT_EQ(json(p->pluginData.uiState), uiState);
    EXPECT_EQ(json(p->pluginData.state), state);
    EXPECT_TRUE(p->stateChanges.empty()) << "no layout state, no state change";
    EXPECT_FALSE(p->pluginData.changed.load());
    EXPECT_EQ(programJson(p->pluginData.program), program);
}

TEST_F(SavedStateTest, ProgramMembersDefaultWhenMissing)
{
    auto source = make();
    auto document = ojson::parse(stateText(*source));
    // An empty object counts as present, unlike the erased key in the test above, so it replaces
    // the whole record: "1|-1|User/My room|..." becomes "0|0||null". The name ends up empty, not
    // "Factory/Default".
    document["program"] = ojson::object();
    document["state_plugin"] = nullptr;
    auto p = makeConfigured();
    restore(*p, document.dump());

    EXPECT_TRUE(p->getLastRestoreError().isEmpty()) << p->getLastRestoreError();
    EXPECT_EQ(programJson(p->pluginData.program), "0|0||null") << "name left out: empty";
    // A present but null layout state is still handed over (the product ignores it).
    ASSERT_EQ(p->stateChanges.size(), 1u);
    EXPECT_TRUE(p->stateChanges[0].isVoid());
    EXPECT_TRUE(p->pluginData.changed.load());
}

TEST_F(SavedStateTest, TextsSurviveTheRoundTrip)
{
    auto first = make();
    // A bell character (which the framework's JSON writer escapes as "\a", not JSON), a character
    // outside the basic plane, quotes, backslashes and line breaks.
    const juce::String odd = juce::String::fromUTF8("bell\a tab\t \xF0\x9F\x8E\xA7 \"q\" back\\slash\r\nend");
    // The object is reference counted; the var made from it below takes over the ownership, so the
    // raw pointer needs no delete.
    auto* ui = new juce::DynamicObject();
    ui->setProperty("label", odd);
    ui->setProperty(juce::Identifier(juce::String::fromUTF8("k\xC3\xA9y")), juce::Array<juce::var>{1, 2.5, "x"});
    first->pluginData.uiState = juce::var(ui);
    first->pluginData.program.name = odd;

    auto second = make();
    const auto bytes = stateBytes(*first);
    second->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(second->getLastRestoreError().isEmpty()) << second->getLastRestoreError();
    // Compared with the source text itself, because the json comparison below runs both sides
    // through the same writer and could hide a change that writer makes to both.
    EXPECT_EQ(second->pluginData.uiState["label"].toString(), odd);
    EXPECT_EQ(json(second->pluginData.uiState), json(first->pluginData.uiState));
    EXPECT_EQ(second->pluginData.program.name, odd);
}

TEST_F(SavedStateTest, Utf16TextWithByteOrderMarkIsRead)
{
    auto first = makeConfigured();
    const juce::String text = juce::String::fromUTF8(stateText(*first).c_str());
    juce::MemoryOutputStream utf16;
    // The bytes ff fe are the byte order mark of little-endian UTF-16 and must come first.
    utf16.writeByte(char(0xff));
    utf16.writeByte(char(0xfe));
    // Walks by 16-bit units instead of characters, so a character outside the basic plane is
    // written as its two surrogates. The loop stops at the terminator without writing it, so this
    // state, unlike the usual one, has no zero at its end.
    for (auto c = text.toUTF16(); !c.isEmpty();) {
        const auto unit = static_cast<std::uint16_t>(*c.getAddress());
        utf16.writeShort(static_cast<short>(unit)); // little-endian
        c = juce::CharPointer_UTF16(c.getAddress() + 1);
    }

    auto second = make();
    second->setStateInformation(utf16.getData(), static_cast<int>(utf16.getDataSize()));
    EXPECT_TRUE(second->getLastRestoreError().isEmpty()) << second->getLastRestoreError();
    EXPECT_EQ(second->uiWidth, 812);
    EXPECT_NEAR(hostParameter(*second, "Volume").getValue(), 1.0 / 3.0, 1e-4);
}

// Each case makes one broken input and names a part of the error it must cause. One instance takes
// them all in turn and is compared with its earlier snapshot after each, so a state that is
// applied in part before its refusal is caught.
TEST_F(SavedStateTest, MalformedStatesAreRefusedAndChangeNothing)
{
    auto source = makeConfigured();
    const std::string validText = stateText(*source);
    const auto valid = ojson::parse(validText);

    // Edits a copy, so valid stays intact for the other cases; withProgram does the same one level
    // down.
    auto with = [&valid](const char* key, ojson value) {
        auto d = valid;
        d[key] = std::move(value);
        return d.dump();
    };
    auto withProgram = [&valid](const char* key, ojson value) {
        auto d = valid;
        d["program"][key] = std::move(value);
        return d.dump();
    };
    // Builds arrays inside each other: depth 3 gives "[[[]]]".
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    };

    // The text is a function, so each input is built when its turn comes. A given size replaces
    // the default one, and nullData passes a null pointer while keeping the size.
    struct Case
    {
        Case(const char* n, std::function<std::string()> t, const char* e, bool null = false, std::optional<int> s = {})
            : name(n), text(std::move(t)), error(e), nullData(null), size(s)
        {
        }
        const char* name;
        std::function<std::string()> text;
        const char* error;
        bool nullData;
        std::optional<int> size; // default: the text and its zero byte
    };
    std::string hugeArray = "{\"prt\":\"{}\",\"state_ui\":[0";
    // 3 << 20 is 3,145,728 rounds of two bytes, over 6 MB of valid JSON with a readable "prt", so
    // it is the size that gets it refused.
    for (int i = 0; i < (3 << 20); ++i)
        hugeArray += ",0";
    hugeArray += "]}";
    const std::vector<Case> cases = {
        {"no bytes", [] { return std::string(); }, "saved state is empty", false, 0},
        {"null data", [] { return std::string("{}"); }, "saved state is empty", true},
        {"negative size", [&] { return validText; }, "saved state is empty", false, -5},
        {"not JSON", [] { return std::string("hello"); }, "saved state is not JSON"},
        {"truncated", [&] { return validText.substr(0, validText.size() / 2); }, "saved state is not JSON"},
        {"cut after the last member", [&] { return validText.substr(0, validText.size() - 1); }, "not JSON"},
        {"array", [] { return std::string("[1,2]"); }, "not a JSON object"},
        {"number", [] { return std::string("42"); }, "not a JSON object"},
        {"NaN literal", [&] { auto t = with("ui_w", 1); return t.replace(t.find("\"ui_w\":1") + 7, 1, "NaN"); },
         "not JSON"},
        {"invalid UTF-8", [&] {
             // Quotes inside "prt" are escaped in the dump, so the search finds the plain value of
             // "state_ui". The byte ff cannot occur in UTF-8.
             auto t = with("state_ui", "x");
             t[t.find("\"x\"") + 1] = '\xff';
             return t;
         },
         "not JSON"},
        {"UTF-16 garbage", [] { return std::string("\xff\xfe{\x00\"\x00", 6); }, "not JSON", false, 6},
        {"prt missing", [&] { auto d = valid; d.erase("prt"); return d.dump(); }, "\"prt\" is missing"},
        {"prt null", [&] { return with("prt", nullptr); }, "\"prt\" is not a text"},
        {"prt number", [&] { return with("prt", 5); }, "\"prt\" is not a text"},
        {"prt object", [&] { return with("prt", ojson::object()); }, "\"prt\" is not a text"},
        {"prt not JSON", [&] { return with("prt", "not json"); }, "\"prt\" is not a patch preset"},
        {"prt truncated", [&] { auto t = valid["prt"].get<std::string>(); return with("prt", t.substr(0, t.size() / 2)); },
         "\"prt\" is not a patch preset"},
        {"prt array", [&] { return with("prt", "[1,2]"); }, "\"prt\" is not a patch preset"},
        // The parser's message quotes the bytes it read: here the first of a two-byte character.
        {"prt cut inside a character", [&] { return with("prt", "tru\u00ff"); }, "\"prt\" is not a patch preset"},
        {"prt NaN", [&] { return with("prt", "{\"Volume\":{\"value\":NaN}}"); }, "\"prt\" is not a patch preset"},
        {"prt too deep", [&] {
             // The outer document sees this as one flat text, so the refusal has to come from
             // reading the preset inside it. The 300 closing braces keep it valid JSON.
             std::string deep;
             for (int i = 0; i < 300; ++i)
                 deep += "{\"a\":";
             deep += "1" + std::string(300, '}');
             return with("prt", deep);
         },
         "\"prt\" is not a patch preset"},
        {"prt buffer with a negative channel count",
         [&] {
             // This parses as JSON, so a syntax check alone would let it through.
             return with("prt", R"({"buf":{"binary":true,"data":"","type":{"type":"Float32AudioBuffer","channels":-2,"samplerate":48000}}})");
         },
         "\"prt\" is not a patch preset"},
        {"ui_w object", [&] { return with("ui_w", ojson::object()); }, "\"ui_w\" is not a number"},
        {"ui_skin array", [&] { return with("ui_skin", ojson::array({1})); }, "\"ui_skin\" is not a number"},
        {"ui_w huge", [&] { return with("ui_w", 1e20); }, "\"ui_w\" is out of range"},
        {"ui_w huge text", [&] { return with("ui_w", "99999999999999"); }, "\"ui_w\" is out of range"},
        {"ui_skin huge negative", [&] { return with("ui_skin", -3000000000LL); }, "\"ui_skin\" is out of range"},
        {"ui_w unsigned huge", [&] { return with("ui_w", 18446744073709551615ULL); }, "\"ui_w\" is out of range"},
        {"program array", [&] { return with("program", ojson::array()); }, "\"program\" is not an object"},
        {"program null", [&] { return with("program", nullptr); }, "\"program\" is not an object"},
        {"program text", [&] { return with("program", "Default"); }, "\"program\" is not an object"},
        {"program type 7", [&] { return withProgram("type", 7); }, "neither 0 nor 1"},
        {"program type negative", [&] { return withProgram("type", -1); }, "neither 0 nor 1"},
        {"program index negative", [&] { return withProgram("index", -5); }, "below -1"},
        {"program index huge", [&] { return withProgram("index", 1e12); }, "\"index\" of \"program\" is out of range"},
        {"program index huge integer", [&] { return withProgram("index", 4294967296LL); }, "\"index\" of \"program\" is out of range"},
        {"program name object", [&] { return withProgram("name", ojson::object()); }, "\"name\" of \"program\" is not a text"},
        {"program name array", [&] { return withProgram("name", ojson::array()); }, "\"name\" of \"program\" is not a text"},
        {"state_ui too deep", [&] { return "{\"prt\":\"{}\",\"state_ui\":" + nested(200) + "}"; }, "nests deeper than"},
        {"state_plugin too deep", [&] { return "{\"prt\":\"{}\",\"state_plugin\":" + nested(65) + "}"; },
         "nests deeper than"},
        {"huge array", [&] { return hugeArray; }, "saved state is larger than"},
    };

    // The target first takes a good configured state; on a new instance, a wrongful reset to
    // initial values would go unnoticed.
    auto p = make();
    const auto configured = stateBytes(*source);
    p->setStateInformation(configured.data(), static_cast<int>(configured.size()));
    ASSERT_TRUE(p->getLastRestoreError().isEmpty());
    const auto before = stateText(*p);
    // The good restore has already recorded a change and raised the flag, so the count is noted
    // and the flag lowered to make a later change visible.
    const auto stateChanges = p->stateChanges.size();
    p->pluginData.changed = false;
    const float volume = hostParameter(*p, "Volume").getValue();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in a local so that the pointer from c_str() stays valid during the call.
        const std::string text = c.text();
        // For "null data" this gives 3, the two characters and the zero, so the null pointer is
        // what gets refused and not an empty size.
        const int size = c.size ? *c.size : static_cast<int>(text.size() + 1);
        p->setStateInformation(c.nullData ? nullptr : text.c_str(), size);
        EXPECT_THAT(p->getLastRestoreError().toStdString(), HasSubstr(c.error));
        const auto error = p->getLastRestoreError().toStdString();
        // An error may quote raw input bytes, such as half a character, and must still be valid
        // UTF-8.
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(error.c_str(), static_cast<int>(error.size()))) << error;
        EXPECT_EQ(stateText(*p), before);
        EXPECT_EQ(p->stateChanges.size(), stateChanges);
        EXPECT_FALSE(p->pluginData.changed.load());
        EXPECT_FLOAT_EQ(hostParameter(*p, "Volume").getValue(), volume);
    }

    // The instance still takes a good state afterwards.
    restore(*p, with("ui_w", 640));
    // The last refused case left an error behind, so an empty one shows that a successful restore
    // clears it.
    EXPECT_TRUE(p->getLastRestoreError().isEmpty());
    EXPECT_EQ(p->uiWidth, 640);
}
