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

    std::int32_t size() const noexcept { return m_size; }
    const matrix<float>& tail() const noexcept { return m_tail; }

private:
    void release() noexcept;

    std::int32_t m_size = 0;
    matrix<float> m_input;
    matrix<float> m_tail;
    matrix<float> m_output;
    void* m_forward = nullptr;  // backend configurations, owned
    void* m_inverse = nullptr;
};

}  // namespace castor
