/*
 * Checks the sparse matrix against small hand-worked cases: construction from index and value
 * lists, conversion, transposition, and products with dense and sparse operands. Cells are
 * numbered row by row, so (i, j) in a matrix with n columns has the linear index i * n + j, and
 * the expected lists rely on that numbering. Bad input is expected to print a report and give back
 * an empty matrix, so those tests start a StdoutCapture before the call and read it afterwards.
 * Transposed matrices keep their stored order and may be unsorted, while product results are
 * expected in ascending order.
 */
#include "castor/smatrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "capture.hpp"

using castor::matrix;
using castor::smatrix;
using Idx = std::vector<std::uint64_t>;

namespace {

TEST(CastorSparse, ConstructionSumsDuplicatesAndDropsZeros) {
    struct Case {
        const char* name;
        Idx indices;
        std::vector<double> values;
        Idx expectedIndices;
        std::vector<double> expectedValues;
    };
    // In the first row index 3 occurs twice, so its values add up to 1 + 2 = 3, and sorting puts
    // index 0 with its 5 in front. In the cancelling row the sum 2 - 2 is zero, so the zero check
    // has to come after the summing.
    const Case cases[] = {
        {"duplicates summed", {3, 0, 3}, {1, 5, 2}, {0, 3}, {5, 3}},
        {"zero value dropped", {1, 2}, {0, 4}, {2}, {4}},
        {"duplicates cancelling", {1, 1}, {2, -2}, {}, {}},
        {"negative zero dropped", {0, 1}, {-0.0, 1}, {1}, {1}},
        {"empty", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        const smatrix<double> s(2, 2, c.indices, c.values);
        EXPECT_EQ(s.rows(), 2u);
        EXPECT_EQ(s.cols(), 2u);
        EXPECT_EQ(s.indices(), c.expectedIndices);
        EXPECT_EQ(s.values(), c.expectedValues);
        EXPECT_EQ(out.take(), "");
    }

    // NaN does not compare equal to zero, so it must be kept. It stands outside the table because
    // NaN also differs from itself, which would make the EXPECT_EQ on the values fail.
    const smatrix<double> withNaN(2, 2, Idx{2}, {std::numeric_limits<double>::quiet_NaN()});
    ASSERT_EQ(withNaN.indices(), Idx{2});
    EXPECT_TRUE(std::isnan(withNaN.values()[0]));
}

TEST(CastorSparse, ConstructionReportsBadInput) {
    struct Case {
        const char* name;
        // A function rather than a finished matrix, so that the constructor runs inside the loop,
        // after the capture has begun. The lambdas capture nothing and therefore convert to this
        // pointer type.
        smatrix<double> (*build)();
        const char* message;
    };
    // Column 3 in a 2x3 needs a check of its own: (0, 3) would flatten to 0 * 3 + 3 = 3, a valid
    // linear index that belongs to (1, 0).
    const Case cases[] = {
        {"index 4 in 2x2", [] { return smatrix<double>(2, 2, Idx{1, 4}, {1, 1}); }, "Index exceeds array bounds."},
        {"row 2 in 2x3", [] { return smatrix<double>(2, 3, Idx{0, 2}, Idx{0, 0}, {1, 1}); },
         "Index exceeds array bounds."},
        {"column 3 in 2x3", [] { return smatrix<double>(2, 3, Idx{0}, Idx{3}, {1}); }, "Index exceeds array bounds."},
        {"lengths of L and V", [] { return smatrix<double>(2, 2, Idx{0, 1}, {1}); }, "Matrix dimensions must agree."},
        {"lengths of I, J and V", [] { return smatrix<double>(2, 2, Idx{0}, Idx{0, 1}, {1}); },
         "Matrix dimensions must agree."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        const smatrix<double> s = c.build();
        EXPECT_TRUE(isReport(out.take(), "castor/smatrix", "smatrix", c.message));
        // Bad input is reported and not thrown, and the entries that were valid are discarded
        // along with the rest.
        EXPECT_EQ(s.nnz(), 0u);
    }
}

TEST(CastorSparse, ConversionAndTransposition) {
    // 1e-50 is far below the smallest positive float, about 1.4e-45, so the conversion has to look
    // for zeros again after rounding.
    const smatrix<double> tiny(1, 3, Idx{0, 2}, {1e-50, 2.0});
    const smatrix<float> f(tiny);
    EXPECT_EQ(f.indices(), Idx{2}) << "a value that rounds to zero in float disappears";
    EXPECT_EQ(f.values(), std::vector<float>{2.0f});

    // (0,2) and (1,0) of a 2x3 land at (2,0) and (0,1) of the 3x2, in stored order.
    const smatrix<double> a(2, 3, Idx{0, 1}, Idx{2, 0}, {7, 8});
    const smatrix<double> t = a.transpose();
    EXPECT_EQ(t.rows(), 3u);
    EXPECT_EQ(t.cols(), 2u);
    // In the 3x2 result (2, 0) is 2 * 2 + 0 = 4 and (0, 1) is 1, so the stored order is
    // descending.
    EXPECT_EQ(t.indices(), (Idx{4, 1}));
    EXPECT_EQ(t.values(), (std::vector<double>{7, 8}));

    StdoutCapture out;
    smatrix<double> unsorted = t;
    EXPECT_FALSE(unsorted.check());
    EXPECT_TRUE(isReport(out.take(), "castor/smatrix", "check", "Sparse matrix indices are not sorted."));
}

// Rows of the permutation matrix p: a 1 at (i, perm[i]).
smatrix<float> permutation(const Idx& perm) {
    // The row list counts up and holds each row once, so the linear indices are already ascending.
    // The entries of perm must be distinct and below its size for the result to be a permutation
    // matrix.
    Idx rows(perm.size());
    for (std::size_t i = 0; i < perm.size(); ++i) rows[i] = i;
    return smatrix<float>(perm.size(), perm.size(), rows, perm, std::vector<float>(perm.size(), 1.0f));
}

TEST(CastorSparse, PermutationProductsReorderAndRestore) {
    const Idx rowPerm{2, 0, 3, 1};
    const Idx colPerm{1, 2, 0};
    const smatrix<float> p = permutation(rowPerm);
    const smatrix<float> q = permutation(colPerm);
    matrix<float> x(4, 3, 0.0f);
    // Twelve different non-zero values, so a cell that ends up in the wrong place shows.
    for (std::uint64_t k = 0; k < x.numel(); ++k) x(k) = float(k) + 1.0f;

    // Row i of p picks row rowPerm[i] of x: row 0 of the product is row 2 of x. From the right the
    // direction turns round, and column j of x moves to column colPerm[j].
    const matrix<float> rowsMoved = castor::mtimes(p, x);
    for (std::uint64_t i = 0; i < 4; ++i)
        for (std::uint64_t j = 0; j < 3; ++j) EXPECT_EQ(rowsMoved(i, j), x(rowPerm[i], j));
    const matrix<float> colsMoved = castor::mtimes(x, q);
    for (std::uint64_t i = 0; i < 4; ++i)
        for (std::uint64_t j = 0; j < 3; ++j) EXPECT_EQ(colsMoved(i, colPerm[j]), x(i, j));

    // The transpose of a permutation is its inverse, so both reorderings are undone. Exact
    // comparison of floats is fine because each sum has a single non-zero term, multiplied by 1.
    const matrix<float> back = castor::mtimes(castor::mtimes(p.transpose(), castor::mtimes(castor::mtimes(p, x), q)),
                                              q.transpose());
    EXPECT_EQ(std::vector<float>(back.begin(), back.end()), std::vector<float>(x.begin(), x.end()));

    // Sparse product of a permutation with its transpose is the identity, indices ascending.
    const smatrix<float> id = castor::mtimes(p, p.transpose());
    // The diagonal cell (i, i) of a 4x4 has the linear index 4 * i + i.
    EXPECT_EQ(id.indices(), (Idx{0, 5, 10, 15}));
    EXPECT_EQ(id.values(), std::vector<float>(4, 1.0f));
}

TEST(CastorSparse, SparseProductSumsAndKeepsIndicesAscending) {
    // [[1, 2], [0, 3]] * [[4, 0], [5, 6]] = [[14, 12], [15, 18]]
    const smatrix<double> a(2, 2, Idx{0, 1, 3}, {1, 2, 3});
    const smatrix<double> b(2, 2, Idx{0, 2, 3}, {4, 5, 6});
    const smatrix<double> c = castor::mtimes(a, b);
    EXPECT_EQ(c.indices(), (Idx{0, 1, 2, 3}));
    EXPECT_EQ(c.values(), (std::vector<double>{14, 12, 15, 18}));

    // A transposed (unsorted) left operand makes a later product index land before earlier
    // ones: it must be inserted in place, not appended.
    const smatrix<double> unsorted = smatrix<double>(2, 3, Idx{0, 1}, Idx{2, 0}, {7, 8}).transpose();
    ASSERT_EQ(unsorted.indices(), (Idx{4, 1}));
    const smatrix<double> identity(2, 2, Idx{0, 3}, {1, 1});
    // The left operand yields its 7 at index 4 first and its 8 at index 1 afterwards, so the
    // second product belongs in front of the first.
    const smatrix<double> c2 = castor::mtimes(unsorted, identity);
    EXPECT_EQ(c2.indices(), (Idx{1, 4}));
    EXPECT_EQ(c2.values(), (std::vector<double>{8, 7}));

    // Products cancelling to zero are dropped.
    const smatrix<double> d(1, 2, Idx{0, 1}, {1, -1});
    // The one cell of the result is 1 * 1 + (-1) * 1 = 0, which must not remain as a stored zero.
    const smatrix<double> e(2, 1, Idx{0, 1}, {1, 1});
    EXPECT_EQ(castor::mtimes(d, e).nnz(), 0u);
}

TEST(CastorSparse, ProductsCheckDimensions) {
    const smatrix<float> s(2, 3, Idx{0}, std::vector<float>{1});
    const matrix<float> d(2, 2, 1.0f);
    struct Case {
        const char* name;
        bool (*run)(const smatrix<float>&, const matrix<float>&);
    };
    // The inner dimensions are 3 and 2 in each of these products. The dense * sparse row builds
    // its own 2x3 left operand, since the shared 2x2 one would fit, and merely touches b.
    const Case cases[] = {
        {"sparse * dense", [](const smatrix<float>& a, const matrix<float>& b) { return castor::mtimes(a, b).empty(); }},
        {"dense * sparse",
         [](const smatrix<float>& a, const matrix<float>& b) { return castor::mtimes(matrix<float>(2, 3, 1.0f), a).numel() == 0 && b.numel() == 4; }},
        {"sparse * sparse", [](const smatrix<float>& a, const matrix<float>&) { return castor::mtimes(a, a).nnz() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        EXPECT_TRUE(c.run(s, d));
        EXPECT_TRUE(isReport(out.take(), "castor/smatrix", "mtimes", "Matrix dimensions must agree."));
    }
}

}  // namespace
