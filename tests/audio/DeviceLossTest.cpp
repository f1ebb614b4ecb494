// SPDX-License-Identifier: GPL-3.0-or-later
// The audio server dies or stalls under an open stream. Left to itself PortAudio
// cannot stop such a stream (on JACK its stop, abort, close and terminate calls
// hang or abort), so each case runs in a child process that the test kills if
// it hangs.
#include "audio/AudioCapturePortAudio.h"
#include "CaptureErrors.h"
#include "support/JackServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <functional>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Pa_AbortStream, as the capture calls it, can be made to return late: the
// stream is stopped at once but the call comes back only after abortLateBy,
// as on a machine too loaded to run the stopping thread in time.
std::atomic<int> abortLateByMs{0};
std::atomic<bool> lateAbortReturned{false};

} // namespace

extern "C" PaError Pa_AbortStream(PaStream* stream)
{
    static const auto real = reinterpret_cast<PaError (*)(PaStream*)>(::dlsym(RTLD_NEXT, "Pa_AbortStream"));
    const PaError result = real(stream);
    if (const int late = abortLateByMs.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(late));
        lateAbortReturned = true;
    }
    return result;
}

namespace {

std::atomic<unsigned> blocks{0};

int countBlock(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*)
{
    blocks.fetch_add(1);
    return paContinue;
}

long msSince(Clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using Report = std::map<std::string, long>;

enum class Fate { killed, frozen };

struct LossCase {
    const char* name;
    Fate fate;
    bool pollFirst;  // the window's tick notices the loss before anyone closes
};

void PrintTo(const LossCase& c, std::ostream* out)
{
    *out << c.name;
}

// In the child: starts the capture on the JACK server's device and lets a few
// blocks arrive. False, with the reason reported, when it cannot.
const std::wstring label = L"JACK Audio Connection Kit: system";

bool startStreaming(AudioCapturePortAudio& capture, std::ostream& out)
{
    capture.blockCallback = &countBlock;
    {
        testsupport::JackClientLock lock("Ritmolino");
        if (capture.initialise() != 0 || !capture.devices.count(label)) {
            out << "noJackDevice 1\n";
            return false;
        }
    }
    capture.selectDevice(capture.devices.at(label));
    if (capture.open(nullptr, 44100, 1024) != 0) {
        out << "openFailed 1\n";
        return false;
    }
    const auto opened = Clock::now();
    while (blocks < 5 && Clock::now() - opened < 5s)
        std::this_thread::sleep_for(5ms);
    return true;
}

// In the child: opens a stream on a private server, lets the server die or
// stall, and reports "key value" lines.
void loseTheServer(const LossCase& c, std::ostream& out)
{
    testsupport::JackServer jack;
    if (!jack.start()) {
        std::fprintf(stderr, "%s\n", jack.error().c_str());
        out << "serverFailed 1\n";
        return;
    }
    AudioCapturePortAudio capture;
    std::vector<ShownError> shown;
    recordErrors(capture, shown);
    if (!startStreaming(capture, out))
        return;
    out << "lostBeforeLoss " << capture.streamLost() << "\n";

    const auto lostAt = Clock::now();
    if (c.fate == Fate::killed)
        jack.kill();
    else
        jack.freeze();

    if (c.pollFirst) {
        while (!capture.streamLost() && Clock::now() - lostAt < 10s)
            std::this_thread::sleep_for(20ms);  // the window's tick
        out << "lost " << capture.streamLost() << "\n";
        out << "lossMs " << msSince(lostAt) << "\n";
    }

    const unsigned blocksAtClose = blocks;
    auto start = Clock::now();
    out << "closeResult " << capture.close() << "\n";
    out << "closeMs " << msSince(start) << "\n";
    out << "lostAfterClose " << capture.streamLost() << "\n";
    out << "closeAgain " << capture.close() << "\n";
    {
        testsupport::JackClientLock lock("Ritmolino");
        start = Clock::now();
        out << "terminateResult " << capture.terminate() << "\n";
        out << "terminateMs " << msSince(start) << "\n";
    }
    if (c.fate == Fate::frozen) {
        jack.thaw();  // a server that comes back must not reach the old callback
        std::this_thread::sleep_for(300ms);
    }
    out << "blocksAfterClose " << (blocks - blocksAtClose) << "\n";
    out << "errorsShown " << shown.size() << "\n";
    out << "unavailableShown "
        << (shown.size() == 1 && shown[0].caption == L"Audio Device Error" &&
            wxString(shown[0].text) == wxString::FromUTF8(Pa_GetErrorText(paDeviceUnavailable)))
        << "\n";
    jack.kill();
}

// In the child: the server is killed under a running stream and comes back;
// the same capture object finds it again and streams from it. With
// `secondInstance`, another client already took the name "Ritmolino", so
// JACK gives the capture's client another one, as for a second instance of
// the program.
void comeBack(std::ostream& out, bool secondInstance)
{
    auto jack = std::make_unique<testsupport::JackServer>();
    if (!jack->start()) {
        std::fprintf(stderr, "%s\n", jack->error().c_str());
        out << "serverFailed 1\n";
        return;
    }
    jack_client_t* firstInstance = nullptr;
    if (secondInstance) {
        testsupport::JackClientLock lock("Ritmolino");
        firstInstance = jack_client_open("Ritmolino", JackNoStartServer, nullptr);
        out << "firstInstanceOpened " << (firstInstance != nullptr) << "\n";
    }
    AudioCapturePortAudio capture;
    std::vector<ShownError> shown;
    recordErrors(capture, shown);
    if (!startStreaming(capture, out))
        return;
    if (secondInstance)
        out << "renamed " << jack->waitForClient("Ritmolino-01") << "\n";

    jack->kill();
    const auto lostAt = Clock::now();
    while (!capture.streamLost() && Clock::now() - lostAt < 10s)
        std::this_thread::sleep_for(20ms);
    auto start = Clock::now();
    {
        testsupport::JackClientLock lock("Ritmolino");
        out << "closeResult " << capture.close() << "\n";
    }
    out << "closeMs " << msSince(start) << "\n";
    // Before anything opens a client again, which frees it (JackClientWatch.h).
    if (firstInstance)
        jack_client_close(firstInstance);

    // Picked again while the server is still down: no rate, but still listed.
    {
        testsupport::JackClientLock lock("Ritmolino");
        capture.selectDevice(capture.devices.at(label));
    }
    out << "ratesWhileDown " << capture.sampleRates.size() << "\n";
    out << "listedWhileDown " << capture.devices.count(label) << "\n";

    jack.reset();  // clears what the killed server left
    jack = std::make_unique<testsupport::JackServer>();
    if (!jack->start()) {
        out << "serverFailed 1\n";
        return;
    }
    const auto backAt = Clock::now();
    {
        testsupport::JackClientLock lock("Ritmolino");
        capture.selectDevice(capture.devices.at(label));
    }
    out << "ratesWhenBack " << capture.sampleRates.size() << "\n";
    blocks = 0;
    out << "reopenResult " << capture.open(nullptr, 44100, 1024) << "\n";
    while (blocks < 5 && Clock::now() - backAt < 10s)
        std::this_thread::sleep_for(5ms);
    out << "blocksWhenBack " << blocks << "\n";
    out << "recoverMs " << msSince(backAt) << "\n";
    out << "lostWhenBack " << capture.streamLost() << "\n";

    start = Clock::now();
    out << "finalClose " << capture.close() << "\n";
    {
        testsupport::JackClientLock lock("Ritmolino");
        out << "terminateResult " << capture.terminate() << "\n";
    }
    out << "shutMs " << msSince(start) << "\n";
    out << "errorsShown " << shown.size() << "\n";
}

// Counts bytes that something wrote into a stretch of this thread's stack
// (below the caller's frame, where close() and its helpers had theirs) while
// a late Pa_AbortStream finished on another thread.
__attribute__((noinline)) long stackWrittenByALateStop()
{
    volatile unsigned char probe[1 << 16];
    for (auto& byte : probe)
        byte = 0;
    const auto start = Clock::now();
    while (!lateAbortReturned && Clock::now() - start < 10s)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms); // the stopping thread's last steps
    long written = 0;
    for (auto& byte : probe)
        written += byte != 0;
    return written;
}

// In the child: the server is killed and stopping its stream returns only
// after close() has given up on it and returned.
void stopReturnsLate(std::ostream& out)
{
    testsupport::JackServer jack;
    if (!jack.start()) {
        std::fprintf(stderr, "%s\n", jack.error().c_str());
        out << "serverFailed 1\n";
        return;
    }
    AudioCapturePortAudio capture;
    std::vector<ShownError> shown;
    recordErrors(capture, shown);
    if (!startStreaming(capture, out))
        return;

    jack.kill();
    const auto lostAt = Clock::now();
    while (!capture.streamLost() && Clock::now() - lostAt < 10s)
        std::this_thread::sleep_for(20ms);
    abortLateByMs = 2500;
    const auto start = Clock::now();
    out << "closeResult " << capture.close() << "\n";
    out << "closeMs " << msSince(start) << "\n";
    out << "returnedBeforeTheStop " << !lateAbortReturned << "\n";
    out << "stackWritten " << stackWrittenByALateStop() << "\n";
    out << "stopReturned " << lateAbortReturned << "\n";
    out << "errorsShown " << shown.size() << "\n";
}

// In the child: a client of this process whose server is killed takes its
// shutdown notice slowly; its owner takes it down meanwhile.
std::atomic<int> noticeState{0}; // 1 while the callback runs, 2 once it ended
std::atomic<int> noticeCalls{0};

void slowNotice(void*)
{
    noticeCalls.fetch_add(1);
    noticeState = 1;
    std::this_thread::sleep_for(300ms);
    noticeState = 2;
}

void takenDownDuringANotice(std::ostream& out)
{
    testsupport::JackServer jack;
    if (!jack.start()) {
        std::fprintf(stderr, "%s\n", jack.error().c_str());
        out << "serverFailed 1\n";
        return;
    }
    jack_client_t* client = jack_client_open("RitmolinoWatchTest", JackNoStartServer, nullptr);
    if (!client) {
        out << "openFailed 1\n";
        return;
    }
    jack_on_shutdown(client, &slowNotice, nullptr);
    jack_activate(client);
    jack.kill();
    const auto killedAt = Clock::now();
    while (noticeState == 0 && Clock::now() - killedAt < 10s)
        std::this_thread::sleep_for(1ms);
    out << "noticeArrived " << (noticeState != 0) << "\n";
    jack_deactivate(client);
    out << "noticeOverWhenDeactivated " << (noticeState == 2) << "\n";
    jack_client_close(client);
    std::this_thread::sleep_for(200ms);
    out << "notices " << noticeCalls << "\n";
}

// Runs `body` in a child process; fails the test if the child does not
// finish within `limit`.
Report runInChild(const std::function<void(std::ostream&)>& body, std::chrono::seconds limit)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::ostringstream out;
        body(out);
        const std::string text = out.str();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);  // no destructors: PortAudio may hold an abandoned stream
    }
    ::close(fds[1]);

    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the child hung and was killed";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(fds[0]);

    Report report;
    std::istringstream in(text);
    std::string key;
    long value;
    while (in >> key >> value)
        report[key] = value;
    return report;
}

