/*
 * Limits a stereo signal with lookahead. Each channel is DC-blocked, a linked detector reads its
 * level, a delay line holds the signal back, and a gain computer scales the delayed samples before
 * a ramp crossfades them with an equally delayed dry path. process tries runWhole, which does all
 * this in one pass over pairs, and falls back to runGeneral followed by crossfade. Both routes
 * load and store the same Channel state (filter memory, gain state, write positions), so blocks
 * may switch between them. prepareToProcess must have sized the buffers and rebuilt the lines
 * first, and settings may arrive before or after it.
 */
#include "output/LookaheadLimiter.h"

#include "dsp/DelayRings.h"
#include "output/DelayMemory.h"
#include "output/LimiterGain.h"
#include "output/LimiterPairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace PRT::patch {

LookaheadLimiter::~LookaheadLimiter()
{
    // The same eleven signals are handed to prepareBase in prepareToProcess; a signal added there
    // has to be added here as well.
    for (SampleValue* s : {dcL, dcR, delayedL, delayedR, maxLR, detector, rampOut, dryL, dryR, limL, limR})
        freeSignal(s);
}

void LookaheadLimiter::initialize()
{
    resetTimes();
    for (Channel& ch : channels) {
        ch.outputGain = ch.lookahead = ch.threshold = ch.c = ch.c8 = ch.r = ch.link = 0;
        ch.x1 = ch.y1 = 0;
        ch.G = ch.v = ch.u = ch.hold = 0;
        // Equal p and q mark a line nothing has been written to yet; runLines and wholeDelay both
        // test for this.
        ch.p = ch.q = 0;
    }
    lookaheadMs = smoothingMs = releaseMs = 0;
    hasLookahead = hasSmoothing = hasRelease = false;
    ramp.reset(1.0);
    // Makes the next prepareToProcess rebuild the lines even if neither rate nor block size
    // changed.
    linesSetUp = false;
    channels[0].line.declare("gen_01_delay_1_bufferobj", 0);
    channels[1].line.declare("gen_02_delay_1_bufferobj", 1);
    // The dry lines get index -1 and are not reachable through getDataRef, which knows just the
    // two lookahead lines.
    channels[0].dry.declare("lim_dry_left", -1);
    channels[1].dry.declare("lim_dry_right", -1);
    PatcherBase::initialize();
}

void LookaheadLimiter::initializeObjects()
{
    for (Channel& ch : channels) {
        ch.line.sizeFor(sampleRate / 10);
        ch.G = ch.u = ch.v = 0;
    }
}

void LookaheadLimiter::allocateDataRefs()
{
    channels[0].line.allocateAndAnnounce(*this, 0);
    channels[1].line.allocateAndAnnounce(*this, 1);
}

DataRef* LookaheadLimiter::getDataRef(DataRefIndex index)
{
    return index == 0 || index == 1 ? &channels[std::size_t(index)].line.bufferobj : nullptr;
}

void LookaheadLimiter::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    if (index == 0 || index == 1)
        channels[std::size_t(index)].line.buffer->reInit();
}

void LookaheadLimiter::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // Compared before prepareBase, after which sampleRate may already hold the new rate. The
    // negated equality also counts a NaN rate as a change.
    const bool rateChanged = !(rate == sampleRate);
    const bool rebuild = prepareBase(rate, maxFrames, force, dcL, dcR, delayedL, delayedR, maxLR, detector, rampOut, dryL,
                                     dryR, limL, limR) ||
                         !linesSetUp;
    // runWhole lays up to n + 1 ring pairs and then the block's n own pairs into each buffer, so
    // 2n + 1 pairs of two doubles: 258 doubles for 64 frames. The buffers grow but do not shrink.
    for (std::vector<double>* pairs : {&dcPairs, &rawPairs})
        if (pairs->size() < 2 * (2 * std::size_t(maxFrames) + 1))
            pairs->resize(2 * (2 * std::size_t(maxFrames) + 1));
    if (rebuild)
        rebuildLines();
    // The time settings are kept in milliseconds, so a new rate only needs them converted again.
    if (rateChanged)
        convertTimes();
}

