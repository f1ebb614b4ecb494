// SPDX-License-Identifier: GPL-3.0-or-later
// The installed program without a window: `ritmolino --headless` with no
// display at all, a JACK dummy server as its sound card and the PortMidi
// double as its synth. It must find the beat of a drum loop, end at once and
// cleanly on SIGTERM, come back by itself when its sound server restarts, and
// take its corrections over OSC (sent to 127.0.0.1 in the test's own network
// namespace) without being thrown by a flood of junk.

#include "E2eProgram.h"
#include "midi/FakeMidiLog.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 125;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr int kOscPort = 9123; // the test's own network namespace: nobody else is there

const std::string kPrefix = E2E_PREFIX;

using Clock = std::chrono::steady_clock;

double nowMs()
{
    return monotonicMs(Clock::now());
}

// The program with arguments, its output in files, and no display.
class HeadlessProgram {
public:
    HeadlessProgram(const fs::path& work, const std::vector<std::string>& args)
        : outPath(work / "stdout.txt"), errPath(work / "stderr.txt")
    {
        std::vector<std::string> argv{kPrefix + "/bin/ritmolino"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> raw;
            for (auto& a : argv)
                raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
    }
    ~HeadlessProgram()
    {
        if (pid > 0 && !exited) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void signal(int sig) { ::kill(pid, sig); }
    int waitForExit(std::chrono::milliseconds patience)
    {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    std::string output() const { return slurp(outPath) + "---- stderr ----\n" + slurp(errPath); }

private:
    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path outPath, errPath;
    pid_t pid = -1;
    bool exited = false;
};

// The surroundings of one run: a settings folder, the MIDI double's log, no display.
class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = fs::temp_directory_path() / ("ritmolino-e2e-headless-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "config" / "Ritmolino");
        midiLog = (work / "midi.log").string();
        ASSERT_TRUE(jack.start()) << jack.error();
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
        setenv("LD_LIBRARY_PATH", PORTMIDI_DOUBLE_DIR, 1);
        setenv("RITMOLINO_FAKE_MIDI_DEVICES", "out:E2E Synth", 1);
        setenv("RITMOLINO_FAKE_MIDI_LOG", midiLog.c_str(), 1);
    }
    void TearDown() override
    {
        program.reset();
        jack.stop();
        if (!HasFailure())
            fs::remove_all(work);
    }

    void settings(const std::string& text) { std::ofstream(work / "config" / "Ritmolino" / "Ritmolino.conf") << text; }

    // Starts the program and waits for its input port: it samples from the start.
    void start(const std::vector<std::string>& args = {"--headless"})
    {
        testsupport::JackClientLock lock("Ritmolino");
        program.emplace(work, args);
        ASSERT_TRUE(jack.waitForPort("Ritmolino:in_0", 20s)) << program->output();
    }

    // Beat note ons (channel 1, note 0) between two times on the monotonic clock.
    std::vector<double> notesBetween(double fromMs, double toMs, int note = 0) const
    {
        std::vector<double> notes;
        for (const FakeMidiLogEntry& e : readFakeMidiLog(midiLog))
            if (e.event == "msg" && e.status == 0x90 && e.data1 == note && e.data2 > 0 && dueTimeMs(e) >= fromMs &&
                dueTimeMs(e) < toMs)
                notes.push_back(dueTimeMs(e));
        return notes;
    }

    static double medianInterval(const std::vector<double>& notes)
    {
        std::vector<double> d;
        for (size_t i = 1; i < notes.size(); ++i)
            d.push_back(notes[i] - notes[i - 1]);
        if (d.empty())
            return 0;
        std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
        return d[d.size() / 2];
    }

    static double longestGap(const std::vector<double>& notes)
    {
        double gap = 0;
        for (size_t i = 1; i < notes.size(); ++i)
            gap = std::max(gap, notes[i] - notes[i - 1]);
        return gap;
    }

    // Plays `seconds` of the loop into the program from another thread.
    std::thread playLoop(double seconds)
    {
        return std::thread([this, seconds] {
            testsupport::JackPlayer player;
            if (!player.open())
                return;
            player.play(testsupport::drumLoop(kRate, kBpm, seconds), "Ritmolino:in_0",
                        std::chrono::milliseconds(int(seconds * 1000) + 20000));
        });
    }

    fs::path work;
    std::string midiLog;
    testsupport::JackServer jack{kRate, 1024};
    std::optional<HeadlessProgram> program;
};

TEST_F(HeadlessRun, BeatNotesAtTheLoopsTempoAndSigtermEndsItCleanlyAtOnce)
{
    settings("[Analysis]\nTracker=enhanced\nBeatsPerBar=2\n[MIDI]\nClock=1\nBarNote=100\n");
    start();
    const double startedMs = nowMs();
    std::thread player = playLoop(25);
    player.join();
    const std::vector<double> notes = notesBetween(startedMs + 12000, nowMs());
    ASSERT_GE(notes.size(), 15u) << program->output();
    const double period = medianInterval(notes);
    std::cout << "headless: " << notes.size() << " beat notes after 12 s, median period " << period << " ms\n";
    EXPECT_NEAR(period, kPeriodMs, kPeriodMs * 0.03);
    // The bar settings are the window's: the bar note with every second beat note.
    const std::vector<double> barNotes = notesBetween(startedMs + 12000, nowMs(), 100);
    EXPECT_NEAR(double(barNotes.size()), notes.size() / 2.0, 1.0);
    // Both leave in one tick, the bar note after the beat note (on a busy
    // machine the two sends were seen a few milliseconds apart).
    for (double bar : barNotes)
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](double n) { return bar >= n && bar - n < 20; }))
            << "a bar note at " << bar << " ms without its beat note";

    const double signalledMs = nowMs();
    program->signal(SIGTERM);
    const int code = program->waitForExit(5s);
    const double tookMs = nowMs() - signalledMs;
    std::cout << "headless: exit " << code << " " << tookMs << " ms after SIGTERM\n";
    EXPECT_EQ(code, 0) << program->output();
    EXPECT_LT(tookMs, 2000);

    // After the last note on: its note off, and the clock's Stop after the last clock.
    const auto log = readFakeMidiLog(midiLog);
    long lastOn = -1, lastOff = -1, lastClock = -1, stop = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].event != "msg")
            continue;
        if (log[i].status == 0x90 && log[i].data2 > 0)
            lastOn = long(i);
        if (log[i].status == 0x80 && log[i].data1 == 0)
            lastOff = long(i);
        if (log[i].status == 0xF8)
            lastClock = long(i);
        if (log[i].status == 0xFC)
            stop = long(i);
    }
    EXPECT_GT(lastOff, lastOn) << "a note was left sounding";
    EXPECT_GT(stop, lastClock) << "no Stop after the last clock";
    EXPECT_NE(program->output().find("BPM: 12"), std::string::npos) << program->output();
}

