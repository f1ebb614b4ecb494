// SPDX-License-Identifier: GPL-3.0-or-later
// The PortAudio capture against a real JACK server on its dummy backend.
#include "audio/AudioCapturePortAudio.h"
#include "audio/AudioCaptureEvent.h"
#include "CaptureErrors.h"
#include "RecordingHandler.h"
#include "support/JackServer.h"
#include "support/JackPlayer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::JackClientLock;
using testsupport::JackServer;

// PortAudio's start, made to fail on demand: a device that opens and then
// refuses to start is rare on a real machine and impossible to arrange on the
// dummy backend. The program's calls reach this definition first.
std::atomic<PaError> failNextStart{paNoError};
extern "C" PaError Pa_StartStream(PaStream* stream)
{
    // RTLD_NEXT finds the next definition after this one, PortAudio's own. Looking the name up the
    // ordinary way would find this function and recurse without end.
    static const auto real = reinterpret_cast<PaError (*)(PaStream*)>(dlsym(RTLD_NEXT, "Pa_StartStream"));
    // The exchange takes the error and resets it in one step, so one setting fails one start and
    // the following start reaches PortAudio again.
    if (const PaError error = failNextStart.exchange(paNoError); error != paNoError)
        return error;
    return real(stream);
}

namespace {

// Key of the device in capture.devices: the host API's name, a colon and the device's name.
const std::wstring jackLabel = L"JACK Audio Connection Kit: system";
const std::string inputPort = "Ritmolino:in_0";

// Where the test's block callback writes; filled on the audio thread only.
struct Recording {
    // Thirty seconds at 44100 Hz, 1,323,000 samples. It is allocated up front because the audio
    // thread must not allocate.
    static constexpr size_t capacity = 44100 * 30;
    std::unique_ptr<float[]> samples{new float[capacity]()};
    // Samples below this count are complete: the callback stores it with release after copying,
    // and a reader that loads it with acquire sees them.
    std::atomic<size_t> frames{0};
    std::atomic<unsigned> calls{0};
    // What goes wrong on the audio thread is only noted there; the test thread checks these fields
    // and reports the failure.
    std::atomic<unsigned> wrongSize{0};
    std::atomic<bool> foreignUserData{false};
    void* capture = nullptr;
};

// The callback is a plain function whose user data is the capture, so this global is its way to
// the recording. It is set before a stream opens and cleared after the capture has terminated.
Recording* recording = nullptr;

int recordBlock(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags, void* userData)
{
    Recording& r = *recording;
    r.calls.fetch_add(1);
    if (frameCount != 1024)
        r.wrongSize.fetch_add(1);
    if (userData != r.capture)
        r.foreignUserData = true;
    const size_t at = r.frames.load(std::memory_order_relaxed);
    // Clamped to the space left. 1291 full blocks fill 1,321,984 samples, so the next one copies
    // 1016 and later ones copy nothing, while calls keeps counting.
    const size_t n = std::min<size_t>(frameCount, Recording::capacity - at);
    std::copy_n(static_cast<const float*>(input), n, r.samples.get() + at);
    r.frames.store(at + n, std::memory_order_release);
    return paContinue;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. False means that the time ran out, which the caller has to check.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class JackCaptureTest : public ::testing::Test {
protected:
    // The default rate serves the plain tests, which build the fixture without arguments;
    // JackRateTest passes its parameter instead.
    explicit JackCaptureTest(int rate = 44100)
        : jack(rate)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(jack.start()) << jack.error();
        recordErrors(capture, shown);
        {
            // The JACK client "Ritmolino" appears on initialise() and not first on open(), so the
            // lock covers this step and is released right after it.
            JackClientLock lock("Ritmolino");
            ASSERT_EQ(capture.initialise(), 0);
        }
        ASSERT_EQ(capture.devices.count(jackLabel), 1u) << "JACK device not listed";
        recording = &recorded;
        recorded.capture = &capture;
        // Has to be in place before a test opens a stream;
        // DefaultCallbackPostsEachBlockToTheHandler replaces it with the capture's own.
        capture.blockCallback = &recordBlock;
    }

    void TearDown() override
    {
        {
            JackClientLock lock("Ritmolino");
            // Ends any stream a test left open. Only then may the recording pointer be cleared,
            // because a running callback would dereference it.
            capture.terminate();
        }
        recording = nullptr;
    }

    // The index is looked up on each call, since it is known only after initialise(). SetUp has
    // checked that the label exists, so at() does not throw.
    void selectJack() { capture.selectDevice(capture.devices.at(jackLabel)); }

    // Members are destroyed in reverse order, so the server outlives the capture that is its
    // client.
    JackServer jack;
    AudioCapturePortAudio capture;
    std::vector<ShownError> shown;
    Recording recorded;
    wxEvtHandler window;
};

class JackRateTest : public JackCaptureTest, public ::testing::WithParamInterface<int> {
protected:
    JackRateTest()
        : JackCaptureTest(GetParam())
    {
    }
};

} // namespace

