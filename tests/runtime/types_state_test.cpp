/*
 * Tests the patcher state, which maps names to values of different kinds and to nested states,
 * along with the copying of presets and a dummy that stores nothing. A name keeps the first value
 * added under it, and a getter works only for the kind that was stored. Lookups on a non-const
 * state create what is missing, while const lookups throw. Owning kinds pass to the state on add,
 * even when the name is taken, so several tests follow who has to release the memory.
 */
#include "PRT_PatcherState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using PRT::PatcherState;
using PRT::ValueHolder;

// Turns an exception into its message, so a test can tell a missing key from a wrong kind. The
// texts compared below are worded as in libc++; other standard libraries word them differently.
// Exceptions not derived from std::exception pass through.
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(TypesState, FirstValueUnderANameWins)
{
    PatcherState s;
    EXPECT_TRUE(s.isEmpty());
    s.add("x", 1.5);
    // Later adds under a known name are ignored even when the kind differs, so x stays the double
    // 1.5 and n the unsigned 3.
    s.add("x", 2.5);
    s.add("x", "text");
    s.add("n", std::uint32_t(3));
    s.add("n", 4.0);
    EXPECT_EQ(s.getDouble("x"), 1.5);
    EXPECT_EQ(s.getUInt32("n"), 3u);
    EXPECT_FALSE(s.isEmpty());
}

TEST(TypesState, EveryKindReadsBackWithItsOwnGetter)
{
    PatcherState s;
    s.add("f", 0.25f);
    s.add("d", 0.5);
    s.add("i", std::int64_t(-7));
    s.add("u32", std::uint32_t(7));
    // Bit 40 lies outside 32 bits, so narrowing anywhere on the way would turn the value into 0.
    s.add("u64", std::uint64_t(1) << 40);
    s.add("b", true);
    s.add("t", "prt");
    PRT::list l{1, 2, 3};
    s.add("l", l);
    // The address is made up. The test stores the pointer and compares it, without following it.
    auto target = reinterpret_cast<PRT::PatcherEventTarget*>(0x1234);
    s.add("target", target);

    EXPECT_EQ(s.getFloat("f"), 0.25f);
    EXPECT_EQ(s.getDouble("d"), 0.5);
    EXPECT_EQ(s.getInt("i"), -7);
    EXPECT_EQ(s.getUInt32("u32"), 7u);
    EXPECT_EQ(s.getUInt64("u64"), std::uint64_t(1) << 40);
    EXPECT_TRUE(s.getBool("b"));
    EXPECT_STREQ(s.getString("t"), "prt");
    EXPECT_EQ(s.getEventTarget("target"), target);
    PRT::list back = s.getList("l");
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(back.allocated(), 8u);

    // Kinds are strict: a double is not a float.
    EXPECT_EQ(errorOf([&] { s.getFloat("d"); }), "bad_variant_access");
    EXPECT_THROW(s.getInt("u64"), std::bad_variant_access);
}

TEST(TypesState, GetterOfAMissingNameFailsAndLeavesTheNameBehind)
{
    PatcherState s;
    // The getter inserts an empty holder under the name before the access throws, which is why the
    // state is no longer empty afterwards.
    EXPECT_EQ(errorOf([&] { s.getDouble("missing"); }), "bad_variant_access");
    EXPECT_TRUE(s.containsValue("missing"));
    EXPECT_FALSE(s.isEmpty());
    // The empty holder still lets a later add through.
    s.add("missing", 2.0);
    EXPECT_EQ(errorOf([&] { s.getDouble("missing"); }), "bad_variant_access") << "first entry (empty) wins";
}

TEST(TypesState, SubStatesReplaceOtherKindsAndStayTheSame)
{
    PatcherState s;
    s.add("p", 3.0);
    // The non-const lookup replaces the double with a new, empty sub-state. Later lookups return
    // the same object, so the reference stays usable.
    PatcherState& p = s.getSubState("p");
    EXPECT_TRUE(p.isEmpty());
    p.add("value", 1.0);
    EXPECT_EQ(&s.getSubState("p"), &p);
    const PatcherState& cs = s;
    EXPECT_EQ(&cs.getSubState("p"), &p);
    // A const lookup cannot insert, so an unknown name throws from the map. The name d below
    // exists with another kind and throws from the variant instead.
    EXPECT_EQ(errorOf([&] { cs.getSubState("q"); }), "unordered_map::at: key not found");
    EXPECT_FALSE(s.containsValue("q")) << "const lookups create nothing";
    s.add("d", 1.0);
    EXPECT_EQ(errorOf([&] { cs.getSubState("d"); }), "bad_variant_access");
}

