/*
 * Loads audio files into sample buffers and frees those buffers once they are released.
 * requestLoad() queues an id and a path; runPass() decodes each file, and loadDataRef() hands the
 * interleaved samples to the target as an event. Released buffers come back through the callback
 * from getReleaseCallback() and wait in the release queue until the next pass deletes them. The
 * release queue is shared with those callbacks, so it can outlive the loader.
 */
#include "PRT_FileLoader.h"

#include "OV_JuceCompat.h"
#include "PRT_EventQueue.h"

#include <climits>
#include <iostream>

namespace PRT
{
struct FileLoader::ReleaseQueue::Impl
{
    // This queue type supports one producer thread and one consumer thread at a time; the same
    // holds for the load requests below.
    moodycamel::ReaderWriterQueue<float*> queue{64};
};

FileLoader::ReleaseQueue::ReleaseQueue() : impl(std::make_unique<Impl>()) {}

FileLoader::ReleaseQueue::~ReleaseQueue()
{
    freeQueued();
}

void FileLoader::ReleaseQueue::release(char* data)
{
    // The buffer was allocated as float[], so it must be cast back before delete[]. While the
    // queue is open, deletion is left to freeQueued(); once closed, no later pass will come and
    // the buffer is deleted at once.
    auto* samples = reinterpret_cast<float*>(data);
    if (open.load())
        impl->queue.enqueue(samples);
    else
        delete[] samples;
}

void FileLoader::ReleaseQueue::freeQueued()
{
    float* samples = nullptr;
    while (impl->queue.try_dequeue(samples))
        delete[] samples;
}

struct FileLoader::LoadRequestQueue
{
    moodycamel::ReaderWriterQueue<std::pair<juce::String, juce::String>> queue{64};
};

FileLoader::FileLoader(Target t)
    : target(std::move(t)), loadRequests(std::make_unique<LoadRequestQueue>()),
      releaseQueue(std::make_shared<ReleaseQueue>())
{
    OV::JuceCompat::registerBasicFormats(formatManager);
}

FileLoader::~FileLoader()
{
    // Closed before draining, so later releases delete directly. One that saw the queue open just
    // before is freed by the ReleaseQueue destructor.
    releaseQueue->open.store(false);
    releaseQueue->freeQueued();
}

void FileLoader::requestLoad(const juce::String& id, const juce::String& path)
{
    loadRequests->queue.enqueue({id, path});
}

ExternalDataRef::ReleaseCallback FileLoader::getReleaseCallback() const
{
    // Captures the shared queue, not the loader, so a buffer may be released after the loader is
    // gone.
    return [queue = releaseQueue](const char*, char* data) {
        if (data != nullptr)
            queue->release(data);
    };
}

void FileLoader::setDataRefListener(juce::MessageListener* listener)
{
    std::lock_guard<std::mutex> lock(dataRefFilesMutex);
    dataRefListener = listener;
}

juce::String FileLoader::getFileForDataRef(const juce::String& id)
{
    std::lock_guard<std::mutex> lock(dataRefFilesMutex);
    const auto found = dataRefFiles.find(id);
    return found == dataRefFiles.end() ? juce::String() : found->second;
}

void FileLoader::loadDataRef(juce::String id, juce::String fileName, std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr)
        return;

    const auto channels = static_cast<int>(reader->numChannels);
    const auto frames = reader->lengthInSamples;
    // The framework's buffers count samples in int; larger files cannot be read in one piece.
    if (channels <= 0 || frames < 0 || frames > INT_MAX || frames * channels > INT_MAX) {
        std::cerr << "cannot load " << fileName << " into " << id << ": unsupported size" << std::endl;
        return;
    }
    const auto length = static_cast<int>(frames);

    juce::AudioBuffer<float> planar(channels, length);
    if (!reader->read(&planar, 0, length, 0, true, true))
        return;

    // Frames lie one after another with their channels side by side: in stereo, channel 1 of frame
    // 3 is at 3 * 2 + 1 = 7.
    auto* interleaved = new float[static_cast<std::size_t>(length) * static_cast<std::size_t>(channels)];
    for (int f = 0; f < length; ++f)
        for (int c = 0; c < channels; ++c)
            interleaved[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                planar.getSample(c, f);

    // Held to the end of the function, so the listener cannot be swapped between the null test and
    // the post.
    std::lock_guard<std::mutex> lock(dataRefFilesMutex);
    const auto idText = id.toStdString();
    const auto record = target.findDataRef ? target.findDataRef(idText) : nullptr;
    if (record != nullptr && record->dataRef != nullptr
        && record->dataRef->getType().type == DataType::Float32AudioBuffer && target.queueRequest) {
        DataType type;
        type.type = DataType::Float32AudioBuffer;
        type.channels = static_cast<std::uint64_t>(channels);
        type.samplerate = reader->sampleRate;
        // Ownership of the samples goes with the event, whose callback returns them to the release
        // queue. The size is in bytes: 48000 stereo frames make 384000.
        target.queueRequest(ExternalDataEvent(idText.c_str(), reinterpret_cast<char*>(interleaved),
                                              static_cast<std::uint64_t>(length) * static_cast<std::uint64_t>(channels) * sizeof(float),
                                              type, ExternalDataEvent::UpdateData, getReleaseCallback()));
    } else {
        delete[] interleaved;
    }
    dataRefFiles[id] = fileName;
    if (dataRefListener != nullptr)
        dataRefListener->postMessage(new DataRefUpdatedMessage(id, fileName));
}

void FileLoader::runPass()
{
    std::pair<juce::String, juce::String> request;
    while (loadRequests->queue.try_dequeue(request)) {
        const juce::File file(request.second);
        try {
            // A file no registered format recognises gives a null reader, which loadDataRef()
            // ignores.
            std::unique_ptr<juce::AudioFormatReader> reader(formatManager.createReaderFor(file));
            loadDataRef(request.first, file.getFileName(), std::move(reader));
        } catch (const std::exception& e) {
            // A file too large for memory must not end the host's process.
            std::cerr << "cannot load " << request.second << " into " << request.first << ": " << e.what() << std::endl;
        }
    }
    releaseQueue->freeQueued();
}

// Returns only once the thread has ended; false means it took longer than `timeoutMs`. notify()
// wakes a thread sleeping in wait() so that it can see the exit signal. The thread is never
// killed, so one that ignores the signal blocks the caller indefinitely.
bool stopWorkerThread(juce::Thread& thread, int timeoutMs)
{
    thread.signalThreadShouldExit();
    thread.notify();
    if (thread.waitForThreadToExit(timeoutMs))
        return true;
    thread.waitForThreadToExit(-1);
    return false;
}
} // namespace PRT
