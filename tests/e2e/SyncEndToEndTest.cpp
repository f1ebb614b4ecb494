// SPDX-License-Identifier: GPL-3.0-or-later
// The network sync of the installed program, heard from outside as other
// software on the network would: a separate Link peer (the same Debian
// library, in this test process) and a liblo OSC receiver, while a 100 BPM
// hi-hat recording plays into the program on a JACK dummy server. Their beats
// are compared with the beat notes the program sends as MIDI. And with both
// outputs off, the program opens no network socket at all.

#include "E2eProgram.h"
#include "LinkWatcher.h"
#include "OscReceiver.h"
#include "midi/FakeMidiLog.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"
#include "ui/XvfbServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>

namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr double kBpm = 100;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr double kSeconds = 45;
constexpr double kSettleMs = 15000;
constexpr double kBlockMs = 1024.0 * 1000 / kRate;
constexpr double kTickMs = 20;

const std::string kPrefix = E2E_PREFIX;

// The network sockets (UDP and TCP, v4 and v6) among a process's open files.
std::set<std::string> inetSocketsOf(pid_t pid)
{
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> inet;
    for (const char* table : {"udp", "udp6", "tcp", "tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string f;
            for (int i = 0; i < 10 && fields >> f; ++i) {
            }
            if (inodes.count(f))
                inet.insert(std::string(table) + ":" + f);
        }
    }
    return inet;
}

// The program up on a private desktop and sound server, sampling, with the
// recording playing into it; `during` runs while it plays.
struct Session {
    fs::path work;
    std::string midiLog;
    double startMs = 0;
    std::vector<double> noteOns;
    std::vector<double> deliveredLateMs; // by the double, for the trace
    std::set<std::string> socketsWhilePlaying;
};

void runProgram(Session& s, const std::vector<float>& audio, const std::string& settings)
{
    s.work = fs::temp_directory_path() / ("ritmolino-e2e-sync-" + std::to_string(getpid()));
    fs::remove_all(s.work);
    fs::create_directories(s.work / "config" / "Ritmolino");
    if (!settings.empty())
        std::ofstream(s.work / "config" / "Ritmolino" / "Ritmolino.conf") << settings;
    s.midiLog = (s.work / "midi.log").string();

    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (s.work / "config").string(), s.midiLog), "");
    const std::string window = stage.window;
    const Geometry g = stage.geometry;
    const int sampleY = stage.pressSample((s.work / "no-sample.png").string());
    ASSERT_GE(sampleY, 0) << "\"Sample\" did not start the stream (see " << (s.work / "no-sample.png") << ")";

    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    bool played = false;
    std::thread playing([&] { played = player.play(audio, "Ritmolino:in_0", 120s); });
    std::this_thread::sleep_for(std::chrono::milliseconds(int(audio.size() * 1000.0 / kRate * 0.8)));
    s.socketsWhilePlaying = inetSocketsOf(stage.program->id());
    playing.join();
    // Not while the notes are judged: grabbing the screen holds up the
    // window's tick, which sends the beat notes (65-164 ms on a busy machine).
    screenshot(g, std::string(RITMOLINO_BINARY_DIR) + "/screenshot-sync.png");
    ASSERT_TRUE(played) << player.error();
    s.startMs = monotonicMs(player.startedAt());

    stage.releaseSample(sampleY);
    EXPECT_EQ(stage.quit(15s).exitCode, 0) << "the program did not quit cleanly";
    // A note counts when it was due: the sequencer delivers at the stamp,
    // where the double's delivery thread was seen 164 ms late on a busy machine.
    for (const auto& e : fakeMidiEvents(readFakeMidiLog(s.midiLog), "msg"))
        if (e.status == 0x90 && e.data2 == 127) {
            s.noteOns.push_back(dueTimeMs(e));
            s.deliveredLateMs.push_back(double(lateMs(e)));
        }
}

