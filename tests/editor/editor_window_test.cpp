// The editor window: its size rules, the bridge functions' replies, and the meter frame.

#include "editor_support.h"
#include "OV_WebView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace
{
using edtest::call;

struct SizeCase
{
    int storedWidth;
    int width;
    int height;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << "stored " << c.storedWidth << " -> " << c.width << "x" << c.height;
}

class EditorSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(EditorSize, OpensAtTheStoredWidthWithinLimitsAtTheGoldenRatio)
{
    auto instance = edtest::make({});
    instance->processor->uiWidth = GetParam().storedWidth;
    edtest::reopen(*instance);
    EXPECT_EQ(instance->editor->getWidth(), GetParam().width);
    EXPECT_EQ(instance->editor->getHeight(), GetParam().height);
    // The host cannot make it any other size.
    const auto& c = instance->editor->getConstrainer();
    EXPECT_EQ(c.getMinimumWidth(), GetParam().width);
    EXPECT_EQ(c.getMaximumWidth(), GetParam().width);
    EXPECT_EQ(c.getMaximumHeight(), GetParam().height);
    EXPECT_FALSE(instance->editor->isResizable());
}

INSTANTIATE_TEST_SUITE_P(Cases, EditorSize,
                         ::testing::Values(SizeCase{0, 1100, 679}, SizeCase{3000, 1920, 1186},
                                           SizeCase{100, 452, 279}, SizeCase{1200, 1200, 741},
                                           SizeCase{-5, 1100, 679}));

TEST(EditorSize, BridgeFunctionsResizeAndStoreTheWidthShown)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    auto& processor = *instance->processor;

    EXPECT_EQ(call(editor, "fitWindowInRectangle", {0, 0, 2000, 700}), juce::var(true));
    EXPECT_EQ(editor.getWidth(), 1132);
    EXPECT_EQ(editor.getHeight(), 699);
    EXPECT_EQ(processor.uiWidth, 1132);

    call(editor, "fitWindowInRectangle", {0, 0, 800, 600});
    EXPECT_EQ(editor.getWidth(), 800);

    EXPECT_EQ(call(editor, "setSettingValue", {"ui_w", 3000}), juce::var("true"));
    EXPECT_EQ(editor.getWidth(), 1920);
    EXPECT_EQ(editor.getHeight(), 1186);
    EXPECT_EQ(processor.uiWidth, 1920); // the size changed, so the shown width is stored

    // Asked again at the size it already has: the unlimited value stays stored.
    call(editor, "setSettingValue", {"ui_w", 3000});
    EXPECT_EQ(processor.uiWidth, 3000);

    // Capitals and 0: the default size.
    EXPECT_EQ(call(editor, "setSettingValue", {"UI_W", 0}), juce::var("true"));
    EXPECT_EQ(editor.getWidth(), 1100);
    EXPECT_EQ(editor.getHeight(), 679);
    EXPECT_EQ(processor.uiWidth, 1100);

    EXPECT_EQ(call(editor, "setSettingValue", {"skin", 1500}), juce::var("true"));
    EXPECT_EQ(editor.getWidth(), 1100);

    // A later editor opens at the stored width.
    call(editor, "setSettingValue", {"ui_w", 1200});
    edtest::reopen(*instance);
    EXPECT_EQ(instance->editor->getWidth(), 1200);
    EXPECT_EQ(instance->editor->getHeight(), 741);
}

// --- replies ---------------------------------------------------------------------------------

struct ReplyCase
{
    const char* name;
    std::function<std::vector<juce::var>()> args;
    juce::var reply;
};

