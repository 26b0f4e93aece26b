/*
 * Checks the HTML diagnostic log byte by byte: when it is on, how a row is styled and escaped, how
 * an audio buffer is summed up, and what a new backend writes at its start. The fixture supplies a
 * temporary data folder and a clock moved by hand, so the elapsed times in the rows are known in
 * advance. A test creates the log file first and the log object second, because the log looks for
 * its file at construction. Rows are then read back from disk and compared.
 */
#include "JuceTestSupport.h"
#include "OV_Backend.h"
#include "OV_DataFolder.h"
#include "OV_Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// A data folder with (or without) "log.html" in it and a clock the test moves.
struct LogFixture : ::testing::Test
{
    ovtest::TempFolder temp;
    juce::File folder = OV::GetDataFolder(temp.get());
    // Milliseconds, at an arbitrary start. Shared with the log's clock function, so it lives as
    // long as either needs it, and atomic because several threads may write rows.
    std::shared_ptr<std::atomic<juce::int64>> clock = std::make_shared<std::atomic<juce::int64>>(1'700'000'000'000);

    void SetUp() override { folder.createDirectory(); }
    juce::File logFile() const { return folder.getChildFile("log.html"); }
    // Replaces whatever is there, so calling it again in a loop starts with an empty file.
    void createLogFile(const juce::String& content = {}) { ASSERT_TRUE(logFile().replaceWithText(content)); }
    OV::DiagnosticLog makeLog() const
    {
        // The clock value at this moment is the zero point of the elapsed times: moving it by 250
        // afterwards makes rows show 250.
        return OV::DiagnosticLog(folder, [c = clock] { return c->load(); });
    }
    std::string content() const { return logFile().loadFileAsString().toStdString(); }
};

// Builds the exact bytes expected for one row, line break included. Nothing is escaped here, so
// callers pass text that is already escaped.
std::string row(const std::string& tagStyle, const std::string& tag, const std::string& messageStyle, const std::string& message)
{
    return "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
           "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding-right: 1em; "
           + tagStyle + "' title='" + tag + "'>" + tag + "</div><div style='" + messageStyle + "'>" + message
           + "</div></div>\r\n";
}

// Style of the first cell when it shows the elapsed time instead of a tag.
const std::string elapsedStyle = "opacity: 0.33; text-align: right;";

OV::Backend::Services servicesWith(OV::DiagnosticLog& log)
{
    OV::Backend::Services services;
    // Passed on as a plain pointer, so the log must outlive any backend made from these services.
    services.log = &log;
    return services;
}
} // namespace

TEST(DataFolder, IsTavirThenProductUnderTheApplicationDataFolder)
{
    const auto base = juce::File("/some/appdata");
    EXPECT_EQ(OV::GetDataFolder(base).getFullPathName(), "/some/appdata/TAVIR/com.orvane.brmonitor");
    EXPECT_EQ(OV::GetDataFolder().getParentDirectory().getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
}

// With the switch off, none of the write calls, nor clear, nor a backend starting up may create a
// file.
TEST_F(LogFixture, OffWithoutALogFileOrWhenLogHtmlIsAFolder)
{
    // The second pass puts a directory where the file would be; its mere existence must not switch
    // the log on.
    for (bool folderNamedLikeTheFile : {false, true})
    {
        SCOPED_TRACE(folderNamedLikeTheFile);
        if (folderNamedLikeTheFile)
        {
            ASSERT_TRUE(logFile().createDirectory());
        }
        auto log = makeLog();
        EXPECT_FALSE(log.isOn());
        log.write("message", OV::Msg::error, "tag");
        log.write(juce::AudioBuffer<float>(2, 64));
        log.clear();
        OV::Backend backend(nullptr, servicesWith(log));
        EXPECT_EQ(logFile().existsAsFile(), false);
        // Counts files of any name, so a log written under another name would be noticed too.
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 0);
    }
}

TEST_F(LogFixture, SwitchIsReadOnceAtLoad)
{
    auto log = makeLog();
    createLogFile(); // created after load: still off
    log.write("late", OV::Msg::error);
    // The file exists by now but stays empty, because the log decided at construction.
    EXPECT_EQ(content(), "");
}

