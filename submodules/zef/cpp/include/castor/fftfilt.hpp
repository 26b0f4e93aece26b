// FFT filter: real rows to half spectra and back, with the overlap tail of an overlap-add
// convolution. Every FFT call of the renderer goes through this class, so its backend lives in
// fftfilt.cpp alone.
#pragma once

#include <cstdint>

#include "castor/matrix.hpp"

namespace castor {

class fftfilt {
public:
    fftfilt() = default;
    ~fftfilt();
    fftfilt(const fftfilt&) = delete;
    fftfilt& operator=(const fftfilt&) = delete;
    fftfilt(fftfilt&& other) noexcept;
    fftfilt& operator=(fftfilt&& other) noexcept;

    // Sets the transform size (a power of two, at least 2) and creates the transforms. The tail
    // is kept. A bad size reports, leaves the filter as it was and returns false.
    bool init(std::int32_t n);

    // S := half spectra (N / 2 + 1 bins) of the rows of X, each zero-padded to N. Returns false
    // (S untouched) after a report.
    bool fftforward(const matrix<float>& x, matrix<ckiss>& s);

    // Y := first B = Y.cols() samples of each row's inverse transform / N, plus the carried tail;
    // the tail advances. Returns false (Y and tail untouched) after a report.
    bool fftbackward(const matrix<ckiss>& s, matrix<float>& y);

    // Starts the convolution memory afresh: an all-zero tail shaped for `rows` output rows of
    // `b` samples (N - b columns), as if no backward transform had run yet. Needs init and b <= N.
    void resetTail(std::uint64_t rows, std::uint64_t b);

    // The engine's per-hop forms, for the audio thread (no checks beyond a null result, no
    // reports): the half spectrum of `count` <= N samples zero-padded to N into `s` (N / 2 + 1
    // bins), and the unscaled inverse transform of `s` into the filter's output buffer (N samples,
    // valid until the next call). Both do nothing before init.
    void forwardRow(const float* x, std::uint64_t count, ckiss* s) noexcept;
    const float* inverseRow(const ckiss* s) noexcept;

    // The transform library this build uses: "fftw" or "kissfft".
    static const char* backend() noexcept;

    std::int32_t size() const noexcept { return m_size; }
    const matrix<float>& tail() const noexcept { return m_tail; }

private:
    void release() noexcept;
    void loadInput(const float* x, std::uint64_t count) noexcept;

    std::int32_t m_size = 0;
    float* m_input = nullptr;  // N samples, aligned for the backend, owned
    matrix<float> m_tail;
    float* m_output = nullptr;  // N samples, aligned for the backend, owned
    void* m_plans = nullptr;    // the backend's forward and inverse transforms of size N, owned
    std::uint64_t m_zeroFrom = 0;  // m_input is zero from here on
};

}  // namespace castor
