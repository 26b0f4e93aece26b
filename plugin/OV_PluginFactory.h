#pragma once

// Creating a plug-in instance: the patch description adapted to the host, the parameter factory
// and the processor chain.

#include "OV_HostKind.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace OV
{
// Adapts a copy of the patch description to the host: inlets above 32 and every outlet from the
// third on are hidden ("type" "none"); in Ableton Live the inlets are grouped into stereo buses
// "1/2" … "31/32" through their "meta"."bus".
void adjustDescription(nlohmann::json& description, HostKind host);

// The plug-in factory: a new processor for the current host, owned by the caller.
juce::AudioProcessor* createPluginProcessor();

// What the Audio Unit wrapper's processor holder does when a host instantiates the plug-in: makes
// sure the framework's GUI support exists, marks the calling thread's next processor as an Audio
// Unit while the factory runs, then enables every bus with its last layout.
std::unique_ptr<juce::AudioProcessor>
instantiateAsAudioUnit(const std::function<juce::AudioProcessor*()>& factory = createPluginProcessor);
} // namespace OV
