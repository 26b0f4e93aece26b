/*
 * Answers which host the plug-in runs in, from a process-wide override if one is set and otherwise
 * from JUCE's own detection, with a mutex guarding the override so that several threads can call
 * current().
 */
#include "OV_HostKind.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace OV
{
namespace
{
std::mutex overrideMutex;
std::optional<HostInfo> hostOverride;
} // namespace

HostInfo HostInfo::fromJuce()
{
    const juce::PluginHostType host;
    HostInfo info;
    info.description = host.getHostDescription();
    if (host.isAbletonLive())
        info.kind = HostKind::abletonLive;
    else if (host.isProTools())
        info.kind = HostKind::avidProTools;
    else if (host.isLogic())
        info.kind = HostKind::appleLogicPro;
    else if (host.isReaper())
        info.kind = HostKind::reaper;
    return info;
}

HostInfo HostInfo::current()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (hostOverride)
            return *hostOverride;
    }
    return fromJuce();
}

ScopedHostOverride::ScopedHostOverride(HostInfo host)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    // Overrides nest by saving the one before, so they must be destroyed in reverse order of
    // creation.
    previous = hostOverride;
    hostOverride = std::move(host);
}

ScopedHostOverride::~ScopedHostOverride()
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    hostOverride = previous;
}
} // namespace OV
