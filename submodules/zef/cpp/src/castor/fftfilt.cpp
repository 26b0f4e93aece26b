#include "castor/fftfilt.hpp"

#include <kiss_fftr.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

namespace castor {

namespace {
constexpr const char* kFile = "castor/fftfilt";

static_assert(sizeof(ckiss) == sizeof(kiss_fft_cpx), "spectra rows go to the backend without conversion");
static_assert(alignof(ckiss) == alignof(kiss_fft_cpx), "spectra rows go to the backend without conversion");
static_assert(std::is_same<kiss_fft_scalar, float>::value, "the backend library is built for float");

kiss_fftr_cfg cfg(void* p) { return static_cast<kiss_fftr_cfg>(p); }
}  // namespace

fftfilt::~fftfilt() { release(); }

fftfilt::fftfilt(fftfilt&& other) noexcept
    : m_size(other.m_size),
      m_input(std::move(other.m_input)),
      m_tail(std::move(other.m_tail)),
      m_output(std::move(other.m_output)),
      m_forward(std::exchange(other.m_forward, nullptr)),
      m_inverse(std::exchange(other.m_inverse, nullptr)) {
    other.m_size = 0;
}

fftfilt& fftfilt::operator=(fftfilt&& other) noexcept {
    if (this != &other) {
        release();
        m_size = std::exchange(other.m_size, 0);
        m_input = std::move(other.m_input);
        m_tail = std::move(other.m_tail);
        m_output = std::move(other.m_output);
        m_forward = std::exchange(other.m_forward, nullptr);
        m_inverse = std::exchange(other.m_inverse, nullptr);
    }
    return *this;
}

void fftfilt::release() noexcept {
    if (m_forward) kiss_fftr_free(m_forward);
    if (m_inverse) kiss_fftr_free(m_inverse);
    m_forward = nullptr;
    m_inverse = nullptr;
}

bool fftfilt::init(std::int32_t n) {
    const double l = std::log2(static_cast<double>(n));
    if (!(std::isfinite(l) && l == std::floor(l))) {
        CASTOR_REPORT(kFile, "init", "Audio buffer size must be a power of 2.");
        return false;
    }
    if (n < 2) {  // the real transform needs an even size
        CASTOR_REPORT(kFile, "init", "Audio buffer size must be at least 2.");
        return false;
    }
    void* forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    void* inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    if (!forward || !inverse) {
        if (forward) kiss_fftr_free(forward);
        if (inverse) kiss_fftr_free(inverse);
        CASTOR_REPORT(kFile, "init", "Audio buffer size is too large.");
        return false;
    }
    release();
    m_forward = forward;
    m_inverse = inverse;
    m_size = n;
    m_input = matrix<float>(1, static_cast<std::uint64_t>(n), 0.0f);
    m_output = matrix<float>(1, static_cast<std::uint64_t>(n), 0.0f);
    return true;
}

void fftfilt::resetTail(std::uint64_t rows, std::uint64_t b) {
    const std::uint64_t n = static_cast<std::uint64_t>(m_size);
    if (b > n) return;
    m_tail = matrix<float>(rows, n - b, 0.0f);
}

bool fftfilt::fftforward(const matrix<float>& x, matrix<ckiss>& s) {
    const std::uint64_t n = static_cast<std::uint64_t>(m_size);
    if (x.cols() > n) {
        CASTOR_REPORT(kFile, "fftforward", "Input buffer size must be smaller or equal to " + std::to_string(m_size));
        return false;
    }
    if (!m_forward) {
        CASTOR_REPORT(kFile, "fftforward", "Audio buffer size must be a power of 2.");
        return false;
    }
    const std::uint64_t bins = n / 2 + 1;
    if (s.rows() != x.rows() || s.cols() != bins) s.resize(x.rows(), bins, ckiss{});
    for (auto& v : m_input) v = 0.0f;
    for (std::uint64_t i = 0; i < x.rows(); ++i) {
        const float* src = x.row(i);
        for (std::uint64_t j = 0; j < x.cols(); ++j) m_input(j) = src[j];
        kiss_fftr(cfg(m_forward), m_input.data(), reinterpret_cast<kiss_fft_cpx*>(s.row(i)));
    }
    return true;
}

bool fftfilt::fftbackward(const matrix<ckiss>& s, matrix<float>& y) {
    const std::uint64_t n = static_cast<std::uint64_t>(m_size);
    const std::uint64_t bins = n / 2 + 1;
    if (!m_inverse || s.cols() != bins) {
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
    if (m_tail.rows() != rows || m_tail.cols() != tailLen) m_tail.resize(rows, tailLen, 0.0f);
    const std::uint64_t half = b / 2;
    const std::uint64_t m = half < tailLen ? half : tailLen;
    const float scale = static_cast<float>(n);
    for (std::uint64_t i = 0; i < rows; ++i) {
        kiss_fftri(cfg(m_inverse), reinterpret_cast<const kiss_fft_cpx*>(s.row(i)), m_output.data());
        float* out = y.row(i);
        for (std::uint64_t j = 0; j < b; ++j) out[j] = m_output(j) / scale;
        if (tailLen == 0) continue;
        float* t = m_tail.row(i);
        for (std::uint64_t j = 0; j < m; ++j) out[m + j] += t[j];
        for (std::uint64_t j = 0; j + m < tailLen; ++j) t[j] = t[j + m];
        for (std::uint64_t j = tailLen - m; j < tailLen; ++j) t[j] = 0.0f;
        for (std::uint64_t j = 0; j < tailLen; ++j) t[j] += m_output(b + j) / scale;
    }
    return true;
}

}  // namespace castor
