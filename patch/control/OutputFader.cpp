#include "control/OutputFader.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

constexpr MessageTag kTagValin = StringHasher::hash32("valin");
constexpr MessageTag kTagFormat = StringHasher::hash32("format");
constexpr MessageTag kTagBox = StringHasher::hash32("xfade[2]/number_obj-164");

} // namespace

OutputFader::~OutputFader()
{
    freeSignal(_scaled[0]);
    freeSignal(_scaled[1]);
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
    prepareBase(rate, maxFrames, force, _scaled[0], _scaled[1], _ramp);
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

namespace {
// out = (1 - r) in + r (dip in) with r fixed for the block: the scaling and the mix in one pass,
// each element by the operations of the two passes in their order.
PRT_VECTOR_CLONES
void mixHeld(const double* in, double* out, double r, double dip, Index n)
{
    using namespace vec;
    v4d keep, fade, scale;
    splat(keep, 1.0 - r);
    splat(fade, r);
    splat(scale, dip);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d x;
        load(x, in + i);
        const v4d scaled = scale * x;
        store(out + i, keep * x + fade * scaled);
    }
    for (; i < n; ++i) {
        const double scaled = dip * in[i];
        out[i] = (1.0 - r) * in[i] + r * scaled;
    }
}
} // namespace

void OutputFader::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                          Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* in[kNumChannels] = {inputOrZero(inputs, numInputs, 0), inputOrZero(inputs, numInputs, 1)};
    SampleValue* out[kNumChannels] = {outputOrScratch(outputs, numOutputs, 0), outputOrScratch(outputs, numOutputs, 1)};

    if (segments.size() < 3) {
        // No ramp segment: the ramp holds its value for the whole block.
        const double r = std::clamp(rampValue, 0.0, 1.0);
        for (Index c = 0; c < kNumChannels; ++c)
            mixHeld(in[c], out[c], r, kDipFactor, n);
        endProcess();
        return;
    }
    for (Index c = 0; c < kNumChannels; ++c)
        for (Index i = 0; i < n; ++i)
            _scaled[c][i] = kDipFactor * in[c][i];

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
            out[c][k] = (1.0 - r) * in[c][k] + r * _scaled[c][k];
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
