/*
 * Mixes into each channel of a stereo pair a delayed, low-passed copy of the other, with the two
 * cross paths feeding back into each other. A block goes through the outer class's run, which
 * first tries the core's single-loop processWholeDelay, falls back to its stage-by-stage process,
 * and adds silence while the core is muted. Both core routes share the delay lines, write
 * positions, low-pass memories and h, so successive blocks can take different routes and carry on
 * from the same state. Preparation builds the lines. After initialisation the attenuations are 0
 * until a start-up event or bang sends their value; the settings list carries cutoff, gain and
 * mute.
 */
#include "output/Crossfeed.h"

#include "PRT_PatcherState.h"
#include "dsp/DelayRings.h"
#include "output/CrossfeedPasses.h"
#include "output/DelayMemory.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

namespace {
constexpr const char* kAttenPath = "POST/p_obj-9/p_obj-24/atten";
constexpr const char* kFeedbackPath = "POST/p_obj-9/p_obj-24/feedback";
constexpr MessageTag kStartupBang = StringHasher::hash32("startupbang");

// Runs one cross path's delay line over n samples: out[i] = gain x (in delayed by `delay`).
void runDelay(DelayLine& line, std::uint64_t& p, const double* in, double* out, Index n, double delay,
              double gain)
{
    double* b = line.buffer ? line.buffer->getSamples() : nullptr;
    if (!b) {
        std::fill_n(out, n, 0.0);
        return;
    }
    // A read needs a delay of at least one sample and no more than the line holds.
    const double D = std::min(std::max(delay, 1.0), double(line.length));
    runDelayRing(b, line.mask, p, in, D, out, n);
    for (Index i = 0; i < n; ++i)
        out[i] = gain * out[i];
}
} // namespace

// --- "p_obj-24" ---------------------------------------------------------------------------

CrossfeedCore::~CrossfeedCore()
{
    for (SampleValue* s : {u1, y1, u2, y2, h})
        freeSignal(s);
}

void CrossfeedCore::initialize()
{
    gain1 = gain2 = 0.5;
    cutoff1 = cutoff2 = 10000;
    atten1 = atten2 = 0;
    feedback1 = feedback2 = 0;
    atten = list{0.5};
    feedback = list{1.0};
    lowPass1.clear();
    lowPass2.clear();
    write1 = write2 = 0;
    // Makes the next preparation rebuild the lines even if rate and block size are unchanged.
    linesSetUp = false;
    delaytilde_27.declare("delaytilde_27_del_bufferobj", 0);
    delaytilde_28.declare("delaytilde_28_del_bufferobj", 1);
    StartupNode::initialize();
    // Set after the base class's initialisation, so the core starts muted whatever that leaves in
    // the flag.
    muted = 1;
}

void CrossfeedCore::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // prepareBase stands on the left of the || so that it runs on every call; the flag only adds a
    // reason to rebuild.
    const bool rebuild = prepareBase(rate, maxFrames, force, u1, y1, u2, y2, h) || !linesSetUp;
    if (!rebuild)
        return;
    // A tenth of a second of samples, 4410 at 44100 Hz, and never below 2.
    const double maximum = std::max(2.0, std::floor(rate * kMaximumDelaySeconds));
    rebuildDelayMemory(delaytilde_27, maximum, *this, 0);
    rebuildDelayMemory(delaytilde_28, maximum, *this, 1);
    // A position still inside the rebuilt line is kept; one beyond its new length restarts at 0.
    if (write1 >= delaytilde_27.length)
        write1 = 0;
    if (write2 >= delaytilde_28.length)
        write2 = 0;
    lowPass1.clear();
    lowPass2.clear();
    linesSetUp = true;
}

