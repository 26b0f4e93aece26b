/*
 * Both overloads build the same layout; the one without a parameter supplies the user's
 * application-data folder as root.
 */
#include "OV_DataFolder.h"

namespace OV
{
juce::File GetDataFolder(const juce::File& applicationDataFolder)
{
    return applicationDataFolder.getChildFile("TAVIR").getChildFile("com.orvane.brmonitor");
}

juce::File GetDataFolder()
{
    return GetDataFolder(juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
}
} // namespace OV
