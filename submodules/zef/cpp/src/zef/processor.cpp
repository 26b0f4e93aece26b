#include "zef/processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// acc[k] += x[k] * h[k] over n complex bins, in single precision. The vector form performs the
// same products and sums per bin as the scalar one, so both give identical results.
void multiplyAccumulate(const castor::ckiss* __restrict x, const castor::ckiss* __restrict h,
                        castor::ckiss* __restrict acc, std::uint64_t n) noexcept {
    std::uint64_t k = 0;
#if defined(__SSE2__)
    static_assert(sizeof(castor::ckiss) == 2 * sizeof(float), "bins are two packed floats");
    const __m128 negateReal = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    const float* xf = &x[0].r;
    const float* hf = &h[0].r;
    float* af = &acc[0].r;
    for (; k + 2 <= n; k += 2) {
        const __m128 xv = _mm_loadu_ps(xf + 2 * k);                      // xr0 xi0 xr1 xi1
        const __m128 hv = _mm_loadu_ps(hf + 2 * k);                      // hr0 hi0 hr1 hi1
        const __m128 xr = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(2, 2, 0, 0));  // xr0 xr0 xr1 xr1
        const __m128 xi = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(3, 3, 1, 1));  // xi0 xi0 xi1 xi1
        const __m128 hs = _mm_shuffle_ps(hv, hv, _MM_SHUFFLE(2, 3, 0, 1));  // hi0 hr0 hi1 hr1
        // (xr hr - xi hi, xr hi + xi hr): the subtraction as the sum with a negated product.
        const __m128 product = _mm_add_ps(_mm_mul_ps(xr, hv), _mm_xor_ps(_mm_mul_ps(xi, hs), negateReal));
        _mm_storeu_ps(af + 2 * k, _mm_add_ps(_mm_loadu_ps(af + 2 * k), product));
    }
#endif
    for (; k < n; ++k) {
        const float xr = x[k].r, xi = x[k].i;
        acc[k].r += xr * h[k].r - xi * h[k].i;
        acc[k].i += xr * h[k].i + xi * h[k].r;
    }
}

}  // namespace

Processor::Processor(ResourceLookup lookup) : resources(std::move(lookup)) {}

void Processor::prepare(double rate, std::uint64_t size) {
    const std::uint32_t b = static_cast<std::uint32_t>(size);
    if (b != blockSize) {
        blockSize = b;
        frame = castor::matrix<float>(1, b, 0.0f);
        window = castor::matrix<float>(1, b, 0.0f);
        const double pi = 3.14159265358979323846;
        for (std::uint32_t i = 0; i < b; ++i) {
            const double s = std::sin(pi * i / b);
            window(i) = static_cast<float>(s * s);
        }
        resetCache();
        filterChanged = true;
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
    activeSet = nullptr;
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
    directionRows.reserve(S);
    reserveRows(frames, S, 0.0f);
    reserveRows(history, S, 0.0f);
    reserveRows(accumulators, rows, castor::ckiss{});
    reserveRows(blockOutput, rows, 0.0f);
    reserveRows(overlap, rows, 0.0f);

    // A new FFT size or block length starts the filter with an empty tail, already shaped for
    // the most output rows, so that a change of the output pairs never allocates later.
    if (filterChanged && fftSize > 0 && blockSize >= 2 && blockSize <= static_cast<std::uint32_t>(fftSize)) {
        filter.resetTail(rows, blockSize);
        filterChanged = false;
    }
}

std::uint64_t Processor::outputRows() const noexcept {
    std::uint64_t largest = 0;
    for (std::uint64_t p : outputPairs)
        if (p < kMaxOutputPairs && p > largest) largest = p;
    return 2 * largest + 2;
}

void Processor::resizeBuffers() {
    if (blockSize == 0 || fftSize == 0) return;
    const std::uint64_t S = azimuths.numel();
    // The arrays are written from outside: bring them all to S so no source reads past one.
    if (elevations.numel() != S) elevations.resize(1, S, 0.0f);
    if (sourceGains.numel() != S) sourceGains.resize(1, S, 1.0f);
    if (outputPairs.numel() != S) outputPairs.resize(1, S, 0);

    const std::uint64_t C = outputRows();
    const std::uint64_t B = blockSize;
    const std::uint64_t H = B / 2;
    const std::uint64_t K = static_cast<std::uint64_t>(fftSize) / 2 + 1;
    const bool hadB = frames.cols() == B;
    directionRows.resize(static_cast<std::size_t>(S));
    if (frames.rows() != S || frames.cols() != B) {
        frames.resize(S, B, 0.0f);
        history.resize(S, H, 0.0f);
    }
    if (hadB && accumulators.cols() == K) {
        if (accumulators.rows() == C) return;
        // Only the output rows change (the room pair comes or goes): the rows that stay keep
        // their overlap, so their output runs on without a step; new rows start silent. The
        // accumulators and the hop output are rebuilt every hop.
        accumulators.resize(C, K, castor::ckiss{});
        blockOutput.resize(C, B, 0.0f);
        overlap.resize(C, H, 0.0f);
        return;
    }
    resizeZero(accumulators, C, K);
    resizeZero(blockOutput, C, B);
    resizeZero(overlap, C, H);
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
    }
    activeSet = found == hrirSets.end() ? nullptr : &found->second;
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
        filterChanged = true;
    }
    filter.fftforward(set.left, set.leftSpectrum);
    filter.fftforward(set.right, set.rightSpectrum);
    spectrum = castor::matrix<castor::ckiss>(1, static_cast<std::uint64_t>(fftSize) / 2 + 1, castor::ckiss{});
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
        return;
    }
    char name[kNameCapacity];
    activeSet = nullptr;
    if (!formatSetName(format, sampleRate, name, sizeof name)) return;
    const auto found = hrirSets.find(std::string_view(name));
    if (found != hrirSets.end()) activeSet = &found->second;
}

