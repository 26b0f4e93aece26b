/*
 * Takes level and tilt values through two number boxes into the inherited level map, whose result
 * goes to p_obj_29 and from there into the filters attached by serves. Messages select a box by
 * object id and an action by tag. Bangs, blocks and preparation are passed on to p_obj_29, which
 * has its own clock and rate to keep.
 */
#include "room/late/LateLevels.h"

namespace PRT::patch {

namespace {
constexpr const char* kLevelBox = "CONTOUR/late/p_obj-4/number_obj-8";
constexpr const char* kTiltBox = "CONTOUR/late/p_obj-4/number_obj-10";
} // namespace

LateLevels::LateLevels()
    : LevelMap({0, 0, 0.09, {0, 0, 0, 0}}), p_obj_29(1, 1, "CONTOUR/late/p_obj-4/p_obj-29/loadbang_obj-3")
{
}

void LateLevels::initialize()
{
    numberobj_08 = number_obj_10 = NumberBox{};
    initializeChild(p_obj_29, 0);
    // Makes p_obj_29 the target of the map's results. Without this link a new level or tilt would
    // not reach the filters.
    feeds(p_obj_29);
    LevelMap::initialize();
}

void LateLevels::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    p_obj_29.prepareToProcess(rate, maxFrames, force);
}

void LateLevels::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    p_obj_29.process(nullptr, 0, nullptr, 0, frames);
    endProcess();
}

void LateLevels::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    const bool level = objectId == StringHasher::hash32(kLevelBox);
    const bool tilt = objectId == StringHasher::hash32(kTiltBox);
    if (tag == StringHasher::hash32("valin")) {
        // The object id matches at most one box, and a message for neither changes nothing but the
        // time. "valin" sends the value through the box into the map, whereas "format" alters just
        // how the box treats later values.
        if (tilt)
            setTilt(value);
        if (level)
            setLevel(value);
    } else if (tag == StringHasher::hash32("format")) {
        if (tilt)
            number_obj_10.setFormat(value);
        if (level)
            numberobj_08.setFormat(value);
    }
}

void LateLevels::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    p_obj_29.processBangMessage(tag, objectId, time);
}

ConstCharPointer LateLevels::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"setup", "valin", "format", "valout", kTiltBox, kLevelBox};
    // The names of this object are searched first, and a tag not found there is left to p_obj_29.
    if (ConstCharPointer name = resolveFromTable(tag, names))
        return name;
    return p_obj_29.resolveTag(tag);
}

} // namespace PRT::patch
