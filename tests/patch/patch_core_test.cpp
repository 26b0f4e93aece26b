// The patch behind the host-facing core object: installed, prepared at two rates, run, and its
// preset captured and restored through JSON.

#include "patch_test_support.h"

#include "PRT_CoreObject.h"
#include "PRT_PresetJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace PRT::patch::test {
namespace {

struct FloatIo {
    std::vector<std::vector<float>> ins, outs;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    explicit FloatIo(Index frames)
    {
        ins.assign(32, std::vector<float>(frames, 0.25f));
        outs.assign(3, std::vector<float>(frames, 9.0f));
        for (auto& in : ins)
            inPtrs.push_back(in.data());
        for (auto& out : outs)
            outPtrs.push_back(out.data());
    }
};

void runBlocks(CoreObject& core, Index frames, int blocks)
{
    FloatIo io(frames);
    for (int b = 0; b < blocks; ++b) {
        core.process(io.inPtrs.data(), io.inPtrs.size(), io.outPtrs.data(), io.outPtrs.size(), frames);
        for (const auto& out : io.outs)
            for (float s : out)
                ASSERT_TRUE(std::isfinite(s));
    }
}

TEST(PatchCore, RunsThroughTheCoreObjectAtTwoRatesAndRestoresItsPresetFromJson)
{
    CoreObject core;
    auto* top = new Top();
    core.getEngine().setPatcher(UniquePtr<PatcherInterface>(top));
    EXPECT_EQ(core.getNumInputChannels(), 32u);
    EXPECT_EQ(core.getNumOutputChannels(), 3u);
    EXPECT_EQ(core.getNumParameters(), 6u);

    ASSERT_TRUE(core.prepareToProcess(44100, 512, false));
    runBlocks(core, 512, 4);
    EXPECT_EQ(top->getMaxBlockSize(), 512u);
    EXPECT_EQ(top->speakerCount, 2);
    EXPECT_NEAR(core.getCurrentTime(), 4 * 512 * 1000.0 / 44100, 1e-9);

    // Capture the start-up preset as JSON text.
    const std::string saved = convertPresetToJSONObj(*core.getPresetSync()).dump();
    const nlohmann::json parsed = nlohmann::json::parse(saved);
    EXPECT_EQ(parsed["__presetid"], "prt");
    EXPECT_EQ(parsed["Contour"]["value"], 1.0);
    EXPECT_EQ(parsed["__sps"].size(), 12u);

    // Change parameters through the queued interface; they arrive with the next block.
    core.setParameterValue(Top::Mode, 1, 0);
    core.setParameterValue(Top::Volume, 6, 0);
    core.setParameterValue(Top::Contour, 1.6, 0);
    runBlocks(core, 512, 1);
    EXPECT_EQ(top->getParameterValue(Top::Mode), 1);
    EXPECT_EQ(top->getParameterValue(Top::Volume), 6);
    EXPECT_EQ(top->getParameterValue(Top::Contour), 2);

    core.setPresetSync(convertJSONToPreset(saved));
    EXPECT_EQ(top->getParameterValue(Top::Mode), 0);
    EXPECT_EQ(top->getParameterValue(Top::Volume), 0);
    EXPECT_EQ(top->getParameterValue(Top::Contour), 1);
    EXPECT_EQ(top->zef.message_obj_25[0], 0);

    // A speaker layout sent to the inport.
    core.sendMessage(Top::kTagPositions, std::make_unique<list>(list{-30, 0, 30, 0, 0, 0, 110, 0, -110, 0}));
    runBlocks(core, 512, 1);
    EXPECT_EQ(top->speakerCount, 5);

    ASSERT_TRUE(core.prepareToProcess(48000, 480, false));
    EXPECT_EQ(top->getSampleRate(), 48000.0);
    EXPECT_EQ(top->getMaxBlockSize(), 480u);
    EXPECT_EQ(top->post.getSampleRate(), 48000.0);
    runBlocks(core, 480, 4);
    EXPECT_EQ(top->blockSize, 480u);
}

// A stereo layout through the core object: each speaker sounds from its own side. The positions
// go through the whole layout path (routing, rotation, the renderer's lists), so a sign turned
// the wrong way anywhere on it swaps the ears.
TEST(PatchCore, AStereoLayoutSoundsFromItsSides)
{
    constexpr Index frames = 512;
    for (Index speaker : {Index(0), Index(1)}) {
        SCOPED_TRACE(speaker == 0 ? "left speaker" : "right speaker");
        CoreObject core;
        core.getEngine().setPatcher(UniquePtr<PatcherInterface>(new Top()));
        ASSERT_TRUE(core.prepareToProcess(48000, frames, false));
        // The patch counts azimuths to the right: the left speaker sits at -30 degrees.
        core.sendMessage(Top::kTagPositions, std::make_unique<list>(list{-30, 0, 30, 0}));
        FloatIo io(frames);
        for (auto& in : io.ins)
            std::fill(in.begin(), in.end(), 0.0f);
        std::uint32_t seed = 1;
        double energy[2] = {0, 0};
        for (int b = 0; b < 100; ++b) {
            for (float& x : io.ins[speaker]) {
                seed = seed * 1664525u + 1013904223u;
                x = float(seed >> 8) / float(1u << 24) - 0.5f;
            }
            core.process(io.inPtrs.data(), io.inPtrs.size(), io.outPtrs.data(), io.outPtrs.size(), frames);
            if (b < 50)
                continue; // past the start-up sequences
            for (int ear = 0; ear < 2; ++ear)
                for (float y : io.outs[ear])
                    energy[ear] += double(y) * double(y);
        }
        ASSERT_GT(energy[0] + energy[1], 1.0) << "silent";
        const double leftOverRight = 10 * std::log10(energy[0] / energy[1]);
        if (speaker == 0)
            EXPECT_GT(leftOverRight, 3.0);
        else
            EXPECT_LT(leftOverRight, -3.0);
    }
}

} // namespace
} // namespace PRT::patch::test
