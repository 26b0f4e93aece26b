/*
 * Builds measured sets in memory, encodes them as ".bino" images and checks what readstream and
 * checkdata make of them. A MeasuredSet goes through encode to a byte string, read loads that
 * string into a new hrirtools while capturing stdout, and the tests compare the result with the
 * measured values scaled by normalised. Images known to be corrupt take the same path and must end
 * in a report with valid false. The table from nearestTable has to agree with castor::sph2idx on
 * the grid layout, and encode has to write its fields in the order the reader takes them.
 */
#include "castor/hrirtools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "capture.hpp"
#include "castor/geometry.hpp"
#include "castor/hrirperm.hpp"

using castor::hrirtools;
using castor::matrix;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A set as measured, before it is written.
struct MeasuredSet {
    std::int32_t rate = 48000;
    std::uint64_t taps = 0;
    std::vector<float> az, el;  // radians
    // One row of taps values per direction, rows one after another: tap k of direction d is at d *
    // taps + k.
    std::vector<float> left, right;
    std::vector<std::int32_t> table;
    std::uint64_t count() const { return az.size(); }
};

// Nearest measured direction for every point of the one-degree grid.
std::vector<std::int32_t> nearestTable(const std::vector<float>& az, const std::vector<float>& el) {
    // Unit vectors turn the search for the smallest angle into one for the largest dot product,
    // which needs no special care where azimuth wraps from 359 to 0 or near the poles.
    std::vector<double> ux(az.size()), uy(az.size()), uz(az.size());
    for (std::size_t d = 0; d < az.size(); ++d) {
        ux[d] = std::cos(double(az[d])) * std::cos(double(el[d]));
        uy[d] = std::sin(double(az[d])) * std::cos(double(el[d]));
        uz[d] = std::sin(double(el[d]));
    }
    std::vector<std::int32_t> table(castor::kGridPoints);
    for (std::uint64_t ie = 0; ie < 181; ++ie) {
        const double e = (double(ie) - 90.0) * kPi / 180.0;
        for (std::uint64_t ia = 0; ia < 360; ++ia) {
            const double a = double(ia) * kPi / 180.0;
            const double x = std::cos(a) * std::cos(e), y = std::sin(a) * std::cos(e), z = std::sin(e);
            std::size_t best = 0;
            // Lower than the -1 that two opposite unit vectors give, so direction 0 is accepted on
            // the first pass.
            double bestDot = -2.0;
            for (std::size_t d = 0; d < az.size(); ++d) {
                const double dot = x * ux[d] + y * uy[d] + z * uz[d];
                // The strict comparison keeps the lowest index when two directions are equally
                // near.
                if (dot > bestDot) bestDot = dot, best = d;
            }
            // Elevation -90 is row 0, so the point at azimuth 90, elevation 0 goes to 90 + 360 *
            // 90 = 32490.
            table[ia + 360 * ie] = static_cast<std::int32_t>(best);
        }
    }
    return table;
}

// Deterministic responses with a known, single peak per ear.
void fillResponses(MeasuredSet& s, std::uint32_t seed) {
    const std::uint64_t n = s.count() * s.taps;
    s.left.resize(n);
    s.right.resize(n);
    std::uint32_t state = seed;
    auto next = [&state] {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same sequence
        // on every platform.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the quotient can't
        // round up to 1.
        return float(state >> 8) / float(1u << 24) - 0.5f;  // [-0.5, 0.5)
    };
    // The ears take turns drawing from one sequence, so their data differs and a swap of left and
    // right would show.
    for (std::uint64_t k = 0; k < n; ++k) s.left[k] = next(), s.right[k] = next();
}

MeasuredSet smallSet(std::uint64_t taps = 5) {
    MeasuredSet s;
    s.taps = taps;
    // Seven directions, so table entries may run from 0 to 6; the tests below use 7 as the first
    // index out of range.
    const double dirs[][2] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {45, 40}, {225, -30}, {10, 80}};
    for (const auto& d : dirs) {
        s.az.push_back(float(d[0] * kPi / 180.0));
        s.el.push_back(float(d[1] * kPi / 180.0));
    }
    s.table = nearestTable(s.az, s.el);
    fillResponses(s, 7);
    return s;
}

