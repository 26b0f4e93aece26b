// Row-major dense matrix of the renderer, with the few operations the renderer and the HRIR set
// reader need. Element (i, j) lives at linear index i * cols + j.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "castor/report.hpp"

namespace castor {

// One complex sample; same layout as kissfft's kiss_fft_cpx so spectra rows go to it directly.
struct ckiss {
    float r = 0.0f;
    float i = 0.0f;
};

inline bool operator==(const ckiss& a, const ckiss& b) { return a.r == b.r && a.i == b.i; }

namespace detail {
inline constexpr const char* kMatrixFile = "castor/matrix";
inline const char* kDimensions = "Matrix dimensions must agree.";
}  // namespace detail

template <class T>
class cview;

template <class T>
class matrix {
public:
    using value_type = T;

    matrix() = default;
    matrix(std::uint64_t rows, std::uint64_t cols, const T& value)
        : m_rows(rows), m_cols(cols), m_data(static_cast<std::size_t>(rows * cols), value) {
        if (rows == 0 || cols == 0) m_data.clear();
    }

    // Element-type conversion.
    template <class U, class = std::enable_if_t<!std::is_same<U, T>::value>>
    explicit matrix(const matrix<U>& other) : m_rows(other.rows()), m_cols(other.cols()) {
        m_data.reserve(static_cast<std::size_t>(other.numel()));
        for (std::uint64_t k = 0; k < other.numel(); ++k) m_data.push_back(static_cast<T>(other(k)));
    }

    // Construction from rows: the first row fixes the column count; a shorter later row is
    // padded with zeros, a longer one cut.
    matrix(std::initializer_list<std::initializer_list<T>> rows) {
        std::vector<std::vector<T>> copy;
        for (const auto& r : rows) copy.emplace_back(r);
        assignRows(copy);
    }
    explicit matrix(const std::vector<std::vector<T>>& rows) { assignRows(rows); }

    std::uint64_t rows() const noexcept { return m_rows; }
    std::uint64_t cols() const noexcept { return m_cols; }
    std::uint64_t numel() const noexcept { return m_rows * m_cols; }
    bool empty() const noexcept { return m_rows == 0 || m_cols == 0; }

    T& operator()(std::uint64_t k) { return m_data[static_cast<std::size_t>(k)]; }
    const T& operator()(std::uint64_t k) const { return m_data[static_cast<std::size_t>(k)]; }
    T& operator()(std::uint64_t i, std::uint64_t j) { return m_data[static_cast<std::size_t>(i * m_cols + j)]; }
    const T& operator()(std::uint64_t i, std::uint64_t j) const {
        return m_data[static_cast<std::size_t>(i * m_cols + j)];
    }

    // Selection: a view of this matrix at the linear indices in `indices`, shaped like it.
    cview<T> operator()(const matrix<std::uint64_t>& indices) const { return cview<T>(*this, indices); }

    T* data() noexcept { return m_data.data(); }
    const T* data() const noexcept { return m_data.data(); }
    T* row(std::uint64_t i) noexcept { return m_data.data() + i * m_cols; }
    const T* row(std::uint64_t i) const noexcept { return m_data.data() + i * m_cols; }
    auto begin() noexcept { return m_data.begin(); }
    auto end() noexcept { return m_data.end(); }
    auto begin() const noexcept { return m_data.begin(); }
    auto end() const noexcept { return m_data.end(); }

    // Keeps the top-left min(rows) x min(cols) block in place; every other element becomes `value`.
    void resize(std::uint64_t rows, std::uint64_t cols, const T& value) {
        if (rows == 0 || cols == 0) {
            m_rows = rows;
            m_cols = cols;
            m_data.clear();
            return;
        }
        const bool inPlace = empty() || (m_rows == 1 && rows == 1) || (m_cols == 1 && cols == 1) || m_cols == cols;
        if (inPlace) {
            if (empty()) m_data.clear();
            m_data.resize(static_cast<std::size_t>(rows * cols), value);
        } else {
            std::vector<T> fresh(static_cast<std::size_t>(rows * cols), value);
            const std::uint64_t keepRows = m_rows < rows ? m_rows : rows;
            const std::uint64_t keepCols = m_cols < cols ? m_cols : cols;
            for (std::uint64_t i = 0; i < keepRows; ++i)
                for (std::uint64_t j = 0; j < keepCols; ++j)
                    fresh[static_cast<std::size_t>(i * cols + j)] = m_data[static_cast<std::size_t>(i * m_cols + j)];
            m_data.swap(fresh);
        }
        m_rows = rows;
        m_cols = cols;
    }

