/*
 * Runs an audio plug-in offline as a command-line host: a WAV file or a generated signal goes in,
 * a stereo WAV file comes out. run() parses the arguments and turns exceptions into messages and
 * exit codes; runChecked() does the work in a fixed order: input and state file, plug-in, bus
 * layout, state, parameters, preparation, rendering, then the output files. Cheap checks come
 * before slow steps, and failures are thrown as Error with a text meant for the user. The
 * processor's messages are pumped by hand after restoring, after preparing and after each block,
 * since no message loop runs here.
 */
#include "BrmHost.h"

#include "OV_PRTAudioProcessor.h"
#include "OV_PluginFactory.h"
#include "OV_SavedState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace juce
{
// The Linux message loop's step (juce_events); a console host has no other way to run the
// messages the processor posts to its message thread between blocks.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace brmhost
{
namespace
{
// A whole argument read as a number; false for anything with trailing text.
bool parseDouble(const juce::String& text, double& value)
{
    // strtod stops at the first character it cannot use, so the end pointer must reach the end of
    // the text: "-6" passes, "-6 dB" does not. It also accepts "inf" and "nan" and overflows
    // "1e999" to infinity, which the isfinite test turns away.
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(trimmed.c_str(), &end);
    return end == trimmed.c_str() + trimmed.size() && std::isfinite(value);
}

bool parseInt(const juce::String& text, int& value)
{
    // Digits only, so a sign or a decimal point is refused. The limit of nine digits keeps the
    // value at 999999999 or less, which fits an int without overflow.
    const auto trimmed = text.trim();
    if (!trimmed.containsOnly("0123456789") || trimmed.isEmpty() || trimmed.length() > 9)
        return false;
    value = trimmed.getIntValue();
    return true;
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::String layoutName(const juce::AudioChannelSet& set)
{
    // The fallback keeps the list of tried layouts in negotiateLayout's error readable for a set
    // without a description.
    const auto name = set.getDescription();
    return name.isNotEmpty() ? name : juce::String(set.size()) + " channels";
}

// Parameters a user can address: every host parameter with a name.
juce::StringArray parameterNames(juce::AudioProcessor& processor)
{
    juce::StringArray names;
    for (auto* parameter : processor.getParameters())
        if (auto name = parameter->getName(256); name.isNotEmpty())
            names.add(name);
    return names;
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    // The exact pass runs over the whole list first, so of two names that differ only in case each
    // can still be reached by its exact spelling.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(256) == name)
            return parameter;
    // Names are short words; letting "volume" find "Volume" saves a retry.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(256).equalsIgnoreCase(name))
            return parameter;
    return nullptr;
}

// Value texts of a parameter with a small number of steps, in step order; empty otherwise.
juce::StringArray stepTexts(const juce::AudioProcessorParameter& parameter)
{
    juce::StringArray texts;
    // Fewer than two steps would make the divisor below zero or negative, and continuous
    // parameters report a huge step count, so both give an empty list. With three steps the texts
    // are taken at 0, 0.5 and 1; resolveParameter relies on this spacing to turn an index back
    // into a value.
    const int steps = parameter.getNumSteps();
    if (steps < 2 || steps > 128)
        return texts;
    for (int i = 0; i < steps; ++i)
        texts.add(parameter.getText(float(i) / float(steps - 1), 256));
    return texts;
}

juce::String describeState(const juce::MemoryBlock& bytes)
{
    return juce::String(bytes.getSize()) + " bytes";
}

// WAV output to a temporary file that replaces the target only once it is complete, so a failed
// run never leaves half a file behind (nor destroys an older one).
struct OutputFile
{
    explicit OutputFile(const juce::File& target, double sampleRate) : temporary(target)
    {
        const auto folder = target.getParentDirectory();
        if (!folder.isDirectory())
            throw Error("cannot write " + quoted(target.getFullPathName()) + ": the folder "
                        + quoted(folder.getFullPathName()) + " does not exist");
        // The stream writes to the temporary file beside the target, so the target itself is
        // untouched until commit().
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            throw Error("cannot write " + quoted(target.getFullPathName()) + ": the folder is not writable");
        // 32-bit float: no clipping and no dither of the rendered signal.
        writer.reset(juce::WavAudioFormat().createWriterFor(stream.get(), sampleRate, 2, 32, {}, 0));
        // The writer takes over the stream only when it is created; until then the unique_ptr
        // still owns it and frees it if this throws. Releasing it before the call would leak it on
        // failure.
        if (writer == nullptr)
            throw Error("cannot write a WAV file at " + juce::String(sampleRate) + " Hz");
        stream.release(); // owned by the writer now
    }

    // Call this once, after the last write: the writer is gone afterwards. If it is not reached
    // because something threw, the temporary file is deleted and an older target stays as it was.
    void commit()
    {
        writer.reset(); // completes the header
        if (!temporary.overwriteTargetFileWithTemporary())
            throw Error("cannot replace " + quoted(temporary.getTargetFile().getFullPathName()));
    }

    // Members are destroyed in reverse order, so the writer closes its file before the temporary
    // file is deleted. Keep this one declared first.
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

void writeBytesReplacing(const juce::File& target, const juce::MemoryBlock& bytes)
{
    if (!target.getParentDirectory().isDirectory())
        throw Error("cannot write " + quoted(target.getFullPathName()) + ": the folder does not exist");
    juce::TemporaryFile temporary(target);
    {
        // The inner scope closes the stream before the file is moved over the target; an open
        // handle could hold back buffered bytes or block the move.
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr || !stream->write(bytes.getData(), bytes.getSize()))
            throw Error("cannot write " + quoted(target.getFullPathName()));
        // Written bytes may still sit in the stream's buffer, so a full disk can show up only
        // here. The status is therefore read after the flush and not just after write().
        stream->flush();
        if (stream->getStatus().failed())
            throw Error("cannot write " + quoted(target.getFullPathName()) + ": " + stream->getStatus().getErrorMessage());
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        throw Error("cannot replace " + quoted(target.getFullPathName()));
}

std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file)
{
    if (!file.existsAsFile())
        throw Error("input file " + quoted(file.getFullPathName()) + " does not exist");
    // Existence is tested first only to give a clearer message; the stream can still fail to open,
    // for example for lack of read permission.
    auto stream = file.createInputStream();
    if (stream == nullptr)
        throw Error("cannot open " + quoted(file.getFullPathName()));
    // The reader owns the stream, and deletes it when the file is not one it can read.
    std::unique_ptr<juce::AudioFormatReader> reader(juce::WavAudioFormat().createReaderFor(stream.release(), true));
    if (reader == nullptr)
        throw Error(quoted(file.getFullPathName()) + " is not a readable WAV file");
    return reader;
}

std::unique_ptr<juce::AudioFormatReader> readerForBuffer(const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // Encodes the buffer as a WAV image in memory and opens that image, so the built-in signal
    // takes the same route through runChecked and render as a file does. 32-bit float samples keep
    // the values unchanged.
    juce::MemoryBlock bytes;
    {
        // The stream writes into `bytes`; the writer owns it and completes the header when it goes.
        auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
            stream.get(), sampleRate, static_cast<unsigned int>(buffer.getNumChannels()), 32, {}, 0));
        if (writer == nullptr)
            throw Error("cannot build the test signal");
        stream.release();
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    }
    // The bytes are moved only after the scope above has ended: before that the header is
    // incomplete and the stream still refers to `bytes`. The new input stream takes the memory
    // over, so the reader outlives this function.
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(new juce::MemoryInputStream(std::move(bytes)), true));
    if (reader == nullptr)
        throw Error("cannot read the test signal back");
    return reader;
}
} // namespace

