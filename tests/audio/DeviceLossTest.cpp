// The audio server dies or stalls under an open stream. PortAudio cannot stop
// such a stream (on JACK its stop, abort, close and terminate calls hang or
// abort), so each case runs in a child process that the test kills if it hangs.
#include "audio/AudioCapturePortAudio.h"
#include "CaptureErrors.h"
#include "support/JackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    capture.blockCallback = &countBlock;
    const std::wstring label = L"JACK Audio Connection Kit: system";
    int initialised;
    {
        testsupport::JackClientLock lock("Ritmolino");
        initialised = capture.initialise();
    }
    if (initialised != 0 || !capture.devices.count(label)) {
        out << "noJackDevice 1\n";
        return;
    }
    capture.selectDevice(capture.devices.at(label));
    if (capture.open(nullptr, 44100, 1024) != 0) {
        out << "openFailed 1\n";
        return;
    }
    const auto opened = Clock::now();
    while (blocks < 5 && Clock::now() - opened < 5s)
        std::this_thread::sleep_for(5ms);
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

// Runs one case in a child process; fails the test if the child does not
// finish within `limit`.
Report runInChild(const LossCase& c, std::chrono::seconds limit)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::ostringstream out;
        loseTheServer(c, out);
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
    Report report = runInChild(c, 30s);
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