TEST_P(JackRateTest, ListsTheJackDeviceAndProbesExactlyTheServersRate)
{
    const int index = capture.devices.at(jackLabel);
    EXPECT_EQ(capture.defaultDevice(), index);  // the only input on this machine
    // -1 selects the default device, and currentDevice() must then give the real index instead of
    // -1.
    capture.selectDevice(-1);
    EXPECT_EQ(capture.currentDevice(), index);
    // A JACK server runs at one rate, so with the parameter 48000 the list must be exactly
    // {48000.0}, without the other common rates.
    EXPECT_EQ(capture.sampleRates, std::vector<double>{double(GetParam())});
    EXPECT_FALSE(capture.isAsioDevice());
    EXPECT_TRUE(shown.empty());
}

INSTANTIATE_TEST_SUITE_P(ServerRates, JackRateTest, ::testing::Values(44100, 48000));

TEST_F(JackCaptureTest, OpensAMonoStreamOf1024FrameBlocksAsTheRitmolinoClient)
{
    // Checked before open(), so it is the client made by initialise() that has to carry this name.
    EXPECT_TRUE(jack.waitForClient("Ritmolino")) << "the program's JACK client is not called Ritmolino";
    selectJack();
    ASSERT_EQ(capture.open(&window, 44100, 1024), 0);
    EXPECT_EQ(capture.handler, &window);

    ASSERT_TRUE(waitFor([&] { return recorded.calls >= 10; }, 20s)) << "no blocks arrived";
    EXPECT_EQ(recorded.wrongSize, 0u);
    EXPECT_FALSE(recorded.foreignUserData) << "the callback must get the capture as user data";
    EXPECT_TRUE(jack.waitForPort(inputPort));
    EXPECT_EQ(jack.connections(inputPort), std::vector<std::string>{"system:capture_1"});
    EXPECT_GE(capture.latencyMs(), 23);  // 1024 frames at 44100 Hz, plus the input latency
    EXPECT_LT(capture.latencyMs(), 1000);
    EXPECT_GE(capture.cpuLoad(), 0.0);
    EXPECT_LE(capture.cpuLoad(), 1.0);
    EXPECT_FALSE(capture.streamLost());

    EXPECT_EQ(capture.close(), 0);
    EXPECT_EQ(capture.handler, nullptr);
    EXPECT_EQ(capture.cpuLoad(), 0.0);
    // Read after close() has returned, so a block that arrives from here on makes the counts
    // differ.
    const unsigned callsAtClose = recorded.calls;
    std::this_thread::sleep_for(300ms);  // a dozen block periods
    EXPECT_EQ(recorded.calls, callsAtClose) << "blocks kept coming after close()";
    EXPECT_TRUE(shown.empty());
}