TEST(TypesState, IndexedSubStatesNeedNotBeConsecutive)
{
    PatcherState s;
    // Creates entry 5 without filling 0 to 4, so a const lookup of index 4 still throws.
    PatcherState& five = s.getSubStateAt("vpab", 5);
    five.add("value", 5.0);
    const PatcherState& cs = s;
    EXPECT_EQ(&cs.getSubStateAt("vpab", 5), &five);
    EXPECT_EQ(errorOf([&] { cs.getSubStateAt("vpab", 4); }), "unordered_map::at: key not found");
    // Here the name itself is missing. The text is the same as for a missing index, since both
    // lookups end in unordered_map::at.
    EXPECT_EQ(errorOf([&] { cs.getSubStateAt("nothing", 0); }), "unordered_map::at: key not found");
    s.add("d", 1.0);
    EXPECT_EQ(errorOf([&] { cs.getSubStateAt("d", 0); }), "bad_variant_access");

    // A name holding another kind becomes a fresh list.
    PatcherState& again = s.getSubStateAt("d", 0);
    EXPECT_TRUE(again.isEmpty());
    EXPECT_EQ(&s.getSubStateAt("d", 0), &again);
}

TEST(TypesState, SignalIsHandedOverOnce)
{
    PatcherState s;
    // The state takes over this block, and whoever fetches it with getSignal must free it. Release
    // goes through free, so the block has to come from malloc, not from new[].
    auto* signal = static_cast<double*>(std::malloc(4 * sizeof(double)));
    s.add("sig", signal);
    double* out = s.getSignal("sig");
    EXPECT_EQ(out, signal);
    // The first call gave the block away and left null behind, so the block has one owner at a
    // time.
    EXPECT_EQ(s.getSignal("sig"), nullptr);
    std::free(out);

    // A refused signal is freed at once (the sanitizer build checks for the leak).
    s.add("sig2", static_cast<double*>(std::malloc(8)));
    s.add("sig2", static_cast<double*>(std::malloc(8)));
}

// Counts destructions in an int owned by the test, which makes the moment of release visible. That
// int must outlive the objects.
struct Tracked : PRT::ExternalBase {
    explicit Tracked(int* d) : destroyed(d) {}
    ~Tracked() override { ++*destroyed; }
    int* destroyed;
};

TEST(TypesState, OwningKindsTakeOverAndEmptyTheCaller)
{
    int destroyed = 0;
    {
        PatcherState s;
        PRT::HolderPtr<PRT::ExternalBase> ext(new Tracked(&destroyed));
        s.add("ext", ext);
        EXPECT_EQ(ext, nullptr);
        PRT::HolderPtr<PRT::ExternalBase> refused(new Tracked(&destroyed));
        // The name is taken, so the second object is destroyed during add: the count is 1 while
        // the first object still lives in the state.
        s.add("ext", refused);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(destroyed, 1) << "a refused object is released at once";
        auto taken = s.getExternalPtr("ext");
        EXPECT_NE(taken, nullptr);
        EXPECT_EQ(s.getExternalPtr("ext"), nullptr);
        // Fetching the external left null in the state, so this reset releases its last owner and
        // the count reaches 2 before the state goes out of scope.
        taken.reset();
        EXPECT_EQ(destroyed, 2);

        PRT::DataRef ref;
        ref.type = PRT::DataType{PRT::DataType::Float64AudioBuffer, 1, 44100};
        PRT::Float64Buffer(&ref).setSize(16);
        // Remembers the address to show later that add moves the block instead of copying it.
        char* block = ref.data;
        s.add("ref", ref);
        EXPECT_EQ(ref.data, nullptr);
        EXPECT_FALSE(ref.owned);
        EXPECT_EQ(s.getDataRef("ref").data, block);

        PRT::SerializedBuffer buffer;
        buffer.data = static_cast<char*>(std::malloc(3));
        buffer.size = 3;
        s.add("buf", buffer);
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.size, 0u);
        EXPECT_EQ(s.getBuffer("buf").size, 3u);

        PRT::MultiDataRef multi;
        // Points at the DataRef stored in the state, not at the local one, which has been emptied
        // by now.
        multi.refs.push_back(&s.getDataRef("ref"));
        s.add("multi", multi);
        EXPECT_EQ(multi.size(), 0u);
        EXPECT_EQ(s.getMultiDataRef("multi").size(), 1u);
    }
}