TEST_F(HeadlessRun, BeatNotesComeBackByThemselvesAfterTheSoundServerRestarts)
{
    settings("[Analysis]\nTracker=enhanced\n");
    start();
    std::thread first = playLoop(12);
    first.join();
    ASSERT_GE(notesBetween(0, nowMs()).size(), 5u) << program->output();

    {
        testsupport::JackClientLock lock("Ritmolino");
        jack.kill();
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(jack.startAgain()) << jack.error();
    }
    const double backMs = nowMs();
    ASSERT_TRUE(jack.waitForPort("Ritmolino:in_0", 10s)) << "the program did not open its input again\n"
                                                         << program->output();
    std::thread second = playLoop(14);
    second.join();
    const std::vector<double> notes = notesBetween(backMs, nowMs());
    ASSERT_GE(notes.size(), 3u) << program->output();
    std::cout << "headless: first beat note " << notes.front() - backMs << " ms after the server was back\n";
    EXPECT_LT(notes.front() - backMs, 10000);
    EXPECT_NE(program->output().find("back"), std::string::npos) << program->output();
}

// The device list a user copies names from, with no display.
TEST_F(HeadlessRun, ListDevicesNamesTheAudioAndMidiDevicesAsTheWindowDoes)
{
    setenv("RITMOLINO_FAKE_MIDI_DEVICES", "out:E2E Synth;in:E2E Pads", 1);
    testsupport::JackClientLock lock("Ritmolino");
    HeadlessProgram list(work, {"--list-devices"});
    EXPECT_EQ(list.waitForExit(20s), 0) << list.output();
    const std::string out = list.output();
    for (const char* name : {"JACK Audio Connection Kit: system", "E2E Synth", "E2E Pads"})
        EXPECT_NE(out.find(name), std::string::npos) << name << " not listed:\n" << out;
}

