#include "eq/EqCascade.h"

#include "dsp/Vectors.h"
#include "eq/EqLaneChains.h"
#include "eq/MidSideMatrix.h"

#include <algorithm>
#include <cstring>

namespace PRT::patch {

namespace {

using v2d = EqLaneBand::v2d;
using v2i = EqLaneBand::v2i;

inline v2d pick(v2i mask, v2d v) { return v2d(mask & v2i(v)); }

// The matrix on a pair: ((a + b) k, (a - b) k); a - b is a + (-b) to the bit.
inline v2d matrix(v2d v)
{
    const v2d k = {MidSideMatrix::kScale, MidSideMatrix::kScale};
    const v2d first = {v[0], v[0]};
    const v2d second = {v[1], -v[1]};
    return (first + second) * k;
}

// One band on one sample.
inline v2d runBand(EqLaneBand& B, v2d x)
{
    const v2d encoded = B.encode ? matrix(x) : v2d{};
    const v2d source = v2d((B.sourceIn & v2i(x)) | (B.sourceMatrix & v2i(encoded)));
    const v2d s = pick(B.filtered, source);
    const v2d y = ((B.c0 * s + B.c1 * B.x1) + B.c2 * B.x2) - (B.d1 * B.y1 + B.d2 * B.y2);
    B.x2 = B.x1;
    B.x1 = s;
    B.y2 = B.y1;
    B.y1 = y;
    const v2d f = v2d((B.filtered & v2i(y)) | (~B.filtered & v2i(source)));
    const v2d decoded = B.decode ? matrix(f) : v2d{};
    return v2d((B.outIn & v2i(x)) | (B.outFiltered & v2i(f)) | (B.outDecoded & v2i(decoded)));
}

// What a band does to a pair, as far as a faster loop than the general one serves it.
enum class Kind { General, Stereo, MidOnly };

bool all(v2i m) { return m[0] == -1 && m[1] == -1; }

Kind kindOf(const EqLaneBand& B)
{
    // Both channels filtered, the filtered pair out.
    if (!B.encode && !B.decode && all(B.sourceIn) && all(B.filtered) && all(B.outFiltered))
        return Kind::Stereo;
    // The mid filtered and the side passed, between the encoder and the decoder, decoded out. The
    // lane-1 filter never runs: its state stays zero, as the general loop would leave it.
    if (B.encode && B.decode && all(B.sourceMatrix) && B.filtered[0] == -1 && B.filtered[1] == 0 &&
        all(B.outDecoded))
        return Kind::MidOnly;
    return Kind::General;
}

// One band, sample by sample, with its state in locals meanwhile; save() writes it back.
template <Kind kind>
struct Runner {
    EqLaneBand& B;
    const v2d c0, c1, c2, d1, d2;
    v2d x1, x2, y1, y2;

    explicit Runner(EqLaneBand& band)
        : B(band), c0(band.c0), c1(band.c1), c2(band.c2), d1(band.d1), d2(band.d2), x1(band.x1), x2(band.x2),
          y1(band.y1), y2(band.y2)
    {
    }
    v2d step(v2d in)
    {
        const v2d source = kind == Kind::MidOnly ? matrix(in) : in;
        const v2d s = kind == Kind::MidOnly ? v2d{source[0], 0.0} : source;
        const v2d y = ((c0 * s + c1 * x1) + c2 * x2) - (d1 * y1 + d2 * y2);
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        return kind == Kind::MidOnly ? matrix(v2d{y[0], source[1]}) : y;
    }
    void save() { B.x1 = x1, B.x2 = x2, B.y1 = y1, B.y2 = y2; }
};

// The mid alone is filtered: scalar work, no lane shuffles on the way.
template <>
struct Runner<Kind::MidOnly> {
    EqLaneBand& B;
    const double c0, c1, c2, d1, d2;
    double x1, x2, y1, y2;