TEST_F(LogFixture, RowsCarryTheKindsStyleAndTag)
{
    struct Case
    {
        OV::Msg::Type type;
        std::string tag;
        std::string expectedTag;
        std::string expectedTagStyle; // empty: the message style
        std::string messageStyle;
    };
    // Without a tag, info rows show "UI" and zef rows "ZEF", while the other untagged kinds show
    // the 250 ms elapsed. A given tag takes the style of its message. The values cast from 5 and
    // 42 come out styled like notes.
    const std::vector<Case> cases = {
        {OV::Msg::header, "", "250", elapsedStyle, "color: rgb(0, 0, 0);"},
        {OV::Msg::note, "", "250", elapsedStyle, "opacity: 0.66;"},
        {OV::Msg::error, "", "250", elapsedStyle, "color: rgb(255, 0, 0); font-weight: bold;"},
        {OV::Msg::stats, "Track 1", "Track 1", "", "opacity: 0.66;"},
        {OV::Msg::info, "", "UI", "", "color: rgb(0, 150, 100);"},
        {OV::Msg::info, "Bus 2", "Bus 2", "", "color: rgb(0, 150, 100);"},
        {static_cast<OV::Msg::Type>(5), "", "250", elapsedStyle, "opacity: 0.66;"},
        {OV::Msg::zef, "", "ZEF", "", "color: rgb(255, 50, 00);"},
        {OV::Msg::setup, "Track 1", "Track 1", "", "color: rgb(230, 0, 0);"},
        {static_cast<OV::Msg::Type>(42), "", "250", elapsedStyle, "opacity: 0.66;"},
    };
    createLogFile();
    auto log = makeLog();
    ASSERT_TRUE(log.isOn());
    *clock += 250;
    std::string expected;
    for (const auto& c : cases)
    {
        log.write("message", c.type, c.tag);
        expected += row(c.expectedTagStyle.empty() ? c.messageStyle : c.expectedTagStyle, c.expectedTag, c.messageStyle, "message");
    }
    // One comparison of the whole file also proves the order of the rows and that nothing was
    // written between them.
    EXPECT_EQ(content(), expected);
}

TEST_F(LogFixture, StatsRowWithoutTagShowsElapsedTime)
{
    createLogFile();
    auto log = makeLog();
    log.write("Processed 10 blocks", OV::Msg::stats, "");
    // The clock has not moved since the log was made, hence "0".
    EXPECT_EQ(content(), row(elapsedStyle, "0", "opacity: 0.66;", "Processed 10 blocks"));
    // The process-wide log points at the user's real data folder; it must be usable at any time.
    EXPECT_NO_THROW(OV::Log("x", OV::Msg::info, ""));
    EXPECT_NO_THROW(OV::Log("x", "tag"));
    EXPECT_NO_THROW(OV::Log(juce::AudioBuffer<float>(1, 8), 0));
}

TEST_F(LogFixture, EscapesMarkupAndLineBreaksInTagAndMessage)
{
    createLogFile();
    auto log = makeLog();
    const std::string message = "<script>alert('x')</script> & \"q\"\r\nsecond line";
    const std::string tag = "Track <b>'1'</b>";
    log.write(message, OV::Msg::info, tag);
    const auto text = content();
    // Carriage return and line feed become &#13; and &#10;, so a message with a line break still
    // takes up one line of the file, which the line count below confirms.
    EXPECT_EQ(text, row("color: rgb(0, 150, 100);", "Track &lt;b&gt;&#39;1&#39;&lt;/b&gt;", "color: rgb(0, 150, 100);",
                        "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;&#13;&#10;second line"));
    EXPECT_EQ(ovtest::readLines(logFile()).size(), 1u);
}

TEST_F(LogFixture, BufferSummaryRows)
{
    struct Case
    {
        int channels;
        int samples;
        std::string first;
    };
    // Covers singular and plural wording, and buffers with no channel or with fewer samples than
    // the bar has parts.
    for (const auto& c : std::vector<Case>{{2, 512, "2 channels of 512 samples"},
                                           {1, 1, "1 channel of 1 sample"},
                                           {0, 0, "0 channels of 0 samples"},
                                           {32, 7, "32 channels of 7 samples"}})
    {
        SCOPED_TRACE(c.first);
        // Empties the file for each case, so that exactly two rows are expected: the dimensions
        // and the level bar.
        createLogFile();
        auto log = makeLog();
        juce::AudioBuffer<float> buffer(c.channels, c.samples);
        buffer.clear();
        log.write(buffer);
        const auto lines = ovtest::readLines(logFile());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_THAT(lines[0], HasSubstr("'>" + c.first + "</div>"));
        // Silent, too short or channel-less: eight ideographic spaces.
        std::string spaces;
        for (int i = 0; i < 8; ++i)
            spaces += "&#12288;";
        EXPECT_THAT(lines[1], HasSubstr("'>Ch. 1 " + spaces + "</div>"));
    }
}

