#pragma once

// The product's editor: the framework editor plus the meter frame the page draws, built from the
// peaks, limiter flag and head-tracker angles the processor's audio path publishes.

#include "BRMAudioProcessor.h"
#include "OV_PRTAudioEditor.h"

class BRMAudioEditor : public OV::PRTAudioEditor
{
public:
    explicit BRMAudioEditor(BRMAudioProcessor& processor, OV::EditorServices services = {});

    // "draw.json": the meter frame when it differs from the last one compared, else nothing.
    std::optional<juce::var> getResourceJSON(const juce::String& name) override;

    // Peaks at or below this (-100 dB) are sent as silence: the page shows nothing of them.
    static constexpr float kSilentPeak = 1.0e-5f;

    // Whole degrees, halves away from zero, in single precision.
    static float roundAngle(float degrees) noexcept;

private:
    BRMAudioProcessor& brm;
};
