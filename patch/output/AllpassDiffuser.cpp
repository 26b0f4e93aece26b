#include "output/AllpassDiffuser.h"

#include "dsp/DelayRings.h"
#include "output/DiffuserPass.h"
#include "output/DiffuserSteps.h"
#include "dsp/OnePoleFours.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PRT::patch {

namespace {

const char* const kLineNames[AllpassDiffuser::kNumLines] = {
    "allpass_tilde_01_feedForward_bufferobj", "allpass_tilde_01_feedBack_bufferobj",
    "allpass_tilde_02_feedForward_bufferobj", "allpass_tilde_02_feedBack_bufferobj",
    "allpass_tilde_03_feedForward_bufferobj", "allpass_tilde_03_feedBack_bufferobj",
    "allpass_tilde_04_feedForward_bufferobj", "allpass_tilde_04_feedBack_bufferobj",
    "allpass_tilde_05_feedForward_bufferobj", "allpass_tilde_05_feedBack_bufferobj",
    "allpass_tilde_06_feedForward_bufferobj", "allpass_tilde_06_feedBack_bufferobj",
    "allpass_tilde_07_feedForward_bufferobj", "allpass_tilde_07_feedBack_bufferobj",
    "allpass_tilde_08_feedForward_bufferobj", "allpass_tilde_08_feedBack_bufferobj"};

// Rate boxes of modulators A to D.
const char* const kRateBoxes[AllpassDiffuser::kNumModulators] = {
    "POST/EXT/Blur~/number_obj-35", "POST/EXT/Blur~/number_obj-57", "POST/EXT/Blur~/number_obj-67",
    "POST/EXT/Blur~/number_obj-75"};
constexpr const char* kToggle = "POST/EXT/Blur~/toggle_obj-44";
constexpr const char* kLoadbang = "POST/EXT/Blur~/loadbang_obj-47";

constexpr MessageTag kTagValin = StringHasher::hash32("valin");
constexpr MessageTag kTagFormat = StringHasher::hash32("format");
constexpr MessageTag kTagStartupBang = StringHasher::hash32("startupbang");

// A stage's shortest and longest delay (samples, before the limits) at `rate`, its modulator
// anywhere within [-1.001, 1.001] (a cosine, and the pass's rotated cosines with room to spare).
struct DelayBounds {
    double shortest, longest;
};
DelayBounds boundsOf(const diffuser::StageForm& f, double rate)
{
    using diffuser::modulatedTime;
    using diffuser::TimeForm;
    if (f.form == TimeForm::Plus)
        return {modulatedTime<TimeForm::Plus>(-1.001, f.base, rate, 0.001, 1.0),
                modulatedTime<TimeForm::Plus>(1.001, f.base, rate, 0.001, 1.0)};
    if (f.form == TimeForm::MinusFromOne)
        return {modulatedTime<TimeForm::MinusFromOne>(1.001, f.base, rate, 0.001, 1.0),
                modulatedTime<TimeForm::MinusFromOne>(-1.001, f.base, rate, 0.001, 1.0)};
    return {f.base * rate * 0.001, f.base * rate * 0.001};
}

// The rings' limit on a delay: the line's maximum, within the part the network works in less the
// group of four it reads ahead of its writes (the part being chosen for the network's delays, no
// delay reaches it there).
double ringLimit(const AllpassDiffuser::Line& line)
{
    return std::min(double(line.storage.length), double(line.workMask + 1) - 4);
}

Index rateBoxOf(MessageTag objectId)
{
    for (Index k = 0; k < AllpassDiffuser::kNumModulators; ++k)
        if (StringHasher::hash32(kRateBoxes[k]) == objectId)
            return k;
    return AllpassDiffuser::kNumModulators;
}

} // namespace

AllpassDiffuser::~AllpassDiffuser()
{
    for (SampleValue*& m : _mod)
        freeSignal(m);
    for (SampleValue* s : {_stageA, _stageB, _timeA, _timeB, _left, _right})
        freeSignal(s);
}

Index AllpassDiffuser::firstLineOf(Index stage)
{
    // Stages 1 to 8 own the data references 2, 0, 10, 8, 6, 4, 14, 12 and the one after each.
    static constexpr Index kFirst[kNumStages] = {2, 0, 10, 8, 6, 4, 14, 12};
    return stage >= 1 && stage <= kNumStages ? kFirst[stage - 1] : 0;
}