void CrossfeedCore::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                            Index numOutputs, Index n)
{
    beginProcess(n);
    const auto [in1, in2, out1, out2] = stereoPorts(inputs, numInputs, outputs, numOutputs);
    // Rounded to whole samples: 3.087 becomes 3 at 44100 Hz and 6.72 becomes 7 at 96000 Hz.
    // processWholeDelay works out its delay the same way, and the two must stay alike or the sound
    // would depend on the route taken.
    const double delay = std::round(sampleRate * kDelaySeconds);

    // The feedback is lopsided: path 1 hears path 2 through h, saved from the previous block,
    // while path 2 hears path 1's y1 within the same block. So path 1's feedback lags by a block
    // on top of the line's delay.
    for (Index i = 0; i < n; ++i)
        u1[i] = in1[i] + feedback1 * h[i];
    runDelay(delaytilde_27, write1, u1, y1, n, delay, atten1);
    lowPass1.cutoff = cutoff1;
    lowPass2.cutoff = cutoff2;
    // When the buffers coincide, writing out2 overwrites in2 before u2 is formed, so the order of
    // the steps decides what path 2 hears. The outer class passes separate output buffers and
    // takes the other branch.
    if (out2 == in2) {
        // The first path's output is the second path's input: it is read filtered.
        lowPass1.process(y1, out2, n, sampleRate);
        for (Index i = 0; i < n; ++i)
            out2[i] *= gain1;
        for (Index i = 0; i < n; ++i)
            u2[i] = in2[i] + feedback2 * y1[i];
        runDelay(delaytilde_28, write2, u2, y2, n, delay, atten2);
        lowPass2.process(y2, out1, n, sampleRate);
    } else {
        // The two low-passes side by side, once both delays have run.
        for (Index i = 0; i < n; ++i)
            u2[i] = in2[i] + feedback2 * y1[i];
        runDelay(delaytilde_28, write2, u2, y2, n, delay, atten2);
        // Both inputs have been consumed into u1 and u2 by now, so writing the outputs cannot
        // disturb them. The outputs are crossed: y1 goes to out2, y2 to out1.
        OnePole::processPair(lowPass1, y1, out2, lowPass2, y2, out1, n, sampleRate);
        for (Index i = 0; i < n; ++i)
            out2[i] *= gain1;
    }
    for (Index i = 0; i < n; ++i)
        out1[i] *= gain2;

    // Only n samples are saved. If the next block is longer, its feedback beyond them reads what
    // older blocks left in h.
    std::copy_n(y2, n, h);
    endProcess();
}

