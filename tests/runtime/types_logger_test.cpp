/*
 * Checks the two ways a log message can leave the logger, and the runtime globals as they stand at
 * load. Without a callback the message is printed to stdout behind its level tag; with one, it
 * goes to the callback and nothing is printed. The callback test uses the process-wide console, so
 * it has to remove its callback again.
 */
#include "PRT_Globals.h"
#include "PRT_Logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Received {
    PRT::LogLevel level;
    const char* text;
};
// The callback is a plain function, so it stores into a global, which a test must clear before
// use.
std::vector<Received> g_received;

void collect(PRT::LogLevel level, const char* text)
{
    // Keeps the pointer, not the characters, so the text must outlive the entry.
    g_received.push_back({level, text});
}

TEST(TypesLogger, PrintsTagTabTextAndAnEmptyLine)
{
    struct Case {
        PRT::LogLevel level;
        const char* expected;
    };
    const Case cases[] = {
        {PRT::LogLevel::Info, "[INFO]\tready\n\n"},
        {PRT::LogLevel::Warning, "[WARNING]\tready\n\n"},
        {PRT::LogLevel::Error, "[ERROR]\tready\n\n"},
    };
    for (const Case& c : cases) {
        PRT::LoggerImpl logger;
        ::testing::internal::CaptureStdout();
        logger.log(c.level, "ready");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(TypesLogger, CallbackReceivesTheTextAndNothingIsPrinted)
{
    g_received.clear();
    PRT::Logger& console = PRT::s_console;
    console.setLoggerOutputCallback(&collect);
    const char* text = "buffer missing";
    ::testing::internal::CaptureStdout();
    console.log(PRT::LogLevel::Warning, text);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    console.setLoggerOutputCallback(nullptr); // back to printing for the rest of the process

    EXPECT_EQ(printed, "");
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].level, PRT::LogLevel::Warning);
    // On const char* this compares addresses: the callback gets the caller's own pointer, not a
    // copy.
    EXPECT_EQ(g_received[0].text, text);

    ::testing::internal::CaptureStdout();
    console.log(PRT::LogLevel::Info, "again");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[INFO]\tagain\n\n");
}

TEST(TypesLogger, RuntimeGlobalsAtLoad)
{
    EXPECT_EQ(PRT::EXP2_NEG52, std::ldexp(1.0, -52));
    EXPECT_TRUE(PRT::s_loadedExternals.empty());
    EXPECT_EQ(PRT::s_loadedExternals.max_load_factor(), 1.0f);
    const auto& registry = PRT::DynamicSymbolRegistry::instance();
    // The test registers nothing itself, so the entry must already exist when it runs.
    ASSERT_EQ(registry.entries().size(), 1u);
    EXPECT_STREQ(registry.entries()[0].name, "ExternalLoaderFactory");
    EXPECT_EQ(registry.lookup("ExternalLoaderFactory"), reinterpret_cast<void*>(&PRT::ExternalLoaderFactory));
    EXPECT_EQ(registry.lookup("Other"), nullptr);
}

} // namespace
