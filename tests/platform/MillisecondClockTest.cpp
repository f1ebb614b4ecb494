// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MillisecondClock.h"

#include <gtest/gtest.h>

// Checks that millisecond time wraps modulo 2^32 and that a test clock can stand in for the
// process-wide one.
TEST(MillisecondClock, SimulatedClockWrapsLikeThe32BitTimer)
{
    SimulatedClock clock(0xFFFFFFF0u);
    // The sum is 0x100000010, of which 32 bits keep 0x10.
    clock.advance(0x20);
    EXPECT_EQ(clock.nowMs(), 0x10u);
}

TEST(MillisecondClock, SystemClockCanBeReplacedAndRestored)
{
    SimulatedClock fake(1234);
    setSystemClock(&fake);
    EXPECT_EQ(systemClock().nowMs(), 1234u);
    setSystemClock(nullptr);
    const uint32_t a = systemClock().nowMs();
    const uint32_t b = systemClock().nowMs();
    EXPECT_LE(uint32_t(b - a), 1000u); // monotonic: never steps back
}
