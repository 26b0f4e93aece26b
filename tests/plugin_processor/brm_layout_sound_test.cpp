// Every speaker of the default layouts sounds from its own direction through the whole processor:
// the positions the processor sends reach the renderer one source per speaker.

#include "brm_support.h"

#include "BRM_DefaultLayouts.h"

#include <cmath>
#include <string>
#include <vector>

namespace brmtest
{
namespace
{
// Page azimuths (left positive) of the default layout for `channels` inputs.
std::vector<double> defaultAzimuths(int channels)
{
    const juce::var state = juce::JSON::parse(BRM::defaultLayoutFor(channels));
    const auto* coordinates = state["coordinates"].getArray();
    std::vector<double> azimuths;
    for (int i = 0; coordinates != nullptr && i + 1 < coordinates->size(); i += 2)
        azimuths.push_back(double((*coordinates)[i]));
    return azimuths;
}

// Left ear over right ear, dB, of a noise burst on input `channel` alone.
double burstBalance(BRMAudioProcessor& p, int channels, int channel, int frames)
{
    double energy[2] = {0, 0};
    std::uint32_t seed = 12345u + std::uint32_t(channel);
    const int burstBlocks = 10; // about 0.1 s at 48 kHz
    for (int b = 0; b < 40; ++b) {
        auto buffer = hostBuffer(channels, frames);
        if (b < burstBlocks)
            for (int t = 0; t < frames; ++t) {
                seed = seed * 1664525u + 1013904223u;
                buffer.setSample(channel, t, float(seed >> 8) / float(1u << 24) - 0.5f);
            }
        run(p, buffer);
        // The direct sound: the burst and a little after it, before the room's tail dominates.
        if (b < burstBlocks + 2)
            for (int ear = 0; ear < 2; ++ear)
                for (int t = 0; t < frames; ++t)
                    energy[ear] += double(buffer.getSample(ear, t)) * double(buffer.getSample(ear, t));
    }
    EXPECT_GT(energy[0] + energy[1], 1e-3) << "input " << channel << " is silent";
    return 10.0 * std::log10((energy[0] + 1e-30) / (energy[1] + 1e-30));
}

TEST(BrmLayoutSound, EachInputOfTheDefaultLayoutsSoundsFromItsSpeakersSide)
{
    constexpr int frames = 512;
    for (int channels : {2, 6, 8, 12}) {
        SCOPED_TRACE(::testing::Message() << channels << " inputs");
        const std::vector<double> azimuths = defaultAzimuths(channels);
        ASSERT_EQ(int(azimuths.size()), channels);
        Build b;
        b.inputs = channels;
        auto p = make(b);
        p->prepareToPlay(48000, frames);
        for (int block = 0; block < 30; ++block) { // past the start-up sequences
            auto silence = hostBuffer(channels, frames);
            run(*p, silence);
        }
        for (int channel = 0; channel < channels; ++channel) {
            const double az = azimuths[size_t(channel)];
            const double balance = burstBalance(*p, channels, channel, frames);
            SCOPED_TRACE(::testing::Message() << "input " << channel << " at " << az << " degrees: left ear "
                                              << balance << " dB over the right");
            if (az > 20)
                EXPECT_GT(balance, 3.0);
            else if (az < -20)
                EXPECT_LT(balance, -3.0);
            else
                EXPECT_LT(std::fabs(balance), 2.0); // centre and LFE: both ears alike
        }
    }
}

} // namespace
} // namespace brmtest
