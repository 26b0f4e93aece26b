/*
 * Exercises castor::fftfilt through its public calls: sizing, forward spectra, shape checks, the
 * overlap tail and agreement with directly computed results. Tests build their own filters and
 * size them with init before any transform. The usual path is fftforward into N / 2 + 1 bins per
 * row, then fftbackward, which returns one frame and holds the remaining samples in the filter for
 * later calls. Rejected calls return false and report on stdout, so StdoutCapture must be alive
 * around them before isReport can match the text.
 */
#include "castor/fftfilt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "capture.hpp"

using castor::ckiss;
using castor::fftfilt;
using castor::matrix;

namespace {

TEST(CastorFftFilter, InitAcceptsOnlyPowersOfTwo) {
    for (int n : {1000, 0, -4, 6}) {
        SCOPED_TRACE(n);
        fftfilt f;
        // GoogleTest allows one stdout capture at a time, so this object has to end with its
        // iteration before the next one starts.
        StdoutCapture out;
        EXPECT_FALSE(f.init(n));
        EXPECT_TRUE(isReport(out.take(), "castor/fftfilt", "init", "Audio buffer size must be a power of 2."));
        EXPECT_EQ(f.size(), 0);
    }
    fftfilt f;
    StdoutCapture out;
    EXPECT_TRUE(f.init(1024));
    EXPECT_EQ(f.size(), 1024);
    EXPECT_FALSE(f.init(1000)) << "a bad size keeps the previous one";
    EXPECT_EQ(f.size(), 1024);
    // 1 is 2^0 and would pass a plain power-of-two check, so it needs its own rejection.
    EXPECT_FALSE(f.init(1)) << "the real transform needs an even size";
    out.take();
}

TEST(CastorFftFilter, ForwardGivesUnscaledHalfSpectra) {
    fftfilt f;
    ASSERT_TRUE(f.init(4));
    const matrix<float> x{{1, 0, 0, 0}, {1, 1, 0, 0}};
    matrix<ckiss> s;
    ASSERT_TRUE(f.fftforward(x, s));
    ASSERT_EQ(s.rows(), 2u);
    ASSERT_EQ(s.cols(), 3u);
    // An impulse has the value 1 in every bin. For [1, 1, 0, 0] bin k is 1 + e^(-i*pi*k/2), giving
    // 2, 1 - i and 0; no 1/N factor is applied.
    const ckiss expected[2][3] = {{{1, 0}, {1, 0}, {1, 0}}, {{2, 0}, {1, -1}, {0, 0}}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(s(i, k).r, expected[i][k].r) << i << "," << k;
            EXPECT_FLOAT_EQ(s(i, k).i, expected[i][k].i) << i << "," << k;
        }

    // A shorter row [1, 1] is zero-padded to 4 even after a longer row filled the work buffer.
    matrix<ckiss> s2;
    ASSERT_TRUE(f.fftforward(matrix<float>{{5, 5, 5, 5}}, s2));
    ASSERT_TRUE(f.fftforward(matrix<float>{{1, 1}}, s2));
    // Had the two trailing fives survived in the work buffer, this bin would be 1 + 1 + 5 + 5 =
    // 12.
    EXPECT_FLOAT_EQ(s2(0, 0).r, 2);
    EXPECT_FLOAT_EQ(s2(0, 1).r, 1);
    EXPECT_FLOAT_EQ(s2(0, 1).i, -1);
    EXPECT_FLOAT_EQ(s2(0, 2).r, 0);
}

TEST(CastorFftFilter, ChecksShapes) {
    fftfilt f;
    ASSERT_TRUE(f.init(4));
    struct Case {
        const char* name;
        const char* function;
        const char* message;
        // Only lambdas without captures convert to a plain function pointer, so the filter arrives
        // as an argument.
        bool (*run)(fftfilt&);
    };
    // With N = 4 a spectrum has 3 bins. Each case breaks one shape rule and keeps the others, so
    // the report does not depend on the order of the checks. Messages are matched character for
    // character and must follow the library's spelling.
    const Case cases[] = {
        {"2x5 into N = 4", "fftforward", "Input buffer size must be smaller or equal to 4",
         [](fftfilt& g) {
             matrix<ckiss> s;
             return g.fftforward(matrix<float>(2, 5, 1.0f), s);
         }},
        {"spectrum of 4 bins", "fftbackward", "Input buffer size must be equal to 3",
         [](fftfilt& g) {
             matrix<float> y(1, 2, 0.0f);
             return g.fftbackward(matrix<ckiss>(1, 4, ckiss{}), y);
         }},
        {"3 output rows for 2 spectra", "fftbackward", "Output channel size must be equal to input.",
         [](fftfilt& g) {
             matrix<float> y(3, 2, 0.0f);
             return g.fftbackward(matrix<ckiss>(2, 3, ckiss{}), y);
         }},
        {"frames longer than N", "fftbackward", "Ouput buffer size must be smaller or equal to 4",
         [](fftfilt& g) {
             matrix<float> y(1, 5, 0.0f);
             return g.fftbackward(matrix<ckiss>(1, 3, ckiss{}), y);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        EXPECT_FALSE(c.run(f));
        EXPECT_TRUE(isReport(out.take(), "castor/fftfilt", c.function, c.message));
    }
}

// With B = N / 2 the first call returns the first B samples and keeps the rest; later calls
// release the kept samples m = B / 2 at a time at Y(m ...), per row.
TEST(CastorFftFilter, TailCarriesAcrossBlocks) {
    fftfilt f;
    ASSERT_TRUE(f.init(8));
    // The second row is the first negated, so samples leaking between the rows' tails would show
    // up as wrong values.
    const matrix<float> x{{1, 2, 3, 4, 5, 6, 7, 8}, {-1, -2, -3, -4, -5, -6, -7, -8}};
    matrix<ckiss> s;
    ASSERT_TRUE(f.fftforward(x, s));
    const matrix<ckiss> silence(2, 5, ckiss{});

    // The inverse of s is the ramp 1..8 again. Call 0 returns 1..4 and keeps 5..8, calls 1 and 2
    // release 5, 6 and then 7, 8 into columns 2 and 3, and call 3 finds nothing left.
    const std::vector<std::vector<float>> expected = {
        {1, 2, 3, 4},
        {0, 0, 5, 6},
        {0, 0, 7, 8},
        {0, 0, 0, 0},
    };
    matrix<float> y(2, 4, 0.0f);
    for (std::size_t call = 0; call < expected.size(); ++call) {
        SCOPED_TRACE(call);
        // The same y is reused, so the expected zeros also show that old output is overwritten,
        // not added to.
        ASSERT_TRUE(f.fftbackward(call == 0 ? s : silence, y));
        for (std::uint64_t j = 0; j < 4; ++j) {
            EXPECT_NEAR(y(0, j), expected[call][j], 1e-5f) << j;
            EXPECT_NEAR(y(1, j), -expected[call][j], 1e-5f) << j;
        }
    }
}

// A reset forgets what earlier frames left in the tail, and shapes it for the new rows.
TEST(CastorFftFilter, ResetTailForgetsEarlierFrames) {
    fftfilt f;
    ASSERT_TRUE(f.init(8));
    matrix<ckiss> s;
    ASSERT_TRUE(f.fftforward(matrix<float>{{1, 2, 3, 4, 5, 6, 7, 8}}, s));
    matrix<float> y(1, 4, 0.0f);
    // Leaves 5..8 in a one-row tail, so the reset has both values and a shape to replace.
    ASSERT_TRUE(f.fftbackward(s, y));

    f.resetTail(3, 4);
    ASSERT_EQ(f.tail().rows(), 3u);
    ASSERT_EQ(f.tail().cols(), 4u);
    for (float v : f.tail()) EXPECT_EQ(v, 0.0f);
    // Starts at 1 so that the zeros expected below must have been written by fftbackward.
    matrix<float> next(3, 4, 1.0f);
    ASSERT_TRUE(f.fftbackward(matrix<ckiss>(3, 5, ckiss{}), next));
    for (float v : next) EXPECT_EQ(v, 0.0f);
}

// One frame through the filter: frame output plus what the tail carries is the full linear
// convolution, with nothing lost or doubled.
TEST(CastorFftFilter, ProductOfSpectraIsLinearConvolution) {
    // The full convolution has 8 + 5 - 1 = 12 samples. N must be at least that, or the circular
    // product would wrap its end onto its start.
    const int n = 16, b = 8;
    const std::vector<float> sig{1, -2, 3, 0.5f, 0, 4, -1, 2};
    const std::vector<float> h{0.5f, 0.25f, -1, 0, 2};
    std::vector<float> direct(sig.size() + h.size() - 1, 0.0f);
    for (std::size_t i = 0; i < sig.size(); ++i)
        for (std::size_t k = 0; k < h.size(); ++k) direct[i + k] += sig[i] * h[k];

    fftfilt f;
    ASSERT_TRUE(f.init(n));
    matrix<ckiss> sx, sh;
    ASSERT_TRUE(f.fftforward(matrix<float>(std::vector<std::vector<float>>{sig}), sx));
    ASSERT_TRUE(f.fftforward(matrix<float>(std::vector<std::vector<float>>{h}), sh));
    matrix<ckiss> prod(1, n / 2 + 1, ckiss{});
    // Real input makes the upper bins conjugates of the lower ones, so multiplying bins 0..N/2 is
    // enough.
    for (int k = 0; k <= n / 2; ++k)
        prod(k) = ckiss{sx(k).r * sh(k).r - sx(k).i * sh(k).i, sx(k).r * sh(k).i + sx(k).i * sh(k).r};

    matrix<float> y(1, b, 0.0f);
    ASSERT_TRUE(f.fftbackward(prod, y));
    for (int j = 0; j < b; ++j) EXPECT_NEAR(y(j), direct[j], 1e-5f) << j;
    ASSERT_EQ(f.tail().cols(), 8u);
    // The tail holds N - B = 8 samples: direct[8..11] land in columns 0..3, and columns 4..7 are
    // the zero padding checked next.
    for (std::size_t j = b; j < direct.size(); ++j) EXPECT_NEAR(f.tail()(j - b), direct[j], 1e-5f) << j;
    for (int j = int(direct.size()) - b; j < n - b; ++j) EXPECT_NEAR(f.tail()(j), 0.0f, 1e-5f) << j;
}

}  // namespace

namespace {

// Against a direct transform in double at a size the engine uses, for every row of a matrix whose
// odd bin count leaves alternate rows unaligned: both backends, and both of FFTW's paths (straight
// into the row or through its own buffer), give the same spectra and the inverse returns the input.
TEST(CastorFftFilter, LargeTransformsMatchADirectTransformOnEveryRow) {
    const int n = 1024;
    const std::uint64_t bins = n / 2 + 1;
    matrix<float> x(3, 700, 0.0f);
    std::uint32_t seed = 7;
    for (float& v : x) {
        // Unsigned overflow wraps modulo 2^32, so the fixed seed gives the same samples on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, which a float holds exactly; dividing by 2^24 and shifting
        // gives values in [-0.5, 0.5).
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    fftfilt f;
    ASSERT_TRUE(f.init(n));
    matrix<ckiss> s;
    ASSERT_TRUE(f.fftforward(x, s));
    const double pi = 3.14159265358979323846;
    for (std::uint64_t i = 0; i < x.rows(); ++i) {
        SCOPED_TRACE(i);
        double worst = 0.0, peak = 0.0;
        for (std::uint64_t k = 0; k < bins; ++k) {
            double re = 0.0, im = 0.0;
            for (std::uint64_t t = 0; t < x.cols(); ++t) {
                // Whole turns are removed in integers to keep the angle small and accurate: k =
                // 512, t = 3 gives 1536 % 1024 = 512, an angle of -pi.
                const double a = -2.0 * pi * static_cast<double>((k * t) % n) / n;
                re += x(i, t) * std::cos(a);
                im += x(i, t) * std::sin(a);
            }
            worst = std::max(worst, std::hypot(s(i, k).r - re, s(i, k).i - im));
            peak = std::max(peak, std::hypot(re, im));
        }
        // The error is measured against the row's largest bin, since a bin near zero would make a
        // per-bin relative limit meaningless.
        EXPECT_LT(worst, 1e-5 * peak) << fftfilt::backend();

        ckiss row[bins];
        f.forwardRow(x.row(i), x.cols(), row);
        // Compared without tolerance: the single-row call has to give exactly the values of the
        // matrix call.
        for (std::uint64_t k = 0; k < bins; ++k) {
            EXPECT_EQ(row[k].r, s(i, k).r) << k;
            EXPECT_EQ(row[k].i, s(i, k).i) << k;
        }
        const float* back = f.inverseRow(s.row(i));
        ASSERT_NE(back, nullptr);
        for (std::uint64_t t = 0; t < static_cast<std::uint64_t>(n); ++t) {
            const float expected = t < x.cols() ? x(i, t) : 0.0f;
            // inverseRow leaves the factor N in its result, unlike fftbackward, hence the
            // division. Samples 700..1023 must return as the zeros that padded the row.
            EXPECT_NEAR(back[t] / n, expected, 1e-6f) << t;
        }
    }
}

}  // namespace
