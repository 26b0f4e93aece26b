#pragma once

// A small offline host for the plug-in: it instantiates the processor as a host does, negotiates
// the input layout from a multichannel file, restores or saves a state, sets parameters by name and
// renders the file block by block to a stereo file.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brmhost
{
// Exit codes of the command.
enum ExitCode
{
    exitOk = 0,
    exitFailure = 1, // the files or the plug-in refused the job
    exitUsage = 2    // the command line itself is wrong
};

// A failure with a message for the user and the exit code it leads to.
class Error : public std::runtime_error
{
public:
    Error(const juce::String& message, ExitCode code = exitFailure)
        : std::runtime_error(message.toStdString()), exitCode(code)
    {
    }
    ExitCode exitCode;
};

constexpr int kMinInputChannels = 2;
constexpr int kMaxInputChannels = 32;
constexpr int kDefaultBlockSize = 512;
constexpr int kMaxBlockSize = 65536;

struct Options
{
    juce::File input;  // empty: render the built-in test signal
    juce::File output; // empty: the default file name in the working folder
    int blockSize = kDefaultBlockSize;
    std::vector<std::pair<juce::String, juce::String>> parameters; // name, value text, in order
    juce::File stateIn;
    juce::File stateOut;
    bool help = false;
};

// The command line without the program name. Throws Error (exitUsage).
Options parseArguments(const juce::StringArray& args);
juce::String usageText();

using ProcessorFactory = std::function<std::unique_ptr<juce::AudioProcessor>()>;
// The plug-in's own instantiation, as its format wrapper does it.
std::unique_ptr<juce::AudioProcessor> instantiatePlugin();

// Gives the main input bus `channels` channels (the file's own layout when it names one, else the
// standard set of that size, else discrete channels), other input buses off, outputs unchanged.
// Throws Error when the count is outside 2..32 or the processor refuses every candidate.
void negotiateLayout(juce::AudioProcessor& processor, int channels,
                     const juce::AudioChannelSet& fileLayout = juce::AudioChannelSet());

// Sets one parameter by its name from a value text: a number in the parameter's own units, or for
// a stepped parameter one of its value texts ("Movie"). Throws Error for an unknown name or a value
// outside the parameter's range.
void setParameter(juce::AudioProcessor& processor, const juce::String& name, const juce::String& valueText);
// The same checks without setting anything.
void checkParameter(juce::AudioProcessor& processor, const juce::String& name, const juce::String& valueText);

// A saved state's bytes, checked before the processor sees them so that a truncated or foreign
// file gets a precise message; what passes here the processor still validates as a whole when
// it restores it, and a refusal there is reported too. Throws Error.
juce::MemoryBlock readStateFile(const juce::File& file);
void checkStateBytes(const juce::MemoryBlock& bytes, const juce::String& origin);
void writeStateFile(juce::AudioProcessor& processor, const juce::File& file);

struct RenderResult
{
    juce::int64 frames = 0;
    int latency = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    bool outputFinite = true;
};

// Runs the messages the processor has posted to the message thread (this thread), as a host's
// message loop does between audio blocks.
void dispatchPendingMessages();
// The same, then the events the processor's audio side announced.
void dispatchPendingMessages(juce::AudioProcessor& processor);

// Offline preparation for `sampleRate` and host blocks of `blockSize`.
void prepare(juce::AudioProcessor& processor, double sampleRate, int blockSize);

// Runs the whole input through the prepared processor in blocks of `blockSize` and writes the first
// two output channels to `writer`. The output is shifted by the reported latency, so it lines up
// with the input and has its length.
RenderResult render(juce::AudioProcessor& processor, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                    int blockSize);

// The built-in input: a 7.1.4 layout (12 channels, 48000 Hz) on which every channel in turn plays
// a short burst of noise; deterministic.
juce::AudioBuffer<float> makeTestSignal(double sampleRate, int channels);
constexpr int kTestSignalChannels = 12;
constexpr double kTestSignalRate = 48000.0;
inline const char* kDefaultOutputName = "brmhost-demo.wav";

// The whole command: returns the exit code; messages go to `out` and errors to `err`.
int run(const juce::StringArray& args, std::ostream& out, std::ostream& err,
        const ProcessorFactory& factory = instantiatePlugin);
} // namespace brmhost
