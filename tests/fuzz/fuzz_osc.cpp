// One UDP datagram as the head tracker receives it: any bytes. The decoder takes a well-formed
// message or bundle and refuses anything else whole; what it takes goes to a tracker, whose
// angles stay finite and within -180 to 180 degrees.

#include "FuzzProcessor.h"
#include "OV_HeadTracker.h"
#include "OV_Log.h"
#include "TestTempFolder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace
{
struct Tracker
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder = prt_test::makeUniqueTempFolder("brm-fuzz-osc-without-log");
    OV::DiagnosticLog log{folder};
    OV::HeadTracker tracker{log, 0}; // never connected: the datagrams come from the fuzzer
    ~Tracker() { folder.deleteRecursively(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Tracker t;
    const auto messages = OV::HeadTracker::decodePacket(data, size);
    if (!messages)
        return 0;
    for (const auto& message : *messages)
        t.tracker.oscMessageReceived(message);
    for (const float angle : {t.tracker.getYaw(), t.tracker.getPitch(), t.tracker.getRoll()})
        if (!std::isfinite(angle) || angle < -180.0f || angle > 180.0f)
            prt_fuzz::fail("a head angle of " + std::to_string(angle) + " degrees");
    return 0;
}