class DeviceLoss : public ::testing::TestWithParam<LossCase> {};

} // namespace

TEST_P(DeviceLoss, IsReportedWithinTwoSecondsAndTheStreamLetGoOfPromptly)
{
    const LossCase& c = GetParam();
    Report report = runInChild([&c](std::ostream& out) { loseTheServer(c, out); }, 30s);
    ASSERT_EQ(report.count("serverFailed"), 0u) << "jackd did not start";
    ASSERT_EQ(report.count("noJackDevice"), 0u) << "PortAudio did not list the JACK device";
    ASSERT_EQ(report.count("openFailed"), 0u);
    EXPECT_EQ(report["lostBeforeLoss"], 0);

    if (c.pollFirst) {
        EXPECT_EQ(report["lost"], 1);
        EXPECT_LE(report["lossMs"], 2000);
        EXPECT_LE(report["closeMs"], 1000);
    } else {
        // close() may have to wait for the silence to count as a loss.
        EXPECT_LE(report["closeMs"], 2000);
    }
    EXPECT_EQ(report["closeResult"], paDeviceUnavailable);
    EXPECT_EQ(report["lostAfterClose"], 0);
    EXPECT_EQ(report["closeAgain"], -1);
    EXPECT_EQ(report["terminateResult"], 0);
    EXPECT_LE(report["terminateMs"], 1000);
    EXPECT_EQ(report["blocksAfterClose"], 0);
    EXPECT_EQ(report["errorsShown"], 1) << "one box for the lost device";
    EXPECT_EQ(report["unavailableShown"], 1);

    for (const char* figure : {"lossMs", "closeMs", "terminateMs"})
        if (report.count(figure))
            RecordProperty(figure, int(report[figure]));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DeviceLoss,
    ::testing::Values(LossCase{"KilledThenNoticed", Fate::killed, true},
                      LossCase{"KilledThenClosedAtOnce", Fate::killed, false},
                      LossCase{"FrozenThenNoticed", Fate::frozen, true},
                      LossCase{"FrozenThenClosedAtOnce", Fate::frozen, false}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

class DeviceLossRecovery : public ::testing::TestWithParam<bool> {};

TEST_P(DeviceLossRecovery, AKilledServerThatComesBackIsFoundAgainInTheSameProcess)
{
    const bool secondInstance = GetParam();
    Report report = runInChild([secondInstance](std::ostream& out) { comeBack(out, secondInstance); }, 60s);
    ASSERT_EQ(report.count("serverFailed"), 0u) << "jackd did not start";
    if (secondInstance) {
        ASSERT_EQ(report["firstInstanceOpened"], 1);
        ASSERT_EQ(report["renamed"], 1) << "JACK did not name the second client Ritmolino-01";
    }
    ASSERT_EQ(report.count("noJackDevice"), 0u) << "PortAudio did not list the JACK device";
    ASSERT_EQ(report.count("openFailed"), 0u);

    EXPECT_EQ(report["closeResult"], paDeviceUnavailable);
    EXPECT_LE(report["closeMs"], 2000);
    EXPECT_EQ(report["ratesWhileDown"], 0);
    EXPECT_EQ(report["listedWhileDown"], 1) << "the device stays on offer while its server is down";

    EXPECT_GE(report["ratesWhenBack"], 1);
    EXPECT_EQ(report["reopenResult"], 0);
    EXPECT_GE(report["blocksWhenBack"], 5) << "no blocks from the server that came back";
    EXPECT_EQ(report["lostWhenBack"], 0);
    EXPECT_EQ(report["finalClose"], 0);
    EXPECT_EQ(report["terminateResult"], 0);
    EXPECT_LE(report["shutMs"], 1000);
    EXPECT_EQ(report["errorsShown"], 1) << "one box, for the lost device";

    for (const char* figure : {"closeMs", "recoverMs", "shutMs"})
        if (report.count(figure))
            RecordProperty(figure, int(report[figure]));
}

INSTANTIATE_TEST_SUITE_P(Instances, DeviceLossRecovery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SecondInstance" : "OnlyInstance");
                         });

TEST(DeviceLossStop, AStopThatReturnsAfterCloseGaveUpTouchesNothingOfCloses)
{
    Report report = runInChild(&stopReturnsLate, 30s);
    ASSERT_EQ(report.count("serverFailed"), 0u) << "jackd did not start";
    ASSERT_EQ(report.count("noJackDevice"), 0u) << "PortAudio did not list the JACK device";
    ASSERT_EQ(report.count("openFailed"), 0u);

    EXPECT_EQ(report["closeResult"], paDeviceUnavailable);
    EXPECT_LE(report["closeMs"], 2500) << "close() waits no longer than its patience";
    EXPECT_EQ(report["returnedBeforeTheStop"], 1);
    EXPECT_EQ(report["stopReturned"], 1);
    EXPECT_EQ(report["stackWritten"], 0) << "the stopping thread wrote into a stack frame that had ended";
    EXPECT_EQ(report["errorsShown"], 1);
}

// PortAudio frees what its shutdown callback touches right after deactivating
// and closing its client; a notice from the dying server must be over by then.
TEST(JackClientWatchNotice, ANoticeOnItsWayHasEndedWhenTheOwnerDeactivates)
{
    Report report = runInChild(&takenDownDuringANotice, 30s);
    ASSERT_EQ(report.count("serverFailed"), 0u) << "jackd did not start";
    ASSERT_EQ(report.count("openFailed"), 0u);
    ASSERT_EQ(report["noticeArrived"], 1);
    EXPECT_EQ(report["noticeOverWhenDeactivated"], 1);
    EXPECT_EQ(report["notices"], 1);
}
