// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps an eye on the JACK clients of this process, for PortAudio's sake.
//
// When its JACK server dies, PortAudio 19.6 cannot let go of the JACK client it
// opened: stopping a running stream waits (ten minutes) for a process cycle
// that never comes, and closing the stream or shutting the library down
// asserts that jack_port_unregister(), jack_deactivate() and
// jack_client_close() succeed, which on a client of a dead server they never
// do, so the process aborts. libjack itself tidies such a client up fine.
//
// This file therefore defines those libjack entry points in the program
// itself; the dynamic linker binds PortAudio's calls to them, and each hands
// on to libjack. Two things differ, and only for a client whose server has
// shut it down: unregistering its ports, deactivating and closing it report
// success (the server and everything it held are gone), and the shutdown
// notice its owner registered can be delivered again, which wakes a stop that
// waits for the dead process thread.
//
// libjack frees every client of a dead server the next time the process opens
// a client, so the owner of such a client must close it before anything in
// the process opens another one; calls on it afterwards would touch freed memory.
//
// Calls from libjack's threads (the shutdown notice) neither allocate nor block.
// Once an owner starts taking its client down (jack_deactivate or
// jack_client_close), its shutdown callback is no longer called, and those
// calls wait (up to a second) for a notice being handed on to end: PortAudio
// frees what its callback touches right after them, and a notice from a dying
// server can arrive at just that moment.
//
// The watch also counts each client's xruns on the way to its owner's xrun
// callback. PortAudio turns an xrun into a flag on the next block it delivers,
// but when it gathers several JACK cycles into one block it keeps only the
// flag of the cycle that completes the block, so most of a short period's
// xruns never reach the block callback; the count does.
//
// Clients are named here as their owner asked for them in jack_client_open:
// JACK may have given the client another name (a second program instance's
// "Ritmolino" becomes "Ritmolino-01"), but it is still the one that owner
// opened. A client opened some other way goes by the name JACK gave it.

#include <atomic>

namespace JackClientWatch {

// Whether a client opened under that name registered a shutdown callback
// through this watch, i.e. whether the watch sits between PortAudio and libjack.
bool watching(const char* clientName);

// Whether the server of the client opened under that name has shut it down.
bool serverGone(const char* clientName);

// Calls the shutdown callback that the client's owner registered once more.
// False when the client is unknown or its server has not shut it down.
bool repeatShutdownNotice(const char* clientName);

// The period (frames per cycle) of the server of the client opened under
// that name; 0 when the client is unknown or its server is gone.
unsigned periodFrames(const char* clientName);

// The shortest capture latency, in frames, of the paths that reach port
// `portName` (without the client's part) of the client opened under that
// name: 0 when another client feeds it, the capture port's latency (a
// period and the interface's delay) when only a capture port does; 0 when
// the client or port is unknown. Not on the audio thread.
unsigned captureLatencyFrames(const char* clientName, const char* portName);

// How many xruns the server of the client opened under that name has
// reported to it; a counter that only grows, read without a lock (on the
// audio thread too) while that client is open. Null when the client is unknown.
const std::atomic<unsigned>* xrunCount(const char* clientName);

} // namespace JackClientWatch
