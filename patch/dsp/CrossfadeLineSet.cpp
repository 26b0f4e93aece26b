#include "dsp/CrossfadeLineSet.h"

#include <algorithm>

namespace PRT::patch {


void CrossfadeLineSet::resetLines(const char* const* names)
{
    for (Index k = 0; k < kNumLines; ++k) {
        CrossfadeDelayLine& line = lines[k];
        line.declare(names[k], DataRefIndex(k));
        line.delayTime = 0;
        line.lastDelay = -1;
        line.crossfadeDelay = line.rampCounter = 0;
        line.rampLength = 0;
    }
    gains.fill(0);
}

// Null for an index outside 0..7, so the caller has to test the result.
DataRef* CrossfadeLineSet::lineDataRef(DataRefIndex index)
{
    return index >= 0 && Index(index) < kNumLines ? &lines[Index(index)].storage.bufferobj : nullptr;
}

void CrossfadeLineSet::initializeLines(double rate, double maximumMs)
{
    for (CrossfadeDelayLine& line : lines)
        line.initializeObject(rate, maximumMs);
}

void CrossfadeLineSet::allocateLines(PatcherBase& owner)
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].allocate(owner, DataRefIndex(k));
}

void CrossfadeLineSet::setUpLines(double rate, double maximumMs, double crossfadeMs, PatcherBase& owner, bool all)
{
    bool every = true;
    for (const CrossfadeDelayLine& line : lines)
        every = every && (all || !line.isSetUp);
    if (!every)
        catchUp(); // some lines keep their samples
    for (Index k = 0; k < kNumLines; ++k)
        if (all || !lines[k].isSetUp)
            lines[k].setUp(rate, maximumMs, crossfadeMs, owner, DataRefIndex(k));
    if (every) {
        // All cleared: the same history wherever the write positions agree.
        _shared = false;
        _sameHistory = true;
        for (const CrossfadeDelayLine& line : lines)
            _sameHistory = _sameHistory && line.writePosition == lines[0].writePosition &&
                           line.previousPosition == lines[0].previousPosition;
    } else {
        _sameHistory = false;
    }
}

// Copies samples only, since endSharedBlock has already moved every line's positions. The smaller
// of the two buffer sizes bounds each copy.
void CrossfadeLineSet::catchUp()
{
    if (!_shared)
        return;
    _shared = false;
    const DelayLine& first = lines[0].storage;
    const double* from = first.buffer ? first.buffer->getSamples() : nullptr;
    const std::uint64_t frames = first.buffer ? first.buffer->getSize() : 0;
    for (Index k = 1; k < kNumLines; ++k) {
        const DelayLine& line = lines[k].storage;
        double* to = line.buffer ? line.buffer->getSamples() : nullptr;
        if (from && to)
            std::copy_n(from, std::min(frames, line.buffer->getSize()), to);
    }
}

void CrossfadeLineSet::rereadLine(DataRefIndex index)
{
    if (index >= 0 && Index(index) < kNumLines)
        lines[Index(index)].reread();
}

// A short list leaves the remaining lines as they were; values past the eighth are ignored.
void CrossfadeLineSet::setDelays(const list& delays)
{
    for (std::uint64_t j = 0; j < delays.size() && j < kNumLines; ++j)
        lines[j].setDelay(delays[j]);
}

void CrossfadeLineSet::setGains(const list& values)
{
    for (std::uint64_t j = 0; j < values.size() && j < kNumLines; ++j)
        gains[j] = values[j];
}

void CrossfadeLineSet::setFixedGains()
{
    for (Index k = 0; k < kNumLines; ++k)
        gains[k] = (8 - double(k)) * 0.125;
}

void CrossfadeLineSet::processLines(const double* const* in, double* const* out, bool scaled, Index n)
{
    if (n == 0)
        return;
    catchUp();
    // Compares addresses, not contents: equal signals in two different buffers still end the
    // shared history.
    for (Index k = 1; k < kNumLines; ++k)
        if (in[k] != in[0])
            _sameHistory = false;
    for (Index k = 0; k < kNumLines; ++k) {
        if (!scaled) {
            lines[k].process(in[k], out[k], n);
            continue;
        }
        lines[k].processScaled(in[k], gains[k], out[k], n);
    }
}

} // namespace PRT::patch