void AllpassDiffuser::initialize()
{
    resetTimes();
    for (Index k = 0; k < kNumLines; ++k) {
        lines[k].storage.declare(kLineNames[k], DataRefIndex(k));
        lines[k].readPosition = lines[k].writePosition = 0;
    }
    for (ModulatorState& m : modulators)
        m = ModulatorState{}; // the generators are seeded afterwards (initializeObjects)
    for (OnePole& f : lowPasses)
        f = OnePole{};
    toggle_obj_44 = 0;
    seedOffset = 0;
    _fit.known = false;
    PatcherBase::initialize();
}

void AllpassDiffuser::initializeObjects()
{
    for (ModulatorState& m : modulators)
        m.box.format = NumberBox::kFractional;
    for (ModulatorState& m : modulators) // A, B, C, D
        m.random.seedFromGlobal(seedOffset);
    for (Line& line : lines)
        line.storage.sizeFixed(kMaximumDelay, kLineFrames - 1, kLineFrames);
    _fit.known = false;
}

void AllpassDiffuser::allocateDataRefs()
{
    _fit.known = false;
    for (Index k = 0; k < kNumLines; ++k) {
        lines[k].storage.allocateAndAnnounce(*this, DataRefIndex(k));
        setWorkMask(lines[k]);
    }
}

std::uint64_t AllpassDiffuser::workingFrames(double rate, double maximum)
{
    constexpr std::uint64_t kMostFrames = std::uint64_t(1) << 30;
    double longest = 0;
    for (const diffuser::StageForm& f : diffuser::kStages) {
        const double d = boundsOf(f, rate).longest;
        if (!(d <= maximum)) // the reads may reach the maximum (or the rate is not a number)
            return kMostFrames;
        longest = std::max(longest, d);
    }
    std::uint64_t frames = kLeastWorkingFrames;
    while (double(frames) < longest + 8 && frames < kMostFrames)
        frames *= 2;
    return frames;
}

void AllpassDiffuser::setWorkMask(Line& line) const
{
    const DelayLine& s = line.storage;
    const std::uint64_t frames = s.buffer ? s.buffer->getSize() : 0;
    const std::uint64_t part = workingFrames(sampleRate, double(s.length));
    const bool powerOfTwo = frames != 0 && (frames & (frames - 1)) == 0;
    line.workMask = workingPart && powerOfTwo && frames == s.mask + 1 && part < frames ? part - 1 : s.mask;
}

void AllpassDiffuser::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kStartupEvent);
}

DataRef* AllpassDiffuser::getDataRef(DataRefIndex index)
{
    return index >= 0 && Index(index) < kNumLines ? &lines[Index(index)].storage.bufferobj : nullptr;
}

void AllpassDiffuser::rebuildLine(Index k)
{
    _fit.known = false;
    Line& line = lines[k];
    DelayLine& s = line.storage;
    s.bufferobj.requestSize(kLineFrames * sizeof(double));
    s.buffer->requestChannelsWhenPossible(1);
    if (s.buffer->getChannels() == 0)
        s.buffer = s.buffer->allocateIfNeeded();
    s.buffer = s.buffer->setSize(kLineFrames);
    s.length = kMaximumDelay;
    const std::uint64_t frames = s.buffer->getSize();
    s.mask = frames > 0 ? frames - 1 : 0;
    if (EngineInterface* engine = getEngine())
        engine->sendDataRefUpdated(DataRefIndex(k));
    if (double* samples = s.buffer->getSamples())
        std::fill_n(samples, frames, 0.0);
    if (line.readPosition >= kMaximumDelay || line.writePosition >= kMaximumDelay)
        line.readPosition = line.writePosition = 0;
    setWorkMask(line);
}

void AllpassDiffuser::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool setUp = prepareBase(rate, maxFrames, force, _mod[0], _mod[1], _mod[2], _mod[3], _stageA, _stageB,
                                   _timeA, _timeB, _left, _right);
    if (!setUp && isSetUp)
        return;
    for (ModulatorState& m : modulators)
        m.perHertz = rate > 0 ? 1.0 / rate : 0.0; // the phase carries on
    for (Index k = 0; k < kNumLines; ++k)
        rebuildLine(k);
    for (OnePole& f : lowPasses)
        f.clear();
    isSetUp = true;
}

