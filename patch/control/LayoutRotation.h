#pragma once

// Layout rotation "matrixrot": turns the layout list from "add" (the speaker positions, then the
// room directions while the room model is on) into the renderer's position list, rotated by
// "Orientation" and by the listener's head orientation (yaw, pitch, roll). Each (azimuth,
// elevation) pair in degrees becomes a unit vector, is rotated about the vertical axis by
// orientation - yaw, then by pitch and by roll, and comes back with its elevation limited to
// [-89, 90] and both angles on a 0.5 degree grid. Azimuths keep the sign they arrive with.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class LayoutRotation : public ControlPatcher {
public:
    static constexpr const char* kName = "matrixrot";
    static constexpr double kRotationStep = 0.5; // degrees
    static constexpr double kMaxElevation = 90;
    static constexpr double kMinElevation = -89;

    LayoutRotation() = default;
    ~LayoutRotation() override;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;

    // Layout inlet: a copy of the list, then a run.
    void setLayout(const list& layout);
    // A number at the layout inlet: the layout becomes [value] (no pair: nothing is written).
    void setLayoutNumber(double value);
    // "Orientation" in degrees, clamped to [-180, 180]; then a run.
    void setOrientation(double degrees);
    // Angle inlet: yaw, pitch and roll from items 0..2 (0 when missing); then a run.
    void setAngles(const list& angles);

    // Rotates every pair of the layout list; with at least one pair the result replaces the
    // position list it is connected to.
    void rotateLayout();

    // Where the result goes: the renderer's position list.
    list* positionList = nullptr;

    list layoutList; // [az0, el0, az1, el1, ...], degrees
    list angleList;  // the last list at the angle inlet
    list resultList; // the last rotated list
    double orientationAngle = 0; // degrees, within [-180, 180]
    double yaw = 0;              // degrees
    double pitch = 0;            // degrees
    double roll = 0;             // degrees
};

} // namespace PRT::patch
