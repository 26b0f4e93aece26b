#pragma once

// Filling external data references of the patch from audio files, off the audio thread: files
// are decoded into interleaved 32-bit float samples and handed to the engine as requests; memory
// the engine gives back is freed by the adapter's worker thread ("fileLoadAndDealloc").

#include "PRT_Buffers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace PRT
{
// Told on the message thread that a data reference was loaded from a file.
class DataRefUpdatedMessage : public juce::Message
{
public:
    DataRefUpdatedMessage(juce::String dataRefId, juce::String file) : id(std::move(dataRefId)), fileName(std::move(file)) {}
    const juce::String id;
    const juce::String fileName;
};

class FileLoader
{
public:
    // The engine side of loading: the record of a named external data reference (null when the
    // name is unknown), and the queue of requests the engine applies at its next block.
    struct Target
    {
        std::function<std::shared_ptr<ExternalDataRef>(const std::string& name)> findDataRef;
        std::function<void(ExternalDataEvent request)> queueRequest;
    };

    // Registers the basic audio formats.
    explicit FileLoader(Target target);
    // Frees what was given back and not yet freed; memory given back later is freed at once.
    ~FileLoader();
    FileLoader(const FileLoader&) = delete;
    FileLoader& operator=(const FileLoader&) = delete;

    // One producer thread: asks the worker to load a file into a data reference.
    void requestLoad(const juce::String& id, const juce::String& path);

    // Decodes the whole file and queues it for the engine when the data reference takes 32-bit
    // float audio; records the file name in any case. Nothing happens without a reader.
    void loadDataRef(juce::String id, juce::String fileName, std::unique_ptr<juce::AudioFormatReader> reader);

    // One pass of the worker: performs the queued load requests, then frees the memory given back.
    void runPass();

    // What the engine calls (audio thread, or the thread destroying the engine) with memory it
    // gives back. Safe to call after this loader is gone.
    ExternalDataRef::ReleaseCallback getReleaseCallback() const;

    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    void setDataRefListener(juce::MessageListener* listener);
    // The file a data reference was last loaded from; empty when none.
    juce::String getFileForDataRef(const juce::String& id);

private:
    // The queue of memory given back. Shared with every release callback handed to the engine, so
    // a callback that runs after the loader is gone still finds it; once closed, memory is freed by
    // the caller instead of queued.
    struct ReleaseQueue
    {
        ReleaseQueue();
        ~ReleaseQueue();
        void release(char* data);
        void freeQueued();

        struct Impl;
        std::unique_ptr<Impl> impl;
        std::atomic<bool> open{true};
    };

    struct LoadRequestQueue;

    Target target;
    std::unique_ptr<LoadRequestQueue> loadRequests;
    std::shared_ptr<ReleaseQueue> releaseQueue;
    std::unordered_map<juce::String, juce::String> dataRefFiles;
    std::mutex dataRefFilesMutex;
    juce::MessageListener* dataRefListener = nullptr;
    juce::AudioFormatManager formatManager;
};

// Asks a worker thread to exit and waits up to `timeoutMs` for it. A worker that is still busy
// then (decoding a large file) is waited for rather than killed: killing it could leave the lock
// it holds taken and the memory it fills half-owned. Returns whether it stopped within the time.
bool stopWorkerThread(juce::Thread& thread, int timeoutMs);
} // namespace PRT