// A pad on the MIDI control input, bound in the settings: four hits at 100
// BPM over silence set the beat notes to 100 BPM; a pedal bound to Lock
// toggles it (the status line says so).
TEST_F(HeadlessRun, APadBoundToTapSetsTheTempoAndAPedalTogglesLock)
{
    const std::string input = (work / "midi-in.txt").string();
    std::ofstream(input).close();
    setenv("RITMOLINO_FAKE_MIDI_DEVICES", "out:E2E Synth;in:E2E Pads", 1);
    setenv("RITMOLINO_FAKE_MIDI_INPUT", input.c_str(), 1);
    settings("[Analysis]\nTracker=enhanced\n[MIDI]\nControlDevice=E2E Pads\nControlTap=ch 10 note 36\n"
             "ControlLock=ch 1 cc 64\n");
    start();
    unsetenv("RITMOLINO_FAKE_MIDI_INPUT");
    std::this_thread::sleep_for(1s);
    auto send = [&](const std::string& line) { std::ofstream(input, std::ios::app) << line << "\n"; };
    const auto at = Clock::now();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_until(at + i * 600ms);
        send("1 153 36 100 -1");
    }
    std::this_thread::sleep_for(1s);
    const double from = nowMs();
    std::this_thread::sleep_for(6s);
    const std::vector<double> notes = notesBetween(from, nowMs());
    ASSERT_GE(notes.size(), 5u) << program->output();
    EXPECT_NEAR(medianInterval(notes), 600.0, 600.0 * 0.03) << program->output();

    send("1 176 64 127 -1");
    for (int i = 0; i < 50 && program->output().find("Lock") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(program->output().find("- Lock"), std::string::npos) << program->output();
}

class HeadlessOsc : public HeadlessRun {
protected:
    void SetUp() override
    {
        HeadlessRun::SetUp();
        target = lo_address_new("127.0.0.1", std::to_string(kOscPort).c_str());
    }
    void TearDown() override
    {
        lo_address_free(target);
        HeadlessRun::TearDown();
    }
    lo_address target = nullptr;
};

// Silence in, four taps at 100 BPM over OSC: the beat notes follow them.
TEST_F(HeadlessOsc, FourTapsAt100BpmSet100Bpm)
{
    settings("[Analysis]\nTracker=enhanced\n[Sync]\nOscListenPort=127.0.0.1:" + std::to_string(kOscPort) + "\n");
    start();
    std::this_thread::sleep_for(1s);
    auto at = Clock::now();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_until(at + i * 600ms);
        lo_send(target, "/ritmolino/tap", "");
    }
    std::this_thread::sleep_for(1s);
    const double from = nowMs();
    std::this_thread::sleep_for(6s);
    const std::vector<double> notes = notesBetween(from, nowMs());
    ASSERT_GE(notes.size(), 5u) << program->output();
    EXPECT_NEAR(medianInterval(notes), 600.0, 600.0 * 0.03) << program->output();
}

