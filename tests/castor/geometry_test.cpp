/*
 * Checks the direction-to-grid mapping, the norms and the spherical/Cartesian conversions on small
 * inputs with known answers. Angles are written in degrees and pass through rad, so the functions
 * receive floats in radians. Calls expected to fail run while a StdoutCapture is alive, and the
 * captured text is then compared with the expected report.
 */
#include "castor/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture.hpp"

using castor::matrix;

namespace {

float rad(double degrees) { return static_cast<float>(degrees * M_PI / 180.0); }

TEST(CastorGeometry, GridIndexOfDirections) {
    struct Case {
        double az, el;
        std::uint64_t g;
    };
    // The index is azimuth + 360 * (elevation + 90) in whole degrees, with azimuth wrapped to
    // 0..359: -30/-35 gives 330 + 360 * 55 = 20130. An elevation past the pole comes down on the
    // far side, so 100/100 becomes 280/80, or 280 + 360 * 170 = 61480. The poles expect azimuth
    // 180 because rad(90) as a float is slightly more than pi/2.
    const Case cases[] = {
        {0, 0, 32400},    {90, 0, 32490},     {-90, 0, 32670}, {400, 0, 32440},
        {-30, -35, 20130}, {100, 100, 61480}, {0, 90, 64980},  {0, -90, 180},
        {359.6, 0, 32400},  // rounds up to 360, which wraps to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.az << "/" << c.el);
        EXPECT_EQ(castor::sph2idx(rad(c.az), rad(c.el)), c.g);
    }
    // The matrix form gives the same, shaped like the azimuths.
    const matrix<float> az{{rad(0), rad(90)}, {rad(-30), rad(400)}};
    const matrix<float> el{{rad(0), rad(0)}, {rad(-35), rad(0)}};
    const matrix<std::uint64_t> g = castor::sph2idx(az, el);
    ASSERT_EQ(g.rows(), 2u);
    EXPECT_EQ(std::vector<std::uint64_t>(g.begin(), g.end()), (std::vector<std::uint64_t>{32400, 32490, 20130, 32440}));
}

TEST(CastorGeometry, NonFiniteDirectionsStayOnTheGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and infinity have no grid point of their own; the result only has to be usable as an
    // index into kGridPoints entries.
    for (auto [az, el] : {std::pair{nan, 0.0f}, {0.0f, nan}, {inf, 0.0f}, {0.0f, -inf}})
        EXPECT_LT(castor::sph2idx(az, el), castor::kGridPoints);
}

TEST(CastorGeometry, Norms) {
    const matrix<float> v{{3, -4}};
    EXPECT_EQ(castor::norm(v, "1"), 7.0f);
    EXPECT_EQ(castor::norm(v, "2"), 5.0f);
    for (const char* t : {"inf", "Inf", "INF"}) EXPECT_EQ(castor::norm(v, t), 4.0f) << t;
    const matrix<float> zeros(2, 2, 0.0f);
    for (const char* t : {"1", "2", "inf"}) EXPECT_EQ(castor::norm(zeros, t), 0.0f) << t;

    StdoutCapture out;
    // An unknown name gives NaN besides the report, so the result can't be mistaken for a real
    // norm such as 0.
    EXPECT_TRUE(std::isnan(castor::norm(v, "fro")));
    EXPECT_TRUE(isReport(out.take(), "castor/matrix", "norm", "The only norms available are 1, 2 and inf."));
}

TEST(CastorGeometry, CartesianRoundTripAndOrigin) {
    const matrix<float> az{{rad(30), rad(-120)}};
    const matrix<float> el{{rad(10), rad(-45)}};
    const auto [x, y, z] = castor::sph2cart(az, el, matrix<float>(1, 2, 2.0f));
    EXPECT_NEAR(x(0), 2 * std::cos(rad(30)) * std::cos(rad(10)), 1e-6);
    EXPECT_GT(y(0), 0.0f) << "positive azimuth points toward +y";
    const auto [a2, e2, r2] = castor::cart2sph(x, y, z);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(a2(k), az(k), 1e-6);
        EXPECT_NEAR(e2(k), el(k), 1e-6);
        EXPECT_NEAR(r2(k), 2.0f, 1e-6);
    }
    const matrix<float> zero(1, 1, 0.0f);
    const auto [a0, e0, r0] = castor::cart2sph(zero, zero, zero);
    EXPECT_EQ(r0(0), 0.0f);
    EXPECT_TRUE(std::isnan(e0(0)));
}

TEST(CastorGeometry, ShapeMismatchReports) {
    // Both hold two elements, so comparing counts alone would accept the pair; only the shapes
    // differ.
    const matrix<float> a(1, 2, 0.0f), b(2, 1, 0.0f);
    struct Case {
        const char* function;
        bool (*run)(const matrix<float>&, const matrix<float>&);
    };
    const Case cases[] = {
        {"sph2idx", [](const matrix<float>& p, const matrix<float>& q) { return castor::sph2idx(p, q).empty(); }},
        {"sph2cart",
         [](const matrix<float>& p, const matrix<float>& q) { return std::get<0>(castor::sph2cart(p, q, p)).empty(); }},
        {"cart2sph",
         [](const matrix<float>& p, const matrix<float>& q) { return std::get<0>(castor::cart2sph(p, p, q)).empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        StdoutCapture out;
        EXPECT_TRUE(c.run(a, b));
        EXPECT_TRUE(isReport(out.take(), "castor/matrix", c.function, "Matrix dimensions must agree."));
    }
}

}  // namespace
