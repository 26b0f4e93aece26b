/*
 * Runs real transforms of one fixed power-of-two size n and turns spectra back into blocks,
 * carrying what exceeds a block over to later calls. `init` has to succeed first; until then there
 * are no plans and the transforms refuse to run. Forward calls share one zero-padded input buffer
 * and inverse calls one output buffer, so an object serves one thread at a time. `fftbackward`
 * divides by n and adds the carried tail, while `inverseRow` hands out the raw samples and leaves
 * the tail alone.
 */
#include "castor/fftfilt.hpp"

// Two transform backends behind one class. CASTOR_FFT_FFTW selects FFTW (single precision, plans
// made in `init`, new-array execution on aligned buffers); without it Debian's kissfft library is
// used, for builds that cannot take a GPL library.
#if defined(CASTOR_FFT_FFTW)
#include <fftw3.h>

#include <mutex>
#else
#include <kiss_fftr.h>
#endif

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace castor {

namespace {
constexpr const char* kFile = "castor/fftfilt";

#if defined(CASTOR_FFT_FFTW)
static_assert(sizeof(ckiss) == sizeof(fftwf_complex), "spectra rows go to the backend without conversion");

// FFTW's planner keeps global state and is not thread-safe (its execute functions are): every plan
// is made and destroyed under this lock, which only preparing threads ever take.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

// FFTW_MEASURE picks the fastest algorithm by timing it; the planner remembers the choice, so
// a later plan of the same size is made at once.
constexpr unsigned kPlanFlags = FFTW_MEASURE;

struct Plans {
    std::int32_t n = 0;
    float* time = nullptr;          // N real samples, aligned
    fftwf_complex* freq = nullptr;  // N / 2 + 1 bins, aligned
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    // Also runs on the half-built object of a failed `makePlans`, hence the null tests. The lock
    // is taken only when there is a plan to destroy.
    ~Plans() {
        if (forward || inverse) {
            std::lock_guard<std::mutex> guard(plannerLock());
            if (forward) fftwf_destroy_plan(forward);
            if (inverse) fftwf_destroy_plan(inverse);
        }
        fftwf_free(time);
        fftwf_free(freq);
    }
};

Plans* plans(void* p) { return static_cast<Plans*>(p); }

Plans* makePlans(std::int32_t n) {
    Plans* p = new (std::nothrow) Plans;
    if (p == nullptr) return nullptr;
    p->n = n;
    p->time = fftwf_alloc_real(static_cast<std::size_t>(n));
    p->freq = fftwf_alloc_complex(static_cast<std::size_t>(n) / 2 + 1);
    if (p->time != nullptr && p->freq != nullptr) {
        std::lock_guard<std::mutex> guard(plannerLock());
        p->forward = fftwf_plan_dft_r2c_1d(n, p->time, p->freq, kPlanFlags);
        p->inverse = fftwf_plan_dft_c2r_1d(n, p->freq, p->time, kPlanFlags);
    }
    // The lock guard's scope has to be closed by now: `~Plans` takes the same non-recursive mutex
    // if just one of the plans was made, and would deadlock.
    if (p->forward == nullptr || p->inverse == nullptr) {
        delete p;
        return nullptr;
    }
    // FFTW_MEASURE overwrites the arrays while it times, so the clearing comes after planning.
    std::memset(p->time, 0, sizeof(float) * static_cast<std::size_t>(n));
    return p;
}

void freePlans(void* p) noexcept { delete plans(p); }

// The forward transform of the zero-padded input buffer into `out`: straight into the caller's row
// when it has the alignment the plan was made for, else through the plan's own buffer.
void forward(void* cfg, const float* in, ckiss* out) noexcept {
    Plans* p = plans(cfg);
    fftwf_complex* dst = reinterpret_cast<fftwf_complex*>(out);
    if (fftwf_alignment_of(reinterpret_cast<float*>(dst)) == fftwf_alignment_of(reinterpret_cast<float*>(p->freq))) {
        // FFTW's signature is not const, but an out-of-place real-to-complex transform leaves its
        // input intact. `loadInput` depends on that, since it remembers which samples are zero
        // from one call to the next.
        fftwf_execute_dft_r2c(p->forward, const_cast<float*>(in), dst);
    } else {
        fftwf_execute_dft_r2c(p->forward, const_cast<float*>(in), p->freq);
        std::memcpy(static_cast<void*>(out), p->freq, sizeof(ckiss) * (static_cast<std::size_t>(p->n) / 2 + 1));
    }
}

// The inverse transform of `in` into `out` (N samples, the plan's alignment). The complex-to-real
// transform destroys its input, so the spectrum is copied to the plan's buffer first.
void inverse(void* cfg, const ckiss* in, float* out) noexcept {
    Plans* p = plans(cfg);
    std::memcpy(p->freq, in, sizeof(ckiss) * (static_cast<std::size_t>(p->n) / 2 + 1));
    fftwf_execute_dft_c2r(p->inverse, p->freq, out);
}

// Gives the alignment the plans were made for, which new-array execution requires of both m_input
// and m_output.
float* allocFloats(std::uint64_t n) { return fftwf_alloc_real(static_cast<std::size_t>(n)); }
void freeFloats(float* p) noexcept { fftwf_free(p); }
#else
static_assert(sizeof(ckiss) == sizeof(kiss_fft_cpx), "spectra rows go to the backend without conversion");
static_assert(alignof(ckiss) == alignof(kiss_fft_cpx), "spectra rows go to the backend without conversion");
static_assert(std::is_same<kiss_fft_scalar, float>::value, "the backend library is built for float");

struct Plans {
    std::int32_t n = 0;
    kiss_fftr_cfg forward = nullptr;
    kiss_fftr_cfg inverse = nullptr;
    ~Plans() {
        if (forward) kiss_fftr_free(forward);
        if (inverse) kiss_fftr_free(inverse);
    }
};

Plans* plans(void* p) { return static_cast<Plans*>(p); }

Plans* makePlans(std::int32_t n) {
    Plans* p = new (std::nothrow) Plans;
    if (p == nullptr) return nullptr;
    p->n = n;
    // The second argument picks the direction, 0 forward and 1 inverse; with null memory arguments
    // the library allocates the state itself.
    p->forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    p->inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    if (p->forward == nullptr || p->inverse == nullptr) {
        delete p;
        return nullptr;
    }
    return p;
}

void freePlans(void* p) noexcept { delete plans(p); }

void forward(void* cfg, const float* in, ckiss* out) noexcept {
    kiss_fftr(plans(cfg)->forward, in, reinterpret_cast<kiss_fft_cpx*>(out));
}

// kissfft takes the spectrum as const and leaves it intact, so unlike the FFTW branch this needs
// no copy.
void inverse(void* cfg, const ckiss* in, float* out) noexcept {
    kiss_fftri(plans(cfg)->inverse, reinterpret_cast<const kiss_fft_cpx*>(in), out);
}

// Null instead of an exception when memory runs out, which is what `init` tests for.
float* allocFloats(std::uint64_t n) { return new (std::nothrow) float[static_cast<std::size_t>(n)]; }
void freeFloats(float* p) noexcept { delete[] p; }
#endif
}  // namespace

const char* fftfilt::backend() noexcept {
#if defined(CASTOR_FFT_FFTW)
    return "fftw";
#else
    return "kissfft";
#endif
}

fftfilt::~fftfilt() { release(); }

// Leaves the source with size 0 and null pointers: its destructor frees nothing, and `init` can
// make it usable again.
fftfilt::fftfilt(fftfilt&& other) noexcept
    : m_size(std::exchange(other.m_size, 0)),
      m_input(std::exchange(other.m_input, nullptr)),
      m_tail(std::move(other.m_tail)),
      m_output(std::exchange(other.m_output, nullptr)),
      m_plans(std::exchange(other.m_plans, nullptr)),
      m_zeroFrom(std::exchange(other.m_zeroFrom, 0)) {}

fftfilt& fftfilt::operator=(fftfilt&& other) noexcept {
    // Without this test, self-assignment would free the very buffers it is meant to keep.
    if (this != &other) {
        release();
        m_size = std::exchange(other.m_size, 0);
        m_input = std::exchange(other.m_input, nullptr);
        m_tail = std::move(other.m_tail);
        m_output = std::exchange(other.m_output, nullptr);
        m_plans = std::exchange(other.m_plans, nullptr);
        m_zeroFrom = std::exchange(other.m_zeroFrom, 0);
    }
    return *this;
}

// Leaves m_size, m_tail and m_zeroFrom as they are; `init` and move assignment set the size and
// the mark right after calling it.
void fftfilt::release() noexcept {
    if (m_plans) freePlans(m_plans);
    freeFloats(m_input);
    freeFloats(m_output);
    m_plans = nullptr;
    m_input = nullptr;
    m_output = nullptr;
}

bool fftfilt::init(std::int32_t n) {
    // A power of two has a whole logarithm: 8 gives 3, 6 gives about 2.58. Zero gives minus
    // infinity and a negative n NaN, so both fail the finite test; 1 gives 0 and is left to the
    // next check.
    const double l = std::log2(static_cast<double>(n));
    if (!(std::isfinite(l) && l == std::floor(l))) {
        CASTOR_REPORT(kFile, "init", "Audio buffer size must be a power of 2.");
        return false;
    }
    if (n < 2) {  // the real transform needs an even size
        CASTOR_REPORT(kFile, "init", "Audio buffer size must be at least 2.");
        return false;
    }
    // Everything new is made before `release`, so a failed call leaves the object working at its
    // old size.
    void* made = makePlans(n);
    float* input = allocFloats(static_cast<std::uint64_t>(n));
    float* output = allocFloats(static_cast<std::uint64_t>(n));
    if (!made || !input || !output) {
        if (made) freePlans(made);
        freeFloats(input);
        freeFloats(output);
        CASTOR_REPORT(kFile, "init", "Audio buffer size is too large.");
        return false;
    }
    release();
    m_plans = made;
    m_size = n;
    m_input = input;
    m_output = output;
    std::memset(m_input, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(m_output, 0, sizeof(float) * static_cast<std::size_t>(n));
    // The fresh buffer is zero throughout. m_tail is not touched here, so sound carried at an
    // unchanged shape lives on until `resetTail`.
    m_zeroFrom = 0;
    return true;
}

void fftfilt::resetTail(std::uint64_t rows, std::uint64_t b) {
    const std::uint64_t n = static_cast<std::uint64_t>(m_size);
    // The subtraction below is unsigned and would wrap to a huge width.
    if (b > n) return;
    m_tail = matrix<float>(rows, n - b, 0.0f);
}

bool fftfilt::fftforward(const matrix<float>& x, matrix<ckiss>& s) {
    const std::uint64_t n = static_cast<std::uint64_t>(m_size);
    if (x.cols() > n) {
        CASTOR_REPORT(kFile, "fftforward", "Input buffer size must be smaller or equal to " + std::to_string(m_size));
        return false;
    }
    if (!m_plans) {
        CASTOR_REPORT(kFile, "fftforward", "Audio buffer size must be a power of 2.");
        return false;
    }
    const std::uint64_t bins = n / 2 + 1;
    // A matrix that already has the right shape is reused. Each row gets n / 2 + 1 bins, 5 for n =
    // 8, as the other bins of a real signal are their conjugates.
    if (s.rows() != x.rows() || s.cols() != bins) s.resize(x.rows(), bins, ckiss{});
    for (std::uint64_t i = 0; i < x.rows(); ++i) {
        loadInput(x.row(i), x.cols());
        forward(m_plans, m_input, s.row(i));
    }
    return true;
}

// The input buffer holds zeros from m_zeroFrom on, so only the part between a shorter row's end
// and that mark needs clearing.
void fftfilt::loadInput(const float* x, std::uint64_t count) noexcept {
    if (count > 0) std::memcpy(m_input, x, sizeof(float) * static_cast<std::size_t>(count));
    // After a row of 6 samples, a row of 4 clears samples 4 and 5 and moves the mark to 4; a
    // following row of 5 clears nothing.
    if (count < m_zeroFrom) std::memset(m_input + count, 0, sizeof(float) * static_cast<std::size_t>(m_zeroFrom - count));
    m_zeroFrom = count;
}

// Row version of `fftforward` that neither reports nor allocates: without plans, or with too many
// samples, `s` stays unchanged. `s` needs room for n / 2 + 1 bins.
void fftfilt::forwardRow(const float* x, std::uint64_t count, ckiss* s) noexcept {
    const std::uint64_t n = static_cast<std::uint64_t>(m_size);
    if (!m_plans || count > n) return;
    loadInput(x, count);
    forward(m_plans, m_input, s);
}

// The samples are n times too large, as neither backend normalises; the caller scales them or
// scales the spectrum beforehand. The pointer refers to m_output, so the next inverse transform
// overwrites what it shows.
const float* fftfilt::inverseRow(const ckiss* s) noexcept {
    if (!m_plans) return nullptr;
    inverse(m_plans, s, m_output);
    return m_output;
}

bool fftfilt::fftbackward(const matrix<ckiss>& s, matrix<float>& y) {
    const std::uint64_t n = static_cast<std::uint64_t>(m_size);
    const std::uint64_t bins = n / 2 + 1;
    if (!m_plans || s.cols() != bins) {
        CASTOR_REPORT(kFile, "fftbackward", "Input buffer size must be equal to " + std::to_string(m_size / 2 + 1));
        return false;
    }
    if (y.rows() != s.rows()) {
        CASTOR_REPORT(kFile, "fftbackward", "Output channel size must be equal to input.");
        return false;
    }
    const std::uint64_t b = y.cols();
    if (b > n) {
        CASTOR_REPORT(kFile, "fftbackward", "Ouput buffer size must be smaller or equal to " + std::to_string(m_size));
        return false;
    }
    const std::uint64_t rows = y.rows();
    const std::uint64_t tailLen = n - b;
    // The width of `y` decides how much is carried, so changing it between calls reshapes the
    // tail.
    if (m_tail.rows() != rows || m_tail.cols() != tailLen) m_tail.resize(rows, tailLen, 0.0f);
    const std::uint64_t half = b / 2;
    const std::uint64_t m = half < tailLen ? half : tailLen;
    const float scale = static_cast<float>(n);
    for (std::uint64_t i = 0; i < rows; ++i) {
        inverse(m_plans, s.row(i), m_output);
        float* out = y.row(i);
        for (std::uint64_t j = 0; j < b; ++j) out[j] = m_output[j] / scale;
        if (tailLen == 0) continue;
        float* t = m_tail.row(i);
        // Successive blocks start b / 2 samples apart, so the tail meets the second half of this
        // one; summing the overlapping halves is left to the caller. With n = 8 and b = 4, t[0]
        // and t[1] go to out[2] and out[3], t[2] and t[3] move to the front, and samples 4 to 7 of
        // the transform are added to the tail.
        for (std::uint64_t j = 0; j < m; ++j) out[m + j] += t[j];
        // Moves in place, which works because ascending j reads each value before it is
        // overwritten. It must follow the addition above, which uses the values dropped here.
        for (std::uint64_t j = 0; j + m < tailLen; ++j) t[j] = t[j + m];
        for (std::uint64_t j = tailLen - m; j < tailLen; ++j) t[j] = 0.0f;
        for (std::uint64_t j = 0; j < tailLen; ++j) t[j] += m_output[b + j] / scale;
    }
    return true;
}

}  // namespace castor
