/*
 * Mixes eight channels per block with the Householder or Hadamard matrix, scales them by a
 * load-time gain or copies them through. The process methods gather eight input and eight output
 * pointers, and the matrix ones hand these to a block function built for several instruction sets;
 * the processSum methods pass their pointer arrays straight on and fold the neighbouring gain or
 * sums into the same pass. Block work sits between beginProcess and endProcess. The Hadamard and
 * gain stages share a gain that stays 0 until their load message has run, by clock event or by
 * bang.
 */
#include "room/late/MixingMatrices.h"

#include "room/late/MatrixSteps.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace PRT::patch {

namespace {

using namespace vec;

// Goes four samples at a time, then one by one: n = 10 takes two vector steps and two single ones.
// The matrix must therefore accept both element types.
template <typename Matrix>
PRT_VECTOR_INLINE void runMatrix(const SampleValue* const* x, SampleValue* const* y, Index n, Matrix matrix)
{
    runMatrixOf([x](int k, Index i, auto& v) { loadAny(v, x[k] + i); }, y, n, matrix);
}

PRT_VECTOR_CLONES
void householderBlock(const SampleValue* const* x, SampleValue* const* y, Index n)
{
    // The matrices' lambdas are inlined: one left apart would be built for the default
    // instruction set, not the clone's.
    runMatrix(x, y, n, [](const auto* in, auto* out) __attribute__((always_inline)) { householder(in, out); });
}

PRT_VECTOR_CLONES
void hadamardBlock(const SampleValue* const* x, SampleValue* const* y, double g, Index n)
{
    runMatrix(x, y, n, [g](const auto* in, auto* out) __attribute__((always_inline)) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(in)>>;
        // The vector steps need g in all four lanes, the one-sample tail needs it as a plain
        // double.
        T gain;
        if constexpr (std::is_same_v<T, double>)
            gain = g;
        else
            splat(gain, g);
        hadamard(in, gain, out);
    });
}

// The output mix in one pass.
PRT_VECTOR_CLONES
void householderOfSumBlock(const SampleValue* const* d, const SampleValue* const* w, double g, SampleValue* const* y,
                           const SampleValue* const* addend, Index n)
{
    householderOfSum(d, w, g, y, addend, n);
}

// The loop mix in one pass.
PRT_VECTOR_CLONES
void hadamardOfSumBlock(const SampleValue* const* c, const SampleValue* const* s, const SampleValue* const* p,
                        SampleValue* const* y, double g, Index n)
{
    hadamardOfSum(c, s, p, y, g, n);
}

} // namespace

void HouseholderMix::processSum(const SampleValue* const* d, const SampleValue* const* w, double g,
                                SampleValue* const* outputs, Index n, const SampleValue* const* addend)
{
    beginProcess(n);
    householderOfSumBlock(d, w, g, outputs, addend, n);
    endProcess();
}

// Call this instead of process or processSum for a block, not as well as them, or the stage would
// begin and end the same block twice.
void HouseholderMix::passBlock(Index n)
{
    beginProcess(n);
    endProcess();
}

void HadamardMix::processSum(const SampleValue* const* c, const SampleValue* const* s, const SampleValue* const* p,
                             SampleValue* const* outputs, Index n)
{
    beginProcess(n);
    hadamardOfSumBlock(c, s, p, outputs, gain, n);
    endProcess();
}

double LoadTimeGain::gainForBlock(Index n)
{
    beginProcess(n);
    endProcess();
    return gain;
}

void HouseholderMix::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

// An input of 1 on channel 0 alone gives a sum of 1, so output 6, which carries component 0, is
// 0.75 and the others are -0.25; the squares still add up to 1.
void HouseholderMix::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                             Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* x[8];
    SampleValue* y[8];
    for (Index k = 0; k < 8; ++k) {
        x[k] = inputOrZero(inputs, numInputs, k);
        y[k] = outputOrScratch(outputs, numOutputs, k);
    }
    householderBlock(x, y, n);
    endProcess();
}

// Until the load message runs, the zero gain makes the scaled outputs silent.
void LoadTimeGain::initialize()
{
    resetTimes();
    loadmess = list{8};
    gain = 0;
    PatcherBase::initialize();
}

// The gain is not computed here: the scheduled event comes back through processClockEvent under
// kLoadTimeMessage.
void LoadTimeGain::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kLoadTimeMessage);
}

void LoadTimeGain::runLoadMessage()
{
    const double x = loadmess.empty() ? 0.0 : loadmess[0];
    // With x = 8 the gain is about 0.3536, which keeps the energy of the eight-point transform
    // unchanged. Zero, negative and NaN values fail the first test and give 0.
    gain = x > 0 ? (std::sqrt(x) != 0 ? 1 / std::sqrt(x) : 0.0) : 0.0;
}

void LoadTimeGain::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kLoadTimeMessage)
        runLoadMessage();
}

// Both the tag and the object path must match, yet the time is updated for every message.
void LoadTimeGain::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(_loadmessPath))
        runLoadMessage();
}

// Hands back the pointer given to the constructor, so that string must outlive this object.
ConstCharPointer LoadTimeGain::resolveTag(MessageTag tag) const
{
    if (tag == StringHasher::hash32("startupbang"))
        return "startupbang";
    return tag == StringHasher::hash32(_loadmessPath) ? _loadmessPath : nullptr;
}

// An input of 1 on channel 0 alone reaches all eight outputs as the gain itself.
void HadamardMix::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                          Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* x[8];
    SampleValue* out[8];
    for (Index k = 0; k < 8; ++k) {
        x[k] = inputOrZero(inputs, numInputs, k);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    hadamardBlock(x, out, gain, n);
    endProcess();
}

void GainStage::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                        Index numOutputs, Index n)
{
    beginProcess(n);
    for (Index k = 0; k < 8; ++k) {
        const SampleValue* x = inputOrZero(inputs, numInputs, k);
        SampleValue* y = outputOrScratch(outputs, numOutputs, k);
        for (Index i = 0; i < n; ++i)
            y[i] = x[i] * gain;
    }
    endProcess();
}

void PassThrough8::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

// Channels are copied in turn, so an output may share its own input's buffer but not that of a
// later input, which would be overwritten before it is read.
void PassThrough8::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                           Index numOutputs, Index n)
{
    beginProcess(n);
    for (Index k = 0; k < 8; ++k) {
        const SampleValue* x = inputOrZero(inputs, numInputs, k);
        SampleValue* y = outputOrScratch(outputs, numOutputs, k);
        if (x != y)
            std::copy_n(x, n, y);
    }
    endProcess();
}

} // namespace PRT::patch
