#pragma once

// Host channel orders: for a few hosts and layouts the host delivers the channels of a layout in
// another order than the one the speaker layouts use. A table maps host channel i to position
// order[i]; every table is a permutation of 0 .. n - 1, so no channel is lost or summed.

#include <cstdint>

namespace BRM
{
enum class HostOrderRule
{
    none,
    proTools704,    // 7.0.4 and 7.1.4: the four heights come before the two rear surrounds
    proTools706,    // 7.0.6 and 7.1.6
    proTools904,    // 9.0.4 and 9.1.4
    proTools906,    // 9.0.6 and 9.1.6
    logic12,        // Logic with 12 channels: sides and rears exchanged
    reaper          // REAPER with 21 or more channels: the last channel is the second LFE
};

// The largest channel count a table is made for.
constexpr int kMaxOrderChannels = 64;

// Fills order[0 .. n) for `rule` and n channels. Returns false, leaving `order` untouched, when the
// rule has no table for n (no rule, Logic without 12 channels, REAPER below 21, n out of range).
bool makeHostOrder(HostOrderRule rule, int n, std::int32_t* order) noexcept;
} // namespace BRM
