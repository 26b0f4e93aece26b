/*
 * Builds and prepares the room model's tree of nodes: panner voices, early voices with their delay
 * taps, and the late reverberation with its delay banks. initialize() and prepareToProcess() run
 * from the parent down, so the children receive the same rate and block size as the parent. A
 * delay line is declared under a name and an index, sized from the sample rate and then allocated,
 * and getDataRef() finds it again by that index. The startup() methods schedule the first clock
 * events, directly or through child nodes.
 */
#include "PRTSubpatcher_12555.h"

#include <cstdio>

namespace PRT::patch {

namespace {

// The position in this table is also the line's data reference index. The late banks number their
// names from 9 and from 17, so they repeat none of these.
const char* const kTapNames[PRTSubpatcher_12408::kNumLines] = {
    "delaytilde_01_del_bufferobj", "delaytilde_02_del_bufferobj", "delaytilde_03_del_bufferobj",
    "delaytilde_04_del_bufferobj", "delaytilde_05_del_bufferobj", "delaytilde_06_del_bufferobj",
    "delaytilde_07_del_bufferobj", "delaytilde_08_del_bufferobj"};

} // namespace

// --- "vpab" voice ---------------------------------------------------------------------------

void PRTSubpatcher_12437::initialize()
{
    resetTimes();
    number_obj_170 = number_obj_169 = number_obj_59 = number_obj_60 = NumberBox{};
    PatcherBase::initialize();
}

void PRTSubpatcher_12437::startup()
{
    // The node's time is brought up to date before the start-up event is scheduled.
    stampNow(*this);
    scheduleStartup(*this, kStartupBang);
}

// --- taps of an "early" voice ---------------------------------------------------------------

void PRTSubpatcher_12408::initialize()
{
    // The index given here has to agree with the one used in getDataRef() and allocateDataRefs(),
    // or a reference would lead to another line's buffer.
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].declare(kTapNames[k], DataRefIndex(k));
    StartupNode::initialize();
}

DataRef* PRTSubpatcher_12408::getDataRef(DataRefIndex index)
{
    // The sign is tested before the cast to Index; an index outside the bank gives nullptr instead
    // of a read past the lines.
    return index >= 0 && Index(index) < kNumLines ? &lines[Index(index)].bufferobj : nullptr;
}

void PRTSubpatcher_12408::sizeLines()
{
    // Milliseconds times 0.001 times the rate gives a length in samples. It uses the sampleRate
    // held at the time of the call, so the rate has to be set first.
    for (DelayLine& line : lines)
        line.sizeFor(sampleRate * kMaximumMs * 0.001);
}

void PRTSubpatcher_12408::allocateDataRefs()
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].allocateAndAnnounce(*this, DataRefIndex(k));
}

// --- "early" voice --------------------------------------------------------------------------

PRTSubpatcher_12438::PRTSubpatcher_12438() : coefcalc({kStartupBang}), scaler({kStartupBang, kSecondStartupEvent}) {}

void PRTSubpatcher_12438::initialize()
{
    resetTimes();
    numberobj_07 = NumberBox{};
    // The three children are initialised before this voice's own base class.
    PatcherBase* children[] = {&coefcalc, &scaler, &taps};
    for (PatcherBase* child : children)
        initializeChild(*child, 0);
    PatcherBase::initialize();
}

void PRTSubpatcher_12438::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    coefcalc.prepareToProcess(rate, maxFrames, force);
    scaler.prepareToProcess(rate, maxFrames, force);
    taps.prepareToProcess(rate, maxFrames, force);
}

void PRTSubpatcher_12438::initializeObjects()
{
    message_obj_18 = list{1, 4, 0.707107};
    numberobj_07.format = NumberBox::kFractional;
    // Sizing comes before taps.allocateDataRefs(), which is a separate step.
    taps.sizeLines();
    taps.message_obj_19 = list{1};
}

void PRTSubpatcher_12438::startup()
{
    // The voice and its three children are all stamped before the first startup() call, so none
    // starts with an old time while another is already scheduling.
    stampNow(*this);
    stampNow(coefcalc);
    stampNow(scaler);
    stampNow(taps);
    coefcalc.startup();
    scaler.startup();
    taps.startup();
    scheduleStartup(*this, kStartupBang);
}

// --- "late" ---------------------------------------------------------------------------------

LateDelayBank::LateDelayBank(int firstLineNumber, double maximumMs, std::initializer_list<ClockIndex> startupTags)
    : StartupNode(startupTags), _maximumMs(maximumMs)
{
    // The number is padded to two digits: with firstLineNumber 9 the first name is
    // "delaytilde_09_del_bufferobj". The names are ready before initialize() declares the lines
    // with them.
    for (Index k = 0; k < kNumLines; ++k)
        std::snprintf(_names[k], sizeof(_names[k]), "delaytilde_%02d_del_bufferobj", firstLineNumber + int(k));
}

void LateDelayBank::initialize()
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].declare(_names[k], DataRefIndex(k));
    StartupNode::initialize();
}

DataRef* LateDelayBank::getDataRef(DataRefIndex index)
{
    return index >= 0 && Index(index) < kNumLines ? &lines[Index(index)].bufferobj : nullptr;
}

