// The strict JSON text parser every outside text goes through (page, saved state, presets,
// update replies): long integers, nesting and broken text.
#include "OV_JsonVar.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Checks the kind of each parsed number as well as its value.
TEST(JsonText, NumbersKeepTheirKindAndLongIntegersBecomeDoubles)
{
    // The 8 is the nesting limit, far above the single level used here.
    const auto value = OV::parseJson(
        R"({"small":-7,"wide":9007199254740993,"long":123456789012345678901234567890,"negLong":-123456789012345678901234567890,"real":0.5})",
        8);
    ASSERT_TRUE(value.has_value());
    const auto& v = *value;
    EXPECT_TRUE(v["small"].isInt());
    EXPECT_EQ(static_cast<int>(v["small"]), -7);
    EXPECT_TRUE(v["wide"].isInt64());
    // This is 2^53 + 1, which a double cannot hold, so equality proves the value did not pass
    // through one.
    EXPECT_EQ(static_cast<juce::int64>(v["wide"]), 9007199254740993LL);
    // Past 64 bits: the nearest double, sign kept (the framework's own parser overflows here).
    EXPECT_TRUE(v["long"].isDouble());
    EXPECT_DOUBLE_EQ(static_cast<double>(v["long"]), 1.2345678901234568e29);
    EXPECT_DOUBLE_EQ(static_cast<double>(v["negLong"]), -1.2345678901234568e29);
    EXPECT_DOUBLE_EQ(static_cast<double>(v["real"]), 0.5);
}

// A refusal returns no value and puts the reason in the optional error text.
TEST(JsonText, BrokenOrTooDeepTextGivesNothingAndSaysWhy)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* reason;
    };
    // With a limit of 3, the fourth opening bracket or brace is refused. The million brackets are
    // also unfinished JSON, yet the depth is the expected reason, so the limit has to act before
    // the end of the text is reached.
    const Case cases[] = {
        {"Empty", "", "not JSON"},
        {"Truncated", R"({"routing":[0,1],"states":[1,)", "not JSON"},
        {"TrailingText", R"({"a":1} {"b":2})", "not JSON"},
        {"Comment", "[1] // no", "not JSON"},
        {"NaN", "[NaN]", "not JSON"},
        {"FourLevels", "[[[[1]]]]", "deeper than 3"},
        {"DeepObjects", R"({"a":{"b":{"c":{}}}})", "deeper than 3"},
        {"MillionLevels", std::string(1000000, '['), "deeper than 3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(OV::parseJson(c.text, 3, &error).has_value());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Exactly three levels, arrays or objects, are still accepted.
    EXPECT_TRUE(OV::parseJson("[[[1]]]", 3).has_value());
    EXPECT_TRUE(OV::parseJson(R"({"a":{"b":{}}})", 3).has_value());
}
} // namespace