juce::String usageText()
{
    return "usage: brmhost INPUT.wav OUTPUT.wav [options]\n"
           "       brmhost            (renders a built-in 7.1.4 test signal to " + juce::String(kDefaultOutputName) + ")\n"
           "Renders a 2 to 32 channel WAV file through the plug-in to a stereo (binaural) WAV file.\n"
           "options:\n"
           "  --block N            host block size in samples (default 512)\n"
           "  --param NAME=VALUE   sets a parameter, e.g. --param Volume=-6 --param Mode=Movie\n"
           "                       (Mode, Contour, Orientation, Limiter, \"Head Tracker\", Volume)\n"
           "  --state FILE         restores a saved state before rendering\n"
           "  --save-state FILE    saves the state after rendering\n"
           "  --help               shows this text\n";
}

Options parseArguments(const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;
    // Options and file names may be mixed in any order. `value` advances i past the argument it
    // takes, so the loop does not see an option's value again as a file name.
    for (int i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        auto value = [&](const char* option) {
            if (i + 1 >= args.size())
                throw Error(juce::String(option) + " needs a value", exitUsage);
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--block") {
            const auto text = value("--block");
            int block = 0;
            // parseInt has already limited the text to digits, so this leaves zero and sizes above
            // the maximum to refuse.
            if (!parseInt(text, block) || block < 1 || block > kMaxBlockSize)
                throw Error("--block takes a whole number of samples from 1 to " + juce::String(kMaxBlockSize)
                                + ", not " + quoted(text),
                            exitUsage);
            options.blockSize = block;
        } else if (arg == "--param") {
            const auto text = value("--param");
            // The split is at the first equals sign, so a value may hold further ones. "Volume =
            // -6" gives "Volume" and "-6". A text without the sign yields -1 and is refused below,
            // as is "=5" with its empty name.
            const int equals = text.indexOfChar('=');
            const auto name = text.substring(0, equals).trim();
            if (equals < 0 || name.isEmpty())
                throw Error("--param takes NAME=VALUE, not " + quoted(text), exitUsage);
            // Repeated names are all kept in order; runChecked applies them in that order, so the
            // last one wins.
            options.parameters.emplace_back(name, text.substring(equals + 1).trim());
        } else if (arg == "--state") {
            // A relative path is resolved against the working directory, an absolute one is taken
            // as it is.
            options.stateIn = juce::File::getCurrentWorkingDirectory().getChildFile(value("--state"));
        } else if (arg == "--save-state") {
            // A single dash falls through to the file names, because the next branch wants more
            // than one character.
            options.stateOut = juce::File::getCurrentWorkingDirectory().getChildFile(value("--save-state"));
        } else if (arg.startsWith("-") && arg.length() > 1) {
            throw Error("unknown option " + quoted(arg), exitUsage);
        } else {
            positional.add(arg);
        }
    }
    // Help is answered after the loop, so a malformed option on the same command line is still
    // reported as an error. The file name checks below are skipped.
    if (options.help)
        return options;
    // The number of names picks the mode: none renders the built-in signal, two are input and
    // output, and one is refused rather than guessed at.
    if (positional.size() == 1)
        throw Error("missing the output file: brmhost INPUT.wav OUTPUT.wav [options]", exitUsage);
    if (positional.size() > 2)
        throw Error("too many file names (" + quoted(positional[2]) + "): brmhost INPUT.wav OUTPUT.wav [options]",
                    exitUsage);
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (positional.size() == 2) {
        options.input = cwd.getChildFile(positional[0]);
        options.output = cwd.getChildFile(positional[1]);
        if (options.input == options.output)
            throw Error("the output file must differ from the input file", exitUsage);
    } else {
        // `input` is left unset here, and runChecked takes an empty File as the sign to render the
        // test signal.
        options.output = cwd.getChildFile(kDefaultOutputName);
    }
    return options;
}

