#pragma once

#include "OV_Log.h"

#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace OV
{
// Receives the listener's head orientation as OSC over UDP and keeps the latest yaw, pitch and
// roll in degrees. Datagrams are read on the tracker's own thread, decoded, and handed to the
// message thread; the audio thread reads the angles without a lock.
//
// Accepted: "/yaw", "/pitch", "/roll", the same under "/smartrot/" and under
// "/multisense/orientation/", with a 32-bit float from 0 to 1 as the first argument, mapped to
// value * 360 - 180 degrees, sent as plain messages or inside OSC bundles (nested up to
// kMaxBundleDepth deep; time tags are not waited for: an orientation is wanted now). Anything
// else is ignored.
class HeadTracker : private juce::Thread, private juce::MessageListener
{
public:
    static constexpr int defaultPort = 8004;
    // Bundles inside bundles deeper than this are refused whole.
    static constexpr int kMaxBundleDepth = 8;

    struct Angles
    {
        float yaw = 0.0f;
        float pitch = 0.0f;
        float roll = 0.0f;
    };

    // Registers the addresses; receives nothing until connect(). Port 0 takes any free port.
    // Needs the message manager (the plug-in always has one).
    explicit HeadTracker(DiagnosticLog& log, int port = defaultPort);

    // Stops the receiving thread (waiting at most 10 s for it) and closes the socket. Runs on the
    // message thread, as the processor's destruction does: deliveries are handled there.
    ~HeadTracker() override;

    HeadTracker(const HeadTracker&) = delete;
    HeadTracker& operator=(const HeadTracker&) = delete;

    // Binds the port on every interface and starts receiving. When the port is taken (another
    // instance has it) nothing is started, one log row says so, and the angles stay 0.
    bool connect();

    bool isConnected() const noexcept { return socket != nullptr; }

    // The bound port while connected (useful with port 0), otherwise -1.
    int getBoundPort() const noexcept;

    float getYaw() const noexcept { return yaw.load(std::memory_order_relaxed); }
    float getPitch() const noexcept { return pitch.load(std::memory_order_relaxed); }
    float getRoll() const noexcept { return roll.load(std::memory_order_relaxed); }
    Angles getAngles() const noexcept { return {getYaw(), getPitch(), getRoll()}; }

    // One datagram as an OSC message, or nothing when it is not a well-formed OSC 1.0 message
    // of the argument types JUCE knows (int32, float32, string, blob, colour). Bundles are not
    // messages. JUCE's own OSC parser corrupts the heap on address strings that are not valid
    // UTF-8, so network bytes never reach it: this decoder checks every byte first.
    static std::optional<juce::OSCMessage> decode(const void* data, size_t size);

    // One datagram as the messages it carries: a message, or a bundle whose elements are
    // messages or bundles. A packet with any malformed part (an element size that lies, a
    // truncated element, nesting beyond kMaxBundleDepth) is refused whole.
    static std::optional<std::vector<juce::OSCMessage>> decodePacket(const void* data, size_t size);

    // Message thread: applies one message addressed to the tracker.
    void oscMessageReceived(const juce::OSCMessage& message);

private:
    void run() override;
    void handleMessage(const juce::Message& message) override;

    DiagnosticLog& log;
    const int port;
    std::vector<juce::OSCAddress> addresses;
    std::unique_ptr<juce::DatagramSocket> socket;

    std::atomic<float> yaw{0.0f};
    std::atomic<float> pitch{0.0f};
    std::atomic<float> roll{0.0f};
    static_assert(std::atomic<float>::is_always_lock_free, "the audio thread reads the angles without a lock");
};
} // namespace OV