void AllpassDiffuser::setCutoff(double hz)
{
    for (OnePole& f : lowPasses)
        f.cutoff = hz;
}

namespace {

using vec::v4d;

// The modulators' cosines, the four side by side in the lanes of one vector (see runModulators).
PRT_VECTOR_CLONES
void runCosines(double* phase, const double* step, double* const* out, Index n)
{
    constexpr Index K = AllpassDiffuser::kNumModulators;
    // `turns` takes the lane work (wraps, fresh pairs, the fours); the samples turn `run`, a copy
    // no lane of which is indexed by a variable, so the loop keeps it in registers (else its
    // pairs would go through memory at every sample).
    diffuser::CosineTurns turns(phase, step);
    diffuser::CosineTurns run = turns;
    v4d& p = turns.p;
    const v4d zero = {0.0, 0.0, 0.0, 0.0};
    const v4d one = {1.0, 1.0, 1.0, 1.0};
    // Where no phase can leave [0, 1] within the block, the wrap tests are left out.
    const bool mayWrap = turns.mayWrap(n);
    double* const out0 = out[0];
    double* const out1 = out[1];
    double* const out2 = out[2];
    double* const out3 = out[3];
    // The cosines after the wrap tests (where a phase may wrap) and the block's first pair; inlined,
    // and by reference, so that the vector never crosses a call between instruction sets.
    const auto sample = [&](Index i, v4d& now) __attribute__((always_inline)) {
        const auto wrap = (run.p < zero) | (run.p > one);
        if (i == 0 || (mayWrap && (wrap[0] | wrap[1] | wrap[2] | wrap[3]))) {
            // Rare: a phase wrapped (or the block starts); its pair is computed afresh.
            turns = run;
            for (Index k = 0; k < K; ++k) {
                bool fresh = i == 0;
                if (p[k] < 0) {
                    p[k] = p[k] + 1;
                    fresh = true;
                }
                if (p[k] > 1) {
                    p[k] = p[k] - 1;
                    fresh = true;
                }
                if (fresh)
                    turns.fresh(k);
            }
            run = turns;
        }
        run.turn(now);
    };
    Index i = 0;
    if (n > 0) {
        v4d first;
        sample(0, first);
        out0[0] = first[0];
        out1[0] = first[1];
        out2[0] = first[2];
        out3[0] = first[3];
        i = 1;
    }
    if (!mayWrap && i + 4 <= n) {
        // Four samples at a time, each modulator's in one vector, so that its signal is written
        // whole; then back to one sample at a time for the rest.
        turns = run;
        diffuser::ModulatorFours four[K];
        for (Index k = 0; k < K; ++k)
            four[k] = diffuser::ModulatorFours(turns, k);
        for (; i + 4 <= n; i += 4) {
            v4d now;
            four[0].turn(now);
            vec::store(out0 + i, now);
            four[1].turn(now);
            vec::store(out1 + i, now);
            four[2].turn(now);
            vec::store(out2 + i, now);
            four[3].turn(now);
            vec::store(out3 + i, now);
            turns.stepPhasesFour();
        }
        for (Index k = 0; k < K; ++k)
            four[k].into(turns, k);
        run = turns;
    }
    for (; i < n; ++i) {
        v4d now;
        sample(i, now);
        out0[i] = now[0];
        out1[i] = now[1];
        out2[i] = now[2];
        out3[i] = now[3];
    }
    vec::store(phase, run.p);
}

using diffuser::limitedTime;
using diffuser::TimeForm;

// Delay times in samples, (ms x rate) x 0.001 limited to [0, limit] (a NaN to 0); returns the
// shortest, which spares the stage's pass a search for it.
template <TimeForm form>
PRT_VECTOR_INLINE double modulatedTimes(double* delays, const double* mod, double base, double rate, double limit,
                                        Index n)
{
    // Inlined: a vector returned across a call would depend on the caller's instruction set.
    const auto time = [](auto m, auto b, auto r, auto thousandth, auto one) __attribute__((always_inline)) {
        return diffuser::modulatedTime<form>(m, b, r, thousandth, one);
    };
    v4d vbase, vrate, vthousandth, vlimit, vzero, vone;
    vec::splat(vbase, base);
    vec::splat(vrate, rate);
    vec::splat(vthousandth, 0.001);
    vec::splat(vlimit, limit);
    vec::splat(vzero, 0.0);
    vec::splat(vone, 1.0);
    v4d least = vlimit;
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d m;
        vec::load(m, mod + i);
        const v4d d = limitedTime(time(m, vbase, vrate, vthousandth, vone), vlimit, vzero);
        vec::store(delays + i, d);
        least = d < least ? d : least;
    }
    double shortest = std::min(std::min(least[0], least[1]), std::min(least[2], least[3]));
    for (; i < n; ++i) {
        delays[i] = limitedTime(time(mod[i], base, rate, 0.001, 1.0), limit, 0.0);
        shortest = std::min(shortest, delays[i]);
    }
    return shortest;
}