TEST(BridgeFunctions, EveryFunctionRepliesInItsOwnForm)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    const ReplyCase cases[] = {
        {"setParamValue", [] { return std::vector<juce::var>{5, 0.0}; }, "true"},
        {"setSettingValue", [] { return std::vector<juce::var>{"skin", 1}; }, "true"},
        {"setUIState", [] { return std::vector<juce::var>{juce::JSON::parse("{\"view\": 3}")}; }, "true"},
        {"setState", [] { return std::vector<juce::var>{17}; }, "true"},
        {"fitWindowInRectangle", [] { return std::vector<juce::var>{0, 0, 1100, 679}; }, true},
        {"checkForUpdate", [] { return std::vector<juce::var>{}; }, juce::String()},
        {"openProductURL", [] { return std::vector<juce::var>{}; }, juce::String()},
    };
    for (const auto& c : cases) {
        const juce::var reply = call(editor, c.name, c.args());
        // The form is part of the interface: "true" the text is not true the boolean.
        EXPECT_EQ(reply.isString(), c.reply.isString()) << c.name;
        EXPECT_EQ(reply.isBool(), c.reply.isBool()) << c.name;
        EXPECT_EQ(reply, c.reply) << c.name;
    }
    ASSERT_EQ(instance->openedURLs.size(), 1u);
    EXPECT_TRUE(instance->openedURLs[0].startsWith("https://")) << instance->openedURLs[0];
    EXPECT_TRUE(instance->openedURLs[0].endsWith("/get/brm/")) << instance->openedURLs[0];
    // Stored unchanged, not echoed back as a state event.
    EXPECT_EQ(juce::JSON::toString(instance->processor->pluginData.uiState, true), "{\"view\": 3}");
    // A layout state the processor refuses (17 is no layout) is not stored.
    EXPECT_TRUE(instance->processor->pluginData.state.isVoid());
    EXPECT_FALSE(instance->processor->pluginData.changed.load());
}

int hostIndexOf(BRMAudioProcessor& processor, const juce::String& name)
{
    const auto& params = processor.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getName(100) == name)
            return i;
    ADD_FAILURE() << "no parameter " << name;
    return -1;
}

TEST(BridgeFunctions, SetParamValueSnapsLimitsAndNormalisesThePlainValue)
{
    auto instance = edtest::make({});
    auto& processor = *instance->processor;
    const int volume = hostIndexOf(processor, "Volume");
    struct
    {
        double plain;
        float normalised;
    } cases[] = {{6.0, 2.0f / 3.0f}, {-18.0, 0.0f}, {40.0, 1.0f}, {-100.0, 0.0f}, {0.0, 0.5f}};
    for (const auto& c : cases) {
        call(*instance->editor, "setParamValue", {volume, c.plain});
        EXPECT_NEAR(processor.getParameters()[volume]->getValue(), c.normalised, 1e-6) << c.plain;
    }
    // Indices outside the list change nothing and still reply.
    EXPECT_EQ(call(*instance->editor, "setParamValue", {99, 1.0}), juce::var("true"));
    EXPECT_EQ(call(*instance->editor, "setParamValue", {-1, 1.0}), juce::var("true"));
}

TEST(BridgeFunctions, GetPluginStateAnswersKnownNamesReportsUnknownOnesAndStartsTheTimer)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    EXPECT_FALSE(editor.isTimerRunning());

    testing::internal::CaptureStdout();
    const juce::var state = call(editor, "getPluginState", {"Volume", "Foo"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[PARAM] Unknown param: Foo\n"), std::string::npos) << out;
    EXPECT_TRUE(editor.isTimerRunning());

    const char* keys[] = {"isBypassed", "track", "settings", "uiState", "state", "params", "programs"};
    auto* object = state.getDynamicObject();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->getProperties().size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(object->getProperties().getName(i).toString(), keys[i]);
    EXPECT_TRUE(state["uiState"].isVoid());
    EXPECT_TRUE(state["state"].isVoid());
    EXPECT_EQ(state["isBypassed"], juce::var(false));

    const auto* params = state["params"].getArray();
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->size(), 1);
    const juce::var volume = params->getReference(0);
    EXPECT_EQ(volume["name"], juce::var("Volume"));
    EXPECT_EQ(volume["unit"], juce::var("dB"));
    EXPECT_EQ(static_cast<double>(volume["min"]), -18.0);
    EXPECT_EQ(static_cast<double>(volume["max"]), 18.0);
    EXPECT_EQ(static_cast<double>(volume["default"]), 0.0);
    EXPECT_EQ(static_cast<double>(volume["exponent"]), 1.0);
    EXPECT_EQ(volume["index"], volume["id"]);
    EXPECT_EQ(static_cast<int>(volume["index"]), hostIndexOf(*instance->processor, "Volume"));

    // The call lays the page out at the editor's size.
    EXPECT_EQ(editor.getWebView()->getWidth(), 1100);

    const juce::var none = call(editor, "getPluginState", {});
    ASSERT_NE(none["params"].getArray(), nullptr);
    EXPECT_EQ(none["params"].getArray()->size(), 0);
    EXPECT_NE(none["programs"].getDynamicObject(), nullptr);
}

// --- meter frame -------------------------------------------------------------------------------

