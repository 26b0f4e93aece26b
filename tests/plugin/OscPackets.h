/*
 * Builds OSC packets by appending big-endian words and zero-padded strings to a byte vector. The
 * message and bundle functions are put together from the append helpers, and nothing checks the
 * content, so tags and arguments may disagree.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Hand-built OSC 1.0 datagrams, so tests can send exactly the bytes they mean, broken ones
// included.
namespace osc
{
using Bytes = std::vector<uint8_t>;

inline void appendString(Bytes& out, const std::string& s)
{
    // Padding goes by the size of the whole buffer, so it must start at a multiple of 4. "/yaw"
    // plus its terminator is 5 bytes and grows to 8.
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
    while (out.size() % 4 != 0)
        out.push_back(0);
}

inline void appendInt32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

inline void appendFloat(Bytes& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    appendInt32(out, bits);
}

inline Bytes message(const std::string& address, const std::vector<float>& floats)
{
    Bytes out;
    appendString(out, address);
    appendString(out, "," + std::string(floats.size(), 'f'));
    for (float f : floats)
        appendFloat(out, f);
    return out;
}

inline Bytes messageWithTags(const std::string& address, const std::string& tags, const Bytes& arguments)
{
    Bytes out;
    appendString(out, address);
    // Tags are written as given, including the leading comma or its absence.
    appendString(out, tags);
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

inline Bytes bundle(const std::vector<Bytes>& elements)
{
    Bytes out;
    appendString(out, "#bundle");
    appendInt32(out, 0);
    appendInt32(out, 1); // time tag "immediately"
    for (const auto& e : elements)
    {
        appendInt32(out, uint32_t(e.size()));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}
} // namespace osc
