/*
 * Holds a private heap copy of a zero-terminated text together with its length, plus the hash and
 * equality that let it serve as a key in hash containers. The constructors that take or copy a
 * text all allocate through assign, while moves and swaps only exchange pointers. Comparison and
 * hashing both stop at the first zero byte, so texts that compare equal also hash equal.
 */
#pragma once

// The runtime's own text: keys of patcher states and names of data references.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace PRT {

class String {
public:
    String() { assign("", 0); }
    String(const char* text) { assign(text ? text : "", text ? std::strlen(text) : 0); }
    String(const char* text, std::size_t length) { assign(text, length); }
    String(std::string_view text) { assign(text.data(), text.size()); }
    String(const String& other) { assign(other.m_text, other.m_length); }
    // Leaves the source without a buffer; c_str() then supplies an empty text, so it can still be
    // read, copied or assigned to.
    String(String&& other) noexcept
        : m_text(other.m_text), m_length(other.m_length), m_capacity(other.m_capacity)
    {
        other.m_text = nullptr;
        other.m_length = 0;
        other.m_capacity = 0;
    }
    ~String() { delete[] m_text; }

    String& operator=(const String& other)
    {
        if (this != &other) {
            // The copy is made before anything changes, so a failed allocation leaves this text
            // intact. The old buffer is freed with copy.
            String copy(other);
            swap(copy);
        }
        return *this;
    }
    String& operator=(String&& other) noexcept
    {
        // The source receives the old buffer and frees it later; self-assignment changes nothing.
        swap(other);
        return *this;
    }

    void swap(String& other) noexcept
    {
        std::swap(m_text, other.m_text);
        std::swap(m_length, other.m_length);
        std::swap(m_capacity, other.m_capacity);
    }

    const char* c_str() const { return m_text ? m_text : ""; }
    operator const char*() const { return c_str(); }
    std::size_t len() const { return m_length; }
    std::size_t size() const { return m_length; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_length == 0; }
    std::string_view view() const { return {c_str(), m_length}; }

    // Keys compare as zero-terminated texts.
    bool operator==(const String& other) const { return std::strcmp(c_str(), other.c_str()) == 0; }
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator==(const char* other) const { return std::strcmp(c_str(), other ? other : "") == 0; }
    bool operator!=(const char* other) const { return !(*this == other); }

    // Smallest power of two of at least 16 that exceeds the length.
    static std::size_t capacityFor(std::size_t length)
    {
        std::size_t capacity = 16;
        // Equality must also double, to leave room for the final zero: length 15 gives 16, length
        // 16 gives 32.
        while (capacity <= length)
            capacity <<= 1;
        return capacity;
    }

private:
    // Does not free an earlier buffer, so it is for constructors only.
    void assign(const char* text, std::size_t length)
    {
        m_capacity = capacityFor(length);
        m_text = new char[m_capacity];
        // An empty view may carry a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (length)
            std::memcpy(m_text, text, length);
        m_text[length] = '\0';
        m_length = length;
    }

    char* m_text = nullptr;
    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
};

// SDBM hash with the bytes taken as signed values; also the hash of message tags.
struct StringHasher {
    static constexpr std::uint32_t hash32(const char* text)
    {
        // "ab" gives 97 * 65599 + 98 = 6363201. Sums wrap modulo 2^32, and a byte of 0xFF adds -1,
        // that is 4294967295. Null hashes to 0 like the empty text.
        std::uint32_t h = 0;
        for (; text && *text; ++text)
            h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*text)));
        return h;
    }
    std::size_t operator()(const String& s) const { return static_cast<std::size_t>(hash32(s.c_str())); }
    std::size_t operator()(const char* s) const { return static_cast<std::size_t>(hash32(s)); }
};

struct StringEqual {
    bool operator()(const String& a, const String& b) const { return a == b; }
};

} // namespace PRT