bool Processor::renderable(const castor::hrirtools& set) const noexcept {
    const std::uint64_t B = blockSize;
    const std::uint64_t S = azimuths.numel();
    const std::uint64_t K = static_cast<std::uint64_t>(fftSize) / 2 + 1;
    if (!set.valid || B < 2 || B % 2 != 0 || fftSize <= 0 || B > static_cast<std::uint64_t>(fftSize)) return false;
    if (filter.size() != fftSize) return false;
    const std::uint64_t D = set.left.rows();
    if (set.leftSpectrum.rows() != D || set.rightSpectrum.rows() != D || set.leftSpectrum.cols() != K ||
        set.rightSpectrum.cols() != K)
        return false;
    // The buffers must match the sources and pairs; `resizeBuffers` makes them so.
    if (elevations.numel() != S || sourceGains.numel() != S || outputPairs.numel() != S) return false;
    if (frames.rows() != S || frames.cols() != B || history.rows() != S || history.cols() != B / 2) return false;
    if (directionRows.size() != S) return false;
    const std::uint64_t C = accumulators.rows();
    if (C < outputRows() || accumulators.cols() != K || blockOutput.rows() != C || blockOutput.cols() != B ||
        overlap.rows() != C || overlap.cols() != B / 2)
        return false;
    if (frame.numel() != B || window.numel() != B || spectrum.numel() != K) return false;
    return true;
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
    const std::uint64_t K = static_cast<std::uint64_t>(fftSize) / 2 + 1;
    const std::uint64_t C = accumulators.rows();
    const std::uint64_t directions = set->left.rows();
    const std::size_t nIn = inputs == nullptr ? 0 : numInputs;
    const double halfPi = 1.5707963267948966;
    const double outputScale = 44100.0 / static_cast<double>(sampleRate);

    // The nearest measured direction of each source holds for the whole block: look it up once.
    for (std::uint64_t s = 0; s < S; ++s) {
        double el = elevations(s);
        if (el < -halfPi) el = -halfPi;
        if (el > halfPi) el = halfPi;
        const std::uint64_t g = castor::sph2idx(std::fabs(azimuths(s)), static_cast<float>(el));
        const std::int32_t d = g < set->table.numel() ? set->table(g) : -1;
        directionRows[s] = d >= 0 && static_cast<std::uint64_t>(d) < directions ? d : -1;
    }

    for (std::uint64_t pos = 0; pos < B; pos += H) {
        std::fill(accumulators.begin(), accumulators.end(), castor::ckiss{});

        for (std::uint64_t s = 0; s < S; ++s) {
            // Analysis: the previous H samples followed by the new H, windowed.
            const T* in = s < nIn ? inputs[s] : nullptr;
            float* hist = history.row(s);
            float* work = frame.data();
            const float gain = sourceGains(s);
            for (std::uint64_t k = 0; k < H; ++k) {
                work[k] = hist[k];
                const float x = in != nullptr ? static_cast<float>(in[pos + k]) * 0.5f * gain : 0.0f;
                work[H + k] = x;
                hist[k] = x;
            }
            float* windowed = frames.row(s);
            const float* w = window.data();
            bool silent = true;
            for (std::uint64_t k = 0; k < B; ++k) {
                windowed[k] = work[k] * w[k];
                silent = silent && windowed[k] == 0.0f;
            }

            // A silent frame's spectrum is zero and adds nothing: skip its transform.
            const std::uint64_t pair = outputPairs(s);
            const std::int32_t d = directionRows[s];
            if (silent || d < 0 || pair >= kMaxOutputPairs || 2 * pair + 1 >= C) continue;

            // Convolution with the nearest measured direction; ears swap unless az > 0.
            std::copy(windowed, windowed + B, work);
            if (!filter.fftforward(frame, spectrum)) continue;
            const bool positive = azimuths(s) > 0.0f;
            const castor::ckiss* x = spectrum.data();
            multiplyAccumulate(x, set->leftSpectrum.row(static_cast<std::uint64_t>(d)),
                               accumulators.row(2 * pair + (positive ? 0 : 1)), K);
            multiplyAccumulate(x, set->rightSpectrum.row(static_cast<std::uint64_t>(d)),
                               accumulators.row(2 * pair + (positive ? 1 : 0)), K);
        }

        if (!filter.fftbackward(accumulators, blockOutput)) {
            silence(pos, H, 0);
            continue;
        }

        // Synthesis: this hop's first half plus the previous hop's second half.
        const std::size_t rendered = static_cast<std::size_t>(std::min<std::uint64_t>(C, numOutputs));
        for (std::size_t c = 0; c < rendered; ++c) {
            T* out = outputs != nullptr ? outputs[c] : nullptr;
            const float* bo = blockOutput.row(c);
            float* ov = overlap.row(c);
            for (std::uint64_t k = 0; k < H; ++k) {
                if (out != nullptr) out[pos + k] = static_cast<T>(static_cast<double>(bo[k] + ov[k]) * outputScale);
                ov[k] = bo[H + k];
            }
        }
        for (std::size_t c = rendered; c < C; ++c) {
            const float* bo = blockOutput.row(c);
            std::copy(bo + H, bo + B, overlap.row(c));
        }
        silence(pos, H, rendered);
    }
}

template void Processor::process<double>(const double* const*, std::size_t, double* const*, std::size_t) noexcept;
template void Processor::process<float>(const float* const*, std::size_t, float* const*, std::size_t) noexcept;

}  // namespace ZEF