    // Scalar conversion of a 1 x 1 matrix. Anything else reports and yields NaN (or 0 for the
    // integer form).
    explicit operator float() const { return scalar<float>("operator float"); }
    explicit operator double() const { return scalar<double>("operator double"); }
    explicit operator unsigned long() const { return scalar<unsigned long>("operator unsigned long"); }

    // A scaled by B's only element when B is 1 x 1, else element by element. On a shape
    // mismatch A is left unchanged.
    template <class U>
    matrix& operator*=(const matrix<U>& b) {
        if (b.numel() == 1 && b.rows() == 1) {
            const U s = b(0);
            for (auto& v : m_data) v = static_cast<T>(v * s);
            return *this;
        }
        if (b.rows() != m_rows || b.cols() != m_cols) {
            CASTOR_REPORT(detail::kMatrixFile, "operator*=", detail::kDimensions);
            return *this;
        }
        for (std::size_t k = 0; k < m_data.size(); ++k) m_data[k] = static_cast<T>(m_data[k] * b(k));
        return *this;
    }

private:
    template <class S>
    S scalar(const char* function) const {
        if (numel() != 1) {
            CASTOR_REPORT(detail::kMatrixFile, function,
                          "Can't convert implicitly matrix to value because does not have a single element.");
            return std::numeric_limits<S>::has_quiet_NaN ? std::numeric_limits<S>::quiet_NaN() : S();
        }
        return static_cast<S>(m_data[0]);
    }

    void assignRows(const std::vector<std::vector<T>>& rows) {
        m_rows = rows.size();
        m_cols = rows.empty() ? 0 : rows.front().size();
        if (m_cols == 0) m_rows = 0;
        m_data.assign(static_cast<std::size_t>(m_rows * m_cols), T());
        for (std::uint64_t r = 0; r < m_rows; ++r) {
            const auto& src = rows[static_cast<std::size_t>(r)];
            const std::uint64_t n = src.size() < m_cols ? src.size() : m_cols;
            for (std::uint64_t j = 0; j < n; ++j) m_data[static_cast<std::size_t>(r * m_cols + j)] = src[j];
        }
    }

    std::uint64_t m_rows = 0;
    std::uint64_t m_cols = 0;
    std::vector<T> m_data;
};

// Selection view: refers to its source and keeps its own copy of the linear indices.
template <class T>
class cview {
public:
    cview(const matrix<T>& source, const matrix<std::uint64_t>& indices) : m_source(&source), m_indices(indices) {}

