/*
 * Converts between spherical and Cartesian coordinates, takes norms, and maps a direction to its
 * cell in a one-degree grid. Angles are in radians, with elevation measured from the horizontal
 * plane. The matrix functions work element by element through the same scalar helpers as the
 * single-direction `sph2idx`; on a shape mismatch they report and return empty results.
 */
#include "castor/geometry.hpp"

#include <cmath>
#include <limits>

namespace castor {

namespace {
constexpr const char* kFile = "castor/matrix";

bool sameShape(const matrix<float>& a, const matrix<float>& b) { return a.rows() == b.rows() && a.cols() == b.cols(); }

// Half away from zero: the value plus the float just below 0.5 with its sign, truncated.
float roundHalfAway(float v) {
    // Adding a full 0.5 to 0.49999997 would round up to 1 in single precision. With the float just
    // below, that value stays under 1 and truncates to 0, while 0.5 itself still reaches 1.
    const float justBelowHalf = std::nextafter(0.5f, 0.0f);
    return std::trunc(v + std::copysign(justBelowHalf, v));
}

void toCart(float az, float el, float r, float& x, float& y, float& z) {
    x = std::cos(az) * r * std::cos(el);
    y = std::sin(az) * r * std::cos(el);
    z = std::sin(el) * r;
}

void toSph(float x, float y, float z, float& az, float& el, float& r) {
    // The squares are summed in double, so large or tiny floats neither overflow nor vanish. At
    // the origin z / r is 0 / 0 and the elevation becomes NaN.
    const double dx = x, dy = y, dz = z;
    r = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    el = std::asin(z / r);
    az = std::atan2(y, x);
}
}  // namespace

std::tuple<matrix<float>, matrix<float>, matrix<float>> sph2cart(const matrix<float>& az, const matrix<float>& el,
                                                                 const matrix<float>& r) {
    if (!sameShape(az, el) || !sameShape(az, r)) {
        CASTOR_REPORT(kFile, "sph2cart", detail::kDimensions);
        return {};
    }
    matrix<float> x(az.rows(), az.cols(), 0.0f), y = x, z = x;
    for (std::uint64_t k = 0; k < az.numel(); ++k) toCart(az(k), el(k), r(k), x(k), y(k), z(k));
    return {std::move(x), std::move(y), std::move(z)};
}

std::tuple<matrix<float>, matrix<float>, matrix<float>> cart2sph(const matrix<float>& x, const matrix<float>& y,
                                                                 const matrix<float>& z) {
    if (!sameShape(x, y) || !sameShape(x, z)) {
        CASTOR_REPORT(kFile, "cart2sph", detail::kDimensions);
        return {};
    }
    matrix<float> az(x.rows(), x.cols(), 0.0f), el = az, r = az;
    for (std::uint64_t k = 0; k < x.numel(); ++k) toSph(x(k), y(k), z(k), az(k), el(k), r(k));
    return {std::move(az), std::move(el), std::move(r)};
}

// Treats the matrix as one flat list of values, so "1" is the sum of all magnitudes and not the
// largest column sum. An empty matrix gives 0 for each known type; an unknown type is reported and
// gives NaN.
float norm(const matrix<float>& a, const std::string& type) {
    if (type == "1") {
        float sum = 0.0f;
        for (float v : a) sum += std::fabs(v);
        return sum;
    }
    if (type == "2") {
        double sum = 0.0;
        for (float v : a) sum += static_cast<double>(v) * static_cast<double>(v);
        return static_cast<float>(std::sqrt(sum));
    }
    if (type == "inf" || type == "Inf" || type == "INF") {
        float best = 0.0f;
        for (std::uint64_t k = 0; k < a.numel(); ++k) {
            const float v = std::fabs(a(k));
            // A NaN anywhere makes the norm NaN: callers compare it against a tolerance and must
            // not take NaN for "small".
            if (std::isnan(v)) return v;
            if (k == 0 || v > best) best = v;
        }
        return best;
    }
    CASTOR_REPORT(kFile, "norm", "The only norms available are 1, 2 and inf.");
    return std::numeric_limits<float>::quiet_NaN();
}

std::uint64_t sph2idx(float az, float el) noexcept {
    float x, y, z, a, e, r;
    // The trip through Cartesian coordinates folds any angles into the standard ranges: azimuth 0
    // with elevation 100 degrees comes back as azimuth 180, elevation 80.
    toCart(az, el, 1.0f, x, y, z);
    toSph(x, y, z, a, e, r);
    const float twoPi = 6.2831855f;
    const float degree = 0.017453292f;
    const float halfPi = 1.5707964f;
    // `a` may be negative, so a full turn is added before the remainder. Azimuth -90 degrees
    // becomes 270, and elevation 0 becomes row 90.
    float ia = roundHalfAway(std::fmod(a + twoPi, twoPi) / degree);
    float ie = roundHalfAway((e + halfPi) / degree);
    // Written so that NaN fails too; converting NaN to an integer would be undefined.
    if (!(ia >= 0.0f && ia <= 360.0f) || !(ie >= 0.0f && ie <= 180.0f)) return 0;
    // 359.6 degrees rounds to 360, which is the same direction as column 0.
    if (ia == 360.0f) ia = 0.0f;
    return static_cast<std::uint64_t>(ia) + kGridAzimuths * static_cast<std::uint64_t>(ie);
}

matrix<std::uint64_t> sph2idx(const matrix<float>& az, const matrix<float>& el) {
    if (!sameShape(az, el)) {
        CASTOR_REPORT(kFile, "sph2idx", detail::kDimensions);
        return {};
    }
    matrix<std::uint64_t> out(az.rows(), az.cols(), 0);
    for (std::uint64_t k = 0; k < az.numel(); ++k) out(k) = sph2idx(az(k), el(k));
    return out;
}

}  // namespace castor
