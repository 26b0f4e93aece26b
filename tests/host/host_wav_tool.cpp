// Test helper for the command-line runs: writes multichannel noise files and checks the ears of a
// rendered stereo file.
//   host_wav_tool make OUT.wav CHANNELS SECONDS RATE ACTIVE   noise on the channels in ACTIVE
//                                                             (comma list from 1, or "all")
//   host_wav_tool louder FILE.wav left|right MARGIN_DB        exit 0 when that ear is louder by
//                                                             at least MARGIN_DB

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace
{
// Writes a 32-bit WAV of noise and returns the process exit code: 2 for a wrong argument count, 1
// when the file can't be opened or written, 0 on success. args[0] is still the command word, so
// five arguments make a size of six.
int make(const juce::StringArray& args)
{
    if (args.size() != 6)
        return 2;
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
    const int channels = args[2].getIntValue();
    const double seconds = args[3].getDoubleValue();
    const double rate = args[4].getDoubleValue();
    // Channels count from 1 on the command line, which leaves 0 free to mean all of them.
    juce::Array<int> active;
    for (const auto& item : juce::StringArray::fromTokens(args[5], ",", ""))
        active.add(item == "all" ? 0 : item.getIntValue());
    const int frames = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> buffer(channels, frames);
    buffer.clear();
    // The fixed seed makes runs repeatable. One generator feeds the active channels in turn, so
    // each gets a different stretch of the sequence, not a copy.
    juce::Random random(7);
    for (int c = 0; c < channels; ++c)
        if (active.contains(0) || active.contains(c + 1))
            for (int i = 0; i < frames; ++i)
                buffer.setSample(c, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
    // A JUCE file stream opens an existing file at its end, so an old file has to go first or the
    // new WAV would be appended to it.
    out.deleteFile();
    auto stream = out.createOutputStream();
    if (stream == nullptr)
        return 1;
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), rate, static_cast<unsigned>(channels), 32, {}, 0));
    if (writer == nullptr)
        return 1;
    // A writer that was created owns the stream and deletes it, so the unique_ptr must let go
    // here. On the failure return above it still owns the stream and frees it.
    stream.release();
    return writer->writeFromAudioSampleBuffer(buffer, 0, frames) ? 0 : 1;
}

// Compares the RMS level of the first two channels over the whole file. With left at -30 dB, right
// at -35 dB and a margin of 3, "left" gives a difference of 5 and exit code 0, while "right" gives
// -5 and exit code 1.
int louder(const juce::StringArray& args)
{
    if (args.size() != 4)
        return 2;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
    std::unique_ptr<juce::AudioFormatReader> reader(juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels < 2) {
        std::cerr << "not a stereo WAV file: " << file.getFullPathName() << "\n";
        return 1;
    }
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    // The -300 dB floor keeps a silent ear finite, so one silent ear still yields a usable
    // difference.
    const double left = juce::Decibels::gainToDecibels(double(buffer.getRMSLevel(0, 0, buffer.getNumSamples())), -300.0);
    const double right = juce::Decibels::gainToDecibels(double(buffer.getRMSLevel(1, 0, buffer.getNumSamples())), -300.0);
    const bool wantLeft = args[2] == "left";
    const double margin = args[3].getDoubleValue();
    const double difference = wantLeft ? left - right : right - left;
    std::cout << "left " << left << " dB, right " << right << " dB\n";
    // Two silent ears differ by 0 dB and would meet a margin of 0, so the louder one must also be
    // above -80 dB.
    return std::isfinite(difference) && difference >= margin && std::max(left, right) > -80.0 ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    if (args.size() > 0 && args[0] == "make")
        return make(args);
    if (args.size() > 0 && args[0] == "louder")
        return louder(args);
    std::cerr << "usage: host_wav_tool make OUT CHANNELS SECONDS RATE ACTIVE | louder FILE left|right MARGIN_DB\n";
    return 2;
}
