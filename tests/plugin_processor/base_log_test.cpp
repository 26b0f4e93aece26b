/*
 * Checks the exact HTML rows that a processor adds to the diagnostic log, and what it does
 * differently when the log is off. The log file is created before each test, which switches on a
 * log made afterwards, and a settable clock fixes the elapsed times. Tests get a processor from
 * make(), drive it as a host would, and compare what follows the header rows with the output of
 * row().
 */
#include "base_support.h"

#include <gmock/gmock.h>

using namespace basetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// The tag is written twice, as tooltip and as text. Nothing is escaped here, so callers pass tag
// and message as they should appear in the HTML.
std::string row(const std::string& tag, const std::string& tagStyle, const std::string& style, const std::string& message)
{
    return "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'><div "
           "style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding-right: 1em; "
           + tagStyle + "' title='" + tag + "'>" + tag + "</div><div style='" + style + "'>" + message + "</div></div>";
}

const std::string info = "color: rgb(0, 150, 100);";
const std::string setup = "color: rgb(230, 0, 0);";
const std::string error = "color: rgb(255, 0, 0); font-weight: bold;";
const std::string elapsed = "opacity: 0.33; text-align: right;";

struct LogTest : ::testing::Test
{
    TempFolder temp;
    // The log's clock in milliseconds. The lambda given to the log reads this field, so adding to
    // it moves the time without waiting.
    juce::int64 now = 1'700'000'000'000;
    std::unique_ptr<OV::DiagnosticLog> log;

    void SetUp() override { temp.get().getChildFile("log.html").create(); }

    std::unique_ptr<TestProcessor> make()
    {
        log = std::make_unique<OV::DiagnosticLog>(temp.get(), [this] { return now; });
        InstanceSetup s;
        s.services = testServices(*log, std::make_shared<RecordingHttpClient>());
        return makeProcessor(std::move(s));
    }

    // The rows after the services' header rows.
    std::vector<std::string> rows()
    {
        auto lines = readLines(temp.get().getChildFile("log.html"));
        // The min keeps the start within the list: a file of fewer than three lines gives no rows.
        return std::vector<std::string>(lines.begin() + std::min<std::size_t>(3, lines.size()), lines.end());
    }
};
} // namespace

TEST_F(LogTest, ProcessorRowsCarryTheTrackNameOrTheirDefaultTag)
{
    auto p = make();
    ASSERT_EQ(readLines(temp.get().getChildFile("log.html")).size(), 3u) << "header rows of the services";

    now += 250;
    std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
    p->prepareToPlay(44100, 64);
    juce::AudioProcessor::TrackProperties track;
    track.name = "Bus <1> & 'x'";
    p->updateTrackProperties(track);
    p->prepareToPlay(48000, 512);
    editor.reset();

    // Until the track has a name, the editor row is tagged UI and the preparation row shows the
    // 250 ms added to the clock. Afterwards both kinds carry the escaped name.
    EXPECT_THAT(rows(), ElementsAre(row("UI", info, info, "Registered editor"),
                                    row("250", elapsed, setup, "Prepared for Fs = 44.100000 kHz, N = 64"),
                                    row("Bus &lt;1&gt; &amp; &#39;x&#39;", setup, setup,
                                        "Prepared for Fs = 48.000000 kHz, N = 512"),
                                    row("Bus &lt;1&gt; &amp; &#39;x&#39;", info, info, "Deregistered editor")));
}

TEST_F(LogTest, RefusedStateIsLoggedAsAnError)
{
    auto p = make();
    // Valid JSON with a number where a text is needed, so the refusal comes from the content and
    // not from parsing. The clock has not moved, hence the tag 0.
    const std::string text = "{\"prt\": 5}";
    p->setStateInformation(text.c_str(), static_cast<int>(text.size()));
    EXPECT_THAT(rows(), ElementsAre(row("0", elapsed, error, "Saved state not restored: &quot;prt&quot; is not a text")));
}

TEST_F(LogTest, PreparationResetsTheStatisticsOnlyWhileTheLogIsOn)
{
    auto p = make();
    p->minBlockSamples = 5;
    p->maxBlockChannels = 3;
    p->statisticsPeaks[1] = 0.5f;
    p->prepareToPlay(48000, 512);
    // The largest int, so the first block measured afterwards becomes the minimum.
    EXPECT_EQ(p->minBlockSamples.load(), 2147483647);
    EXPECT_EQ(p->maxBlockChannels.load(), 0);
    EXPECT_FLOAT_EQ(p->statisticsPeaks[1].load(), -100.0f);

    // SetUp() created the file, so it has to go before make() builds a log that is off.
    temp.get().getChildFile("log.html").deleteFile();
    auto quiet = make(); // the switch is read when the log is made
    quiet->minBlockSamples = 5;
    quiet->statisticsPeaks[1] = 0.5f;
    quiet->prepareToPlay(48000, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(quiet->createEditor());
    EXPECT_EQ(quiet->minBlockSamples.load(), 5);
    EXPECT_FLOAT_EQ(quiet->statisticsPeaks[1].load(), 0.5f);
    EXPECT_FALSE(temp.get().getChildFile("log.html").exists()) << "the plug-in never creates the log";
}
