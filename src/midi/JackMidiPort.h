// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A JACK MIDI output port of the program's own: every message goes out at its
// own frame of a JACK cycle, as exactly timed as the audio, with no ALSA
// bridge in between.
//
// The port is "Ritmolino MIDI:midi_out", on a JACK client of its own. The
// audio input's client is PortAudio's and is already called "Ritmolino", and
// two clients of a process cannot share a name (JACK would rename this one),
// so this one is "Ritmolino MIDI". It never starts a server.
//
// Writers queue (message, due time on the program's millisecond clock) into
// two lock-free single-producer queues: one for messages that leave now, one
// for messages stamped ahead. Each process cycle takes, from the front of
// both, every message due before the end of the cycle, earliest first, and
// writes it at the frame of its due time within the cycle; one already past
// goes at frame 0, one due later stays queued for a later cycle. Frames never
// go backwards within a cycle (JACK requires it), so a message written after
// another never leaves before it. The trade-off of a queue over a sorted
// store: a message stamped ahead waits behind one stamped later that was
// written before it. The output scheduler writes its stamps nearly in order,
// so that costs at most a millisecond or so; the immediate messages have their
// own queue so that they never wait behind the scheduler's.
//
// Where a cycle starts on the program's clock comes from a BlockStamper fed
// exactly as the audio capture feeds its own on JACK (each cycle one block of
// the period, arriving when the process callback runs, an xrun restarting the
// placement), so a beat time computed from stamped audio lands on the frame
// that carried that audio. A message for time T must therefore be queued
// before the cycle containing T starts: up to one period ahead (leadMs()).
//
// open(), close() and write() on the owner's threads, serialised by the owner
// (MidiOutput's lock); the process callback never allocates, locks or blocks.
// The server going away is noticed by its shutdown callback and reported by
// serverGone(); the owner must then close() the client before anything in the
// process opens another JACK client (libjack frees dead clients then).

#include "stamp/BlockStamper.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstdint>
#include <string>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class JackMidiPort {
public:
    static constexpr const char* kClientName = "Ritmolino MIDI";
    static constexpr const char* kPortName = "midi_out";
    // Queued messages per queue: far more than the few dozen a lead of a
    // period holds; a full queue (a server that stopped running its cycles)
    // drops what does not fit.
    static constexpr std::size_t kCapacity = 1024;

    JackMidiPort() = default;
    ~JackMidiPort() { close(); }
    JackMidiPort(const JackMidiPort&) = delete;
    JackMidiPort& operator=(const JackMidiPort&) = delete;

    // Opens the client and its port and starts its cycles. False, with
    // error() saying why ("no JACK server running", ...), when it cannot.
    bool open();
    // Gives what is queued the time to go out (bounded), then deactivates and
    // closes the client; at once when its server is gone.
    void close();
    bool isOpen() const { return client != nullptr; }

    // Queues one short message (status in bits 0-7, data in 8-15 and 16-23)
    // to leave at once, or at `dueMs` + `subMs` on the program's clock (a
    // beat's time is finer than the clock's milliseconds, and a frame is
    // 1/44 ms: MIDI clocks 20 ms apart should not wander by a millisecond's
    // rounding). False when the port is not open or the queue is full.
    bool writeNow(uint32_t message, uint32_t nowMs);
    bool writeAt(uint32_t message, uint32_t dueMs, float subMs = 0.0f);

    // Whether the server shut the client down; close() it then.
    bool serverGone() const { return gone.load(std::memory_order_acquire); }
    // The server's period in ms, 0 while closed.
    double periodMs() const;
    // Why the last open() failed.
    const std::string& error() const { return lastError; }

private:
    struct Event {
        uint32_t message = 0;
        uint32_t dueMs = 0;
        float subMs = 0.0f; // past dueMs, under a millisecond either way
    };
    using Queue = boost::lockfree::spsc_queue<Event, boost::lockfree::capacity<kCapacity>>;

    static int process(uint32_t frames, void* self);
    static void onShutdown(void* self);
    static int onXrun(void* self);
    void runCycle(uint32_t frames);
    bool push(Queue& queue, uint32_t message, uint32_t dueMs, float subMs);

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::string lastError;
    double sampleRate = 0;

    Queue immediate;
    Queue timed;
    uint64_t pushed = 0;            // by the writers
    std::atomic<uint64_t> taken{0}; // by the process callback
    uint32_t lastDueMs = 0;         // the latest due time queued

    // The process callback's own.
    BlockStamper stamper;
    uint32_t stamperFrames = 0;
    unsigned seenXruns = 0;

    std::atomic<uint32_t> periodFrames{0};
    std::atomic<unsigned> xruns{0};
    std::atomic<bool> gone{false};
};