void LateDelayBank::sizeLines()
{
    // At 48000 Hz a 35 ms bank asks for 48000 * 35 * 0.001 = 1680 samples per line, and a 160 ms
    // bank for 7680.
    for (DelayLine& line : lines)
        line.sizeFor(sampleRate * _maximumMs * 0.001);
}

void LateDelayBank::allocateDataRefs()
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].allocateAndAnnounce(*this, DataRefIndex(k));
}

// The delay banks take their first line number, their longest delay in milliseconds and their
// start-up tags; the other nodes listed take tags alone. The tag list of p_obj_32 is empty, and
// startup() leaves that bank out.
LateReverb::LateReverb()
    : p_obj_59(9, 35, {kStartupBang}), p_obj_32(17, 160, {}), p_obj_60({kStartupMessage}),
      p_obj_4_p_obj_29({kStartupBang}), p_obj_2({kStartupMessage}), p_obj_53({kStartupMessage}),
      p_obj_95_p_obj_35({kStartupBang}), p_obj_95_p_obj_36({kStartupBang}), p_obj_95_p_obj_29({kStartupBang}),
      p_obj_95_p_obj_7({kStartupBang})
{
}

// One list serves both initialize() and prepareToProcess(), so a node added here gets both steps.
// startup() keeps its own, shorter list, and a new node with start-up events has to be added there
// too.
template <typename F>
void LateReverb::forEachNode(F&& f)
{
    PatcherBase* nodes[] = {&p_obj_59,          &p_obj_32,          &p_obj_60,          &p_obj_4,
                            &p_obj_4_p_obj_29,  &p_obj_2,           &p_obj_53,          &p_obj_95_p_obj_27,
                            &p_obj_95_p_obj_35, &p_obj_95_p_obj_36, &p_obj_95_p_obj_29, &p_obj_95_p_obj_7,
                            &p_obj_3};
    for (PatcherBase* node : nodes)
        f(*node);
}

void LateReverb::initialize()
{
    resetTimes();
    p_obj_4_number_obj_8 = p_obj_4_number_obj_10 = p_obj_3_number_obj_5 = NumberBox{};
    forEachNode([this](PatcherBase& node) { initializeChild(node, 0); });
    PatcherBase::initialize();
}

void LateReverb::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    forEachNode([&](PatcherBase& node) { node.prepareToProcess(rate, maxFrames, force); });
}

void LateReverb::startup()
{
    // Three nodes of forEachNode() are not here: p_obj_32, p_obj_4 and p_obj_3.
    StartupNode* rows[] = {&p_obj_59,          &p_obj_60,          &p_obj_4_p_obj_29,  &p_obj_2,
                           &p_obj_53,          &p_obj_95_p_obj_27, &p_obj_95_p_obj_35, &p_obj_95_p_obj_36,
                           &p_obj_95_p_obj_29, &p_obj_95_p_obj_7};
    for (StartupNode* row : rows)
        row->startup();
}

// --- "CONTOUR" ------------------------------------------------------------------------------

PRTSubpatcher_12555::~PRTSubpatcher_12555() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12555::initialize()
{
    resetTimes();
    initializeChild(mute32, 0);
    for (Index v = 0; v < kNumPannerVoices; ++v) {
        initializeChild(vpab[v], 0);
        // Voice numbers count from 1 while the array counts from 0: vpab[0] is voice 1. The early
        // voices below follow the same rule.
        vpab[v].voiceNumber = std::int64_t(v + 1);
    }
    for (Index v = 0; v < kNumEarlyVoices; ++v) {
        initializeChild(early[v], 0);
        early[v].voiceNumber = std::int64_t(v + 1);
    }
    initializeChild(p_obj_7, 0);
    // The patcher of this node is p_obj_7, not the room itself, so it is attached by hand, after
    // p_obj_7 has been initialised.
    p_obj_7_p_obj_3.setEngineAndPatcher(getEngine(), &p_obj_7);
    p_obj_7_p_obj_3.initialize();
    initializeChild(late, 0);
    PatcherBase::initialize(); // sets `muted`: the room model stays off until "Contour" applies
}

void PRTSubpatcher_12555::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // The room takes the new rate and block size first, then passes the same values and the force
    // flag to its children.
    prepareBase(rate, maxFrames, force);
    mute32.prepareToProcess(rate, maxFrames, force);
    for (auto& voice : vpab)
        voice.prepareToProcess(rate, maxFrames, force);
    for (auto& voice : early)
        voice.prepareToProcess(rate, maxFrames, force);
    p_obj_7.prepareToProcess(rate, maxFrames, force);
    p_obj_7_p_obj_3.prepareToProcess(rate, maxFrames, force);
    late.prepareToProcess(rate, maxFrames, force);
}

void PRTSubpatcher_12555::process(const SampleValue* const*, Index, SampleValue* const* outputs, Index numOutputs,
                                  Index frames)
{
    beginProcess(frames);
    writeSilence(outputs, numOutputs, kNumOutputs, frames, dummyBuffer);
    endProcess();
}

} // namespace PRT::patch
