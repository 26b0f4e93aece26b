#pragma once

#include <string>

namespace OV
{
// The operating-system texts the plug-in reports (usage event, log header).
struct PlatformInfo
{
    std::string osName; // "Mac OSX 14.5" on macOS, "Linux" on Linux (juce::SystemStats)
    std::string osArch; // "x64" on x86-64, "arm64" on 64-bit ARM

    static PlatformInfo fromJuce();
};
} // namespace OV
