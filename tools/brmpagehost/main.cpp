// brm-pagehost: a headless host for testing the page in a browser. It instantiates the real
// plug-in as a host does, prepares it, opens its editor without a window (the editor's loopback
// bridge serves the page; no web view is started) and runs audio blocks in real time on an
// audio thread of its own, so parameter changes reach the page as events and the meters move.
//
// usage: brm-pagehost [--channels N] [--rate HZ] [--block N] [--silent | --tone C]
//   --silent: silence on every input; --tone C: a 1 kHz tone on input C (from 0), silence elsewhere;
//   default: the built-in test signal (noise bursts on each input in turn)
//
// It prints one line "address URL" (the page's address with its token) once the bridge runs,
// then reads commands from stdin, one per line, and answers each with "ok" or "error: why":
//   param NAME VALUE   sets a host parameter as a host's automation does (VALUE in the
//                      parameter's own units, or one of its value texts, e.g. "param Mode Movie")
//   get NAME           answers "value NAME V" with the parameter's plain value
//   layout             answers "layout JSON": the layout the processor plays (routing, states,
//                      gains, highCutFrequency, coordinates)
//   positions          answers "positions JSON": the renderer's position list (azimuth and
//                      elevation pairs as the patch hands them to the renderer: speakers first,
//                      azimuths negated, after the rotation), copied between two audio blocks
//   tone C[,C...] LEVEL  plays a 1 kHz sine of peak LEVEL on inputs C (from 0) in place of
//                      the signal, all starting in the same block; LEVEL 0 silences them
//   savestate          answers "state B64": the plug-in's saved state (Base64)
//   loadstate B64      restores a saved state as a host does
//   quit               closes the editor and ends (so does the end of stdin)
//
// Example (Node, Playwright): spawn build/tools/brmpagehost/brm-pagehost, read the "address"
// line, page.goto(address), write "param Volume 6\n" and wait for the page's "juce::param".

#include "BRMAudioProcessor.h"
#include "PRT_TopPatcher.h"
#include "BRM_DefaultLayouts.h"
#include "BrmHost.h"
#include "OV_JsonVar.h"
#include "OV_PRTAudioEditor.h"
#include "OV_SavedState.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::mutex outputMutex;

void say(const juce::String& line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << line << std::endl;
}

int intOption(const juce::StringArray& args, const juce::String& name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].getIntValue() : fallback;
}

