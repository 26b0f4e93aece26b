#include "BRMAudioEditor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr int kHeadTrackerParameter = 4;

// Unequal, or either not a number.
bool differs(float a, float b) noexcept
{
    return a != b || std::isnan(a) || std::isnan(b);
}

// The page shows nothing of a peak at or below -100 dB (its blobs and channel lights start above
// it, its meters end at -90 dB). Such a peak counts as silence, so that a reverberation tail fading
// for seconds after the sound has stopped sends no frames.
float shownPeak(float peak) noexcept
{
    return peak <= BRMAudioEditor::kSilentPeak ? 0.0f : peak;
}
} // namespace

BRMAudioEditor::BRMAudioEditor(BRMAudioProcessor& p, OV::EditorServices services)
    : OV::PRTAudioEditor(p, p.getCoreObject(), std::move(services), OV::UIDimensions{}), brm(p)
{
}

float BRMAudioEditor::roundAngle(float degrees) noexcept
{
    return std::trunc(degrees + std::copysign(0.49999997f, degrees));
}

std::optional<juce::var> BRMAudioEditor::getResourceJSON(const juce::String& name)
{
    if (name != "draw.json")
        return std::nullopt;

    const auto& parameters = brm.getParameters();
    bool enabled = true;
    if (kHeadTrackerParameter < parameters.size()) {
        const float v = parameters[kHeadTrackerParameter]->getValue();
        enabled = v != 0.0f; // not a number counts as on
    }

    // The frame as the audio path has published it; read here on the message thread. A new
    // peak-hold period starts with every tick that saw a block, whether its frame is sent or not:
    // held until a frame is sent, a steady signal's peaks would never change again, and once it
    // stopped the page would go on showing it (meters up, limiter light lit). Each value is read
    // and cleared in one step, so a block running meanwhile lands in this frame or the next.
    // Nothing measured since the last tick (host blocks longer than the timer's period, or no
    // blocks at all): the page keeps the levels it shows.
    auto& last = brm.lastSent;
    BRMAudioProcessor::PageSnapshot frame;
    frame.meteredBlocks = brm.meteredBlocks.load(std::memory_order_acquire);
    if (frame.meteredBlocks != last.meteredBlocks) {
        for (int i = 0; i < BRMAudioProcessor::kPatchInputs; ++i)
            frame.inputPeaks[i] = shownPeak(brm.inputPeaks[i].exchange(0.0f, std::memory_order_relaxed));
        for (int k = 0; k < 2; ++k)
            frame.outputPeaks[k] = shownPeak(brm.outputPeaks[k].exchange(0.0f, std::memory_order_relaxed));
        frame.limiterActive = brm.limiterActive.exchange(false, std::memory_order_relaxed) ||
                              brm.limiterLitLastBlock.load(std::memory_order_relaxed);
    } else {
        std::copy(std::begin(last.inputPeaks), std::end(last.inputPeaks), std::begin(frame.inputPeaks));
        std::copy(std::begin(last.outputPeaks), std::end(last.outputPeaks), std::begin(frame.outputPeaks));
        frame.limiterActive = last.limiterActive;
    }
    const auto angles = brm.getHeadTracker().getAngles();
    frame.head.headTracking = enabled;
    frame.head.angles[0] = enabled ? roundAngle(angles.yaw) : 0.0f;
    frame.head.angles[1] = enabled ? roundAngle(angles.pitch) : 0.0f;
    frame.head.angles[2] = enabled ? roundAngle(angles.roll) : 0.0f;

    bool changed = false;
    for (int i = 0; i < BRMAudioProcessor::kPatchInputs && !changed; ++i)
        changed = differs(frame.inputPeaks[i], last.inputPeaks[i]);
    for (int k = 0; k < 2 && !changed; ++k)
        changed = differs(frame.outputPeaks[k], last.outputPeaks[k]);
    changed = changed || frame.head.headTracking != last.head.headTracking;
    for (int a = 0; a < 3 && !changed && enabled; ++a)
        changed = differs(frame.head.angles[a], last.head.angles[a]);
    changed = changed || frame.limiterActive != last.limiterActive;
    last = frame;
    if (!changed)
        return std::nullopt;

    juce::Array<juce::var> in, out;
    for (int i = 0; i < BRMAudioProcessor::kPatchInputs; ++i)
        in.add(static_cast<double>(frame.inputPeaks[i]));
    for (int k = 0; k < 2; ++k)
        out.add(static_cast<double>(frame.outputPeaks[k]));

    auto* head = new juce::DynamicObject();
    juce::var headVar(head);
    head->setProperty("yaw", static_cast<double>(frame.head.angles[0]));
    head->setProperty("pitch", static_cast<double>(frame.head.angles[1]));
    head->setProperty("roll", static_cast<double>(frame.head.angles[2]));
    head->setProperty("enabled", enabled);
    auto* o = new juce::DynamicObject();
    juce::var result(o);
    o->setProperty("inPeaks", in);
    o->setProperty("outPeaks", out);
    o->setProperty("limiterState", frame.limiterActive);
    o->setProperty("headTracker", headVar);
    return result;
}