TEST_F(JackCaptureTest, PlayedAudioArrivesSampleForSampleIn1024FrameBlocks)
{
    // Two seconds of random samples, none of them zero; the dummy server's own
    // capture is silent, so the first non-zero sample recorded is the first played.
    std::mt19937 random(20240611);
    // The magnitude stays at 0.05 or above and the lowest random bit picks the sign, so no sample
    // can be mistaken for the silence around the signal.
    std::uniform_real_distribution<float> magnitude(0.05f, 0.95f);
    std::vector<float> signal(2 * 44100);
    for (auto& s : signal)
        s = (random() & 1) ? magnitude(random) : -magnitude(random);

    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    selectJack();

    // Where the played signal starts in what was recorded so far; `frames`
    // when nothing played has arrived yet.
    const auto signalStart = [this](size_t frames) {
        const float* captured = recorded.samples.get();
        return size_t(std::find_if(captured, captured + frames, [](float s) { return s != 0.0f; }) - captured);
    };

    // A server that misses a deadline may lose audio through no fault of the
    // capture; such an attempt does not count, and the test tries again.
    for (int attempt = 1;; ++attempt) {
        // No stream is open at this point, so the counters can be reset without racing the
        // callback. wrongSize is not reset and covers all attempts.
        recorded.frames = 0;
        recorded.calls = 0;
        // The player's count runs on across attempts, so only a change during this one matters.
        const unsigned xrunsBefore = player.xruns();
        ASSERT_EQ(capture.open(&window, 44100, 1024), 0);
        // The player connects to this port, so it has to exist before playing starts.
        ASSERT_TRUE(jack.waitForPort(inputPort, 20s));
        ASSERT_TRUE(player.play(signal, inputPort)) << player.error();
        // The last blocks on their way: wait for the whole signal and one
        // block after it, however slowly the machine delivers them.
        waitFor(
            [&] {
                const size_t frames = recorded.frames.load(std::memory_order_acquire);
                const size_t start = signalStart(frames);
                // 88200 signal samples plus 1024 must follow the start. The extra block gives the
                // check for trailing samples something to look at. The result of the wait is not
                // used: after a timeout the assertions below report what is missing.
                return start < frames && frames - start >= signal.size() + 1024;
            },
            20s);
        ASSERT_EQ(capture.close(), 0);
        const bool xrun = player.xruns() != xrunsBefore;

        EXPECT_EQ(recorded.wrongSize, 0u);
        const size_t frames = recorded.frames.load(std::memory_order_acquire);
        // Holds as long as the buffer has not filled up, that is for up to 1291 blocks; each call
        // then adds exactly 1024 samples.
        ASSERT_EQ(frames, size_t(recorded.calls) * 1024);
        const float* captured = recorded.samples.get();
        const size_t start = signalStart(frames);
        ASSERT_LT(start, frames) << "nothing played arrived";
        ASSERT_GE(frames - start, signal.size()) << "the recording ends inside the signal";

        size_t mismatches = 0;
        size_t firstMismatch = 0;
        // The old count is compared with 0, so only the first difference sets firstMismatch while
        // all of them are counted.
        for (size_t i = 0; i < signal.size(); ++i)
            if (captured[start + i] != signal[i] && mismatches++ == 0)
                firstMismatch = i;
        // The server's own capture is silent, so anything but zero after the signal is audio that
        // arrived twice or out of place.
        const size_t trailing = std::count_if(captured + start + signal.size(), captured + frames,
                                              [](float s) { return s != 0.0f; });
        // Another attempt needs both an xrun and damaged audio. Damage without an xrun fails at
        // once, an xrun without damage passes, and the fifth attempt is judged whatever happened.
        if (xrun && (mismatches || trailing) && attempt < 5) {
            std::printf("attempt %d: the server reported an xrun; playing again\n", attempt);
            // A server that misses its deadlines may drop the clients that were
            // late: both start afresh.
            player.close();
            {
                JackClientLock lock("Ritmolino");
                capture.terminate();
                ASSERT_EQ(capture.initialise(), 0);
            }
            // terminate() emptied the device list, so the index is looked up again in the new one.
            selectJack();
            ASSERT_TRUE(player.open()) << player.error();
            continue;
        }
        EXPECT_EQ(mismatches, 0u) << "first at signal sample " << firstMismatch << (xrun ? " (xrun)" : "");
        EXPECT_EQ(trailing, 0u) << "samples after the end of the played signal";
        break;
    }
}

TEST_F(JackCaptureTest, DefaultCallbackPostsEachBlockToTheHandler)
{
    RecordingHandler handler;
    capture.blockCallback = &AudioCapturePortAudio::postBlockEvent;
    selectJack();
    ASSERT_EQ(capture.open(&handler, 44100, 1024), 0);
    ASSERT_TRUE(waitFor([&] { return handler.count() >= 3; }, 20s));
    ASSERT_EQ(capture.close(), 0);
    // Takes the events out of the handler, so the count checked after the pause includes only
    // events posted since.
    const auto events = handler.take();
    for (const auto& e : events) {
        auto* event = dynamic_cast<AudioCaptureEvent*>(e.get());
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetEventType(), audioCaptureEventType);
        EXPECT_EQ(event->frameCount, 1024u);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(handler.count(), 0u) << "events posted after close()";
}

TEST_F(JackCaptureTest, CloseWithoutAStreamReturnsMinusOneAndShowsNothing)
{
    // First for a capture that has never been opened, then below for a second close() after a
    // successful one.
    EXPECT_EQ(capture.close(), -1);
    selectJack();
    ASSERT_EQ(capture.open(&window, 44100, 1024), 0);
    ASSERT_EQ(capture.close(), 0);
    EXPECT_EQ(capture.close(), -1);
    EXPECT_TRUE(shown.empty());
}