// Locked on the loop: ten thousand junk packets in one second change nothing
// (no beat missed, same period), and halve then doubles the note period.
TEST_F(HeadlessOsc, AfterLockAFloodChangesNothingAndHalveDoublesTheNotePeriod)
{
    settings("[Analysis]\nTracker=enhanced\n[Sync]\nOscListenPort=" + std::to_string(kOscPort) + "\n");
    start();
    std::thread player = playLoop(36);
    std::this_thread::sleep_for(12s);
    lo_send(target, "/ritmolino/lock", "i", 1);
    std::this_thread::sleep_for(1s);
    const double before = nowMs();
    std::this_thread::sleep_for(5s);
    const std::vector<double> notesBefore = notesBetween(before, nowMs());

    const double floodStart = nowMs();
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kOscPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char junk[] = "/ritmolino/\x01\x02 not OSC";
    const auto floodBegin = Clock::now();
    for (int i = 0; i < 10000; ++i) {
        sendto(raw, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i % 100 == 99)
            std::this_thread::sleep_until(floodBegin + (i + 1) * 100us);
    }
    close(raw);
    std::this_thread::sleep_for(4s);
    const std::vector<double> notesDuring = notesBetween(floodStart, nowMs());

    lo_send(target, "/ritmolino/halve", "");
    std::this_thread::sleep_for(3s);
    const double after = nowMs();
    std::this_thread::sleep_for(8s);
    const std::vector<double> notesAfter = notesBetween(after, nowMs());
    player.join();

    ASSERT_GE(notesBefore.size(), 6u) << program->output();
    const double p0 = medianInterval(notesBefore);
    std::cout << "headless OSC: period " << p0 << " ms locked, " << medianInterval(notesDuring)
              << " ms during and after the flood (longest gap " << longestGap(notesDuring) << " ms), "
              << medianInterval(notesAfter) << " ms after halve\n";
    EXPECT_NEAR(p0, kPeriodMs, kPeriodMs * 0.03);
    EXPECT_NEAR(medianInterval(notesDuring), p0, p0 * 0.02);
    EXPECT_LT(longestGap(notesDuring), p0 * 1.5) << "a beat went missing during the flood";
    ASSERT_GE(notesAfter.size(), 3u) << program->output();
    EXPECT_NEAR(medianInterval(notesAfter), 2 * p0, p0 * 0.06);
}

// No MIDI port at all: with only MIDI to send to it says so and ends; with
// an OSC target it runs, says there is no MIDI port, and sends OSC beats.
TEST_F(HeadlessOsc, WithoutAMidiPortItRunsWhenOscCarriesTheBeatAndEndsWhenNothingWould)
{
    setenv("RITMOLINO_FAKE_MIDI_DEVICES", "", 1);
    {
        testsupport::JackClientLock lock("Ritmolino");
        HeadlessProgram alone(work, {"--headless"});
        EXPECT_EQ(alone.waitForExit(20s), 1) << alone.output();
        EXPECT_NE(alone.output().find("no MIDI output device"), std::string::npos) << alone.output();
    }

    std::atomic<int> beats{0};
    lo_server_thread receiver = lo_server_thread_new("9200", nullptr);
    ASSERT_NE(receiver, nullptr);
    lo_server_thread_add_method(
        receiver, "/ritmolino/beat", "i",
        [](const char*, const char*, lo_arg**, int, lo_message, void* count) -> int {
            static_cast<std::atomic<int>*>(count)->fetch_add(1);
            return 0;
        },
        &beats);
    lo_server_thread_start(receiver);
    settings("[Analysis]\nTracker=enhanced\n[Sync]\nOscTarget=osc.udp://127.0.0.1:9200/\n");
    start();
    std::thread player = playLoop(15);
    player.join();
    lo_server_thread_free(receiver);
    std::cout << "headless without MIDI: " << beats.load() << " OSC beats in 15 s\n";
    EXPECT_GE(beats.load(), 10) << program->output();
    EXPECT_NE(program->output().find("no MIDI port"), std::string::npos) << program->output();
    program->signal(SIGINT);
    EXPECT_EQ(program->waitForExit(5s), 0) << program->output();
}

} // namespace
