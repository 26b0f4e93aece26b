// Sparse matrix with row-major linear indices, used to apply permutations to dense matrices in one
// pass each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

#include "castor/matrix.hpp"

namespace castor {

namespace detail {
inline constexpr const char* kSparseFile = "castor/smatrix";
}

// Entries are two parallel arrays: m_values[k] belongs to linear index m_indices[k], which holds
// column + cols * row. The checked constructors leave the indices ascending, in bounds and without
// zeros, while transpose and fromParts skip those checks. A failed check empties the entries but
// keeps the dimensions, so the object then acts as an all-zero matrix of its declared shape and
// still passes the size tests of the products.
template <class T>
class smatrix {
public:
    smatrix() = default;

    // From linear indices: duplicates are summed in input order, zeros dropped.
    smatrix(std::uint64_t rows, std::uint64_t cols, const std::vector<std::uint64_t>& indices,
            const std::vector<T>& values)
        : m_rows(rows), m_cols(cols) {
        fromLinear(indices, values);
    }

    // From coordinates: entry k sits at (rowIdx[k], colIdx[k]).
    smatrix(std::uint64_t rows, std::uint64_t cols, const std::vector<std::uint64_t>& rowIdx,
            const std::vector<std::uint64_t>& colIdx, const std::vector<T>& values)
        : m_rows(rows), m_cols(cols) {
        if (rowIdx.size() != colIdx.size() || rowIdx.size() != values.size()) {
            CASTOR_REPORT(detail::kSparseFile, "smatrix", detail::kDimensions);
            return;
        }
        std::vector<std::uint64_t> linear(rowIdx.size());
        for (std::size_t k = 0; k < rowIdx.size(); ++k) {
            // Coordinates are tested one by one before they are flattened, because a column that
            // is too large can still give a valid linear index. In a 2 x 3 matrix, (0, 4) would
            // become 4, which is the place of (1, 1).
            if (rowIdx[k] >= rows || colIdx[k] >= cols) {
                CASTOR_REPORT(detail::kSparseFile, "smatrix", "Index exceeds array bounds.");
                return;
            }
            linear[k] = colIdx[k] + cols * rowIdx[k];
        }
        fromLinear(linear, values);
    }

    // Value-type conversion (64-bit to 32-bit float): values that round to zero disappear.
    template <class U, class = std::enable_if_t<!std::is_same<U, T>::value>>
    explicit smatrix(const smatrix<U>& other)
        : m_rows(other.rows()), m_cols(other.cols()), m_indices(other.indices()) {
        m_values.reserve(other.values().size());
        for (const U& v : other.values()) m_values.push_back(static_cast<T>(v));
        // Besides dropping values that became zero, this requires the source's indices to be
        // ascending. Converting the unsorted result of a transpose reports and leaves no entries,
        // so convert first and transpose afterwards.
        check();
    }

    std::uint64_t rows() const noexcept { return m_rows; }
    std::uint64_t cols() const noexcept { return m_cols; }
    const std::vector<std::uint64_t>& indices() const noexcept { return m_indices; }
    const std::vector<T>& values() const noexcept { return m_values; }
    std::size_t nnz() const noexcept { return m_indices.size(); }

    // Drops stored zeros (NaN stays) and checks order and bounds. On failure the matrix is
    // emptied of entries, so no later product can index outside its operands.
    bool check() {
        // Compacts in place: w never runs ahead of k, so no entry is overwritten before it has
        // been read.
        std::size_t w = 0;
        for (std::size_t k = 0; k < m_indices.size(); ++k) {
            if (m_values[k] == T(0)) continue;
            m_indices[w] = m_indices[k];
            m_values[w] = m_values[k];
            ++w;
        }
        m_indices.resize(w);
        m_values.resize(w);
        for (std::size_t k = 1; k < w; ++k) {
            // Equal neighbours pass, so a repeated index is accepted here; the products then add
            // up its contributions.
            if (m_indices[k] < m_indices[k - 1]) {
                CASTOR_REPORT(detail::kSparseFile, "check", "Sparse matrix indices are not sorted.");
                clearEntries();
                return false;
            }
        }
        // The indices are known to be ascending at this point, so testing the last one covers them
        // all.
        if (w > 0 && m_indices.back() >= m_rows * m_cols) {
            CASTOR_REPORT(detail::kSparseFile, "check", "Index exceeds array bounds.");
            clearEntries();
            return false;
        }
        return true;
    }

