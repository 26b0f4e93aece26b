/*
 * Two delay voices run side by side on state kept in `voices`. Clock ticks and new bases draw a
 * target in ms, a ramp glides towards it, and process() turns the glide into samples, reads each
 * voice's line with it, then low-passes and mixes the result. process() takes the cheapest of four
 * routes that the ramps, monitors and lines allow, from reading the rings directly to filling
 * whole arrays of delay times. Messages and events stamp the time before they act, since draws and
 * clocks count from it. prepareToProcess() has to come before process(), as it readies the lines
 * and the shared fade table.
 */
#include "output/ModulatedDelay.h"

#include "dsp/OnePoleFours.h"
#include "dsp/ScaledSums.h"

#include <cmath>

namespace PRT::patch {

namespace {

// The ids must differ from each other and from kStartupEvent: processClockEvent() tells the voices
// apart by id alone, and setToggle() and tick() flush one voice's pending events by it.
constexpr ClockIndex kDrawClocks[ModulatedDelay::kNumVoices] = {-1987572531, 1935387534};
const char* const kLineNames[ModulatedDelay::kNumVoices] = {"delaytilde_25_del_bufferobj",
                                                             "delaytilde_26_del_bufferobj"};
const char* const kToggles[ModulatedDelay::kNumVoices] = {"POST/EXT/del/toggle_obj-17", "POST/EXT/del/toggle_obj-33"};
const char* const kBaseBoxes[ModulatedDelay::kNumVoices] = {"POST/EXT/del/number_obj-13",
                                                             "POST/EXT/del/number_obj-37"};
const char* const kMonitors[ModulatedDelay::kNumVoices] = {"POST/EXT/del/number~_obj-22",
                                                            "POST/EXT/del/number~_obj-29"};
constexpr const char* kLoadmess = "POST/EXT/del/loadmess_obj-26";

constexpr MessageTag kTagValin = StringHasher::hash32("valin");
constexpr MessageTag kTagFormat = StringHasher::hash32("format");
constexpr MessageTag kTagMode = StringHasher::hash32("mode");
constexpr MessageTag kTagSig = StringHasher::hash32("sig");
constexpr MessageTag kTagStartupBang = StringHasher::hash32("startupbang");

// The voice whose object has this id among `names`, or kNumVoices.
Index voiceOf(MessageTag objectId, const char* const (&names)[ModulatedDelay::kNumVoices])
{
    for (Index v = 0; v < ModulatedDelay::kNumVoices; ++v)
        if (StringHasher::hash32(names[v]) == objectId)
            return v;
    // One past the last voice, so callers compare with kNumVoices before they index.
    return ModulatedDelay::kNumVoices;
}

// Equal-power gains (dry, wet) of a mix position; outside [0, 1] (and NaN) one side alone.
void mixGains(double x, double& dry, double& wet)
{
    // The squares of the two gains add up to 1: x = 0.25 gives dry 0.866 and wet 0.5.
    if (x >= 0 && x <= 1) {
        dry = std::sqrt(1 - x);
        wet = std::sqrt(x);
    } else if (x > 1) {
        dry = 0;
        wet = 1;
    } else {
        // Negative positions end here, and so does NaN, which fails both comparisons above: the
        // input passes undelayed.
        dry = 1;
        wet = 0;
    }
}

} // namespace

ModulatedDelay::ModulatedDelay()
{
    // The clock ids are set once here because initialize() resets the rest of a voice but leaves
    // its clock alone.
    for (Index v = 0; v < kNumVoices; ++v)
        voices[v].clock = kDrawClocks[v];
}

ModulatedDelay::~ModulatedDelay()
{
    freeSignal(_time);
    freeSignal(_time2);
    freeSignal(_wet);
    freeSignal(_wet2);
}

void ModulatedDelay::initialize()
{
    resetTimes();
    for (Index v = 0; v < kNumVoices; ++v) {
        Voice& voice = voices[v];
        voice.toggle = 0;
        // Unseeded until initializeObjects() seeds it from the shared generator.
        voice.random = RandomGenerator{};
        voice.range = 1;
        voice.baseBox = NumberBox{};
        // With no base set yet, a draw lands between 0.75 and 1.25 ms, although the glide itself
        // starts from kInitialDelayMs.
        voice.base = 1;
        voice.target.reset(kInitialDelayMs);
        // 0 selects the monitor's own ramp; initializeObjects() switches to pass-through
        // afterwards.
        voice.monitorMode = 0;
        voice.monitorSetValue = voice.monitorRampTime = voice.monitorRampLength = 0;
        voice.monitorCurrent = voice.monitorRemaining = voice.monitorIncrement = voice.monitorLastSeen = 0;
        voice.line.declare(kLineNames[v], DataRefIndex(v));
        voice.line.writePosition = voice.line.previousPosition = 0;
        voice.line.lastDelay = -1;
        voice.line.rampCounter = 0;
        voice.lowPass = OnePole{};
        voice.mix = 0;
    }
    // The non-zero item makes startupMessage() turn both draw clocks on.
    loadmess_obj_26 = list{1};
    seedOffset = 0;
    PatcherBase::initialize();
}

void ModulatedDelay::initializeObjects()
{
    for (Voice& voice : voices) { // voice 1, then voice 2
        // Room for 50 ms, the same span as kMaximumDelayMs: 2400 samples at 48000 Hz.
        voice.line.storage.sizeFor(sampleRate * 0.05);
        voice.monitorMode = 1;
        voice.baseBox.format = NumberBox::kFractional;
        voice.random.seedFromGlobal(seedOffset);
    }
}

void ModulatedDelay::allocateDataRefs()
{
    for (Index v = 0; v < kNumVoices; ++v)
        voices[v].line.allocate(*this, DataRefIndex(v));
}

void ModulatedDelay::startup()
{
    stampNow(*this);
    // The start-up message arrives later as a clock event, through processClockEvent(), and not
    // within this call.
    scheduleStartup(*this, kStartupEvent);
}

DataRef* ModulatedDelay::getDataRef(DataRefIndex index)
{
    // Index 0 is voice 1's line and 1 is voice 2's, as in allocateDataRefs(); other indices give
    // null.
    return index >= 0 && Index(index) < kNumVoices ? &voices[Index(index)].line.storage.bufferobj : nullptr;
}

void ModulatedDelay::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool setUp = prepareBase(rate, maxFrames, force, _time, _time2, _wet, _wet2);
    // With nothing new to set up, the lines and filters keep their contents, so a repeated call
    // does not interrupt the sound. isSetUp makes sure the first call goes through in any case.
    if (!setUp && isSetUp)
        return;
    for (Index v = 0; v < kNumVoices; ++v) {
        Voice& voice = voices[v];
        // Converted again for each new rate: 10 ms is 480 samples at 48000 Hz.
        voice.monitorRampLength = voice.monitorRampTime * rate * 0.001;
        voice.monitorLastSeen = 0;
        voice.line.setUp(rate, kMaximumDelayMs, kCrossfadeMs, *this, DataRefIndex(v));
        voice.lowPass.clear();
    }
    // Both lines were set up with the same rate and crossfade time, so voice 1's length serves for
    // both. This has to follow the setUp() calls above.
    fades.build(double(voices[0].line.rampLength));
    isSetUp = true;
}

