#include "OV_HeadTracker.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#if !JUCE_WINDOWS
#include <sys/socket.h>
#endif

namespace OV
{
namespace
{
const char* const acceptedAddresses[] = {
    "/yaw",          "/pitch",          "/roll",
    "/smartrot/yaw", "/smartrot/pitch", "/smartrot/roll",
    "/multisense/orientation/yaw", "/multisense/orientation/pitch", "/multisense/orientation/roll",
};

struct Delivery : juce::Message
{
    explicit Delivery(std::vector<juce::OSCMessage> m) : messages(std::move(m)) {}
    std::vector<juce::OSCMessage> messages;
};

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Appends the messages of one packet (a message or a bundle) to `out`; false when any part of
// it is malformed.
bool appendPacket(const uint8_t* p, size_t n, int depth, std::vector<juce::OSCMessage>& out)
{
    if (n == 0 || p[0] != '#') {
        auto message = HeadTracker::decode(p, n);
        if (!message)
            return false;
        out.push_back(std::move(*message));
        return true;
    }
    // "#bundle", a 64-bit time tag, then elements: a 32-bit size (a positive multiple of 4) and
    // that many bytes holding a message or a bundle.
    static const uint8_t header[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    if (depth >= HeadTracker::kMaxBundleDepth || n < 16 || n % 4 != 0 || std::memcmp(p, header, 8) != 0)
        return false;
    for (size_t pos = 16; pos < n;) {
        if (n - pos < 4)
            return false;
        const uint32_t length = bigEndian32(p + pos);
        pos += 4;
        if (length == 0 || length % 4 != 0 || length > n - pos)
            return false;
        if (!appendPacket(p + pos, length, depth + 1, out))
            return false;
        pos += length;
    }
    return true;
}

// Reads the big-endian, 4-byte aligned fields of one datagram; every read is bounds-checked.
class Reader
{
public:
    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}

    bool atEnd() const { return pos == size; }

    std::optional<uint32_t> word()
    {
        if (size - pos < 4)
            return std::nullopt;
        const uint32_t v = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) | (uint32_t(data[pos + 2]) << 8)
                           | uint32_t(data[pos + 3]);
        pos += 4;
        return v;
    }

    // A NUL-terminated string padded with NULs to a multiple of 4. `asciiOnly`: printable
    // ASCII (addresses, type tags); otherwise valid UTF-8.
    std::optional<juce::String> string(bool asciiOnly)
    {
        const auto* start = data + pos;
        const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, size - pos));
        if (end == nullptr)
            return std::nullopt;
        const size_t length = size_t(end - start);
        const size_t padded = (length + 4) & ~size_t(3);
        if (padded > size - pos)
            return std::nullopt;
        for (size_t i = length; i < padded; ++i)
            if (start[i] != 0)
                return std::nullopt;
        if (asciiOnly)
        {
            for (size_t i = 0; i < length; ++i)
                if (start[i] < 0x20 || start[i] > 0x7e)
                    return std::nullopt;
        }
        else if (!juce::CharPointer_UTF8::isValidString(reinterpret_cast<const char*>(start), int(length)))
            return std::nullopt;
        pos += padded;
        return juce::String::fromUTF8(reinterpret_cast<const char*>(start), int(length));
    }

    std::optional<juce::MemoryBlock> blob()
    {
        const auto length = word();
        if (!length || *length > size - pos)
            return std::nullopt;
        const size_t padded = (size_t(*length) + 3) & ~size_t(3);
        if (padded > size - pos)
            return std::nullopt;
        juce::MemoryBlock block(data + pos, *length);
        pos += padded;
        return block;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};
} // namespace