    explicit Runner(EqLaneBand& band)
        : B(band), c0(band.c0[0]), c1(band.c1[0]), c2(band.c2[0]), d1(band.d1[0]), d2(band.d2[0]),
          x1(band.x1[0]), x2(band.x2[0]), y1(band.y1[0]), y2(band.y2[0])
    {
    }
    v2d step(v2d in)
    {
        constexpr double k = MidSideMatrix::kScale;
        const double a = in[0], b = in[1];
        const double mid = (a + b) * k;
        const double side = (a - b) * k;
        const double y = ((c0 * mid + c1 * x1) + c2 * x2) - (d1 * y1 + d2 * y2);
        x2 = x1;
        x1 = mid;
        y2 = y1;
        y1 = y;
        return v2d{(y + side) * k, (y - side) * k};
    }
    void save() { B.x1[0] = x1, B.x2[0] = x2, B.y1[0] = y1, B.y2[0] = y2; }
};

template <>
struct Runner<Kind::General> {
    EqLaneBand& B;
    explicit Runner(EqLaneBand& band) : B(band) {}
    v2d step(v2d in) { return runBand(B, in); }
    void save() {}
};

// Two bands over n pairs in place, skewed: step j runs the first band on pair j and the second on
// pair j - 1 (what the first gave on the step before). The two recursions of a step do not wait on
// each other; each band still sees its pairs in order. (Two, not more: the state of two stays in
// registers.)
template <Kind k1, Kind k2>
void runTwo(EqLaneBand* const* bands, v2d* pairs, Index n)
{
    Runner<k1> r1(*bands[0]);
    Runner<k2> r2(*bands[1]);
    v2d p2 = r1.step(pairs[0]); // n > 0
    for (Index j = 1; j < n; ++j) {
        pairs[j - 1] = r2.step(p2);
        p2 = r1.step(pairs[j]);
    }
    pairs[n - 1] = r2.step(p2);
    r1.save();
    r2.save();
}

template <Kind k1>
void runOne(EqLaneBand* const* bands, v2d* pairs, Index n)
{
    Runner<k1> r(*bands[0]);
    for (Index j = 0; j < n; ++j)
        pairs[j] = r.step(pairs[j]);
    r.save();
}

// A group of bands: the first and their number.
using GroupRun = void (*)(EqLaneBand* const*, std::size_t, v2d*, Index);
using ChainRun = void (*)(EqLaneBand* const*, std::size_t, v2d*, Index, const EqChainEnds&);

template <Kind k1, Kind k2>
void runPair(EqLaneBand* const* bands, std::size_t, v2d* pairs, Index n)
{
    runTwo<k1, k2>(bands, pairs, n);
}

template <Kind k1>
void runSingle(EqLaneBand* const* bands, std::size_t, v2d* pairs, Index n)
{
    runOne<k1>(bands, pairs, n);
}

template <Kind k1>
GroupRun twoOf(Kind k2)
{
    switch (k2) {
    case Kind::Stereo: return &runPair<k1, Kind::Stereo>;
    case Kind::MidOnly: return &runPair<k1, Kind::MidOnly>;
    default: return &runPair<k1, Kind::General>;
    }
}

GroupRun twoOf(Kind k1, Kind k2)
{
    switch (k1) {
    case Kind::Stereo: return twoOf<Kind::Stereo>(k2);
    case Kind::MidOnly: return twoOf<Kind::MidOnly>(k2);
    default: return twoOf<Kind::General>(k2);
    }
}

GroupRun oneOf(Kind k)
{
    switch (k) {
    case Kind::Stereo: return &runSingle<Kind::Stereo>;
    case Kind::MidOnly: return &runSingle<Kind::MidOnly>;
    default: return &runSingle<Kind::General>;
    }
}

// The channels into pairs and back (plus the added pair, if any), four samples at once: the same
// operations as one by one, so the same bits.
PRT_VECTOR_CLONES
void packPairs(const double* in1, const double* in2, v2d* pairs, Index n)
{
    using vec::v4d;
    Index j = 0;
    for (; j + 4 <= n; j += 4) {
        v4d a, b;
        vec::load(a, in1 + j);
        vec::load(b, in2 + j);
        const v4d first = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const v4d second = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        std::memcpy(pairs + j, &first, sizeof first);
        std::memcpy(pairs + j + 2, &second, sizeof second);
    }
    for (; j < n; ++j)
        pairs[j] = v2d{in1[j], in2[j]};
}

PRT_VECTOR_CLONES
void unpackPairs(const v2d* pairs, const double* add1, const double* add2, double* out1, double* out2, Index n)
{
    using vec::v4d;
    Index j = 0;
    for (; j + 4 <= n; j += 4) {
        v4d a, b;
        vec::loadPairs(a, b, reinterpret_cast<const double*>(pairs + j));
        if (add1) {
            v4d p, q;
            vec::load(p, add1 + j);
            vec::load(q, add2 + j);
            a = a + p;
            b = b + q;
        }
        vec::store(out1 + j, a);
        vec::store(out2 + j, b);
    }
    for (; j < n; ++j) {
        out1[j] = add1 ? pairs[j][0] + add1[j] : pairs[j][0];
        out2[j] = add1 ? pairs[j][1] + add2[j] : pairs[j][1];
    }
}

} // namespace

void runEqLanes(EqLaneBand* const* bands, std::size_t count, const double* in1, const double* in2, double* out1,
                double* out2, Index n, const double* add1, const double* add2)
{
    // Runs of two or more stereo or mid/side bands in packed lanes; the other bands in pairs (an
    // odd one alone). Each group runs over a run of pairs.
    Kind kinds[kMaxEqLaneBands];
    for (std::size_t b = 0; b < count; ++b)
        kinds[b] = kindOf(*bands[b]);
    GroupRun runs[kMaxEqLaneBands];
    ChainRun chains[kMaxEqLaneBands] = {}; // runs of two or more; null for the other groups
    std::size_t firstOf[kMaxEqLaneBands];
    std::size_t sizeOf[kMaxEqLaneBands];
    std::size_t groups = 0;
    for (std::size_t b = 0; b < count; ++groups) {
        std::size_t same = 1;
        while (kinds[b] != Kind::General && b + same < count && same < kMaxEqChainBands &&
               kinds[b + same] == kinds[b])
            ++same;
        firstOf[groups] = b;
        runs[groups] = nullptr;
        chains[groups] = nullptr;
        if (same >= 2) {
            chains[groups] = kinds[b] == Kind::Stereo ? &runStereoChain : &runMidSideChain;
            sizeOf[groups] = same;
        } else if (b + 2 <= count) {
            runs[groups] = twoOf(kinds[b], kinds[b + 1]);
            sizeOf[groups] = 2;
        } else {
            runs[groups] = oneOf(kinds[b]);
            sizeOf[groups] = 1;
        }
        b += sizeOf[groups];
    }
    // A chain first reads the channels itself, a chain last writes them itself.
    const bool firstReads = groups > 0 && chains[0] != nullptr;
    const bool lastWrites = groups > 0 && chains[groups - 1] != nullptr;
    // A chain's run starts and ends with steps where not all its bands run: runs as long as a
    // usual block take those once per block.
    constexpr Index kRun = 512;
    v2d pairs[kRun];
    for (Index start = 0; start < n; start += kRun) {
        const Index m = std::min(kRun, n - start);
        if (!firstReads)
            packPairs(in1 + start, in2 + start, pairs, m);
        // Two chains of different forms, the whole pass: one loop.
        if (groups == 2 && chains[0] && chains[1]) {
            EqChainEnds ends{in1 + start, in2 + start, out1 + start, out2 + start};
            if (add1)
                ends.add1 = add1 + start, ends.add2 = add2 + start;
            if (runChainPair(bands, sizeOf[0], kinds[0] == Kind::MidOnly, sizeOf[1], kinds[sizeOf[0]] == Kind::MidOnly,
                             pairs, m, ends))
                continue;
        }
        for (std::size_t g = 0; g < groups; ++g) {
            if (!chains[g]) {
                runs[g](bands + firstOf[g], sizeOf[g], pairs, m);
                continue;
            }
            EqChainEnds ends;
            if (g == 0)
                ends.in1 = in1 + start, ends.in2 = in2 + start;
            if (g + 1 == groups) {
                ends.out1 = out1 + start, ends.out2 = out2 + start;
                if (add1)
                    ends.add1 = add1 + start, ends.add2 = add2 + start;
            }
            chains[g](bands + firstOf[g], sizeOf[g], pairs, m, ends);
        }
        if (!lastWrites)
            unpackPairs(pairs, add1 ? add1 + start : nullptr, add1 ? add2 + start : nullptr, out1 + start,
                        out2 + start, m);
    }
}

} // namespace PRT::patch