// 710 directions in rings 10 degrees apart from -40 to +90, like the project's own sets.
MeasuredSet ringSet(std::uint64_t taps) {
    // Static because the table search takes 65160 * 710, about 46 million, dot products; it runs
    // once and sets of every length share it. The table is built from dirs and so must be declared
    // after it.
    static const std::pair<std::vector<float>, std::vector<float>> dirs = [] {
        std::vector<float> az, el;
        // The counts add up to 710, and the last ring is the single point at elevation 90.
        const int perRing[] = {56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};
        for (int r = 0; r < 14; ++r)
            for (int k = 0; k < perRing[r]; ++k) {
                az.push_back(float(2 * kPi * k / perRing[r]));
                el.push_back(float((-40 + 10 * r) * kPi / 180.0));
            }
        return std::pair{az, el};
    }();
    static const std::vector<std::int32_t> table = nearestTable(dirs.first, dirs.second);
    MeasuredSet s;
    s.taps = taps;
    s.az = dirs.first;
    s.el = dirs.second;
    s.table = table;
    fillResponses(s, static_cast<std::uint32_t>(taps));
    return s;
}

// Writes the low byte first whatever the host's byte order: 48000 is 0xBB80 and goes out as 80 BB
// 00 00. Shifting an unsigned copy keeps the result well defined for negative values.
void putI32(std::string& out, std::int32_t v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int b = 0; b < 4; ++b) out.push_back(char((u >> (8 * b)) & 0xff));
}
// Passes on the bit pattern instead of converting the value, so NaN and infinity can be put into
// an image too.
void putF32(std::string& out, float v) {
    std::int32_t i;
    std::memcpy(&i, &v, 4);
    putI32(out, i);
}
// Replaces four bytes with four, so the image keeps its length. In the header the rate is at
// offset 0, N at 4, T at 8 and M, the table size, at 12.
void setI32(std::string& image, std::size_t offset, std::int32_t v) {
    std::string bytes;
    putI32(bytes, v);
    image.replace(offset, 4, bytes);
}

// Stored keeps the responses as measured and writes flag 0. Scrambled permutes them and writes
// flag 1. Missing permutes them as well but ends the image before the flag.
enum class Flag { Stored, Scrambled, Missing };

// Writes a ".bino" image the way the set writer does, scrambling with the shared generator.
std::string encode(const MeasuredSet& s, Flag flag = Flag::Scrambled) {
    const std::uint64_t n = s.count(), t = s.taps;
    // The copies are what Stored writes; in the other modes they are output buffers of the right
    // size for the scrambler.
    std::vector<float> l = s.left, r = s.right;
    if (flag != Flag::Stored) {
        castor::binoScramble(s.left.data(), l.data(), n, t);
        castor::binoScramble(s.right.data(), r.data(), n, t);
    }
    std::string out;
    putI32(out, s.rate);
    putI32(out, std::int32_t(n));
    putI32(out, std::int32_t(t));
    putI32(out, std::int32_t(s.table.size()));
    for (float v : s.az) putF32(out, v);
    for (float v : s.el) putF32(out, v);
    for (float v : l) putF32(out, v);
    for (float v : r) putF32(out, v);
    for (std::int32_t v : s.table) putI32(out, v);
    if (flag != Flag::Missing) putI32(out, flag == Flag::Scrambled ? 1 : 0);
    return out;
}

// The 16 header bytes are followed by N azimuths and N elevations of 4 bytes each, so with seven
// directions the left responses start at 16 + 56 = 72.
std::size_t leftOffset(const MeasuredSet& s) { return 16 + 8 * s.count(); }
// Each ear adds 4 * N * T bytes: seven directions with 5 taps put the table at 72 + 280 = 352.
std::size_t tableOffset(const MeasuredSet& s) { return 16 + 8 * s.count() + 8 * s.count() * s.taps; }

struct ReadResult {
    hrirtools set;
    std::string output;
};

// The name is set before the stream is read, which lets the tests see that readstream keeps it,
// after success and failure alike.
ReadResult read(const std::string& image, const std::string& name = "unknown") {
    ReadResult r;
    r.set.name = name;
    std::istringstream in(image);
    StdoutCapture out;
    r.set.readstream(in);
    r.output = out.take();
    return r;
}

