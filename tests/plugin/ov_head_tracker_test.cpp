/*
 * Drives a head tracker over real UDP on the loopback interface and checks its static packet
 * decoders directly. The fixture sends hand-built OSC datagrams and polls the angles, because
 * delivery is asynchronous. A value v from 0 to 1 stands for v * 360 - 180 degrees, so 0.75 is 90.
 * Tests that expect no change send a valid roll afterwards and wait for it, which shows that the
 * earlier datagram has been dealt with. Connected trackers are destroyed on the message thread.
 */
#include "JuceTestSupport.h"
#include "OV_HeadTracker.h"
#include "OscPackets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

using ::testing::HasSubstr;

namespace
{
// Gives a test a connected tracker on a free port, a log that is switched on and a socket to send
// from.
struct HeadTrackerFixture : ::testing::Test
{
    ovtest::TempFolder temp;
    // Declared after the folder it writes to and before the tracker that reports to it, so
    // destruction in reverse order keeps both usable for as long as they are needed.
    std::unique_ptr<OV::DiagnosticLog> log;
    std::unique_ptr<OV::HeadTracker> tracker;
    juce::DatagramSocket sender{false};
    int port = -1;
    // Number of flushes so far; it picks the next roll value.
    int sentinels = 0;

    void SetUp() override
    {
        ovtest::ensureMessageThread();
        // The log is on only if this file exists when the log is constructed, so it has to be
        // created first.
        temp.get().getChildFile("log.html").create();
        log = std::make_unique<OV::DiagnosticLog>(temp.get());
        ASSERT_TRUE(log->isOn());
        tracker = std::make_unique<OV::HeadTracker>(*log, 0); // any free port: tests run in parallel
        ASSERT_TRUE(tracker->connect());
        port = tracker->getBoundPort();
        ASSERT_GT(port, 0);
    }

    void TearDown() override
    {
        // GoogleTest calls this even after a failed SetUp; resetting an empty pointer is harmless
        // then.
        ovtest::runOnMessageThread([this] { tracker.reset(); });
    }

    void send(const osc::Bytes& datagram, int toPort = -1)
    {
        // A negative toPort means the fixture's own tracker. A failed assertion here leaves this
        // helper, not the test that called it.
        ASSERT_EQ(sender.write("127.0.0.1", toPort < 0 ? port : toPort, datagram.data(), int(datagram.size())),
                  int(datagram.size()));
    }

    // Sends a valid message and waits for it. One sender socket and one receiver keep the order,
    // so everything sent before it has been handled when it arrives.
    void sendAndWait(const std::string& address, float value, float expectedDegrees, float (OV::HeadTracker::*axis)() const noexcept)
    {
        // The angle is compared exactly. That works because the values used are small binary
        // fractions: 0.625 * 360 - 180 is 45 without rounding.
        send(osc::message(address, {value}));
        ASSERT_TRUE(ovtest::waitUntil([&] { return ((*tracker).*axis)() == expectedDegrees; }))
            << address << " " << value << " never gave " << expectedDegrees;
    }

    // Moves the roll to a value it has not had yet: proof that earlier datagrams are handled.
    void flush()
    {
        ++sentinels;
        // Steps of 1/128 from 0.25 up stay inside the accepted range, and consecutive flushes
        // differ by 2.8125 degrees, so the roll left by the flush before cannot satisfy the wait.
        // The first flush sends 0.2578125 and expects -87.1875. The values repeat after 64
        // flushes.
        const float value = float(sentinels % 64) / 128.0f + 0.25f;
        sendAndWait("/roll", value, value * 360.0f - 180.0f, &OV::HeadTracker::getRoll);
    }
};

// Indexed by the axis number of a test case: yaw, pitch, roll.
float (OV::HeadTracker::*const axisOf[3])() const noexcept = {&OV::HeadTracker::getYaw, &OV::HeadTracker::getPitch,
                                                             &OV::HeadTracker::getRoll};
} // namespace

