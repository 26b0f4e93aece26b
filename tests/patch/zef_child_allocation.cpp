// The renderer child on the audio thread: blocks whose lists change (through the patch's own
// writes and through "listin" messages) allocate nothing once the child is prepared.

#include "renderer/RendererChild.h"

#include "alloc_counter.hpp"
#include "synthetic_sets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace PRT::patch::test {
namespace {

constexpr Index kBlock = 256;

list sources(int count)
{
    list positions;
    for (int m = 0; m < count; ++m) {
        positions.push(-180.0 + 360.0 * m / (count + 1));
        positions.push(m % 3 == 0 ? 45.0 : -10.0);
    }
    return positions;
}

list pairs(int count, double pair)
{
    list out;
    for (int m = 0; m < count; ++m)
        out.push(m % 2 == 0 ? 0.0 : pair);
    return out;
}

TEST(ZefChildAllocation, BlocksThatChangeTheListsAllocateNothing)
{
    zeftest::FakeResources resources;
    resources.sets["hrtf_music_hd_44100_bino"] = zeftest::syntheticBino(44100, 64, 1);
    resources.sets["hrtf_movie_hd_44100_bino"] = zeftest::syntheticBino(44100, 64, 2);

    PRTSubpatcher_ZEF child{resources.lookup()};
    child.initialize();
    // The initial lists, as the top level sets them before preparing.
    child.message_obj_23 = list{-30, 0, 30, 0, -45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35, -135, -35};
    child.message_obj_24 = list{0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    child.message_obj_25 = list{0, 0};
    child.message_obj_26 = list{0};
    child.prepareToProcess(44100, kBlock, false);

    // Everything the blocks will write is built beforehand, as the patch's control holds it.
    struct Step {
        list positions;
        list outputPairs;
        list selector;
        bool byMessage;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Step> steps = {
        {sources(2), pairs(2, 0), list{0, 0}, false},
        {sources(10), pairs(10, 1), list{1, 0}, false},   // set switch, second pair in use
        {sources(40), pairs(40, 1), list{1, 0}, true},    // every renderer input
        {sources(40), pairs(40, 3), list{0, 0}, false},   // more output rows
        {sources(1), pairs(1, 0), list{nan}, true},       // back to one pair
        {list{}, list{}, list{}, false},                     // nothing to render
        {sources(64), pairs(3, 1), list{0.0}, true},      // the most sources, short pair list
        {sources(5), pairs(5, 0), list{0, 0}, false},
    };
    const MessageTag listin = StringHasher::hash32("listin");
    const MessageTag box23 = StringHasher::hash32("ZEF/message_obj-23");
    const MessageTag box24 = StringHasher::hash32("ZEF/message_obj-24");
    const MessageTag box25 = StringHasher::hash32("ZEF/message_obj-25");

    std::vector<std::vector<double>> in(PRTSubpatcher_ZEF::kNumInputs, std::vector<double>(kBlock));
    std::vector<std::vector<double>> out(4, std::vector<double>(kBlock));
    std::vector<const double*> ins;
    std::vector<double*> outs;
    for (std::size_t c = 0; c < in.size(); ++c) {
        for (Index i = 0; i < kBlock; ++i)
            in[c][i] = std::sin(0.01 * double((c + 1) * (i + 1)));
        ins.push_back(in[c].data());
    }
    for (auto& c : out)
        outs.push_back(c.data());

    long allocations = 0;
    double loudness = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Step& s : steps) {
            {
                zeftest::AllocationCounter counter;
                if (s.byMessage) {
                    child.processListMessage(listin, box23, 0, s.positions);
                    child.processListMessage(listin, box24, 0, s.outputPairs);
                    child.processListMessage(listin, box25, 0, s.selector);
                } else {
                    child.message_obj_23 = s.positions;
                    child.message_obj_24 = s.outputPairs;
                    child.message_obj_25 = s.selector;
                }
                child.processNumMessage(listin, StringHasher::hash32("ZEF/message_obj-26"), 0, double(round));
                child.process(ins.data(), ins.size(), outs.data(), outs.size(), kBlock);
                allocations += counter.count();
            }
            for (const auto& c : out)
                for (double x : c)
                    loudness += x * x;
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(loudness, 0.0); // the blocks really rendered
    EXPECT_EQ(child.renderer().getSourceCount(), 5u);
}

} // namespace
} // namespace PRT::patch::test