// Plays blocks at the pace of the sample rate until stopped, as a host's audio thread does.
class AudioThread
{
public:
    // tone < 0: the test signal; silent: nothing.
    AudioThread(juce::AudioProcessor& p, double rate, int block, bool silent, int tone)
        : processor(p), sampleRate(rate), blockSize(block)
    {
        const int channels = p.getTotalNumInputChannels();
        signal = brmhost::makeTestSignal(rate, channels);
        if (silent || tone >= 0)
            signal.clear();
        if (tone >= 0 && tone < signal.getNumChannels())
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample(tone, i, 0.25f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
        thread = std::thread([this] { run(); });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    // From the next block on these inputs carry a 1 kHz tone of this peak (0: they go silent).
    void setTones(const juce::StringArray& channels, float level)
    {
        std::lock_guard<std::mutex> lock(toneMutex);
        for (const auto& c : channels)
            if (const int i = c.getIntValue(); i >= 0 && i < static_cast<int>(toneLevels.size()))
                toneLevels[static_cast<size_t>(i)] = level;
    }

    // The renderer's position list, copied by the audio thread between two blocks (the patch
    // writes it there); empty when no block ran within a second.
    std::vector<double> rendererPositions()
    {
        std::unique_lock<std::mutex> lock(snapshotMutex);
        snapshotReady = false;
        snapshotWanted = true;
        snapshotDone.wait_for(lock, std::chrono::seconds(1), [this] { return snapshotReady; });
        snapshotWanted = false;
        return snapshotReady ? snapshot : std::vector<double>{};
    }

private:
    void run()
    {
        const int channels = std::max(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double>(blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        int position = 0;
        while (running) {
            buffer.clear();
            for (int ch = 0; ch < std::min(channels, signal.getNumChannels()); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(ch, i, signal.getSample(ch, (position + i) % signal.getNumSamples()));
            std::array<float, 32> levels;
            {
                // Several inputs changed by one command start in the same block.
                std::lock_guard<std::mutex> lock(toneMutex);
                levels = toneLevels;
            }
            for (int ch = 0; ch < std::min(channels, static_cast<int>(levels.size())); ++ch) {
                const float level = levels[static_cast<size_t>(ch)];
                if (level == 0.0f && !toneStarted[static_cast<size_t>(ch)])
                    continue;
                toneStarted[static_cast<size_t>(ch)] = true;
                // 48 samples a period at 48 kHz: the sine's peak is among the samples.
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(ch, i, level * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * static_cast<double>(toneSample + i) / sampleRate)));
            }
            toneSample = (toneSample + blockSize) % static_cast<std::int64_t>(sampleRate);
            position = (position + blockSize) % signal.getNumSamples();
            processor.processBlock(buffer, midi);
            copyPositionsIfWanted();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    void copyPositionsIfWanted()
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        if (!snapshotWanted || snapshotReady)
            return;
        snapshot.clear();
        if (auto* holder = dynamic_cast<PRT::CoreObjectHolder*>(&processor))
            if (auto* top = dynamic_cast<PRT::toppatcher<PRT::EXTERNALENGINE>*>(holder->getCoreObject().getEngine().getPatcher()))
                for (std::uint64_t i = 0; i < top->zef.message_obj_23.size(); ++i)
                    snapshot.push_back(top->zef.message_obj_23[i]);
        snapshotReady = true;
        snapshotDone.notify_all();
    }

    juce::AudioProcessor& processor;
    double sampleRate;
    int blockSize;
    juce::AudioBuffer<float> signal;
    std::atomic<bool> running{true};
    std::mutex toneMutex;
    std::array<float, 32> toneLevels{};
    std::array<bool, 32> toneStarted{}; // a channel once given a tone keeps it (also at level 0)
    std::int64_t toneSample = 0;
    std::mutex snapshotMutex;
    std::condition_variable snapshotDone;
    bool snapshotWanted = false;
    bool snapshotReady = false;
    std::vector<double> snapshot;
    std::thread thread;
};

template <typename T>
juce::var arrayOf(const std::vector<T>& values)
{
    juce::Array<juce::var> list;
    for (const auto v : values)
        list.add(juce::var(v));
    return list;
}

// What the processor plays: its published set, and the positions of the last layout state it
// took (the page's or a restored one), else of its default layout.
juce::var currentLayout(juce::AudioProcessor& processor)
{
    auto* brm = dynamic_cast<BRMAudioProcessor*>(&processor);
    if (brm == nullptr)
        return {};
    const auto set = brm->getCurrentLayout();
    auto* o = new juce::DynamicObject();
    juce::var result(o);
    o->setProperty("routing", arrayOf(set.routing));
    o->setProperty("states", arrayOf(set.states));
    o->setProperty("gains", arrayOf(set.gains));
    o->setProperty("highCutFrequency", arrayOf(set.highCutFrequency));
    juce::var state = brm->pluginData.state;
    if (!brm->hasLayoutState() || !state.isObject()) {
        const char* text = BRM::defaultLayoutFor(brm->getTotalNumInputChannels());
        state = text != nullptr ? OV::parseJson(text, OV::SavedState::kMaxDepth).value_or(juce::var()) : juce::var();
    }
    o->setProperty("coordinates", state["coordinates"]);
    return result;
}

void handle(juce::AudioProcessor& processor, AudioThread& audio, const juce::String& line)
{
    juce::StringArray words;
    words.addTokens(line, " ", "\"");
    words.removeEmptyStrings();
    if (words.isEmpty())
        return;
    const juce::String command = words[0];
    try {
        if (command == "param" && words.size() >= 3) {
            const juce::String name = words.joinIntoString(" ", 1, words.size() - 2).unquoted();
            brmhost::setParameter(processor, name, words[words.size() - 1]);
            say("ok");
        } else if (command == "get" && words.size() >= 2) {
            const juce::String name = words.joinIntoString(" ", 1).unquoted();
            for (auto* p : processor.getParameters())
                if (p->getName(256) == name) {
                    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
                    const float plain = ranged != nullptr ? ranged->convertFrom0to1(p->getValue()) : p->getValue();
                    say("value " + name + " " + juce::String(plain));
                    return;
                }
            say("error: no parameter " + name);
        } else if (command == "layout") {
            say("layout " + juce::JSON::toString(currentLayout(processor), true));
        } else if (command == "positions") {
            juce::Array<juce::var> list;
            for (const double v : audio.rendererPositions())
                list.add(v);
            say("positions " + juce::JSON::toString(juce::var(list), true));
        } else if (command == "tone" && words.size() == 3) {
            juce::StringArray channels;
            channels.addTokens(words[1], ",", "");
            audio.setTones(channels, words[2].getFloatValue());
            say("ok");
        } else if (command == "savestate") {
            juce::MemoryBlock state;
            processor.getStateInformation(state);
            say("state " + juce::Base64::toBase64(state.getData(), state.getSize()));
        } else if (command == "loadstate" && words.size() == 2) {
            juce::MemoryOutputStream bytes;
            if (!juce::Base64::convertFromBase64(bytes, words[1])) {
                say("error: not Base64");
                return;
            }
            processor.setStateInformation(bytes.getData(), static_cast<int>(bytes.getDataSize()));
            say("ok");
        } else {
            say("error: unknown command " + command);
        }
    } catch (const std::exception& e) {
        say(juce::String("error: ") + e.what());
    }
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    const int channels = intOption(args, "--channels", brmhost::kTestSignalChannels);
    const int rate = intOption(args, "--rate", 48000);
    const int block = intOption(args, "--block", 512);

    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    try {
        processor = brmhost::instantiatePlugin();
        brmhost::negotiateLayout(*processor, channels);
        brmhost::prepare(*processor, rate, block);
        processor->setNonRealtime(false);
        editor.reset(processor->createEditor());
    } catch (const std::exception& e) {
        std::cerr << "brm-pagehost: " << e.what() << std::endl;
        return 1;
    }
    auto* pageEditor = dynamic_cast<OV::PRTAudioEditor*>(editor.get());
    if (pageEditor == nullptr || pageEditor->getPageAddress().isEmpty()) {
        std::cerr << "brm-pagehost: the editor's bridge did not start" << std::endl;
        return 1;
    }

    auto audio = std::make_unique<AudioThread>(*processor, rate, block, args.contains("--silent"),
                                               intOption(args, "--tone", -1));
    say("address " + pageEditor->getPageAddress());

    // Commands are read on a thread of their own and run on the message thread, in order.
    std::thread reader([&processor, &audio] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const auto text = juce::String::fromUTF8(line.c_str()).trim();
            if (text == "quit")
                break;
            auto* p = processor.get();
            auto* a = audio.get();
            juce::MessageManager::callAsync([p, a, text] { handle(*p, *a, text); });
        }
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    reader.join();

    audio.reset();
    editor.reset();
    processor.reset();
    say("closed");
    return 0;
}
