// The saturating conversions: every edge of the int32 and float ranges, and the values a plain
// cast leaves undefined (NaN, infinities, values beyond the target's range).
#include "types/saturating_cast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The int32 limits, used as the expected results wherever a conversion saturates.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Conversion truncates toward zero, so 1.9 gives 1, -1.9 gives -1 and both ±0.5 give 0. Anything
// at or past either limit, infinities included, clamps to that limit, and NaN gives 0.
TEST(SaturatingInt32, FromDouble) {
    struct Case {
        double value;
        std::int32_t expected;
    } cases[] = {
        {0.0, 0}, {-0.0, 0}, {1.9, 1}, {-1.9, -1}, {0.5, 0}, {-0.5, 0},
        {2147483646.9, 2147483646}, {2147483647.0, kMax}, {2147483647.5, kMax}, {2147483648.0, kMax},
        {1e300, kMax}, {kInf, kMax},
        {-2147483647.9, -2147483647}, {-2147483648.0, kMin}, {-2147483648.5, kMin}, {-1e300, kMin},
        {-kInf, kMin}, {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::denorm_min(), 0},
    };
    // SCOPED_TRACE tags any failure with the input value, since the loop is shared by every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SaturatingInt32(c.value), c.expected);
    }
}

TEST(SaturatingInt32, FromFloatGoesThroughDouble) {
    // Floats near 2^31 are 128 apart: 2147483520 is the largest below it.
    EXPECT_EQ(SaturatingInt32(2147483520.0f), 2147483520);
    // 2^31 is one past kMax, so it clamps. -2^31 is exactly kMin and converts unchanged.
    EXPECT_EQ(SaturatingInt32(2147483648.0f), kMax);
    EXPECT_EQ(SaturatingInt32(-2147483648.0f), kMin);
    EXPECT_EQ(SaturatingInt32(std::numeric_limits<float>::quiet_NaN()), 0);
}

// Every int64 outside the int32 range clamps to the nearer limit, including both int64 extremes.
TEST(SaturatingInt32, FromInt64) {
    struct Case {
        std::int64_t value;
        std::int32_t expected;
    } cases[] = {
        {0, 0}, {-1, -1}, {kMax, kMax}, {std::int64_t{kMax} + 1, kMax}, {kMin, kMin},
        {std::int64_t{kMin} - 1, kMin}, {std::numeric_limits<std::int64_t>::max(), kMax},
        {std::numeric_limits<std::int64_t>::min(), kMin},
        // The widest difference of two int32 values, as the incident count takes it.
        {std::int64_t{kMax} - kMin, kMax}, {std::int64_t{kMin} - kMax, kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SaturatingInt32(c.value), c.expected);
    }
}

// Finite doubles beyond the float range, even by a factor of 1.0000001, become infinity of the
// same sign rather than the largest float.
TEST(SaturatingFloat, FromDouble) {
    const float largest = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        double value;
        float expected;
    } cases[] = {
        {0.0, 0.0f}, {1.5, 1.5f}, {-1.5, -1.5f}, {largest, largest}, {-double{largest}, -largest},
        {double{largest} * 1.0000001, inf}, {-double{largest} * 1.0000001, -inf}, {1e300, inf},
        {-1e300, -inf}, {kInf, inf}, {-kInf, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SaturatingFloat(c.value), c.expected);
    }
    // NaN must stay NaN. It is checked with isnan because NaN never compares equal, so the table
    // above cannot hold it.
    EXPECT_TRUE(std::isnan(SaturatingFloat(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
