// SPDX-License-Identifier: GPL-3.0-or-later
// The windowless run; see HeadlessRunner.h.
#include "app/HeadlessRunner.h"

#include "analysis/AnalysisPipeline.h"
#include "app/HandsFree.h"
#include "app/ProgramShutdown.h"
#include "app/SettingsStore.h"
#include "audio/AudioCapturePortAudio.h"
#include "audio/JackClientWatch.h"
#include "audio/PipeWireName.h"
#include "audio/SilenceAlsa.h"
#include "dsp/FFTEngine.h"
#include "midi/JackMidiPort.h"
#include "midi/MidiControlInput.h"
#include "midi/MidiMessages.h"
#include "midi/MidiOutput.h"
#include "midi/OutputScheduler.h"
#include "schedule/OutputTiming.h"
#include "sync/SyncOutput.h"

#include <portmidi.h>

#include <wx/event.h>
#include <wx/fileconf.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Runs the whole program from one loop on the main thread: set-up reads the settings, opens the
// outputs and picks the audio device, then tick() runs until a signal sets a flag. Sound takes
// another path: the stream's callback hands blocks to the shared analysis, and tick() takes beats
// and snapshots from there and turns them into MIDI and a status line. Control commands either
// reach the analysis directly or set atomics that the loop reads. The order matters: the analysis
// is prepared before a stream opens and released only after it closes. Listing the devices is a
// separate path that opens no stream.
constexpr int kTickMs = 20;
// The countdown is 1 on the tick that sends the note on, then 2, 3 and 4 on the next ones, so a
// note lasts about 3 x 20 = 60 ms.
constexpr int kNoteOffTick = 4; // as the window's tick: three ticks after the note on
constexpr int kRetryMs = 3000;
constexpr int kStatusEveryMs = 1000;

// Zero means keep running; otherwise it holds the signal's number, which the closing log line
// needs. A handler may write this type without a lock, and volatile makes the loop read it afresh.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal)
{
    stopSignal = signal;
}

std::string narrow(const std::wstring& label)
{
    return wxString(label).ToStdString(wxConvUTF8);
}

void logLine(const std::string& line)
{
    std::fprintf(stderr, "ritmolino: %s\n", line.c_str());
    std::fflush(stderr);
}

// Runs on PortAudio's thread while the stream is open. The analysis is given no length, so a block
// of another size must not reach it. The stream continues whatever the block was.
int feedBlock(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo* timeInfo,
              PaStreamCallbackFlags statusFlags, void* userData)
{
    // As the window's callback: every block counts on the audio clock, even one that is dropped.
    const uint32_t stampMs = static_cast<AudioCapturePortAudio*>(userData)->stampBlock(timeInfo, statusFlags);
    if (input && frameCount == static_cast<unsigned long>(Analysis::kBlockSize))
        analysis().analyseBlock(static_cast<const float*>(input), stampMs);
    return paContinue;
}

void sleepMs(int ms)
{
    // The nanosecond part must stay below one second, so whole seconds are split off: 20 ms gives
    // 0 s and 20,000,000 ns, 1500 ms gives 1 s and 500,000,000 ns.
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr); // a signal cuts it short, which is what we want
}

// A key that is missing or cannot be read as a number gives the fallback, and a number out of
// range moves to the nearest limit: a stored channel of 20 with limits 1 to 16 becomes 16.
long readClamped(wxConfigBase& config, const wxString& key, long fallback, long low, long high)
{
    long value = fallback;
    if (!config.Read(key, &value, fallback))
        value = fallback;
    return std::clamp(value, low, high);
}

// Tempo operations to the analysis, Sample and Lock to the loop below.
class HeadlessControls final : public Controls {
public:
    void tap(uint32_t timeMs) override { analysis().tapAt(timeMs); }
    void halveTempo() override { analysis().halveTempo(); }
    void doubleTempo() override { analysis().doubleTempo(); }
    void nudgeEarlier() override { analysis().nudgeEarlier(); }
    void nudgeLater() override { analysis().nudgeLater(); }
    void barOne(uint32_t timeMs) override { analysis().barOneAt(timeMs); }
    void setLocked(bool on) override
    {
        // The flag is kept here as well as in the analysis, because startSampling() prepares the
        // analysis anew and must then set the lock again.
        locked = on;
        analysis().setLocked(on);
    }
    void toggleLocked() override { setLocked(!locked.load()); }
    // This only records the wish. The next tick opens or closes the stream, so that work stays on
    // the loop's thread whoever calls.
    void setSampling(bool on) override { samplingWanted = on; }
    void toggleSampling() override { samplingWanted = !samplingWanted.load(); }