bool CrossfeedCore::processWholeDelay(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                                      const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index n)
{
    double* const ring1 = delaytilde_27.buffer ? delaytilde_27.buffer->getSamples() : nullptr;
    double* const ring2 = delaytilde_28.buffer ? delaytilde_28.buffer->getSamples() : nullptr;
    const double delay = std::round(sampleRate * kDelaySeconds);
    const double D1 = std::min(std::max(delay, 1.0), double(delaytilde_27.length));
    const double D2 = std::min(std::max(delay, 1.0), double(delaytilde_28.length));
    // Every refusal comes before beginProcess and before any state changes, so the caller can hand
    // the same block to process, which makes its own begin and end calls. At 16000 Hz, for
    // example, the delay is 1.12 samples, rounded to 1, and the block is refused.
    if (!wholeDelayPath || n == 0 || !ring1 || !ring2 || !(D1 == D2) || D1 < 2.0 || D1 != double(std::int32_t(D1)))
        return false;
    beginProcess(n);
    // The general path's arithmetic on each sample: path 1's line, path 2's line fed by it, the
    // two low-passes, the gains and the crossfeed's sums. A line reads D samples back (D >= 2):
    // from its ring for the first D samples of the block, after that from this block's own input,
    // so the lines can run ahead of the low-passes, whose two recursions run side by side with
    // the sums.
    lowPass1.cutoff = cutoff1;
    lowPass2.cutoff = cutoff2;
    // The coefficients must be current before sums copies them below; the cutoffs may have changed
    // since the last block.
    lowPass1.updateCoefficients(sampleRate);
    lowPass2.updateCoefficients(sampleRate);
    CrossfeedLines lines{ring1,
                         ring2,
                         std::int32_t(delaytilde_27.mask),
                         std::int32_t(delaytilde_28.mask),
                         std::int32_t(write1 & delaytilde_27.mask),
                         std::int32_t(write2 & delaytilde_28.mask),
                         std::int32_t(D1),
                         feedback1,
                         feedback2,
                         atten1,
                         atten2};
    // w1 and w2: what goes into the lines, straight into the rings where the block's writes do
    // not wrap (nor reach the samples the block reads back), else into u1 and u2 and copied after.
    // y1: path 1's line; h: path 2's line, which the next block's feedback reads.
    const auto inRing = [n, D = Index(D1)](double* ring, const DelayLine& line, std::uint64_t write) {
        const auto size = Index(line.mask) + 1;
        const auto p = Index(write & line.mask);
        return p + n <= size && n + D <= size ? ring + p : nullptr;
    };
    double* const direct1 = inRing(ring1, delaytilde_27, write1);
    double* const direct2 = inRing(ring2, delaytilde_28, write2);
    double* const w1 = direct1 ? direct1 : u1;
    double* const w2 = direct2 ? direct2 : u2;
    CrossfeedSums sums{{lowPass1.a, lowPass2.a}, {lowPass1.oneMinusA, lowPass2.oneMinusA},
                       {lowPass1.y, lowPass2.y}, gain1, gain2};
    // h is passed twice, as path 1's feedback input and as path 2's line output, so each old
    // sample has to be read before the new one replaces it. That also replaces the copy from y2
    // that ends process.
    runCrossfeed(lines, sums, in1, in2, h, w1, y1, w2, h, add1, add2, out1, out2, n);
    // Hands the recursions' last values back to the filters, so the next block continues from them
    // on either route.
    lowPass1.finish(sums.memory[0]);
    lowPass2.finish(sums.memory[1]);
    // The write positions advance as writeRing advances them.
    const auto advance = [n](const DelayLine& line, std::uint64_t& write) {
        // With a mask of 8191, position 8000 plus 192 samples gives 8192, which wraps to 0.
        write = ((write & line.mask) + (std::uint64_t(n) & line.mask)) & line.mask;
    };
    if (direct1)
        advance(delaytilde_27, write1);
    else
        writeRing(ring1, delaytilde_27.mask, write1, u1, n);
    if (direct2)
        advance(delaytilde_28, write2);
    else
        writeRing(ring2, delaytilde_28.mask, write2, u2, n);
    endProcess();
    return true;
}

DataRef* CrossfeedCore::getDataRef(DataRefIndex index)
{
    return index == 0 ? &delaytilde_27.bufferobj : index == 1 ? &delaytilde_28.bufferobj : nullptr;
}

void CrossfeedCore::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    if (index == 0)
        delaytilde_27.buffer->reInit();
    else if (index == 1)
        delaytilde_28.buffer->reInit();
}

void CrossfeedCore::allocateDataRefs()
{
    delaytilde_27.allocateAndAnnounce(*this, 0);
    delaytilde_28.allocateAndAnnounce(*this, 1);
}

// Both paths take the list's first item; an empty list gives 0.
void CrossfeedCore::sendStartupValue(const list& value, double& first, double& second)
{
    first = second = value.empty() ? 0.0 : value[0];
}

// The base class handles the event first; then the index selects which stored list is sent. A
// start-up bang addressed to the matching object path does the same through processBangMessage.
void CrossfeedCore::processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value)
{
    StartupNode::processClockEvent(time, index, hasValue, value);
    if (index == kAttenStartup)
        sendStartupValue(atten, atten1, atten2);
    else if (index == kFeedbackStartup)
        sendStartupValue(feedback, feedback1, feedback2);
}

void CrossfeedCore::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag != kStartupBang)
        return;
    if (objectId == StringHasher::hash32(kAttenPath))
        sendStartupValue(atten, atten1, atten2);
    else if (objectId == StringHasher::hash32(kFeedbackPath))
        sendStartupValue(feedback, feedback1, feedback2);
}

ConstCharPointer CrossfeedCore::resolveTag(MessageTag tag) const
{
    // Holds the strings whose hashes processBangMessage compares; a new tag or path there needs an
    // entry here to be resolved.
    static const char* const names[] = {kFeedbackPath, kAttenPath, "startupbang"};
    return resolveFromTable(tag, names);
}

