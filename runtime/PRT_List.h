#pragma once

// The list value of the patch runtime: a growable array of numbers carried by every list message.
//
// listbase<T, 0> keeps all values in one zero-filled heap buffer. listbase<T, N> with N > 0 keeps
// its first N values inside the object (generated code builds short literal lists that way without
// touching the heap) and the values from N on in the buffer, value i at slot i - N.
//
// Buffers grow to (needed & ~7) + 8 slots and never shrink, so a list that is refilled with lists
// of similar length every block allocates only when a longer one arrives.

#include "PRT_Platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace PRT {

namespace detail {
template <typename T, std::size_t N>
struct ListInlineValues {
    T values[N] = {};
    T* data() { return values; }
    const T* data() const { return values; }
};
template <typename T>
struct ListInlineValues<T, 0> {
    T* data() { return nullptr; }
    const T* data() const { return nullptr; }
};
} // namespace detail

template <typename T, std::size_t N = 0>
class listbase {
    template <typename, std::size_t>
    friend class listbase;

public:
    // The length property: assigning a larger length grows the owning list's buffer.
    class Length {
    public:
        explicit Length(listbase* owner) : m_owner(owner) {}
        Length(const Length&) = delete;
        Length& operator=(const Length& other) { return *this = other.m_value; }
        Length& operator=(std::uint64_t n)
        {
            m_owner->setLength(n);
            return *this;
        }
        operator std::uint64_t() const { return m_value; }

    private:
        friend class listbase;
        std::uint64_t m_value = 0;
        listbase* m_owner;
    };

    Length length{this};

    listbase() = default;

    listbase(std::initializer_list<T> values)
    {
        reserveFor(values.size());
        for (const T& v : values)
            writeAt(length.m_value++, v);
    }

    listbase(const listbase& other) { copyFrom(other); }

    template <std::size_t M>
    listbase(const listbase<T, M>& other)
    {
        copyFrom(other);
    }

    listbase(listbase&& other) noexcept(N == 0)
    {
        if constexpr (N == 0)
            stealFrom(other);
        else
            copyFrom(other);
    }

    ~listbase() { delete[] m_buffer; }

    listbase& operator=(const listbase& other)
    {
        if (this != &other)
            assignFrom(other);
        return *this;
    }

    template <std::size_t M>
    listbase& operator=(const listbase<T, M>& other)
    {
        assignFrom(other);
        return *this;
    }

    listbase& operator=(listbase&& other) noexcept(N == 0)
    {
        if (this == &other)
            return *this;
        if constexpr (N == 0) {
            delete[] m_buffer;
            stealFrom(other);
        } else {
            assignFrom(other);
        }
        return *this;
    }

    std::uint64_t size() const { return length.m_value; }
    bool empty() const { return length.m_value == 0; }
    std::uint64_t allocated() const { return m_allocated; }
    bool hasBuffer() const { return m_buffer != nullptr; }

    // Element read: past the end it yields 0 and reports once per code body.
    template <int Body = PRT_CODE_BODY>
    T operator[](std::uint64_t i) const
    {
        if (i < length.m_value)
            return readAt(i);
        PlatformOf<Body>::errorReport("list index out of range");
        return T(0);
    }

    // Element access for writing. Past the end the warning is reported and a scratch value
    // (reset to 0) is handed out, so a stray write never lands outside the buffer.
    template <int Body = PRT_CODE_BODY>
    T& operator[](std::uint64_t i)
    {
        if (i < length.m_value)
            return slot(i);
        PlatformOf<Body>::errorReport("list index out of range");
        static thread_local T scratch;
        scratch = T(0);
        return scratch;
    }

    void push(T value)
    {
        const std::uint64_t n = length.m_value;
        reserveFor(n + 1);
        writeAt(n, value);
        length.m_value = n + 1;
    }

    // Removes the first value and returns it; on an empty list yields 0 and reports once.
    template <int Body = PRT_CODE_BODY>
    T shift()
    {
        if (length.m_value == 0) {
            PlatformOf<Body>::errorReport("cannot shift out of empty list");
            return T(0);
        }
        const T first = readAt(0);
        for (std::uint64_t i = 1; i < length.m_value; ++i)
            writeAt(i - 1, readAt(i));
        --length.m_value;
        return first;
    }