    std::atomic<bool> locked{false};
    // Starts true, so the first tick opens the stream without any command.
    std::atomic<bool> samplingWanted{true};
};

class Runner {
public:
    explicit Runner(const CommandLine& o) : options(o) {}
    int run();

private:
    bool setUp();
    bool startSampling(bool quietly);
    void stopSampling();
    // The sounding beat note and the bar note with it end.
    void endNote();
    void tick();
    void status(const std::string& line, bool now);
    void tearDown();

    // Held by reference, so the caller's options must outlive the runner.
    const CommandLine& options;
    std::unique_ptr<wxFileConfig> config;
    AudioCapturePortAudio capture;
    MidiOutput midiOut;
    bool midiOpen = false;
    bool jackMidi = false; // MIDI through the JACK port
    uint32_t jackRetryAtMs = 0;
    std::unique_ptr<SyncOutput> sync;
    std::unique_ptr<OutputScheduler> scheduler;
    HeadlessControls controls;
    // Declared after the controls it is given, so it is destroyed before them.
    std::unique_ptr<HandsFree> handsFree;
    wxEvtHandler streamHandler; // the capture wants one while a stream is open; nothing is posted to it

    int rate = 44100;
    int beatChannel = 1, beatNote = 0, phaseChannel = 1, phaseControl = 0;
    int barNote = -1; // on every beat 1 with the beat note; -1: none
    bool sampling = false;
    bool lost = false;        // the stream died; retrying
    bool quietErrors = false; // while retrying, the capture's reports are not repeated
    uint32_t retryAtMs = 0;
    // 0 while no beat note from tick() is sounding, 1 to 3 while one is.
    int noteOffCountdown = 0;
    // What the last note on used, so that the note off matches it.
    int noteOffChannel = 1, noteOffNote = 0;
    int barNoteOff = -1; // the bar note sounding with the beat note, if any
    std::string lastStatus;
    uint32_t lastStatusMs = 0;
    bool statusPending = false;
};