TEST_F(JackCaptureTest, AFailingOpenShowsPortAudiosTextOnceAndLeavesNoStream)
{
    struct Case {
        const char* what;
        // The JACK index is known only at run time, so the table uses a marker; -1 is not free for
        // that, as it means the default device.
        int device;  // -2: the JACK device
        int rate;
        int frames;
        PaError code;
    };
    const Case cases[] = {
        {"rate the server does not run at", -2, 48000, 1024, paInvalidSampleRate},
        {"device PortAudio does not know", 4711, 44100, 1024, paInvalidDevice},
        {"no frames per block", -2, 44100, 0, paBufferTooSmall},
    };
    for (const auto& c : cases) {
        shown.clear();
        capture.selectDevice(c.device == -2 ? capture.devices.at(jackLabel) : c.device);
        EXPECT_EQ(capture.open(&window, c.rate, c.frames), c.code) << c.what;
        ASSERT_EQ(shown.size(), 1u) << c.what;
        EXPECT_EQ(shown[0].caption, L"Audio Device Error");
        EXPECT_EQ(wxString(shown[0].text), wxString::FromUTF8(Pa_GetErrorText(c.code))) << c.what;
        EXPECT_EQ(shown[0].style, long(wxOK));
        EXPECT_EQ(capture.handler, nullptr) << c.what;
        EXPECT_EQ(capture.close(), -1) << c.what;
        // close() without a stream must not add a second message to the one from the failed
        // open().
        EXPECT_EQ(shown.size(), 1u) << c.what;
    }
}

// Before, the opened stream was kept: the device stayed busy, and close()
// took PortAudio's "stream is stopped" for an error and kept it still.
TEST_F(JackCaptureTest, AStreamThatOpensButDoesNotStartIsClosedAndForgotten)
{
    selectJack();
    // Applies to the next start only, so the second open() in this test runs through PortAudio's
    // real function.
    failNextStart = paDeviceUnavailable;
    EXPECT_EQ(capture.open(&window, 44100, 1024), paDeviceUnavailable);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(wxString(shown[0].text), wxString::FromUTF8(Pa_GetErrorText(paDeviceUnavailable)));
    EXPECT_EQ(capture.handler, nullptr);
    const auto ports = jack.ports();
    EXPECT_EQ(std::count(ports.begin(), ports.end(), inputPort), 0) << "the stream's port is gone with it";
    EXPECT_EQ(capture.close(), -1) << "no stream is left to close";
    EXPECT_EQ(shown.size(), 1u);

    // The device is free: the next press samples.
    ASSERT_EQ(capture.open(&window, 44100, 1024), 0);
    ASSERT_TRUE(waitFor([&] { return recorded.calls >= 2; }, 20s)) << "no blocks after a failed start";
    EXPECT_EQ(capture.close(), 0);
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(JackCaptureTest, AnUnknownDeviceProbesNoRates)
{
    capture.selectDevice(4711);
    EXPECT_TRUE(capture.sampleRates.empty());
    // An unknown index is kept as it is and not replaced by the default, unlike -1.
    EXPECT_EQ(capture.currentDevice(), 4711);
    EXPECT_FALSE(capture.isAsioDevice());
    EXPECT_TRUE(shown.empty());
}

TEST_F(JackCaptureTest, TerminateClosesAStillOpenStreamAndEmptiesTheDevices)
{
    selectJack();
    ASSERT_EQ(capture.open(&window, 44100, 1024), 0);
    ASSERT_TRUE(waitFor([&] { return recorded.calls >= 2; }, 20s));
    {
        JackClientLock lock("Ritmolino");
        // Called with the stream still open, so closing it is left to terminate(). TearDown then
        // calls terminate() a second time on the same capture.
        EXPECT_EQ(capture.terminate(), 0);
    }
    EXPECT_TRUE(capture.devices.empty());
    EXPECT_EQ(capture.handler, nullptr);
    const unsigned callsAtTerminate = recorded.calls;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorded.calls, callsAtTerminate);
    EXPECT_TRUE(shown.empty());
}

TEST(AudioCaptureConsole, InitialiseKeepsAlsaComplaintsOffTheConsole)
{
    JackServer jack;
    ASSERT_TRUE(jack.start()) << jack.error();
    snd_lib_error_set_handler(nullptr);  // ALSA's own default: print to stderr

    // The server's name is part of the file name, so the file belongs to this run's server.
    const std::string path = std::string(testing::TempDir()) + "/" + jack.name() + "-stderr.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Text buffered earlier goes out to the old stderr instead of into the file. The second flush,
    // before the descriptor is put back, sends what initialise() printed into the file.
    std::fflush(stderr);
    // ALSA prints from C code inside the library, so the descriptor itself is redirected; swapping
    // a C++ stream buffer would not catch it.
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    AudioCapturePortAudio capture;
    std::vector<ShownError> shown;
    recordErrors(capture, shown);
    JackClientLock lock("Ritmolino");
    const int result = capture.initialise();
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(file);
    capture.terminate();

    std::ifstream in(path);
    std::stringstream printed;
    printed << in.rdbuf();
    std::remove(path.c_str());
    // Checked as well because an initialise() that stopped early could leave the file empty and
    // satisfy the next check without proving anything.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed.str().find("ALSA lib"), std::string::npos) << printed.str();
}
