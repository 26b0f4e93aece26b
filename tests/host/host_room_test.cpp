// The room model heard through the whole plug-in, rendered by the command-line host from 7.1.4
// impulse files: where the early reflections arrive, that the direct sound keeps its side, and
// how fast the reverberant tail decays for each "Contour". What the room adds is the render less
// a render of the same "Contour" whose room model gets nothing: the output stage follows
// "Contour" too (crossfeed, trim, the "EXT" copy), so only that reference differs by the room
// model alone.

#include "BrmHost.h"
#include "JuceTestEnvironment.h"
#include "PRT_JuceAudioProcessor.h"
#include "PRT_PatchSupport.h"
#include "TestTempFolder.h"

#include "room/late/LateSettingsMap.h"
#include "store/RoomSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChannels = 12; // 7.1.4: L R C LFE Ls Rs Lrs Rrs and four height speakers

using Signal = std::vector<double>;

struct Ears
{
    Signal left, right;
    const Signal& ear(int e) const { return e == 0 ? left : right; }
};

std::uint64_t fixedProcessorClock() { return 4711; }

// Every random generator the plug-in seeds while it lives (the "EXT" copy's modulated delay and
// diffuser) starts from the same seed, so that two renders differ by their settings only.
struct FixedSeeds
{
    FixedSeeds() : previous(PRT::patch::setProcessorClockSource(&fixedProcessorClock))
    {
        PRT::patch::seedGlobalRandom(1);
    }
    ~FixedSeeds() { PRT::patch::setProcessorClockSource(previous); }
    PRT::patch::ProcessorClockSource previous;
};

// The plug-in as brmhost instantiates it, its room model fed nothing for "Contour" `contour`: the
// settings store's boxes for that value get the send filter's and the early directional filter's
// level at -100, the bottom of their range, which silences both (the late part is fed through
// the send filter only). The patch takes the messages at its first block, before the "Contour"
// the command line sets is applied.
std::unique_ptr<juce::AudioProcessor> pluginWithSilentRoom(int contour)
{
    auto processor = brmhost::instantiatePlugin();
    auto* prt = dynamic_cast<PRT::JuceAudioProcessor*>(processor.get());
    if (prt == nullptr)
        return nullptr;
    const PRT::list* sendFilter = PRT::patch::roomSettings("t[3]", static_cast<PRT::Index>(contour));
    const PRT::list* earlyFilter = PRT::patch::roomSettings("t[5]", static_cast<PRT::Index>(contour));
    if (sendFilter == nullptr || earlyFilter == nullptr || sendFilter->size() < 2 || earlyFilter->size() < 2)
        return nullptr;
    static const char* const boxes[] = {"message_obj-38", "message_obj-5", "message_obj-9", "message_obj-6"};
    const auto silence = [&](const char* slot, const PRT::list& settings) {
        const std::string path = std::string("STORE/") + slot + "/" + boxes[contour];
        prt->getCoreObject().sendMessage(PRT::StringHasher::hash32("listin"),
                                         std::make_unique<PRT::list>(PRT::list{-100, settings[1]}),
                                         PRT::StringHasher::hash32(path.c_str()));
    };
    silence("t[3]", *sendFilter);
    silence("t[5]", *earlyFilter);
    return processor;
}