PRT_VECTOR_CLONES
double delayTimes(double* delays, const double* mod, double base, TimeForm form, double rate, double limit, Index n)
{
    switch (form) {
    case TimeForm::Plus:
        return modulatedTimes<TimeForm::Plus>(delays, mod, base, rate, limit, n);
    case TimeForm::MinusFromOne:
        return modulatedTimes<TimeForm::MinusFromOne>(delays, mod, base, rate, limit, n);
    case TimeForm::Fixed:
        break;
    }
    const double d = limitedTime(base * rate * 0.001, limit, 0.0);
    std::fill_n(delays, n, d);
    return d;
}

} // namespace

void AllpassDiffuser::runModulators(Index n)
{
    // cos(6.28 p) by rotation: the angle grows by a constant step within a block, so each sample
    // turns the previous (cos, sin) pair by it. The pair is computed afresh at the block's start
    // and after every wrap of the phase; the rotation's rounding stays near 1e-13 over a block.
    // The four modulators run side by side: four independent rotations per sample instead of one
    // long chain of dependent ones.
    double p[kNumModulators], step[kNumModulators];
    for (Index k = 0; k < kNumModulators; ++k) {
        p[k] = modulators[k].phase;
        step[k] = modulators[k].rate * modulators[k].perHertz;
    }
    runCosines(p, step, _mod.data(), n);
    for (Index k = 0; k < kNumModulators; ++k)
        modulators[k].phase = p[k];
}

