/*
 * Turns one speaker position per voice into at most four weighted terms, two rings times two
 * neighbouring pan channels. A position list is stored, the pair matching the voice is picked out
 * and passed through the number boxes, and the next unmuted block derives the gains from the
 * result. Start-up has to come before the list, because until then the match values are 0 and a
 * list is stored without being taken. The muting class works beside this, turning the list's
 * length into a mute value per voice.
 */
#include "room/SpeakerPanner.h"

#include "room/TiltCoefficients.h"
#include "room/VoiceArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PRT::patch {

namespace {

constexpr const char* kVoiceLoadbang = "CONTOUR/vpab/loadbang_obj-2";

// Comparing bits lets a NaN position equal itself, so its gains stay cached; 0.0 and -0.0 count as
// different, which costs one recomputation.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double equalPowerGain(double d) { return d < 1 && 1 - d > 0 ? std::sqrt(1 - d) : 0.0; }

// p modulo 4 into [0, 4).
double wrapFour(double p)
{
    // Whole numbers take an exact integer remainder, within a limit that fits std::int64_t; -1
    // becomes 3.
    if (p == std::trunc(p) && std::fabs(p) < 9.0e15) {
        std::int64_t r = std::int64_t(p) % 4;
        if (r < 0)
            r = (r + 4) % 4;
        return double(r);
    }
    if (p >= 0) {
        if (p >= 8)
            return (p / 4 - std::trunc(p / 4)) * 4;
        return p >= 4 ? p - 4 : p;
    }
    if (p < 0) {
        if (p <= -8)
            p = (p / 4 - std::trunc(p / 4)) * 4;
        else if (p <= -4)
            p = p + 4;
        // The second pass is needed because adding 4 to a tiny negative such as -1e-20 rounds to
        // exactly 4, which must come out as 0.
        return wrapFour(p + 4);
    }
    return p; // NaN
}

} // namespace

void SpeakerPanner::initialize()
{
    resetTimes();
    inputChoice = 1;
    azimuthMatch = elevationMatch = 0;
    azimuth = elevation = 0;
    number_obj_59 = number_obj_169 = number_obj_60 = number_obj_170 = NumberBox{};
    _gains = Gains{};
    reserveList(storedPositions, 3 * 32);
    PatcherBase::initialize(); // muted until the start-up
}

double SpeakerPanner::ringGain(double p, double k)
{
    if (p <= -1 || p >= 2)
        return 0.0;
    return equalPowerGain(std::fabs(p - k));
}

double SpeakerPanner::panGain(double w, int c)
{
    double p = wrapFour(3 * w);
    // Channel 0 also borders channel 3: p = 3.5 becomes -0.5 here, so both get 0.707.
    if (c == 0 && p >= 3)
        p = p - 4;
    return equalPowerGain(std::fabs(p - c));
}

double SpeakerPanner::azimuthPosition(double az)
{
    // Maps -180, 0 and 180 degrees to -0.1665, 0.5 and 1.1665. panGain triples this, so azimuth 0
    // lands at 1.5, halfway between channels 1 and 2, and the two ends meet near 3.5 after
    // wrapping.
    return ((az + 180) * 0.002777777777777778) * 1.3330000000000002 + (-0.1665);
}

namespace {
// out[i] += pan * (ring * x[i]), the product in that order whatever the loop's shape.
void addScaled(const SampleValue* __restrict x, double ring, double pan, SampleValue* __restrict out, Index n)
{
    for (Index i = 0; i < n; ++i)
        out[i] += pan * (ring * x[i]);
}
} // namespace

void SpeakerPanner::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                            Index numOutputs, Index n)
{
    PannedTerm terms[kNumOutputs][32];
    std::size_t counts[kNumOutputs] = {};
    addTerms(inputs, numInputs, n, terms, counts);
    for (Index b = 0; b < kNumOutputs; ++b)
        for (std::size_t k = 0; k < counts[b]; ++k)
            addScaled(terms[b][k].x, terms[b][k].ring, terms[b][k].pan, outputOrScratch(outputs, numOutputs, b), n);
}

void SpeakerPanner::addTerms(const SampleValue* const* inputs, Index numInputs, Index n, PannedTerm (*terms)[32],
                             std::size_t* counts)
{
    beginProcess(n);
    if (muted != 0)
        return;
    if (n == 0) {
        endProcess();
        return;
    }
    // The terms hold this pointer and no copy, so the input must stay unchanged until they are
    // summed. A choice outside [1, 33) still yields terms, but of zeros.
    const SampleValue* x = zeroBuffer;
    if (inputChoice >= 1 && inputChoice < 33)
        x = inputOrZero(inputs, numInputs, Index(inputChoice) - 1);
    // The gains follow the position, which rarely changes: they are kept for the next block.
    if (!_gains.valid || !sameBits(_gains.azimuth, azimuth) || !sameBits(_gains.elevation, elevation)) {
        // Elevation 45 gives u = 0, all upper ring; -45 gives 1, all lower; 0 gives 0.5 and a gain
        // of 0.707 in both.
        const double u = (elevation + 45) * (-0.011111111111111112) + 1;
        const double w = azimuthPosition(azimuth);
        _gains.ring[1] = ringGain(u, 1);
        _gains.ring[0] = ringGain(u, 0);
        for (int c = 0; c < 4; ++c)
            _gains.pan[c] = panGain(w, c);
        _gains.azimuth = azimuth;
        _gains.elevation = elevation;
        _gains.valid = true;
    }

    // Pan channel c of the upper ring feeds D3, D0, D1, D2; of the lower ring D7, D4, D5, D6. A
    // bus with no gain gets no term.
    static constexpr int kBus[2][4] = {{3, 0, 1, 2}, {7, 4, 5, 6}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) {
            const double ringGain = _gains.ring[r], panGain = _gains.pan[c];
            if (ringGain == 0 || panGain == 0)
                continue;
            const int b = kBus[r][c];
            // A voice adds at most one term per bus, so the 32 slots hold all 32 voices, provided
            // the caller zeroed the counts before the first.
            terms[b][counts[b]++] = {x, ringGain, panGain};
        }
    endProcess();
}