void LookaheadLimiter::rebuildLines()
{
    // A tenth of a second, 4800 samples at 48 kHz, is the longest lookahead; longer settings are
    // clamped to the line's length when it is read.
    const double maximum = std::max(std::floor(sampleRate / 10), 2.0);
    for (std::size_t k = 0; k < channels.size(); ++k) {
        Channel& ch = channels[k];
        ch.x1 = ch.y1 = 0;
        rebuildDelayMemory(ch.line, maximum, *this, DataRefIndex(k));
        rebuildDelayMemory(ch.dry, maximum, *this, -1);
        // A position outside the rebuilt line would index past it. Both go back to 0 together,
        // which also marks the line as unwritten.
        if (ch.p >= ch.line.length || ch.q >= ch.line.length)
            ch.p = ch.q = 0;
    }
    linesSetUp = true;
}

void LookaheadLimiter::convertTimes()
{
    const auto samples = [&](double ms) {
        const double s = ms * sampleRate * 0.001;
        // A time of 0 would divide by zero in the exponents below; it counts as sampleRate
        // samples, one second.
        return s == 0 ? sampleRate : s;
    };
    for (Channel& ch : channels) {
        // A time that was never received leaves its coefficient at the 0 that initialize gave it.
        // Lookahead is stored in samples, 1 ms at 48 kHz giving 48, and may be fractional.
        if (hasLookahead)
            ch.lookahead = lookaheadMs * sampleRate * 0.001;
        if (hasSmoothing) {
            ch.c = std::exp(-kLn1000 / samples(smoothingMs));
            // The second smoothing stage's coefficient, worked out here rather than every block.
            const double c8 = std::pow(ch.c, 0.125);
            ch.c8 = std::isfinite(c8) ? c8 : 0.0;
        }
        if (hasRelease) {
            const double e = std::exp(-kLn1000 / samples(releaseMs));
            // r is the reciprocal of the decay factor e. A very short release can underflow e to
            // 0, and the test keeps r from becoming infinite.
            ch.r = e == 0 ? 0 : 1.0 / e;
        }
    }
}

// Takes settings by position: 1 output gain in dB, 2 lookahead, 4 smoothing and 5 release in ms, 3
// threshold in dB, 6 link. Element 0 is not read. A short list changes just the settings it
// reaches, and both channels get the same values. Decibels become factors, so -20 dB gives 0.1.
void LookaheadLimiter::receiveSettings(const list& settings)
{
    const std::uint64_t n = settings.size();
    for (Channel& ch : channels) {
        if (n > 1)
            ch.outputGain = std::pow(10.0, 0.05 * settings[1]);
        if (n > 3)
            ch.threshold = std::pow(10.0, 0.05 * settings[3]);
        if (n > 6)
            ch.link = settings[6];
    }
    if (n > 2) {
        lookaheadMs = settings[2];
        hasLookahead = true;
    }
    if (n > 4) {
        smoothingMs = settings[4];
        hasSmoothing = true;
    }
    if (n > 5) {
        releaseMs = settings[5];
        hasRelease = true;
    }
    convertTimes();
}

void LookaheadLimiter::setRampTarget(double target)
{
    ramp.setTargetNow(target, *this);
}

// The delay in samples, from 1 to the line's length. Channel 0 speaks for both, since
// receiveSettings gives them the same lookahead.
double LookaheadLimiter::delaySamples() const
{
    const Channel& ch = channels[0];
    const double maximum = double(ch.line.length);
    const double lookahead = ch.lookahead > 0 ? ch.lookahead : 0.0; // NaN and below 0: none
    return lookahead > maximum ? maximum : std::max(lookahead, 1.0);
}

