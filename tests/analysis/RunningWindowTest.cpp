// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/RunningWindow.h"

#include <gtest/gtest.h>

// Pushes known values into a RunningWindow and compares its sum, mean and extremes with
// hand-worked results. Each test builds its own window, so no state carries over.
TEST(RunningWindow, StartsEmptyAndAveragesOverItsWholeLength)
{
    RunningWindow w(4);
    EXPECT_EQ(w.mean(), 0.0f);
    EXPECT_EQ(w.min, 0.0f);
    EXPECT_EQ(w.max, 0.0f);
    w.push(2.0f);
    EXPECT_FLOAT_EQ(w.mean(), 0.5f); // the zero slots count until the window is full
    for (float v : {4.0f, 6.0f, 8.0f, 10.0f})
        w.push(v);
    EXPECT_FLOAT_EQ(w.sum, 28.0f); // the 2 has left after length + 1 pushes
    EXPECT_EQ(w.min, 4.0f);
    EXPECT_EQ(w.max, 10.0f);
    EXPECT_EQ(w.last, 10.0f);
}

TEST(RunningWindow, MaximumNeverFallsBelowZero)
{
    RunningWindow w(3);
    for (float v : {-1.0f, -3.0f, -2.0f})
        w.push(v);
    // Three pushes fill all three slots, yet the maximum reads 0 although the largest value pushed
    // is -1.
    EXPECT_EQ(w.max, 0.0f);
    EXPECT_EQ(w.min, -3.0f);
}

TEST(RunningWindow, LengthOneFollowsTheLastValue)
{
    RunningWindow w(1);
    w.push(0.75f);
    EXPECT_EQ(w.mean(), 0.75f);
    EXPECT_EQ(w.min, 0.75f);
    EXPECT_EQ(w.max, 0.75f);
}

TEST(RunningWindow, RunningSumOfAConstantStaysPut)
{
    RunningWindow w(21);
    for (int i = 0; i < 10000; ++i)
        w.push(0.1f);
    // The pushes go round the 21 slots about 476 times, so rounding error piling up per push would
    // show against 2.1.
    EXPECT_NEAR(w.sum, 21 * 0.1f, 1e-5f);
}
