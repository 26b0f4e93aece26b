// Directions (azimuth, elevation in radians) to positions and to the one-degree direction grid of
// 360 azimuths x 181 elevations.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "castor/matrix.hpp"

namespace castor {

inline constexpr std::uint64_t kGridAzimuths = 360;
inline constexpr std::uint64_t kGridElevations = 181;
inline constexpr std::uint64_t kGridPoints = kGridAzimuths * kGridElevations;

// (x, y, z) with x toward azimuth 0, y toward azimuth +pi/2, z up. Shapes must agree; otherwise
// a report and three empty matrices.
std::tuple<matrix<float>, matrix<float>, matrix<float>> sph2cart(const matrix<float>& az, const matrix<float>& el,
                                                                 const matrix<float>& r);

// (az, el, r): az in [-pi, pi], el in [-pi/2, pi/2].
std::tuple<matrix<float>, matrix<float>, matrix<float>> cart2sph(const matrix<float>& x, const matrix<float>& y,
                                                                 const matrix<float>& z);

// "1", "2" or "inf"/"Inf"/"INF" norm of all elements; another type reports and yields NaN.
float norm(const matrix<float>& a, const std::string& type);

// Grid index ia + 360 * ie of one direction. Allocation-free, for the audio thread. A
// non-finite direction gives grid index 0 rather than an undefined conversion.
std::uint64_t sph2idx(float az, float el) noexcept;

// Element-wise grid indices, shaped like `az`; a shape mismatch reports and yields an empty matrix.
matrix<std::uint64_t> sph2idx(const matrix<float>& az, const matrix<float>& el);

}  // namespace castor