TEST(TypesState, StringHashTakesBytesAsSigned)
{
    struct Case {
        const char* text;
        std::uint32_t hash;
    };
    // The hash starts at 0 and takes h * 65599 + byte modulo 2^32 for each byte, with bytes from
    // 0x80 up counted as negative. So 0xFF is -1 and wraps to 4294967295, 0x80 is -128 and wraps
    // to 4294967168, and "ab" gives 97 * 65599 + 98 = 6363201.
    const Case cases[] = {
        {"", 0u},
        {"\xFF", 4294967295u},
        {"\x80", 4294967168u},
        {"a", 97u},
        {"ab", 97u * 65599u + 98u},
        {"HT-to-PRT", 1536856065u},
        {"positions-to-PRT", 2890167875u},
        {"listin", 1455678595u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PRT::StringHasher::hash32(c.text), c.hash) << c.text;
        // Where size_t has 64 bits, the upper half must stay 0: the hash of 0xFF remains
        // 4294967295 and does not become all ones.
        EXPECT_EQ(PRT::StringHasher()(PRT::String(c.text)), std::size_t(c.hash)) << "widened without sign";
    }

    PatcherState s;
    s.add("\xFF", 1.0);
    EXPECT_TRUE(s.containsValue("\xFF"));
    EXPECT_EQ(s.values().max_load_factor(), 1.0f);
}

TEST(TypesState, StringCapacityIsAPowerOfTwoAboveTheLength)
{
    struct Case {
        std::size_t length;
        std::size_t capacity;
    };
    // The capacity is the smallest power of two greater than the length, and at least 16. Length
    // 15 still fits 16, but length 16 already needs 32.
    const Case cases[] = {{0, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 64}, {100, 128}};
    for (const Case& c : cases) {
        PRT::String s(std::string(c.length, 'x'));
        EXPECT_EQ(s.capacity(), c.capacity) << c.length;
        EXPECT_EQ(s.size(), c.length);
    }
}

