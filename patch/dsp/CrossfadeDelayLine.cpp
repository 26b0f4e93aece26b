#include "dsp/CrossfadeDelayLine.h"

#include "dsp/DelayRings.h"
#include "dsp/GlideSteps.h"
#include "dsp/InterpolatedReads.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

void CrossfadeDelayLine::initializeObject(double rate, double maximumMs) { storage.sizeFor(rate * maximumMs * 0.001); }

void CrossfadeDelayLine::setUp(double rate, double maximumMs, double crossfadeMs, PatcherBase& owner,
                               DataRefIndex index)
{
    const double fade = rate * crossfadeMs * 0.001;
    rampLength = fade >= 1.0 && std::isfinite(fade) ? std::int64_t(fade) : 0;
    lastDelay = -1;
    const double x = rate * maximumMs * 0.001;
    const double floored = std::isfinite(x) ? std::floor(x) : 0.0;
    storage.length = floored >= 2.0 ? std::uint64_t(floored) : 2;
    const std::uint64_t frames = DelayLine::nextPowerOfTwo(storage.length);
    storage.buffer->requestChannelsWhenPossible(1);
    if (storage.buffer->getChannels() == 0)
        storage.buffer = storage.buffer->allocateIfNeeded();
    storage.buffer = storage.buffer->setSize(frames);
    storage.mask = frames - 1;
    if (EngineInterface* engine = owner.getEngine())
        engine->sendDataRefUpdated(index);
    if (double* samples = storage.buffer->getSamples())
        std::fill_n(samples, storage.buffer->getSize(), 0.0);
    if (writePosition >= storage.length || previousPosition >= storage.length)
        writePosition = previousPosition = 0;
    isSetUp = true;
}

namespace {
PRT_VECTOR_CLONES
void readInterpolated(const double* samples, std::uint64_t mask, std::uint64_t p, double frac, double* __restrict out,
                      Index count)
{
    readSettledRun<false>(samples, mask, p, frac, 0.0, out, count);
}

PRT_VECTOR_CLONES
void readInterpolatedScaled(const double* samples, std::uint64_t mask, std::uint64_t p, double frac, double g,
                            double* __restrict out, Index count)
{
    readSettledRun<true>(samples, mask, p, frac, g, out, count);
}

// How many of the n values from `values` on equal `value`, in a row from the first.
PRT_VECTOR_CLONES
Index equalRun(const double* values, Index n, double value)
{
    vec::v4d same;
    vec::splat(same, value);
    // Sixteen values a step while all match (their comparisons folded into two lanes: reading a
    // lane is the costly part), then four, then one to find the first that does not.
    Index i = 0;
    for (; i + 16 <= n; i += 16) {
        vec::v4d a, b, c, d;
        vec::load(a, values + i);
        vec::load(b, values + i + 4);
        vec::load(c, values + i + 8);
        vec::load(d, values + i + 12);
        const auto all = (a == same) & (b == same) & (c == same) & (d == same);
        const auto halves = all & __builtin_shufflevector(all, all, 2, 3, 0, 1);
        if (!(halves[0] & halves[1]))
            break;
    }
    for (; i + 4 <= n; i += 4) {
        vec::v4d x;
        vec::load(x, values + i);
        const auto equal = x == same;
        if (!(equal[0] & equal[1] & equal[2] & equal[3]))
            break;
    }
    while (i < n && values[i] == value)
        ++i;
    return i;
}

void writeWrapped(double* samples, std::uint64_t mask, std::uint64_t p, const double* in, Index count)
{
    while (count > 0) {
        const Index len = std::min<Index>(count, Index(mask + 1 - p));
        std::copy_n(in, len, samples + p);
        in += len;
        count -= len;
        p = (p + len) & mask;
    }
}
} // namespace

void CrossfadeDelayLine::process(const double* in, double* out, Index n) { run<false>(in, out, 0.0, n); }

void CrossfadeDelayLine::processScaled(const double* in, double gain, double* out, Index n)
{
    run<true>(in, out, gain, n);
}

