// SPDX-License-Identifier: GPL-3.0-or-later
// MidiOutput through its JACK MIDI port, against a private JACK server on the
// dummy backend at two periods: notes written for known times on the
// program's clock are read back by a JACK MIDI client in the test, by frame.
// Their spacing in frames must be the spacing asked for, and their place in
// their cycle must match the time asked for, against the cycle's start as the
// reader notes it. A message for now never waits behind one stamped ahead,
// the output scheduler's messages leave in the order of their times, and
// turning the port off lets what is queued leave first. Without a server,
// or once it went away, the port fails the way a MIDI device does.
#include "analysis/AnalysisPipeline.h"
#include "midi/JackMidiPort.h"
#include "midi/MidiMessages.h"
#include "midi/MidiOutput.h"
#include "midi/OutputScheduler.h"
#include "schedule/OutputTiming.h"
#include "platform/MillisecondClock.h"
#include "support/JackMidiReader.h"
#include "support/JackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::JackClientLock;
using testsupport::JackMidiReader;
using testsupport::JackServer;

namespace {

constexpr int kRate = 44100;
const std::string kPort = std::string(JackMidiPort::kClientName) + ":" + JackMidiPort::kPortName;

class JackMidiPortTiming : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        jack.emplace(kRate, GetParam());
        ASSERT_TRUE(jack->start()) << jack->error();
        ASSERT_TRUE(reader.open()) << reader.error();
        {
            JackClientLock lock(JackMidiPort::kClientName);
            ASSERT_EQ(out.useJackPort(true), 0) << out.sendErrorText();
        }
        ASSERT_TRUE(jack->waitForPort(kPort));
        ASSERT_TRUE(reader.connectFrom(kPort));
        // Past the cycle placement's first window of 32 cycles.
        std::this_thread::sleep_for(1500ms);
    }
    void TearDown() override
    {
        JackClientLock lock(JackMidiPort::kClientName);
        out.shutdown();
    }

    std::optional<JackServer> jack;
    JackMidiReader reader;
    MidiOutput out;
};

// A take in which the server lost time is not judged; a busy machine without
// real-time scheduling loses some every few seconds (seen: three takes in a
// row), and a take lasts under a second.
constexpr int kTakes = 8;

} // namespace

