// SPDX-License-Identifier: GPL-3.0-or-later
// What reaches the block callback: full blocks only, and nothing after shut().
#include "audio/BlockRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Calls the relay's static stream callback by hand, as PortAudio would, and looks at what reaches
// the block callback behind it. Most tests use a callback that records its arguments and returns a
// result the test can change. The last one uses a callback that stays inside until released, so
// that shut() meets a call in progress on another thread.
struct Sink {
    std::vector<std::vector<float>> blocks;
    // Kept for comparing addresses only; the samples themselves are copied into blocks.
    std::vector<const void*> inputs;
    std::vector<const PaStreamCallbackTimeInfo*> times;
    std::vector<PaStreamCallbackFlags> flags;
    std::vector<void*> userData;
    int result = paContinue;
};

// The block callback is a plain function and its user data is itself under test, so it finds the
// record through this pointer. The fixture sets it before each test and clears it afterwards.
Sink* sink = nullptr;

int collect(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo* timeInfo,
            PaStreamCallbackFlags statusFlags, void* userData)
{
    const auto* samples = static_cast<const float*>(input);
    sink->blocks.emplace_back(samples, samples + frameCount);
    sink->inputs.push_back(input);
    sink->times.push_back(timeInfo);
    sink->flags.push_back(statusFlags);
    sink->userData.push_back(userData);
    return sink->result;
}

class BlockRelayTest : public ::testing::Test {
protected:
    void SetUp() override { sink = &received; }
    void TearDown() override { sink = nullptr; }
    Sink received;
    // Only its address matters, as a user data value the tests can recognise.
    int owner = 0;
};

} // namespace

TEST_F(BlockRelayTest, FullBlocksPassStraightThroughWithEverythingPortAudioSaid)
{
    BlockRelay relay(&collect, &owner, 4);
    const float block[4] = {0.1f, -0.2f, 0.3f, -0.4f};
    PaStreamCallbackTimeInfo time{};
    EXPECT_EQ(BlockRelay::streamCallback(block, nullptr, 4, &time, paInputOverflow, &relay), paContinue);

    ASSERT_EQ(received.blocks.size(), 1u);
    EXPECT_EQ(received.inputs[0], block);  // PortAudio's own buffer, not a copy
    EXPECT_EQ(received.blocks[0], std::vector<float>(block, block + 4));
    EXPECT_EQ(received.times[0], &time);
    EXPECT_EQ(received.flags[0], paInputOverflow);
    // The relay travels as PortAudio's user data, but the block callback must get the owner's
    // pointer instead.
    EXPECT_EQ(received.userData[0], &owner);
    EXPECT_EQ(relay.calls(), 1u);
}

TEST_F(BlockRelayTest, BlocksOfOtherSizesAreCollectedIntoFullBlocksInOrder)
{
    const std::vector<std::vector<unsigned long>> deliveries{
        {3, 5, 8, 13, 2, 1},   // short, long and exact blocks mixed
        {8, 3, 8, 5},          // an exact block while frames are pending must queue behind them
        {1, 1, 1, 1, 1, 1, 1}, // never enough for a full block
        {20},                  // several blocks and a rest in one call
    };
    for (const auto& sizes : deliveries) {
        // Assigning keeps the object's address, so the sink pointer stays valid while the earlier
        // blocks go.
        received = Sink{};
        BlockRelay relay(&collect, &owner, 8);
        const unsigned long total = std::accumulate(sizes.begin(), sizes.end(), 0ul);
        std::vector<float> signal(total);
        // Samples count up from 1, so a lost, repeated or swapped frame changes some block's
        // contents.
        std::iota(signal.begin(), signal.end(), 1.0f);

        unsigned long at = 0;
        for (const unsigned long n : sizes) {
            EXPECT_EQ(BlockRelay::streamCallback(signal.data() + at, nullptr, n, nullptr, 0, &relay),
                      paContinue);
            at += n;
        }

        // Whole blocks only: the first row sums to 32 frames and gives 4 blocks, seven single
        // frames give none, and 20 frames give 2 with 4 left over.
        ASSERT_EQ(received.blocks.size(), total / 8) << "deliveries starting with " << sizes[0];
        for (size_t b = 0; b < received.blocks.size(); ++b)
            EXPECT_EQ(received.blocks[b],
                      std::vector<float>(signal.begin() + b * 8, signal.begin() + (b + 1) * 8))
                << "block " << b << " of deliveries starting with " << sizes[0];
    }
}

TEST_F(BlockRelayTest, ACallbackThatEndsTheStreamIsRemembered)
{
    BlockRelay relay(&collect, &owner, 2);
    const float block[2] = {0.0f, 0.0f};
    EXPECT_EQ(BlockRelay::streamCallback(block, nullptr, 2, nullptr, 0, &relay), paContinue);
    EXPECT_FALSE(relay.finishedByCallback());
    // Changed only after an ordinary block, which shows that paContinue alone does not set the
    // flag.
    received.result = paComplete;
    EXPECT_EQ(BlockRelay::streamCallback(block, nullptr, 2, nullptr, 0, &relay), paComplete);
    EXPECT_TRUE(relay.finishedByCallback());
}

TEST_F(BlockRelayTest, NothingReachesTheCallbackAfterShutButTheHeartbeatGoesOn)
{
    BlockRelay relay(&collect, &owner, 2);
    const float block[2] = {0.5f, 0.5f};
    const auto before = relay.lastCall();
    EXPECT_TRUE(relay.shut(100ms));
    // Lets the clock move on, so that the strict comparison of call times below can hold.
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(BlockRelay::streamCallback(block, nullptr, 2, nullptr, 0, &relay), paAbort);
    EXPECT_TRUE(received.blocks.empty());
    // The refused call still counts.
    EXPECT_EQ(relay.calls(), 1u);
    EXPECT_GT(relay.lastCall(), before);
}

namespace {

std::atomic<bool> insideCallback{false};
std::atomic<bool> mayLeave{false};

int lingering(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*)
{
    insideCallback = true;
    while (!mayLeave)
        std::this_thread::sleep_for(1ms);
    return paContinue;
}

} // namespace

TEST(BlockRelayShut, WaitsForACallInProgressOrGivesUpAfterItsPatience)
{
    // These flags outlive the test, so a repeated run in the same process would otherwise start
    // with them set.
    insideCallback = false;
    mayLeave = false;
    // With a block size of 1, a single frame is enough to enter the callback.
    BlockRelay relay(&lingering, nullptr, 1);
    const float sample = 0.0f;
    std::thread audio([&] { BlockRelay::streamCallback(&sample, nullptr, 1, nullptr, 0, &relay); });
    // Without this wait shut() could run before the audio thread's call and find nothing to wait
    // for.
    while (!insideCallback)
        std::this_thread::sleep_for(1ms);

    EXPECT_FALSE(relay.shut(50ms));

    std::atomic<bool> shutReturned{false};
    // Needs no atomic, as it is read only after closer has been joined.
    bool shutResult = false;
    std::thread closer([&] {
        // The patience far exceeds the 100 ms below, so a true result comes from the call ending.
        shutResult = relay.shut(10s);
        shutReturned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(shutReturned) << "shut() returned while the callback was still running";
    // Must come before the joins, as the audio thread cannot end until it is released.
    mayLeave = true;
    closer.join();
    audio.join();
    EXPECT_TRUE(shutResult);
}