// Covers the three accepted address forms for the three axes, with both ends of the range and
// values between.
TEST_F(HeadTrackerFixture, AddressesSetTheirAxisInDegrees)
{
    struct Case
    {
        std::string address;
        float value;
        int axis; // 0 yaw, 1 pitch, 2 roll
        float degrees;
    };
    const std::vector<Case> cases = {
        {"/yaw", 0.5f, 0, 0.0f},
        {"/pitch", 0.25f, 1, -90.0f},
        {"/roll", 1.0f, 2, 180.0f},
        {"/smartrot/yaw", 0.625f, 0, 45.0f},
        {"/smartrot/pitch", 0.75f, 1, 90.0f},
        {"/smartrot/roll", 0.125f, 2, -135.0f},
        {"/multisense/orientation/yaw", 1.0f, 0, 180.0f},
        {"/multisense/orientation/pitch", 0.5f, 1, 0.0f},
        {"/multisense/orientation/roll", 0.0f, 2, -180.0f},
    };
    // Same order as axisOf, since one index is used for both.
    const char* const plain[3] = {"/yaw", "/pitch", "/roll"};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        // Move the axis away first, so an expected value equal to the old one proves something.
        sendAndWait(plain[c.axis], 0.0625f, -157.5f, axisOf[c.axis]);
        // No case expects -157.5, the angle set just before, so this wait ends only when the
        // message under test has been applied.
        sendAndWait(c.address, c.value, c.degrees, axisOf[c.axis]);
    }
}

TEST_F(HeadTrackerFixture, OnlyTheFirstFloatCounts)
{
    // Starts at -90, which differs from the result of either float sent next: 0.75 gives 90 and
    // 0.5 would give 0.
    sendAndWait("/yaw", 0.25f, -90.0f, &OV::HeadTracker::getYaw);
    send(osc::message("/yaw", {0.75f, 0.5f}));
    ASSERT_TRUE(ovtest::waitUntil([&] { return tracker->getYaw() == 90.0f; }));
}

// Sends messages that are well formed but unsuitable, or broken, and checks after each that yaw
// and pitch have not moved.
TEST_F(HeadTrackerFixture, IgnoresMessagesItDoesNotAccept)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    osc::Bytes int32Arg, stringArg, intThenFloat;
    osc::appendInt32(int32Arg, 1);
    osc::appendString(stringArg, "0.75");
    // The float behind the int would give 90 degrees if the tracker looked for the first float
    // anywhere instead of at the first argument.
    osc::appendInt32(intThenFloat, 0);
    osc::appendFloat(intThenFloat, 0.75f);
    struct Case
    {
        const char* name;
        osc::Bytes datagram;
    };
    // Payloads are chosen to show if they are used: 0.75 would move an axis to 90, and unclamped
    // -0.25 and 1.5 would give -270 and 360. In the last case the valid yaw must be dropped along
    // with the broken pitch.
    const std::vector<Case> cases = {
        {"int32 argument", osc::messageWithTags("/yaw", ",i", int32Arg)},
        {"string argument", osc::messageWithTags("/pitch", ",s", stringArg)},
        {"int32 before a float", osc::messageWithTags("/yaw", ",if", intThenFloat)},
        {"no argument", osc::message("/yaw", {})},
        {"no type tags", [] { osc::Bytes b; osc::appendString(b, "/pitch"); return b; }()},
        {"NaN", osc::message("/yaw", {nan})},
        {"+infinity", osc::message("/pitch", {inf})},
        {"-infinity", osc::message("/yaw", {-inf})},
        {"below 0", osc::message("/yaw", {-0.25f})},
        {"above 1", osc::message("/pitch", {1.5f})},
        {"unknown address", osc::message("/head/yaw", {0.75f})},
        {"unregistered prefix", osc::message("/smartrot/orientation/pitch", {0.75f})},
        {"address without axis letter", osc::message("/smartrot", {0.75f})},
        {"bundle of addresses it does not accept", osc::bundle({osc::message("/head/yaw", {0.75f}), osc::message("/yaw", {})})},
        {"bundle with one broken element", osc::bundle({osc::message("/yaw", {0.75f}), osc::messageWithTags("/pitch", ",f", {})})},
    };
    // 0.5 is the centre, 0 degrees, so a case that got through with its payload would move the
    // axis away from it.
    sendAndWait("/yaw", 0.5f, 0.0f, &OV::HeadTracker::getYaw);
    sendAndWait("/pitch", 0.5f, 0.0f, &OV::HeadTracker::getPitch);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        send(c.datagram);
        // Without this the checks below could run before the datagram was handled and pass for
        // that reason alone.
        flush();
        EXPECT_EQ(tracker->getYaw(), 0.0f);
        EXPECT_EQ(tracker->getPitch(), 0.0f);
    }
}

