/*
 * Carries a block of eight channels through the late reverb's stages and keeps the loop history
 * between blocks. processAdding chooses between two routes: one pass over the whole network when
 * both delay banks agree to settled reads, or the stages one after another through the block
 * signals. Both routes move the children's clocks in the same order and leave the next block's
 * loop signal in the history. prepareToProcess must have grown the signal memory first, since
 * neither route checks it. Messages and presets reach the children through one fixed list.
 */
#include "room/late/LateReverb.h"

#include "PRT_PatcherState.h"
#include "room/late/LateStages.h"

#include <algorithm>

namespace PRT::patch {

LateReverb::LateReverb()
    : p_obj_59(9, 35, "CONTOUR/late/p_obj-59/loadbang_obj-14"), p_obj_60("CONTOUR/late/p_obj-60/loadmess_obj-1"),
      p_obj_2("CONTOUR/late/p_obj-2/loadmess_obj-1"), p_obj_39(true), p_obj_32(17, 160, nullptr),
      p_obj_53("CONTOUR/late/p_obj-53/loadmess_obj-1"), p_obj_62(false)
{
}

template <typename F>
void LateReverb::forEachChild(F&& f)
{
    // The order is a contract: getPreset and setPreset pair these fourteen children with their
    // keys by position, and resolveTag takes the first match.
    PatcherBase* children[] = {&p_obj_1,  &p_obj_6,  &p_obj_52, &p_obj_59, &p_obj_60, &p_obj_4,  &p_obj_2,
                               &p_obj_39, &p_obj_33, &p_obj_32, &p_obj_53, &p_obj_95, &p_obj_62, &p_obj_3};
    for (PatcherBase* child : children)
        f(*child);
}

template <typename F>
void LateReverb::forEachChild(F&& f) const
{
    const PatcherBase* children[] = {&p_obj_1,  &p_obj_6,  &p_obj_52, &p_obj_59, &p_obj_60, &p_obj_4,  &p_obj_2,
                                     &p_obj_39, &p_obj_33, &p_obj_32, &p_obj_53, &p_obj_95, &p_obj_62, &p_obj_3};
    for (const PatcherBase* child : children)
        f(*child);
}

void LateReverb::initialize()
{
    resetTimes();
    forEachChild([this](PatcherBase& child) { initializeChild(child, 0); });
    p_obj_4.serves(p_obj_1);
    p_obj_95.connect(p_obj_52, p_obj_33, p_obj_59, p_obj_32);
    PatcherBase::initialize();
}

void LateReverb::initializeObjects()
{
    p_obj_59.initializeObjects();
    p_obj_4.numberobj_08.format = NumberBox::kFractional;
    p_obj_4.number_obj_10.format = NumberBox::kFractional;
    p_obj_32.initializeObjects();
    LateSettingsMap& map = p_obj_95.p_obj_27;
    // LateSettingsMap::initialize puts fresh number boxes in place, so these formats have to be
    // set after it.
    map.number_obj_29.format = NumberBox::kFractional;
    map.number_obj_31.format = NumberBox::kFractional;
    // run() reads these boxes while its product is at most 2.5. With 0, -3 and -6 dB and no offset
    // they meet the upper range where it starts: scale(2.5, 2.5, 5.5, -6, -9, 1) is -6.
    map.message_obj_146 = list{0};
    map.message_obj_6 = list{0};
    map.message_obj_139 = list{-3};
    map.message_obj_127 = list{-6};
    p_obj_3.number_obj_5.format = NumberBox::kFractional;
}

void LateReverb::allocateDataRefs()
{
    p_obj_59.allocateDataRefs();
    p_obj_32.allocateDataRefs();
}

void LateReverb::startup()
{
    p_obj_59.startup();
    p_obj_60.startup();
    p_obj_4.p_obj_29.startup();
    p_obj_2.startup();
    p_obj_53.startup();
    p_obj_95.startup();
}

void LateReverb::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    growSignals(maxFrames);
    forEachChild([&](PatcherBase& child) { child.prepareToProcess(rate, maxFrames, force); });
}

void LateReverb::growSignals(Index frames)
{
    // Memory only grows. The second test makes the first call allocate even for zero frames, so
    // that the signal pointers are set.
    if (frames <= _capacity && !_memory.empty())
        return;
    // At 512 frames the stride is 512 + 8 = 520 samples, or 4160 bytes, one 64-byte line past a 4
    // KiB page; 100 frames give 104 + 8 = 112.
    const Index capacity = std::max(frames, _capacity);
    // Whole cache lines per signal, plus one.
    const std::size_t stride = (std::size_t(capacity) + 7) / 8 * 8 + 8;
    std::vector<SampleValue> memory(stride * _signal.size(), 0.0);
    // Old samples move along, so the loop's history survives a larger block size. The old memory
    // has to stay alive until the swap below, which leaves the new pointers valid.
    for (std::size_t k = 0; k < _signal.size(); ++k) {
        if (_signal[k])
            std::copy_n(_signal[k], _capacity, memory.data() + k * stride);
        _signal[k] = memory.data() + k * stride;
    }
    _memory.swap(memory);
    _capacity = capacity;
}

