#pragma once

// The one-way channel through which client creation and deletion reach the audio thread, so that
// the audio thread's list of active clients changes only on the audio thread.

#include "PRT_EventQueue.h"

#include <cstdint>

namespace PRT {

class ParameterEventInterfaceImpl;

struct ServiceNotification {
    enum Type : std::int32_t {
        InterfaceCreated = 1,
        InterfaceDeleted = 2,
    };
    std::int32_t type = 0;
    ParameterEventInterfaceImpl* client = nullptr;
};

// Single producer: the producing threads take the engine's service lock.
using ServiceQueue = EventQueue<ServiceNotification, SingleProducerQueue<ServiceNotification>>;

} // namespace PRT
