// SPDX-License-Identifier: GPL-3.0-or-later
// The sequence lock under a writer that never stops and readers that check
// every copy they take: a copy mixing two writes (a torn read) breaks the
// value's own invariant. Run under the thread sanitizer too, where the
// ordering of the lock's words is checked as well.

#include "platform/SeqLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Five words that must agree: a torn copy shows as a mismatch.
struct Stamped {
    uint64_t n;
    uint64_t twice;
    uint64_t inverted;
    double half;
    uint32_t low;
};

Stamped stampedOf(uint64_t n)
{
    return {n, 2 * n, ~n, double(n) / 2, uint32_t(n)};
}

bool consistent(const Stamped& s)
{
    return s.twice == 2 * s.n && s.inverted == ~s.n && s.half == double(s.n) / 2 && s.low == uint32_t(s.n);
}

} // namespace

TEST(SeqLock, ReadersNeverSeeAValueMixedFromTwoWritesAndNeverGoBack)
{
    SeqLock<Stamped> lock;
    lock.store(stampedOf(0));
    std::atomic<bool> done{false};
    constexpr uint64_t kWrites = 200000;
    std::thread writer([&] {
        for (uint64_t n = 1; n <= kWrites; ++n)
            lock.store(stampedOf(n));
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0}, backwards{0};
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            uint64_t last = 0;
            while (!done) {
                const Stamped s = lock.load();
                if (!consistent(s))
                    ++torn;
                if (s.n < last)
                    ++backwards;
                last = s.n;
            }
        });
    }
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(lock.load().n, kWrites);
}