void LateReverb::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index n)
{
    processAdding(inputs, numInputs, outputs, numOutputs, n, nullptr);
}

void LateReverb::processAdding(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                               Index numOutputs, Index n, const SampleValue* const* early)
{
    beginProcess(n);
    SampleValue* const* sig = _signal.data();
    // The history is the loop signal g of this block, read where it is, and receives the one-pole
    // output as the next block's.
    SampleValue* const* history = _signal.data() + kHistory;
    const SampleValue* x[8];
    const SampleValue* p[8];
    SampleValue* out[8];
    // The fused network loads x and p and stores out without null tests, so each absent channel
    // needs a buffer to stand in for it.
    for (Index k = 0; k < 8; ++k) {
        x[k] = inputOrZero(inputs, numInputs, k);
        p[k] = inputOrZero(inputs, numInputs, 8 + k);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    const auto bank = [&](std::size_t first) { return sig + first; };

    // The filter banks run fused with the mixing stages around them (see LateStages.h); each stage
    // still keeps its own clock and its order in the block.
    Biquad* input[8];
    Biquad* direct[8];
    Biquad* decay[8];
    p_obj_1.lanes(input);
    p_obj_52.lanes(direct);
    p_obj_33.lanes(decay);

    p_obj_4.process(nullptr, 0, nullptr, 0, n);
    // The fused pass multiplies the short lines' reads by gains and the long lines' reads by none,
    // hence the two opposite hasGains tests. If the long lines refuse after the short ones have
    // agreed, the block takes the general route and endSettledLines is not called.
    CrossfadeLineSet::SettledLines shortLines, longLines;
    // The usual block: every delay line settled (no crossfade, no new delay).
    if (n > 0 && p_obj_59.hasGains() && !p_obj_32.hasGains() && p_obj_59.beginSettledLines(shortLines) &&
        p_obj_32.beginSettledLines(longLines)) {
        processSettled(x, p, out, outputs, numOutputs, early, input, direct, decay, shortLines, longLines, n);
        endProcess();
        return;
    }
    p_obj_1.passBlock(n);
    filterThenHadamard(input, x, p_obj_60.gainForBlock(n), bank(kB), n);
    p_obj_59.process(bank(kB), 8, bank(kC), 8, n);
    p_obj_52.passBlock(n);
    // The control patch only keeps time while the block runs: its messages arrive between blocks,
    // so the direct-path filter may run after it.
    p_obj_95.process(nullptr, 0, nullptr, 0, n);
    // Both pass-through stages work in place: they copy nothing, their clocks move on.
    p_obj_62.process(history, 8, history, 8, n);
    p_obj_39.process(history, 8, history, 8, n);
    // u = c + (g + p) into the loop mix.
    p_obj_53.processSum(bank(kC), history, p, bank(kE), n);
    // This copy has to come before the fused stage below, which overwrites the history with the
    // signal for the next block.
    for (Index k = 0; k < 8; ++k)
        if (8 + k < numOutputs && outputs[8 + k] && n > 0)
            std::copy_n(history[k], n, outputs[8 + k]);
    p_obj_32.process(bank(kE), 8, bank(kV), 8, n);
    // d = the filtered c and w = the filtered v side by side; r = d + w / sqrt(8) into the output
    // mix; w low-passed into the history.
    p_obj_33.passBlock(n);
    const double loopGain = p_obj_2.gainForBlock(n);
    p_obj_6.passBlock(n);
    double y[8], a[8], b[8];
    bool finite[8];
    p_obj_3.beginLanes(n, y, a, b);
    filterHouseholderAndOnePole(direct, bank(kC), decay, bank(kV), loopGain, early, out, y, a, b, history, finite, n);
    p_obj_3.endLanes(y);
    clearNonFiniteHistory(finite, n);
    endProcess();
}

void LateReverb::processSettled(const SampleValue* const* x, const SampleValue* const* p, SampleValue* const* out,
                                SampleValue* const* outputs, Index numOutputs, const SampleValue* const* early,
                                Biquad* const* input, Biquad* const* direct, Biquad* const* decay,
                                CrossfadeLineSet::SettledLines& shortLines, CrossfadeLineSet::SettledLines& longLines,
                                Index n)
{
    // Every stage's clock moves on in the order of the stages; the network then runs in one pass.
    LateNetwork net;
    net.early = early;
    for (Index k = 0; k < 8; ++k) {
        net.input[k] = input[k];
        net.direct[k] = direct[k];
        net.decay[k] = decay[k];
        net.x[k] = x[k];
        net.p[k] = p[k];
        net.out[k] = out[k];
        // Of the block signals only the history is used on this route, since the network writes
        // its mixes straight into the delay lines' memory.
        net.history[k] = _signal[kHistory + k];
        net.loopOut[k] = 8 + k < numOutputs ? outputs[8 + k] : nullptr;
    }
    p_obj_1.passBlock(n);
    net.inputGain = p_obj_60.gainForBlock(n);
    p_obj_59.passSettledBlock(n);
    p_obj_52.passBlock(n);
    p_obj_95.process(nullptr, 0, nullptr, 0, n);
    p_obj_62.process(net.history, 8, net.history, 8, n);
    p_obj_39.process(net.history, 8, net.history, 8, n);
    net.mixGain = p_obj_53.gainForBlock(n);
    p_obj_32.passSettledBlock(n);
    p_obj_33.passBlock(n);
    net.loopGain = p_obj_2.gainForBlock(n);
    p_obj_6.passBlock(n);
    double y[8], a[8], b[8];
    p_obj_3.beginLanes(n, y, a, b);
    net.y = y;
    net.a = a;
    net.b = b;
    // _wideNetwork is only a request: the wide version also needs a processor that supports it and
    // a run of at least 8 in both banks, so the narrow count can rise while it is set.
    ++(runSettledNetwork(net, p_obj_59, shortLines, longLines, n, _wideNetwork) ? _settledBlocks.wide
                                                                               : _settledBlocks.narrow);
    // The network has moved both write positions on by n, wrapped by the mask: with a mask of
    // 1023, position 1000 and 64 samples give 1064 & 1023 = 40. The banks take them over here.
    p_obj_59.endSettledLines(shortLines.position);
    p_obj_32.endSettledLines(longLines.position);
    p_obj_3.endLanes(y);
    clearNonFiniteHistory(net.finite, n);
}

// finite[k] comes from the sum of channel k's loop output over the block, so one NaN or infinity
// anywhere silences that channel's whole block.
void LateReverb::clearNonFiniteHistory(const bool* finite, Index n)
{
    // A loop signal that turned non-finite would circulate for good: the history of its channel
    // starts again from silence.
    for (Index k = 0; k < 8; ++k)
        if (!finite[k] && n > 0)
            std::fill_n(_signal[kHistory + k], n, 0.0);
}

void LateReverb::receiveRoomSettings(const list& values)
{
    // The list is worked through from its end, so the run caused by the decay value already sees
    // the new size. A full list therefore runs the map twice, first with the new size and the old
    // decay, then with both new.
    const std::uint64_t n = values.size();
    LateSettingsMap& map = p_obj_95.p_obj_27;
    if (n >= 4) {
        map.updateTime(patcherTime);
        map.receiveSize(values[3]);
    }
    if (n >= 3) {
        map.updateTime(patcherTime);
        map.receiveDecay(values[2]);
    }
    if (n >= 2) {
        p_obj_4.updateTime(patcherTime);
        p_obj_4.setTilt(values[1]);
    }
    if (n >= 1) {
        p_obj_4.updateTime(patcherTime);
        p_obj_4.setLevel(values[0]);
    }
}

// No child is singled out; the receiver decides, as LateSettingsMap does by comparing the object
// id with the hashes of its paths.
void LateReverb::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child) { child.processNumMessage(tag, objectId, time, value); });
}