std::unique_ptr<juce::AudioProcessor> instantiatePlugin()
{
    return OV::instantiateAsAudioUnit();
}

void negotiateLayout(juce::AudioProcessor& processor, int channels, const juce::AudioChannelSet& fileLayout)
{
    // runChecked makes the same check before loading the plug-in; this one covers direct callers.
    if (channels < kMinInputChannels || channels > kMaxInputChannels)
        throw Error("the input has " + juce::String(channels) + " channel" + (channels == 1 ? "" : "s")
                    + "; the plug-in takes " + juce::String(kMinInputChannels) + " to " + juce::String(kMaxInputChannels));
    if (processor.getBusCount(true) < 1)
        throw Error("the plug-in has no input bus");

    // What a host offers, most specific first: the file's own speaker layout, the standard layout
    // of that size, plain discrete channels.
    juce::Array<juce::AudioChannelSet> candidates;
    // The size test drops a file layout that does not match the channel count, and the contains
    // test keeps a layout from being tried and listed twice.
    for (const auto& set : {fileLayout, juce::AudioChannelSet::canonicalChannelSet(channels),
                            juce::AudioChannelSet::discreteChannels(channels)})
        if (set.size() == channels && !candidates.contains(set))
            candidates.add(set);

    for (const auto& set : candidates) {
        // Each attempt starts from the processor's current layout and changes the inputs only: the
        // candidate goes on the first bus and the other input buses are switched off, so that no
        // side chain adds channels. The output buses are passed on as they are.
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference(0) = set;
        for (int i = 1; i < layout.inputBuses.size(); ++i)
            layout.inputBuses.getReference(i) = juce::AudioChannelSet::disabled();
        if (processor.setBusesLayout(layout) && processor.getMainBusNumInputChannels() == channels)
            break;
    }
    // The channel count decides, not the loop's outcome: a processor that already has the right
    // number of inputs passes even if it refused every request.
    if (processor.getMainBusNumInputChannels() != channels) {
        juce::StringArray tried;
        for (const auto& set : candidates)
            tried.add(layoutName(set));
        throw Error("the plug-in accepts none of the input layouts for " + juce::String(channels)
                    + " channels (tried " + tried.joinIntoString(", ") + ")");
    }
    // The outputs were not negotiated, so their number is checked here. More than two are
    // accepted, as render() keeps the first two.
    if (processor.getMainBusNumOutputChannels() < 2)
        throw Error("the plug-in offers " + juce::String(processor.getMainBusNumOutputChannels())
                    + " output channels; a stereo output is needed");
}