std::optional<juce::OSCMessage> HeadTracker::decode(const void* bytes, size_t size)
{
    if (size < 4 || size % 4 != 0 || static_cast<const uint8_t*>(bytes)[0] != '/')
        return std::nullopt; // bundles start with '#', anything else is not OSC
    Reader in(static_cast<const uint8_t*>(bytes), size);

    const auto address = in.string(true);
    if (!address)
        return std::nullopt;
    std::optional<juce::OSCMessage> message;
    try
    {
        message.emplace(juce::OSCAddressPattern(*address));
    }
    catch (const juce::OSCFormatError&)
    {
        return std::nullopt; // characters an address may not hold
    }
    if (in.atEnd())
        return message; // no type tags: a message without arguments

    const auto tags = in.string(true);
    if (!tags || !tags->startsWithChar(','))
        return std::nullopt;
    for (auto tag : tags->substring(1))
    {
        switch (tag)
        {
            case 'i':
            case 'f':
            case 'r':
            {
                const auto w = in.word();
                if (!w)
                    return std::nullopt;
                if (tag == 'i')
                    message->addInt32(int32_t(*w));
                else if (tag == 'r')
                    message->addColour(juce::OSCColour::fromInt32(*w));
                else
                {
                    float f;
                    const uint32_t bits = *w;
                    std::memcpy(&f, &bits, 4);
                    message->addFloat32(f);
                }
                break;
            }
            case 's':
            {
                const auto s = in.string(false);
                if (!s)
                    return std::nullopt;
                message->addString(*s);
                break;
            }
            case 'b':
            {
                auto b = in.blob();
                if (!b)
                    return std::nullopt;
                message->addBlob(std::move(*b));
                break;
            }
            default:
                return std::nullopt; // a type JUCE does not know
        }
    }
    if (!in.atEnd())
        return std::nullopt; // bytes the type tags do not account for
    return message;
}

std::optional<std::vector<juce::OSCMessage>> HeadTracker::decodePacket(const void* bytes, size_t size)
{
    std::vector<juce::OSCMessage> messages;
    if (bytes == nullptr || !appendPacket(static_cast<const uint8_t*>(bytes), size, 0, messages))
        return std::nullopt;
    return messages;
}

HeadTracker::HeadTracker(DiagnosticLog& l, int p) : juce::Thread("OV head tracker"), log(l), port(p)
{
    for (const char* address : acceptedAddresses)
        addresses.emplace_back(address);
}

HeadTracker::~HeadTracker()
{
    signalThreadShouldExit();
    // The thread wakes at least every 100 ms to notice.
    waitForThreadToExit(10000);
    if (socket != nullptr)
        socket->shutdown();
    // Deliveries still queued for the message thread find no listener and are dropped.
}

bool HeadTracker::connect()
{
    if (socket != nullptr)
        return true;

    auto candidate = std::make_unique<juce::DatagramSocket>(false);
#if !JUCE_WINDOWS
    // JUCE marks its sockets SO_REUSEADDR, with which Linux lets a second instance bind the same
    // UDP port and take the tracker's packets from the first. The port must be ours alone.
    int off = 0;
    ::setsockopt(candidate->getRawSocketHandle(), SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off));
#endif
    if (!candidate->bindToPort(port)) // every interface: trackers often run on another device
    {
        log.write("Head tracker: UDP port " + std::to_string(port) + " is in use; head tracking is off", Msg::error, "HT");
        return false;
    }

    socket = std::move(candidate);
    startThread();
    std::cout << "[OV::HT] connect" << std::endl;
    return true;
}

int HeadTracker::getBoundPort() const noexcept { return socket != nullptr ? socket->getBoundPort() : -1; }

void HeadTracker::run()
{
    juce::HeapBlock<uint8_t> buffer(65536);
    while (!threadShouldExit())
    {
        const int ready = socket->waitUntilReady(true, 100);
        if (ready < 0)
            return;
        if (ready == 0 || threadShouldExit())
            continue;
        const int n = socket->read(buffer.get(), 65536, false);
        if (n <= 0)
            continue;
        if (auto messages = decodePacket(buffer.get(), size_t(n)); messages && !messages->empty())
            postMessage(new Delivery(std::move(*messages)));
    }
}

void HeadTracker::handleMessage(const juce::Message& m)
{
    for (const auto& message : static_cast<const Delivery&>(m).messages)
        for (const auto& address : addresses)
            if (message.getAddressPattern().matches(address))
                oscMessageReceived(message);
}

void HeadTracker::oscMessageReceived(const juce::OSCMessage& message)
{
    if (message.isEmpty() || !message[0].isFloat32())
        return;

    const float value = message[0].getFloat32();
    // Trackers send 0..1; anything else (NaN, infinities, out of range) is a broken packet and
    // would turn the virtual speakers somewhere arbitrary.
    if (!std::isfinite(value) || value < 0.0f || value > 1.0f)
        return;

    const float degrees = value * 360.0f - 180.0f;
    switch (message.getAddressPattern().toString().getLastCharacter())
    {
        case 'w': yaw.store(degrees, std::memory_order_relaxed); break;
        case 'h': pitch.store(degrees, std::memory_order_relaxed); break;
        case 'l': roll.store(degrees, std::memory_order_relaxed); break;
        default: break;
    }
}
} // namespace OV