bool LookaheadLimiter::runLines(Channel& ch, const double* x, const double* raw, double* limited, double* dryOut,
                                double* gain, double* delayed, Index n)
{
    double* b = ch.line.buffer ? ch.line.buffer->getSamples() : nullptr;
    double* bd = ch.dry.buffer ? ch.dry.buffer->getSamples() : nullptr;
    // Without a ring the channel is silent and its gain output holds the last G. The false return
    // makes runGeneral leave this channel's gain computer alone, so its state survives the block.
    if (!b || !bd || n == 0) {
        std::fill_n(limited, n, 0.0);
        std::fill_n(dryOut, n, 0.0);
        std::fill_n(gain, n, ch.G);
        return false;
    }
    const double maximum = double(ch.line.length);
    const double lookahead = ch.lookahead > 0 ? ch.lookahead : 0.0;
    const std::uint64_t mask = ch.line.mask;

    // The lookahead and the dry path read one fixed distance behind the write position, at least
    // 1 once anything was written (before that, at the lookahead itself).
    const double D = lookahead > maximum ? maximum : lookahead;
    Index first = 0;
    std::uint64_t p = ch.p;
    // Only the first sample ever written uses D unraised, which may be 0. It goes through alone,
    // and the rest of the block follows with the minimum of 1.
    if (p == ch.q) {
        // Each call advances the position it is given, so the dry ring works on a copy; both rings
        // then write the same slots and stay aligned.
        std::uint64_t pd = p;
        runDelayRing(b, mask, p, x, D, delayed, 1);
        runDelayRing(bd, mask, pd, raw, D, dryOut, 1);
        first = 1;
    }
    if (first < n) {
        std::uint64_t pd = p;
        runDelayRing(b, mask, p, x + first, std::max(D, 1.0), delayed + first, n - first);
        runDelayRing(bd, mask, pd, raw + first, std::max(D, 1.0), dryOut + first, n - first);
    }
    ch.p = p;
    // q trails p by one slot, so they differ from now on. The mask wraps the unsigned subtraction:
    // p = 0 gives q = mask.
    ch.q = (p - 1) & mask;
    return true;
}

namespace {

// Both channels' DC blockers (two independent recursions) and detectors over a block, their state
// in locals meanwhile: each detector blends its own magnitude with the maximum of both.
struct DcDetectors {
    LookaheadLimiter::Channel& left;
    LookaheadLimiter::Channel& right;
    const double linkL, linkR;
    double x1L, y1L, x1R, y1R;

    DcDetectors(LookaheadLimiter::Channel& l, LookaheadLimiter::Channel& r)
        : left(l), right(r), linkL(l.link), linkR(r.link), x1L(l.x1), y1L(l.y1), x1R(r.x1), y1R(r.y1)
    {
    }
    // Sample (xL, xR): the DC-blocked pair and the two detector values.
    void step(double xL, double xR, double& yL, double& yR, double& detL, double& detR)
    {
        yL = (xL - x1L) + LookaheadLimiter::kDcPole * y1L;
        yR = (xR - x1R) + LookaheadLimiter::kDcPole * y1R;
        x1L = xL;
        y1L = yL;
        x1R = xR;
        y1R = yR;
        const double aL = std::fabs(yL), aR = std::fabs(yR);
        const double m = std::max(aL, aR);
        // Link 0 leaves each channel its own magnitude, link 1 gives both the larger one. With
        // magnitudes 0.2 left and 0.8 right and a link of 0.5, the left detector reads 0.5 and the
        // right stays at 0.8.
        detR = aR + linkR * (m - aR);
        detL = aL + linkL * (m - aL);
    }
    void finish()
    {
        // The recursion would feed a NaN or infinity back into every later sample, so such a
        // memory restarts at 0 with the next block.
        const auto keep = [](LookaheadLimiter::Channel& ch, double x1, double y1) {
            ch.x1 = std::isfinite(x1) ? x1 : 0.0;
            ch.y1 = std::isfinite(y1) ? y1 : 0.0;
        };
        keep(left, x1L, y1L);
        keep(right, x1R, y1R);
    }
};

// A channel's gain computer as it stands between blocks.
LimiterGain<double> gainOf(const LookaheadLimiter::Channel& ch)
{
    // The values follow the field order of LimiterGain, as does the pair version in runWhole. A
    // negative or NaN lookahead becomes 0.
    return {ch.c, ch.c8, ch.r, ch.threshold, ch.lookahead > 0 ? ch.lookahead : 0.0,
            ch.G, ch.v, ch.u, ch.hold};
}

void keepGain(LookaheadLimiter::Channel& ch, LimiterGain<double> g)
{
    // A state that turned non-finite (a non-finite input) starts again from no reduction.
    if (!std::isfinite(g.G + g.v + g.u))
        g.G = g.v = g.u = 0;
    ch.G = g.G, ch.v = g.v, ch.u = g.u, ch.hold = g.hold;
}

// One channel's gain computer over a block: its state in locals meanwhile.
struct GainRun {
    const double* d;       // detector
    const double* delayed; // lookahead line's output
    double* limited;
    double* gain;
    LimiterGain<double> g;