namespace
{
std::pair<juce::AudioProcessorParameter*, float> resolveParameter(juce::AudioProcessor& processor,
                                                                  const juce::String& name,
                                                                  const juce::String& valueText)
{
    // Turns a name and a text into a parameter and its 0 to 1 value without setting anything, so
    // checkParameter and setParameter judge a value by the same rules. Every refusal is an Error
    // that tells the user what would be accepted.
    auto* parameter = findParameter(processor, name);
    if (parameter == nullptr)
        throw Error("unknown parameter " + quoted(name) + "; the plug-in has "
                    + parameterNames(processor).joinIntoString(", "));

    const auto texts = stepTexts(*parameter);
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
    double number = 0;
    float normalised = 0;
    // A text that reads as a number is taken as a value in the parameter's own units, even for a
    // stepped parameter; step names are looked up only when it is not a number.
    if (parseDouble(valueText, number)) {
        if (ranged != nullptr) {
            const auto& range = ranged->getNormalisableRange();
            if (number < range.start || number > range.end)
                throw Error(quoted(name) + " takes values from " + juce::String(range.start) + " to "
                            + juce::String(range.end) + ", not " + valueText);
            // A value between steps is refused instead of rounded silently: with an interval of 1
            // starting at 0, 2.5 snaps to 3, which differs, so it throws.
            if (range.interval > 0 && range.snapToLegalValue(float(number)) != float(number))
                throw Error(quoted(name) + " takes whole steps of " + juce::String(range.interval) + ", not "
                            + valueText + (texts.isEmpty() ? "" : " (or one of " + texts.joinIntoString(", ") + ")"));
            // Hosts set parameters on a 0 to 1 scale. In a linear range from -60 to 12, -6 would
            // become 54 / 72 = 0.75.
            normalised = ranged->convertTo0to1(float(number));
        } else {
            // Without a range there is nothing to check the number against, so the parameter's own
            // text conversion decides.
            normalised = parameter->getValueForText(valueText);
        }
    } else {
        // The search ignores case and takes the first match. The list is empty for parameters
        // without a short set of steps, so any word is refused for them.
        const int index = texts.indexOf(valueText, true);
        if (index < 0)
            throw Error(quoted(valueText) + " is not a value of " + quoted(name)
                        + (texts.isEmpty() ? " (it takes a number)" : " (it takes " + texts.joinIntoString(", ") + ")"));
        // Reverses the spacing used in stepTexts: the third of five steps is 2 / 4 = 0.5. A match
        // means at least two texts, so the divisor is never zero.
        normalised = float(index) / float(texts.size() - 1);
    }
    return {parameter, normalised};
}
} // namespace

