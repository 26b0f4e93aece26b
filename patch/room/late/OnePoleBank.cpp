/*
 * Smooths eight channels with the recursion v = v * b + x * a, all sharing one cutoff. A received
 * cutoff is only stored; the next non-empty block turns it into coefficients in beginLanes. That
 * call also hands out the filter memories, and endLanes must follow it to store them back and
 * close the block.
 */
#include "room/late/OnePoleBank.h"

#include "dsp/FilterLanes.h"

#include <cmath>

namespace PRT::patch {

namespace {
constexpr const char* kCutoffBox = "CONTOUR/late/p_obj-3/number_obj-5";
}

void OnePoleBank::initialize()
{
    resetTimes();
    for (Channel& c : channels)
        c = Channel{};
    number_obj_5 = NumberBox{};
    reserveList(cutoffList, 8);
    PatcherBase::initialize();
}

void OnePoleBank::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force);
    for (Channel& c : channels)
        if (changed || force || !c.isSetUp) {
            // The coefficient depends on the sample rate, so it must be worked out again even when
            // the cutoff is unchanged.
            c.recompute = true;
            c.y = c.a = c.oneMinusA = 0;
            c.isSetUp = true;
        }
}

void OnePoleBank::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                          Index numOutputs, Index n)
{
    double y[8], a[8], b[8];
    const double* in[8];
    double* out[8];
    beginLanes(n, y, a, b);
    for (Index k = 0; k < 8; ++k) {
        in[k] = inputOrZero(inputs, numInputs, k);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    if (lanesChain(in, out, 8)) {
        // Each channel finishes its whole block before the next one reads its input.
        for (Index k = 0; k < 8; ++k) {
            double v = y[k];
            for (Index i = 0; i < n; ++i) {
                v = v * b[k] + in[k][i] * a[k];
                out[k][i] = v;
            }
            y[k] = std::isfinite(v) ? v : 0.0;
        }
    } else {
        processOnePoleLanes(y, a, b, in, out, n);
    }
    endLanes(y); // a memory that turned non-finite starts again from 0
}

void OnePoleBank::beginLanes(Index n, double* y, double* a, double* b)
{
    beginProcess(n);
    for (Index k = 0; k < 8; ++k) {
        Channel& c = channels[k];
        // An empty block leaves the recompute request pending for the next block with frames.
        if (n > 0 && (c.cutoff != c.usedCutoff || c.recompute)) {
            const double coefficient = 1 - std::exp((-6.283185307179586 * c.cutoff) / sampleRate);
            // At 48000 Hz a 20000 Hz cutoff gives 1 - exp(-2.618), about 0.927, and stays as is. A
            // cutoff of 0 gives 0 and is raised to 1e-05, so the output still creeps towards the
            // input.
            c.a = coefficient > 0.99999 ? 0.99999 : (coefficient >= 1e-05 ? coefficient : 1e-05);
            c.oneMinusA = 1 - c.a;
            c.usedCutoff = c.cutoff;
            c.recompute = false;
        }
        y[k] = c.y;
        a[k] = c.a;
        b[k] = c.oneMinusA;
    }
}

void OnePoleBank::endLanes(const double* y)
{
    for (Index k = 0; k < 8; ++k)
        channels[k].y = y[k];
    endProcess();
}

void OnePoleBank::receiveCutoffList(const list& values)
{
    cutoffList.length = 0;
    for (std::uint64_t i = 0; i < values.size(); ++i)
        cutoffList.push(values[i]);
    // Later items are kept in cutoffList but do not filter: {3000, 500} sets all eight channels to
    // 3000.
    const double v = values.empty() ? 0.0 : values[0];
    number_obj_5.set(v);
    for (Channel& c : channels)
        c.cutoff = v;
}

void OnePoleBank::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    // Messages for this box change only what it shows; the channels' cutoffs are left alone here.
    if (objectId != StringHasher::hash32(kCutoffBox))
        return;
    if (tag == StringHasher::hash32("valin"))
        number_obj_5.set(value);
    else if (tag == StringHasher::hash32("format"))
        number_obj_5.setFormat(value);
}

ConstCharPointer OnePoleBank::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {kCutoffBox, "setup", "valin", "format", "valout"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
