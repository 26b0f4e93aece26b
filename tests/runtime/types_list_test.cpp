/*
 * Exercises the list type through what a caller can observe: its values, size, allocated slots and
 * whether it has a buffer. The helpers build a list by pushing and read it back as a std::vector,
 * so a test compares whole contents in one step. Two capacity rules explain the expected numbers:
 * push fills a buffer completely before eight slots are added, while assignment grows a buffer to
 * the next multiple of eight above the value count. The later tests cover access outside the list,
 * which yields zero and prints a warning once per code body number.
 */
#include "PRT_List.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using List = PRT::listbase<double, 0>;

// Builds by push, so the buffer follows the push rule: 8 values fit in 8 slots here, while
// assigning the same 8 values to an empty list gives 16.
List make(std::initializer_list<double> values)
{
    List l;
    for (double v : values)
        l.push(v);
    return l;
}

// Reads indices below size(), so it neither sets the out-of-range latch nor prints while a test
// captures stdout.
std::vector<double> values(const List& l)
{
    std::vector<double> out;
    for (std::uint64_t i = 0; i < l.size(); ++i)
        out.push_back(l[i]);
    return out;
}

// Counts up in steps of one: iota(3) is 1, 2, 3 and iota(2, 50) is 50, 51. A count of 0 gives an
// empty vector.
std::vector<double> iota(int n, double from = 1)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        out.push_back(from + i);
    return out;
}

TEST(TypesList, PushGrowsInStepsOfEightAndKeepsValues)
{
    struct Case {
        int pushes;
        std::uint64_t allocated;
    };
    // The cases sit on both sides of a growth step: the 8th push fills the first buffer, the 9th
    // needs eight more slots and gives 16, and 100 pushes end at 13 * 8 = 104. Without a push
    // there is no buffer.
    const Case cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}, {100, 104}};
    for (const Case& c : cases) {
        SCOPED_TRACE("pushes " + std::to_string(c.pushes));
        List l;
        for (int i = 0; i < c.pushes; ++i)
            l.push(1.0 + i);
        EXPECT_EQ(l.allocated(), c.allocated);
        EXPECT_EQ(l.hasBuffer(), c.pushes > 0);
        EXPECT_EQ(values(l), iota(c.pushes));
    }
}

TEST(TypesList, UnsignedListPushes)
{
    PRT::listbase<unsigned long long, 0> l;
    // These values need all 64 bits. Just below 2^64 neighbouring doubles are 2048 apart, so
    // element 8, whose last byte is 0xF0 + 8 = 0xF8, would not survive a detour through double.
    for (unsigned long long i = 0; i < 9; ++i)
        l.push(0xFFFFFFFFFFFFFFF0ull + i);
    EXPECT_EQ(l.size(), 9u);
    EXPECT_EQ(l.allocated(), 16u);
    EXPECT_EQ(l[8], 0xFFFFFFFFFFFFFFF8ull);
}