void checkParameter(juce::AudioProcessor& processor, const juce::String& name, const juce::String& valueText)
{
    // Only the exception matters here; the resolved value is dropped and the processor is left
    // unchanged.
    resolveParameter(processor, name, valueText);
}

void setParameter(juce::AudioProcessor& processor, const juce::String& name, const juce::String& valueText)
{
    const auto [parameter, normalised] = resolveParameter(processor, name, valueText);
    // Notifies the parameter's listeners as a host's change would; a plain setValue would not tell
    // them.
    parameter->setValueNotifyingHost(normalised);
}

void checkStateBytes(const juce::MemoryBlock& bytes, const juce::String& origin)
{
    if (bytes.isEmpty())
        throw Error("the state " + origin + " is empty");
    // The saved text ends with a zero byte; a zero before the end means a binary or foreign file.
    auto text = std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    // Any number of closing zeros is dropped. A block made of zeros alone becomes an empty text,
    // which then fails as invalid JSON.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (text.find('\0') != std::string::npos)
        throw Error("the state " + origin + " is not a saved state of this plug-in (binary data)");
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw Error("the state " + origin + " is broken (" + describeState(bytes) + ", not valid JSON: " + e.what() + ")");
    }
    if (!document.is_object())
        throw Error("the state " + origin + " is not a saved state of this plug-in (not a JSON object)");
    // The saved state carries the patch preset as a JSON text of its own.
    const auto preset = document.find("prt");
    // A state without this entry passes; only one that is present has to be well formed.
    if (preset != document.end()) {
        if (!preset->is_string())
            throw Error("the state " + origin + " is broken: its patch preset is not a text");
        // The preset is text inside the outer document, so the first parse saw only a string and
        // it needs a parse of its own. The handler catches just the JSON library's exceptions,
        // which lets the Error thrown inside the block pass through with its own message.
        try {
            if (!nlohmann::json::parse(preset->get<std::string>()).is_object())
                throw Error("the state " + origin + " is broken: its patch preset is not a JSON object");
        } catch (const nlohmann::json::exception& e) {
            throw Error("the state " + origin + " is broken: its patch preset is not valid JSON (" + e.what() + ")");
        }
    }
}

juce::MemoryBlock readStateFile(const juce::File& file)
{
    // The size is checked before loading, so an oversized file is never read into memory. The
    // returned block is never empty, which lets runChecked use an empty block to mean that no
    // state was given.
    if (!file.existsAsFile())
        throw Error("state file " + quoted(file.getFullPathName()) + " does not exist");
    // A saved state is a few kilobytes; the processor refuses anything past this.
    if (file.getSize() > static_cast<juce::int64>(OV::SavedState::kMaxBytes))
        throw Error("state file " + quoted(file.getFullPathName()) + " is too large to be a saved state");
    if (file.getSize() == 0)
        throw Error("the state file " + quoted(file.getFullPathName()) + " is empty");
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        throw Error("cannot read state file " + quoted(file.getFullPathName()));
    checkStateBytes(bytes, "file " + quoted(file.getFullPathName()));
    return bytes;
}