void AllpassDiffuser::runStage(Index stage, const double* in, const StageTimes& times, double gain, double* out,
                               Index n, const StageLowPasses* lowPasses)
{
    const double* const delays = times.delays;
    Line& ff = lines[firstLineOf(stage)];
    Line& fb = lines[firstLineOf(stage) + 1];
    double* const ffSamples = ff.storage.buffer ? ff.storage.buffer->getSamples() : nullptr;
    double* const fbSamples = fb.storage.buffer ? fb.storage.buffer->getSamples() : nullptr;
    const std::uint64_t ffFrames = ffSamples ? ff.storage.buffer->getSize() : 0;
    const std::uint64_t fbFrames = fbSamples ? fb.storage.buffer->getSize() : 0;
    // One interpolated read of a line `d` samples back (limited to the line's maximum, and to one
    // sample once anything was written).
    const auto read = [](const Line& line, const double* samples, std::uint64_t frames, double d) {
        if (frames == 0)
            return 0.0;
        const double maximum = double(line.storage.length);
        const double minimum = line.readPosition != line.writePosition ? 1.0 : 0.0;
        const double D = d > maximum ? maximum : (d >= minimum ? d : minimum);
        // In the working part, r counts from its length as the rings of the whole pass count
        // (the same value as from the line's, rounded on a finer grid).
        const std::uint64_t mask = line.workMask;
        const double r = mask != line.storage.mask ? double((line.readPosition & mask) + mask + 1) - D
                                                   : double(line.readPosition + frames) - D;
        const double j = std::floor(r);
        const std::uint64_t k = std::uint64_t(j);
        const double a = samples[k & mask];
        return a + (r - j) * (samples[(k + 1) & mask] - a);
    };
    const auto advance = [](Line& line, std::uint64_t frames) {
        line.writePosition = line.readPosition;
        line.readPosition = line.readPosition + 1 >= frames ? 0 : line.readPosition + 1;
    };

    Index i = 0;
    // The two lines of a stage move together: once both have memory of one size and have been
    // written, one position, one distance and one fraction serve both reads.
    const bool together = ffFrames != 0 && ffFrames == fbFrames && ff.readPosition == fb.readPosition &&
                          ff.writePosition == fb.writePosition && ff.storage.mask == fb.storage.mask &&
                          ff.workMask == fb.workMask && ff.storage.length == fb.storage.length &&
                          ff.storage.length < ffFrames && ffFrames == ff.storage.mask + 1 &&
                          ffFrames <= (std::uint64_t(1) << 30);
    if (together) {
        // The first sample after a rebuild reads with a minimum of 0; the general path takes it.
        for (; i < n && ff.readPosition == ff.writePosition; ++i) {
            const double d = delays[i];
            const double x = in[i];
            const double fwd = read(ff, ffSamples, ffFrames, d);
            const double back = read(fb, fbSamples, fbFrames, d);
            const double y = (x - back) * (-gain) + fwd;
            ffSamples[ff.readPosition & ff.workMask] = x;
            fbSamples[fb.readPosition & fb.workMask] = y;
            advance(ff, ffFrames);
            advance(fb, fbFrames);
            out[i] = y;
        }
        AllpassRings rings{ffSamples, fbSamples, ff.workMask, ringLimit(ff), ff.readPosition, times.shortest};
        runAllpassRings(rings, in + i, delays + i, gain, out + i, n - i);
        if (i < n) {
            const std::uint64_t position = (ff.readPosition + std::uint64_t(n - i)) & ff.storage.mask;
            ff.readPosition = fb.readPosition = position;
            ff.writePosition = fb.writePosition = (position - 1) & ff.storage.mask;
        }
        i = n;
    }

    for (; i < n; ++i) {
        const double d = delays[i];
        const double x = in[i];
        const double fwd = read(ff, ffSamples, ffFrames, d);
        const double back = read(fb, fbSamples, fbFrames, d);
        const double y = (x - back) * (-gain) + fwd;
        if (ffFrames) {
            ffSamples[ff.readPosition & ff.workMask] = x;
            advance(ff, ffFrames);
        }
        if (fbFrames) {
            fbSamples[fb.readPosition & fb.workMask] = y;
            advance(fb, fbFrames);
        }
        out[i] = y;
    }
    // The low-passes four samples at a time, as the whole-network pass runs them.
    if (lowPasses)
        processOnePoleFoursPair(lowPasses->own, out, lowPasses->ownOut, lowPasses->other, lowPasses->otherIn,
                                lowPasses->otherOut, n, sampleRate);
}

void AllpassDiffuser::workOutFit(double rate)
{
    using diffuser::kStages;
    _fit = PassFit{};
    _fit.known = true;
    _fit.rate = rate;
    // Every line with memory of one power-of-two size, one maximum.
    const Line& line0 = lines[0];
    const std::uint64_t frames = line0.storage.buffer ? line0.storage.buffer->getSize() : 0;
    if (frames == 0 || frames > (std::uint64_t(1) << 30) || frames != line0.storage.mask + 1 ||
        line0.storage.length + 4 > frames)
        return;
    for (const Line& line : lines)
        if (!line.storage.buffer || !line.storage.buffer->getSamples() || line.storage.buffer->getSize() != frames ||
            line.storage.mask != line0.storage.mask || line.workMask != line0.workMask ||
            line.storage.length != line0.storage.length)
            return;
    if (!(rate > 0))
        return;
    // Each stage's delays of the block, bounded by its modulator's extremes: above 4 samples and
    // within both limits, so that neither limit changes any of them.
    const double limit = double(kMaximumDelay);
    const double maximum = ringLimit(line0);
    for (const diffuser::StageForm& f : kStages) {
        const DelayBounds b = boundsOf(f, rate);
        if (!(b.shortest > 4 && b.longest <= limit && b.longest <= maximum))
            return;
    }
    _fit.maximum = maximum;
    for (Index j = 0; j < kNumStages; ++j) {
        const Index first = firstLineOf(kStages[j].stage);
        _fit.stages[j] = {lines[first].storage.buffer->getSamples(), lines[first + 1].storage.buffer->getSamples()};
    }
    _fit.fits = true;
}

