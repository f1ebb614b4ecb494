// SPDX-License-Identifier: GPL-3.0-or-later
// The Link output against a second, separate Link peer in this process, built
// from the same library: it joins the session, and the program's peer leads
// it only with a confident clock. Real clocks: Link keeps its own time.

#include "ScriptedRun.h"
#include "sync/LinkPeer.h"
#include "sync/SyncOutput.h"

#include <ableton/Link.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs scripted blocks on the real program clock for `ms`, polling like the
// sync thread.
void play(AnalysisPipeline& pipeline, SyncOutput& sync, const MillisecondClock& clock, ScriptedBeats& script,
          int ms)
{
    const uint32_t end = clock.nowMs() + uint32_t(ms);
    uint32_t lastBlock = 0;
    while (int32_t(end - clock.nowMs()) > 0) {
        const uint32_t now = clock.nowMs();
        if (now - lastBlock >= 23) {
            pipeline.publish(script.at(now), false);
            lastBlock = now;
        }
        sync.step();
        std::this_thread::sleep_for(2ms);
    }
}

bool waitForPeers(ableton::Link& link, std::size_t n)
{
    for (int i = 0; i < 100 && link.numPeers() < n; ++i)
        std::this_thread::sleep_for(100ms);
    return link.numPeers() >= n;
}

// The program's sync output with Link on, and the other peer.
class LinkOutput : public ::testing::Test {
protected:
    // Starts the other peer at `bpm` and our Link; true once they found each other.
    bool join(double bpm)
    {
        otherPeer = std::make_unique<ableton::Link>(bpm);
        otherPeer->enable(true);
        sync.setLinkEnabled(true);
        sync.step();
        return waitForPeers(*otherPeer, 1);
    }
    ableton::Link& other() { return *otherPeer; }

    MonotonicClock clock;
    AnalysisPipeline pipeline{clock};
    OutputTiming timing;
    SyncOutput sync{pipeline, timing, clock};
    std::unique_ptr<ableton::Link> otherPeer;
};

TEST_F(LinkOutput, AConfidentClockSetsTheSessionTempoAndPutsWholeBeatsOnItsBeats)
{
    ASSERT_TRUE(join(90.0)) << "the two peers did not find each other";

    ScriptedBeats script;
    script.firstBeatMs = double(clock.nowMs()) + 300;
    script.periodMs = 60000.0 / 132.0;
    script.bpm = 132.0f;
    play(pipeline, sync, clock, script, 3000);
    EXPECT_NE(sync.statusText().find("Link: 1 peer"), std::string::npos) << sync.statusText();

    const auto state = other().captureAppSessionState();
    EXPECT_NEAR(state.tempo(), 132.0, 0.01);
    // A script beat well inside the run, on Link's clock: the other peer's
    // session has a whole beat there.
    LinkPeer mapper(clock);
    mapper.poll(clock.nowMs());
    const double beatMs = script.firstBeatMs + 4 * script.periodMs;
    const double phase = state.phaseAtTime(mapper.toLinkTime(beatMs), 1.0);
    EXPECT_LT(std::min(phase, 1.0 - phase), 0.02) << "phase " << phase;
}

// With bars the quantum is the bar: a peer at quantum 4 has its bar phase 0
// on our beat 1, which is the script's first beat and every fourth after it.
TEST_F(LinkOutput, WithBarsTheSessionsBarStartsOnOurBeatOne)
{
    ASSERT_TRUE(join(90.0)) << "the two peers did not find each other";

    ScriptedBeats script;
    script.firstBeatMs = double(clock.nowMs()) + 300;
    script.periodMs = 500.0;
    script.beatsPerBar = 4;
    play(pipeline, sync, clock, script, 3500);

    const auto state = other().captureAppSessionState();
    LinkPeer mapper(clock);
    mapper.poll(clock.nowMs());
    for (int beat = 4; beat <= 6; ++beat) {
        const double phase =
            state.phaseAtTime(mapper.toLinkTime(script.firstBeatMs + beat * script.periodMs), 4.0);
        // 10 ms at 120 BPM is 0.02 of a beat; the phase wraps at the bar, so
        // a hair before beat 1 reads as 3.99.
        EXPECT_NEAR(std::remainder(phase - double(beat % 4), 4.0), 0.0, 0.02) << "beat " << beat << ", phase " << phase;
    }
}

TEST_F(LinkOutput, AnUnsureClockOrAStoppedStreamLeavesTheSessionAlone)
{
    ASSERT_TRUE(join(97.0));
    // Which peer's first tempo the joined session keeps is Link's choice; set
    // one on purpose.
    auto chosen = other().captureAppSessionState();
    chosen.setTempo(97.0, other().clock().micros());
    other().commitAppSessionState(chosen);
    std::this_thread::sleep_for(300ms);

    ScriptedBeats script;
    script.firstBeatMs = double(clock.nowMs()) + 100;
    script.periodMs = 500;
    script.bpm = 120.0f;
    script.confident = false; // a tracker not sure of its tempo
    play(pipeline, sync, clock, script, 1500);
    EXPECT_NEAR(other().captureAppSessionState().tempo(), 97.0, 0.01);

    // Sure now, but the stream stops: the session keeps what the other peer sets.
    script.confident = true;
    play(pipeline, sync, clock, script, 1000);
    EXPECT_NEAR(other().captureAppSessionState().tempo(), 120.0, 0.01);
    auto state = other().captureAppSessionState();
    state.setTempo(101.0, other().clock().micros());
    other().commitAppSessionState(state);
    for (int i = 0; i < 150; ++i) { // no blocks: sampling ends after half a second
        sync.step();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NEAR(other().captureAppSessionState().tempo(), 101.0, 0.01);
}

} // namespace
