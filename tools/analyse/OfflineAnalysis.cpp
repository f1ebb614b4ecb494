// SPDX-License-Identifier: GPL-3.0-or-later
#include "OfflineAnalysis.h"

#include "analysis/AnalysisPipeline.h"
#include "platform/MillisecondClock.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

// Pushes audio or an onset list through an AnalysisPipeline block by block and gathers what it
// publishes. analyseAudioFile() opens a path and hands it to analyseSoundFile(), while
// analyseOnsets() feeds a ready list; both drive one Run. For each block startBlock() sets the
// simulated clock, the pipeline then does its work, and finishBlock() records the results and
// advances the block count from which the next time is derived. finish() comes once, last, because
// it releases the pipeline and moves the report out.
uint32_t blockTimeMs(uint64_t block, int sampleRate, double leadMs)
{
    // Without a lead the sum stays in integers. At 44100 Hz block 0 ends at 1024000 / 44100 = 23.2
    // ms and is stamped 23, block 1 at 46.4 and is stamped 46.
    if (leadMs == 0)
        return uint32_t((block + 1) * 1024 * 1000 / uint64_t(sampleRate));
    // As the live clock would read it: the exact end of the block, truncated.
    return uint32_t(uint64_t(std::floor(leadMs + double((block + 1) * 1024 * 1000) / double(sampleRate))));
}

namespace {

// One analysis run on its own simulated clock, recording what it publishes.
class Run {
public:
    // Onset lists always run the classic chain at unity gain; the tracker
    // and the gain apply to audio.
    Run(const std::string& input, const char* mode, int rate, const AnalysisOptions& options, bool audio)
        : pipeline(clock), withTrace(options.trace), leadMs(audio ? options.leadMs : 0.0)
    {
        if (audio) {
            pipeline.setGainDb(options.gainDb);
            pipeline.setAutoGain(options.autoGain);
            report.levelReported = options.gainDb != 0.0f || options.autoGain;
            report.autoGain = options.autoGain;
        }
        // The enhanced tracker places the bar itself, so its reports say
        // where; the classic one only counts, and says so when asked.
        report.barsReported = options.reportBars || (audio && options.tracker == TrackerKind::Enhanced);
        report.beatsPerBar = options.beatsPerBar;
        pipeline.setBeatsPerBar(options.beatsPerBar);
        pipeline.setFindMeter(options.findMeter);
        report.input = input;
        report.mode = mode;
        report.sampleRate = rate;
        report.blockSize = Analysis::kBlockSize;
        // The observer keeps this object's address, so a Run must not be copied or moved while its
        // pipeline can still report onsets.
        pipeline.histogram.setOnsetObserver(&Run::recordOnset, this);
        clock.set(0);
        report.tracker = audio ? options.tracker : TrackerKind::Classic;
        pipeline.setTracker(report.tracker);
        // A failed set-up is only noted here; analyseSoundFile() turns it into an error for the
        // enhanced tracker.
        heard = pipeline.initAnalysis(rate) == 0;
    }

    uint32_t startBlock()
    {
        const uint32_t now = blockTimeMs(report.blocks, report.sampleRate, leadMs);
        clock.set(now);
        return now;
    }

    // `now` has to be the value startBlock() returned for this block. Once the count goes up,
    // working the time out again would give that of the next block.
    void finishBlock(uint32_t now)
    {
        ++report.blocks;
        const bool beat = pipeline.takeBeat();
        const AnalysisSnapshot s = pipeline.snapshot();
        const TrackerOutputs& t = s.tracker;
        report.bandPeak = std::max(report.bandPeak, s.bandLoudest);
        if (beat)
            report.beats.push_back({t.lastBeatMs, now, t.beatInBar});
        if (withTrace)
            report.trace.push_back({now, t.bpm, t.phase, t.trackedTempo, t.tempoConfidence, t.beatConfidence,
                                    t.phaseConfidence, beat, t.beatInBar, t.bar});
    }

    AnalysisReport finish()
    {
        const AnalysisSnapshot s = pipeline.snapshot();
        const TrackerOutputs& t = s.tracker;
        report.tempoFound = t.tempoFound;
        report.gainDb = s.gainDb;
        report.tempoBpm = t.bpm;
        report.trackedTempoBpm = t.trackedTempo;
        report.histogramConfidence = t.tempoConfidence;
        report.correlationConfidence = t.beatConfidence;
        report.phaseConfidence = t.phaseConfidence;
        report.beatsPerBar = s.beatsPerBar;
        pipeline.release();
        // A member is not moved on return by itself; without std::move the onset, beat and trace
        // lists would be copied.
        return std::move(report);
    }

    // Declared before the pipeline, which takes it in its constructor: members are built in this
    // order and destroyed in reverse, so the clock outlives its user.
    SimulatedClock clock;
    AnalysisPipeline pipeline;
    AnalysisReport report;
    bool heard = true; // false when the tracker could not set up at this rate

private:
    // Static because the observer is a plain function with a context pointer; `self` is the Run
    // registered in the constructor.
    static void recordOnset(void* self, uint32_t timeMs, float strength)
    {
        static_cast<Run*>(self)->report.onsets.push_back({timeMs, strength});
    }

    bool withTrace;
    double leadMs;
};

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

} // namespace