// Trackers that send bundles: every message inside sets its axis, nested bundles too.
TEST_F(HeadTrackerFixture, BundlesSetTheAxesOfTheirMessages)
{
    // The roll sits three bundles deep and comes last in the packet.
    send(osc::bundle({osc::message("/yaw", {0.75f}), osc::message("/smartrot/pitch", {0.25f}),
                      osc::bundle({osc::bundle({osc::message("/multisense/orientation/roll", {0.625f})})})}));
    // Waiting for the last message is enough: messages apply in packet order, so yaw and pitch
    // must be set by the time the roll is.
    ASSERT_TRUE(ovtest::waitUntil([&] { return tracker->getRoll() == 45.0f; })) << "the nested roll never arrived";
    EXPECT_EQ(tracker->getYaw(), 90.0f);
    EXPECT_EQ(tracker->getPitch(), -90.0f);
}

// Collects several hundred bad datagrams, sends them all to one tracker, and then checks that the
// angles are unchanged and that a valid message still gets through.
TEST_F(HeadTrackerFixture, MalformedDatagramsChangeNothingAndNeverStopTheReceiver)
{
    std::vector<osc::Bytes> datagrams;
    // Every truncation of a message that would set the yaw.
    const auto valid = osc::message("/smartrot/yaw", {0.75f});
    // The message is 24 bytes (16 for the address, 4 for the tags, 4 for the float), so this gives
    // lengths 0 to 23, the empty datagram included.
    for (size_t n = 0; n < valid.size(); ++n)
        datagrams.emplace_back(valid.begin(), valid.begin() + long(n));
    // Wrongly typed or inconsistent.
    datagrams.push_back(osc::messageWithTags("/yaw", ",f", {}));              // float promised, none sent
    // The float is valid and would give 90; what is wrong is the missing comma before the tag.
    datagrams.push_back(osc::messageWithTags("/yaw", "f", [] { osc::Bytes b; osc::appendFloat(b, 0.75f); return b; }()));
    datagrams.push_back(osc::messageWithTags("/yaw", ",x", {0, 0, 0, 0}));    // unknown type
    // The size word claims 0x7fffffff bytes while 4 follow.
    datagrams.push_back(osc::messageWithTags("/yaw", ",b", {0x7f, 0xff, 0xff, 0xff, 1, 2, 3, 4})); // blob longer than the packet
    datagrams.push_back(osc::messageWithTags("/yaw", ",s", {'a', 'b', 'c', 'd'})); // string without terminator
    datagrams.push_back([] { osc::Bytes b = {'/', 'y', 'a', 'w'}; return b; }()); // address without terminator
    datagrams.push_back([&] { auto b = osc::bundle({valid}); b[20] = 0x7f; return b; }()); // element larger than the bundle
    datagrams.push_back([&] { auto b = osc::bundle({valid}); b[20] = 0xff; return b; }()); // negative element size
    // Cuts off the float of the inner message, while the size word still announces all 24 bytes.
    datagrams.push_back([&] { auto b = osc::bundle({valid}); b.resize(b.size() - 4); return b; }());
    // Not UTF-8: JUCE's own parser writes past a heap block on such an address.
    datagrams.push_back(osc::message("/yaw\xaf\xff\xfe", {0.75f}));
    datagrams.push_back(osc::message("/\xf8\x88\x80\x80\x80yaw", {0.75f}));
    // The address is fine here and the string argument is the part that is not UTF-8.
    datagrams.push_back(osc::messageWithTags("/yaw", ",sf", [] {
        osc::Bytes b;
        osc::appendString(b, "\xc3\x28\xf0\x28\x8c\x28");
        osc::appendFloat(b, 0.75f);
        return b;
    }()));
    datagrams.push_back([] { // bundles nested thousands deep
        osc::Bytes inner = osc::message("/foo", {0.1f});
        // A wrap adds 20 bytes: header 8, time tag 8, size 4. From the 16-byte message it takes
        // 3000 wraps to reach 60016 bytes, which still fits in one UDP datagram. A decoder that
        // recursed without a limit would go that deep.
        while (inner.size() < 60000)
            inner = osc::bundle({inner});
        return inner;
    }());
    // Oversized: the largest UDP payload, garbage and a message with an enormous address.
    datagrams.emplace_back(65507, uint8_t(0xAB));
    // The address takes 65004 bytes with its terminator, and tags and float bring the packet to
    // 65012, just under the UDP limit.
    datagrams.push_back(osc::message("/" + std::string(65000, 'y') + "aw", {0.75f}));
    // Random datagrams, and valid messages with random bytes flipped in their header.
    std::mt19937 random(20240611);
    // The generator has a fixed seed, so a failure can be reproduced with the same bytes.
    for (int i = 0; i < 300; ++i)
    {
        osc::Bytes b(size_t(1 + random() % 600));
        for (auto& byte : b)
            byte = uint8_t(random());
        datagrams.push_back(std::move(b));
    }
    for (int i = 0; i < 200; ++i)
    {
        auto b = osc::message("/yaw", {0.75f});
        // Bytes 0 to 7 hold the padded address and 8 to 11 the tags; the float from byte 12 on
        // stays intact. The XOR value is 1 to 255, not 0, so the chosen byte does change.
        b[size_t(random() % 12)] ^= uint8_t(1 + random() % 255); // address or type tags
        datagrams.push_back(std::move(b));
    }

    sendAndWait("/yaw", 0.5f, 0.0f, &OV::HeadTracker::getYaw);
    sendAndWait("/pitch", 0.5f, 0.0f, &OV::HeadTracker::getPitch);
    for (size_t i = 0; i < datagrams.size(); ++i)
    {
        send(datagrams[i]);
        if (i % 25 == 0 || datagrams[i].size() > 4096)
            flush(); // keep the socket's receive queue short: a full queue would drop the flush
    }
    flush();
    EXPECT_EQ(tracker->getYaw(), 0.0f);
    EXPECT_EQ(tracker->getPitch(), 0.0f);
    // Shows that the receiving thread has survived everything above.
    sendAndWait("/yaw", 0.75f, 90.0f, &OV::HeadTracker::getYaw);
}

