#pragma once

// Lock-free queues between the client threads and the audio thread. Enqueueing never drops: a
// full queue takes a further block of memory. Events still queued are destroyed with the queue.

// The queue headers annotate their fences for the thread checker only when the compiler offers
// __has_feature, which GCC 12 lacks; without the annotations every handed-over element would be
// reported as a race.
#if defined(__SANITIZE_THREAD__) && !defined(__has_feature)
#define PRT_QUEUE_FEATURE_thread_sanitizer 1
#define __has_feature(x) PRT_QUEUE_FEATURE_##x
#define PRT_QUEUE_DEFINED_HAS_FEATURE
#endif
#include <concurrentqueue.h>
#include <readerwriterqueue.h>
#ifdef PRT_QUEUE_DEFINED_HAS_FEATURE
#undef __has_feature
#undef PRT_QUEUE_FEATURE_thread_sanitizer
#undef PRT_QUEUE_DEFINED_HAS_FEATURE
#endif

#include <new>
#include <utility>

namespace PRT {

template <typename T>
class EventQueueBase {
public:
    virtual ~EventQueueBase() = default;
    virtual void enqueue(T item) = 0;
    // False when the queue was empty.
    virtual bool dequeue(T& item) = 0;
};

// One producer thread and one consumer thread. Room for 256 items before the first growth;
// further blocks hold up to 512.
template <typename T>
class SingleProducerQueue {
public:
    SingleProducerQueue() : _queue(256) {}
    bool enqueue(T&& item) { return _queue.enqueue(std::move(item)); }
    bool dequeue(T& item) { return _queue.try_dequeue(item); }

private:
    moodycamel::ReaderWriterQueue<T, 512> _queue;
};

// Any number of producer threads, one consumer thread. Items of one producer keep their order.
template <typename T>
class MultiProducerQueue {
    using Queue = moodycamel::ConcurrentQueue<T>;

public:
    MultiProducerQueue() : _queue(4 * Queue::BLOCK_SIZE) {}
    bool enqueue(T&& item) { return _queue.enqueue(std::move(item)); }
    bool dequeue(T& item) { return _queue.try_dequeue(item); }

private:
    Queue _queue;
};

template <typename T, typename Queue>
class EventQueue : public EventQueueBase<T> {
public:
    void enqueue(T item) override
    {
        // Only fails when no memory is left for a further block.
        if (!_queue.enqueue(std::move(item)))
            throw std::bad_alloc();
    }
    bool dequeue(T& item) override { return _queue.dequeue(item); }

private:
    Queue _queue;
};

} // namespace PRT
