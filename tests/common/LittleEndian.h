#pragma once

#include <cstdint>
#include <cstring>

namespace prt_test {

// The signed 32-bit little-endian integer at p, whatever the host's byte order.
inline std::int32_t le32(const char* p)
{
    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | static_cast<unsigned char>(p[i]);
    std::int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}

} // namespace prt_test
