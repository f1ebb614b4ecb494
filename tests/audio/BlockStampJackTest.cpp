// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's block stamps against a real JACK server on its dummy backend,
// at several periods: a signal played into the stream must be placed, by the
// stamp of the block it arrives in, at the time the server played it, also
// right after the server lost time.
#include "CaptureErrors.h"
#include "audio/AudioCapturePortAudio.h"
#include "stamp/BlockStamper.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::JackClientLock;
using testsupport::JackServer;

namespace {

const std::wstring jackLabel = L"JACK Audio Connection Kit: system";
const std::string inputPort = "Ritmolino:in_0";
constexpr int kRate = 44100;

// Filled on the audio thread only: each block's first non-zero sample (or
// -1) and its stamp.
struct Stamped {
    static constexpr size_t capacity = 4000;
    std::array<uint32_t, capacity> stamps{};
    std::array<int, capacity> firstSound{};
    std::atomic<size_t> blocks{0};
};
Stamped* stamped = nullptr;

int stampBlock(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
               PaStreamCallbackFlags flags, void* user)
{
    Stamped& s = *stamped;
    const uint32_t stamp = static_cast<AudioCapturePortAudio*>(user)->stampBlock(time, flags);
    const size_t at = s.blocks.load(std::memory_order_relaxed);
    if (at >= Stamped::capacity)
        return paContinue;
    const auto* samples = static_cast<const float*>(input);
    const auto* sound = std::find_if(samples, samples + frames, [](float x) { return x != 0.0f; });
    s.firstSound[at] = sound == samples + frames ? -1 : int(sound - samples);
    s.stamps[at] = stamp;
    s.blocks.store(at + 1, std::memory_order_release);
    return paContinue;
}

double monotonicMs(std::chrono::steady_clock::time_point t)
{
    const double ms = std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
    return std::fmod(ms, 4294967296.0);
}

// The capture of one test, on a server at the test's period: opened, its
// stamps recorded, and a click played into it placed by them.
class BlockStampJack : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        period = GetParam();
        jack.emplace(kRate, period);
        ASSERT_TRUE(jack->start()) << jack->error();
        recordErrors(capture, shown);
        {
            JackClientLock lock("Ritmolino");
            ASSERT_EQ(capture.initialise(), 0);
        }
        stamped = &record;
        capture.blockCallback = &stampBlock;
        capture.selectDevice(capture.devices.at(jackLabel));
        ASSERT_TRUE(player.open()) << player.error();
        wxEvtHandler* const noWindow = nullptr;
        ASSERT_EQ(capture.open(noWindow, kRate, 1024), 0);
        ASSERT_TRUE(jack->waitForPort(inputPort, 20s));
        std::this_thread::sleep_for(1500ms); // past the stamper's first window
    }

    void TearDown() override
    {
        EXPECT_EQ(capture.close(), 0);
        EXPECT_TRUE(shown.empty());
        {
            JackClientLock lock("Ritmolino");
            capture.terminate();
        }
        stamped = nullptr;
    }

    // Plays a click and returns how far from the time it played its first
    // sample is placed by the stamp of the block it arrived in; nothing when
    // the server lost time while it played.
    std::optional<double> clickMiss()
    {
        const size_t from = record.blocks.load(std::memory_order_acquire);
        const unsigned xrunsBefore = player.xruns();
        const std::vector<float> click(64, 0.5f);
        EXPECT_TRUE(player.play(click, inputPort)) << player.error();
        std::this_thread::sleep_for(300ms);
        if (player.xruns() != xrunsBefore)
            return std::nullopt;
        const size_t blocks = record.blocks.load(std::memory_order_acquire);
        size_t b = from;
        while (b < blocks && record.firstSound[b] < 0)
            ++b;
        if (b == blocks) {
            ADD_FAILURE() << "the click never arrived";
            return std::nullopt;
        }
        const double placedMs = double(record.stamps[b]) - 1000.0 * (1024 - record.firstSound[b]) / kRate;
        double miss = placedMs - monotonicMs(player.startedAt());
        if (miss > 2147483648.0)
            miss -= 4294967296.0;
        return miss;
    }

    static double median(std::vector<double> misses)
    {
        std::sort(misses.begin(), misses.end());
        return misses[misses.size() / 2];
    }

    int period = 0;
    std::optional<JackServer> jack;
    AudioCapturePortAudio capture;
    std::vector<ShownError> shown;
    Stamped record;
    testsupport::JackPlayer player;
};