// Reads the settings and builds everything except the running stream, which the first tick opens.
// It may return false half way, with the later pointers still null; run() then calls tearDown(),
// which copes with that.
bool Runner::setUp()
{
    wxString notice;
    const wxString path = options.settingsFile ? wxString::FromUTF8(*options.settingsFile) : settingsFilePath();
    config = openSettingsStore(path, notice);
    if (!notice.empty())
        logLine(notice.ToStdString(wxConvUTF8));

    // Set before initialise(), so that errors from the start of the audio library are logged too.
    capture.errorReporter = [this](const wxString& text, const wxString& caption, long) {
        if (!quietErrors)
            logLine((caption + ": " + text).ToStdString(wxConvUTF8));
    };
    if (capture.initialise() != 0)
        return false;
    capture.blockCallback = &feedBlock;

    // Audio device: this run's choice, else the stored one, else the default.
    const wxString stored = config->Read("/Audio/DeviceName", wxString());
    int device = capture.defaultDevice();
    // A device named on the command line must exist or the run ends, while a stored one that is
    // missing only falls back to the default with a log line.
    if (options.audioDevice) {
        const auto found = capture.devices.find(wxString::FromUTF8(*options.audioDevice).ToStdWstring());
        if (found == capture.devices.end()) {
            logLine("no audio input device \"" + *options.audioDevice + "\"; ritmolino --list-devices lists them");
            return false;
        }
        device = found->second;
    } else if (!stored.empty()) {
        const auto found = capture.devices.find(stored.ToStdWstring());
        if (found != capture.devices.end())
            device = found->second;
        else
            logLine("the stored audio device \"" + stored.ToStdString(wxConvUTF8) +
                    "\" is not there; using the default");
    }
    if (capture.devices.empty() || device < 0) {
        logLine("no audio input device");
        return false;
    }
    capture.selectDevice(device);
    double storedRate = 44100.0;
    config->Read("/Audio/SampleRate", &storedRate, 44100.0);
    rate = options.sampleRate ? *options.sampleRate : int(storedRate);
    // A rate from the command line must be offered by the device. A stored one gives way to the
    // first rate offered: with 96000 stored and 44100 and 48000 offered in that order, the run
    // uses 44100. An empty list fails either way.
    if (std::find(capture.sampleRates.begin(), capture.sampleRates.end(), double(rate)) == capture.sampleRates.end()) {
        if (options.sampleRate || capture.sampleRates.empty()) {
            logLine("the audio device does not offer " + std::to_string(rate) + " Hz");
            return false;
        }
        rate = int(capture.sampleRates.front());
    }

    // Analysis settings, as the window reads them.
    double db = 0.0;
    // A NaN would pass through the clamp below unchanged, since every comparison with it is false,
    // so values that are not finite become 0 dB first.
    if (!config->Read("/Audio/GainDb", &db, 0.0) || !std::isfinite(db))
        db = 0.0;
    analysis().setGainDb(float(std::clamp(db, double(InputGain::kMinDb), double(InputGain::kMaxDb))));
    analysis().setAutoGain(readClamped(*config, "/Audio/AutoGain", 0, 0, 1) == 1);
    const std::string tracker =
        options.tracker ? *options.tracker : config->Read("/Analysis/Tracker", "classic").ToStdString();
    // Any text other than "enhanced", a misspelling included, selects the classic tracker.
    analysis().setTracker(tracker == "enhanced" ? TrackerKind::Enhanced : TrackerKind::Classic);
    analysis().setBeatsPerBar(int(readClamped(*config, "/Analysis/BeatsPerBar", 4, 1, BarTracker::kMaxBeatsPerBar)));
    analysis().setFindMeter(readClamped(*config, "/Analysis/FindMeter", 0, 0, 1) == 1);

    OutputTiming& timing = outputTiming();
    timing.predict = readClamped(*config, "Timing/Predict", 0, 0, 1) == 1;
    timing.offsetMs =
        int(readClamped(*config, "Timing/OffsetMs", 0, -OutputTiming::kOffsetLimitMs, OutputTiming::kOffsetLimitMs));
    timing.midiClock = readClamped(*config, "MIDI/Clock", 0, 0, 1) == 1;

    // Network sync, so that a rig without MIDI still has somewhere to send.
    sync = std::make_unique<SyncOutput>(analysis(), outputTiming(), systemClock());
    const bool link = readClamped(*config, "Sync/Link", 0, 0, 1) == 1;
    sync->setLinkEnabled(link);
    // Spaces at both ends are cut before the test, so a target of blanks counts as none and is not
    // reported as a bad URL.
    const std::string oscTarget = config->Read("Sync/OscTarget", wxString()).Trim().Trim(false).ToStdString(wxConvUTF8);
    const bool osc = !oscTarget.empty() && SyncOutput::validOscUrl(oscTarget);
    if (!oscTarget.empty() && !osc)
        logLine("the OSC target in the settings file is not an OSC URL and is not used: " + oscTarget);
    if (osc)
        sync->setOscTarget(oscTarget);

    // MIDI output.
    silenceAlsaErrors();
    midiOpen = midiOut.open() == 0;
    jackMidi = options.jackMidi || readClamped(*config, "MIDI/JackPort", 0, 0, 1) == 1;
    if (jackMidi) {
        // A port that cannot open fails like a MIDI device, and each new run tries again.
        midiOpen = true;
        if (midiOut.useJackPort(true) != 0)
            logLine(midiOut.sendErrorText() + "; trying again every few seconds");
        else
            logLine("MIDI goes out of the JACK port " + std::string(JackMidiPort::kClientName) + ":" +
                    JackMidiPort::kPortName);
    } else if (midiOpen) {
        const std::string wanted = options.midiDevice
                                       ? *options.midiDevice
                                       : config->Read("/MIDI/DeviceName", wxString()).ToStdString(wxConvUTF8);
        // With no name given or stored, the port that open() chose stays in use.
        if (!wanted.empty()) {
            const auto found = midiOut.devices.find(wxString::FromUTF8(wanted).ToStdWstring());
            if (found != midiOut.devices.end()) {
                midiOut.reopen(found->second);
            } else if (options.midiDevice) {
                logLine("no MIDI output device \"" + wanted + "\"; ritmolino --list-devices lists them");
                return false;
            } else {
                logLine("the stored MIDI device \"" + wanted + "\" is not there; using the default");
            }
        }
    } else if (link || osc) {
        logLine("no MIDI output device: sending the beat on " + std::string(link ? "Link" : "") +
                (link && osc ? " and " : "") + (osc ? "OSC" : "") + " only");
    } else {
        logLine("no MIDI output device could be opened, and neither Link nor OSC is on: nowhere to send the "
                "beat. Start a synthesiser or load snd-virmidi, or turn on [Sync] Link or OscTarget.");
        return false;
    }
    beatChannel = int(readClamped(*config, "MIDI/BeatNoteChannel", 1, 1, 16));
    beatNote = int(readClamped(*config, "MIDI/BeatNote", 0, 0, 127));
    phaseChannel = int(readClamped(*config, "MIDI/BeatPhaseChannel", 1, 1, 16));
    phaseControl = int(readClamped(*config, "MIDI/BeatPhaseControl", 0, 0, 127));
    barNote = int(readClamped(*config, "MIDI/BarNote", -1, -1, 127));
    // Made even without a MIDI port, but startSampling() and stopSampling() touch it only when
    // midiOpen is set.
    scheduler = std::make_unique<OutputScheduler>(midiOut, analysis(), outputTiming(), systemClock());
    scheduler->setBeatNote(beatChannel, beatNote);
    scheduler->setPhaseController(phaseChannel, phaseControl);
    scheduler->setBarNote(barNote);

    // Comes last, so no command can arrive while the analysis and the outputs are still being set
    // up.
    handsFree = std::make_unique<HandsFree>(controls, systemClock(), &logLine);
    handsFree->start(*config);
    sync->start();
    return true;
}