// The expected string fits floor(dB / 10) + 7, limited to 0 to 8, where 0 is a blank and n is
// character 9600 + n. So -54 dB gives 1, -26 gives 4, 0 and +9.5 both give 7, and +12 gives 8.
TEST(LogLevelBar, OneStepPerTenDecibelsOverEightParts)
{
    // 8 parts of 2 samples, plus one sample of remainder that is not shown.
    const float peaks[8] = {0.0f, 0.0005f /* -66 dB */, 0.002f /* -54 dB */, 0.05f /* -26 dB */,
                            0.5f /* -6 dB */, 1.0f /* 0 dB */, -3.0f /* +9.5 dB */, 4.0f /* +12 dB */};
    juce::AudioBuffer<float> buffer(2, 17);
    buffer.clear();
    // The peak is the second sample of its part, so looking at the first alone would miss it. The
    // negative peak checks that the magnitude counts.
    for (int part = 0; part < 8; ++part)
        buffer.setSample(0, part * 2 + 1, peaks[part]);
    // At +40 dB this would show as a full block if it were counted into any part.
    buffer.setSample(0, 16, 100.0f);  // remainder
    buffer.setSample(1, 0, 100.0f);   // only the first channel is shown
    EXPECT_EQ(OV::DiagnosticLog::levelBar(buffer),
              "&#12288;&#12288;&#9601;&#9604;&#9606;&#9607;&#9607;&#9608;");
}

TEST_F(LogFixture, ConcurrentRowsNeverInterleave)
{
    createLogFile();
    auto log = makeLog();
    constexpr int threads = 6, rowsPerThread = 200;
    std::vector<std::thread> writers;
    // The thread number is captured by value, because the loop variable changes while the writers
    // run.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < rowsPerThread; ++i)
                log.write("writer " + std::to_string(t) + " row " + std::to_string(i) + std::string(200, 'x'), OV::Msg::stats, "T");
        });
    for (auto& w : writers)
        w.join();
    const auto lines = ovtest::readLines(logFile());
    // 6 writers with 200 rows each must leave 1200 lines, so a lost row fails here and a mixed one
    // at the pattern below.
    ASSERT_EQ(lines.size(), size_t(threads * rowsPerThread));
    const std::regex complete("^<div style='display:flex;.*'>writer [0-9] row [0-9]+x{200}</div></div>$");
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, complete)) << line;
}

TEST_F(LogFixture, BackendStartsANewRunWithThreeHeaderRows)
{
    // Old content that the backend has to clear before it writes its header.
    createLogFile("rows of an earlier run\r\n");
    auto log = makeLog();
    *clock += 42;
    auto services = servicesWith(log);
    // Set by hand so that the platform row does not depend on the machine running the test.
    services.platform = {"Linux", "x64"};
    {
        // Constructing the backend writes the header; it is gone again before the next row, which
        // the log must still accept.
        OV::Backend backend(nullptr, services);
    }
    log.write("after", OV::Msg::info);
    const auto lines = ovtest::readLines(logFile());
    // Three header rows plus the one written afterwards.
    ASSERT_EQ(lines.size(), 4u);
    const std::string style = "color: rgb(0, 0, 0);";
    const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))");
    std::smatch m;
    // The time stamp comes from the real clock, so it is captured and only its form is checked;
    // the 42 comes from the test's clock.
    const std::regex firstRow("^.*title='42'>42</div><div style='color: rgb\\(0, 0, 0\\);'>(.*)</div></div>$");
    ASSERT_TRUE(std::regex_match(lines[0], m, firstRow)) << lines[0];
    EXPECT_TRUE(std::regex_match(m[1].str(), iso)) << m[1];
    // readLines strips the line break, while row includes it, so it is put back for the
    // comparison.
    EXPECT_EQ(lines[1] + "\r\n", row(elapsedStyle, "42", style, "Brellum ZODOROD v1.0.2.15"));
    // A host JUCE does not recognise: "Unknown".
    EXPECT_EQ(lines[2] + "\r\n", row(elapsedStyle, "42", style, "Unknown on Linux x64"));
    EXPECT_THAT(content(), Not(HasSubstr("earlier run")));
}

TEST(LogHeader, LocalTimeInIso8601WithOffset)
{
    // juce::Time counts months from 0, so the 4 is May.
    const juce::Time t(2024, 4, 9, 13, 5, 7, 250, true); // local 2024-05-09 13:05:07.250
    const auto rows = OV::Backend::headerRows(OV::Backend::Services{}, t);
    ASSERT_EQ(rows.size(), 3u);
    // The first 23 characters are date and time down to the millisecond; what follows is the
    // offset. That depends on the machine's time zone, so only its form is checked.
    EXPECT_EQ(rows[0].substr(0, 23), "2024-05-09T13:05:07.250");
    const auto offset = rows[0].substr(23);
    EXPECT_TRUE(offset == "Z" || std::regex_match(offset, std::regex(R"([+-]\d{2}:\d{2})"))) << offset;
}