namespace PRT::patch {

void CrossfadeLineSet::processLinesOnOneInput(const double* in, double* const* out, Index n)
{
    if (n == 0)
        return;
    CrossfadeDelayLine::SettledRead reads[kNumLines];
    if (!sharedSettledReads(reads)) {
        // Every line still takes the same input here, so `_sameHistory` stays set and a later
        // block can share again.
        catchUp();
        for (Index k = 0; k < kNumLines; ++k)
            lines[k].processScaled(in, gains[k], out[k], n);
        return;
    }
    const CrossfadeDelayLine& first = lines[0];
    // The shortest run among the lines limits each piece, and must be at least 1 for the loop to
    // advance. With n = 64 and a shortest run of 24, the pieces are 24, 24 and 16.
    Index run = reads[0].run;
    for (const auto& r : reads)
        run = std::min(run, r.run);
    double* samples = lines[0].storage.buffer->getSamples();
    const std::uint64_t mask = first.storage.mask;
    std::uint64_t w = first.writePosition & mask;
    // Each run reads for every line before it writes, so every line reads what it would read
    // from memory of its own.
    for (Index i = 0; i < n;) {
        const Index c = std::min(n - i, run);
        for (Index k = 0; k < kNumLines; ++k)
            lines[k].readSettled(samples, w, reads[k], gains[k], out[k] + i, c);
        lines[0].writeSettled(samples, w, in + i, c);
        w = (w + c) & mask;
        i += c;
    }
    endSharedBlock(w);
}

} // namespace PRT::patch

namespace PRT::patch {

bool CrossfadeLineSet::alignedSettledReads(CrossfadeDelayLine::SettledRead* reads) const
{
    const CrossfadeDelayLine& first = lines[0];
    for (Index k = 0; k < kNumLines; ++k) {
        const CrossfadeDelayLine& line = lines[k];
        // settledRead comes first so that the buffer is dereferenced only once it has succeeded.
        // On false, `reads` may be partly filled.
        if (!(line.settledRead(reads[k]) && line.storage.mask == first.storage.mask &&
              line.storage.buffer->getSize() == first.storage.buffer->getSize() &&
              line.writePosition == first.writePosition && line.previousPosition == first.previousPosition))
            return false;
    }
    return true;
}

bool CrossfadeLineSet::sharedSettledReads(CrossfadeDelayLine::SettledRead* reads) const
{
    return _sameHistory && alignedSettledReads(reads);
}

void CrossfadeLineSet::moveWritePositions(std::uint64_t w)
{
    const std::uint64_t mask = lines[0].storage.mask;
    for (CrossfadeDelayLine& line : lines) {
        // The mask wraps the unsigned step below zero: with a mask of 1023, w = 0 gives 1023.
        line.previousPosition = (w - 1) & mask;
        line.writePosition = w;
    }
}

void CrossfadeLineSet::endSharedBlock(std::uint64_t w)
{
    _shared = true;
    moveWritePositions(w);
}

bool CrossfadeLineSet::beginSettledLines(SettledLines& s)
{
    if (!alignedSettledReads(s.reads))
        return false;
    // Only after the alignment test, so a refusal leaves the lines untouched. The reads stay valid
    // because catchUp moves no position.
    catchUp();
    s.mask = lines[0].storage.mask;
    s.position = lines[0].writePosition & s.mask;
    s.run = s.reads[0].run;
    for (Index k = 0; k < kNumLines; ++k) {
        s.samples[k] = lines[k].storage.buffer->getSamples();
        s.run = std::min(s.run, s.reads[k].run);
    }
    return true;
}

void CrossfadeLineSet::endSettledLines(std::uint64_t w)
{
    // Each line took its own input.
    _sameHistory = false;
    moveWritePositions(w);
}

} // namespace PRT::patch