// Notes 30.25 ms apart (never a whole number of periods), all written at once
// well ahead with the fraction of a millisecond beside their stamps: each must
// wait for its own cycle and land on its own frame, not the nearest whole
// millisecond's (up to 22 frames off). Measured on an idle machine: spacing within a frame, placement 0.01
// to 0.16 ms after the reader's note of the cycle start.
TEST_P(JackMidiPortTiming, NotesLandOnTheFramesOfTheirTimes)
{
    const int period = GetParam();
    constexpr int kNotes = 14;
    constexpr double kSpacingMs = 30.25;
    EXPECT_EQ(out.leadMs(), int(std::ceil(1000.0 * period / kRate)) + MidiOutput::kJackLeadMarginMs);

    bool judged = false;
    for (int take = 0; take < kTakes && !judged; ++take) {
        const size_t before = reader.eventCount();
        const unsigned xrunsBefore = reader.xruns();
        const uint32_t firstMs = systemClock().nowMs() + 50;
        for (int k = 0; k < kNotes; ++k) {
            const double due = k * kSpacingMs;
            ASSERT_EQ(out.sendAt(noteOn(1, 60 + k), firstMs + uint32_t(due), float(due - std::floor(due))), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(int(kNotes * kSpacingMs) + 300));
        if (reader.xruns() != xrunsBefore)
            continue; // the server lost time: nothing to judge
        ASSERT_EQ(reader.eventCount() - before, size_t(kNotes));
        judged = true;

        std::vector<double> misses;
        double worstSpacing = 0;
        const std::vector<JackMidiReader::Event> events = reader.events();
        const uint32_t firstFrame = events[before].frame;
        for (int k = 0; k < kNotes; ++k) {
            const JackMidiReader::Event& e = events[before + size_t(k)];
            EXPECT_EQ(e.bytes[0], 0x90);
            EXPECT_EQ(e.bytes[1], 60 + k);
            const double spacing = double(uint32_t(e.frame - firstFrame));
            const double spacingError = spacing - double(k) * kSpacingMs * kRate / 1000.0;
            // A frame for rounding (each note's and the first's: their times
            // fall between frames), and two for the cycles' placement, which
            // follows the earliest of recent callbacks and so moves by some
            // microseconds on a loaded machine (seen: 2.2 frames with another
            // JACK suite running). A note rounded to its millisecond is up
            // to 22 frames off, a note a cycle off far more.
            EXPECT_LE(std::abs(spacingError), 3.0) << "note " << k;
            worstSpacing = std::max(worstSpacing, std::abs(spacingError));
            double miss = reader.frameMs(e.frame) - (double(firstMs) + k * kSpacingMs);
            if (miss > 2147483648.0)
                miss -= 4294967296.0;
            misses.push_back(miss);
        }
        std::sort(misses.begin(), misses.end());
        std::printf("period %d: spacing off by %.1f frames at most; notes placed from %.3f to %.3f ms (median "
                    "%.3f) against their times\n",
                    period, worstSpacing, misses.front(), misses.back(), misses[misses.size() / 2]);
        // The reader notes its cycle when its callback runs, a little after the
        // cycle's start (on a loaded machine, now and then a few ms after), and
        // the placement is the earliest start of recent cycles: so the median,
        // and no note placed early. A single note a cycle off fails the spacing.
        EXPECT_GE(misses[misses.size() / 2], -1.0);
        EXPECT_LE(misses[misses.size() / 2], 1.0);
        EXPECT_GE(misses.front(), -1.5);
    }
    EXPECT_TRUE(judged) << "every take had an xrun";
}

// The output scheduler through the port. A beat's note off (60 ms after its
// note, at the nearest whole millisecond) and its third clock fall within a
// millisecond of each other; when the next beat's estimate moved earlier
// after the beat, the clock is due first. The port takes a stamped message
// only after those written before it, so the scheduler must write them in
// the order of their times, or the clock leaves late, with the off.
TEST_P(JackMidiPortTiming, AClockDueBeforeTheNoteOffLeavesBeforeIt)
{
    constexpr double kPeriodMs = 480;
    constexpr int kBeats = 10;
    bool judged = false;
    for (int take = 0; take < kTakes && !judged; ++take) {
        AnalysisPipeline pipeline(systemClock());
        OutputTiming timing;
        timing.predict = true;
        timing.midiClock = true;
        OutputScheduler scheduler(out, pipeline, timing, systemClock());
        std::this_thread::sleep_for(200ms); // setting the pipeline up can cost the server a cycle
        const size_t before = reader.eventCount();
        const unsigned xrunsBefore = reader.xruns();
        // Beats three quarters of a millisecond past the millisecond, so the
        // off goes 0.25 ms after its time; the next beat is announced 5 ms
        // early until 45 ms after each beat, which moves the third clock
        // about 0.4 ms earlier: some 0.65 ms before the off, and past the
        // same whole millisecond.
        const double origin = std::floor(systemClock().preciseMs()) + 300.75;
        scheduler.start();
        for (;;) {
            const double now = systemClock().preciseMs();
            const double passed = std::floor((now - origin) / kPeriodMs) + 1; // beats at or before now
            if (passed > kBeats)
                break;
            const double last = origin + (passed - 1) * kPeriodMs;
            AnalysisSnapshot s;
            s.tracker.tempoFound = true;
            s.tracker.periodMs = kPeriodMs;
            s.tracker.lastBeatMs = last;
            s.tracker.nextBeatMs = last + kPeriodMs - (now - last < 45 ? 5 : 0);
            s.blockMs = uint32_t(now);
            s.beats = uint64_t(std::max(passed, 0.0));
            pipeline.publish(s, false);
            std::this_thread::sleep_for(2ms);
        }
        scheduler.stop();

        // Per beat note: the third clock after it against its note off. A
        // take lasts five seconds, in which a machine without real-time
        // scheduling often loses time once: the beats near an xrun are left
        // out, and the take is judged when enough stand clear of them.
        const std::vector<JackMidiReader::Event> events = reader.events();
        int clear = 0, nearXruns = 0, clocks = -1;
        uint32_t onFrame = 0, offFrame = 0, clockFrame = 0;
        bool offSeen = false;
        std::vector<int32_t> leads; // the third clock's frame minus the off's, per beat judged
        const auto collect = [&] {
            if (clocks < 3 || !offSeen)
                return;
            if (reader.nearXrun(onFrame) || reader.nearXrun(offFrame) || reader.nearXrun(clockFrame)) {
                ++nearXruns;
                return;
            }
            ++clear;
            leads.push_back(int32_t(clockFrame - offFrame));
        };
        for (size_t i = before; i < events.size(); ++i) {
            const JackMidiReader::Event& e = events[i];
            if (e.bytes[0] == 0x90 && e.bytes[2] > 0) {
                collect();
                onFrame = e.frame;
                clocks = 0;
                offSeen = false;
            } else if (e.bytes[0] == 0xF8 && clocks >= 0 && ++clocks == 3) {
                clockFrame = e.frame;
            } else if ((e.bytes[0] == 0x80 || (e.bytes[0] == 0x90 && e.bytes[2] == 0)) && clocks >= 0) {
                offFrame = e.frame;
                offSeen = true;
            }
        }
        collect();
        std::printf("period %d: %d beats judged, %d left out near %u xruns\n", GetParam(), clear, nearXruns,
                    reader.xruns() - xrunsBefore);
        if (clear < kBeats - 2)
            continue; // too few beats clear of the server's lost time
        judged = true;
        for (size_t b = 0; b < leads.size(); ++b)
            EXPECT_LT(leads[b], 0) << "beat " << b + 1 << ": the third clock left " << leads[b]
                                   << " frames after the note off";
    }
    EXPECT_TRUE(judged) << "no take had enough beats clear of xruns";
}

// A message for now goes at once, ahead of one stamped later that was written
// first (as the scheduler's clocks are, a period ahead).
TEST_P(JackMidiPortTiming, AMessageForNowDoesNotWaitBehindOnesStampedAhead)
{
    bool judged = false;
    for (int take = 0; take < kTakes && !judged; ++take) {
        const size_t before = reader.eventCount();
        const unsigned xrunsBefore = reader.xruns();
        const uint32_t now = systemClock().nowMs();
        ASSERT_EQ(out.sendAt(0xF8, now + 200), 0);
        ASSERT_EQ(out.send(noteOn(1, 60)), 0);
        std::this_thread::sleep_for(100ms);
        const size_t early = reader.eventCount() - before;
        std::this_thread::sleep_for(200ms);
        if (reader.xruns() != xrunsBefore)
            continue; // a reader the server left behind may miss or garble events
        judged = true;
        const std::vector<JackMidiReader::Event> events = reader.events();
        EXPECT_EQ(early, 1u);
        ASSERT_EQ(events.size() - before, 2u);
        EXPECT_EQ(events[before].bytes[0], 0x90);
        EXPECT_EQ(events[before + 1].bytes[0], 0xF8);
    }
    EXPECT_TRUE(judged) << "every take had an xrun";
}

// Turning the port off (or shutting the output down) lets what was queued
// for the next few ms leave first, on time, as closing a PortMidi stream does.
TEST_P(JackMidiPortTiming, TurningThePortOffLetsWhatIsQueuedLeaveFirst)
{
    bool judged = false;
    for (int take = 0; take < kTakes && !judged; ++take) {
        if (take > 0) { // the port on again, as SetUp left it
            {
                JackClientLock lock(JackMidiPort::kClientName);
                ASSERT_EQ(out.useJackPort(true), 0) << out.sendErrorText();
            }
            ASSERT_TRUE(jack->waitForPort(kPort));
            ASSERT_TRUE(reader.connectFrom(kPort));
            std::this_thread::sleep_for(1500ms);
        }
        const size_t before = reader.eventCount();
        const unsigned xrunsBefore = reader.xruns();
        const uint32_t dueMs = systemClock().nowMs() + 30;
        ASSERT_EQ(out.sendAt(noteOff(1, 60), dueMs), 0);
        {
            JackClientLock lock(JackMidiPort::kClientName);
            EXPECT_EQ(out.useJackPort(false), 0);
        }
        if (reader.xruns() != xrunsBefore)
            continue; // the reader noted its cycle late: its times are off
        judged = true;
        ASSERT_EQ(reader.eventCount() - before, 1u);
        const JackMidiReader::Event e = reader.events()[before];
        EXPECT_EQ(e.bytes[0], 0x80);
        EXPECT_NEAR(reader.frameMs(e.frame), double(dueMs), 2.0);
    }
    EXPECT_TRUE(judged) << "every take had an xrun";
}

// The server going away fails the port like a device that went; turning the
// port on again once the server is back sends again.
TEST_P(JackMidiPortTiming, AServerThatGoesAwayIsReportedAndTheNextTurnOnTriesAgain)
{
    jack->kill();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out.sendError() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(out.sendError(), 0);
    EXPECT_EQ(out.sendErrorText(), "JACK MIDI port: the JACK server went away");
    EXPECT_NE(out.send(noteOn(1, 60)), 0);

    reader.close();
    ASSERT_TRUE(jack->startAgain()) << jack->error();
    JackMidiReader again;
    ASSERT_TRUE(again.open()) << again.error();
    {
        JackClientLock lock(JackMidiPort::kClientName);
        ASSERT_EQ(out.useJackPort(true), 0) << out.sendErrorText();
    }
    EXPECT_EQ(out.sendError(), 0);
    ASSERT_TRUE(jack->waitForPort(kPort));
    ASSERT_TRUE(again.connectFrom(kPort));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(out.send(noteOn(1, 61)), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(again.eventCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Periods, JackMidiPortTiming, ::testing::Values(256, 1024));

// No server: the same failure as a MIDI device that cannot open, with its
// reason; nothing is sent, nothing crashes, and turning the port off returns
// to the PortMidi path.
TEST(JackMidiPortWithoutServer, FailsClearlyAndTurnsOffCleanly)
{
    ::setenv("JACK_DEFAULT_SERVER", ("ritmolino-no-server-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    MidiOutput out;
    EXPECT_NE(out.useJackPort(true), 0);
    EXPECT_TRUE(out.jackPortOn());
    EXPECT_NE(out.sendError(), 0);
    EXPECT_EQ(out.sendErrorText(), "JACK MIDI port: no JACK server running");
    EXPECT_NE(out.send(noteOn(1, 60)), 0);
    EXPECT_NE(out.sendAt(noteOn(1, 60), systemClock().nowMs() + 10), 0);
    EXPECT_EQ(out.leadMs(), MidiOutput::kPortMidiLeadMs);
    // Trying again still fails the same way.
    EXPECT_NE(out.useJackPort(true), 0);
    EXPECT_EQ(out.sendErrorText(), "JACK MIDI port: no JACK server running");

    EXPECT_EQ(out.useJackPort(false), 0);
    EXPECT_FALSE(out.jackPortOn());
    EXPECT_EQ(out.sendError(), 0);
    EXPECT_EQ(out.sendErrorText(), "");
}
