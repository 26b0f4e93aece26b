#include "zef/processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>
#include <string_view>
#include <utility>


#include "castor/geometry.hpp"

namespace ZEF {

namespace {

// Read-only stream buffer over a resource: the reader consumes it forward only.
class membuf : public std::streambuf {
public:
    membuf(const char* data, std::size_t size) {
        char* begin = const_cast<char*>(data);  // the get area is only ever read
        setg(begin, begin, begin + size);
    }
    ~membuf() override = default;
};

// Formats a set name: each "%i" or "%d" becomes the sample rate, "%%" a percent sign; any other
// percent sequence is copied as it stands. Formats come from outside the engine, so they never
// reach printf. `put(c)` appends one character and returns false when there is no room left;
// returns false if the name did not fit.
template <class Put>
bool formatSetName(std::string_view format, std::int32_t rate, Put&& put) noexcept(noexcept(put('x'))) {
    char digits[16];
    std::size_t nd = 0;
    {
        std::int64_t v = rate;
        const bool negative = v < 0;
        if (negative) v = -v;
        do {
            digits[nd++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative) digits[nd++] = '-';
    }
    for (std::size_t i = 0; i < format.size(); ++i) {
        bool ok = true;
        const bool escape = format[i] == '%' && i + 1 < format.size();
        if (escape && (format[i + 1] == 'i' || format[i + 1] == 'd')) {
            for (std::size_t k = nd; ok && k > 0; --k) ok = put(digits[k - 1]);
            ++i;
        } else if (escape && format[i + 1] == '%') {
            ok = put('%');
            ++i;
        } else {
            ok = put(format[i]);
        }
        if (!ok) return false;
    }
    return true;
}

// Into a fixed buffer, for the audio thread: at most cap - 1 characters plus a terminator.
bool formatSetName(const char* format, std::int32_t rate, char* out, std::size_t cap) noexcept {
    if (cap == 0) return false;
    std::size_t n = 0;
    const bool fits = formatSetName(std::string_view(format), rate, [&](char c) noexcept {
        if (n + 1 >= cap) return false;
        out[n++] = c;
        return true;
    });
    out[n] = '\0';
    return fits;
}

std::string formatSetName(const std::string& format, std::int32_t rate) {
    std::string name;
    formatSetName(std::string_view(format), rate, [&](char c) {
        name += c;
        return true;
    });
    return name;
}

// Sets every element to zero at the given shape; keeps the storage when the column count is
// unchanged and the capacity suffices.
template <class T>
void resizeZero(castor::matrix<T>& m, std::uint64_t rows, std::uint64_t cols) {
    m.resize(rows, cols, T{});
    std::fill(m.begin(), m.end(), T{});
}

// Grows the storage to hold `rows` rows of the current width without changing the content.
template <class T>
void reserveRows(castor::matrix<T>& m, std::uint64_t rows, const T& fill) {
    const std::uint64_t current = m.rows();
    const std::uint64_t cols = m.cols();
    if (cols == 0 || current >= rows) return;
    m.resize(rows, cols, fill);
    m.resize(current, cols, fill);
}

std::int32_t truncateRate(double rate) {
    if (!(rate > std::numeric_limits<std::int32_t>::min() && rate < std::numeric_limits<std::int32_t>::max()))
        return 0;
    return static_cast<std::int32_t>(rate);
}

constexpr std::size_t kNameCapacity = 256;

constexpr std::uint64_t kLanes = 8;  // floats per vector of the multiply-add

// acc (+)= x * h over `stride` complex bins held split (real parts, then imaginary parts), in
// single precision: re += xr hr - xi hi, im += xr hi + xi hr, with no fused operations. Written
// with 8-float vectors; the AVX2 clone is chosen at run time where the processor has it, and every
// clone performs the same operations per bin, so they give identical results.
using v8 = float __attribute__((vector_size(32)));

// Not under ThreadSanitizer: the clones' resolver runs while the program is being loaded,
// before the thread checker is set up, and its instrumented entry crashes there.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZEF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZEF_VECTOR_CLONES
#endif

ZEF_VECTOR_CLONES
void multiplyAccumulate(const float* __restrict x, const float* __restrict h, float* __restrict acc,
                        std::uint64_t stride, bool assign) noexcept {
    const float* xr = x;
    const float* xi = x + stride;
    const float* hr = h;
    const float* hi = h + stride;
    float* ar = acc;
    float* ai = acc + stride;
    for (std::uint64_t k = 0; k < stride; k += kLanes) {
        v8 a, b, c, d;
        std::memcpy(&a, xr + k, sizeof a);
        std::memcpy(&b, xi + k, sizeof b);
        std::memcpy(&c, hr + k, sizeof c);
        std::memcpy(&d, hi + k, sizeof d);
        v8 re = a * c - b * d;
        v8 im = a * d + b * c;
        if (!assign) {
            v8 r0, i0;
            std::memcpy(&r0, ar + k, sizeof r0);
            std::memcpy(&i0, ai + k, sizeof i0);
            re = r0 + re;
            im = i0 + im;
        }
        std::memcpy(ar + k, &re, sizeof re);
        std::memcpy(ai + k, &im, sizeof im);
    }
}

// Interleaved bins to the split layout, zeros in the padding.
void toSplit(const castor::ckiss* in, std::uint64_t bins, float* out, std::uint64_t stride) noexcept {
    for (std::uint64_t k = 0; k < bins; ++k) {
        out[k] = in[k].r;
        out[stride + k] = in[k].i;
    }
    for (std::uint64_t k = bins; k < stride; ++k) out[k] = out[stride + k] = 0.0f;
}

void toInterleaved(const float* in, std::uint64_t stride, castor::ckiss* out, std::uint64_t bins) noexcept {
    for (std::uint64_t k = 0; k < bins; ++k) out[k] = castor::ckiss{in[k], in[stride + k]};
}

std::uint64_t blockTransformSize(std::uint64_t b) {
    std::uint64_t m = 2;
    while (m < 2 * b) m *= 2;
    return m;
}

}  // namespace

Processor::Processor(ResourceLookup lookup) : resources(std::move(lookup)) {}

void Processor::prepare(double rate, std::uint64_t size) {
    const std::uint32_t b = static_cast<std::uint32_t>(size);
    if (b != blockSize) {
        blockSize = b;
        window = castor::matrix<float>(1, b, 0.0f);
        const double pi = 3.14159265358979323846;
        for (std::uint32_t i = 0; i < b; ++i) {
            const double s = std::sin(pi * i / b);
            window(i) = static_cast<float>(s * s);
        }
        resetCache();
        blockFftSize = 0;
        if (b >= 2 && b % 2 == 0 && b <= (1u << 28)) {
            const std::uint64_t m = blockTransformSize(b);
            if (blockFilter.init(static_cast<std::int32_t>(m))) blockFftSize = static_cast<std::int32_t>(m);
        }
        const std::uint64_t m = static_cast<std::uint64_t>(blockFftSize);
        stride = blockFftSize > 0 ? (m / 2 + 1 + kLanes - 1) / kLanes * kLanes : 0;
        frame = castor::matrix<float>(1, m, 0.0f);
        delayed = castor::matrix<float>(1, b, 0.0f);
        spectrum = castor::matrix<castor::ckiss>(1, blockFftSize > 0 ? m / 2 + 1 : 0, castor::ckiss{});
        history = castor::matrix<float>(kReservedSources, b / 2, 0.0f);
        overlap = castor::matrix<float>();
        accumulators = castor::matrix<float>();
    }
    const std::int32_t r = truncateRate(rate);
    if (r != sampleRate) {
        sampleRate = r;
        resetCache();
    }
    setHRIRSetNameFormat(kMovieFormat);
    setHRIRSetNameFormat(kMusicFormat);

    resizeBuffers();
    reserveAudioThreadStorage();
}

void Processor::resetCache() {
    hrirSetNameFormat.clear();
    hrirSets.clear();
    partitionSets.clear();
    activeSet = nullptr;
    activePartitions = nullptr;
    // The stored blocks point at the cached sets: they go with them.
    depth = 0;
    stored = castor::matrix<float>();
    storedRoutes.clear();
    std::fill(previousRoutes.begin(), previousRoutes.end(), Route{});
    std::fill(history.begin(), history.end(), 0.0f);
    std::fill(overlap.begin(), overlap.end(), 0.0f);
}

// Sizes the stored blocks for the longest cached set; a new depth starts them empty.
void Processor::shapeStore() {
    std::uint64_t longest = 0;
    for (const auto& entry : partitionSets) longest = std::max(longest, entry.second.count);
    if (longest == depth && storedRoutes.size() == kReservedSources * depth * 2) return;
    depth = longest;
    head = 0;
    stored = castor::matrix<float>(kReservedSources * depth * 2, 2 * stride, 0.0f);
    storedRoutes.assign(kReservedSources * depth * 2, Route{});
}

void Processor::clearStore() noexcept {
    std::fill(storedRoutes.begin(), storedRoutes.end(), Route{});
}

void Processor::reserveAudioThreadStorage() {
    hrirSetNameFormat.reserve(64);
    const std::uint64_t S = kReservedSources;
    const std::uint64_t rows = 2 * kMaxOutputPairs;
    for (castor::matrix<float>* m : {&azimuths, &elevations, &sourceGains}) {
        if (m->rows() <= 1 && m->numel() < S) {
            const std::uint64_t n = m->numel();
            m->resize(1, S, 0.0f);
            m->resize(1, n, 0.0f);
        }
    }
    if (outputPairs.rows() <= 1 && outputPairs.numel() < S) {
        const std::uint64_t n = outputPairs.numel();
        outputPairs.resize(1, S, 0);
        outputPairs.resize(1, n, 0);
    }
    routes.resize(S);
    previousRoutes.resize(S);
    lookups.resize(S);
    touched.resize(rows);
    reserveRows(accumulators, rows, 0.0f);
    reserveRows(overlap, rows, 0.0f);
}

std::uint64_t Processor::outputRows() const noexcept {
    std::uint64_t largest = 0;
    for (std::uint64_t p : outputPairs)
        if (p < kMaxOutputPairs && p > largest) largest = p;
    return 2 * largest + 2;
}

void Processor::resizeBuffers() {
    if (blockSize == 0 || fftSize == 0 || blockFftSize == 0) return;
    const std::uint64_t S = azimuths.numel();
    // The arrays are written from outside: bring them all to S so no source reads past one.
    if (elevations.numel() != S) elevations.resize(1, S, 0.0f);
    if (sourceGains.numel() != S) sourceGains.resize(1, S, 1.0f);
    if (outputPairs.numel() != S) outputPairs.resize(1, S, 0);

    const std::uint64_t C = outputRows();
    const std::uint64_t tail = static_cast<std::uint64_t>(blockFftSize) - blockSize;
    if (accumulators.rows() == C && accumulators.cols() == 2 * stride && overlap.cols() == tail) return;
    if (accumulators.cols() == 2 * stride && overlap.cols() == tail) {
        // Only the output rows change (the room pair comes or goes): the rows that stay run on
        // without a step; new rows start silent, and what was stored for rows that go is dropped.
        accumulators.resize(C, 2 * stride, 0.0f);
        overlap.resize(C, tail, 0.0f);
        for (Route& r : storedRoutes)
            if (r.set != nullptr && (r.leftRow >= C || r.rightRow >= C)) r = Route{};
        for (Route& r : previousRoutes)
            if (r.set != nullptr && (r.leftRow >= C || r.rightRow >= C)) r = Route{};
        return;
    }
    accumulators = castor::matrix<float>(C, 2 * stride, 0.0f);
    overlap = castor::matrix<float>(C, tail, 0.0f);
    reserveRows(accumulators, 2 * kMaxOutputPairs, 0.0f);
    reserveRows(overlap, 2 * kMaxOutputPairs, 0.0f);
}

std::size_t Processor::setSourceCount(std::size_t count) noexcept {
    const std::uint64_t n = std::min<std::uint64_t>(count, kReservedSources);
    azimuths.resize(1, n, 0.0f);
    elevations.resize(1, n, 0.0f);
    sourceGains.resize(1, n, 1.0f);
    outputPairs.resize(1, n, 0);
    return static_cast<std::size_t>(n);
}

std::string Processor::getHRIRSetName() const { return formatSetName(hrirSetNameFormat, sampleRate); }

void Processor::setHRIRSetNameFormat(const std::string& format) {
    if (format == hrirSetNameFormat) return;
    hrirSetNameFormat = format;
    const std::string name = getHRIRSetName();
    auto found = hrirSets.find(name);
    if (found == hrirSets.end()) {
        loadSet(name);
        found = hrirSets.find(name);
        shapeStore();
    }
    activeSet = found == hrirSets.end() ? nullptr : &found->second;
    const auto parts = partitionSets.find(name);
    activePartitions = activeSet != nullptr && parts != partitionSets.end() ? &parts->second : nullptr;
}

void Processor::loadSet(const std::string& name) {
    const ResourceBytes bytes = resources ? resources(name.c_str()) : ResourceBytes{};
    if (bytes.data == nullptr || bytes.size == 0) return;

    castor::hrirtools& set = hrirSets.emplace(name, castor::hrirtools{}).first->second;
    membuf buffer(bytes.data, bytes.size);
    std::istream in(&buffer);
    set.readstream(in);
    if (!set.valid) return;

    const double n = std::exp2(std::ceil(std::log2(static_cast<double>(blockSize) + static_cast<double>(set.left.cols()))));
    if (!(n <= static_cast<double>(std::numeric_limits<std::int32_t>::max() / 2))) return;  // no such transform
    if (static_cast<std::int32_t>(n) != fftSize || filter.size() != fftSize) {
        fftSize = static_cast<std::int32_t>(n);
        if (!filter.init(fftSize)) return;
    }
    filter.fftforward(set.left, set.leftSpectrum);
    filter.fftforward(set.right, set.rightSpectrum);

    // The partitions the engine renders with: B taps each, transformed at M and scaled by 1 / M
    // (a power of two, so exactly) to spare the inverse transform's scaling.
    if (blockFftSize <= 0) return;
    const std::uint64_t B = blockSize;
    const std::uint64_t M = static_cast<std::uint64_t>(blockFftSize);
    const std::uint64_t T = set.left.cols();
    const std::uint64_t D = set.left.rows();
    Partitions parts;
    parts.count = std::max<std::uint64_t>(1, (T + B - 1) / B);
    parts.stride = stride;
    parts.data.assign(D * 2 * parts.count * 2 * stride, 0.0f);
    const float scale = 1.0f / static_cast<float>(M);
    castor::matrix<castor::ckiss> bins(1, M / 2 + 1, castor::ckiss{});
    std::vector<float> taps(B);
    for (std::uint64_t d = 0; d < D; ++d)
        for (std::uint64_t ear = 0; ear < 2; ++ear) {
            const float* h = (ear == 0 ? set.left : set.right).row(d);
            for (std::uint64_t p = 0; p < parts.count; ++p) {
                const std::uint64_t from = p * B;
                const std::uint64_t count = from < T ? std::min(B, T - from) : 0;
                for (std::uint64_t k = 0; k < count; ++k) taps[k] = h[from + k] * scale;
                blockFilter.forwardRow(taps.data(), count, bins.data());
                toSplit(bins.data(), M / 2 + 1, parts.spectrum(d, ear, p), stride);
            }
        }
    partitionSets[name] = std::move(parts);
}

void Processor::selectHRIRSetNameFormat(const char* format) noexcept {
    if (format == nullptr || hrirSetNameFormat == format) return;
    activate(format);
}

void Processor::activate(const char* format) noexcept {
    // Within the capacity reserved at preparation the assignment does not allocate.
    try {
        hrirSetNameFormat = format;
    } catch (...) {
        activeSet = nullptr;
        activePartitions = nullptr;
        return;
    }
    char name[kNameCapacity];
    activeSet = nullptr;
    activePartitions = nullptr;
    if (!formatSetName(format, sampleRate, name, sizeof name)) return;
    const auto found = hrirSets.find(std::string_view(name));
    const auto parts = partitionSets.find(std::string_view(name));
    if (found != hrirSets.end() && parts != partitionSets.end()) {
        activeSet = &found->second;
        activePartitions = &parts->second;
    }
}

bool Processor::renderable(const castor::hrirtools& set) const noexcept {
    const std::uint64_t B = blockSize;
    const std::uint64_t S = azimuths.numel();
    if (!set.valid || activePartitions == nullptr || B < 2 || B % 2 != 0 || blockFftSize <= 0) return false;
    const std::uint64_t D = set.left.rows();
    if (activePartitions->stride != stride || activePartitions->count == 0 || activePartitions->count > depth ||
        activePartitions->data.size() != D * 2 * activePartitions->count * 2 * stride)
        return false;
    // The buffers must match the sources and pairs; `resizeBuffers` makes them so.
    if (S > kReservedSources || elevations.numel() != S || sourceGains.numel() != S || outputPairs.numel() != S)
        return false;
    if (routes.size() != kReservedSources || previousRoutes.size() != kReservedSources ||
        lookups.size() != kReservedSources || storedRoutes.size() != kReservedSources * depth * 2)
        return false;
    const std::uint64_t C = accumulators.rows();
    const std::uint64_t M = static_cast<std::uint64_t>(blockFftSize);
    if (C < outputRows() || C > touched.size() || accumulators.cols() != 2 * stride || overlap.rows() != C ||
        overlap.cols() != M - B)
        return false;
    if (frame.numel() != M || delayed.numel() != B || window.numel() != B || spectrum.numel() != M / 2 + 1 ||
        history.rows() != kReservedSources || history.cols() != B / 2)
        return false;
    return true;
}

// Transforms `frame` into part `part` of the slot's newest stored block, unless it is silent.
void Processor::storePart(std::uint64_t slot, int part, const Route& route) noexcept {
    const std::uint64_t index = (slot * depth + head) * 2 + static_cast<std::uint64_t>(part);
    storedRoutes[index] = Route{};
    bool silent = true;
    const float* f = frame.data();
    for (std::uint64_t k = 0; k < blockSize && silent; ++k) silent = f[k] == 0.0f;
    if (silent) return;
    const std::uint64_t M = static_cast<std::uint64_t>(blockFftSize);
    blockFilter.forwardRow(f, blockSize, spectrum.data());
    toSplit(spectrum.data(), M / 2 + 1, stored.row(index), stride);
    storedRoutes[index] = route;
}

// Splits the delayed block between the previous block's route and this one's as two frames of a
// sin^2 window overlapping by half would: the first H samples fade from `before` to `now`.
void Processor::analyse(std::uint64_t slot, const Route& before, const Route& now) noexcept {
    const std::uint64_t B = blockSize;
    const std::uint64_t H = B / 2;
    const float* x = delayed.data();
    const float* w = window.data();
    float* f = frame.data();
    const std::uint64_t base = (slot * depth + head) * 2;
    if (before.set != nullptr && before == now) {
        std::copy(x, x + B, f);
        storePart(slot, 0, now);
        storedRoutes[base + 1] = Route{};
        return;
    }
    storedRoutes[base] = Route{};
    storedRoutes[base + 1] = Route{};
    if (before.set != nullptr) {
        for (std::uint64_t k = 0; k < H; ++k) f[k] = x[k] * w[H + k];
        std::fill(f + H, f + B, 0.0f);
        storePart(slot, 0, before);
    }
    if (now.set != nullptr) {
        for (std::uint64_t k = 0; k < H; ++k) f[k] = x[k] * w[k];
        std::copy(x + H, x + B, f + H);
        storePart(slot, 1, now);
    }
}

template <class T>
void Processor::process(const T* const* inputs, std::size_t numInputs, T* const* outputs,
                        std::size_t numOutputs) noexcept {
    const std::uint64_t B = blockSize;
    const auto silence = [&](std::uint64_t from, std::uint64_t count, std::size_t firstChannel) {
        if (outputs == nullptr) return;
        for (std::size_t c = firstChannel; c < numOutputs; ++c)
            if (outputs[c] != nullptr) std::fill(outputs[c] + from, outputs[c] + from + count, T(0));
    };
    const castor::hrirtools* set = activeSet;
    if (set == nullptr || !renderable(*set)) {
        silence(0, B, 0);
        return;
    }

    const std::uint64_t H = B / 2;
    const std::uint64_t S = azimuths.numel();
    const std::uint64_t C = accumulators.rows();
    const std::uint64_t M = static_cast<std::uint64_t>(blockFftSize);
    const std::uint64_t directions = set->left.rows();
    const std::size_t nIn = inputs == nullptr ? 0 : numInputs;
    const double halfPi = 1.5707963267948966;
    const double outputScale = 44100.0 / static_cast<double>(sampleRate);

    // Each source's route for this block: the nearest measured direction (looked up again only
    // when its angles changed), the ears exchanged unless az > 0, and its pair's rows.
    for (std::uint64_t s = 0; s < kReservedSources; ++s) {
        Route& r = routes[s];
        r = Route{};
        if (s >= S) continue;
        double el = elevations(s);
        if (el < -halfPi) el = -halfPi;
        if (el > halfPi) el = halfPi;
        const float az = std::fabs(azimuths(s));
        const float elf = static_cast<float>(el);
        Lookup& l = lookups[s];
        if (!l.known || std::memcmp(&l.azimuth, &az, sizeof az) != 0 || std::memcmp(&l.elevation, &elf, sizeof elf) != 0) {
            l.grid = castor::sph2idx(az, elf);
            l.azimuth = az;
            l.elevation = elf;
            l.known = true;
        }
        const std::int32_t d = l.grid < set->table.numel() ? set->table(l.grid) : -1;
        const std::uint64_t pair = outputPairs(s);
        if (d < 0 || static_cast<std::uint64_t>(d) >= directions || pair >= kMaxOutputPairs || 2 * pair + 1 >= C)
            continue;
        const bool positive = azimuths(s) > 0.0f;
        r.set = activePartitions;
        r.direction = d;
        r.leftRow = static_cast<std::uint32_t>(2 * pair + (positive ? 0 : 1));
        r.rightRow = static_cast<std::uint32_t>(2 * pair + (positive ? 1 : 0));
    }

    // Analysis: every source's input, H samples late, as one block; a source that has gone still
    // plays out the half block it had analysed.
    for (std::uint64_t s = 0; s < kReservedSources; ++s) {
        const Route before = previousRoutes[s];
        const Route now = routes[s];
        previousRoutes[s] = now;
        float* hist = history.row(s);
        const std::uint64_t base = (s * depth + head) * 2;
        if (s >= S) {
            storedRoutes[base] = Route{};
            storedRoutes[base + 1] = Route{};
            if (before.set == nullptr) continue;
            float* x = delayed.data();
            std::copy(hist, hist + H, x);
            std::fill(x + H, x + B, 0.0f);
            std::fill(hist, hist + H, 0.0f);
            analyse(s, before, now);
            continue;
        }
        const T* in = s < nIn ? inputs[s] : nullptr;
        const float gain = sourceGains(s);
        float* x = delayed.data();
        std::copy(hist, hist + H, x);
        if (in != nullptr) {
            for (std::uint64_t k = 0; k < H; ++k) x[H + k] = static_cast<float>(in[k]) * 0.5f * gain;
            for (std::uint64_t k = 0; k < H; ++k) hist[k] = static_cast<float>(in[H + k]) * 0.5f * gain;
        } else {
            std::fill(x + H, x + B, 0.0f);
            std::fill(hist, hist + H, 0.0f);
        }
        analyse(s, before, now);
    }

    // Convolution: every stored block with the partition of its age, summed per output row.
    for (std::uint64_t c = 0; c < C; ++c) touched[c] = 0;
    for (std::uint64_t s = 0; s < kReservedSources; ++s)
        for (std::uint64_t age = 0; age < depth; ++age) {
            const std::uint64_t slot = (head + depth - age) % depth;
            for (std::uint64_t part = 0; part < 2; ++part) {
                const std::uint64_t index = (s * depth + slot) * 2 + part;
                const Route& r = storedRoutes[index];
                if (r.set == nullptr || age >= r.set->count || r.leftRow >= C || r.rightRow >= C) continue;
                const float* x = stored.row(index);
                const std::uint64_t d = static_cast<std::uint64_t>(r.direction);
                multiplyAccumulate(x, r.set->spectrum(d, 0, age), accumulators.row(r.leftRow), stride, !touched[r.leftRow]);
                touched[r.leftRow] = 1;
                multiplyAccumulate(x, r.set->spectrum(d, 1, age), accumulators.row(r.rightRow), stride, !touched[r.rightRow]);
                touched[r.rightRow] = 1;
            }
        }
    head = (head + 1) % depth;

    // Synthesis: the first B samples of each row's inverse transform plus what earlier blocks
    // left; the rest is carried.
    const std::uint64_t tail = M - B;
    const std::size_t rendered = static_cast<std::size_t>(std::min<std::uint64_t>(C, numOutputs));
    for (std::uint64_t c = 0; c < C; ++c) {
        const float* y = nullptr;
        if (touched[c]) {
            toInterleaved(accumulators.row(c), stride, spectrum.data(), M / 2 + 1);
            y = blockFilter.inverseRow(spectrum.data());
        }
        float* ov = overlap.row(c);
        T* out = c < rendered && outputs != nullptr ? outputs[c] : nullptr;
        if (out != nullptr) {
            for (std::uint64_t k = 0; k < B; ++k) {
                const float v = (y != nullptr ? y[k] : 0.0f) + (k < tail ? ov[k] : 0.0f);
                out[k] = static_cast<T>(static_cast<double>(v) * outputScale);
            }
        }
        for (std::uint64_t k = 0; k < tail; ++k) {
            const float carried = k + B < tail ? ov[k + B] : 0.0f;
            ov[k] = y != nullptr ? carried + y[B + k] : carried;
        }
    }
    silence(0, B, rendered);
}

template void Processor::process<double>(const double* const*, std::size_t, double* const*, std::size_t) noexcept;
template void Processor::process<float>(const float* const*, std::size_t, float* const*, std::size_t) noexcept;

}  // namespace ZEF
