/*
 * Reads a set of measured ear responses from a binary stream and accepts it only if its parts
 * agree. `readstream` clears the object, checks the sizes against the bytes that arrive, decodes
 * the fields, undoes a stored permutation, scales each ear and has `checkdata` test the direction
 * table. `valid` is set last; after a failure the other members may be partly filled, so callers
 * must look at `valid` first. Matrix operations return no status, so their failures are noticed by
 * comparing `reportCount` before and after.
 */
#include "castor/hrirtools.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "castor/geometry.hpp"

namespace castor {

namespace {
constexpr const char* kFile = "castor/hrirtools";
// Four 32-bit integers: sample rate, number of directions N, taps per response T, and table length
// M.
constexpr std::uint64_t kHeaderBytes = 16;
constexpr std::size_t kReadChunk = std::size_t(1) << 20;

// Reads at most `limit` bytes. The buffer grows only as bytes actually arrive, so a header that
// claims more data than the stream holds cannot make us allocate for it.
std::vector<unsigned char> readUpTo(std::istream& in, std::uint64_t limit) {
    std::vector<unsigned char> buf;
    while (buf.size() < limit && in) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, limit - buf.size()));
        const std::size_t old = buf.size();
        buf.resize(old + want);
        in.read(reinterpret_cast<char*>(buf.data() + old), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        buf.resize(old + got);
        // A short read means the stream has ended; the buffer was already cut back to what
        // arrived, and callers judge by its size.
        if (got < want) break;
    }
    return buf;
}