class HostRoom : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = prt_test::makeUniqueTempFolder("brmhost_room_test");
        ASSERT_TRUE(folder.isDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // A unit impulse on `channel` at kImpulseAt of a file `seconds` long, rendered with "Contour"
    // `contour`, the room model silenced or not; the two ears of the result (empty on failure).
    Ears renderImpulse(int channel, int contour, bool silentRoom, double seconds)
    {
        const int frames = static_cast<int>(seconds * kRate);
        juce::AudioBuffer<float> input(kChannels, frames);
        input.clear();
        input.setSample(channel, static_cast<int>(kImpulseAt * kRate), 1.0f);
        const auto in = folder.getChildFile("in.wav"), out = folder.getChildFile("out.wav");
        {
            in.deleteFile();
            auto stream = in.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer(
                juce::WavAudioFormat().createWriterFor(stream.get(), kRate, kChannels, 32, {}, 0));
            if (writer == nullptr)
                return {};
            stream.release();
            writer->writeFromAudioSampleBuffer(input, 0, frames);
        }
        std::ostringstream log, err;
        const FixedSeeds seeds;
        const juce::StringArray args{in.getFullPathName(), out.getFullPathName(), "--param",
                                     "Contour=" + juce::String(contour)};
        const int code = silentRoom ? brmhost::run(args, log, err, [contour] { return pluginWithSilentRoom(contour); })
                                    : brmhost::run(args, log, err);
        EXPECT_EQ(code, 0) << err.str();
        std::unique_ptr<juce::AudioFormatReader> reader(
            juce::WavAudioFormat().createReaderFor(out.createInputStream().release(), true));
        if (code != 0 || reader == nullptr || reader->numChannels != 2)
            return {};
        juce::AudioBuffer<float> buffer(2, static_cast<int>(reader->lengthInSamples));
        reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
        Ears ears;
        for (int i = 0; i < buffer.getNumSamples(); ++i) {
            ears.left.push_back(buffer.getSample(0, i));
            ears.right.push_back(buffer.getSample(1, i));
        }
        return ears;
    }

    // The impulse comes once the "Contour" set after preparation is in force.
    static constexpr double kImpulseAt = 0.25; // s
    juce::File folder;
};

double energy(const Signal& s, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < std::min(to, s.size()); ++i)
        sum += s[i] * s[i];
    return sum;
}

// The first sample whose magnitude reaches `fraction` of the signal's peak.
std::size_t onset(const Signal& s, double fraction)
{
    double peak = 0;
    for (double v : s)
        peak = std::max(peak, std::abs(v));
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) >= fraction * peak && peak > 0)
            return i;
    return s.size();
}

Signal difference(const Signal& a, const Signal& b)
{
    Signal d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

std::size_t ms(double milliseconds) { return static_cast<std::size_t>(milliseconds * 0.001 * kRate); }

// "Contour" 1 against itself with the room model silenced: the difference is what the room adds.
// Its first sound comes 12 to 26 ms after the direct sound, in both ears and with real weight,
// and nothing of it comes earlier; the first 5 ms, the direct sound, are those of the render
// without the room, and the near ear hears it earlier and at least 6 dB louder.
TEST_F(HostRoom, Contour1AddsEarlyReflectionsTwelveTo26MillisecondsAfterTheDirectSound)
{
    struct Case
    {
        int channel;
        int nearEar; // 0 left, 1 right
    };
    const Case cases[] = {{0, 0}, {1, 1}, {4, 0}, {5, 1}}; // L, R, Ls, Rs
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speaker " << c.channel);
        const Ears dry = renderImpulse(c.channel, 1, true, 0.45);
        const Ears room = renderImpulse(c.channel, 1, false, 0.45);
        ASSERT_FALSE(dry.left.empty());
        ASSERT_EQ(room.left.size(), dry.left.size());

        const int far = 1 - c.nearEar;
        const std::size_t direct = onset(dry.ear(c.nearEar), 0.05);
        ASSERT_GE(direct, ms(kImpulseAt * 1000 - 1));
        ASSERT_LE(direct, ms(kImpulseAt * 1000 + 2));
        const double directEnergy = energy(dry.ear(c.nearEar), direct - ms(1), direct + ms(5));

        for (int e = 0; e < 2; ++e) {
            SCOPED_TRACE(e == 0 ? "left ear" : "right ear");
            const Signal added = difference(room.ear(e), dry.ear(e));
            const std::size_t first = onset(added, 0.01);
            EXPECT_GE(first, direct + ms(11.5));
            EXPECT_LE(first, direct + ms(26));
            EXPECT_LT(energy(added, 0, direct + ms(11)), 1e-9 * directEnergy);
            EXPECT_GT(energy(added, direct + ms(12), direct + ms(26)), 1e-4 * directEnergy);
            // The reflections, not the late tail that follows them: nine tenths of what the room
            // adds in its first 50 ms come by 26 ms.
            EXPECT_GT(energy(added, direct, direct + ms(26)), 0.9 * energy(added, direct, direct + ms(50)));
        }

        // The direct sound's level difference between the ears, with the room and without.
        const auto ild = [&](const Ears& ears) {
            return 10 * std::log10(energy(ears.ear(c.nearEar), direct - ms(1), direct + ms(5))
                                   / energy(ears.ear(far), direct - ms(1), direct + ms(5)));
        };
        EXPECT_GT(ild(room), 6.0);
        EXPECT_NEAR(ild(room), ild(dry), 0.01);
        EXPECT_LT(onset(room.ear(c.nearEar), 0.05), onset(room.ear(far), 0.05));
    }
}