TEST(MeterFrame, APeakFrameIsFollowedByOneZeroFrameAndThenNothing)
{
    auto instance = edtest::make({});
    auto& editor = *instance->editor;
    auto& processor = *instance->processor;
    editor.getResourceJSON("draw.json"); // whatever preparation left
    editor.getResourceJSON("draw.json");
    ASSERT_FALSE(editor.getResourceJSON("draw.json").has_value());

    processor.inputPeaks[3].store(0.5f);
    processor.outputPeaks[1].store(0.25f);
    processor.limiterActive.store(true);
    processor.meteredBlocks.fetch_add(1);
    const auto first = editor.getResourceJSON("draw.json");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(static_cast<double>((*first)["inPeaks"][3]), 0.5);
    EXPECT_EQ(static_cast<double>((*first)["outPeaks"][1]), 0.25);
    EXPECT_EQ((*first)["limiterState"], juce::var(true));
    EXPECT_EQ((*first)["inPeaks"].getArray()->size(), 32);
    EXPECT_EQ(juce::JSON::toString((*first)["headTracker"], true),
              "{\"yaw\": 0.0, \"pitch\": 0.0, \"roll\": 0.0, \"enabled\": false}");

    processor.meteredBlocks.fetch_add(1); // a silent block
    const auto second = editor.getResourceJSON("draw.json");
    ASSERT_TRUE(second.has_value());
    for (const auto& v : *(*second)["inPeaks"].getArray())
        EXPECT_EQ(static_cast<double>(v), 0.0);
    EXPECT_EQ(static_cast<double>((*second)["outPeaks"][1]), 0.0);
    EXPECT_EQ((*second)["limiterState"], juce::var(false));

    EXPECT_FALSE(editor.getResourceJSON("draw.json").has_value());
    EXPECT_FALSE(editor.getResourceJSON("other.json").has_value());
}

// An editor whose opening meter frames (the first and the one that follows it) have gone out, so
// what the next frame sends depends only on what the processor meters from here on.
struct MeteredEditor
{
    std::unique_ptr<edtest::Instance> instance = edtest::make({});
    BRMAudioEditor& editor = *instance->editor;
    BRMAudioProcessor& processor = *instance->processor;
    MeteredEditor()
    {
        editor.getResourceJSON("draw.json");
        editor.getResourceJSON("draw.json");
    }
};

// A reverberation tail keeps the published peaks changing for seconds after the sound stops, far
// below anything the page shows: no frame goes out for it, and the first audible peak goes out whole.
TEST(MeterFrame, PeaksThePageCannotShowSendNothing)
{
    MeteredEditor m;
    auto& editor = m.editor;
    auto& processor = m.processor;
    ASSERT_FALSE(editor.getResourceJSON("draw.json").has_value());

    const float tail[] = {1.0e-5f, 3.0e-9f, 1.2e-20f, 3.4e-27f, 1.0e-40f /* subnormal */, 0.0f};
    for (const float peak : tail) {
        processor.inputPeaks[0].store(peak);
        processor.outputPeaks[0].store(peak);
        processor.outputPeaks[1].store(peak * 0.97f);
        processor.meteredBlocks.fetch_add(1);
        EXPECT_FALSE(editor.getResourceJSON("draw.json").has_value()) << peak;
    }

    const float audible = std::nextafter(BRMAudioEditor::kSilentPeak, 1.0f);
    processor.outputPeaks[1].store(audible);
    processor.meteredBlocks.fetch_add(1);
    const auto frame = editor.getResourceJSON("draw.json");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(static_cast<double>((*frame)["outPeaks"][1]), static_cast<double>(audible));
    EXPECT_EQ(static_cast<double>((*frame)["outPeaks"][0]), 0.0);
}