// Computes the values expected after loading one ear. The ear must have a nonzero sample, because
// the scale divides by its peak.
std::vector<float> normalised(const std::vector<float>& ear) {
    float peak = 0.0f;
    for (float v : ear) peak = std::max(peak, std::fabs(v));
    std::vector<float> out(ear.size());
    // The quotient is formed first, in double, and the product is rounded to float once. The tests
    // compare for exact equality, so another order of operations could fail them in the last bit.
    for (std::size_t k = 0; k < ear.size(); ++k) out[k] = float(double(ear[k]) * (0.9 / double(peak)));
    return out;
}

std::vector<float> elements(const matrix<float>& m) { return std::vector<float>(m.begin(), m.end()); }

TEST(CastorHrirPermutation, GeneratorMatchesWriterPermutation) {
    for (std::uint64_t n : {1u, 2u, 5u, 128u, 140u, 279u, 558u, 710u, 8766u}) {
        SCOPED_TRACE(n);
        StdoutCapture out;
        const castor::smatrix<double> p = hrirtools::crypto()(n);
        EXPECT_EQ(out.take(), "");
        const std::vector<std::uint64_t> perm = castor::binoPermutation(n);
        ASSERT_EQ(p.nnz(), n);
        std::vector<bool> seen(n, false);
        for (std::uint64_t i = 0; i < n; ++i) {
            // The index is a row-major position in an n by n matrix: row i has its single 1 in
            // column perm[i]. With n = 5, perm[2] = 4 would give 2 * 5 + 4 = 14.
            EXPECT_EQ(p.indices()[i], i * n + perm[i]);
            EXPECT_EQ(p.values()[i], 1.0);
            // An ASSERT, since perm[i] is used to index seen right after. Entries that are all in
            // range and never repeat make perm a permutation.
            ASSERT_LT(perm[i], n);
            EXPECT_FALSE(seen[perm[i]]);
            seen[perm[i]] = true;
        }
        // A short permutation may leave many entries in place, and n = 1 has no other choice, so
        // only longer ones are held to this.
        if (n >= 128) {
            std::uint64_t moved = 0;
            for (std::uint64_t i = 0; i < n; ++i) moved += perm[i] != i;
            EXPECT_GT(moved, n / 2) << "the permutation must actually scramble";
        }
    }
}

TEST(CastorHrirPermutation, UnscrambleInvertsScramble) {
    const std::uint64_t n = 9, t = 4;
    std::vector<float> measured(n * t), stored(n * t), back(n * t);
    // Each value is its own position, so any misplaced element shows up in the comparison.
    for (std::size_t k = 0; k < measured.size(); ++k) measured[k] = float(k);
    castor::binoScramble(measured.data(), stored.data(), n, t);
    EXPECT_NE(stored, measured);
    castor::binoUnscramble(stored.data(), back.data(), n, t);
    EXPECT_EQ(back, measured);
}

TEST(CastorHrirSet, DefaultSetIsEmptyAndInvalid) {
    const hrirtools set;
    EXPECT_FALSE(set.valid);
    EXPECT_EQ(set.name, "unknown");
    EXPECT_EQ(set.sampleRate, 0);
    EXPECT_EQ(set.scrambled, 0);
    EXPECT_TRUE(set.left.empty());
    EXPECT_TRUE(set.table.empty());
}