bool AllpassDiffuser::runWholePass(const SampleValue* inL, const SampleValue* inR, SampleValue* outL,
                                   SampleValue* outR, Index n)
{
    if (!wholePass || n <= 0)
        return false;
    const double rate = sampleRate;
    if (!(_fit.known && _fit.rate == rate)) {
        workOutFit(rate);
        ++passCounts.fitsWorkedOut;
    }
    if (!_fit.fits)
        return false;
    // Every line at one position, past the first write after a rebuild (whose first sample reads
    // with a minimum of 0).
    const Line& line0 = lines[0];
    if (line0.readPosition == line0.writePosition)
        return false;
    for (const Line& line : lines)
        if (line.readPosition != line0.readPosition || line.writePosition != line0.writePosition)
            return false;
    // Phases and steps small enough that every phase stays finite, so each modulator stays
    // within [-1, 1] up to the rotation's rounding (far below 0.001 over any block).
    DiffuserPass pass;
    for (Index k = 0; k < kNumModulators; ++k) {
        pass.phase[k] = modulators[k].phase;
        pass.step[k] = modulators[k].rate * modulators[k].perHertz;
        if (!(std::fabs(pass.phase[k]) <= 2 && std::fabs(pass.step[k]) <= 1))
            return false;
    }
    const double limit = double(kMaximumDelay);
    const std::uint64_t position = line0.readPosition; // counts to the lines' frames

    pass.mask = std::int32_t(line0.workMask);
    pass.position = std::int32_t(position & line0.workMask);
    pass.maximum = _fit.maximum;
    pass.rate = rate;
    pass.limit = limit;
    pass.stages = _fit.stages;
    for (Index k = 0; k < kNumModulators; ++k)
        pass.mod[k] = _mod[k];
    // Where a phase may wrap within the block, the cosines run first, as stage by stage.
    pass.turning = !diffuser::CosineTurns::mayWrap(pass.phase.data(), pass.step.data(), n);
    if (!pass.turning) {
        runModulators(n);
        ++passCounts.wholeAfterCosines;
    }
    pass.leftLowPass = lowPasses[0].begin(rate);
    pass.rightLowPass = lowPasses[1].begin(rate);
    pass.crossRightLowPass = lowPasses[2].begin(rate);
    pass.crossLeftLowPass = lowPasses[3].begin(rate);
    pass.left = _left;
    pass.right = _right;
    pass.kept = &keptSteps;

    runDiffuserPass(pass, inL, inR, outL, outR, n);
    passCounts.stepsReused += pass.stepsReused;
    passCounts.steadyChunks += pass.steadyChunks;
    passCounts.checkedChunks += pass.checkedChunks;
    passCounts.checkedGroups += pass.checkedGroups;

    for (Line& line : lines) {
        line.readPosition = (position + std::uint64_t(n)) & line.storage.mask;
        line.writePosition = (line.readPosition - 1) & line.storage.mask;
    }
    if (pass.turning)
        for (Index k = 0; k < kNumModulators; ++k)
            modulators[k].phase = pass.phase[k];
    lowPasses[0].end(pass.leftLowPass);
    lowPasses[1].end(pass.rightLowPass);
    lowPasses[2].end(pass.crossRightLowPass);
    lowPasses[3].end(pass.crossLeftLowPass);
    return true;
}

