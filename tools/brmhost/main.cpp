// brmhost: renders a multichannel WAV file through the plug-in to a binaural stereo WAV file.
//   brmhost INPUT.wav OUTPUT.wav [--block N] [--param NAME=VALUE]... [--state FILE] [--save-state FILE]
// Without arguments it renders a built-in 7.1.4 test signal.

#include "BrmHost.h"

#include <iostream>

int main(int argc, char* argv[])
{
    // The framework's message thread is this thread for the whole run.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    return brmhost::run(args, std::cout, std::cerr);
}
