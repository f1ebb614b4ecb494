// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's block stamps against a real JACK server on its dummy backend,
// at several periods: a signal played into the stream must be placed, by the
// stamp of the block it arrives in, at the time the server played it.
#include "CaptureErrors.h"
#include "audio/AudioCapturePortAudio.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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

class BlockStampJack : public ::testing::TestWithParam<int> {};

} // namespace

// The first played sample, placed by its block's stamp less the frames after
// it, must fall on the cycle the player wrote it in (its frame 0), within the
// clock's millisecond and the player's own scheduling. Arrival stamps miss by
// up to two periods.
TEST_P(BlockStampJack, PlacesPlayedAudioAtTheTimeTheServerPlayedItAtEveryPeriod)
{
    const int period = GetParam();
    JackServer jack(kRate, period);
    ASSERT_TRUE(jack.start()) << jack.error();
    AudioCapturePortAudio capture;
    std::vector<ShownError> shown;
    recordErrors(capture, shown);
    {
        JackClientLock lock("Ritmolino");
        ASSERT_EQ(capture.initialise(), 0);
    }
    Stamped record;
    stamped = &record;
    capture.blockCallback = &stampBlock;
    capture.selectDevice(capture.devices.at(jackLabel));
    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    wxEvtHandler* const noWindow = nullptr;

    ASSERT_EQ(capture.open(noWindow, kRate, 1024), 0);
    ASSERT_TRUE(jack.waitForPort(inputPort, 20s));
    std::this_thread::sleep_for(1500ms); // past the stamper's first window
    std::vector<double> misses;
    for (int take = 0; take < 6 && misses.size() < 3; ++take) {
        const size_t from = record.blocks.load(std::memory_order_acquire);
        const unsigned xrunsBefore = player.xruns();
        const std::vector<float> click(64, 0.5f);
        ASSERT_TRUE(player.play(click, inputPort)) << player.error();
        std::this_thread::sleep_for(300ms);
        if (player.xruns() != xrunsBefore)
            continue; // the server lost time: nothing to judge
        const size_t blocks = record.blocks.load(std::memory_order_acquire);
        size_t b = from;
        while (b < blocks && record.firstSound[b] < 0)
            ++b;
        ASSERT_LT(b, blocks) << "the click never arrived";
        const double placedMs = double(record.stamps[b]) - 1000.0 * (1024 - record.firstSound[b]) / kRate;
        double miss = placedMs - monotonicMs(player.startedAt());
        if (miss > 2147483648.0)
            miss -= 4294967296.0;
        misses.push_back(miss);
        std::printf("period %d: click placed %.2f ms from when it played; measured input latency %.2f ms\n", period,
                    miss, capture.inputLatencyMs());
    }
    EXPECT_EQ(capture.close(), 0);
    ASSERT_FALSE(misses.empty()) << "every take had an xrun";
    std::sort(misses.begin(), misses.end());
    const double median = misses[misses.size() / 2];
    // The stamp truncates to the millisecond (up to 1 ms early); the player
    // notes the time a little after its cycle began (late).
    EXPECT_GE(median, -2.5);
    EXPECT_LE(median, 1.5);
    EXPECT_TRUE(shown.empty());
    {
        JackClientLock lock("Ritmolino");
        capture.terminate();
    }
    stamped = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Periods, BlockStampJack, ::testing::Values(256, 1024, 2048));
