/*
 * Pins the JSON form of a PatcherState in both directions, along with the Base64 text that carries
 * buffer bytes. The writing tests compare exact text; the reading tests reduce each result to a
 * short outcome string through readOutcome and then look into the state. Later tests combine the
 * two: a large preset is written, read and written again, and cut or altered presets must end in
 * one of the known outcomes. The last tests call the Base64 functions directly, including decoding
 * into too little room.
 */
#include "PRT_Base64.h"
#include "PRT_PresetJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace {

using nlohmann::json;
using PRT::PatcherState;

// The text has no whitespace and nlohmann's default object sorts its keys, so expected strings
// list names alphabetically whatever the order of the add calls.
std::string written(const PatcherState& s)
{
    return PRT::convertPresetToJSONObj(s).dump();
}

// What reading a text raised: "ok", "json <id>", "base64", "format", or another exception's text.
std::string readOutcome(const std::string& text, std::unique_ptr<PatcherState>* out = nullptr)
{
    // The std::exception handler has to stay last: json::exception derives from it and would
    // otherwise lose its id. Text from an exception of another kind matches none of the expected
    // outcomes, so the comparing test fails and shows it.
    try {
        auto state = PRT::convertJSONToPreset(text);
        if (out)
            *out = std::move(state);
        return "ok";
    } catch (const json::exception& e) {
        return "json " + std::to_string(e.id);
    } catch (const PRT::Base64Error&) {
        return "base64";
    } catch (const PRT::PresetFormatError&) {
        return "format";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Length comes from strlen, so the bytes can't include a zero. Null or "" leaves data and size at
// their defaults.
PRT::SerializedBuffer makeBuffer(PRT::DataType type, const char* bytes)
{
    PRT::SerializedBuffer b;
    b.type = type;
    if (bytes && *bytes) {
        b.size = std::strlen(bytes);
        b.data = static_cast<char*>(std::malloc(b.size));
        std::memcpy(b.data, bytes, b.size);
    }
    return b;
}

TEST(TypesJson, WrittenForms)
{
    struct Case {
        const char* what;
        std::function<void(PatcherState&)> fill;
        const char* json;
    };
    const Case cases[] = {
        {"empty state", [](PatcherState&) {}, "null"},
        {"empty list", [](PatcherState& s) { s.add("l", PRT::list()); }, R"({"l":null})"},
        {"list", [](PatcherState& s) { s.add("l", PRT::list{1, 2, 3}); }, R"({"l":[1.0,2.0,3.0]})"},
        {"unsigned 32", [](PatcherState& s) { s.add("n", std::uint32_t(7)); }, R"({"n":7})"},
        {"unsigned 64", [](PatcherState& s) { s.add("n", std::uint64_t(1) << 63); }, R"({"n":9223372036854775808})"},
        {"float", [](PatcherState& s) { s.add("f", 0.1f); }, R"({"f":0.10000000149011612})"},
        {"text", [](PatcherState& s) { s.add("__presetid", "prt"); }, R"({"__presetid":"prt"})"},
        {"nested",
         [](PatcherState& s) {
             // Added before "p" but written after it, because the keys are sorted.
             s.add("value", 0.5);
             s.getSubState("p").add("n", std::uint32_t(3));
         },
         R"({"p":{"n":3},"value":0.5})"},
        {"empty sub-state", [](PatcherState& s) { s.getSubState("p"); }, R"({"p":null})"},
        {"indexed list with an empty entry",
         [](PatcherState& s) {
             // Asking for entry 0 is enough to create it. It is written as null, which keeps the
             // next entry at index 1.
             s.getSubStateAt("v", 0);
             s.getSubStateAt("v", 1).add("value", 1.0);
         },
         R"({"v":[null,{"value":1.0}]})"},
        {"empty buffer",
         [](PatcherState& s) {
             auto b = makeBuffer({}, nullptr);
             s.add("b", b);
         },
         R"({"b":{"binary":true,"data":"","type":{"type":"Untyped"}}})"},
        {"audio buffer",
         [](PatcherState& s) {
             // The three bytes "abc" become "YWJj" without padding. An audio kind also writes its
             // channels and sample rate, the latter as a floating-point number.
             auto b = makeBuffer({PRT::DataType::Float32AudioBuffer, 2, 48000}, "abc");
             s.add("b", b);
         },
         R"({"b":{"binary":true,"data":"YWJj","type":{"channels":2,"samplerate":48000.0,"type":"Float32AudioBuffer"}}})"},
        {"typed array",
         [](PatcherState& s) {
             // Channels and rate are set here, yet the expected text leaves them out for a typed
             // array. Two bytes need one "=" of padding.
             auto b = makeBuffer({PRT::DataType::TypedArray, 2, 48000}, "ab");
             s.add("b", b);
         },
         R"({"b":{"binary":true,"data":"YWI=","type":{"type":"TypedArray"}}})"},
        {"unnamed kind 3",
         [](PatcherState& s) {
             // A kind number without a name gives a null type name and no error.
             auto b = makeBuffer({static_cast<PRT::DataType::Type>(3), 0, 0}, nullptr);
             s.add("b", b);
         },
         R"({"b":{"binary":true,"data":"","type":{"type":null}}})"},
        {"kinds without a JSON form",
         [](PatcherState& s) {
             // add accepts these kinds but the writer skips them, so the state comes out as null,
             // just like an empty one.
             s.add("b", true);
             s.add("i", std::int64_t(3));
             PRT::DataRef ref;
             s.add("r", ref);
             // Looking up a name that isn't there can throw bad_variant_access, which the loop
             // below swallows. Whatever the lookup leaves behind must not appear in the JSON.
             s.getDouble("missing-leaves-empty-holder");
         },
         "null"},
        {"non-finite", [](PatcherState& s) { s.add("x", std::numeric_limits<double>::infinity()); }, R"({"x":null})"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as all cases share the same expectation line.
        SCOPED_TRACE(c.what);
        PatcherState s;
        try {
            c.fill(s);
        } catch (const std::bad_variant_access&) {
        }
        EXPECT_EQ(written(s), c.json);
    }
}

TEST(TypesJson, WriterFailsOnGapsInAnIndexedList)
{
    PatcherState s;
    // Creates index 1 without index 0. An entry that exists but is empty is written as null, while
    // one that is missing makes the writer throw.
    s.getSubStateAt("v", 1);
    try {
        written(s);
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }
}

struct ReadCase {
    // Only a pointer: text built at run time must stay alive until runReadCases returns.
    const char* text;
    const char* outcome;
    // Defaults to no check, so that cases which end in an error need only two fields.
    std::function<void(PatcherState&)> check = {};
};

void runReadCases(const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<PatcherState> state;
        EXPECT_EQ(readOutcome(c.text, &state), c.outcome);
        // readOutcome fills state only when the read succeeds, so a check doesn't run on a failed
        // one.
        if (state && c.check)
            c.check(*state);
    }
}

// The first element decides what an array becomes. A number makes a list, an object makes indexed
// sub-states, and the cases starting with a string or null add nothing. So the written form
// [null,{"value":1.0}] doesn't come back, while [{"value":1.0},null] does.
TEST(TypesJson, ReadForms)
{
    auto empty = [](PatcherState& s) { EXPECT_TRUE(s.isEmpty()); };
    // Nulls, booleans and empty arrays are skipped without an error. An object counts as a buffer
    // only if "binary" is the boolean true; with 1 or "true" it is an ordinary sub-state.
    runReadCases({
        {"null", "ok", empty},
        {"{}", "ok", empty},
        {"[]", "ok", empty},
        {R"({"l":null})", "ok", empty},
        {R"({"t":true,"f":false,"e":[]})", "ok", empty},
        {R"({"l":[1,2,3]})", "ok",
         [](PatcherState& s) {
             PRT::list l = s.getList("l");
             ASSERT_EQ(l.size(), 3u);
             EXPECT_EQ(l[0], 1);
             EXPECT_EQ(l[2], 3);
         }},
        {R"({"l":["a",1]})", "ok", empty},
        {R"({"v":[null,{"value":1.0}]})", "ok", empty},
        {R"({"v":[{"value":1.0},null]})", "ok",
         [](PatcherState& s) {
             EXPECT_EQ(s.getSubStateAt("v", 0).getDouble("value"), 1.0);
             // The const overload throws on a missing index, while the other one creates the
             // entry. Going through a const reference therefore proves that the null element was
             // really stored.
             const PatcherState& cs = s;
             EXPECT_TRUE(cs.getSubStateAt("v", 1).isEmpty());
         }},
        {R"({"n":7,"i":-3,"t":"prt"})", "ok",
         [](PatcherState& s) {
             // Integers, negative ones too, are read back as doubles.
             EXPECT_EQ(s.getDouble("n"), 7.0);
             EXPECT_EQ(s.getDouble("i"), -3.0);
             EXPECT_STREQ(s.getString("t"), "prt");
         }},
        {R"({"p":{"q":{"value":2}}})", "ok",
         [](PatcherState& s) { EXPECT_EQ(s.getSubState("p").getSubState("q").getDouble("value"), 2.0); }},
        {R"({"b":{"binary":1}})", "ok", [](PatcherState& s) { EXPECT_TRUE(s.getSubState("b").containsValue("binary")); }},
        {R"({"b":{"binary":"true"}})", "ok", [](PatcherState& s) { EXPECT_STREQ(s.getSubState("b").getString("binary"), "true"); }},
    });
}

// The channel cases sit at the edges of an unsigned 64-bit count: -1 is below it and
// 18446744073709551616 is 2^64, one too many. For Base64, "YWJ=" fails although its length is
// right: three characters carry 18 bits for two bytes, and the two left over are 01 where they
// should be 00.
TEST(TypesJson, MalformedInputRaisesTheSpecifiedErrors)
{
    std::string deep300, deep100k;
    // 300 nested objects closed properly, so the text is valid JSON and "format" can come only
    // from the depth.
    for (int i = 0; i < 300; ++i)
        deep300 += R"({"a":)";
    deep300 += "1" + std::string(300, '}');
    // Each round opens an object and an array, 200,000 levels in all. The first "]" closes the
    // innermost array and the second meets an open object, so the parser stops there with 101.
    for (int i = 0; i < 100000; ++i)
        deep100k += R"({"a":[)";
    deep100k += std::string(100000, ']'); // unbalanced on purpose at the end: also truncated

    std::string deepArray;
    // Balanced like deep300, but going through arrays, to show that nesting by way of list entries
    // counts as well.
    for (int i = 0; i < 300; ++i)
        deepArray += R"({"a":[)";
    deepArray += "{}";
    for (int i = 0; i < 300; ++i)
        deepArray += "]}";

    // The numbers are nlohmann's ids: 101 is a syntax error, 207 a key asked of something that
    // isn't an object, 302 a value of the wrong type and 406 a number out of range.
    runReadCases({
        // not valid JSON
        {R"({"a":)", "json 101"},
        {R"({"a":1,)", "json 101"},
        {R"({"a":"abc)", "json 101"},
        {"", "json 101"},
        {"// comment\n{}", "json 101"},
        {"{\"a\":NaN}", "json 101"},
        {"{\"a\":Infinity}", "json 101"},
        {R"({"a":1e400})", "json 406"},
        {deep100k.c_str(), "json 101"},
        // values that are neither an object nor null
        {"5", "json 207"},
        {R"("text")", "json 207"},
        {"true", "json 207"},
        {"[1]", "json 207"},
        {"[{}]", "json 207"},
        {R"({"v":[{"value":1.0},5]})", "json 207"},
        {R"({"v":[{"value":1.0},[1]]})", "json 207"},
        {R"({"v":[{"value":1.0},"x"]})", "json 207"},
        // wrong types inside lists and buffer descriptions
        {R"({"l":[1,"a"]})", "json 302"},
        {R"({"l":[1,null]})", "json 302"},
        {R"({"l":[1,[2]]})", "json 302"},
        {R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer"}}})", "json 302"},
        {R"({"b":{"binary":true,"type":{"type":"Float64AudioBuffer","channels":"2","samplerate":1}}})", "json 302"},
        {R"({"b":{"binary":true,"type":{"type":"Float64AudioBuffer","channels":2,"samplerate":"x"}}})", "json 302"},
        {R"({"b":{"binary":true,"type":{}}})", "json 302"},
        {R"({"b":{"binary":true,"type":{"type":5}}})", "json 302"},
        // numbers that cannot be channel counts
        {R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":-1,"samplerate":1}}})", "format"},
        {R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":1e300,"samplerate":1}}})", "format"},
        {R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":18446744073709551616,"samplerate":1}}})",
         "format"},
        {R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":-1e300,"samplerate":1}}})", "format"},
        // invalid Base64
        {R"({"b":{"binary":true,"data":"YWJ"}})", "base64"},
        {R"({"b":{"binary":true,"data":"Y"}})", "base64"},
        {R"({"b":{"binary":true,"data":"YWJjY"}})", "base64"},
        {R"({"b":{"binary":true,"data":"Y!Jj"}})", "base64"},
        {R"({"b":{"binary":true,"data":"YW==YWJj"}})", "base64"},
        {R"({"b":{"binary":true,"data":"Y==="}})", "base64"},
        {R"({"b":{"binary":true,"data":"YWJj\n"}})", "base64"},
        {R"({"b":{"binary":true,"data":"YWJ="}})", "base64"}, // leftover bits
        {R"({"b":{"binary":true,"data":"===="}})", "base64"},
        // nesting deeper than a preset can be
        {deep300.c_str(), "format"},
        {deepArray.c_str(), "format"},
    });
}

TEST(TypesJson, BufferObjects)
{
    auto buffer = [](const char* json) {
        auto state = PRT::convertJSONToPreset(std::string(R"({"b":)") + json + "}");
        PRT::SerializedBuffer& b = state->getBuffer("b");
        // b refers into the state on the heap. Moving the unique_ptr doesn't move that state, so
        // the data pointer stays good as long as the caller keeps the first tuple element.
        return std::make_tuple(std::move(state), b.type, b.size, b.data);
    };
    {
        auto [s, type, size, data] = buffer(R"({"binary":true})");
        // Without "type" and "data" the buffer stays untyped and empty, and that is no error.
        EXPECT_EQ(type.type, PRT::DataType::Untyped);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(data, nullptr);
    }
    {
        auto [s, type, size, data] = buffer(R"({"binary":true,"data":"YWJj"})");
        ASSERT_EQ(size, 3u);
        EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
    }
    {
        auto [s, type, size, data] = buffer(R"({"binary":true,"data":"YWI="})");
        // Four characters reserve room for three bytes, but the size must be the count really
        // decoded.
        ASSERT_EQ(size, 2u); // decoded into a block of 3
        EXPECT_EQ(std::memcmp(data, "ab", 2), 0);
    }
    {
        auto [s, type, size, data] = buffer(R"({"binary":true,"data":"abc="})");
        ASSERT_EQ(size, 2u);
        // "abc=" holds the values 26, 27 and 28: bits 011010 011011 011100. The first 16 give 0x69
        // ("i") and 0xB7, and the last two are 00, so unlike "YWJ=" it is accepted.
        EXPECT_EQ(std::memcmp(data, "i\xB7", 2), 0);
    }
    {
        auto [s, type, size, data] = buffer(R"({"binary":true,"data":"","type":{"type":"TypedArray"}})");
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(type.type, PRT::DataType::TypedArray);
    }
    {
        auto [s, type, size, data] =
            buffer(R"({"binary":true,"data":5,"type":{"type":"Float32AudioBuffer","channels":2,"samplerate":48000}})");
        EXPECT_EQ(size, 0u) << "data that is not a string is ignored";
        EXPECT_EQ(type.type, PRT::DataType::Float32AudioBuffer);
        EXPECT_EQ(type.channels, 2u);
        EXPECT_EQ(type.samplerate, 48000.0);
    }
    {
        auto [s, type, size, data] =
            buffer(R"({"binary":true,"type":{"type":"Float64AudioBuffer","channels":3.0,"samplerate":44100.5}})");
        EXPECT_EQ(type.type, PRT::DataType::Float64AudioBuffer);
        // A count written as 3.0 is taken as 3; only a value that no count can hold is refused.
        EXPECT_EQ(type.channels, 3u);
        EXPECT_EQ(type.samplerate, 44100.5);
    }
    // An unknown type name, and a type that isn't an object, leave the buffer untyped without an
    // error.
    for (const char* other : {R"({"binary":true,"type":{"type":"Other"}})", R"({"binary":true,"type":"TypedArray"})"}) {
        auto [s, type, size, data] = buffer(other);
        EXPECT_EQ(type.type, PRT::DataType::Untyped) << other;
    }
}

TEST(TypesJson, ReadingKeepsNamesTheStateAlreadyHolds)
{
    PatcherState s;
    s.add("x", 5.0);
    s.getSubState("p").add("a", 1.0);
    json j = json::parse(R"({"x":1,"p":{"a":2,"b":3}})");
    // Reading into a filled state merges by name and what is already there wins: x stays 5 and p.a
    // stays 1, while p.b is new and becomes 3.
    PRT::convertJSONObjToPreset(j, s);
    EXPECT_EQ(s.getDouble("x"), 5.0);
    EXPECT_EQ(s.getSubState("p").getDouble("a"), 1.0);
    EXPECT_EQ(s.getSubState("p").getDouble("b"), 3.0);
}

TEST(TypesJson, PartialReadKeepsWhatWasAdded)
{
    PatcherState s;
    json j = json::parse(R"({"a":1,"l":[1,"x"],"z":2})");
    // Keys are visited in sorted order: "a" is stored, "l" fails at its second element and "z"
    // isn't reached. Nothing is rolled back, so a caller that catches the error holds a partly
    // filled state.
    EXPECT_THROW(PRT::convertJSONObjToPreset(j, s), json::type_error);
    EXPECT_EQ(s.getDouble("a"), 1.0);
    EXPECT_FALSE(s.containsValue("z"));
}

TEST(TypesJson, PresetWithThirtyTwoVoicesRoundTrips)
{
    PatcherState s;
    s.add("__presetid", "prt");
    for (const char* name : {"Mode", "Contour", "Volume"})
        s.getSubState(name).add("value", 0.25);
    PatcherState& children = s.getSubState("__sps");
    for (int i = 0; i < 32; ++i) {
        PatcherState& voice = children.getSubState("CONTOUR").getSubStateAt("vpab", i);
        // The gain differs for each voice, from 0.5 to 31.5, so voices that were swapped or merged
        // on the way would show.
        voice.add("gain", 0.5 + i);
        voice.getSubState("__sps").getSubState("early").add("taps", PRT::list{1.0 * i, 2.0, 3.5});
    }
    // Five non-zero bytes, less than one 8-byte sample: the size is carried in bytes and not
    // rounded to whole samples.
    auto b = makeBuffer({PRT::DataType::Float64AudioBuffer, 1, 44100}, "\x01\x02\x03\x04\x05");
    s.add("samples", b);

    const std::string first = written(s);
    auto back = PRT::convertJSONToPreset(first);
    // Comparing the second text with the first covers the whole tree at once, which works because
    // the key order is fixed.
    EXPECT_EQ(written(*back), first);

    EXPECT_STREQ(back->getString("__presetid"), "prt");
    EXPECT_EQ(back->getSubState("Volume").getDouble("value"), 0.25);
    PatcherState& contour = back->getSubState("__sps").getSubState("CONTOUR");
    const PatcherState& constContour = contour;
    for (int i = 0; i < 32; ++i) {
        // The const lookup throws for a missing voice, where the other overload would create an
        // empty one and hide the loss. The cast below is there just to call getDouble.
        const PatcherState& voice = constContour.getSubStateAt("vpab", i);
        EXPECT_EQ(const_cast<PatcherState&>(voice).getDouble("gain"), 0.5 + i);
    }
    // One past the last index, 31: reading must not have added a voice.
    EXPECT_THROW(constContour.getSubStateAt("vpab", 32), std::out_of_range);
    PRT::SerializedBuffer& samples = back->getBuffer("samples");
    EXPECT_EQ(samples.size, 5u);
    EXPECT_EQ(samples.type.channels, 1u);

    // A copied preset writes the same JSON except for the text it drops.
    PatcherState copy;
    PRT::copyPreset(*back, copy);
    json expected = json::parse(first);
    // "__presetid" is the only text in this preset, so removing it gives what the copy should
    // write.
    expected.erase("__presetid");
    EXPECT_EQ(written(copy), expected.dump());
}

// Every prefix of a real preset, and deterministic byte mutations of it, either read cleanly or
// raise an error; the sanitizer build checks that none of them crashes or leaks.
TEST(TypesJson, TruncatedAndMutatedPresetsNeverCrash)
{
    const std::string text =
        R"({"Mode":{"value":1.0},"__presetid":"prt","__sps":{"v":[{"l":[1,2,3]},{"b":{"binary":true,"data":"YWJj",)"
        R"("type":{"type":"Float32AudioBuffer","channels":2,"samplerate":48000}}}]}})";
    // The starting text has to read cleanly, or the failures below would say nothing about the
    // cuts and edits.
    ASSERT_EQ(readOutcome(text), "ok");
    // Starts with the empty string and stops one character short. Each prefix lacks at least the
    // final brace, so none can be valid JSON.
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::string outcome = readOutcome(text.substr(0, n));
        EXPECT_NE(outcome, "ok") << n;
    }
    // A fixed seed gives the same mutations on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    // JSON punctuation, number characters and Base64 letters, so that many mutations pass the
    // parser and reach the code behind it. The index below uses sizeof minus one to leave out the
    // terminating zero.
    const char alphabet[] = "{}[]\":,0123456789eE.-+ntfabYWJj=!\\";
    for (int i = 0; i < 2000; ++i) {
        std::string mutated = text;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e)
            mutated[random() % mutated.size()] = alphabet[random() % (sizeof(alphabet) - 1)];
        const std::string outcome = readOutcome(mutated);
        // Anything else, such as the text of an unrelated std::exception, fails and prints the
        // mutated input.
        EXPECT_TRUE(outcome == "ok" || outcome.rfind("json ", 0) == 0 || outcome == "base64" || outcome == "format")
            << mutated << " -> " << outcome;
    }
}

