// Vector helpers: a splat puts the very bits of its double into every lane, in the clone the
// loader picks on this processor as in the default one (a splat built as a sum would lose the
// sign of zero, a conversion the payload of a NaN).

#include "dsp/Vectors.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace PRT::patch::test {
namespace {

using prt_test::bits;
using prt_test::fromBits;

// Through memory, as the kernels read their gains.
PRT_VECTOR_CLONES __attribute__((noinline)) void splatIntoLanes(const double* x, double* lanes)
{
    vec::v4d v;
    vec::splat(v, *x);
    vec::store(lanes, v);
}

TEST(Vectors, ASplatCopiesTheBitsOfItsValueIntoEveryLane)
{
    const double values[] = {1.5,
                             -0.0,
                             0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::infinity(),
                             fromBits(0x7ff0'0000'dead'beefULL), // a signalling NaN with a payload
                             fromBits(0xfff8'0000'0000'1234ULL)};
    for (const double x : values) {
        double lanes[4] = {7, 7, 7, 7};
        splatIntoLanes(&x, lanes);
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(bits(lanes[l]), bits(x)) << "value bits " << std::hex << bits(x) << ", lane " << l;
    }
}

} // namespace
} // namespace PRT::patch::test
