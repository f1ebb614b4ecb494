// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI control input's thread, bindings and learning; see MidiControlInput.h.
#include "midi/MidiControlInput.h"

#include "platform/MillisecondClock.h"

#include <portmidi.h>

#include <chrono>

namespace {

// How often the thread looks for input: short against any tap's precision,
// which rides on the message's own time stamp anyway.
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// PortMidi calls this to stamp incoming messages. PmTimestamp is signed, so a large clock value
// turns negative here; run() casts it back to uint32_t and recovers the same 32 bits.
PmTimestamp clockTime(void* clock)
{
    return PmTimestamp(static_cast<const MillisecondClock*>(clock)->nowMs());
}

} // namespace

const char* MidiControlInput::name(Action a)
{
    switch (a) {
    case Action::Sample:
        return "Sample";
    case Action::Tap:
        return "Tap";
    case Action::Halve:
        return "Halve";
    case Action::Double:
        return "Double";
    case Action::Earlier:
        return "Earlier";
    case Action::Later:
        return "Later";
    case Action::Lock:
        return "Lock";
    case Action::BarOne:
        return "BarOne";
    }
    return "";
}

// The order matters to handle(), which walks this list and keeps the last action that matches.
const std::array<MidiControlInput::Action, MidiControlInput::kActions>& MidiControlInput::actions()
{
    static const std::array<Action, kActions> all{Action::Sample,  Action::Tap,   Action::Halve, Action::Double,
                                                  Action::Earlier, Action::Later, Action::Lock,  Action::BarOne};
    return all;
}

MidiControlInput::MidiControlInput(Controls& controls_, const MillisecondClock& clock_)
    : controls(controls_), clock(clock_)
{
}

MidiControlInput::~MidiControlInput()
{
    stop();
}

std::map<std::string, int> MidiControlInput::inputDevices()
{
    std::map<std::string, int> found;
    // When two input devices share a name, the one with the higher id replaces the other in the
    // map.
    for (int id = 0; id < Pm_CountDevices(); ++id)
        if (const PmDeviceInfo* info = Pm_GetDeviceInfo(id); info && info->input && info->name)
            found[info->name] = id;
    return found;
}

bool MidiControlInput::start(const std::string& deviceName, std::string& error)
{
    // Stopping comes before the lookup, so a failed start leaves no input running, not even the
    // previous one.
    stop();
    const auto devices = inputDevices();
    const auto found = devices.find(deviceName);
    if (found == devices.end()) {
        error = "no MIDI input device \"" + deviceName + "\"";
        return false;
    }
    PortMidiStream* opened = nullptr;
    // PortMidi keeps the clock's address for its time callback, so the clock must outlive the open
    // stream. clockTime() restores the const that is cast away here.
    const PmError result =
        Pm_OpenInput(&opened, found->second, nullptr, 256, &clockTime, const_cast<MillisecondClock*>(&clock));
    if (result != pmNoError) {
        error = "the MIDI input \"" + deviceName + "\" did not open: " + Pm_GetErrorText(result);
        return false;
    }
    // Only notes and controllers matter; the rest would only fill the buffer.
    Pm_SetFilter(opened, PM_FILT_ACTIVE | PM_FILT_SYSEX | PM_FILT_CLOCK | PM_FILT_PLAY | PM_FILT_TICK |
                             PM_FILT_AFTERTOUCH | PM_FILT_PROGRAM | PM_FILT_PITCHBEND | PM_FILT_MTC |
                             PM_FILT_SONG_POSITION | PM_FILT_SONG_SELECT | PM_FILT_TUNE);
    // Both are set before the thread exists, because run() reads the stream once on entry and
    // leaves its loop as soon as threadRunning is false.
    stream = opened;
    threadRunning = true;
    thread = std::thread([this] { run(); });
    return true;
}

// Joins before closing, since run() may be inside Pm_Read on this stream. It does nothing harmful
// when no input is open. It must not be called from a Controls call or a Learned callback: those
// run on the input thread, which would then be joining itself.
void MidiControlInput::stop()
{
    threadRunning = false;
    if (thread.joinable())
        thread.join();
    if (stream)
        Pm_Close(static_cast<PortMidiStream*>(stream));
    stream = nullptr;
}

