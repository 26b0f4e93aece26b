#include "OV_PluginFactory.h"

// The entry point every JUCE format wrapper calls to create an instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return OV::createPluginProcessor();
}