void writeStateFile(juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation(bytes);
    // Refusing an empty state here keeps an older file from being replaced by one that
    // readStateFile would reject.
    if (bytes.isEmpty())
        throw Error("the plug-in returned an empty state");
    writeBytesReplacing(file, bytes);
}

void dispatchPendingMessages()
{
    // The argument makes the call return at once when the queue is empty, which ends the loop.
    // Messages posted by a handler are handled in the same run.
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

void dispatchPendingMessages(juce::AudioProcessor& processor)
{
    // Queued messages go first, then the events. A message posted while the events are delivered
    // waits for the next call.
    dispatchPendingMessages();
    // The processor's events wait for its timer; an offline host delivers them between blocks.
    if (auto* prt = dynamic_cast<PRT::JuceAudioProcessor*>(&processor))
        prt->deliverPendingEvents();
}

void prepare(juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    // The offline flag comes first so that the processor can take it into account while preparing.
    // The rate and block size must be stored separately, because prepareToPlay only receives them
    // and does not update what getSampleRate and getBlockSize return.
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    // Handles what the preparation has posted before the caller goes on to set parameters.
    dispatchPendingMessages(processor);
}

RenderResult render(juce::AudioProcessor& processor, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                    int blockSize)
{
    // Needs a negotiated layout and a prepared processor with the same block size. The output gets
    // exactly as many frames as the input; an input of no frames skips the loop and gives a file
    // without samples.
    const int fileChannels = static_cast<int>(reader.numChannels);
    const int ins = processor.getTotalNumInputChannels();
    const int outs = processor.getTotalNumOutputChannels();
    if (ins != fileChannels)
        throw Error("the plug-in's input has " + juce::String(ins) + " channels, the file " + juce::String(fileChannels));
    if (outs < 2 || writer.getNumChannels() != 2)
        throw Error("a stereo output is needed");

    RenderResult result;
    result.frames = std::max<juce::int64>(0, reader.lengthInSamples);
    // Read once, after preparation, since a processor may only know its latency then.
    result.latency = std::max(0, processor.getLatencySamples());

    juce::AudioBuffer<float> fileBlock(fileChannels, blockSize);
    // Processing is in place, so this buffer must hold the larger of the input and output counts.
    // `fileBlock` has just the file's channels, and any channels beyond them stay silent.
    juce::AudioBuffer<float> buffer(std::max(ins, outs), blockSize);
    juce::MidiBuffer midi;

    // The first `latency` output samples come before the input's first sample: dropped; the input
    // is followed by silence until the last input sample has come out.
    juce::int64 readPosition = 0;
    juce::int64 written = 0;
    juce::int64 toSkip = result.latency;
    // Example with 1000 frames, latency 300 and blocks of 512: the first block drops 300 and
    // writes 212, the second writes 512, and the third, fed with silence, writes the last 276.
    while (written < result.frames) {
        // The buffer still holds the previous block's output, which would otherwise be fed back in
        // as input. Clearing also pads a short last read with zeros.
        buffer.clear();
        const auto available = static_cast<int>(std::min<juce::int64>(blockSize, std::max<juce::int64>(0, result.frames - readPosition)));
        if (available > 0) {
            if (!reader.read(&fileBlock, 0, available, readPosition, true, true))
                throw Error("reading the input failed at sample " + juce::String(readPosition));
            for (int c = 0; c < fileChannels; ++c) {
                buffer.copyFrom(c, 0, fileBlock, c, 0, available);
                result.inputPeak = std::max(result.inputPeak, fileBlock.getMagnitude(c, 0, available));
            }
        }
        // Advances by a whole block even past the end; `available` is clamped to zero there, so
        // the processor gets silence.
        readPosition += blockSize;

        {
            // The callback lock is held around processing, as a host does, and let go before
            // messages are handled.
            const juce::ScopedLock lock(processor.getCallbackLock());
            processor.processBlock(buffer, midi);
        }
        // The processor may have added events of its own, and they must not return as input to the
        // next block.
        midi.clear();
        dispatchPendingMessages(processor);

        const auto skip = static_cast<int>(std::min<juce::int64>(toSkip, blockSize));
        toSkip -= skip;
        const auto count = static_cast<int>(std::min<juce::int64>(blockSize - skip, result.frames - written));
        // A latency longer than a block uses up whole blocks: with latency 1000 and blocks of 512
        // the first gives nothing and the second skips 488 and writes 24.
        if (count <= 0)
            continue;
        for (int c = 0; c < 2; ++c) {
            const float* samples = buffer.getReadPointer(c, skip);
            // Tested sample by sample because comparisons with NaN are false, so the peak alone
            // could hide one.
            for (int i = 0; i < count; ++i)
                if (!std::isfinite(samples[i]))
                    result.outputFinite = false;
            result.outputPeak = std::max(result.outputPeak, buffer.getMagnitude(c, skip, count));
        }
        if (!writer.writeFromAudioSampleBuffer(buffer, skip, count))
            throw Error("writing the output failed");
        written += count;
    }
    processor.releaseResources();
    return result;
}

juce::AudioBuffer<float> makeTestSignal(double sampleRate, int channels)
{
    // Every channel in turn: a 0.4 s burst of noise with 5 ms fades, then 0.2 s of silence; 0.6 s
    // of silence at the end lets the room die away.
    const int burst = static_cast<int>(0.4 * sampleRate);
    // At 48000 Hz a slot is 28800 samples. Twelve channels and the closing slot make 13 slots,
    // 374400 samples or 7.8 s.
    const int slot = static_cast<int>(0.6 * sampleRate);
    // At least one sample, so that a very low rate cannot cause a division by zero below.
    const int fade = std::max(1, static_cast<int>(0.005 * sampleRate));
    juce::AudioBuffer<float> signal(channels, slot * (channels + 1));
    signal.clear();
    // The fixed seed makes each run produce the same signal, so outputs can be compared between
    // runs.
    juce::Random random(20240607);
    for (int c = 0; c < channels; ++c) {
        float* samples = signal.getWritePointer(c, c * slot);
        for (int i = 0; i < burst; ++i) {
            // `edge` is the distance to the nearer end of the burst, so one formula serves both
            // fades. With a fade of 240 samples the gain is 0 at edge 0, 0.5 at 120 and 1 from 240
            // on.
            const int edge = std::min(i, burst - 1 - i);
            const float gain = edge >= fade ? 1.0f : 0.5f - 0.5f * std::cos(juce::MathConstants<float>::pi * float(edge) / float(fade));
            // The noise is scaled to within 0.1 of zero, which leaves headroom for the processing.
            samples[i] = 0.1f * gain * (2.0f * random.nextFloat() - 1.0f);
        }
    }
    return signal;
}

namespace
{
int runChecked(const Options& options, std::ostream& out, std::ostream& err, const ProcessorFactory& factory)
{
    // Everything about the files is checked before the plug-in is loaded.
    std::unique_ptr<juce::AudioFormatReader> reader;
    const bool demo = options.input == juce::File();
    if (demo)
        reader = readerForBuffer(makeTestSignal(kTestSignalRate, kTestSignalChannels), kTestSignalRate);
    else
        reader = openInput(options.input);
    const int channels = static_cast<int>(reader->numChannels);
    if (channels < kMinInputChannels || channels > kMaxInputChannels)
        throw Error(quoted(options.input.getFullPathName()) + " has " + juce::String(channels) + " channel"
                    + (channels == 1 ? "" : "s") + "; the plug-in takes " + juce::String(kMinInputChannels) + " to "
                    + juce::String(kMaxInputChannels));
    // Written as a negation so that NaN is refused as well as zero and negative rates.
    if (!(reader->sampleRate > 0))
        throw Error(quoted(options.input.getFullPathName()) + " has no valid sample rate");
    juce::MemoryBlock state;
    if (options.stateIn != juce::File())
        state = readStateFile(options.stateIn);

    auto processor = factory();
    if (processor == nullptr)
        throw Error("the plug-in could not be instantiated");
    // The layout is settled before the state is restored and before anything is prepared.
    negotiateLayout(*processor, channels, reader->getChannelLayout());
    if (!state.isEmpty()) {
        // The restore error is known only for the plug-in's own class; for another processor from
        // the factory the cast gives null and the check is skipped.
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        // Restoring never throws into a host; the processor keeps why it refused a state.
        if (const auto* prt = dynamic_cast<const OV::PRTAudioProcessor*>(processor.get());
            prt != nullptr && prt->getLastRestoreError().isNotEmpty())
            throw Error("the state file " + quoted(options.stateIn.getFullPathName()) + " is refused by the plug-in: "
                        + prt->getLastRestoreError());
        dispatchPendingMessages(*processor);
    }
    // Parameters are checked before the (slower) preparation, and set after it: the processor's
    // parameters show a restored state's values only once it has run and its messages have been
    // handled, and a value equal to the one a parameter still shows would be dropped.
    for (const auto& [name, value] : options.parameters)
        checkParameter(*processor, name, value);
    // Opened before the preparation, so a folder that cannot be written to is reported without
    // waiting for it. From here on a throw discards the temporary file.
    OutputFile output(options.output, reader->sampleRate);
    prepare(*processor, reader->sampleRate, options.blockSize);
    for (const auto& [name, value] : options.parameters)
        setParameter(*processor, name, value);

    const auto result = render(*processor, *reader, *output.writer, options.blockSize);
    // The audio is put in place before the state is saved, so a failed state save still leaves the
    // finished rendering on disk.
    output.commit();
    if (options.stateOut != juce::File())
        writeStateFile(*processor, options.stateOut);

    const double seconds = double(result.frames) / reader->sampleRate;
    out << "brmhost: " << (demo ? "built-in 7.1.4 test signal, " : "") << channels << " channels, "
        << reader->sampleRate << " Hz, " << juce::String(seconds, 2) << " s, block " << options.blockSize
        << ", latency " << result.latency << " samples (compensated)\n";
    out << "brmhost: wrote " << options.output.getFullPathName() << "\n";
    if (options.stateOut != juce::File())
        out << "brmhost: saved the state to " << options.stateOut.getFullPathName() << "\n";
    // The file has already been written in this case, but the exit code reports failure. Silence
    // from a non-silent input is only a warning and still exits with success; a silent input gives
    // no warning.
    if (!result.outputFinite)
        err << "brmhost: warning: the output holds invalid samples (NaN or infinity)\n";
    else if (result.inputPeak > 0.0f && result.outputPeak == 0.0f)
        err << "brmhost: warning: the output is silent although the input is not\n";
    return result.outputFinite ? exitOk : exitFailure;
}
} // namespace

int run(const juce::StringArray& args, std::ostream& out, std::ostream& err, const ProcessorFactory& factory)
{
    // Nothing derived from std::exception leaves this function. The Error handler stands first,
    // since handlers are tried in order and only Error carries an exit code; other exceptions,
    // such as a failed allocation, end with the general failure code.
    try {
        const auto options = parseArguments(args);
        if (options.help) {
            out << usageText();
            return exitOk;
        }
        return runChecked(options, out, err, factory);
    } catch (const Error& e) {
        err << "brmhost: error: " << e.what() << "\n";
        // The hint is shown only for mistakes on the command line, where the usage text can help.
        if (e.exitCode == exitUsage)
            err << "(brmhost --help shows the usage)\n";
        return e.exitCode;
    } catch (const std::exception& e) {
        err << "brmhost: error: " << e.what() << "\n";
        return exitFailure;
    }
}
} // namespace brmhost