    // Gathers the selected elements into a matrix shaped like the indices. An index outside the
    // source reports and yields an empty matrix instead of reading past the source.
    matrix<T> eval() const {
        for (std::uint64_t k = 0; k < m_indices.numel(); ++k) {
            if (m_indices(k) >= m_source->numel()) {
                CASTOR_REPORT(detail::kMatrixFile, "operator()", "Index exceeds array bounds.");
                return matrix<T>();
            }
        }
        matrix<T> out(m_indices.rows(), m_indices.cols(), T());
        for (std::uint64_t k = 0; k < m_indices.numel(); ++k) out(k) = (*m_source)(m_indices(k));
        return out;
    }
    operator matrix<T>() const { return eval(); }

private:
    const matrix<T>* m_source;
    matrix<std::uint64_t> m_indices;
};

namespace detail {

template <class T, class U, class Op>
auto elementwise(const matrix<T>& a, const matrix<U>& b, Op op, const char* function)
    -> matrix<std::common_type_t<T, U>> {
    using R = std::common_type_t<T, U>;
    const bool aScalar = a.rows() == 1 && a.cols() == 1;
    const bool bScalar = b.rows() == 1 && b.cols() == 1;
    const bool sameShape = a.rows() == b.rows() && a.cols() == b.cols();
    if (a.empty() || b.empty()) {
        if (!aScalar && !bScalar && !sameShape) CASTOR_REPORT(kMatrixFile, function, kDimensions);
        return matrix<R>();
    }
    const std::uint64_t rows = a.rows() > b.rows() ? a.rows() : b.rows();
    const std::uint64_t cols = a.cols() > b.cols() ? a.cols() : b.cols();
    if (aScalar) {
        matrix<R> out(rows, cols, R());
        for (std::uint64_t k = 0; k < out.numel(); ++k) out(k) = op(R(a(0)), R(b(k)));
        return out;
    }
    if (bScalar) {
        matrix<R> out(rows, cols, R());
        for (std::uint64_t k = 0; k < out.numel(); ++k) out(k) = op(R(a(k)), R(b(0)));
        return out;
    }
    if (!sameShape) {
        CASTOR_REPORT(kMatrixFile, function, kDimensions);
        return matrix<R>();
    }
    matrix<R> out(rows, cols, R());
    for (std::uint64_t k = 0; k < out.numel(); ++k) out(k) = op(R(a(k)), R(b(k)));
    return out;
}

}  // namespace detail

template <class T, class U>
auto operator+(const matrix<T>& a, const matrix<U>& b) {
    return detail::elementwise(a, b, [](auto x, auto y) { return x + y; }, "operator+");
}
template <class T, class U>
auto operator-(const matrix<T>& a, const matrix<U>& b) {
    return detail::elementwise(a, b, [](auto x, auto y) { return x - y; }, "operator-");
}
template <class T, class U>
auto operator*(const matrix<T>& a, const matrix<U>& b) {
    return detail::elementwise(a, b, [](auto x, auto y) { return x * y; }, "operator*");
}

// C := alpha * A * B + beta * C. C keeps its storage; a dimension mismatch reports, leaves C
// unchanged and returns false.
template <class T>
bool tgemm(T alpha, const matrix<T>& a, const matrix<T>& b, T beta, matrix<T>& c) {
    if (a.cols() != b.rows() || a.rows() != c.rows() || b.cols() != c.cols()) {
        CASTOR_REPORT(detail::kMatrixFile, "tgemm", detail::kDimensions);
        return false;
    }
    if (c.empty()) return true;
    const std::uint64_t m = c.rows(), n = c.cols(), p = a.cols();
    for (std::uint64_t i = 0; i < m; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            // Scaling (not overwriting) keeps a NaN already in C, as the product definition asks.
            T acc = c(i, j) * beta;
            for (std::uint64_t l = 0; l < p; ++l) acc += alpha * a(i, l) * b(l, j);
            c(i, j) = acc;
        }
    }
    return true;
}

template <class T>
matrix<T> abs(const matrix<T>& a) {
    matrix<T> out(a.rows(), a.cols(), T());
    for (std::uint64_t k = 0; k < a.numel(); ++k) {
        if constexpr (std::is_floating_point<T>::value)
            out(k) = std::fabs(a(k));
        else if constexpr (std::is_signed<T>::value)
            out(k) = a(k) < T(0) ? T(-a(k)) : a(k);
        else
            out(k) = a(k);
    }
    return out;
}

// 1 x 1 matrix of the largest element; the earliest of equal maxima wins and NaN never replaces
// a number. An empty matrix gives an empty result.
template <class T>
matrix<T> max(const matrix<T>& a) {
    if (a.empty()) return matrix<T>();
    T best = a(0);
    for (std::uint64_t k = 1; k < a.numel(); ++k)
        if (a(k) > best) best = a(k);
    return matrix<T>(1, 1, best);
}

// 1 x (last - first + 1) integer range; empty when last < first.
inline matrix<std::uint64_t> colon(std::uint64_t first, std::uint64_t last) {
    if (last < first) return matrix<std::uint64_t>();
    matrix<std::uint64_t> out(1, last - first + 1, 0);
    for (std::uint64_t k = 0; k < out.numel(); ++k) out(k) = first + k;
    return out;
}

}  // namespace castor