// Leaves either everything running or the stream closed and the analysis released, so tick() can
// simply call it again. With quietly set, the capture's own error reports are held back for this
// attempt.
bool Runner::startSampling(bool quietly)
{
    quietErrors = quietly;
    // Must come before the stream opens, because the callback may deliver a block at once.
    if (initAnalysis(rate) != 0) {
        analysis().release();
        logLine("the analysis could not be prepared at " + std::to_string(rate) + " Hz");
        quietErrors = false;
        return false;
    }
    // A JACK port whose server went away lets go of its client before the
    // capture opens one of its own, and opens again only after it: the
    // capture lets go of a dead client of its own there, and opening a
    // client while either still holds one would free it under its holder.
    // While the port cannot open, the status line says why.
    if (jackMidi)
        midiOut.closeDeadJackPort();
    const int opened = capture.open(&streamHandler, rate, Analysis::kBlockSize);
    quietErrors = false;
    if (opened != 0) {
        // Close first, then release: no block may arrive for an analysis that is gone.
        capture.close();
        analysis().release();
        return false;
    }
    if (jackMidi)
        midiOut.useJackPort(true);
    // A lock chosen earlier, even while sampling was stopped, carries over to the newly prepared
    // analysis.
    if (controls.locked)
        analysis().setLocked(true);
    if (midiOpen)
        scheduler->start();
    sampling = true;
    return true;
}

// Leaves noteOffCountdown alone: the caller sets it to 0 or starts it again with a new note.
// Resetting barNoteOff keeps a later beat without a bar note from sending a second note off for
// it.
void Runner::endNote()
{
    midiOut.send(noteOff(noteOffChannel, noteOffNote));
    if (barNoteOff >= 0)
        midiOut.send(noteOff(noteOffChannel, barNoteOff));
    barNoteOff = -1;
}

// The stream closes first, so no callback runs while the rest stops. A note still sounding is
// ended here, since no later tick would count it down while sampling is off.
void Runner::stopSampling()
{
    capture.close();
    if (midiOpen) {
        scheduler->stop();
        if (noteOffCountdown > 0)
            endNote();
    }
    noteOffCountdown = 0;
    analysis().release();
    sampling = false;
}