// The list {0, 700, 0.4} sets both gains to 0.4, both cutoffs to 700 Hz and unmutes. A shorter
// list leaves the missing gain or cutoff as it was, while the mute flag is written each time and
// becomes 0 for an empty list.
void CrossfeedCore::receiveSettings(const list& settings)
{
    // Split at 1: the cut-off and gain part first, then the mute flag.
    const std::uint64_t n = settings.size();
    if (n >= 3)
        gain1 = gain2 = settings[2];
    if (n >= 2)
        cutoff1 = cutoff2 = settings[1];
    muted = n >= 1 && settings[0] != 0 ? 1 : 0;
}

// --- "p_obj-9" ----------------------------------------------------------------------------

Crossfeed::~Crossfeed()
{
    freeSignal(coreOut1);
    freeSignal(coreOut2);
}

void Crossfeed::initialize()
{
    resetTimes();
    initializeChild(p_obj_24, 0);
    PatcherBase::initialize();
}

void Crossfeed::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force, coreOut1, coreOut2);
    p_obj_24.prepareToProcess(rate, maxFrames, force);
}

void Crossfeed::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                        Index numOutputs, Index n)
{
    beginProcess(n);
    const auto [in1, in2, out1, out2] = stereoPorts(inputs, numInputs, outputs, numOutputs);
    run(in1, in2, nullptr, nullptr, out1, out2, n);
    endProcess();
}

void Crossfeed::processAdding(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                              const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index n)
{
    beginProcess(n);
    run(in1, in2, add1, add2, out1, out2, n);
    endProcess();
}

void Crossfeed::run(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                    const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index n)
{
    // The core's silence while muted, added as the constant 0.
    if (p_obj_24.muted == 0 && p_obj_24.processWholeDelay(in1, in2, add1, add2, out1, out2, n))
        return;
    const SampleValue* core1 = zeroBuffer;
    const SampleValue* core2 = zeroBuffer;
    if (p_obj_24.muted == 0) {
        const SampleValue* coreIn[2] = {in1, in2};
        // The core writes to buffers of its own because the sums below still need the inputs and
        // the added pair, which the outputs may share.
        SampleValue* coreOut[2] = {coreOut1, coreOut2};
        p_obj_24.process(coreIn, 2, coreOut, 2, n);
        core1 = coreOut1;
        core2 = coreOut2;
    }
    if (add1) {
        for (Index i = 0; i < n; ++i) {
            // The grouping matters: floating-point sums depend on their order, and
            // processWholeDelay promises the same (in + core) + add.
            out1[i] = (in1[i] + core1[i]) + add1[i];
            out2[i] = (in2[i] + core2[i]) + add2[i];
        }
    } else {
        for (Index i = 0; i < n; ++i) {
            out1[i] = in1[i] + core1[i];
            out2[i] = in2[i] + core2[i];
        }
    }
}

void Crossfeed::getPreset(PatcherStateInterface& preset)
{
    // Without an engine the patcher's own last time stands in.
    updateTime(getEngine() ? getEngine()->getCurrentTime() : patcherTime);
    // setPreset reads under the same two keys, so a change to one must be made in both.
    p_obj_24.getPreset(preset.getSubState("__sps").getSubState("p_obj-24"));
}

void Crossfeed::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    p_obj_24.setPreset(time, preset.getSubState("__sps").getSubState("p_obj-24"));
}

void Crossfeed::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    p_obj_24.processNumMessage(tag, objectId, time, value);
}

void Crossfeed::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    p_obj_24.processListMessage(tag, objectId, time, values);
}

void Crossfeed::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    p_obj_24.processBangMessage(tag, objectId, time);
}

void Crossfeed::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    // The index passes unshifted, since 0 and 1 are the core's own numbers for its two lines; the
    // core also updates its own time.
    p_obj_24.processDataViewUpdate(index, time);
}

void Crossfeed::eventoutlet_81_in1_list_set(const list& settings)
{
    // The core gets this object's time, so that must be current before the call.
    p_obj_24.updateTime(patcherTime);
    p_obj_24.receiveSettings(settings);
}

} // namespace PRT::patch