// Scrambled sets of every size the project ships (and a tiny one) come back as measured,
// normalised to a peak of 0.9 per ear. N comes from the header, never from a constant.
TEST(CastorHrirSet, ScrambledSetsRestoreMeasuredResponses) {
    const MeasuredSet sets[] = {smallSet(), ringSet(128), ringSet(140), ringSet(279), ringSet(558)};
    for (const MeasuredSet& s : sets) {
        SCOPED_TRACE(testing::Message() << "N " << s.count() << " T " << s.taps);
        const std::string image = encode(s, Flag::Scrambled);
        // 20 is the 16-byte header plus the 4-byte flag; for smallSet the sum is 20 + 56 + 280 +
        // 260640 = 260996 bytes.
        ASSERT_EQ(image.size(), 20 + 8 * s.count() + 8 * s.count() * s.taps + 4 * castor::kGridPoints);
        const ReadResult r = read(image, "hrtf_music_hd_48000_bino");
        EXPECT_EQ(r.output, "");
        ASSERT_TRUE(r.set.valid);
        EXPECT_EQ(r.set.name, "hrtf_music_hd_48000_bino") << "reading leaves the name alone";
        EXPECT_EQ(r.set.sampleRate, 48000);
        // The image carried flag 1. After the responses are restored the field reads 0, so it
        // describes the data now held, not the data in the stream.
        EXPECT_EQ(r.set.scrambled, 0);
        EXPECT_EQ(r.set.left.rows(), s.count());
        EXPECT_EQ(r.set.left.cols(), s.taps);
        EXPECT_EQ(r.set.azimuths.numel(), s.count());
        EXPECT_EQ(elements(r.set.left), normalised(s.left));
        EXPECT_EQ(elements(r.set.right), normalised(s.right));
        EXPECT_EQ(std::vector<std::int32_t>(r.set.table.begin(), r.set.table.end()), s.table);
    }
}

TEST(CastorHrirSet, UnscrambledSetIsOnlyNormalised) {
    MeasuredSet s = smallSet();
    for (float& v : s.left) v *= 0.5f;
    // Both peaks are powers of two, so 0.9 / 2 and 0.9 / 0.5 are exactly the doubles written as
    // 0.45 and 1.8, and the checks below can ask for equality. The other left values are at most
    // 0.25 in size after the halving.
    s.left[12] = -2.0f;  // left peak: scale 0.9 / 2 = 0.45
    for (float& v : s.right) v *= 0.25f;
    s.right[3] = 0.5f;  // right peak: scale 1.8, independent of the left ear
    const ReadResult r = read(encode(s, Flag::Stored));
    ASSERT_TRUE(r.set.valid) << r.output;
    EXPECT_EQ(r.set.left(12), -0.9f);
    EXPECT_EQ(r.set.right(3), 0.9f);
    for (std::size_t k = 0; k < s.left.size(); ++k) {
        EXPECT_EQ(r.set.left(k), float(double(s.left[k]) * 0.45)) << k;
        EXPECT_EQ(r.set.right(k), float(double(s.right[k]) * 1.8)) << k;
    }
}

// A stream that ends before (or inside) the flag reads as flag 0: the stored responses are taken
// as they are, without restoring.
TEST(CastorHrirSet, MissingFlagReadsAsUnscrambled) {
    const MeasuredSet s = ringSet(128);
    std::vector<float> storedLeft(s.left.size());
    castor::binoScramble(s.left.data(), storedLeft.data(), s.count(), s.taps);
    const std::string full = encode(s, Flag::Scrambled);
    // Cutting 4 bytes removes exactly the flag and cutting 2 leaves half of it; a larger cut would
    // reach into the table and count as truncation.
    for (std::size_t cut : {4u, 2u}) {
        SCOPED_TRACE(cut);
        const ReadResult r = read(full.substr(0, full.size() - cut));
        EXPECT_EQ(r.output, "");
        ASSERT_TRUE(r.set.valid);
        EXPECT_EQ(r.set.scrambled, 0);
        EXPECT_EQ(elements(r.set.left), normalised(storedLeft));
    }
}

TEST(CastorHrirSet, TableThatMissesTheMeasuredDirectionIsRejected) {
    // Index 2 names an existing direction, so the range check passes and only the comparison of
    // table and directions can fail. The entry changed is 32490, the grid point at azimuth 90,
    // elevation 0.
    MeasuredSet s = smallSet();
    // Direction 1's own grid point now names direction 2, elsewhere on the sphere.
    s.table[castor::sph2idx(s.az[1], s.el[1])] = 2;
    const ReadResult r = read(encode(s));
    EXPECT_FALSE(r.set.valid);
    EXPECT_TRUE(isReport(r.output, "castor/hrirtools", "checkdata",
                         "Corresponding table don't match to measures, please recompute data."))
        << r.output;
}