TEST(TypesState, CopyPresetKeepsNumbersListsBuffersAndSubStates)
{
    PatcherState src;
    src.add("d", 0.5);
    src.add("f", 0.25f);
    src.add("u32", std::uint32_t(3));
    src.add("u64", std::uint64_t(4));
    src.add("__presetid", "prt");
    src.add("b", true);
    src.add("i", std::int64_t(5));
    src.add("l", PRT::list{1, 2});
    PRT::SerializedBuffer buffer;
    buffer.type = PRT::DataType{PRT::DataType::Float32AudioBuffer, 2, 48000};
    buffer.data = static_cast<char*>(std::malloc(4));
    std::memcpy(buffer.data, "wxyz", 4);
    buffer.size = 4;
    src.add("buf", buffer);
    src.getSubState("Mode").add("value", 1.0);
    // The lookup alone creates this sub-state. It stays empty and must still be copied.
    src.getSubState("empty");
    src.getSubStateAt("vpab", 0).add("value", 10.0);
    src.getSubStateAt("vpab", 1).add("value", 11.0);

    PatcherState dst;
    PRT::copyPreset(src, dst);
    EXPECT_EQ(dst.getDouble("d"), 0.5);
    EXPECT_EQ(dst.getFloat("f"), 0.25f);
    EXPECT_EQ(dst.getUInt32("u32"), 3u);
    EXPECT_EQ(dst.getUInt64("u64"), 4u);
    // The string, the bool and the signed integer are not carried over, so a preset value of those
    // kinds is lost in a copy.
    for (const char* dropped : {"__presetid", "b", "i"})
        EXPECT_FALSE(dst.containsValue(dropped)) << dropped;
    EXPECT_EQ(dst.getList("l")[1], 2);
    const PRT::SerializedBuffer& copied = dst.getBuffer("buf");
    // Different addresses with equal bytes show that the block was duplicated, so the two states
    // do not share memory.
    EXPECT_NE(copied.data, src.getBuffer("buf").data);
    EXPECT_EQ(copied.size, 4u);
    EXPECT_EQ(std::memcmp(copied.data, "wxyz", 4), 0);
    EXPECT_EQ(copied.type, buffer.type);
    EXPECT_EQ(dst.getSubState("Mode").getDouble("value"), 1.0);
    EXPECT_TRUE(dst.containsValue("empty"));
    // This lookup would create a missing entry, so the proof of copying is the value read below: a
    // newly created entry would make getDouble throw.
    PatcherState& e0 = dst.getSubStateAt("vpab", 0);
    PatcherState& e1 = dst.getSubStateAt("vpab", 1);
    EXPECT_EQ(e0.getDouble("value"), 10.0);
    EXPECT_EQ(e1.getDouble("value"), 11.0);
    EXPECT_NE(&e0, &src.getSubStateAt("vpab", 0)) << "entries are copies";

    // Copying into a state that holds a name keeps the destination's value.
    PatcherState held;
    held.add("d", 9.0);
    // The source holds 0.5 under d, but the name is taken in the destination, so 9.0 stays.
    PRT::copyPreset(src, held);
    EXPECT_EQ(held.getDouble("d"), 9.0);
}

TEST(TypesState, CopyPresetFailsOnGapsInAnIndexedList)
{
    PatcherState src;
    src.getSubStateAt("vpab", 0);
    // Entries 0 and 2 leave index 1 open. The copy looks up consecutive indices, so it throws at
    // the gap instead of skipping it.
    src.getSubStateAt("vpab", 2);
    PatcherState dst;
    EXPECT_EQ(errorOf([&] { PRT::copyPreset(src, dst); }), "unordered_map::at: key not found");
}

TEST(TypesState, DummyPresetIsAnOrdinaryStateMarkedDummy)
{
    // Unlike PatcherStateDummy in the next test, this type keeps what is added; isDummy tells it
    // apart from a plain state.
    PRT::DummyPreset dummy;
    PatcherState plain;
    EXPECT_TRUE(dummy.isDummy());
    EXPECT_FALSE(plain.isDummy());
    dummy.add("x", 1.0);
    EXPECT_EQ(dummy.getDouble("x"), 1.0);
}

TEST(TypesState, StateDummyStoresNothing)
{
    PRT::PatcherStateDummy dummy;
    PRT::PatcherStateInterface& s = dummy;
    // The dummy returns itself as its sub-state, so a chain of lookups ends at the same object and
    // creates nothing.
    PRT::PatcherStateInterface& nested = s.getSubState("a").getSubStateAt("b", 3);
    EXPECT_EQ(&nested, &s);
    nested.add("x", 1.0);
    nested.add("t", "text");
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(s.containsValue("x"));
    // Where PatcherState throws for a missing name, the dummy answers with a zero, null or empty
    // value of the requested kind.
    EXPECT_EQ(s.getDouble("x"), 0);
    EXPECT_EQ(s.getFloat("x"), 0);
    EXPECT_EQ(s.getInt("x"), 0);
    EXPECT_FALSE(s.getBool("x"));
    EXPECT_EQ(s.getSignal("x"), nullptr);
    EXPECT_EQ(s.getExternalPtr("x"), nullptr);
    EXPECT_STREQ(s.getString("x"), "");
    EXPECT_EQ(s.getList("x").size(), 0u);
    EXPECT_EQ(s.getBuffer("x").size, 0u);
    EXPECT_EQ(s.getDataRef("x").data, nullptr);

    // Adding a signal hands its memory over, also here (the sanitizer build checks it is released).
    s.add("sig", static_cast<double*>(std::malloc(16)));
}

} // namespace