// A changed line waits until a second has passed since the last print, or goes out at once with
// now set. A change 300 ms after a print is held about 700 ms, and if the line changes again
// meanwhile only the newest text is printed. A line already printed is not repeated, even with now
// set.
void Runner::status(const std::string& line, bool now)
{
    const uint32_t t = systemClock().nowMs();
    if (line != lastStatus)
        statusPending = true;
    lastStatus = line;
    // The unsigned difference stays right when the millisecond clock wraps past zero.
    if (statusPending && (now || t - lastStatusMs >= kStatusEveryMs)) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        lastStatusMs = t;
        statusPending = false;
    }
}

// One step of the loop: first the stream's state (lost, to be started, to be stopped), then the
// JACK port, then beat and status. The later parts run only while sampling.
void Runner::tick()
{
    const uint32_t now = systemClock().nowMs();
    if (sampling && capture.streamLost()) {
        // Closing a dead stream may raise errors of its own; they are muted because the loss is
        // logged below.
        quietErrors = true;
        stopSampling();
        quietErrors = false;
        lost = true;
        retryAtMs = now + kRetryMs;
        logLine("the audio input stopped delivering sound (device gone or its server stopped); trying again "
                "every few seconds");
        status("Audio input lost; waiting for it to come back", true);
        return;
    }
    // The signed difference keeps the wait right across a clock wrap: with retryAtMs at 4294967290
    // and now at 5 it is 11, so the retry is due. A plain comparison would wait for weeks.
    if (!sampling && controls.samplingWanted && (!lost || int32_t(now - retryAtMs) >= 0)) {
        // The first attempt reports its errors; attempts after a loss are quiet, so the log does
        // not fill every three seconds.
        if (startSampling(lost)) {
            if (lost)
                logLine("the audio input is back; sampling again");
            lost = false;
        } else if (!lost) {
            // The first start failed: retry as for a lost device, the reason is logged.
            lost = true;
            retryAtMs = now + kRetryMs;
        } else {
            retryAtMs = now + kRetryMs;
        }
    }
    if (sampling && !controls.samplingWanted) {
        stopSampling();
        status("Stopped", true);
    }
    if (!sampling)
        return;

    // A JACK MIDI port that failed (its server stopped while the audio input,
    // elsewhere, went on) is tried again every few seconds; never while the
    // capture still holds a JACK client of a dead server, which opening a
    // client would free under it.
    if (jackMidi && midiOut.sendError() == 0) {
        // Each tick without an error moves the retry time on, so the first retry comes about three
        // seconds after the port last worked.
        jackRetryAtMs = now + kRetryMs;
    } else if (jackMidi && int32_t(now - jackRetryAtMs) >= 0 &&
               !JackClientWatch::serverGone(AudioCapturePortAudio::jackClientName)) {
        // Set before the attempt, so a failed one also waits the full three seconds.
        jackRetryAtMs = now + kRetryMs;
        if (midiOut.useJackPort(true) == 0)
            logLine("the JACK MIDI port is back");
    }

    AnalysisPipeline& pipeline = analysis();
    const bool beat = pipeline.takeBeat();
    const AnalysisSnapshot snapshot = pipeline.snapshot();
    const TrackerOutputs& out = snapshot.tracker;
    if (midiOpen) {
        // Comes before the prediction test, so a note sent just before prediction was turned on
        // still gets its note off.
        if (noteOffCountdown > 0 && ++noteOffCountdown == kNoteOffTick) {
            endNote();
            noteOffCountdown = 0;
        }
        if (outputTiming().predict.load(std::memory_order_relaxed)) {
            // The scheduler sends the beat note and the phase controller.
        } else if (beat) {
            // A beat within three ticks of the last one ends the old note first; the fields below
            // are about to be overwritten and its note off would be lost.
            if (noteOffCountdown > 0)
                endNote();
            midiOut.send(noteOn(beatChannel, beatNote));
            noteOffCountdown = 1;
            noteOffChannel = beatChannel;
            noteOffNote = beatNote;
            // The bar note, when chosen, goes with every beat 1 and ends with the beat note.
            if (out.beatInBar == 1 && barNote >= 0) {
                barNoteOff = barNote;
                midiOut.send(noteOn(beatChannel, barNote));
            }
            midiOut.send(controlChange(phaseChannel, phaseControl, 127));
        } else {
            // The phase is scaled to 14 bits: 0.5 gives 8192, and 1.0 would give 16384, one too
            // many, so it is held at 16383.
            const double phase14 = std::clamp(double(out.phase) * 16384.0, 0.0, 16383.0);
            sendPhaseController(midiOut, phaseChannel, phaseControl, int(phase14));
        }
    }
    char line[160];
    // The fraction is cut off, so 127.9 shows as 127, and small drifts in tempo do not count as a
    // new status line.
    const std::string bpm = out.tempoFound ? std::to_string(int(out.bpm)) : std::string("--");
    std::snprintf(line, sizeof line, "BPM: %s - %s%s", bpm.c_str(), out.confident ? "locked on" : "searching",
                  controls.locked ? " - Lock" : "");
    std::string text = line;
    if (!midiOpen)
        text += " - no MIDI port";
    else if (midiOut.sendError() != 0)
        text += " - MIDI output failed (" + midiOut.sendErrorText() + ")";
    status(text + sync->statusText(), false);
}

