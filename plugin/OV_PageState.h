#pragma once

// The page's "setState" as the processor takes it.

#include "OV_PRTAudioProcessor.h"

namespace OV
{
// Stores `state` as the plug-in data's layout state and applies it (onStateChange) only when the
// processor's checkStateChange accepts it; a refused state changes nothing (not even the stored
// page state, so the next save still restores) and the reason is logged.
juce::Result setPageState(PRTAudioProcessor& processor, const juce::var& state);
} // namespace OV