    template <std::size_t M>
    listbase<T, 0> concat(const listbase<T, M>& other) const
    {
        listbase<T, 0> result(*this);
        const std::uint64_t total = length.m_value + other.size();
        result.reserveFor(total);
        for (std::uint64_t i = 0; i < other.size(); ++i)
            result.push(other.readAt(i));
        return result;
    }

    // Removes up to count values from start on and returns them in order. The rest close up;
    // the buffer and its allocated count stay.
    listbase<T, 0> splice(std::uint64_t start, std::uint64_t count)
    {
        listbase<T, 0> removed;
        const std::uint64_t n = length.m_value;
        if (start >= n)
            return removed;
        const std::uint64_t m = std::min<std::uint64_t>(count, n - start);
        if (m == 0)
            return removed;
        removed.reserveFor(m);
        for (std::uint64_t i = 0; i < m; ++i)
            removed.writeAt(i, readAt(start + i));
        removed.length.m_value = m;
        for (std::uint64_t i = start + m; i < n; ++i)
            writeAt(i - m, readAt(i));
        length.m_value = n - m;
        return removed;
    }

    // Capacity rule: (n & ~7) + 8 slots whenever more than the allocated count is needed.
    static constexpr std::uint64_t capacityFor(std::uint64_t n) { return (n & ~std::uint64_t(7)) + 8; }

private:
    T readAt(std::uint64_t i) const
    {
        if constexpr (N > 0) {
            if (i < N)
                return m_inline.data()[i];
        }
        return m_buffer[i - N];
    }
    T& slot(std::uint64_t i)
    {
        if constexpr (N > 0) {
            if (i < N)
                return m_inline.data()[i];
        }
        return m_buffer[i - N];
    }
    void writeAt(std::uint64_t i, T v) { slot(i) = v; }

    void reserveFor(std::uint64_t n)
    {
        if (m_allocated >= n)
            return;
        const std::uint64_t count = capacityFor(n);
        T* fresh = new T[count]();
        const std::uint64_t used = length.m_value > N ? length.m_value - N : 0;
        if (m_buffer)
            std::copy(m_buffer, m_buffer + used, fresh);
        delete[] m_buffer;
        m_buffer = fresh;
        m_allocated = count;
    }

    void setLength(std::uint64_t n)
    {
        const std::uint64_t old = length.m_value;
        reserveFor(n);
        // Slots left behind by splice or shift hold stale values; a list lengthened through its
        // length property shows zeros there instead.
        for (std::uint64_t i = old; i < n; ++i)
            writeAt(i, T(0));
        length.m_value = n;
    }

    // Takes other's buffer as it stands and leaves other empty (heap lists only).
    void stealFrom(listbase& other) noexcept
    {
        m_buffer = other.m_buffer;
        m_allocated = other.m_allocated;
        length.m_value = other.size();
        other.m_buffer = nullptr;
        other.m_allocated = 0;
        other.length.m_value = 0;
    }

    template <std::size_t M>
    void copyFrom(const listbase<T, M>& other)
    {
        const std::uint64_t n = other.size();
        if (n == 0)
            return;
        reserveFor(n);
        for (std::uint64_t i = 0; i < n; ++i)
            writeAt(i, other.readAt(i));
        length.m_value = n;
    }

    template <std::size_t M>
    void assignFrom(const listbase<T, M>& other)
    {
        const std::uint64_t n = other.size();
        reserveFor(n);
        for (std::uint64_t i = 0; i < n; ++i)
            writeAt(i, other.readAt(i));
        length.m_value = n;
    }

    T* m_buffer = nullptr;
    detail::ListInlineValues<T, N> m_inline;
    std::uint64_t m_allocated = N;
};

using list = listbase<double, 0>;

// Fixed array used by patch objects for pairs of lists. One spare element follows the N
// elements; an index past the end reaches the spare instead of foreign memory.
template <typename T, std::size_t N>
class array {
public:
    static constexpr std::size_t size() { return N; }
    T& operator[](std::size_t i) { return m_values[i < N ? i : N]; }
    const T& operator[](std::size_t i) const { return m_values[i < N ? i : N]; }
    T* begin() { return m_values; }
    T* end() { return m_values + N; }
    const T* begin() const { return m_values; }
    const T* end() const { return m_values + N; }

private:
    T m_values[N + 1] = {};
};

} // namespace PRT
