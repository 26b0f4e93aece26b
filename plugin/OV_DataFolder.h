#pragma once

#include <juce_core/juce_core.h>

namespace OV
{
// The plug-in's data folder: the user's application-data folder, then "TAVIR", then
// "com.orvane.brmonitor". Only composes the path; creates nothing and never fails.
juce::File GetDataFolder();

// The same folder under another application-data folder (tests use a temporary one).
juce::File GetDataFolder(const juce::File& applicationDataFolder);
} // namespace OV
