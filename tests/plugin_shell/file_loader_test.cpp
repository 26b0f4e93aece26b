// Loading data references from audio files, giving memory back, and the worker's shut-down.

#include "PRT_FileLoader.h"
#include "TestTempFolder.h"
#include "ShellTestSupport.h"

#include <chrono>
#include <thread>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PRT_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PRT_SANITIZER_HEAP 1
#endif
#endif
#ifndef PRT_SANITIZER_HEAP
#define PRT_SANITIZER_HEAP 0
#endif
#if PRT_SANITIZER_HEAP
// The sanitizers' own heap count (their runtimes replace malloc, so mallinfo sees nothing);
// declared here because GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// The engine side, as the adapter wires it: one record per name, requests collected.
struct FakeEngine
{
    explicit FakeEngine(PRT::DataType::Type kind = PRT::DataType::Float32AudioBuffer)
    {
        PRT::DataType type;
        type.type = kind;
        ref.setType(type);
        record = std::make_shared<PRT::ExternalDataRef>();
        record->name = "samples";
        record->dataRef = &ref;
    }
    ~FakeEngine() { dropRequests(); }
    // Requests the engine never applied go back to their producer, as the engine does.
    void dropRequests()
    {
        for (auto& r : requests)
            if (r.releaseCallback)
                r.releaseCallback(r.name->c_str(), r.data);
        requests.clear();
    }
    PRT::FileLoader::Target target()
    {
        return {[this](const std::string& name) { return name == record->name ? record : nullptr; },
                [this](PRT::ExternalDataEvent r) { requests.push_back(std::move(r)); }};
    }
    PRT::DataRef ref;
    std::shared_ptr<PRT::ExternalDataRef> record;
    std::vector<PRT::ExternalDataEvent> requests;
};

// A WAV file in memory: channel c, frame f holds (c + 1) * 0.25 * (f % 4) / 4.
juce::MemoryBlock makeWav(int channels, int frames, double sampleRate)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(block, false), sampleRate,
                                static_cast<unsigned>(channels), 32, {}, 0));
        juce::AudioBuffer<float> buffer(channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < frames; ++f)
                buffer.setSample(c, f, static_cast<float>((c + 1) * 0.25 * (f % 4) / 4.0));
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    return block;
}

std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(
        format.createReaderFor(new juce::MemoryInputStream(wav, true), true));
}
} // namespace

