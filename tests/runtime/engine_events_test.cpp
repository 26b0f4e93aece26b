// Event kinds, the time-ordered list, the sender's dispatch table and the sample-offset rule.

#include "PRT_Events.h"
#include "PRT_Time.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace PRT::test {
namespace {

TEST(EventList, EqualTimesKeepTheirArrivalOrder)
{
    EventList<EventVariant> events(256);
    const double times[] = {5, 3, 5, 3};
    // The index serves as an arrival number from 1 to 4, which makes the two events at 3 and the
    // two at 5 distinguishable after sorting.
    for (int i = 0; i < 4; ++i)
        events.addEvent(ParameterEvent{ParameterIndex(i + 1), times[i], 0.0, nullptr, nullptr});

    ASSERT_EQ(events.size(), 4u);
    const ParameterIndex expectedAdded[] = {2, 4, 1, 3};
    const double expectedTimes[] = {3, 3, 5, 5};
    for (Index i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<ParameterEvent>(events[i]).index, expectedAdded[i]) << "position " << i;
        EXPECT_EQ(getEventTime(events[i]), expectedTimes[i]);
    }
    // The constructor argument reserves room and adds no events: the size is 4 while the capacity
    // stays at 256 or more.
    EXPECT_GE(events.capacity(), 256u);
}

TEST(EventList, MidiListsSortTheSameWay)
{
    EventList<MidiEvent> events;
    for (double t : {2.0, 1.0, 2.0}) {
        MidiEvent m;
        m.time = t;
        // The size before insertion is the arrival number: 0, 1, 2 for the times 2, 1, 2. Sorted,
        // that gives 1, 0, 2.
        m.data[0] = std::uint8_t(events.size());
        events.addEvent(m);
    }
    EXPECT_EQ(events[0].data[0], 1);
    EXPECT_EQ(events[1].data[0], 0);
    EXPECT_EQ(events[2].data[0], 2);
}

TEST(Events, EmptyEventHasTimeZeroAndValuelessVariantIsRefused)
{
    EXPECT_EQ(getEventTime(EventVariant()), 0.0);

    // A variant left without an alternative by a throwing assignment.
    struct Thrower {
        operator MessageEvent() const { throw 1; }
    };
    EventVariant broken = ClockEvent{};
    try {
        // emplace destroys the ClockEvent before it builds the new alternative. The conversion
        // then throws, and the variant is left with no alternative.
        broken.emplace<MessageEvent>(Thrower());
    } catch (int) {
    }
    // Has to hold before going on, as the two checks below mean nothing for a variant that still
    // has a value.
    ASSERT_TRUE(broken.valueless_by_exception());
    EXPECT_THROW(getEventTime(broken), std::bad_variant_access);
    RecordingPatcher p;
    const PatcherEventSender sender(&p, &p, 0);
    EXPECT_THROW(sender.sendEvent(broken), std::bad_variant_access);
}

TEST(PresetEvent, MovingLeavesTheSourceTypelessAndCopiesShareThePreset)
{
    auto state = std::make_shared<PatcherState>();
    int called = 0;
    PresetEvent original(4.0, PresetEvent::Get, state, [&](ConstPresetPtr) { ++called; });

    PresetEvent copy(original);
    EXPECT_EQ(copy.preset, state);
    // The owners are the local pointer, the original and the copy. Copying an event does not copy
    // the preset behind it.
    EXPECT_EQ(state.use_count(), 3);

    PresetEvent moved(std::move(original));
    // A type of -1 matches no preset operation, so an event that was moved from cannot be mistaken
    // for a request. The preset and the callback are released with it.
    EXPECT_EQ(original.type, -1);
    EXPECT_EQ(original.preset, nullptr);
    EXPECT_FALSE(original.callback);
    EXPECT_EQ(moved.type, PresetEvent::Get);
    EXPECT_EQ(moved.time, 4.0);
    // The callback came along with the move and is still callable. The count of 1 shows that
    // neither copying nor moving had called it.
    moved.callback(nullptr);
    EXPECT_EQ(called, 1);

    PresetEvent assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.type, -1);
    EXPECT_EQ(assigned.preset, state);

    // Inside a variant, as the engine's lists hold it.
    EventVariant inList = PresetEvent(1.0, PresetEvent::Set, state);
    EventVariant taken = std::move(inList);
    // Moving out of a variant leaves it holding the same alternative in its moved-from state, so
    // std::get still succeeds and finds the type -1.
    EXPECT_EQ(std::get<PresetEvent>(inList).type, -1);
    EXPECT_EQ(std::get<PresetEvent>(taken).type, PresetEvent::Set);
}

