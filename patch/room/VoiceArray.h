#pragma once

// The mute input of a voice array: a mute list [voice number, mute value] sets the muted flag of
// one voice (1..N) or of every voice (0). Voices live in the array by value and are numbered from 1.

#include "PRT_PatchSupport.h"

#include <array>
#include <cmath>

namespace PRT::patch {

// The voice a mute list addresses: 0 for all, 1..N for one, -1 for none. A NaN, a number that
// truncates below 0 or anything above N addresses nothing.
inline std::int64_t muteListVoice(double v, std::size_t count)
{
    if (!(v > -1.0)) // NaN, or a negative value that does not truncate to 0
        return -1;
    const double t = std::trunc(v);
    return t <= double(count) ? std::int64_t(t) : -1;
}

// The muted flag a mute value asks for: any value that does not truncate to 0 mutes (NaN too).
inline std::int64_t muteListFlag(double m) { return std::trunc(m) == 0 ? 0 : 1; }

template <typename Voice, std::size_t N>
void applyMuteList(std::array<Voice, N>& voices, double v, double m)
{
    const std::int64_t voice = muteListVoice(v, N);
    const std::int64_t flag = muteListFlag(m);
    if (voice == 0) {
        for (Voice& each : voices)
            each.muted = flag;
    } else if (voice > 0) {
        voices[std::size_t(voice - 1)].muted = flag;
    }
}

} // namespace PRT::patch