    GainRun(const LookaheadLimiter::Channel& ch, const double* detector, const double* delayedIn, double* limitedOut,
            double* gainOut)
        : d(detector), delayed(delayedIn), limited(limitedOut), gain(gainOut), g(gainOf(ch))
    {
    }
    void step(Index i) { limited[i] = g.step(d[i], delayed[i], gain[i]); }
    void finish(LookaheadLimiter::Channel& ch) { keepGain(ch, g); }
};


} // namespace

// The delay both channels share if runWhole can take this block, otherwise 0. The pass carries one
// mask and one write position for all four rings, so these must agree. An unwritten line is
// refused too, which sends the first block through runGeneral.
double LookaheadLimiter::wholeDelay(Index n) const
{
    const Channel& l = channels[0];
    const Channel& r = channels[1];
    const bool lines = l.line.buffer && l.dry.buffer && r.line.buffer && r.dry.buffer && l.line.buffer->getSamples() &&
                       l.dry.buffer->getSamples() && r.line.buffer->getSamples() && r.dry.buffer->getSamples();
    if (!wholeDelayPath || n == 0 || !lines || l.p == l.q || r.p == r.q || l.p != r.p || l.line.mask != r.line.mask ||
        l.dry.mask != l.line.mask || r.dry.mask != r.line.mask)
        return 0;
    const auto delayOf = [](const Channel& ch) {
        const double maximum = double(ch.line.length);
        const double lookahead = ch.lookahead > 0 ? ch.lookahead : 0.0;
        return std::max(lookahead > maximum ? maximum : lookahead, 1.0);
    };
    const double D = delayOf(l);
    // Sample i also reads pair i + 1, which is the block's own pair i + 1 - D; from D = 2 on that
    // pair was written at an earlier sample. The round trip through an integer refuses fractions:
    // 48.5 comes back as 48.
    if (!(D == delayOf(r)) || D < 2.0 || D != double(std::int32_t(D)))
        return 0;
    return D;
}

bool LookaheadLimiter::runWhole(const double* inL, const double* inR, double* outL, double* outR, double* gainL,
                                double* gainR, Index n)
{
    // A whole delay of at least 2 on both channels (the usual case: 1 ms at 48 kHz and its
    // multiples): the lookahead lines' outputs are earlier samples of this block or of the ring, so
    // DC blockers, detectors, lines and gain computers run in one loop, the two channels in the
    // lanes of one vector. The arithmetic is that of the general path, sample for sample.
    const double D = wholeDelay(n);
    if (D == 0)
        return false;
    Channel& left = channels[0];
    Channel& right = channels[1];
    const std::uint64_t mask = left.line.mask;
    double* const ringL = left.line.buffer->getSamples();
    double* const ringR = right.line.buffer->getSamples();
    double* const dryRingL = left.dry.buffer->getSamples();
    double* const dryRingR = right.dry.buffer->getSamples();
    // The reads before the block's own pairs: the rings' samples from D behind the write
    // position on, as many as the block reads (n + 1 at most).
    const Index fromRings = std::min(Index(D), n + 1);
    double* const lookahead = dcPairs.data();
    double* const dryReads = rawPairs.data();
    // With nothing pending every sample has the ramp's value: the pass gives the output itself.
    const bool settled = ramp.pending() == 0;
    const double g = std::min(std::max(ramp.value, 0.0), 1.0);
    const LimiterGain<double> gl = gainOf(left), gr = gainOf(right);
    const auto pair = [](double l, double r) { return LimiterPair{l, r}; };
    PairRun run{inL,
                inR,
                lookahead,
                lookahead + 2 * fromRings,
                dryReads,
                dryReads + 2 * fromRings,
                ringL,
                ringR,
                dryRingL,
                dryRingR,
                std::int32_t(mask),
                std::int32_t(left.p & mask),
                gainL,
                gainR,
                settled ? outL : limL,
                settled ? outR : limR,
                dryL,
                dryR,
                settled,
                1 - g,
                g,
                pair(left.outputGain, right.outputGain),
                pair(left.x1, right.x1),
                pair(left.y1, right.y1),
                pair(left.link, right.link),
                {pair(gl.c, gr.c), pair(gl.c8, gr.c8), pair(gl.r, gr.r), pair(gl.thr, gr.thr),
                 pair(gl.lookahead, gr.lookahead), pair(gl.G, gr.G), pair(gl.v, gr.v), pair(gl.u, gr.u),
                 pair(gl.hold, gr.hold)},
                0};
    readRings(run, lookahead, dryReads, Index(D), fromRings);
    // Narrows the flag that readRings was given to fill, so it has to stand between readRings and
    // runPairs.
    run.cleanable = run.cleanable && settled && g == 1.0 && gl.thr > 0 && gr.thr > 0;
    runPairs(run, n);
    stillChunks += run.stillChunks;
    cleanChunks += run.cleanChunks;
    // Coefficients come from the scalar copy g, and only the four running values are taken from
    // lane k of the pass.
    const auto lane = [&](std::size_t k, LimiterGain<double> g) {
        const LimiterGain<LimiterPair>& q = run.gain;
        g.G = q.G[k], g.v = q.v[k], g.u = q.u[k], g.hold = q.hold[k];
        return g;
    };
    keepGain(left, lane(0, gl));
    keepGain(right, lane(1, gr));
    for (std::size_t k = 0; k < 2; ++k) {
        Channel& ch = channels[k];
        ch.x1 = std::isfinite(run.x1[k]) ? run.x1[k] : 0.0;
        ch.y1 = std::isfinite(run.y1[k]) ? run.y1[k] : 0.0;
    }

    // Both channels move on together, which keeps their positions equal for the next block. With
    // mask 8191, p = 8190 and n = 64, w wraps to 62 and q is 61.
    const std::uint64_t w = (left.p + n) & mask;
    for (Channel* ch : {&left, &right}) {
        ch->p = w;
        ch->q = (w - 1) & mask;
    }
    // While the ramp moves, the pass has left limited and dry signals in the scratch buffers, and
    // the output is still to be mixed. When settled it is already written.
    if (!settled)
        crossfade(outL, outR, n);
    return true;
}