AnalysisReport analyseOnsets(const std::string& input, const std::vector<OnsetEvent>& onsets,
                             const AnalysisOptions& options)
{
    Run run(input, "onsets", options.sampleRate, options, false);

    // Each onset is fed in the first block whose time reaches it; within a
    // block, in file order. A stable sort by that block keeps file order.
    const int rate = options.sampleRate;
    auto dueBlock = [rate](uint32_t t) {
        // smallest i with floor((i + 1) * 1024000 / rate) >= t
        const uint64_t need = uint64_t(t) * uint64_t(rate);
        // At 44100 Hz an onset at 23 ms needs 1014300, rounds up to 1 and falls in block 0
        // (stamped 23). One at 24 ms needs 1058400, rounds up to 2 and falls in block 1 (stamped
        // 46). Time 0 gives 0, which must not be decremented as it is unsigned.
        const uint64_t i1 = (need + 1024000 - 1) / 1024000; // ceil(t * rate / 1024000)
        return i1 == 0 ? uint64_t(0) : i1 - 1;
    };
    // Indices are sorted instead of the onsets, so the caller's list stays as it is and `due` can
    // still be looked up by original position.
    std::vector<size_t> order(onsets.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::vector<uint64_t> due(onsets.size());
    uint64_t lastTime = 0;
    for (size_t k = 0; k < onsets.size(); ++k) {
        due[k] = dueBlock(onsets[k].time);
        lastTime = std::max<uint64_t>(lastTime, onsets[k].time);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return due[a] < due[b]; });

    // Without a duration the run goes on for 10 s past the latest onset, wherever that stands in
    // the list. An empty list therefore still runs 431 blocks at 44100 Hz.
    const uint64_t endMs = options.durationMs ? *options.durationMs : lastTime + 10000;
    size_t next = 0;
    for (;;) {
        const uint64_t block = run.report.blocks;
        // The end is tested in 64 bits: lastTime + 10000 can exceed the 32-bit range, and a
        // wrapped stamp would never reach it.
        const uint64_t nowWide = (block + 1) * 1024 * 1000 / uint64_t(rate);
        const uint32_t now = run.startBlock();
        while (next < order.size() && due[order[next]] <= block) {
            const OnsetEvent& o = onsets[order[next++]];
            run.pipeline.feedOnset(o.time, o.strength);
        }
        run.pipeline.stepAfterFrontEnd(now);
        run.finishBlock(now);
        if (nowWide >= endMs)
            break;
    }
    return run.finish();
}

bool analyseAudioFile(const std::string& path, const AnalysisOptions& options, AnalysisReport& report,
                      std::string& error)
{
    // Tell an unreadable file from one that does not decode.
    if (FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        error = std::strerror(errno);
        return false;
    }
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        // With no handle after a failed open, a null argument asks libsndfile for its latest open
        // error.
        error = std::string("cannot decode as audio: ") + sf_strerror(nullptr);
        return false;
    }
    return analyseSoundFile(file.get(), info, path, options, report, error);
}

// Reads on from the file's current position. On failure `report` is left untouched, even when
// earlier blocks were analysed, and `error` holds the reason.
bool analyseSoundFile(SNDFILE* file, const SF_INFO& info, const std::string& name, const AnalysisOptions& options,
                      AnalysisReport& report, std::string& error)
{
    if (info.channels < 1) {
        error = "no audio channels";
        return false;
    }
    if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate) {
        error = "unsupported sample rate " + std::to_string(info.samplerate) + " Hz (supported: " +
                std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) + ")";
        return false;
    }

    Run run(name, "audio", info.samplerate, options, true);
    if (options.tracker == TrackerKind::Enhanced && !run.heard) {
        error = "the enhanced tracker cannot run at " + std::to_string(info.samplerate) + " Hz";
        return false;
    }
    const int channels = info.channels;
    const int n = Analysis::kBlockSize;
    std::vector<float> frames(size_t(n) * size_t(channels));
    std::vector<float> mono(n);
    for (;;) {
        // A trailing partial block is dropped, as a live stream would never deliver it.
        const sf_count_t got = sf_readf_float(file, frames.data(), n);
        // A short read means either the end of the file or a decoding failure; only sf_error()
        // tells them apart.
        if (got < n) {
            if (sf_error(file) != SF_ERR_NO_ERROR) {
                error = sf_strerror(file);
                return false;
            }
            break;
        }
        for (int i = 0; i < n; ++i) {
            const float* frame = &frames[size_t(i) * size_t(channels)];
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += frame[c];
            // Channels are averaged, so opposite ones cancel: 0.5 and -0.5 give 0. The input peak
            // is that of this mix, not of a single channel.
            mono[i] = sum / float(channels);
            const float a = std::fabs(mono[i]);
            // NaN already fails the comparison; isfinite() keeps an infinite sample from becoming
            // the peak.
            if (a > run.report.inputPeak && std::isfinite(a))
                run.report.inputPeak = a;
        }
        const uint32_t now = run.startBlock();
        run.pipeline.analyseBlock(mono.data());
        run.finishBlock(now);
        // Tested after the block, so a duration of 0 still analyses one. `now` includes the lead,
        // which therefore counts towards the duration.
        if (options.durationMs && uint64_t(now) >= *options.durationMs)
            break;
    }
    report = run.finish();
    return true;
}