// The sender's dispatch table: which operation each kind reaches, and which are dropped.
struct SenderCase {
    const char* name;
    EventVariant event;
    // Must agree with the target stored in the event, since it decides which of the two logs is
    // expected to receive the line.
    bool toOther; // addressed to the second patcher rather than the default target
    const char* expected; // log line, or "" for dropped
};

TEST(PatcherEventSender, DeliversEachKindToItsOperationOrDropsIt)
{
    RecordingPatcher fallback;
    RecordingPatcher other;
    auto payload = std::make_shared<list>(list{1, 2});
    // All events are due at 20 and the sender's time is 0, so no time is corrected. A clock's
    // value is logged only if its flag says it has one. Data references pass only with type 1, and
    // messages with types 0, 1 and 2.
    const SenderCase cases[] = {
        {"empty", EmptyEvent{}, false, ""},
        {"clock", ClockEvent{7, 20, 0.5, true, nullptr}, false, "clock 7 @20 v0.5"},
        {"clock to target", ClockEvent{7, 20, 0, false, &other}, true, "clock 7 @20"},
        {"dataref type 1", DataRefEvent{3, 20, 1, nullptr}, false, "dataview 3 @20"},
        {"dataref type 0", DataRefEvent{3, 20, 0, nullptr}, false, ""},
        {"midi", MidiEvent{20, 1, 2, {0xC5, 9, 0}, nullptr}, false, "midi 1 @20 len2 197 9"},
        {"outlet", OutletEvent{20, nullptr, 2, 0.25, &other}, true, "outlet 2 0.25 @20"},
        {"parameter", ParameterEvent{1, 20, 0.75, nullptr, nullptr}, false, "param 1 0.75 @20"},
        {"universal", UniversalEvent{20, nullptr}, false, ""},
        {"number message", MessageEvent{11, 12, 20, 0, 3.5, nullptr, nullptr}, false, "num 11/12 3.5 @20"},
        {"list message", MessageEvent{11, 12, 20, 1, 0, payload, nullptr}, false, "list 11 @20 [1 2]"},
        {"bang message", MessageEvent{11, 12, 20, 2, 0, nullptr, nullptr}, false, "bangmsg 11 @20"},
        {"message type 3", MessageEvent{11, 12, 20, 3, 1, payload, nullptr}, false, ""},
        {"preset", PresetEvent(20, PresetEvent::Set, std::make_shared<PatcherState>()), false, ""},
        {"tempo", TempoEvent{20, 120}, false, "tempo 120 @20"},
        {"transport", TransportEvent{20, RUNNING}, false, "transport 1 @20"},
        {"beat time", BeatTimeEvent{20, 4.5}, false, "beattime 4.5 @20"},
        {"time signature", TimeSignatureEvent{20, 7, 8}, false, "timesig 7/8 @20"},
        {"startup", StartupEvent{20, 0}, false, ""},
        {"parameter bang", ParameterBangEvent{4, 20, &other}, true, "bang 4 @20"},
        {"bars beats units", BBUEvent{20, 1, 2, 3}, false, "bbu 1 2 3 @20"},
    };
    for (const SenderCase& c : cases) {
        fallback.log.clear();
        other.log.clear();
        // The first argument is the fallback target for clocks and MIDI, the second the one for
        // host reports such as tempo, and the third is the current time. Both fallbacks are the
        // same patcher here, so only an event's own target can lead elsewhere.
        const PatcherEventSender sender(&fallback, &fallback, 0);
        sender.sendEvent(c.event);
        const auto& hit = c.toOther ? other.log : fallback.log;
        const auto& miss = c.toOther ? fallback.log : other.log;
        if (*c.expected) {
            ASSERT_EQ(hit.size(), 1u) << c.name;
            EXPECT_EQ(hit[0], c.expected) << c.name;
        } else {
            EXPECT_TRUE(hit.empty()) << c.name;
        }
        // Checked for dropped kinds too, so together with the branch above an expected drop means
        // silence at both patchers.
        EXPECT_TRUE(miss.empty()) << c.name;
    }
}

TEST(PatcherEventSender, LateEventsArriveNowAndLaterOnesKeepTheirTime)
{
    RecordingPatcher p;
    // With the current time at 12, the event stamped 10 is raised to 12 and the one stamped 15 is
    // passed on unchanged.
    const PatcherEventSender sender(&p, &p, 12);
    sender.sendEvent(ParameterEvent{0, 10, 1, nullptr, nullptr});
    sender.sendEvent(ParameterEvent{0, 15, 2, nullptr, nullptr});
    EXPECT_EQ(p.log, (std::vector<std::string>{"param 0 1 @12", "param 0 2 @15"}));
    EXPECT_EQ(sender.correctTime(-1e300), 12.0);
}