void LookaheadLimiter::runGeneral(const double* inL, const double* inR, double* gainL, double* gainR, Index n)
{
    // DC blockers on the raw input; they feed the detectors and the lookahead lines.
    {
        DcDetectors dc(channels[0], channels[1]);
        for (Index i = 0; i < n; ++i)
            dc.step(inL[i], inR[i], dcL[i], dcR[i], maxLR[i], detector[i]);
        dc.finish();
    }
    const bool right = runLines(channels[1], dcR, inR, limR, dryR, gainR, delayedR, n);
    const bool left = runLines(channels[0], dcL, inL, limL, dryL, gainL, delayedL, n);
    // The two channels' gain computers side by side: two independent recursions per sample.
    GainRun gr(channels[1], detector, delayedR, limR, gainR);
    GainRun gl(channels[0], maxLR, delayedL, limL, gainL);
    if (right && left) {
        for (Index i = 0; i < n; ++i) {
            gr.step(i);
            gl.step(i);
        }
    } else if (right || left) {
        GainRun& g = right ? gr : gl;
        for (Index i = 0; i < n; ++i)
            g.step(i);
    }
    if (right)
        gr.finish(channels[1]);
    if (left)
        gl.finish(channels[0]);
}

void LookaheadLimiter::crossfade(double* outL, double* outR, Index n)
{
    // The switch's crossfade with the output gains in the same pass.
    ramp.crossfadeScaled(rampOut, *this, dryL, limL, outL, channels[0].outputGain, dryR, limR, outR,
                         channels[1].outputGain, n);
}

void LookaheadLimiter::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                               Index numOutputs, Index n)
{
    beginProcess(n);
    const auto [inL, inR, outL, outR] = stereoPorts(inputs, numInputs, outputs, numOutputs);
    SampleValue* gainL = outputOrScratch(outputs, numOutputs, 2);
    SampleValue* gainR = outputOrScratch(outputs, numOutputs, 3);

    // A refusal comes before runWhole has touched any state, so the general path starts from the
    // same point. There the output is written last, after all input has been read, so it may share
    // the input's memory.
    if (!runWhole(inL, inR, outL, outR, gainL, gainR, n)) {
        runGeneral(inL, inR, gainL, gainR, n);
        crossfade(outL, outR, n);
    }
    endProcess();
}

} // namespace PRT::patch