// Also runs after a failed setUp(): sampling is then still false, so the scheduler, which may not
// exist, is not touched. The settings are written last, once nothing else is running.
void Runner::tearDown()
{
    if (sampling)
        stopSampling();
    shutDownProgram(handsFree.get(), sync.get(), capture, midiOut);
    if (config) {
        config->Flush();
        config.reset();
    }
}

int Runner::run()
{
    // Installed before setUp(), so a signal during set-up only sets the flag; if set-up then
    // succeeds, the loop is skipped and the normal tear-down follows.
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    namePipeWireStreams();
    // The built-in engine goes in first, so there is one to use when the FFTW library does not
    // load.
    installBuiltinFFT();
    bindFFTWFrom("libfftw3f.so.3");
    if (!setUp()) {
        tearDown();
        return 1;
    }
    logLine("running without a window; SIGINT or SIGTERM ends it");
    // A signal that lands during tick() rather than in the sleep is seen after at most one more 20
    // ms sleep.
    while (!stopSignal) {
        tick();
        sleepMs(kTickMs);
    }
    logLine(std::string("stopping on ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
    tearDown();
    return 0;
}

} // namespace

int runHeadless(const CommandLine& options)
{
    Runner runner(options);
    return runner.run();
}

// Needs neither settings nor a stream. A failed audio start does not stop the listing, so the MIDI
// devices still appear; only the audio result decides the exit code.
int listDevices()
{
    AudioCapturePortAudio capture;
    capture.errorReporter = [](const wxString& text, const wxString& caption, long) {
        logLine((caption + ": " + text).ToStdString(wxConvUTF8));
    };
    namePipeWireStreams();
    const int audioResult = capture.initialise();
    std::printf("Audio input devices:\n");
    for (const auto& [label, index] : capture.devices)
        std::printf("  %s%s\n", narrow(label).c_str(), index == capture.defaultDevice() ? "  (default)" : "");
    if (capture.devices.empty())
        std::printf("  (none)\n");
    capture.terminate();

    silenceAlsaErrors();
    MidiOutput midiOut;
    midiOut.open();
    std::printf("MIDI output devices:\n");
    for (const auto& [label, id] : midiOut.devices)
        std::printf("  %s%s\n", narrow(label).c_str(), id == Pm_GetDefaultOutputDeviceID() ? "  (default)" : "");
    if (midiOut.devices.empty())
        std::printf("  (none)\n");
    Pm_Initialize(); // a no-op when the output started it already
    std::printf("MIDI input devices (for [MIDI] ControlDevice):\n");
    // Must be read before shutdown() ends the MIDI side.
    const auto inputs = MidiControlInput::inputDevices();
    for (const auto& [name, id] : inputs)
        std::printf("  %s\n", name.c_str());
    if (inputs.empty())
        std::printf("  (none)\n");
    midiOut.shutdown();
    std::fflush(stdout);
    return audioResult == 0 ? 0 : 1;
}