CrossfadeDelayLine::SettledRead CrossfadeDelayLine::settledReadFor(std::uint64_t frames) const
{
    const double maximum = double(storage.length);
    const double d = delayTime > maximum ? maximum : (delayTime >= 1.0 ? delayTime : 1.0);
    const double r0 = double(frames) - d;
    // r0 is not negative while the delay fits the buffer: truncation is the floor there, without
    // a library call for every line every block.
    const double j0 = r0 >= 0 && r0 < 0x1p62 ? double(std::int64_t(r0)) : std::floor(r0);
    SettledRead r;
    r.frac = r0 - j0;
    r.offset = std::uint64_t(j0);
    // Read position a sits `behind` samples behind the write position (b one later), so a run of
    // up to behind - 1 samples reads only what was written before it: each run reads in one pass
    // and then writes in one pass, as sample by sample would.
    const std::uint64_t behind = frames - r.offset;
    r.run = behind >= 2 ? Index(behind - 1) : 1;
    return r;
}

bool CrossfadeDelayLine::settledRead(SettledRead& r) const
{
    const double* samples = storage.buffer ? storage.buffer->getSamples() : nullptr;
    const std::uint64_t frames = storage.buffer ? storage.buffer->getSize() : 0;
    if (!(lastDelay != -1 && rampCounter <= 0 && delayTime == lastDelay && writePosition != previousPosition &&
          samples && frames == storage.mask + 1))
        return false;
    SettledMemo& m = _settledMemo;
    if (!(m.frames == frames && m.delay == delayTime && m.length == storage.length)) {
        m.read = settledReadFor(frames);
        m.delay = delayTime;
        m.frames = frames;
        m.length = storage.length;
    }
    r = m.read;
    return true;
}

void CrossfadeDelayLine::readSettled(const double* samples, std::uint64_t position, const SettledRead& r, double gain,
                                     double* out, Index count) const
{
    readInterpolatedScaled(samples, storage.mask, (position + r.offset) & storage.mask, r.frac, gain, out, count);
}

void CrossfadeDelayLine::readSettled(const double* samples, std::uint64_t position, const SettledRead& r, double* out,
                                     Index count) const
{
    readInterpolated(samples, storage.mask, (position + r.offset) & storage.mask, r.frac, out, count);
}

void CrossfadeDelayLine::writeSettled(double* samples, std::uint64_t position, const double* in, Index count)
{
    writeWrapped(samples, storage.mask, position, in, count);
}

template <bool Scaled>
void CrossfadeDelayLine::run(const double* in, double* out, double gain, Index n)
{
    double* samples = storage.buffer ? storage.buffer->getSamples() : nullptr;
    const std::uint64_t frames = storage.buffer ? storage.buffer->getSize() : 0;
    const double rampSamples = double(rampLength);
    for (Index i = 0; i < n; ++i) {
        if (lastDelay == -1)
            lastDelay = delayTime;
        if (rampCounter <= 0 && delayTime == lastDelay && writePosition != previousPosition && samples &&
            frames == storage.mask + 1) {
            // A settled delay reads at one fixed distance behind the write position for the rest
            // of the block.
            const SettledRead settled = settledReadFor(frames);
            const std::uint64_t offset = settled.offset;
            const double frac = settled.frac;
            const Index run = settled.run;
            const std::uint64_t mask = storage.mask;
            std::uint64_t w = writePosition & mask;
            while (i < n) {
                const Index c = std::min(n - i, run);
                if (Scaled)
                    readInterpolatedScaled(samples, mask, (w + offset) & mask, frac, gain, out + i, c);
                else
                    readInterpolated(samples, mask, (w + offset) & mask, frac, out + i, c);
                writeWrapped(samples, mask, w, in + i, c);
                w = (w + c) & mask;
                i += c;
            }
            previousPosition = (w - 1) & mask;
            writePosition = w;
            return;
        }
        double y;
        if (rampCounter <= 0) {
            if (delayTime == lastDelay) {
                y = read(delayTime, samples, frames);
            } else {
                // The change sample still sounds at the old delay; the fade starts after it.
                y = read(lastDelay, samples, frames);
                crossfadeDelay = lastDelay;
                lastDelay = delayTime;
                rampCounter = rampSamples - 1;
            }
        } else {
            const double f = rampCounter / rampSamples;
            y = read(crossfadeDelay, samples, frames) * f + read(lastDelay, samples, frames) * (1 - f);
            rampCounter -= 1;
        }
        if (samples && frames) {
            samples[writePosition & storage.mask] = in[i];
            previousPosition = writePosition;
            writePosition = writePosition + 1 >= frames ? 0 : writePosition + 1;
        }
        out[i] = Scaled ? y * gain : y;
    }
}