void LateReverb::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child) { child.processListMessage(tag, objectId, time, values); });
}

void LateReverb::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child) { child.processBangMessage(tag, objectId, time); });
}

void LateReverb::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    forEachChild([&](PatcherBase& child) { child.processDataViewUpdate(index, time); });
}

ConstCharPointer LateReverb::resolveTag(MessageTag tag) const
{
    ConstCharPointer found = nullptr;
    forEachChild([&](const PatcherBase& child) {
        if (!found)
            found = child.resolveTag(tag);
    });
    return found;
}

void LateReverb::getPreset(PatcherStateInterface& state)
{
    if (EngineInterface* engine = getEngine())
        patcherTime = engine->getCurrentTime();
    PatcherStateInterface& children = state.getSubState("__sps");
    const char* keys[] = {"p_obj-1",  "p_obj-6",  "p_obj-52", "p_obj-59", "p_obj-60", "p_obj-4",  "p_obj-2",
                          "p_obj-39", "p_obj-33", "p_obj-32", "p_obj-53", "p_obj-95", "p_obj-62", "p_obj-3"};
    // i advances once per visited child, so a new child needs its key at the same position in both
    // key tables and in both child lists; otherwise states land under another object's name.
    std::size_t i = 0;
    forEachChild([&](PatcherBase& child) { child.getPreset(children.getSubState(keys[i++])); });
}

void LateReverb::setPreset(MillisecondTime time, PatcherStateInterface& state)
{
    PatcherStateInterface& children = state.getSubState("__sps");
    const char* keys[] = {"p_obj-1",  "p_obj-6",  "p_obj-52", "p_obj-59", "p_obj-60", "p_obj-4",  "p_obj-2",
                          "p_obj-39", "p_obj-33", "p_obj-32", "p_obj-53", "p_obj-95", "p_obj-62", "p_obj-3"};
    std::size_t i = 0;
    forEachChild([&](PatcherBase& child) { child.setPreset(time, children.getSubState(keys[i++])); });
}

} // namespace PRT::patch