TEST(FileLoader, AStereoFileBecomesOneInterleavedFloatRequest)
{
    FakeEngine engine;
    PRT::FileLoader loader(engine.target());
    loader.loadDataRef("samples", "tone.wav", readerFor(makeWav(2, 48000, 44100)));

    ASSERT_EQ(engine.requests.size(), 1u);
    const auto& r = engine.requests[0];
    EXPECT_EQ(std::string(r.name->c_str()), "samples");
    EXPECT_EQ(r.size, 384000u);
    EXPECT_EQ(r.type.type, PRT::DataType::Float32AudioBuffer);
    EXPECT_EQ(r.type.channels, 2u);
    EXPECT_EQ(r.type.samplerate, 44100.0);
    EXPECT_EQ(r.action, PRT::ExternalDataEvent::UpdateData);
    const auto* samples = reinterpret_cast<const float*>(r.data);
    for (int f : {0, 1, 2, 3, 47999})
        for (int c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ(samples[f * 2 + c], static_cast<float>((c + 1) * 0.25 * (f % 4) / 4.0)) << f << "," << c;
    EXPECT_EQ(loader.getFileForDataRef("samples"), "tone.wav");
}

TEST(FileLoader, UnknownOrOtherwiseTypedReferencesOnlyRecordTheFile)
{
    struct Case
    {
        const char* id;
        PRT::DataType::Type kind;
    };
    for (const auto& c : {Case{"missing", PRT::DataType::Float32AudioBuffer}, Case{"samples", PRT::DataType::Untyped},
                          Case{"samples", PRT::DataType::Float64AudioBuffer}}) {
        FakeEngine engine(c.kind);
        PRT::FileLoader loader(engine.target());
        loader.loadDataRef(c.id, "a.wav", readerFor(makeWav(1, 100, 48000)));
        EXPECT_TRUE(engine.requests.empty()) << c.id << " " << c.kind;
        EXPECT_EQ(loader.getFileForDataRef(c.id), "a.wav");
    }
}

TEST(FileLoader, WithoutAReaderNothingHappens)
{
    FakeEngine engine;
    PRT::FileLoader loader(engine.target());
    loader.loadDataRef("samples", "none.wav", nullptr);
    EXPECT_TRUE(engine.requests.empty());
    EXPECT_EQ(loader.getFileForDataRef("samples"), "");
}

TEST(FileLoader, QueuedRequestsAreLoadedByTheWorkerPass)
{
    FakeEngine engine;
    PRT::FileLoader loader(engine.target());
    const juce::File folder = prt_test::makeUniqueTempFolder("plugin_shell_test");
    ASSERT_TRUE(folder.isDirectory());
    const auto good = folder.getChildFile("good.wav");
    const auto wav = makeWav(1, 1000, 48000);
    ASSERT_TRUE(good.replaceWithData(wav.getData(), wav.getSize()));
    const auto bad = folder.getChildFile("bad.wav");
    ASSERT_TRUE(bad.replaceWithText("not audio"));

    loader.requestLoad("samples", bad.getFullPathName());
    loader.requestLoad("samples", folder.getChildFile("absent.wav").getFullPathName());
    loader.requestLoad("samples", good.getFullPathName());
    EXPECT_TRUE(engine.requests.empty()) << "nothing before the worker runs";
    loader.runPass();
    ASSERT_EQ(engine.requests.size(), 1u);
    EXPECT_EQ(engine.requests[0].size, 4000u);
    EXPECT_EQ(loader.getFileForDataRef("samples"), "good.wav") << "recorded without the folder";
    folder.deleteRecursively();
}

namespace
{
// Bytes the process's heap holds now. The blocks these tests hand around are several MiB, far
// above what anything else allocates meanwhile, so a difference shows whether one is held or freed.
long long heapBytesInUse()
{
#if PRT_SANITIZER_HEAP
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

constexpr std::size_t kBlockFloats = std::size_t(8) << 20;
constexpr long long kBlockBytes = static_cast<long long>(kBlockFloats * sizeof(float));

char* bigBlock()
{
    return reinterpret_cast<char*>(new float[kBlockFloats]);
}

// How many blocks of `blockBytes` the heap holds above `base`.
int blocksHeld(long long base, long long blockBytes = kBlockBytes)
{
    const long long held = heapBytesInUse() - base;
    return static_cast<int>((held + blockBytes / 2) / blockBytes);
}
} // namespace

// Memory the engine gives back (on the audio thread) is freed by the worker's pass, never where
// it was given back; what is still queued is freed when the loader goes; memory given back after
// that is freed at once.
TEST(FileLoader, MemoryGivenBackIsFreedByTheWorkerOrAtOnceAfterShutDown)
{
    PRT::ExternalDataRef::ReleaseCallback callback;
    const long long base = heapBytesInUse();
    {
        FakeEngine engine;
        PRT::FileLoader loader(engine.target());
        callback = loader.getReleaseCallback();
        callback("samples", bigBlock());
        EXPECT_EQ(blocksHeld(base), 1) << "given back, not freed yet";
        loader.runPass();
        EXPECT_EQ(blocksHeld(base), 0) << "freed by the worker's pass";
        callback("samples", bigBlock());
        callback("samples", nullptr);
        EXPECT_EQ(blocksHeld(base), 1);
    }
    EXPECT_EQ(blocksHeld(base), 0) << "what was queued is freed when the loader goes";
    // The engine outlives the loader: what it gives back later is freed at once.
    callback("samples", bigBlock());
    EXPECT_EQ(blocksHeld(base), 0);
    callback = nullptr;
}

// Arrays the loader made and the engine never took go back to the loader's queue when the
// engine drops its requests, also after the loader is gone, and are freed once.
TEST(FileLoader, ALoadedArrayThatTheEngineNeverTookGoesBackToTheLoader)
{
    // Stereo files of 512 Ki frames: 4 MiB of interleaved floats each.
    constexpr int kFrames = 1 << 19;
    constexpr long long kArrayBytes = 2LL * kFrames * static_cast<long long>(sizeof(float));
    const auto wav = makeWav(2, kFrames, 48000);
    FakeEngine engine;
    long long base = 0;
    {
        base = heapBytesInUse();
        PRT::FileLoader loader(engine.target());
        loader.loadDataRef("samples", "a.wav", readerFor(wav));
        loader.loadDataRef("samples", "b.wav", readerFor(wav));
        ASSERT_EQ(engine.requests.size(), 2u);
        EXPECT_EQ(blocksHeld(base, kArrayBytes), 2);
    }
    EXPECT_EQ(blocksHeld(base, kArrayBytes), 2) << "the engine still holds both";
    engine.dropRequests();
    EXPECT_EQ(blocksHeld(base, kArrayBytes), 0) << "both given back after the loader went, and freed";
}

namespace
{
class SleepyThread : public juce::Thread
{
public:
    explicit SleepyThread(int busyMs) : juce::Thread("sleepy"), busy(busyMs) {}
    void run() override
    {
        if (busy > 0)
            juce::Thread::sleep(busy); // ignores the exit request, like a long decode
        while (!threadShouldExit())
            wait(500);
        finishedNormally = true;
    }
    int busy;
    std::atomic<bool> finishedNormally{false};
};

double millisecondsToStop(juce::Thread& thread, bool& inTime)
{
    const auto start = std::chrono::steady_clock::now();
    inTime = PRT::stopWorkerThread(thread, 200);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST(FileLoadThread, AnIdleWorkerStopsAtOnce)
{
    SleepyThread thread(0);
    thread.startThread();
    juce::Thread::sleep(20); // inside its half-second wait
    bool inTime = false;
    EXPECT_LT(millisecondsToStop(thread, inTime), 200.0);
    EXPECT_TRUE(inTime);
    EXPECT_TRUE(thread.finishedNormally);
}

TEST(FileLoadThread, ABusyWorkerIsWaitedForNotKilled)
{
    SleepyThread thread(400);
    thread.startThread();
    juce::Thread::sleep(20);
    bool inTime = true;
    EXPECT_GE(millisecondsToStop(thread, inTime), 300.0);
    EXPECT_FALSE(inTime);
    EXPECT_TRUE(thread.finishedNormally) << "the thread ran to its end";
}

TEST(FileLoadThread, DestroyingAnAdapterWaitsAtMost200Milliseconds)
{
    auto recorder = std::make_shared<shelltest::Recorder>();
    PRT::BinaryDataImpl data;
    auto processor = std::make_unique<PRT::JuceAudioProcessor>(nlohmann::json::object(), nlohmann::json::object(), data,
                                                               nullptr, shelltest::makeTestPatcher({}, recorder));
    juce::Thread::sleep(30);
    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(elapsed, 200.0);
}