namespace {
// A delay per sample.
struct DelayArray {
    const double* values;
    double operator[](Index j) const { return values[j]; }
    // How many of the `count` delays from `from` on equal `value`, in a row.
    Index equalFrom(Index from, Index count, double value) const { return equalRun(values + from, count, value); }
};
// One delay for the whole block: nothing to read or compare per sample.
struct DelayConstant {
    double value;
    double operator[](Index) const { return value; }
    Index equalFrom(Index, Index count, double other) const { return value == other ? count : 0; }
};
// The delays of a glide, (g_j * a) * b with g_0 = `start` and g_{j+1} = g_j + step (the values a
// ramp's fill scaled twice would hold), each worked out only where the line asks for it: a line
// that crossfades through most of a block asks for one or two. The asks go forward, so the glide
// moves on from the last one asked.
class DelayGlide {
public:
    DelayGlide(double start, double step, double a, double b) : _start(start), _step(step), _a(a), _b(b), _g(start) {}
    double operator[](Index j) const { return (at(j) * _a) * _b; }
    Index equalFrom(Index from, Index count, double value) const
    {
        Index k = 0;
        while (k < count && (at(from + k) * _a) * _b == value)
            ++k;
        return k;
    }

private:
    // g_j, by the sample loop's sums.
    double at(Index j) const
    {
        if (j < _j) {
            _j = 0;
            _g = _start;
        }
        if (j - _j < 8) {
            for (; _j < j; ++_j)
                _g += _step;
        } else {
            _g = glideAfter(_g, _step, j - _j);
            _j = j;
        }
        return _g;
    }
    const double _start, _step, _a, _b;
    mutable double _g;
    mutable Index _j = 0;
};
} // namespace

void CrossfadeDelayLine::processModulated(const double* in, const double* delays, double* out, Index n,
                                          const FadeFractions* fades)
{
    runModulated(in, DelayArray{delays}, out, n, fades);
}

void CrossfadeDelayLine::processModulated(const double* in, double delay, double* out, Index n,
                                          const FadeFractions* fades)
{
    runModulated(in, DelayConstant{delay}, out, n, fades);
}

void CrossfadeDelayLine::processGliding(const double* in, double start, double step, double a, double b, double* out,
                                        Index n, const FadeFractions* fades)
{
    runModulated(in, DelayGlide{start, step, a, b}, out, n, fades);
}

template <class Delays>
void CrossfadeDelayLine::runModulated(const double* in, const Delays& delays, double* out, Index n,
                                      const FadeFractions* fades)
{
    double* samples = storage.buffer ? storage.buffer->getSamples() : nullptr;
    const std::uint64_t frames = storage.buffer ? storage.buffer->getSize() : 0;
    const double rampSamples = double(rampLength);
    Index i = 0;
    // Until the first write (minimum delay 0) and the first delay after a set-up, and without
    // memory, the general path runs.
    for (; i < n && (lastDelay == -1 || writePosition == previousPosition || !samples || frames == 0 ||
                     storage.length >= frames);
         ++i)
        step(in[i], delays[i], samples, frames, rampSamples, out[i]);
    if (i == n)
        return;
    // Written before, with memory that holds the maximum: every read is between 1 sample and the
    // maximum behind the write position, so its index needs no floor and no checks.
    const double maximum = double(storage.length);
    const std::uint64_t mask = storage.mask;
    std::uint64_t w = writePosition;
    const auto limited = [maximum](double delay) { return delay > maximum ? maximum : (delay >= 1.0 ? delay : 1.0); };
    const auto at = [&](double delay) {
        const double r = double(w + frames) - limited(delay);
        const std::uint64_t k = std::uint64_t(r);
        const double a = samples[k & mask];
        return a + (r - double(k)) * (samples[(k + 1) & mask] - a);
    };
    const auto write = [&](double x) {
        samples[w & mask] = x;
        previousPosition = w;
        w = w + 1 >= frames ? 0 : w + 1;
    };
    // One sample with every branch.
    const auto one = [&](Index j) {
        const double d = delays[j];
        double y;
        if (rampCounter <= 0) {
            if (d == lastDelay) {
                y = at(d);
            } else {
                y = at(lastDelay);
                crossfadeDelay = lastDelay;
                lastDelay = d;
                rampCounter = rampSamples - 1;
            }
        } else {
            const double f = rampCounter / rampSamples;
            y = at(crossfadeDelay) * f + at(lastDelay) * (1 - f);
            rampCounter -= 1;
        }
        write(in[j]);
        out[j] = y;
    };
    if (frames != mask + 1 || frames > (std::uint64_t(1) << 30)) {
        for (; i < n; ++i)
            one(i);
        writePosition = w;
        return;
    }

    // The delay changes only where no crossfade runs, so the block falls into runs at fixed
    // delays: a crossfade between two, or one unchanged. A run reads at least `shortest` and at
    // most `longest` samples behind its position. Where the shortest exceeds 1, no read takes the
    // sample being written; where the ring also holds the run's writes beside the oldest sample
    // its reads take, the run writes first and then reads in one pass what sample by sample
    // would. Else in pieces shorter than `shortest` all reads come before the piece's writes;
    // each piece reads four samples at once, then writes.
    const auto pieces = [&](double shortest, double longest, Index count, auto&& read) {
        if (shortest > 1 && double(count) + std::ceil(longest) <= double(frames)) {
            writeWrapped(samples, mask, w, in + i, count);
            read(count);
            w = (w + count) & mask;
            previousPosition = (w + mask) & mask;
            i += count;
            return;
        }
        const double piece = std::ceil(shortest) - 1; // below `shortest`
        if (piece < 1) {
            for (Index end = i + count; i < end; ++i)
                one(i);
            return;
        }
        for (Index end = i + count; i < end;) {
            const Index c = std::min(end - i, Index(std::min(piece, double(count))));
            read(c);
            writeWrapped(samples, mask, w, in + i, c);
            w = (w + c) & mask;
            previousPosition = (w + mask) & mask;
            i += c;
        }
    };
    while (i < n) {
        if (rampCounter > 0) {
            const double from = limited(crossfadeDelay), to = limited(lastDelay);
            const Index count = std::min(n - i, Index(std::ceil(rampCounter)));
            pieces(std::min(from, to), std::max(from, to), count, [&](Index c) {
                const double* f = fades ? fades->from(rampCounter, rampSamples, c) : nullptr;
                fadeRing(samples, mask, w, from, to, rampCounter, rampSamples, f, out + i, c);
                rampCounter -= double(c);
            });
        } else if (delays[i] == lastDelay) {
            const Index count = 1 + delays.equalFrom(i + 1, n - i - 1, lastDelay);
            const double d = limited(lastDelay);
            pieces(d, d, count, [&](Index c) { readRing(samples, mask, w, d, out + i, c); });
        } else {
            one(i++);
        }
    }
    writePosition = w;
}

