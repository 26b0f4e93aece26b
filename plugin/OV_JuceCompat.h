#pragma once

// The few places where the JUCE we build against (Debian's 7.0.5) differs from what the plug-in
// was designed for. Everything version- or platform-specific about JUCE goes through here, so a
// newer JUCE touches this file only.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace OV::JuceCompat
{
// A host parameter's identifier with its version hint. 7.0.5 already has juce::ParameterID; the
// version hint only orders Audio Unit parameters, which this build has no format for.
inline juce::ParameterID parameterID(const juce::String& id, int versionHint)
{
    return juce::ParameterID(id, versionHint);
}

// The decoders registered for data-reference files: JUCE's basic formats. On Linux that is WAV
// and AIFF only: FLAC and Ogg-Vorbis are compiled out (Debian strips their sources), there are
// no CoreAudio file services and the MP3 reader is off by default.
inline void registerBasicFormats(juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
}

// The mark that tells a processor under construction which wrapper creates it. It is kept per
// thread in 7.0.5, as the plug-in expects.
inline void setWrapperTypeOfNextInstance(juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
}

// Immersive channel sets that 7.0.5 lacks (they arrived in 7.0.6). A channel set is a set of
// channel types, so listing the types builds the same set the newer factory functions return.
inline juce::AudioChannelSet create7point0point6()
{
    using T = juce::AudioChannelSet;
    return T::channelSetWithChannels({T::left, T::right, T::centre, T::leftSurroundSide, T::rightSurroundSide,
                                      T::leftSurroundRear, T::rightSurroundRear, T::topFrontLeft, T::topFrontRight,
                                      T::topSideLeft, T::topSideRight, T::topRearLeft, T::topRearRight});
}

inline juce::AudioChannelSet create9point0point4()
{
    using T = juce::AudioChannelSet;
    return T::channelSetWithChannels({T::left, T::right, T::centre, T::leftSurroundSide, T::rightSurroundSide,
                                      T::leftSurroundRear, T::rightSurroundRear, T::wideLeft, T::wideRight,
                                      T::topFrontLeft, T::topFrontRight, T::topRearLeft, T::topRearRight});
}

inline juce::AudioChannelSet create9point1point4()
{
    using T = juce::AudioChannelSet;
    return T::channelSetWithChannels({T::left, T::right, T::centre, T::LFE, T::leftSurroundSide,
                                      T::rightSurroundSide, T::leftSurroundRear, T::rightSurroundRear, T::wideLeft,
                                      T::wideRight, T::topFrontLeft, T::topFrontRight, T::topRearLeft,
                                      T::topRearRight});
}

inline juce::AudioChannelSet create9point0point6()
{
    using T = juce::AudioChannelSet;
    return T::channelSetWithChannels({T::left, T::right, T::centre, T::leftSurroundSide, T::rightSurroundSide,
                                      T::leftSurroundRear, T::rightSurroundRear, T::wideLeft, T::wideRight,
                                      T::topFrontLeft, T::topFrontRight, T::topSideLeft, T::topSideRight,
                                      T::topRearLeft, T::topRearRight});
}
} // namespace OV::JuceCompat