// In ramp mode the glide's values are overwritten, so the voice's delay follows the value set by
// message and no longer the draws.
void ModulatedDelay::runMonitor(Voice& v, double* times, Index n)
{
    if (v.monitorMode != 0)
        return; // pass-through
    // At least one sample, which keeps the division below defined; a ramp time of 0 thus reaches
    // the new value in one step.
    const double length = v.monitorRampLength > 1 ? v.monitorRampLength : 1.0;
    for (Index i = 0; i < n; ++i) {
        const double set = v.monitorSetValue;
        // A ramp starts only when the set value has changed since the last sample and is not
        // already reached. From 0 to 20 over 4 samples the increment is 5, giving 5, 10, 15, 20.
        if (set != v.monitorLastSeen && set != v.monitorCurrent) {
            v.monitorRemaining = length;
            v.monitorIncrement = (set - v.monitorCurrent) / length;
        }
        v.monitorLastSeen = set;
        if (v.monitorRemaining > 0) {
            v.monitorCurrent += v.monitorIncrement;
            v.monitorRemaining -= 1;
        } else {
            // Lands on the exact value, dropping any rounding error the added increments left.
            v.monitorCurrent = set;
        }
        times[i] = v.monitorCurrent;
    }
}

void ModulatedDelay::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                             Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* in[kNumVoices] = {inputOrZero(inputs, numInputs, 0), inputOrZero(inputs, numInputs, 1)};
    SampleValue* out[kNumVoices] = {outputOrScratch(outputs, numOutputs, 0), outputOrScratch(outputs, numOutputs, 1)};
    const double counter = double(samplesProcessed);
    SampleValue* wet[kNumVoices] = {_wet, _wet2};
    SampleValue* time[kNumVoices] = {_time, _time2};
    // The two glides side by side; then voice 1 completely, then voice 2. Where both monitors
    // pass the glides through, the glides turn from ms into samples as they are filled.
    const bool passThrough = voices[0].monitorMode != 0 && voices[1].monitorMode != 0;
    // At rest no target is pending on either ramp, so one delay per voice holds for the whole
    // block.
    const bool atRest = passThrough && voices[0].target.pending() == 0 && voices[1].target.pending() == 0;
    // The mix is read once per block, so a change steps at a block boundary.
    double gd[kNumVoices], gw[kNumVoices];
    for (Index v = 0; v < kNumVoices; ++v)
        mixGains(voices[v].mix, gd[v], gw[v]);
    RingTap taps[kNumVoices];
    // 20 ms at 48000 Hz gives 960 samples. The filled routes are handed the same two factors in
    // the same order; keep the grouping so that the routes stay comparable.
    const auto delayOf = [&](Index v) { return (voices[v].target.value * sampleRate) * 0.001; };
    if (atRest && readAheadPath && voices[0].line.readsAhead(delayOf(0), in[0], n, taps[0]) &&
        voices[1].line.readsAhead(delayOf(1), in[1], n, taps[1])) {
        // Both lines read only what was written before the block: the low-passes read them
        // directly and write the block's input behind them, in one pass.
        processOnePoleFoursPairFromRingsIntoSums(voices[0].lowPass, taps[0], in[1], gd[0], gw[0], out[1],
                                                 voices[1].lowPass, taps[1], in[0], gd[1], gw[1], out[0], n,
                                                 sampleRate);
        // The pass wrote the input into the rings itself, so the lines are told of those n samples
        // only once it is done.
        for (Voice& voice : voices)
            voice.line.wroteAhead(n);
        ++readAheadBlocks;
        endProcess();
        return;
    }
    // Set by restsOrGlidesThrough(), and used below only for a ramp that is still moving.
    double steps[kNumVoices];
    if (passThrough && readAheadPath && !atRest && voices[0].target.restsOrGlidesThrough(n, counter, steps[0]) &&
        voices[1].target.restsOrGlidesThrough(n, counter, steps[1])) {
        // Each ramp rests or glides through the block: a line crossfading through it reads none of
        // its delay times, one whose crossfade ends within it only the time where the next one
        // starts. The times are worked out where read, and the glides only move on.
        for (Index v = 0; v < kNumVoices; ++v) {
            Voice& voice = voices[v];
            if (voice.line.fadesThrough(n)) {
                // The last delay merely fills the argument, since a line that fades through the
                // block reads no delay time.
                voice.line.processModulated(in[v], voice.line.lastDelay, wet[v], n, &fades);
            } else {
                ++unfilledTurns;
                if (voice.target.pending() == 0)
                    voice.line.processModulated(in[v], delayOf(v), wet[v], n, &fades);
                else
                    voice.line.processGliding(in[v], voice.target.value, steps[v], sampleRate, 0.001, wet[v], n,
                                              &fades);
            }
        }
        // The ramps move on only after the lines have run: processGliding() needs the value at the
        // block's start, and skipping first would put the delay a block ahead.
        CrossfadeRamp::skipPair(voices[0].target, voices[1].target, n, counter);
        ++unfilledBlocks;
    } else if (atRest) {
        // Both at rest: each line reads one delay for the whole block, the value a fill would
        // repeat.
        for (Index v = 0; v < kNumVoices; ++v)
            voices[v].line.processModulated(in[v], delayOf(v), wet[v], n, &fades);
    } else {
        if (passThrough)
            CrossfadeRamp::fillPairScaled(voices[0].target, time[0], voices[1].target, time[1], n, counter,
                                          sampleRate, 0.001);
        else
            CrossfadeRamp::fillPair(voices[0].target, time[0], voices[1].target, time[1], n, counter);
        for (Index v = 0; v < kNumVoices; ++v) {
            Voice& voice = voices[v];
            // The monitor works in ms, so the scaling must follow it. If just one voice is in ramp
            // mode, both glides were filled in ms and both are converted here.
            if (!passThrough) {
                runMonitor(voice, time[v], n);
                scaleTwice(time[v], sampleRate, 0.001, n); // ms to samples
            }
            voice.line.processModulated(in[v], time[v], wet[v], n, &fades);
        }
    }
    // The voices' low-passes side by side, four samples at a time, each mixed with its output
    // channel's input as it goes: voice 1 delays the left input into the right output, voice 2
    // the right into the left.
    processOnePoleFoursPairIntoSums(voices[0].lowPass, wet[0], in[1], gd[0], gw[0], out[1], voices[1].lowPass,
                                    wet[1], in[0], gd[1], gw[1], out[0], n, sampleRate);
    endProcess();
}