bool CrossfadeDelayLine::readsAhead(double delay, const double* in, Index n, RingTap& tap) const
{
    double* samples = storage.buffer ? storage.buffer->getSamples() : nullptr;
    const std::uint64_t frames = storage.buffer ? storage.buffer->getSize() : 0;
    // runModulated's conditions for one unchanged run over the whole block, and a delay that
    // reaches behind a group of four.
    if (n == 0 || lastDelay == -1 || writePosition == previousPosition || !samples || frames == 0 ||
        storage.length >= frames || frames != storage.mask + 1 || frames > (std::uint64_t(1) << 30) ||
        rampCounter > 0 || !(delay == lastDelay))
        return false;
    const double maximum = double(storage.length);
    const double d = lastDelay > maximum ? maximum : (lastDelay >= 1.0 ? lastDelay : 1.0);
    if (!(d >= 5 && std::ceil(d) + 4 <= double(frames)))
        return false;
    tap = {samples, std::int32_t(storage.mask), std::int32_t(writePosition), d, in};
    return true;
}

void CrossfadeDelayLine::wroteAhead(Index n)
{
    const std::uint64_t w = (writePosition + n) & storage.mask;
    previousPosition = (w + storage.mask) & storage.mask;
    writePosition = w;
}

void CrossfadeDelayLine::step(double x, double d, double* samples, std::uint64_t frames, double rampSamples, double& out)
{
    if (lastDelay == -1)
        lastDelay = d;
    double y;
    if (rampCounter <= 0) {
        if (d == lastDelay) {
            y = read(d, samples, frames);
        } else {
            y = read(lastDelay, samples, frames);
            crossfadeDelay = lastDelay;
            lastDelay = d;
            rampCounter = rampSamples - 1;
        }
    } else {
        const double f = rampCounter / rampSamples;
        y = read(crossfadeDelay, samples, frames) * f + read(lastDelay, samples, frames) * (1 - f);
        rampCounter -= 1;
    }
    if (samples && frames) {
        samples[writePosition & storage.mask] = x;
        previousPosition = writePosition;
        writePosition = writePosition + 1 >= frames ? 0 : writePosition + 1;
    }
    out = y;
}

} // namespace PRT::patch