TEST_F(HeadTrackerFixture, SecondInstanceOnATakenPortStaysSilentAndSaysSoInTheLog)
{
    // Asks for the port the fixture's tracker already holds, so the bind has to fail.
    OV::HeadTracker second(*log, port);
    EXPECT_FALSE(second.connect());
    EXPECT_FALSE(second.isConnected());
    EXPECT_EQ(second.getBoundPort(), -1);

    const auto lines = ovtest::readLines(log->getFile());
    // One line in total: the successful connect in SetUp wrote nothing and the failed one reports
    // once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("UDP port " + std::to_string(port) + " is in use"));

    // The first instance keeps every packet; the second never moves.
    sendAndWait("/smartrot/pitch", 0.75f, 90.0f, &OV::HeadTracker::getPitch);
    flush();
    // The first tracker now has a pitch of 90 and a roll other than 0, so zeros here mean that
    // nothing reached the second.
    EXPECT_EQ(second.getPitch(), 0.0f);
    EXPECT_EQ(second.getRoll(), 0.0f);
}

TEST_F(HeadTrackerFixture, DestructionIsPromptEvenWithDeliveriesPending)
{
    // Sent without waiting, so that packets and posted messages may still be under way when the
    // tracker goes.
    for (int i = 0; i < 200; ++i)
        send(osc::message("/yaw", {float(i) / 200.0f}));
    const auto start = std::chrono::steady_clock::now();
    ovtest::runOnMessageThread([this] { tracker.reset(); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000); // the bound is 10 s; the receiving thread polls every 100 ms
    // Messages already posted to the message thread find no tracker and are dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A tracker built without a port listens on UDP 8004. Other programs (and other tests that load
// the plug-in) may hold that port, so both outcomes are checked, neither skipped: either the
// tracker has 8004 and receives there, or it found 8004 taken and says so in the log.
TEST(HeadTracker, ADefaultTrackerListensOnUdpPort8004)
{
    ovtest::ensureMessageThread();
    ovtest::TempFolder temp;
    temp.get().getChildFile("log.html").create();
    OV::DiagnosticLog log(temp.get());
    ASSERT_TRUE(log.isOn());
    ASSERT_EQ(OV::HeadTracker::defaultPort, 8004);

    auto tracker = std::make_unique<OV::HeadTracker>(log);
    // A failed connect must leave -1 as the port and exactly one line in the log.
    if (tracker->connect()) {
        EXPECT_EQ(tracker->getBoundPort(), 8004);
        juce::DatagramSocket sender(false);
        const auto datagram = osc::message("/smartrot/pitch", {0.75f});
        sender.write("127.0.0.1", 8004, datagram.data(), int(datagram.size()));
        EXPECT_TRUE(ovtest::waitUntil([&] { return tracker->getPitch() == 90.0f; }));
    } else {
        EXPECT_EQ(tracker->getBoundPort(), -1);
        const auto lines = ovtest::readLines(log.getFile());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("UDP port 8004 is in use"));
    }
    // Done by hand before the log and the folder go out of scope, because there is no fixture here
    // to do it.
    ovtest::runOnMessageThread([&] { tracker.reset(); });
}

TEST(HeadTracker, UnconnectedTrackerReadsZero)
{
    ovtest::ensureMessageThread();
    ovtest::TempFolder temp;
    OV::DiagnosticLog log(temp.get());
    // Port 0 is not bound until connect is called, which this test leaves out; the angles must be
    // readable all the same.
    OV::HeadTracker tracker(log, 0);
    EXPECT_FALSE(tracker.isConnected());
    const auto a = tracker.getAngles();
    EXPECT_EQ(a.yaw, 0.0f);
    EXPECT_EQ(a.pitch, 0.0f);
    EXPECT_EQ(a.roll, 0.0f);
}

TEST(HeadTrackerDecode, AcceptsOnlyWellFormedMessages)
{
    // Argument bytes in the order of the tags ",ifsbr" used below; each append has to match its
    // tag.
    osc::Bytes allTypes;
    osc::appendInt32(allTypes, 7);
    osc::appendFloat(allTypes, 0.5f);
    osc::appendString(allTypes, "text");
    // The blob size counts the 3 data bytes; the zero that follows them is padding to a multiple
    // of 4 and must not show up in getSize.
    osc::appendInt32(allTypes, 3);
    allTypes.insert(allTypes.end(), {1, 2, 3, 0});
    osc::appendInt32(allTypes, 0xff0000ff);
    const auto full = osc::messageWithTags("/smartrot/yaw", ",ifsbr", allTypes);
    const auto decoded = OV::HeadTracker::decode(full.data(), full.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->getAddressPattern().toString(), "/smartrot/yaw");
    ASSERT_EQ(decoded->size(), 5);
    EXPECT_EQ((*decoded)[0].getInt32(), 7);
    EXPECT_EQ((*decoded)[1].getFloat32(), 0.5f);
    EXPECT_EQ((*decoded)[2].getString(), "text");
    EXPECT_EQ((*decoded)[3].getBlob().getSize(), 3u);
    EXPECT_TRUE((*decoded)[4].isColour());

    struct Case
    {
        const char* name;
        osc::Bytes datagram;
    };
    // Every entry breaks one rule. In "/yaw" byte 4 is the terminator and bytes 5 to 7 are
    // padding, so b[6] hits padding. The blob size 0xfffffffc is a multiple of 4 but far past the
    // end, and is -4 if read as signed. A bundle is refused because decode takes a single message;
    // decodePacket handles both.
    const std::vector<Case> rejected = {
        {"empty", {}},
        {"not a multiple of 4", {'/', 'y', 'a', 'w', 0}},
        {"bundle", osc::bundle({osc::message("/yaw", {0.5f})})},
        {"trailing bytes", [] { auto b = osc::message("/yaw", {0.5f}); b.insert(b.end(), 4, 0); return b; }()},
        {"garbage in padding", [] { auto b = osc::message("/yaw", {0.5f}); b[6] = 'x'; return b; }()},
        {"space in address", osc::message("/ya w", {0.5f})},
        {"control character in address", osc::message("/ya\x01w", {0.5f})},
        {"type tags without comma", osc::messageWithTags("/yaw", "f", {0, 0, 0, 0})},
        {"unsupported type", osc::messageWithTags("/yaw", ",d", {0, 0, 0, 0, 0, 0, 0, 0})},
        {"blob size beyond the end", osc::messageWithTags("/yaw", ",b", {0xff, 0xff, 0xff, 0xfc})},
        {"string argument not UTF-8", osc::messageWithTags("/yaw", ",s", {0xc3, 0x28, 0, 0})},
    };
    for (const auto& c : rejected)
        EXPECT_FALSE(OV::HeadTracker::decode(c.datagram.data(), c.datagram.size()).has_value()) << c.name;
}

namespace
{
// `levels` bundles around `inner`.
osc::Bytes nested(osc::Bytes inner, int levels)
{
    // Adds 20 bytes and one level per round; 0 levels returns the message as it is.
    for (int i = 0; i < levels; ++i)
        inner = osc::bundle({inner});
    return inner;
}

void setWord(osc::Bytes& b, size_t at, uint32_t v)
{
    // Overwrites four bytes in place, highest first: setWord(b, 16, 8) stores 0, 0, 0, 8. The
    // caller must keep at + 3 inside the packet.
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}
} // namespace

// A packet is a message or a bundle of messages and bundles; any malformed part refuses the
// whole packet, so a broken bundle never half applies.
TEST(HeadTrackerDecode, BundlesAreReadWholeAndStrictly)
{
    const auto yaw = osc::message("/yaw", {0.5f});
    const auto pitch = osc::message("/pitch", {0.25f, 1.0f});
    struct Accepted
    {
        const char* name;
        osc::Bytes packet;
        std::vector<const char*> addresses;
    };
    // Messages come out flattened in the order they are written, going into a nested bundle before
    // moving on. An empty bundle is accepted and yields an empty list, which is not the same as a
    // refusal. The depth limit counts bundles, so exactly kMaxBundleDepth of them still pass.
    const std::vector<Accepted> accepted = {
        {"plain message", yaw, {"/yaw"}},
        {"bundle of two", osc::bundle({yaw, pitch}), {"/yaw", "/pitch"}},
        {"empty bundle", osc::bundle({}), {}},
        {"nested in order", osc::bundle({yaw, osc::bundle({pitch, yaw}), pitch}), {"/yaw", "/pitch", "/yaw", "/pitch"}},
        {"as deep as allowed", nested(yaw, OV::HeadTracker::kMaxBundleDepth), {"/yaw"}},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        const auto messages = OV::HeadTracker::decodePacket(c.packet.data(), c.packet.size());
        // Has to hold before the list is used; an ASSERT ends the test here instead of reading an
        // empty optional.
        ASSERT_TRUE(messages.has_value());
        ASSERT_EQ(messages->size(), c.addresses.size());
        for (size_t i = 0; i < c.addresses.size(); ++i)
            EXPECT_EQ((*messages)[i].getAddressPattern().toString(), c.addresses[i]);
    }

    // Offsets in osc::bundle({yaw}): header 0..7, time tag 8..15, element size 16..19, element 20...
    struct Rejected
    {
        const char* name;
        osc::Bytes packet;
    };
    // The yaw message is 16 bytes, so the altered size words say 20, 8, 14, 0 and -16 in turn.
    // Several entries hold valid messages before or after the broken part, and those must not be
    // returned either.
    const std::vector<Rejected> rejected = {
        {"size beyond the end", [&] { auto b = osc::bundle({yaw}); setWord(b, 16, uint32_t(yaw.size() + 4)); return b; }()},
        {"size shorter than the element", [&] { auto b = osc::bundle({yaw}); setWord(b, 16, 8); return b; }()},
        {"size not a multiple of 4", [&] { auto b = osc::bundle({yaw}); setWord(b, 16, uint32_t(yaw.size() - 2)); return b; }()},
        {"size zero", [&] { auto b = osc::bundle({yaw}); setWord(b, 16, 0); return b; }()},
        {"size negative", [&] { auto b = osc::bundle({yaw}); setWord(b, 16, 0xfffffff0u); return b; }()},
        {"truncated element", [&] { auto b = osc::bundle({yaw, pitch}); b.resize(b.size() - 4); return b; }()},
        {"size without element", [&] { auto b = osc::bundle({yaw}); osc::appendInt32(b, 8); return b; }()},
        {"half a size word", [&] { auto b = osc::bundle({yaw}); b.insert(b.end(), {0, 0}); return b; }()},
        {"no time tag", [] { osc::Bytes b; osc::appendString(b, "#bundle"); return b; }()},
        {"wrong header", [&] { auto b = osc::bundle({yaw}); b[6] = 'x'; return b; }()},
        {"element neither message nor bundle", osc::bundle({osc::Bytes{'y', 'a', 'w', 0}})},
        {"one broken element among good ones", osc::bundle({yaw, osc::messageWithTags("/pitch", ",f", {}), pitch})},
        {"broken element deep inside", osc::bundle({yaw, nested(osc::messageWithTags("/yaw", ",b", {0xff, 0xff, 0xff, 0xfc}), 3)})},
        {"one level too deep", nested(yaw, OV::HeadTracker::kMaxBundleDepth + 1)},
        {"thousands of levels", nested(yaw, 1000)},
    };
    for (const auto& c : rejected)
        EXPECT_FALSE(OV::HeadTracker::decodePacket(c.packet.data(), c.packet.size()).has_value()) << c.name;
}