// --- settings ---------------------------------------------------------------------------------

void ModulatedDelay::setBase(Index v, double value)
{
    Voice& voice = voices[v];
    voice.baseBox.set(value);
    // Going from base 20 to 40, this draw still lands between 15 and 25 ms; the next one, from the
    // clock, lands between 30 and 50, the upper end being kMaximumDelayMs.
    draw(v); // still with the base in force before this value
    // Taken from the box and not from the argument, so the base is whatever number the box holds
    // after set().
    voice.base = voice.baseBox.value;
}

void ModulatedDelay::setDelayBase(double ms)
{
    for (Index v = 0; v < kNumVoices; ++v)
        setBase(v, ms);
}

void ModulatedDelay::setMix(double x)
{
    for (Voice& voice : voices)
        voice.mix = x;
}

void ModulatedDelay::setCutoff(double hz)
{
    for (Voice& voice : voices)
        voice.lowPass.cutoff = hz;
}

// Folds the random number about 1 and maps it to a factor of the base. With base 20 and range 1, r
// = 0 gives 15 ms, 0.5 gives 20 and 1 gives 25. The glide starts at this object's present time, so
// callers must have stamped it.
void ModulatedDelay::draw(Index v)
{
    Voice& voice = voices[v];
    const double u = xoshiroDraw(voice.random.state);
    const double r = std::fabs(u - 1) * voice.range;
    const double f = 0.75 + (1.25 - 0.75) * r;
    voice.target.setTargetNow(f * voice.base, *this);
}

