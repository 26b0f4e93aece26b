#include "renderer/RendererChild.h"

#include <algorithm>
#include <utility>

namespace PRT::patch {

namespace {

constexpr MessageTag kTagListin = StringHasher::hash32("listin");
constexpr MessageTag kTagBoxes[4] = {StringHasher::hash32("ZEF/message_obj-23"),
                                     StringHasher::hash32("ZEF/message_obj-24"),
                                     StringHasher::hash32("ZEF/message_obj-25"),
                                     StringHasher::hash32("ZEF/message_obj-26")};

// Degrees to radians in single precision, as the engine takes its directions.
constexpr float kRadiansPerDegree = float(3.14159265358979323846 / 180.0);

} // namespace

PRTSubpatcher_ZEF::PRTSubpatcher_ZEF(ZEF::ResourceLookup resources) : engine(std::move(resources)) {}

PRTSubpatcher_ZEF::~PRTSubpatcher_ZEF() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_ZEF::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // The child reports the rate and block it renders at, and its event times count in them.
    prepareBase(rate, maxFrames, force);
    engine.prepare(rate, maxFrames);

    constexpr std::uint64_t sources = ZEF::Processor::kReservedSources;
    reserveList(message_obj_23, 2 * sources);
    reserveList(message_obj_24, sources);
    reserveList(message_obj_25, sources);
    reserveList(message_obj_26, sources);
}

void PRTSubpatcher_ZEF::loadSources()
{
    // Any value but 0 (NaN included) picks the movie set; an empty list reads 0.
    const double selector = message_obj_25[0];
    engine.selectHRIRSetNameFormat(selector != 0 ? ZEF::Processor::kMovieFormat : ZEF::Processor::kMusicFormat);

    // Pairs of items; an odd last item is ignored. Beyond the reserved count sources are dropped.
    const std::uint64_t pairs = message_obj_23.size() / 2;
    const std::size_t count =
        engine.setSourceCount(std::size_t(std::min<std::uint64_t>(pairs, ZEF::Processor::kReservedSources)));
    for (std::size_t m = 0; m < count; ++m) {
        // The patch's azimuths grow to the right; the engine's grow to the left.
        engine.azimuths(m) = -float(message_obj_23[2 * m]) * kRadiansPerDegree;
        engine.elevations(m) = float(message_obj_23[2 * m + 1]) * kRadiansPerDegree;
        engine.sourceGains(m) = 1.0f;
        // Missing items read 0: such sources go to the first pair.
        engine.outputPairs(m) = truncateToUInt64(double(float(message_obj_24[m])));
    }
}

void PRTSubpatcher_ZEF::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                                Index numOutputs, Index frames)
{
    beginProcess(frames);
    // The renderer always consumes and writes exactly its prepared block. Any other length (or
    // no preparation yet) would read and write past the caller's buffers: answer with silence.
    if (frames == 0 || frames != engine.getBlockSize()) {
        writeSilence(outputs, numOutputs, numOutputs, frames, nullptr);
        endProcess();
        return;
    }
    loadSources();
    engine.resizeBuffers();
    engine.process(inputs, std::size_t(numInputs), outputs, std::size_t(numOutputs));
    endProcess();
}

list* PRTSubpatcher_ZEF::messageBox(MessageTag tag, MessageTag objectId)
{
    if (tag != kTagListin)
        return nullptr;
    list* boxes[4] = {&message_obj_23, &message_obj_24, &message_obj_25, &message_obj_26};
    for (int k = 0; k < 4; ++k)
        if (objectId == kTagBoxes[k])
            return boxes[k];
    return nullptr;
}

void PRTSubpatcher_ZEF::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                          ParameterValue value)
{
    updateTime(time);
    if (list* box = messageBox(tag, objectId)) {
        box->length = 1;
        (*box)[0] = value;
    }
}

void PRTSubpatcher_ZEF::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                           const list& payload)
{
    updateTime(time);
    if (list* box = messageBox(tag, objectId))
        *box = payload;
}

} // namespace PRT::patch