TEST(CastorHrirSet, CheckdataReportsInconsistentSets) {
    const ReadResult good = read(encode(smallSet()));
    ASSERT_TRUE(good.set.valid);
    struct Case {
        const char* message;
        void (*spoil)(hrirtools&);
    };
    // A change may break several rules at once, and the message then shows which check comes
    // first: 100 azimuths with 99 elevations also disagree with the 7 response rows, yet the angle
    // sizes are reported.
    const Case cases[] = {
        {"Azimut and elevation dimensions must agree.",
         [](hrirtools& h) {
             h.azimuths = matrix<float>(1, 100, 0.0f);
             h.elevations = matrix<float>(1, 99, 0.0f);
         }},
        {"Left and right HRTF dimensions must agree.", [](hrirtools& h) { h.right.resize(6, 5, 0.0f); }},
        {"Positions and HRTF dimensions must agree.", [](hrirtools& h) { h.left.resize(6, 5, 0.0f), h.right.resize(6, 5, 0.0f); }},
        {"Nearest-direction table must have 65160 entries.", [](hrirtools& h) { h.table.resize(1, 65159, 0); }},
        {"Nearest-direction table must name measured directions only.", [](hrirtools& h) { h.table(65159) = 7; }},
        {"Nearest-direction table must name measured directions only.", [](hrirtools& h) { h.table(0) = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case spoils its own copy, so damage doesn't carry over to the next one.
        hrirtools h = good.set;
        c.spoil(h);
        StdoutCapture out;
        EXPECT_FALSE(h.checkdata());
        EXPECT_TRUE(isReport(out.take(), "castor/hrirtools", "checkdata", c.message));
    }
    // An unspoiled copy still passes, which ties the failures above to the changes alone.
    hrirtools h = good.set;
    EXPECT_TRUE(h.checkdata());
}

// Corrupted images: each is rejected with a clear report, stays invalid, and never reads
// outside the stream or its own matrices (run under the sanitizers).
TEST(CastorHrirSet, CorruptedImagesAreRejected) {
    const MeasuredSet s = smallSet();
    const std::string good = encode(s);
    const std::size_t table = tableOffset(s);
    struct Case {
        const char* name;
        std::string image;
        const char* function;
        const char* message;  // prefix of the message line
    };
    // Patches bytes after encoding, so the header can contradict the data that follows it.
    auto with = [&](auto change) {
        std::string image = good;
        change(image);
        return image;
    };
    // Changes the set before encoding, so header and length still agree and the image gets past
    // the size checks to those on its contents.
    auto withSet = [&](auto change, Flag flag = Flag::Scrambled) {
        MeasuredSet copy = s;
        change(copy);
        return encode(copy, flag);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 5 taps a direction takes 8 bytes of angles and 40 of responses, so N = 8 asks for 48
    // bytes more than the image has and N = 6 leaves 48 over. With N and T both 0x7fffffff, 8 * N
    // * T is close to 2^65 and doesn't fit in 64 bits, so the sizes must be refused before a byte
    // count is built from them.
    const Case cases[] = {
        {"empty stream", "", "readstream", "HRIR data is truncated: the header needs 16 bytes, the stream holds 0."},
        {"cut in header", good.substr(0, 10), "readstream", "HRIR data is truncated: the header needs 16 bytes"},
        {"cut in azimuths", good.substr(0, 18), "readstream", "HRIR data is truncated"},
        {"cut in left responses", good.substr(0, leftOffset(s) + 30), "readstream", "HRIR data is truncated"},
        {"cut in table", good.substr(0, table + 1000), "readstream", "HRIR data is truncated"},
        {"negative N", with([](std::string& i) { setI32(i, 4, -1); }), "readstream", "HRIR header sizes must be positive"},
        {"zero T", with([](std::string& i) { setI32(i, 8, 0); }), "readstream", "HRIR header sizes must be positive"},
        {"negative M", with([](std::string& i) { setI32(i, 12, -65160); }), "readstream", "HRIR header sizes must be positive"},
        {"huge N and T", with([](std::string& i) { setI32(i, 4, 0x7fffffff), setI32(i, 8, 0x7fffffff); }), "readstream",
         "HRIR header sizes are too large."},
        {"N beyond the stream", with([](std::string& i) { setI32(i, 4, 1000000); }), "readstream", "HRIR data is truncated"},
        {"M beyond the stream", with([](std::string& i) { setI32(i, 12, 0x7fffffff); }), "readstream", "HRIR data is truncated"},
        {"N one too large", with([](std::string& i) { setI32(i, 4, 8); }), "readstream", "HRIR data is truncated"},
        {"N one too small", with([](std::string& i) { setI32(i, 4, 6); }), "readstream", "HRIR data is longer than its header says"},
        {"trailing bytes", good + "xyz", "readstream", "HRIR data is longer than its header says"},
        {"short table", withSet([](MeasuredSet& m) { m.table.pop_back(); }), "checkdata",
         "Nearest-direction table must have 65160 entries."},
        {"table entry negative", withSet([](MeasuredSet& m) { m.table[400] = -3; }), "checkdata",
         "Nearest-direction table must name measured directions only."},
        {"table entry past N", withSet([](MeasuredSet& m) { m.table[65159] = 7; }), "checkdata",
         "Nearest-direction table must name measured directions only."},
        {"NaN azimuth", withSet([&](MeasuredSet& m) { m.az[3] = nan; }), "readstream", "HRIR data must hold finite numbers only."},
        {"infinite response", withSet([](MeasuredSet& m) { m.left[9] = INFINITY; }), "readstream",
         "HRIR data must hold finite numbers only."},
        {"silent right ear", withSet([](MeasuredSet& m) { std::fill(m.right.begin(), m.right.end(), 0.0f); }),
         "readstream", "HRIR responses of an ear must not be all zero."},
        {"directions moved", withSet([](MeasuredSet& m) { m.az[1] = float(170 * kPi / 180); }), "checkdata",
         "Corresponding table don't match to measures, please recompute data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = read(c.image, "hrtf_movie_hd_48000_bino");
        EXPECT_FALSE(r.set.valid);
        EXPECT_EQ(r.set.name, "hrtf_movie_hd_48000_bino");
        // The number that follows this prefix isn't compared, so code can move within the reader
        // without breaking the test.
        const std::string head = std::string("\nError in castor/hrirtools at line ");
        EXPECT_EQ(r.output.rfind(head, 0), 0u) << r.output;
        // Searched for instead of compared at a fixed place, because the number before it varies
        // in length. The message may go on after c.message, for example with byte counts.
        EXPECT_NE(r.output.find(std::string("with function '") + c.function + "':\n" + c.message), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - 2), "\n\n");
    }
}

// Arbitrary damage anywhere in a small image must end in a clean accept or a report.
TEST(CastorHrirSet, RandomDamageNeverCrashes) {
    MeasuredSet s = smallSet(3);
    const std::string good = encode(s);
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        std::string image = good;
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; ++e) {
            // Bias toward the header and the first values, where damage changes the layout.
            const std::size_t at = (next() % 2) ? next() % 64 : next() % image.size();
            image[at] = char(next() >> 24);
        }
        // The new length is less than the old one and can be 0, so this only ever shortens the
        // image, down to an empty stream.
        if (next() % 4 == 0) image.resize(next() % image.size());
        const ReadResult r = read(image);
        // Damage can still leave a legal set, for example when it only alters a response value.
        // Acceptance is therefore allowed, and only a rejection has to come with a report.
        if (!r.set.valid) {
            EXPECT_NE(r.output.find("Error in castor/"), std::string::npos);
        }
    }
}

TEST(CastorHrirSet, RereadingReplacesTheWholeSet) {
    hrirtools set;
    std::istringstream good(encode(smallSet()));
    set.readstream(good);
    ASSERT_TRUE(set.valid);
    // 100 bytes cover the header, all the angles (which end at 72) and part of the left responses,
    // so the read fails at a point where valid data has already gone by.
    std::istringstream bad(encode(smallSet()).substr(0, 100));
    StdoutCapture out;
    set.readstream(bad);
    out.take();
    EXPECT_FALSE(set.valid);
    EXPECT_TRUE(set.left.empty()) << "nothing of the earlier set survives a failed read";
}

}  // namespace
