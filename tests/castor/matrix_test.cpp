/*
 * Tests castor::matrix and its free functions on small cases whose results can be worked out by
 * hand. Elements are compared in row-major order, through the elements helper or a single index.
 * Misuse doesn't throw here: the call prints a report to stdout and signals failure in its result,
 * such as an empty matrix, NaN or false. Those tests therefore hold a StdoutCapture across the
 * call and check the text as well as the outcome.
 */
#include "castor/matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "capture.hpp"

using castor::matrix;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> elements(const matrix<float>& m) { return std::vector<float>(m.begin(), m.end()); }

TEST(CastorMatrix, ResizeKeepsTopLeftBlockInPlace) {
    struct Case {
        const char* name;
        matrix<float> start;
        std::uint64_t rows, cols;
        float fill;
        std::vector<float> expected;
    };
    // Changing the column count moves every row after the first. In {1, 2, 3}, {4, 5, 6} the 4
    // sits at position 3; it goes to position 2 with two columns and to 4 with four. New cells
    // take the fill value, and a 0x3 result keeps its column count though it holds nothing.
    const Case cases[] = {
        {"2x3 to 3x2", {{1, 2, 3}, {4, 5, 6}}, 3, 2, -1, {1, 2, 4, 5, -1, -1}},
        {"2x3 to 2x4", {{1, 2, 3}, {4, 5, 6}}, 2, 4, 0, {1, 2, 3, 0, 4, 5, 6, 0}},
        {"2x3 to 1x2", {{1, 2, 3}, {4, 5, 6}}, 1, 2, 0, {1, 2}},
        {"empty to 2x2", matrix<float>(), 2, 2, 5, {5, 5, 5, 5}},
        {"row 1x4 to 1x2", {{1, 2, 3, 4}}, 1, 2, 0, {1, 2}},
        {"row 1x2 to 1x4", {{1, 2}}, 1, 4, 9, {1, 2, 9, 9}},
        {"column 3x1 to 2x1", {{1}, {2}, {3}}, 2, 1, 0, {1, 2}},
        {"same columns, rows appended", {{1, 2}, {3, 4}}, 3, 2, 7, {1, 2, 3, 4, 7, 7}},
        {"to empty", {{1, 2}}, 0, 3, 0, {}},
        {"NaN fill", {{1}}, 1, 2, kNaN, {1, kNaN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        matrix<float> m = c.start;
        m.resize(c.rows, c.cols, c.fill);
        EXPECT_EQ(m.rows(), c.rows);
        EXPECT_EQ(m.cols(), c.cols);
        ASSERT_EQ(m.numel(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            // NaN compares unequal even to itself, so EXPECT_EQ can't be used for it.
            if (std::isnan(c.expected[k]))
                EXPECT_TRUE(std::isnan(m(k))) << k;
            else
                EXPECT_EQ(m(k), c.expected[k]) << k;
        }
    }
}

TEST(CastorMatrix, ElementWiseOperatorsBroadcastScalars) {
    const matrix<float> a{{1, 2, 3}, {4, 5, 6}};
    // A 1x1 matrix acts as a scalar on either side of an operator, and the result takes the other
    // operand's shape.
    const matrix<float> one(1, 1, 10.0f);
    StdoutCapture out;
    const matrix<float> sum = one + a;
    EXPECT_EQ(sum.rows(), 2u);
    EXPECT_EQ(sum.cols(), 3u);
    EXPECT_EQ(elements(sum), (std::vector<float>{11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(elements(a - one), (std::vector<float>{-9, -8, -7, -6, -5, -4}));
    EXPECT_EQ(elements(a * a), (std::vector<float>{1, 4, 9, 16, 25, 36}));
    EXPECT_EQ(elements(a - a), (std::vector<float>(6, 0.0f)));
    // Mixed element types widen.
    const matrix<double> half(1, 1, 0.5);
    const auto mixed = a * half;
    // The const comes from the declaration of mixed; the operator's own result type is
    // matrix<double>.
    static_assert(std::is_same<decltype(mixed), const matrix<double>>::value, "float * double is double");
    EXPECT_EQ(mixed(5), 3.0);
    EXPECT_EQ(out.take(), "");
}

TEST(CastorMatrix, EmptyOperandsAndShapeMismatches) {
    struct Case {
        const char* name;
        matrix<float> a, b;
        char op;
        bool reported;
        const char* function;
    };
    const matrix<float> empty;
    const matrix<float> one(1, 1, 1.0f);
    const matrix<float> twoByTwo(2, 2, 1.0f), twoByThree(2, 3, 1.0f), threeByTwo(3, 2, 1.0f);
    // A 1x1 operand spreads over zero elements and gives an empty result without a report, while
    // empty with 2x2 is a mismatch. Since * works element by element, 2x2 * 2x3 is refused too,
    // although a matrix product of those shapes would exist.
    const Case cases[] = {
        {"empty + 1x1", empty, one, '+', false, "operator+"},
        {"1x1 * empty", one, empty, '*', false, "operator*"},
        {"empty + empty", empty, empty, '+', false, "operator+"},
        {"empty + 2x2", empty, twoByTwo, '+', true, "operator+"},
        {"2x3 + 3x2", twoByThree, threeByTwo, '+', true, "operator+"},
        {"2x3 - 3x2", twoByThree, threeByTwo, '-', true, "operator-"},
        {"2x2 * 2x3", twoByTwo, twoByThree, '*', true, "operator*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        const matrix<float> r = c.op == '+' ? c.a + c.b : c.op == '-' ? c.a - c.b : c.a * c.b;
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(r.rows(), 0u);
        const std::string text = out.take();
        if (c.reported)
            EXPECT_TRUE(isReport(text, "castor/matrix", c.function, "Matrix dimensions must agree.")) << text;
        else
            EXPECT_EQ(text, "");
    }
}

TEST(CastorMatrix, ScaleInPlace) {
    matrix<float> a{{1, -2}, {3, 4}};
    // The factor is double, but the target keeps its float elements.
    a *= matrix<double>(1, 1, 0.5);
    EXPECT_EQ(elements(a), (std::vector<float>{0.5f, -1, 1.5f, 2}));
    // Equal shapes scale element by element: 0.5 * 2, -1 * 2, 1.5 * 0 and 2 * 1 give 1, -2, 0, 2.
    a *= matrix<float>{{2, 2}, {0, 1}};
    EXPECT_EQ(elements(a), (std::vector<float>{1, -2, 0, 2}));
    matrix<float> empty;
    empty *= matrix<float>(1, 1, 3.0f);
    EXPECT_TRUE(empty.empty());

    StdoutCapture out;
    a *= matrix<float>(1, 3, 2.0f);
    EXPECT_TRUE(isReport(out.take(), "castor/matrix", "operator*=", "Matrix dimensions must agree."));
    EXPECT_EQ(elements(a), (std::vector<float>{1, -2, 0, 2})) << "a failed scaling leaves the matrix alone";
}

TEST(CastorMatrix, ScalarConversionNeedsOneElement) {
    EXPECT_EQ(static_cast<float>(matrix<float>(1, 1, 2.5f)), 2.5f);
    EXPECT_EQ(static_cast<double>(matrix<double>(1, 1, -1.0)), -1.0);
    EXPECT_EQ(static_cast<unsigned long>(matrix<std::uint64_t>(1, 1, 7)), 7ul);

    struct Case {
        const char* function;
        // Returning text lets conversions to three different types share one function pointer
        // type; the text itself isn't used.
        std::string (*convert)();
    };
    const Case cases[] = {
        {"operator float", [] { return std::to_string(static_cast<float>(matrix<float>(1, 2, 1.0f))); }},
        {"operator double", [] { return std::to_string(static_cast<double>(matrix<double>())); }},
        {"operator unsigned long",
         [] { return std::to_string(static_cast<unsigned long>(matrix<std::uint64_t>(2, 1, 1))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        StdoutCapture out;
        c.convert();
        EXPECT_TRUE(isReport(out.take(), "castor/matrix", c.function,
                             "Can't convert implicitly matrix to value because does not have a single element."));
    }
    StdoutCapture out;
    // Besides reporting, the failed float conversion returns NaN, which can't pass for an element.
    // The capture above keeps that report out of the test output.
    EXPECT_TRUE(std::isnan(static_cast<float>(matrix<float>(1, 2, 1.0f))));
}

TEST(CastorMatrix, MaximumKeepsFirstAndIgnoresLaterNaN) {
    struct Case {
        std::vector<float> values;
        float expected;
        std::uint64_t firstAt;  // where the winning value first occurs
    };
    // A later value wins only if it is greater. Comparisons with NaN are false, so in {2, NaN, 1}
    // the 2 stays, and 0.0 doesn't replace an earlier -0.0 because the two are equal.
    const Case cases[] = {
        {{1, 3, 3, 2}, 3, 1},
        {{2, kNaN, 1}, 2, 0},
        {{-5, -1, -3}, -1, 1},
        {{-0.0f, 0.0f}, -0.0f, 0},
    };
    for (const Case& c : cases) {
        const matrix<float> m(std::vector<std::vector<float>>{c.values});
        const matrix<float> best = castor::max(m);
        ASSERT_EQ(best.numel(), 1u);
        EXPECT_EQ(best(0), c.expected);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so only the sign bit shows which of them was
        // kept.
        EXPECT_EQ(std::signbit(best(0)), std::signbit(c.values[c.firstAt]));
    }
    EXPECT_TRUE(castor::max(matrix<float>()).empty());
}

TEST(CastorMatrix, TgemmScalesCAndAccumulatesProduct) {
    const matrix<float> a{{1, 2}, {3, 4}, {5, 6}};
    const matrix<float> b{{1, 0, 2}, {-1, 1, 0.5f}};
    matrix<float> c(3, 3, 0.0f);
    // With beta 0 and C all zero this leaves the plain product; its first row is 1 - 2 = -1, 0 + 2
    // = 2 and 2 + 1 = 3.
    ASSERT_TRUE(castor::tgemm(1.0f, a, b, 0.0f, c));
    EXPECT_EQ(elements(c), (std::vector<float>{-1, 2, 3, -1, 4, 8, -1, 6, 13}));

    // beta = 0 scales rather than discards: NaN already in C survives.
    matrix<float> poisoned(3, 3, kNaN);
    // 0 * NaN is NaN, so skipping the multiplication for beta 0 would change this result.
    ASSERT_TRUE(castor::tgemm(1.0f, a, b, 0.0f, poisoned));
    for (float v : poisoned) EXPECT_TRUE(std::isnan(v));

    // No inner dimension: only the scaling happens.
    matrix<float> c2(2, 2, 3.0f);
    // A 2x0 by 0x2 product is a 2x2 matrix of empty sums, all 0, so each element of C just becomes
    // 2 * 3 = 6.
    ASSERT_TRUE(castor::tgemm(1.0f, matrix<float>(2, 0, 0.0f), matrix<float>(0, 2, 0.0f), 2.0f, c2));
    EXPECT_EQ(elements(c2), (std::vector<float>(4, 6.0f)));

    // One case for each size that must match: the inner dimension (3 against 2), the rows of C and
    // the columns of C.
    const struct {
        matrix<float> a, b, c;
    } bad[] = {
        {matrix<float>(2, 3, 1), matrix<float>(2, 2, 1), matrix<float>(2, 2, 1)},
        {matrix<float>(2, 2, 1), matrix<float>(2, 2, 1), matrix<float>(3, 2, 1)},
        {matrix<float>(2, 2, 1), matrix<float>(2, 2, 1), matrix<float>(2, 3, 1)},
    };
    // Taken by value, because the array is const and tgemm needs a C it can write to.
    for (auto c3 : bad) {
        StdoutCapture out;
        const matrix<float> before = c3.c;
        EXPECT_FALSE(castor::tgemm(1.0f, c3.a, c3.b, 0.0f, c3.c));
        EXPECT_TRUE(isReport(out.take(), "castor/matrix", "tgemm", "Matrix dimensions must agree."));
        EXPECT_EQ(elements(c3.c), elements(before));
    }
}

TEST(CastorMatrix, SelectionGathersAndRefusesOutOfRange) {
    const matrix<std::int32_t> table{{10, 11, 12, 13, 14, 15}};
    const matrix<std::uint64_t> idx{{5, 0}, {2, 2}};
    // The result has the shape of the index matrix, not of the table, and an index may repeat: {5,
    // 0}, {2, 2} picks 15, 10, 12, 12.
    const matrix<std::int32_t> picked = table(idx);
    EXPECT_EQ(picked.rows(), 2u);
    EXPECT_EQ(picked.cols(), 2u);
    EXPECT_EQ(std::vector<std::int32_t>(picked.begin(), picked.end()), (std::vector<std::int32_t>{15, 10, 12, 12}));

    StdoutCapture out;
    // Index 6 is one past the last of six elements. The valid index 1 beside it yields nothing
    // either: one bad index empties the whole result.
    const matrix<std::int32_t> outside = table(matrix<std::uint64_t>{{1, 6}});
    EXPECT_TRUE(outside.empty());
    EXPECT_TRUE(isReport(out.take(), "castor/matrix", "operator()", "Index exceeds array bounds."));
}

TEST(CastorMatrix, ConstructionRangeAbsAndConversion) {
    // The longest row sets the column count, and the missing cells of shorter rows become 0.
    const matrix<float> rows(std::vector<std::vector<float>>{{1, 2, 3}, {4}});
    EXPECT_EQ(rows.rows(), 2u);
    EXPECT_EQ(rows.cols(), 3u);
    EXPECT_EQ(elements(rows), (std::vector<float>{1, 2, 3, 4, 0, 0}));
    EXPECT_TRUE(matrix<float>(std::vector<std::vector<float>>{}).empty());

    // Both ends are included, so 3 to 6 gives four values; a start beyond the end gives an empty
    // matrix.
    const matrix<std::uint64_t> r = castor::colon(3, 6);
    EXPECT_EQ(r.rows(), 1u);
    EXPECT_EQ(std::vector<std::uint64_t>(r.begin(), r.end()), (std::vector<std::uint64_t>{3, 4, 5, 6}));
    EXPECT_TRUE(castor::colon(4, 3).empty());

    const matrix<float> a = castor::abs(matrix<float>{{-1.5f, 2, -0.0f}});
    EXPECT_EQ(elements(a), (std::vector<float>{1.5f, 2, 0}));
    // The comparison above can't tell -0.0 from 0, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(a(2)));

    const matrix<float> ones(matrix<double>(2, 2, 1.0));
    EXPECT_EQ(elements(ones), (std::vector<float>(4, 1.0f)));
}

}  // namespace
