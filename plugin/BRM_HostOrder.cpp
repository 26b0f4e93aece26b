#include "BRM_HostOrder.h"

namespace BRM
{
namespace
{
std::int32_t proTools704(int i, int n) noexcept
{
    if (i < n - 6)
        return i;
    if (i < n - 2)
        return i + 2;
    return i - 4;
}

std::int32_t proTools706(int i, int n) noexcept
{
    if (i < n - 8)
        return i;
    if (i < n - 6)
        return i + 2;
    if (i < n - 4)
        return i + 4;
    if (i < n - 2)
        return i - 4;
    return i - 2;
}

std::int32_t proTools904(int i, int n) noexcept
{
    if (i < n - 8)
        return i;
    if (i < n - 4)
        return i + 4;
    return i - 4;
}

std::int32_t proTools906(int i, int n) noexcept
{
    if (i < n - 10)
        return i;
    if (i < n - 8)
        return i + 4;
    if (i < n - 6)
        return i + 6;
    if (i < n - 2)
        return i - 4;
    return i - 2;
}

// REAPER puts the second LFE last; the speaker layouts have it at 19. From 28 channels on, host
// channels 19 and 20 also belong after the six that follow them. With exactly 27 channels only
// five follow them (the sixth is the last channel), so the pair lands one place earlier, at 25
// and 26: position 27 does not exist.
std::int32_t reaper(int i, int n) noexcept
{
    if (i <= 18)
        return i;
    if (i == n - 1)
        return 19;
    if (n <= 26)
        return i + 1;
    if (i == 19 || i == 20)
        return i + (n == 27 ? 6 : 7);
    if (i <= 26)
        return i - 1;
    return i + 1;
}

// Logic's 12-channel order has the rear surrounds where the layouts have the side surrounds.
constexpr std::int32_t kLogic12[12] = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11};
} // namespace

bool makeHostOrder(HostOrderRule rule, int n, std::int32_t* order) noexcept
{
    if (n <= 0 || n > kMaxOrderChannels || order == nullptr)
        return false;
    std::int32_t (*positionOf)(int, int) noexcept = nullptr;
    switch (rule) {
    case HostOrderRule::none:
        return false;
    case HostOrderRule::logic12:
        if (n != 12)
            return false;
        for (int i = 0; i < n; ++i)
            order[i] = kLogic12[i];
        return true;
    case HostOrderRule::reaper:
        if (n < 21)
            return false;
        positionOf = reaper;
        break;
    case HostOrderRule::proTools704:
        if (n < 6)
            return false;
        positionOf = proTools704;
        break;
    case HostOrderRule::proTools706:
        if (n < 8)
            return false;
        positionOf = proTools706;
        break;
    case HostOrderRule::proTools904:
        if (n < 8)
            return false;
        positionOf = proTools904;
        break;
    case HostOrderRule::proTools906:
        if (n < 10)
            return false;
        positionOf = proTools906;
        break;
    }
    for (int i = 0; i < n; ++i)
        order[i] = positionOf(i, n);
    return true;
}
} // namespace BRM