TEST(PatcherEventSender, TransportKindsIgnoreTheirOwnTargetAndClockWithoutTargetsIsDropped)
{
    RecordingPatcher p;
    // No default clock target and none on the event: nothing happens.
    const PatcherEventSender noClockTarget(nullptr, &p, 0);
    noClockTarget.sendEvent(ClockEvent{1, 0, 0, false, nullptr});
    // MIDI uses the same fallback as clocks, so it is dropped as well, even though the second
    // argument names a patcher.
    noClockTarget.sendEvent(MidiEvent{0, 0, 1, {0xF8, 0, 0}, nullptr});
    EXPECT_TRUE(p.log.empty());
    // Without a default target the host reports go nowhere.
    const PatcherEventSender noTarget(&p, nullptr, 0);
    // The clock fallback is set but is not used as a substitute for these kinds, so nothing
    // reaches it.
    noTarget.sendEvent(TempoEvent{0, 90});
    noTarget.sendEvent(BBUEvent{0, 1, 1, 1});
    EXPECT_TRUE(p.log.empty());
}

TEST(PatcherEventSender, ListHandlerKeepsTheListAliveWhenTheEventGoesAway)
{
    // A handler that destroys the event it was handed must still see an intact list.
    struct Dropper : RecordingPatcher {
        std::unique_ptr<EventVariant>* holder = nullptr;
        void processListMessage(MessageTag tag, MessageTag id, MillisecondTime t, const list& l) override
        {
            // Destroys the event and with it the event's share of the list. The reference l stays
            // valid only if the sender holds a share of its own during the call.
            holder->reset();
            RecordingPatcher::processListMessage(tag, id, t, l);
        }
    } p;
    // The list is created inside the event, so no other owner in the test could keep it alive and
    // hide a missing share in the sender.
    auto event = std::make_unique<EventVariant>(
        MessageEvent{1, 0, 0, MessageEvent::List, 0, std::make_shared<list>(list{4, 5, 6}), nullptr});
    p.holder = &event;
    const PatcherEventSender sender(&p, &p, 0);
    // The event no longer exists once the handler has run, so the sender must not touch it after
    // the call.
    sender.sendEvent(*event);
    EXPECT_EQ(p.log, std::vector<std::string>{"list 1 @0 [4 5 6]"});
}

struct OffsetCase {
    double time;
    double now;
    double rate;
    Index block;
    SampleIndex expected;
};

TEST(SampleOffset, RoundsHalvesAwayFromZeroAndClampsToTheBlock)
{
    // The offset is (time - now) * rate / 1000, rounded and then limited to 0 .. block - 1. For
    // 100.25 at 2000 Hz that is 0.25 * 2 = 0.5, which becomes 1. The halves 0.5 and 2.5 give 1 and
    // 3, where rounding to even would give 0 and 2. NaN and the infinities need handling before
    // the conversion to an integer, which C++ leaves undefined for them.
    const OffsetCase cases[] = {
        {0, 0, 48000, 480, 0},
        {1, 0, 48000, 480, 48},
        {0.4, 0, 1000, 64, 0},
        {0.5, 0, 1000, 64, 1},                   // exactly half: away from zero
        {1.5, 0, 1000, 64, 2},
        {2.5, 0, 1000, 64, 3},
        {2.4999, 0, 1000, 64, 2},
        {100.25, 100, 2000, 64, 1},   // 0.5 samples after a non-zero start
        {9.999, 0, 48000, 480, 479},  // 479.95 rounds to 480, past the end: last sample
        {10, 0, 48000, 480, 479},     // exactly the block end
        {1e9, 0, 48000, 480, 479},    // far past
        {-0.5, 0, 1000, 64, 0},       // half before the start rounds to -1: first sample
        {-0.4, 0, 1000, 64, 0},       // rounds to -0
        {5, 20, 48000, 480, 0},       // late event
        {3, 0, 1000, 0, 0},           // no block yet
        {std::numeric_limits<double>::quiet_NaN(), 0, 1000, 64, 0},
        {std::numeric_limits<double>::infinity(), 0, 1000, 64, 63},
        {-std::numeric_limits<double>::infinity(), 0, 1000, 64, 0},
    };
    for (const OffsetCase& c : cases)
        EXPECT_EQ(toSampleOffset(c.time, c.now, c.rate, c.block), c.expected)
            << "time " << c.time << " now " << c.now << " rate " << c.rate << " block " << c.block;
}

} // namespace
} // namespace PRT::test