// --- clocks -----------------------------------------------------------------------------------

void ModulatedDelay::setToggle(Index v, double value)
{
    Voice& voice = voices[v];
    // Stored even when there is no engine, in which case no clock is started.
    voice.toggle = value != 0 ? 1 : 0;
    EngineInterface* engine = getEngine();
    if (!engine)
        return;
    // Dropping the pending tick first keeps one chain of ticks per voice, however often the toggle
    // is switched on.
    engine->flushClockEvents(static_cast<PatcherEventTarget*>(this), voice.clock, false);
    // Due at the present time, so the first draw comes at once and not after a full interval.
    if (voice.toggle != 0)
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), voice.clock, patcherTime);
}

// Each tick schedules the next, so the chain lasts as long as the toggle is on.
void ModulatedDelay::tick(Index v)
{
    draw(v);
    EngineInterface* engine = getEngine();
    if (!engine)
        return;
    const Voice& voice = voices[v];
    engine->flushClockEvents(static_cast<PatcherEventTarget*>(this), voice.clock, false);
    // Counted from the event's own time, which processClockEvent() stamped, so block sizes add no
    // drift: a tick at 5000 ms puts the next at 7000.
    if (voice.toggle != 0)
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), voice.clock, patcherTime + kDrawIntervalMs);
}