// An empty `b` unbinds the action. Other actions holding the same binding keep it, unlike in
// handle()'s learning branch.
void MidiControlInput::bind(Action a, std::optional<ControlBinding> b)
{
    std::lock_guard guard(lock);
    bindings[size_t(a)] = b;
}

std::optional<ControlBinding> MidiControlInput::binding(Action a)
{
    std::lock_guard guard(lock);
    return bindings[size_t(a)];
}

// Arms a one-shot: the next note-on or controller press that handle() accepts ends it. A second
// call before then replaces both the action and the callback.
void MidiControlInput::learn(Action a, Learned onLearned)
{
    std::lock_guard guard(lock);
    learning = a;
    learned = std::move(onLearned);
}

void MidiControlInput::run()
{
    std::array<PmEvent, 64> events;
    auto* in = static_cast<PortMidiStream*>(stream);
    while (threadRunning.load()) {
        const int n = Pm_Read(in, events.data(), int32_t(events.size()));
        for (int i = 0; i < n; ++i)
            handle(uint32_t(events[size_t(i)].message), uint32_t(events[size_t(i)].timestamp));
        // A full or partial read loops again at once to drain the queue. A negative count is a
        // read error and is treated like no input.
        if (n <= 0)
            std::this_thread::sleep_for(kPollInterval);
    }
}

// Decodes one packed message: 0x7F2499 has status 0x99, a note-on for channel 10, with note 36 and
// velocity 127, so it matches "ch 10 note 36".
void MidiControlInput::handle(uint32_t message, uint32_t stampMs)
{
    const int status = int(message & 0xFF);
    const int data1 = int((message >> 8) & 0x7F);
    const int data2 = int((message >> 16) & 0x7F);
    const int channel = (status & 0x0F) + 1;
    ControlBinding seen;
    seen.channel = channel;
    seen.number = data1;
    // A note-on with velocity 0 is MIDI's other way to write a note-off, so it falls through to
    // the return.
    if ((status & 0xF0) == 0x90 && data2 > 0) {
        seen.kind = ControlBinding::Kind::Note;
    } else if ((status & 0xF0) == 0xB0) {
        uint8_t& last = controllerValue[size_t(channel - 1)][size_t(data1)];
        // Fires on the upward step through 64 only: values 0, 70, 127 trigger once, at 70, and the
        // controller must drop below 64 before it can trigger again. The value is stored even when
        // nothing fires, or the next comparison would use a stale one.
        const bool crossed = last < 64 && data2 >= 64;
        last = uint8_t(data2);
        if (!crossed)
            return;
        seen.kind = ControlBinding::Kind::Controller;
    } else {
        return;
    }

    std::optional<Action> hit, taught;
    Learned tell;
    {
        std::lock_guard guard(lock);
        if (learning) {
            // The learned message only teaches; it triggers nothing. One
            // message drives one control, so it leaves any other it had.
            taught = learning;
            learning.reset();
            // Clearing goes before the store below, which it would otherwise wipe out again.
            for (auto& b : bindings)
                if (b && *b == seen)
                    b.reset();
            bindings[size_t(*taught)] = seen;
            tell = std::move(learned);
            learned = nullptr;
        } else {
            // bind() can give two actions the same binding; the later one in actions() then wins,
            // so Sample and Tap on one note give Tap.
            for (const Action a : actions())
                if (bindings[size_t(a)] && *bindings[size_t(a)] == seen)
                    hit = a;
        }
    }
    // The callback and the controls are called after the guard's scope ends, so they can use
    // bind() or learn() without meeting a lock held here.
    if (taught && tell)
        tell(*taught, seen);
    if (hit)
        trigger(*hit, stampMs);
}

// Runs on the input thread. Tap and BarOne pass on the message's own stamp, so the polling delay
// does not shift the beat; the other actions carry no time.
void MidiControlInput::trigger(Action a, uint32_t stampMs)
{
    switch (a) {
    case Action::Sample:
        controls.toggleSampling();
        break;
    case Action::Tap:
        controls.tap(stampMs);
        break;
    case Action::Halve:
        controls.halveTempo();
        break;
    case Action::Double:
        controls.doubleTempo();
        break;
    case Action::Earlier:
        controls.nudgeEarlier();
        break;
    case Action::Later:
        controls.nudgeLater();
        break;
    case Action::Lock:
        controls.toggleLocked();
        break;
    case Action::BarOne:
        controls.barOne(stampMs);
        break;
    }
}
