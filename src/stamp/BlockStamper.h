// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stamps each captured block with the time of its last sample on the
// program's millisecond clock, from the audio clock rather than from when the
// block happened to arrive.
//
// The stream's own sample count is the steady clock: block k ends (k+1) block
// lengths after the stream began. Only where that count sits on the program's
// clock has to be learnt, and every block gives one reading of it:
//
// - Host APIs that say when a block's first sample reached the converter
//   (inputBufferAdcTime) give it directly, carried onto the program's clock
//   by the distance between the stream's clock and the program's at the call.
// - JACK hands a cycle's audio over at the start of that cycle. Audio written
//   by another client in that cycle is heard over it, so the block that
//   closes the cycle ends one period after it arrives; audio from a capture
//   port was recorded before the cycle, so it ended the port's capture
//   latency before that end (a period, plus the interface's own delay). The
//   shortest path to our port counts: a client playing into it beside the
//   interface (which PortAudio connects by default) is what the user feeds
//   us. (PortAudio's ADC time there is only the arrival minus a block,
//   which would put every block a period early.)
// - Elsewhere the arrival, less the input latency the stream reports.
//
// A reading is only ever late (a callback delayed by the scheduler, a block
// that waited for the rest of its cycle), never early, so the placement is the
// lowest reading of the last kWindow blocks: callback jitter does not move
// the stamps, a sample clock drifting against the program's is followed
// within the window, and a stream that lost samples (an overflow) or whose
// JACK routing changed starts afresh. The price is a bias towards the
// earliest reading, well under a millisecond where the readings are clean.
//
// start() on the controlling thread while no stream runs; stamp() and
// endMs() on the audio thread only (no allocation, no lock); the measured
// latency from any thread. The JACK MIDI output stamps its cycles with one of
// its own, so that both read a JACK cycle the same way.

#include <array>
#include <atomic>
#include <cstdint>

class BlockStamper {
public:
    static constexpr int kWindow = 32;

    enum class Source : int { None, AdcTime, JackCycle, Arrival };

    struct Stream {
        double sampleRate = 44100;
        unsigned blockFrames = 1024;
        double reportedInputLatencyMs = 0; // what the host API says, 0 when it says nothing
        unsigned jackPeriodFrames = 0;     // the JACK server's period, 0 off JACK
    };

    // One PortAudio call's times, in its stream clock's seconds (0 when the
    // host gives none), and the program clock's reading at the call.
    struct Call {
        double arrivalMs = 0;    // program clock, fractional, wrapping at 2^32 like it
        double streamNowSec = 0; // timeInfo->currentTime
        double adcSec = 0;       // timeInfo->inputBufferAdcTime
        bool overflow = false;   // samples were lost before this block
        double captureLatencyMs = 0; // JACK: the shortest capture latency into our port, 0 when a client feeds it
    };

    void start(const Stream& stream);
    // The stamp of the block this call delivers: the program-clock time of its
    // last sample, in the program's wrapping milliseconds.
    uint32_t stamp(const Call& call);
    // The same time before its truncation to the millisecond: the fractional
    // end of the block stamp() placed last, wrapping with the program clock.
    // On the stamping thread only; 0 before the first block.
    double endMs() const { return lastEndMs; }

    // How long after its last sample a block reaches the analysis, in ms
    // (negative on JACK: the block comes at the start of the cycle that
    // carries it). Not a number until a stream has delivered a block.
    double inputLatencyMs() const { return latency.load(std::memory_order_relaxed); }
    Source source() const { return Source(sourceUsed.load(std::memory_order_relaxed)); }
    // Where the stream's first sample lies on the program's clock (ms, not
    // wrapped), as the current placement has it; for the log. Not a number
    // until a stream has delivered a block.
    double streamStartMs() const { return origin.load(std::memory_order_relaxed); }

private:
    double blockMs = 0;
    double jackLeadMs = 0;
    double reportedMs = 0;
    bool onJack = false;

    uint64_t blocks = 0;     // since the stream began
    uint64_t windowFrom = 0; // first block of the current readings
    double wrapMs = 0;       // multiples of 2^32 ms the arrival clock wrapped
    double lastArrivalMs = -1;
    double captureMs = 0;    // the capture latency of the current readings
    double lastStampMs = 0;  // the latest stamp given, unwrapped
    double lastEndMs = 0;
    std::array<double, kWindow> placements{}; // reading of where block 0 began
    std::array<double, kWindow> arrivals{};   // arrival less the block's counted end

    std::atomic<double> latency{0};
    std::atomic<double> origin{0};
    std::atomic<int> sourceUsed{int(Source::None)};
};
