#include "control/OutputFader.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

constexpr MessageTag kTagValin = StringHasher::hash32("valin");
constexpr MessageTag kTagFormat = StringHasher::hash32("format");
constexpr MessageTag kTagBox = StringHasher::hash32("xfade[2]/number_obj-164");

// out = (1 - r) in + r (kDipFactor in) for both channels with one clamped ramp value r, four samples
// at once: the operations of the sample loop, so the same bits.
PRT_VECTOR_CLONES
void dipConstant(double r, const double* in0, const double* in1, double* out0, double* out1, Index n)
{
    using namespace vec;
    v4d keep, take, dip;
    splat(keep, 1.0 - r);
    splat(take, r);
    splat(dip, OutputFader::kDipFactor);
    const double* const in[2] = {in0, in1};
    double* const out[2] = {out0, out1};
    for (int c = 0; c < 2; ++c) {
        Index i = 0;
        for (; i + 4 <= n; i += 4) {
            v4d x;
            load(x, in[c] + i);
            const v4d y = keep * x + take * (dip * x);
            store(out[c] + i, y);
        }
        for (; i < n; ++i)
            out[c][i] = (1.0 - r) * in[c][i] + r * (OutputFader::kDipFactor * in[c][i]);
    }
}

} // namespace

OutputFader::~OutputFader()
{
    freeSignal(_ramp);
    reportPatcherDestroyed(kName);
}

void OutputFader::initialize()
{
    resetTimes();
    rampTime = 0;
    rampValue = 0;
    segments.length = 0;
    number_obj_164 = NumberBox{};
    PatcherBase::initialize();
}

void OutputFader::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force, _ramp);
    // Targets arrive on the audio thread, each leaving up to two segments behind it: room for a
    // parameter automated at every sample of a long block.
    reserveList(segments, 3 * kReservedSegments);
}

void OutputFader::setTarget(double target)
{
    const double position = double(samplesProcessed) + double(sampleOffset);
    double last = rampValue;
    double covered = double(samplesProcessed);
    std::uint64_t kept = 0;
    for (std::uint64_t s = 0; s + 2 < segments.size(); s += 3, ++kept) {
        const double end = segments[s + 2];
        if (end > position) {
            // A segment that starts at the event's sample is replaced as a whole (two targets
            // at one position leave one ramp, so the list stays short whatever arrives).
            if (covered >= position)
                break;
            // Cut where the ramp stands at the event; the rest of the list is dropped.
            const double cutValue = segments[s] - (end - position) * segments[s + 1];
            segments[s] = cutValue;
            segments[s + 2] = position;
            last = cutValue;
            covered = position;
            ++kept;
            break;
        }
        last = segments[s];
        covered = end;
    }
    segments.length = 3 * kept;
    if (covered < position) {
        // Hold the value up to the event's sample.
        segments.push(last);
        segments.push(0.0);
        segments.push(position);
    }
    double n = rampTime * sampleRate / 1000.0;
    if (!(n > 0))
        n = 1;
    segments.push(target);
    segments.push((target - last) / n);
    segments.push(position + n);
}

void OutputFader::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                          Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* in[kNumChannels] = {inputOrZero(inputs, numInputs, 0), inputOrZero(inputs, numInputs, 1)};
    SampleValue* out[kNumChannels] = {outputOrScratch(outputs, numOutputs, 0), outputOrScratch(outputs, numOutputs, 1)};

    // Each output sample: the input and its dipped level, mixed by the ramp value clamped to [0, 1].
    if (segments.size() < 3) {
        // No ramp to play (the usual block): one value throughout.
        dipConstant(std::clamp(rampValue, 0.0, 1.0), in[0], in[1], out[0], out[1], n);
        endProcess();
        return;
    }

    // The ramp signal: each segment plays up to its end, then its target holds exactly.
    const double blockStart = double(samplesProcessed);
    double g = rampValue;
    Index i = 0;
    std::uint64_t done = 0; // segments finished in this block
    while (3 * done + 2 < segments.size() && i < n) {
        const std::uint64_t s = 3 * done;
        const double increment = segments[s + 1];
        double remaining = segments[s + 2] - blockStart - double(i);
        while (remaining > 0 && i < n) {
            _ramp[i++] = g;
            g += increment;
            remaining -= 1;
        }
        if (remaining <= 0) {
            g = segments[s];
            ++done;
        }
    }
    for (; i < n; ++i)
        _ramp[i] = g;
    rampValue = g;
    if (done > 0) {
        // Close up the list in place: no allocation.
        const std::uint64_t total = segments.size();
        for (std::uint64_t k = 3 * done; k < total; ++k)
            segments[k - 3 * done] = segments[k];
        segments.length = total - 3 * done;
    }

    for (Index c = 0; c < kNumChannels; ++c)
        for (Index k = 0; k < n; ++k) {
            const double r = std::clamp(_ramp[k], 0.0, 1.0);
            out[c][k] = (1.0 - r) * in[c][k] + r * (kDipFactor * in[c][k]);
        }
    endProcess();
}

ConstCharPointer OutputFader::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"setup", "valin", "format", "valout", "xfade[2]/number_obj-164"};
    return resolveFromTable(tag, names);
}

void OutputFader::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    if (objectId != kTagBox)
        return;
    if (tag == kTagValin)
        number_obj_164.set(value);
    else if (tag == kTagFormat)
        number_obj_164.setFormat(value);
}

} // namespace PRT::patch