    // n x m matrix; entries keep the source's stored order, so indices may be unsorted.
    smatrix transpose() const {
        smatrix out;
        out.m_rows = m_cols;
        out.m_cols = m_rows;
        out.m_indices.resize(m_indices.size());
        out.m_values = m_values;
        for (std::size_t k = 0; k < m_indices.size(); ++k) {
            const std::uint64_t i = m_indices[k] / m_cols, j = m_indices[k] % m_cols;
            // The old column becomes the row, and the new matrix has m_rows columns. In a 2 x 3
            // matrix the indices 2 and 3, at (0, 2) and (1, 0), become 4 and 1. The products
            // accept that order, but calling check() on it would empty the matrix.
            out.m_indices[k] = j * m_rows + i;
        }
        return out;
    }

    // Internal constructor for products: takes already-built arrays as they are.
    static smatrix fromParts(std::uint64_t rows, std::uint64_t cols, std::vector<std::uint64_t> indices,
                             std::vector<T> values) {
        smatrix out;
        out.m_rows = rows;
        out.m_cols = cols;
        out.m_indices = std::move(indices);
        out.m_values = std::move(values);
        return out;
    }

private:
    void clearEntries() {
        m_indices.clear();
        m_values.clear();
    }

    void fromLinear(const std::vector<std::uint64_t>& linear, const std::vector<T>& values) {
        if (linear.size() != values.size()) {
            CASTOR_REPORT(detail::kSparseFile, "smatrix", detail::kDimensions);
            return;
        }
        if (linear.empty()) return;
        std::vector<std::size_t> order(linear.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        // Sorts positions rather than the data, so indices and values stay paired. Stability keeps
        // duplicates in input order, which fixes the order of their floating-point sum.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return linear[a] < linear[b]; });
        if (linear[order.back()] >= m_rows * m_cols) {
            CASTOR_REPORT(detail::kSparseFile, "smatrix", "Index exceeds array bounds.");
            return;
        }
        for (std::size_t pos : order) {
            // A new entry opens only when the index changes, so duplicates merge. Indices {5, 2,
            // 5} with values {1, 4, 2} are stored as indices {2, 5} with values {4, 3}.
            if (m_indices.empty() || m_indices.back() != linear[pos]) {
                m_indices.push_back(linear[pos]);
                m_values.push_back(T(0));
            }
            m_values.back() += values[pos];
        }
        // Removes entries whose duplicates cancelled to zero, such as 1 and -1.
        check();
    }

    std::uint64_t m_rows = 0;
    std::uint64_t m_cols = 0;
    std::vector<std::uint64_t> m_indices;
    std::vector<T> m_values;
};

// Sparse * dense. A dimension mismatch reports and yields an empty matrix.
template <class T>
matrix<T> mtimes(const smatrix<T>& a, const matrix<T>& b) {
    if (a.cols() != b.rows()) {
        CASTOR_REPORT(detail::kSparseFile, "mtimes", detail::kDimensions);
        return matrix<T>();
    }
    const std::uint64_t m = a.rows(), p = a.cols(), n = b.cols();
    matrix<T> out(m, n, T(0));
    for (std::size_t k = 0; k < a.nnz(); ++k) {
        const std::uint64_t r = a.indices()[k] / p, q = a.indices()[k] % p;
        if (r >= m) continue;  // only a matrix that broke its invariants could get here
        const T v = a.values()[k];
        T* dst = out.row(r);
        const T* src = b.row(q);
        for (std::uint64_t j = 0; j < n; ++j) dst[j] += v * src[j];
    }
    return out;
}

// Dense * sparse.
template <class T>
matrix<T> mtimes(const matrix<T>& a, const smatrix<T>& b) {
    if (a.cols() != b.rows()) {
        CASTOR_REPORT(detail::kSparseFile, "mtimes", detail::kDimensions);
        return matrix<T>();
    }
    const std::uint64_t m = a.rows(), n = b.cols(), p = b.rows();
    matrix<T> out(m, n, T(0));
    for (std::size_t k = 0; k < b.nnz(); ++k) {
        const std::uint64_t r = b.indices()[k] / n, s = b.indices()[k] % n;
        if (r >= p) continue;
        const T v = b.values()[k];
        for (std::uint64_t i = 0; i < m; ++i) out(i, s) += v * a(i, r);
    }
    return out;
}

// Sparse * sparse; the result's indices stay ascending as they are built.
template <class T>
smatrix<T> mtimes(const smatrix<T>& a, const smatrix<T>& b) {
    if (a.cols() != b.rows()) {
        CASTOR_REPORT(detail::kSparseFile, "mtimes", detail::kDimensions);
        return smatrix<T>();
    }
    const std::uint64_t m = a.rows(), p = a.cols(), n = b.cols();
    // B's entries grouped by row, each group in B's stored order.
    std::vector<std::size_t> start(static_cast<std::size_t>(p) + 1, 0);
    // Counting sort by row: counts go one slot late so that the running sum turns them into group
    // starts. Three entries in rows 0, 2, 0 with p = 3 give {0, 2, 0, 1}, then {0, 2, 2, 3}, and
    // grouped becomes {0, 2, 1}.
    for (std::uint64_t d : b.indices()) {
        const std::uint64_t r = d / n;
        if (r < p) ++start[static_cast<std::size_t>(r) + 1];
    }
    for (std::size_t r = 0; r < p; ++r) start[r + 1] += start[r];
    std::vector<std::size_t> grouped(start.back());
    {
        // A separate cursor per row is advanced, because start must stay intact to delimit the
        // groups in the product loop.
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < b.nnz(); ++k) {
            const std::uint64_t r = b.indices()[k] / n;
            if (r < p) grouped[fill[static_cast<std::size_t>(r)]++] = k;
        }
    }
    std::vector<std::uint64_t> idx;
    std::vector<T> val;
    for (std::size_t k = 0; k < a.nnz(); ++k) {
        const std::uint64_t c = a.indices()[k];
        const std::uint64_t r = c / p, q = c % p;
        if (r >= m) {
            CASTOR_REPORT(detail::kSparseFile, "operator()", "Indices exceed array bounds.");
            return smatrix<T>();
        }
        const T av = a.values()[k];
        // An entry of A in column q meets just the entries of B in row q, which are the positions
        // from start[q] up to start[q + 1].
        for (std::size_t g = start[static_cast<std::size_t>(q)]; g < start[static_cast<std::size_t>(q) + 1]; ++g) {
            const std::size_t e = grouped[g];
            const std::uint64_t s = b.indices()[e] % n;
            const std::uint64_t h = r * n + s;
            if (h >= m * n) {
                CASTOR_REPORT(detail::kSparseFile, "operator()", "Index exceeds array bounds.");
                return smatrix<T>();
            }
            std::size_t at;
            // Appending is the cheap path, and two sorted permutations always take it. A step back
            // occurs when one row of A has several entries: with n = 3, A entries (0, 0) and (0,
            // 1) and B entries (0, 2) and (1, 0) give h = 2, then 0, which is inserted in front.
            if (idx.empty() || idx.back() < h) {
                at = idx.size();
                idx.push_back(h);
                val.push_back(T(0));
            } else {
                // The last index is at least h in this branch, so the search always finds a
                // position inside idx and reading idx[at] is valid.
                at = static_cast<std::size_t>(std::lower_bound(idx.begin(), idx.end(), h) - idx.begin());
                if (idx[at] != h) {
                    idx.insert(idx.begin() + static_cast<std::ptrdiff_t>(at), h);
                    val.insert(val.begin() + static_cast<std::ptrdiff_t>(at), T(0));
                }
            }
            val[at] += av * b.values()[e];
        }
    }
    smatrix<T> out = smatrix<T>::fromParts(m, n, std::move(idx), std::move(val));
    // Contributions may have cancelled to exactly zero, and this drops them.
    out.check();
    return out;
}

}  // namespace castor