TEST(TypesBase64, EncodesAndDecodesRfcVectors)
{
    struct Case {
        const char* plain;
        const char* encoded;
    };
    // Lengths 0 to 6 cover each remainder twice: one byte left over gives "==", two give "=", and
    // none gives no padding.
    const Case cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                          {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        const std::size_t n = std::strlen(c.plain);
        EXPECT_EQ(PRT::encodeBase64(c.plain, n), c.encoded);
        const std::string encoded = c.encoded;
        // The capacity is an upper bound, so the result is cut to the returned size before
        // comparing: "Zg==" decodes to a single byte.
        std::string out(PRT::base64DecodedCapacity(encoded.size()), '\0');
        const std::size_t size =
            PRT::decodeBase64(encoded, reinterpret_cast<unsigned char*>(out.data()), out.size());
        EXPECT_EQ(out.substr(0, size), c.plain);
    }

    // Covers zero and bytes above 127, which the text cases can't. 256 bytes are 85 groups of
    // three plus one, so the text ends in "==".
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    const std::string text = PRT::encodeBase64(all.data(), all.size());
    std::string back(PRT::base64DecodedCapacity(text.size()), '\0');
    // The decoder writes into the full capacity first; the resize then trims the string to the
    // decoded length.
    back.resize(PRT::decodeBase64(text, reinterpret_cast<unsigned char*>(back.data()), back.size()));
    EXPECT_EQ(back, all);
}

TEST(TypesBase64, DecodingNeverWritesPastTheGivenRoom)
{
    // The fourth byte is a guard. Eight characters decode to six bytes but only three are offered,
    // so an overrun would change 0x7E.
    unsigned char out[4] = {0, 0, 0, 0x7E};
    EXPECT_THROW(PRT::decodeBase64("Zm9vYmFy", out, 3), PRT::Base64Error);
    // The throw alone isn't enough: a decoder that wrote first and checked later would also throw,
    // and only the guard byte tells the two apart.
    EXPECT_EQ(out[3], 0x7E);
}

} // namespace
