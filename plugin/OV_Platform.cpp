#include "OV_Platform.h"

#include <juce_core/juce_core.h>

namespace OV
{
PlatformInfo PlatformInfo::fromJuce()
{
    PlatformInfo info;
    // On macOS the framework's name is already "Mac OSX " followed by the version.
    info.osName = juce::SystemStats::getOperatingSystemName().toStdString();
#if JUCE_ARM && JUCE_64BIT
    info.osArch = "arm64";
#elif JUCE_ARM
    info.osArch = "arm";
#elif JUCE_64BIT
    info.osArch = "x64";
#else
    info.osArch = "x86";
#endif
    return info;
}
} // namespace OV