TEST(TypesList, AssignmentFollowsTheCapacityRule)
{
    struct Case {
        const char* what;
        std::vector<double> destination;
        std::vector<double> source;
        std::uint64_t allocated;
    };
    // A buffer that grows for n values gets (n / 8 + 1) * 8 slots: 3 gives 8, 8 gives 16 and 17
    // gives 24. The two cases with a shorter source keep the slots that the destination got from
    // its pushes.
    const Case cases[] = {
        {"8 values into empty", {}, iota(8), 16},
        {"3 values into empty", {}, iota(3), 8},
        {"empty into 3 values keeps the buffer", iota(3), {}, 8},
        {"shorter into longer keeps the larger buffer", iota(20), iota(2, 50), 24},
        {"longer into shorter grows", iota(2), iota(17), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List dst;
        for (double v : c.destination)
            dst.push(v);
        List src;
        for (double v : c.source)
            src.push(v);
        dst = src;
        EXPECT_EQ(dst.allocated(), c.allocated);
        EXPECT_EQ(values(dst), c.source);
        EXPECT_EQ(values(src), c.source) << "source must not change";
    }
}

TEST(TypesList, SelfAssignmentKeepsEverything)
{
    List l = make({1, 2, 3});
    List& alias = l;
    // Source and destination are one object here, so the values must not be cleared or released
    // before they are read.
    l = alias;
    EXPECT_EQ(values(l), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(l.allocated(), 8u);
}

TEST(TypesList, PreallocatedListsAssignToPlainLists)
{
    PRT::listbase<double, 3> three{1, 2, 3};
    List plain;
    plain = three;
    EXPECT_EQ(values(plain), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(plain.allocated(), 8u);

    // Values past the inline slots live in the overflow buffer and must come across too.
    PRT::listbase<double, 2> two{1, 2};
    // Two inline slots plus nine pushes make 11 values. The plain list has 8 slots from the first
    // assignment, so it must grow to (11 / 8 + 1) * 8 = 16.
    for (double v : {3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0})
        two.push(v);
    plain = two;
    EXPECT_EQ(values(plain), iota(11));
    EXPECT_EQ(plain.allocated(), 16u);

    PRT::listbase<double, 1> one{42};
    plain = one;
    EXPECT_EQ(values(plain), (std::vector<double>{42}));
    EXPECT_EQ(plain.allocated(), 16u) << "buffer never shrinks";
}

TEST(TypesList, CopiesOwnTheirBufferAndLength)
{
    List original = make({1, 2, 3});
    List copy(original);
    EXPECT_EQ(copy.allocated(), 8u);
    copy.length = 12; // acts on the copy only
    copy[0] = 9;
    EXPECT_EQ(copy.size(), 12u);
    // Length 12 exceeds the 8 slots of the copy, so its buffer grows to 16 while the original
    // stays at 8.
    EXPECT_EQ(copy.allocated(), 16u);
    EXPECT_EQ(values(original), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(original.allocated(), 8u);

    List empty;
    List emptyCopy(empty);
    EXPECT_FALSE(emptyCopy.hasBuffer());
}

TEST(TypesList, LengthPropertyGrowsAndShowsZerosPastOldValues)
{
    List l = make({1, 2, 3, 4, 5});
    l.splice(0, 3); // leaves 4, 5 and stale slots behind them
    // Length 4 fits the 8 slots already there, so indices 2 and 3 fall on slots that held earlier
    // values. They must read as 0, not as what was left in them.
    l.length = 4;
    EXPECT_EQ(values(l), (std::vector<double>{4, 5, 0, 0}));
    // Length 20 does not fit in 8 slots. The buffer grows to (20 / 8 + 1) * 8 = 24 and the old
    // values have to move along.
    l.length = 20;
    EXPECT_EQ(l.allocated(), 24u);
    EXPECT_EQ(l[1], 5);
    EXPECT_EQ(l[19], 0);
}

TEST(TypesList, SpliceTakesValuesOffTheFront)
{
    struct Case {
        std::vector<double> list;
        std::uint64_t count;
        std::vector<double> taken;
        std::vector<double> rest;
        bool takenHasBuffer;
    };
    // A count beyond the end is cut to what is there: 5 from 3 values takes 3. Taking nothing, by
    // count 0 or from an empty list, returns a list without a buffer.
    const Case cases[] = {
        {{1, 2, 3}, 5, {1, 2, 3}, {}, true},
        {{1, 2, 3}, 3, {1, 2, 3}, {}, true},
        {{1, 2, 3}, 0, {}, {1, 2, 3}, false},
        {{1, 2, 3, 4, 5, 6, 7}, 3, {1, 2, 3}, {4, 5, 6, 7}, true},
        {{}, 3, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.list) + " count " + std::to_string(c.count));
        List l;
        for (double v : c.list)
            l.push(v);
        const std::uint64_t allocatedBefore = l.allocated();
        List taken = l.splice(0, c.count);
        EXPECT_EQ(values(taken), c.taken);
        EXPECT_EQ(taken.hasBuffer(), c.takenHasBuffer);
        EXPECT_EQ(values(l), c.rest);
        EXPECT_EQ(l.allocated(), allocatedBefore) << "the list keeps its buffer";
    }
}

TEST(TypesList, SpliceFromAnInnerStart)
{
    List l = make({1, 2, 3, 4, 5});
    EXPECT_EQ(values(l.splice(1, 2)), (std::vector<double>{2, 3}));
    EXPECT_EQ(values(l), (std::vector<double>{1, 4, 5}));
    // Start 7 lies past the 3 remaining values, so nothing is taken and the list stays as it is.
    EXPECT_TRUE(values(l.splice(7, 2)).empty());
    EXPECT_EQ(values(l), (std::vector<double>{1, 4, 5}));
}

TEST(TypesList, ConcatLeavesOperandsAlone)
{
    List empty1, empty2;
    List none = empty1.concat(empty2);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.hasBuffer());

    List a = make({1, 2, 3, 4, 5});
    List b = make({6, 7, 8, 9, 10, 11});
    // The result is sized for both operands together: 5 + 6 = 11 values give 16 slots.
    List ab = a.concat(b);
    EXPECT_EQ(values(ab), iota(11));
    EXPECT_EQ(ab.allocated(), 16u);
    EXPECT_EQ(values(a), iota(5));
    EXPECT_EQ(values(b), iota(6, 6));

    List onlyB = empty1.concat(b);
    EXPECT_EQ(values(onlyB), iota(6, 6));
    EXPECT_EQ(onlyB.allocated(), 8u);
}

TEST(TypesList, ShiftRemovesTheFirstValue)
{
    List l = make({1, 2, 3});
    EXPECT_EQ(l.shift<200>(), 1);
    EXPECT_EQ(values(l), (std::vector<double>{2, 3}));
    EXPECT_EQ(l.allocated(), 8u);
}

// Each code body owns a latch; a fresh body number gives a fresh latch for the test.
TEST(TypesList, OutOfRangeReadYieldsZeroAndWarnsOncePerBody)
{
    const List l = make({1, 2, 3});
    ::testing::internal::CaptureStdout();
    // Both indices are invalid, 3 being the first one past the end. The first read prints and sets
    // the latch of body 201; the second finds it set and stays silent, so one line is captured.
    const double first = l.operator[]<201>(5);
    const double second = l.operator[]<201>(3);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(out, "list index out of range\n");
    EXPECT_TRUE(PRT::PlatformOf<201>::s_ErrorReportingInfo);

    // Another body still reports its own first warning.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(l.operator[]<202>(9), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "list index out of range\n");
}

TEST(TypesList, PatchAndProcessorBodiesHaveSeparateLatches)
{
    // Different addresses mean different latches, so a warning from one body cannot silence
    // another.
    ASSERT_NE(&PRT::PlatformOf<PRT_CODE_BODY_PATCH>::s_ErrorReportingInfo,
              &PRT::PlatformOf<PRT_CODE_BODY_PROCESSOR>::s_ErrorReportingInfo);
    ASSERT_NE(&PRT::PlatformOf<PRT_CODE_BODY_PATCH>::s_ErrorReportingInfo,
              &PRT::PlatformOf<PRT_CODE_BODY_RUNTIME>::s_ErrorReportingInfo);
    // Code of this test binary is compiled as part of the runtime body.
    EXPECT_EQ(&PRT::Platform::s_ErrorReportingInfo, &PRT::PlatformOf<PRT_CODE_BODY_RUNTIME>::s_ErrorReportingInfo);

    // This latch lasts for the whole process and an earlier test may have set it. Reading it
    // before the capture makes the expected output right in either case.
    const bool alreadyWarned = PRT::Platform::s_ErrorReportingInfo;
    const List l;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(l[0], 0); // default body
    EXPECT_EQ(l[1], 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), alreadyWarned ? "" : "list index out of range\n");
    EXPECT_TRUE(PRT::Platform::s_ErrorReportingInfo);
}

TEST(TypesList, ShiftWarningSharesTheLatch)
{
    List l;
    ::testing::internal::CaptureStdout();
    // The shift warns and sets the latch of body 203. The index read and the second shift then
    // return 0 in silence, because one latch covers both kinds of message.
    EXPECT_EQ(l.shift<203>(), 0);
    EXPECT_EQ(l.size(), 0u);
    EXPECT_EQ(l.operator[]<203>(0), 0);
    EXPECT_EQ(l.shift<203>(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "cannot shift out of empty list\n");
}

TEST(TypesList, OutOfRangeWriteNeverTouchesTheBuffer)
{
    List l = make({1, 2, 3});
    ::testing::internal::CaptureStdout();
    l.operator[]<204>(8) = 77; // slot 8 is past the 8-slot buffer
    // Index 3 is past the size but inside the 8 slots. It must read 0, not the 77 just written
    // through an invalid index.
    EXPECT_EQ(l.operator[]<204>(3), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(values(l), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(l.allocated(), 8u);
}

TEST(TypesList, ArrayOfTwoListsKeepsASpare)
{
    PRT::array<List, 2> pair;
    pair[0].push(1);
    pair[1].push(2);
    pair[5].push(3); // past the end: lands in the spare
    EXPECT_EQ(values(pair[0]), (std::vector<double>{1}));
    EXPECT_EQ(values(pair[1]), (std::vector<double>{2}));
    // Copying the array copies the lists with their buffers, so the push below gives copy[0] two
    // values while pair[0] keeps one.
    PRT::array<List, 2> copy = pair;
    copy[0].push(4);
    EXPECT_EQ(pair[0].size(), 1u);
    EXPECT_EQ(copy[0].size(), 2u);
}

} // namespace
