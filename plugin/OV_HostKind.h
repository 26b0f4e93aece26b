#pragma once

#include <optional>
#include <string>

namespace OV
{
// The hosts whose behaviour the plug-in adapts to; every other host is `unknown`.
enum class HostKind
{
    unknown,
    abletonLive,
    avidProTools,
    appleLogicPro,
    reaper
};

// What the plug-in knows about its host: the kind, for behaviour, and the framework's
// description text ("Unknown" when the host is not recognised), for reports.
struct HostInfo
{
    HostKind kind = HostKind::unknown;
    std::string description = "Unknown";

    // Asks juce::PluginHostType. It recognises no Linux host, so host-specific behaviour is
    // tested through an override instead.
    static HostInfo fromJuce();

    // The override when one is set, otherwise fromJuce(). Everything that branches on the host
    // asks this.
    static HostInfo current();

    bool operator==(const HostInfo& other) const { return kind == other.kind && description == other.description; }
};

// Makes HostInfo::current() return the given host while it lives (tests that construct whole
// plug-in instances).
class ScopedHostOverride
{
public:
    explicit ScopedHostOverride(HostInfo host);
    ~ScopedHostOverride();
    ScopedHostOverride(const ScopedHostOverride&) = delete;
    ScopedHostOverride& operator=(const ScopedHostOverride&) = delete;

private:
    std::optional<HostInfo> previous;
};
} // namespace OV