void ModulatedDelay::startupMessage()
{
    const double k = loadmess_obj_26[0] != 0 ? 1 : 0;
    setToggle(1, k); // voice 2 first
    setToggle(0, k);
}

void ModulatedDelay::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    // Must come first: the draw's glide and the next tick are both timed from it.
    updateTime(time);
    if (index == kStartupEvent) {
        startupMessage();
        return;
    }
    for (Index v = 0; v < kNumVoices; ++v)
        if (index == voices[v].clock)
            tick(v);
}

// --- messages ---------------------------------------------------------------------------------

void ModulatedDelay::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    if (tag == kTagValin) {
        // The box names are tried before the toggles; an id found in neither is ignored.
        if (const Index v = voiceOf(objectId, kBaseBoxes); v < kNumVoices)
            setBase(v, value);
        else if (const Index t = voiceOf(objectId, kToggles); t < kNumVoices)
            setToggle(t, value);
    } else if (tag == kTagFormat) {
        if (const Index v = voiceOf(objectId, kBaseBoxes); v < kNumVoices)
            voices[v].baseBox.setFormat(value);
    } else if (tag == kTagMode) {
        if (const Index v = voiceOf(objectId, kMonitors); v < kNumVoices) {
            // Message values and flag run opposite ways: 1 selects the ramp (flag 0), 2 the
            // pass-through (flag 1). Other values change nothing.
            if (value == 1)
                voices[v].monitorMode = 0;
            else if (value == 2)
                voices[v].monitorMode = 1;
        }
    } else if (tag == kTagSig) {
        // Heard only in ramp mode; in pass-through runMonitor() returns before it reads this.
        if (const Index v = voiceOf(objectId, kMonitors); v < kNumVoices)
            voices[v].monitorSetValue = value;
    }
}

void ModulatedDelay::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    if (tag == kTagSig)
        if (const Index v = voiceOf(objectId, kMonitors); v < kNumVoices)
            voices[v].monitorSetValue = values[0]; // an empty list reads 0 (and says so once)
}

void ModulatedDelay::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    // Repeats the start-up: with a non-zero item both clocks restart and each voice draws again at
    // once.
    if (tag == kTagStartupBang && objectId == StringHasher::hash32(kLoadmess))
        startupMessage();
}

void ModulatedDelay::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    // A line without a buffer has nothing to reread and is skipped.
    if (index >= 0 && Index(index) < kNumVoices && voices[Index(index)].line.storage.buffer)
        voices[Index(index)].line.reread();
}

ConstCharPointer ModulatedDelay::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"assign",      "mode",        "setup",       "valin",       "format",
                                        "sig",         "dizorez",     kMonitors[0],  kMonitors[1],  kBaseBoxes[0],
                                        kBaseBoxes[1], kLoadmess,     kToggles[0],   kToggles[1],   "valout",
                                        "startupbang"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