// The stamp truncates to the millisecond (up to 1 ms early); the player notes
// the time a little after its cycle began (late).
constexpr double kEarliestMs = -2.5;
constexpr double kLatestMs = 1.5;
// After a stall the fault is a placement that still holds the time the server
// lost: early by most of the stall, over 100 ms at every period here. Looser
// than kEarliestMs because a busy machine can run the player's cycle some
// milliseconds late, which reads as an early placement.
constexpr double kEarliestAfterStallMs = -25.0;

} // namespace

// The first played sample, placed by its block's stamp less the frames after
// it, must fall on the cycle the player wrote it in (its frame 0), within the
// clock's millisecond and the player's own scheduling. Arrival stamps miss by
// up to two periods.
TEST_P(BlockStampJack, PlacesPlayedAudioAtTheTimeTheServerPlayedItAtEveryPeriod)
{
    std::vector<double> misses;
    for (int take = 0; take < 6 && misses.size() < 3; ++take) {
        const std::optional<double> miss = clickMiss();
        if (!miss)
            continue; // the server lost time: nothing to judge
        misses.push_back(*miss);
        std::printf("period %d: click placed %.2f ms from when it played; measured input latency %.2f ms\n", period,
                    *miss, capture.inputLatencyMs());
    }
    ASSERT_FALSE(misses.empty()) << "every take had an xrun";
    EXPECT_GE(median(misses), kEarliestMs);
    EXPECT_LE(median(misses), kLatestMs);
}

// A server that stalls loses the time of the stall: its sample count falls
// behind the clock for good. The next blocks must be placed anew at once, not
// after the stamper's window has forgotten the earlier placement, whichever
// cycle of a gathered block the server's xrun fell in. Each take stalls the
// server for 200 ms (four periods at 2048 frames) and plays a click 300 ms
// later, well within the window.
TEST_P(BlockStampJack, PlacesAudioRightSoonAfterTheServerLostTime)
{
    std::vector<double> misses;
    for (int take = 0; take < 8 && misses.size() < 4; ++take) {
        const unsigned xrunsBefore = player.xruns();
        jack->freeze();
        std::this_thread::sleep_for(200ms);
        jack->thaw();
        std::this_thread::sleep_for(300ms);
        if (player.xruns() == xrunsBefore)
            continue; // the stall did not cost the server any time
        const std::optional<double> miss = clickMiss();
        if (!miss)
            continue;
        misses.push_back(*miss);
        std::printf("period %d: after a stall, click placed %.2f ms from when it played\n", period, *miss);
    }
    ASSERT_FALSE(misses.empty()) << "no stall cost the server time, or every click had an xrun";
    // Every take, not the median: a single stale placement is the fault.
    EXPECT_GE(*std::min_element(misses.begin(), misses.end()), kEarliestAfterStallMs);
    EXPECT_LE(*std::max_element(misses.begin(), misses.end()), kLatestMs);
}

// What feeds the port decides where its blocks lie. PortAudio connects the
// server's capture port, whose audio was recorded before the cycle that
// brings it (here by exactly a period, the dummy interface's capture
// latency): its blocks end as they arrive. A client playing into the port
// beside it is heard over the cycle, so its blocks end a period after they
// arrive. The capture follows the routing as the program's watchdog polls it.
TEST_P(BlockStampJack, PlacesBlocksByWhatFeedsThePort)
{
    const double periodMs = 1000.0 * period / kRate;
    const auto latencyAfterRouting = [&] {
        std::this_thread::sleep_for(300ms);
        capture.streamLost(); // the watchdog's poll, which also reads the routing
        std::this_thread::sleep_for(100ms + std::chrono::milliseconds(int(BlockStamper::kWindow * 1024 * 1000 / kRate)));
        capture.streamLost();
        return capture.inputLatencyMs();
    };
    const double captureOnly = latencyAfterRouting();
    double withClient = NAN;
    std::thread playing([&] { EXPECT_TRUE(player.play(std::vector<float>(size_t(kRate * 3), 0.0f), inputPort)); });
    std::this_thread::sleep_for(200ms);
    withClient = latencyAfterRouting();
    playing.join();
    const double captureAgain = latencyAfterRouting();
    std::printf("period %d: input latency fed by the capture port %.2f ms, with a client %.2f ms, capture port "
                "again %.2f ms\n",
                period, captureOnly, withClient, captureAgain);
    if (player.xruns() > 0)
        GTEST_SKIP() << "the server lost time: placements are not comparable";
    EXPECT_NEAR(captureOnly, 0.0, 1.5);
    EXPECT_NEAR(withClient, -periodMs, 1.5);
    EXPECT_NEAR(captureAgain, 0.0, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Periods, BlockStampJack, ::testing::Values(256, 1024, 2048));