// Assembles little-endian bytes by shifting, so the result does not depend on the host's byte
// order: 44 AC 00 00 in hex gives 44100.
std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::int32_t i32(const unsigned char* p) {
    const std::uint32_t u = u32(p);
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
// Copying the bits is the defined way to reinterpret them as a float; a cast would convert the
// number instead.
float f32(const unsigned char* p) {
    const std::uint32_t u = u32(p);
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Bytes of the fields between the header and the flag, or false when that does not fit 64 bits.
bool bodyBytes(std::uint64_t n, std::uint64_t t, std::uint64_t m, std::uint64_t& bytes) {
    // There are 2NT + 2N + M words of 4 bytes: N = 2, T = 3, M = 4 gives 20 words, so 80 bytes.
    // The builtins return true on overflow. 2 * n needs no check because n comes from a positive
    // 32-bit value.
    std::uint64_t nt, words;
    if (__builtin_mul_overflow(n, t, &nt)) return false;
    if (__builtin_mul_overflow(nt, std::uint64_t(2), &words)) return false;
    if (__builtin_add_overflow(words, 2 * n, &words)) return false;
    if (__builtin_add_overflow(words, m, &words)) return false;
    return !__builtin_mul_overflow(words, std::uint64_t(4), &bytes);
}

bool allFinite(const matrix<float>& a) {
    for (float v : a)
        if (!std::isfinite(v)) return false;
    return true;
}
}  // namespace

// Builds the n by n matrix that applies the generated order twice. Row k of `s` has its single 1
// in column order[k], and `p` is `s` times itself.
smatrix<double> hrirtools::crypto::operator()(std::uint64_t n) const {
    const std::vector<std::uint64_t> order = binoPermutationOrder(n, multiplier);
    std::vector<std::uint64_t> rows(order.size());
    std::iota(rows.begin(), rows.end(), std::uint64_t(0));
    const smatrix<double> s(n, n, rows, order, std::vector<double>(order.size(), 1.0));
    smatrix<double> p = mtimes(s, s);

    // A permutation matrix times its transpose is the identity. If the order named a column twice,
    // two rows would coincide and leave an entry off the diagonal. For n = 3 the accepted linear
    // indices are 0, 4 and 8.
    const smatrix<double> identity = mtimes(p, p.transpose());
    bool ok = identity.nnz() == n;
    for (std::size_t k = 0; ok && k < identity.nnz(); ++k)
        ok = identity.indices()[k] == k * n + k && identity.values()[k] == 1.0;
    if (!ok) {
        CASTOR_REPORT(kFile, "operator()", "Matrix permutations failed");
        // The empty matrix only keeps the shape; `restore` learns of the failure from the report
        // count.
        return smatrix<double>(n, n, std::vector<std::uint64_t>{}, std::vector<double>{});
    }
    return p;
}

void hrirtools::readstream(std::istream& in) {
    // Everything is cleared first, so a failed read cannot leave parts of an earlier set behind.
    valid = false;
    scrambled = 0;
    sampleRate = 0;
    leftSpectrum = {};
    rightSpectrum = {};
    azimuths = {};
    elevations = {};
    left = {};
    right = {};
    table = {};

    const std::vector<unsigned char> header = readUpTo(in, kHeaderBytes);
    if (header.size() < kHeaderBytes) {
        CASTOR_REPORT(kFile, "readstream",
                      "HRIR data is truncated: the header needs 16 bytes, the stream holds " +
                          std::to_string(header.size()) + ".");
        return;
    }
    const std::int32_t rate = i32(&header[0]);
    const std::int32_t n = i32(&header[4]);
    const std::int32_t t = i32(&header[8]);
    const std::int32_t m = i32(&header[12]);
    // Must come before the casts to unsigned, which would turn a negative size into a huge one.
    if (n <= 0 || t <= 0 || m <= 0) {
        CASTOR_REPORT(kFile, "readstream",
                      "HRIR header sizes must be positive: N = " + std::to_string(n) + ", T = " + std::to_string(t) +
                          ", M = " + std::to_string(m) + ".");
        return;
    }
    std::uint64_t body = 0;
    if (!bodyBytes(std::uint64_t(n), std::uint64_t(t), std::uint64_t(m), body)) {
        CASTOR_REPORT(kFile, "readstream", "HRIR header sizes are too large.");
        return;
    }

    // Sizes are checked against what the stream really holds before anything is allocated for
    // them. One byte beyond the flag is asked for, to notice trailing data.
    const std::vector<unsigned char> data = readUpTo(in, body + 4 + 1);
    if (data.size() < body) {
        CASTOR_REPORT(kFile, "readstream",
                      "HRIR data is truncated: the header asks for " + std::to_string(body) +
                          " bytes of data, the stream holds " + std::to_string(data.size()) + ".");
        return;
    }
    if (data.size() > body + 4) {
        CASTOR_REPORT(kFile, "readstream", "HRIR data is longer than its header says (" + std::to_string(body + 4) +
                                               " bytes of data expected).");
        return;
    }

    sampleRate = rate;
    const std::uint64_t N = std::uint64_t(n), T = std::uint64_t(t), M = std::uint64_t(m);
    const float fill = std::numeric_limits<float>::quiet_NaN();
    azimuths.resize(1, N, fill);
    elevations.resize(1, N, fill);
    left.resize(N, T, fill);
    right.resize(N, T, fill);
    table.resize(1, M, 0);

    // The fields follow each other in this order without gaps. At least `body` bytes are present,
    // so `p` stays inside the data and ends at the place of the flag.
    const unsigned char* p = data.data();
    for (auto& v : azimuths) v = f32(p), p += 4;
    for (auto& v : elevations) v = f32(p), p += 4;
    for (auto& v : left) v = f32(p), p += 4;
    for (auto& v : right) v = f32(p), p += 4;
    for (auto& v : table) v = i32(p), p += 4;
    // A stream that ends before (or inside) the flag counts as stored unpermuted.
    scrambled = data.size() == body + 4 ? i32(p) : 0;

    // Tested before scaling: an infinite sample would become the peak, and 0.9 / peak would wipe
    // out the finite ones.
    if (!allFinite(azimuths) || !allFinite(elevations) || !allFinite(left) || !allFinite(right)) {
        CASTOR_REPORT(kFile, "readstream", "HRIR data must hold finite numbers only.");
        return;
    }
    if (scrambled != 0) {
        if (!restore()) return;
        scrambled = 0;
    }
    if (!normalise()) return;
    if (!checkdata()) return;
    valid = true;
}

// Undoes a permutation of both the directions and the taps. For stored data P A Q, the product of
// P transposed, the data and Q transposed gives A back, since the transpose of a permutation is
// its inverse. The members are replaced only once both ears have succeeded.
bool hrirtools::restore() {
    const unsigned long before = reportCount();
    const crypto generate;
    const smatrix<float> p(generate(left.rows()));
    const smatrix<float> q(generate(left.cols()));
    if (reportCount() != before) return false;
    const smatrix<float> pt = p.transpose();
    const smatrix<float> qt = q.transpose();
    matrix<float> l = mtimes(mtimes(pt, left), qt);
    matrix<float> r = mtimes(mtimes(pt, right), qt);
    if (reportCount() != before) return false;
    left = std::move(l);
    right = std::move(r);
    return true;
}

// Scales each ear by its own peak so that its largest magnitude becomes 0.9; a peak of 0.5 gives
// the factor 1.8.
bool hrirtools::normalise() {
    for (matrix<float>* ear : {&left, &right}) {
        const unsigned long before = reportCount();
        const float peak = static_cast<float>(max(abs(*ear)));
        if (reportCount() != before) return false;
        // Also catches a NaN peak, and keeps the division below away from zero.
        if (!(peak > 0.0f)) {
            CASTOR_REPORT(kFile, "readstream", "HRIR responses of an ear must not be all zero.");
            return false;
        }
        *ear *= matrix<double>(1, 1, 0.9 / static_cast<double>(peak));
    }
    return true;
}

// Sizes and table entries are checked first because the lookups further down use them as indices.
bool hrirtools::checkdata() {
    if (azimuths.numel() != elevations.numel()) {
        CASTOR_REPORT(kFile, "checkdata", "Azimut and elevation dimensions must agree.");
        return false;
    }
    if (left.numel() != right.numel()) {
        CASTOR_REPORT(kFile, "checkdata", "Left and right HRTF dimensions must agree.");
        return false;
    }
    if (azimuths.numel() != left.rows()) {
        CASTOR_REPORT(kFile, "checkdata", "Positions and HRTF dimensions must agree.");
        return false;
    }
    // The renderer looks up every grid point and uses the entry as a row of the responses, so
    // the whole table must be there and name existing directions, not only the measured points.
    if (table.numel() != kGridPoints) {
        CASTOR_REPORT(kFile, "checkdata",
                      "Nearest-direction table must have " + std::to_string(kGridPoints) + " entries.");
        return false;
    }
    const std::uint64_t count = azimuths.numel();
    for (std::int32_t d : table) {
        // The sign is tested before the cast. With 3 directions, entries 0 to 2 pass.
        if (d < 0 || std::uint64_t(d) >= count) {
            CASTOR_REPORT(kFile, "checkdata", "Nearest-direction table must name measured directions only.");
            return false;
        }
    }

    const unsigned long before = reportCount();
    // Each measured direction is sent through the table as the renderer would do it, and must come
    // back to its own position. Two directions in one cell, such as azimuths 10.2 and 10.4 degrees
    // at elevation 0, therefore fail: the single entry can match only one of them.
    const matrix<std::uint64_t> grid = sph2idx(azimuths, elevations);
    const matrix<std::int32_t> nearest = table(grid);
    const matrix<std::uint64_t> directions(nearest);
    const matrix<float> az = azimuths(directions);
    const matrix<float> el = elevations(directions);
    const matrix<float> onesMeasured(azimuths.rows(), azimuths.cols(), 1.0f);
    const matrix<float> onesFound(az.rows(), az.cols(), 1.0f);
    // Compared as points on the unit sphere, because different angles can mean the same place:
    // azimuths of plus and minus 180 degrees, or any azimuth at a pole.
    const auto [x1, y1, z1] = sph2cart(azimuths, elevations, onesMeasured);
    const auto [x2, y2, z2] = sph2cart(az, el, onesFound);
    if (reportCount() != before) return false;

    const char* mismatch = "Corresponding table don't match to measures, please recompute data.";
    const double tolerance = 1e-6;
    // NaN differences fail the comparison as written, so they count as a mismatch.
    if (!(norm(x1 - x2, "inf") <= tolerance) || !(norm(y1 - y2, "inf") <= tolerance) ||
        !(norm(z1 - z2, "inf") <= tolerance)) {
        CASTOR_REPORT(kFile, "checkdata", mismatch);
        return false;
    }
    return true;
}

}  // namespace castor