// T30 of what the room adds (the render less the one with the room silenced) from its energy
// decay curve (backward integration, line fitted from -5 to -35 dB) for each "Contour". The
// settings give the loop's decay time L (s) and its eight line lengths T (ms): a pass through a
// line loses T / 16L dB at low frequencies, a reverberation time of 0.96 L, and 2 T / 16L + 6 dB
// at the highest ones. The broadband decay must lie between the fastest high-frequency decay of
// any line and the low-frequency one.
TEST_F(HostRoom, TheTailDecaysWithinTheReverberationTimesItsSettingsGive)
{
    using PRT::patch::LateSettingsMap;
    for (int contour = 1; contour <= 3; ++contour) {
        SCOPED_TRACE(::testing::Message() << "Contour " << contour);
        const PRT::list& settings = *PRT::patch::roomSettings("t[6]", static_cast<PRT::Index>(contour));
        const double decay = settings[2], size = settings[3];
        const double l = LateSettingsMap::scale(decay, 0, 100, 0.125, 5, 1.378512);
        const double r = LateSettingsMap::scale(size, 0, 100, 0.5, 2, 1.584961);
        const double v = std::clamp(l * r, 0.0625, 5.5);
        const double o = v <= 2.5 ? 0 : 10 * (v - 2.5);
        const double shortest = LateSettingsMap::scale(v, 0.0625, 5.5, 1, 150, 1.02) + o;
        const double longest = LateSettingsMap::scale(v, 0.0625, 5.5, 50, 300, 0.49) + o;
        double fastest = 1e9;
        for (int k = 0; k < 8; ++k) {
            const double t = shortest + (longest - shortest) * std::pow(k / 7.0, 1.41);
            fastest = std::min(fastest, 0.06 * t / (2 * t / (16 * l) + 6));
        }
        const double slowest = 0.96 * l;

        const Ears dry = renderImpulse(0, contour, true, 2.0);
        const Ears room = renderImpulse(0, contour, false, 2.0);
        ASSERT_FALSE(dry.left.empty());
        ASSERT_EQ(room.left.size(), dry.left.size());
        for (int e = 0; e < 2; ++e) {
            SCOPED_TRACE(e == 0 ? "left ear" : "right ear");
            const Signal tail = difference(room.ear(e), dry.ear(e));
            std::vector<double> curve(tail.size());
            double sum = 0;
            for (std::size_t i = tail.size(); i-- > 0;)
                curve[i] = sum += tail[i] * tail[i];
            ASSERT_GT(sum, 0);
            // Least squares over the samples between -5 and -35 dB.
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t i = 0; i < curve.size(); ++i) {
                const double db = 10 * std::log10(curve[i] / sum);
                if (db > -5 || db < -35)
                    continue;
                const double x = double(i) / kRate;
                n += 1, sx += x, sy += db, sxx += x * x, sxy += x * db;
            }
            ASSERT_GT(n, 0.05 * kRate) << "the tail spans at least 50 ms between -5 and -35 dB";
            const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB/s
            const double t30 = -60 / slope;
            EXPECT_GT(t30, fastest) << "T30 " << t30 << " s, settings give " << fastest << " to " << slowest;
            EXPECT_LT(t30, slowest) << "T30 " << t30 << " s, settings give " << fastest << " to " << slowest;
            // The curve falls far below -60 dB by the end: no part of the tail stays.
            EXPECT_LT(10 * std::log10(curve[tail.size() - ms(100)] / sum), -100);
        }
    }
}
} // namespace