// Ticks of the editor's timer: a steady signal raises the same peaks and limiter flag for every
// frame, so nothing is sent, and a tick that saw no block (a host block longer than the timer's
// period) sends nothing either; once the signal stops, the next frame says so, however long it
// was steady.
TEST(MeterFrame, EqualFramesAreNotSentAndAStopIsSentAfterAnySteadyStretch)
{
    MeteredEditor m;
    auto& editor = m.editor;
    auto& processor = m.processor;
    struct Tick {
        const char* what;
        bool block, loud, sent;
    };
    const Tick ticks[] = {
        {"first loud block", true, true, true},   {"steady", true, true, false},
        {"steady", true, true, false},            {"no block", false, false, false},
        {"no block", false, false, false},        {"steady again", true, true, false},
        {"stopped", true, false, true},           {"silent", true, false, false},
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.what);
        if (t.block) {
            if (t.loud) {
                processor.inputPeaks[3].store(0.5f);
                processor.outputPeaks[1].store(0.25f);
                processor.limiterActive.store(true);
            }
            processor.meteredBlocks.fetch_add(1);
        }
        const auto frame = editor.getResourceJSON("draw.json");
        ASSERT_EQ(frame.has_value(), t.sent);
        if (frame) {
            EXPECT_EQ(static_cast<double>((*frame)["inPeaks"][3]), t.loud ? 0.5 : 0.0);
            EXPECT_EQ(static_cast<double>((*frame)["outPeaks"][1]), t.loud ? 0.25 : 0.0);
            EXPECT_EQ((*frame)["limiterState"], juce::var(t.loud));
        }
    }
}

// A tick may take a block's limiter flag while the block still runs (its count not yet raised);
// the next tick then finds that block counted and no flag left. The light stays lit through it,
// since the block's own state says it limited, and goes out after the first block that did not.
TEST(MeterFrame, TheLimiterLightDoesNotBlinkWhenATickTakesARunningBlocksFlag)
{
    MeteredEditor m;
    auto& editor = m.editor;
    auto& processor = m.processor;
    const auto block = [&](bool limited, bool finish) {
        if (limited)
            processor.limiterActive.store(true);
        if (finish) {
            processor.limiterLitLastBlock.store(limited);
            processor.meteredBlocks.fetch_add(1);
        }
    };
    block(true, true); // block A
    block(true, false); // block B runs: its flag is up, its count not yet
    const auto lit = editor.getResourceJSON("draw.json");
    ASSERT_TRUE(lit.has_value());
    EXPECT_EQ((*lit)["limiterState"], juce::var(true));

    processor.limiterLitLastBlock.store(true); // block B ends, counted
    processor.meteredBlocks.fetch_add(1);
    EXPECT_FALSE(editor.getResourceJSON("draw.json").has_value()) << "no dark frame between two lit blocks";

    block(false, true); // block C: the limiter rests
    const auto dark = editor.getResourceJSON("draw.json");
    ASSERT_TRUE(dark.has_value());
    EXPECT_EQ((*dark)["limiterState"], juce::var(false));
}

TEST(MeterFrame, AnglesRoundHalfAwayFromZero)
{
    const std::pair<float, float> cases[] = {{12.5f, 13.0f}, {-12.5f, -13.0f}, {12.4f, 12.0f},
                                             {-12.4f, -12.0f}, {0.49999997f, 0.0f}, {179.5f, 180.0f}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(BRMAudioEditor::roundAngle(in), out) << in;
}

TEST(MeterFrame, BypassWindowIsFiveBlocksAndAtLeastTenMilliseconds)
{
    EXPECT_NEAR(OV::PRTAudioEditor::bypassWindowMs(512, 48000.0), 53.333, 0.001);
    EXPECT_EQ(OV::PRTAudioEditor::bypassWindowMs(16, 48000.0), 10.0);
    EXPECT_EQ(OV::PRTAudioEditor::bypassWindowMs(512, 0.0), 10.0);
}

TEST(MeterFrame, BypassIsInferredOnlyInLiveAndFollowsTheBlocks)
{
    for (const bool live : {false, true}) {
        edtest::Setup setup;
        setup.fixedClock = true;
        auto instance = edtest::make(setup);
        // The editor decides when it opens; the processor keeps its plain two-channel layout.
        std::optional<OV::ScopedHostOverride> host;
        if (live)
            host.emplace(OV::HostInfo{OV::HostKind::abletonLive, "Ableton Live"});
        edtest::reopen(*instance);
        EXPECT_EQ(instance->editor->infersBypass(), live);
        auto& editor = *instance->editor;
        const juce::int64 last = instance->processor->lastBlockTimeMs.load();
        instance->now = last + 53; // within the window
        editor.sendFrame();
        EXPECT_FALSE(editor.isHostBypassed());
        instance->now = last + 60; // processing stopped for 60 ms
        editor.sendFrame();
        EXPECT_EQ(editor.isHostBypassed(), live);
        instance->processor->lastBlockTimeMs.store(last + 59);
        editor.sendFrame();
        EXPECT_FALSE(editor.isHostBypassed());
    }
}
} // namespace