void SpeakerPanner::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kRoomStartupBang);
}

void SpeakerPanner::startupAction()
{
    // This overrides an earlier mute, so the speaker-count muting has to run after it to silence
    // surplus voices again.
    muted = 0;
    inputChoice = azimuthMatch = elevationMatch = double(voiceNumber);
}

void SpeakerPanner::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kRoomStartupBang)
        startupAction();
}

void SpeakerPanner::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(kVoiceLoadbang))
        startupAction();
}

void SpeakerPanner::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    struct Box {
        const char* path;
        NumberBox* box;
    };
    const Box boxes[] = {{"CONTOUR/vpab/number_obj-59", &number_obj_59},
                         {"CONTOUR/vpab/number_obj-169", &number_obj_169},
                         {"CONTOUR/vpab/number_obj-60", &number_obj_60},
                         {"CONTOUR/vpab/number_obj-170", &number_obj_170}};
    for (const Box& b : boxes) {
        if (objectId != StringHasher::hash32(b.path))
            continue;
        if (tag == StringHasher::hash32("format")) {
            b.box->setFormat(value);
        } else if (tag == StringHasher::hash32("valin")) {
            const double v = b.box->set(value);
            // A value entering the first box of a chain also passes the second; one entering the
            // second leaves the first as it was.
            if (b.box == &number_obj_59)
                azimuth = number_obj_169.set(v);
            else if (b.box == &number_obj_169)
                azimuth = v;
            else if (b.box == &number_obj_60)
                elevation = std::clamp(number_obj_170.set(v), -45.0, 45.0);
            else
                elevation = std::clamp(v, -45.0, 45.0);
        }
    }
}

ConstCharPointer SpeakerPanner::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"CONTOUR/vpab/number_obj-59",  "CONTOUR/vpab/number_obj-60",
                                        "CONTOUR/vpab/number_obj-169", "CONTOUR/vpab/number_obj-170",
                                        kVoiceLoadbang,                "setup",
                                        "valin",                       "valout",
                                        "format",                      "startupbang"};
    return resolveFromTable(tag, names);
}

void SpeakerPanner::takeAzimuth(double value) { azimuth = number_obj_169.set(number_obj_59.set(value)); }

void SpeakerPanner::takeElevation(double value)
{
    const double v = number_obj_170.set(number_obj_60.set(value));
    // NaN passes the clip unchanged, as it does every comparison.
    elevation = v > 45 ? 45.0 : (v < -45 ? -45.0 : v);
}

void SpeakerPanner::receivePositions(const list& positions)
{
    // Handing in the stored list itself replays it; clearing it first would lose its elements.
    if (&positions != &storedPositions) {
        storedPositions.length = 0;
        for (std::uint64_t i = 0; i < positions.size(); ++i)
            storedPositions.push(positions[i]);
    }
    // The funnels number the elements from 1; the voice takes the one its match value names.
    const std::uint64_t pairs = (storedPositions.size() + 1) / 2;
    // An odd length ends in an azimuth alone: with 5 elements voice 3 takes a new azimuth and
    // keeps its old elevation.
    const std::uint64_t elevations = storedPositions.size() / 2;
    for (std::uint64_t i = 0; i < elevations; ++i)
        if (double(i + 1) == elevationMatch)
            takeElevation(storedPositions[2 * i + 1]);
    for (std::uint64_t i = 0; i < pairs; ++i)
        if (double(i + 1) == azimuthMatch)
            takeAzimuth(storedPositions[2 * i]);
}

// ---------------------------------------------------------------------------------------------

void PannerVoiceMuting::initialize()
{
    storedLength = halfLength = 0;
    ControlPatcher::initialize();
}

void PannerVoiceMuting::receiveLength(double length)
{
    storedLength = length;
    run();
}

void PannerVoiceMuting::run()
{
    halfLength = storedLength / 2;
    // The half length is kept even with no voices attached, but the mutes go out only on a run
    // after controls().
    if (!_voices)
        return;
    for (int i = 0; i < 32; ++i) {
        const double v = double(i + 1);
        // Length 10 unmutes voices 1 to 5. Length 5 gives 2.5 and unmutes only 1 and 2, and length
        // 0 mutes all 32.
        applyMuteList(*_voices, v, v >= 0 && v <= halfLength ? 0.0 : 1.0);
    }
}

} // namespace PRT::patch