void AllpassDiffuser::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                              Index numOutputs, Index n)
{
    beginProcess(n);
    const auto [inL, inR, outL, outR] = stereoPorts(inputs, numInputs, outputs, numOutputs);
    if (runWholePass(inL, inR, outL, outR, n)) {
        ++passCounts.whole;
        endProcess();
        return;
    }
    ++passCounts.staged;
    runModulators(n);

    // Delay times in samples, limited to the lines (a NaN reads at 0).
    const double rate = sampleRate;
    const double limit = double(kMaximumDelay);
    // Stage kStages[j] from `in` into `out`, its delay times in `times`, with the low-passes.
    const auto run = [&](Index j, const double* in, double* times, double* out,
                         const StageLowPasses* filters = nullptr) {
        const diffuser::StageForm& f = diffuser::kStages[j];
        const double* mod = f.modulator < kNumModulators ? _mod[f.modulator] : nullptr;
        const StageTimes delays{times, delayTimes(times, mod, f.base, f.form, rate, limit, n)};
        runStage(f.stage, in, delays, f.gain, out, n, filters);
    };

    // Left: stages 1 and 2; right: stages 3 and 4. Stage 2's pass also runs the left and right
    // low-passes (on its output and on stage 4's).
    run(0, inL, _timeA, _stageA);  // 1
    run(1, inR, _timeB, _stageB);  // 3
    run(2, _stageB, _timeA, _stageB); // 4
    const StageLowPasses sides{lowPasses[0], _left, lowPasses[1], _stageB, _right};
    run(3, _stageA, _timeB, _stageA, &sides); // 2

    // Cross paths: stage 8's pass runs both cross low-passes. Their outputs go where modulators A
    // and B were, which no stage reads any more.
    double* const crossRight = _mod[A];
    double* const crossLeft = _mod[B];
    run(4, _left, _timeA, _stageA);   // 5
    run(5, _stageA, _timeB, _stageA); // 6
    run(6, _right, _timeA, _stageB);  // 7
    const StageLowPasses cross{lowPasses[3], crossLeft, lowPasses[2], _stageA, crossRight};
    run(7, _stageB, _timeB, _stageB, &cross); // 8
    for (Index i = 0; i < n; ++i)
        outR[i] = _right[i] + diffuser::kCrossLevel * crossRight[i];
    for (Index i = 0; i < n; ++i)
        outL[i] = _left[i] + diffuser::kCrossLevel * crossLeft[i];
    endProcess();
}

// --- the modulation clock --------------------------------------------------------------------

void AllpassDiffuser::setRate(Index modulator, double boxValue)
{
    ModulatorState& m = modulators[modulator];
    m.box.set(boxValue);
    m.rate = m.divisor != 0 ? m.box.value / m.divisor : 0.0;
}

void AllpassDiffuser::drawRates()
{
    for (Index k : {D, C, B, A}) {
        ModulatorState& m = modulators[k];
        const double u = xoshiroDraw(m.random.state);
        setRate(k, std::fabs(u - 1) * m.range);
    }
}

void AllpassDiffuser::restartClock()
{
    EngineInterface* engine = getEngine();
    if (!engine)
        return;
    engine->flushClockEvents(static_cast<PatcherEventTarget*>(this), kModulationClock, false);
    if (toggle_obj_44 != 0)
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), kModulationClock, patcherTime);
}

void AllpassDiffuser::tick()
{
    drawRates();
    EngineInterface* engine = getEngine();
    if (!engine)
        return;
    engine->flushClockEvents(static_cast<PatcherEventTarget*>(this), kModulationClock, false);
    if (toggle_obj_44 != 0)
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), kModulationClock,
                                   patcherTime + kModulationIntervalMs);
}

void AllpassDiffuser::startupMessage()
{
    toggle_obj_44 = toggle_obj_44 == 1 ? 0 : 1;
    restartClock();
}

void AllpassDiffuser::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kModulationClock)
        tick();
    else if (index == kStartupEvent)
        startupMessage();
}

// --- messages ---------------------------------------------------------------------------------

void AllpassDiffuser::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                        ParameterValue value)
{
    updateTime(time);
    const Index box = rateBoxOf(objectId);
    if (tag == kTagValin) {
        if (box < kNumModulators) {
            setRate(box, value);
        } else if (objectId == StringHasher::hash32(kToggle)) {
            toggle_obj_44 = value != 0 ? 1 : 0;
            restartClock();
        }
    } else if (tag == kTagFormat && box < kNumModulators) {
        modulators[box].box.setFormat(value);
    }
}

void AllpassDiffuser::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == kTagStartupBang && objectId == StringHasher::hash32(kLoadbang))
        startupMessage();
}

void AllpassDiffuser::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    _fit.known = false;
    if (index >= 0 && Index(index) < kNumLines && lines[Index(index)].storage.buffer) {
        lines[Index(index)].storage.buffer->reInit();
        setWorkMask(lines[Index(index)]);
    }
}

ConstCharPointer AllpassDiffuser::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"setup",       "valin",       "format",      kLoadbang,
                                        kRateBoxes[0], kRateBoxes[1], kRateBoxes[2], kRateBoxes[3],
                                        kToggle,       "valout",      "startupbang"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
