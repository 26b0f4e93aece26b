#pragma once

// Base64 as RFC 4648 defines it: standard alphabet, "=" padding required, strict decoding.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace PRT {

class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string encodeBase64(const void* data, std::size_t size);

// Room a decoded text of this length may need: (length / 4) * 3 bytes.
inline std::size_t base64DecodedCapacity(std::size_t textLength)
{
    return textLength / 4 * 3;
}

// Decodes text into out (capacity bytes) and returns the number of bytes written. Raises
// Base64Error for a character outside the alphabet, missing or misplaced padding, an impossible
// length or leftover bits.
std::size_t decodeBase64(std::string_view text, unsigned char* out, std::size_t capacity);

} // namespace PRT