TEST(SyncEndToEnd, ALinkPeerAndAnOscReceiverFollowTheProgramsBeatNotes)
{
    const std::vector<float> audio = testsupport::hiHatTrack(kRate, kBpm, kSeconds);
    // The program's tempo for this recording, as the same analysis finds it
    // offline: what the status line shows.
    const std::string wav = (fs::temp_directory_path() / ("ritmolino-sync-" + std::to_string(getpid()) + ".wav")).string();
    ASSERT_TRUE(testsupport::writeFloatWav(wav, audio, kRate));
    const CommandResult offline = runCommand(kPrefix + "/bin/ritmolino-analyse --format json " + shellQuote(wav));
    fs::remove(wav);
    ASSERT_EQ(offline.exitCode, 0) << offline.err;
    const double programBpm = nlohmann::json::parse(offline.out)["tempo_bpm"].get<double>();

    OscReceiver osc;
    LinkWatcher link;
    Session s;
    runProgram(s, audio,
               "[Sync]\nLink=1\nOscTarget=osc.udp://127.0.0.1:" + std::to_string(osc.port()) + "/\n");
    if (HasFatalFailure())
        return;
    const double endMs = s.startMs + kSeconds * 1000;

    std::vector<double> settled;
    for (double t : s.noteOns)
        if (t >= s.startMs + kSettleMs && t <= endMs)
            settled.push_back(t);
    ASSERT_GE(settled.size(), 20u);
    const double livePeriod = (settled.back() - settled.front()) / double(settled.size() - 1);
    const double liveBpm = 60000 / livePeriod;

    // Link: the session tempo after the lock, and each beat note against the
    // nearest whole-beat crossing the other peer saw.
    const auto crossings = link.crossings();
    std::vector<double> offsets, tempos;
    for (double note : settled) {
        const auto near = std::min_element(crossings.begin(), crossings.end(), [note](const auto& a, const auto& b) {
            return std::abs(a.atMs - note) < std::abs(b.atMs - note);
        });
        ASSERT_NE(near, crossings.end());
        offsets.push_back(note - near->atMs);
        tempos.push_back(near->tempo);
    }
    for (double t : tempos)
        EXPECT_NEAR(t, programBpm, 0.5);
    // The session's beats sit on the beat clock's beats. With predicted beats
    // off a beat note leaves on the window's 20 ms tick after the block (23.2
    // ms) that found its beat arrived. Blocks are stamped by the audio clock:
    // on JACK a cycle's block arrives as its cycle begins, one period (here
    // one block) before the time of its last sample, so the block that finds
    // a beat arrives up to a block before it, and the note lies between a
    // block before its session beat and a tick after it: each within 10 ms
    // of that window.
    for (double d : offsets) {
        EXPECT_GE(d, -kBlockMs - 10.0);
        EXPECT_LE(d, kTickMs + 10.0);
    }
    std::cout << "link: " << settled.size() << " beat notes after 15 s, every " << livePeriod << " ms ("
              << liveBpm << " BPM); program tempo (offline) " << programBpm << " BPM; session tempo " << *std::min_element(tempos.begin(), tempos.end()) << ".."
              << *std::max_element(tempos.begin(), tempos.end()) << " BPM; beat note minus session beat: mean "
              << mean(offsets) << " ms, sd " << spread(offsets) << " ms, min "
              << *std::min_element(offsets.begin(), offsets.end()) << ", max "
              << *std::max_element(offsets.begin(), offsets.end()) << "\n";

    // OSC: one beat message per beat note, tempo at every beat, phase at 50 Hz.
    const auto messages = osc.all();
    if (const char* trace = std::getenv("RITMOLINO_SYNC_TRACE")) {
        std::ofstream out(trace);
        out.precision(12);
        for (size_t i = 0; i < s.noteOns.size(); ++i)
            out << "note " << s.noteOns[i] - s.startMs << " " << s.deliveredLateMs[i] << "\n";
        for (const auto& c : crossings)
            out << "cross " << c.atMs - s.startMs << " " << c.tempo << "\n";
        for (const auto& m : messages)
            if (m.path == "/ritmolino/beat")
                out << "osc " << m.atMs - s.startMs << "\n";
            else if (m.path == "/ritmolino/confidence")
                out << "conf " << m.atMs - s.startMs << " " << m.values[0] << " " << m.values[1] << " "
                    << m.values[2] << "\n";
    }
    std::vector<double> beatTimes, tempoValues, phaseTimes;
    for (const auto& m : messages) {
        if (m.path == "/ritmolino/beat")
            beatTimes.push_back(m.atMs);
        else if (m.path == "/ritmolino/tempo" && m.atMs >= s.startMs + kSettleMs && m.atMs <= endMs)
            tempoValues.push_back(m.values[0]);
        else if (m.path == "/ritmolino/phase" && m.atMs >= s.startMs + kSettleMs && m.atMs <= endMs)
            phaseTimes.push_back(m.atMs);
    }
    EXPECT_NEAR(double(beatTimes.size()), double(s.noteOns.size()), 1.0)
        << beatTimes.size() << " beat messages, " << s.noteOns.size() << " beat notes";
    ASSERT_FALSE(tempoValues.empty());
    for (double t : tempoValues)
        EXPECT_NEAR(t, programBpm, 0.5);
    const double phaseHz = double(phaseTimes.size() - 1) / ((phaseTimes.back() - phaseTimes.front()) / 1000.0);
    EXPECT_NEAR(phaseHz, 50.0, 2.5);
    std::cout << "osc: " << beatTimes.size() << " beat messages for " << s.noteOns.size()
              << " beat notes; tempo " << *std::min_element(tempoValues.begin(), tempoValues.end()) << ".."
              << *std::max_element(tempoValues.begin(), tempoValues.end()) << " BPM; phase " << phaseHz
              << " Hz\n";
    RecordProperty("link_note_offset_mean_ms", std::to_string(mean(offsets)));
    RecordProperty("link_note_offset_sd_ms", std::to_string(spread(offsets)));
    EXPECT_FALSE(s.socketsWhilePlaying.empty()) << "no network socket seen while Link and OSC are on";
    fs::remove_all(s.work);
}

TEST(SyncEndToEnd, WithLinkAndOscOffTheProgramOpensNoNetworkSocket)
{
    const std::vector<float> audio = testsupport::hiHatTrack(kRate, kBpm, 8);
    Session s;
    runProgram(s, audio, "");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(s.socketsWhilePlaying.empty()) << *s.socketsWhilePlaying.begin();
    EXPECT_GE(s.noteOns.size(), 3u);
    fs::remove_all(s.work);
}

} // namespace
