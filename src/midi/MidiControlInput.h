// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands-free control from a MIDI controller: one PortMidi input, read on a
// thread of its own, whose notes and controllers trigger the program's
// controls (Controls). A note on (velocity above 0), or a controller crossing
// 64 upwards, triggers the control bound to it; Sample and Lock toggle. A tap
// keeps the time stamp of its MIDI message, which PortMidi takes on the
// program's millisecond clock.
//
// Learn: after learn(action) the next note on or upward controller crossing
// becomes that action's binding (and triggers nothing); `onLearned` hears of
// it on the input's thread, so that the window or the settings can keep it.
//
// Bindings are read and changed under a small lock that only this thread and
// the caller of bind()/learn() take; the audio thread never comes here, and
// triggered controls only queue.

#include "control/Controls.h"
#include "midi/ControlBinding.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class MillisecondClock;

class MidiControlInput {
public:
    // Every control a MIDI message can trigger.
    enum class Action : uint8_t { Sample, Tap, Halve, Double, Earlier, Later, Lock, BarOne };
    static constexpr int kActions = 8;
    // The name of each action in the settings ("ControlTap", ...) and logs.
    static const char* name(Action a);
    static const std::array<Action, kActions>& actions();

    using Learned = std::function<void(Action, const ControlBinding&)>;

    MidiControlInput(Controls& controls, const MillisecondClock& clock);
    ~MidiControlInput();
    MidiControlInput(const MidiControlInput&) = delete;
    MidiControlInput& operator=(const MidiControlInput&) = delete;

    // PortMidi's input devices by name. PortMidi must be started.
    static std::map<std::string, int> inputDevices();

    // Opens the input device of that name and starts reading; false with a
    // reason when there is none or it does not open.
    bool start(const std::string& deviceName, std::string& error);
    void stop();
    bool running() const { return threadRunning.load(); }

    void bind(Action a, std::optional<ControlBinding> binding);
    std::optional<ControlBinding> binding(Action a);
    void learn(Action a, Learned onLearned);

    // One message as the thread hands it over; public for tests without a device.
    void handle(uint32_t message, uint32_t stampMs);

private:
    void run();
    void trigger(Action a, uint32_t stampMs);

    Controls& controls;
    const MillisecondClock& clock;
    void* stream = nullptr; // PortMidiStream
    std::thread thread;
    std::atomic<bool> threadRunning{false};

    std::mutex lock;
    std::array<std::optional<ControlBinding>, kActions> bindings{};
    std::optional<Action> learning;
    Learned learned;
    // The latest value of every controller on every channel, for the crossing.
    std::array<std::array<uint8_t, 128>, 16> controllerValue{};
};
