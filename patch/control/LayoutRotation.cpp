/*
 * Keeps the latest layout, orientation and head angles; each setter stores its input and reruns
 * the whole rotation, so one changed input is combined with the last values of the others. The new
 * list is built in resultList and handed on as a whole.
 */
#include "control/LayoutRotation.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
constexpr double kRadiansToDegrees = 57.29577951308232;

// Ties go upward: -10.25 -> -10.0, -10.3 -> -10.5.
double toGrid(double degrees, double step) { return std::floor(degrees / step + 0.5) * step; }

} // namespace

LayoutRotation::~LayoutRotation() { reportPatcherDestroyed(kName); }

void LayoutRotation::initialize()
{
    // With no layout stored, orientation and angle messages only update their fields, and the
    // first layout then uses them.
    layoutList.length = 0;
    angleList.length = 0;
    resultList.length = 0;
    orientationAngle = yaw = pitch = roll = 0;
    ControlPatcher::initialize();
}

void LayoutRotation::prepareToProcess(double rate, Index maxFrames, bool force)
{
    ControlPatcher::prepareToProcess(rate, maxFrames, force);
    // Up to 32 speakers and 8 room directions, and more than a processor sends.
    for (list* l : {&layoutList, &resultList})
        reserveList(*l, 2 * 64);
    reserveList(angleList, 8);
}

void LayoutRotation::setLayout(const list& layout)
{
    layoutList = layout;
    rotateLayout();
}

void LayoutRotation::setLayoutNumber(double value)
{
    // One item makes no pair, so the position list keeps its last content, and later angle changes
    // write nothing until a new layout comes.
    layoutList.length = 1;
    layoutList[0] = value;
    rotateLayout();
}

void LayoutRotation::setOrientation(double degrees)
{
    orientationAngle = std::clamp(degrees, -180.0, 180.0);
    rotateLayout();
}

void LayoutRotation::setAngles(const list& angles)
{
    angleList = angles;
    // A short list resets what it leaves out: after [10, 20, 30], the list [15] gives yaw 15 with
    // pitch and roll 0.
    yaw = angles.size() > 0 ? angles[0] : 0.0;
    pitch = angles.size() > 1 ? angles[1] : 0.0;
    roll = angles.size() > 2 ? angles[2] : 0.0;
    rotateLayout();
}

void LayoutRotation::rotateLayout()
{
    // An odd last item is ignored: five items make two pairs.
    const std::uint64_t pairs = std::uint64_t(std::floor(double(layoutList.size()) * 0.5));
    if (pairs == 0)
        return;
    const double theta = (orientationAngle - yaw) * kDegreesToRadians;
    const double phi = pitch * kDegreesToRadians;
    const double psi = roll * kDegreesToRadians;
    const double cosTheta = std::cos(theta), sinTheta = std::sin(theta);
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double cosPsi = std::cos(psi), sinPsi = std::sin(psi);

    resultList.length = 0;
    for (std::uint64_t i = 0; i < pairs; ++i) {
        const double a = layoutList[2 * i] * kDegreesToRadians;
        const double e = layoutList[2 * i + 1] * kDegreesToRadians;
        const double x = std::cos(e) * std::cos(a);
        const double y = std::cos(e) * std::sin(a);
        const double z = std::sin(e);
        // About the vertical axis, then the y axis, then the x axis.
        const double x1 = cosTheta * x - sinTheta * y;
        const double y1 = sinTheta * x + cosTheta * y;
        const double z1 = z;
        // Positive pitch lowers the front: with the other angles 0, (0, 0) at pitch 30 comes out
        // at elevation -30.
        const double x2 = cosPhi * x1 + sinPhi * z1;
        const double z2 = cosPhi * z1 - sinPhi * x1;
        const double y2 = y1;
        const double y3 = cosPsi * y2 - sinPsi * z2;
        const double z3 = sinPsi * y2 + cosPsi * z2;
        const double x3 = x2;
        const double sum = x3 * x3 + y3 * y3;
        const double r = std::max(sum > 0 ? std::sqrt(sum) : 0.0, 1e-12);
        const double azimuth = std::atan2(y3, x3) * kRadiansToDegrees;
        double elevation = std::atan2(z3, r) * kRadiansToDegrees;
        // Both limits lie on the 0.5 degree grid, so the rounding below cannot push an elevation
        // past them.
        elevation = elevation > kMaxElevation ? kMaxElevation : std::max(elevation, kMinElevation);
        // Rounding can give 180 as well as -180 for the same direction: 179.9 becomes 180 and
        // -179.9 becomes -180.
        resultList.push(toGrid(azimuth, kRotationStep));
        resultList.push(toGrid(elevation, kRotationStep));
    }
    if (positionList)
        *positionList = resultList;
}

} // namespace PRT::patch
