// SPDX-License-Identifier: GPL-3.0-or-later
// The sync thread's poll: sampling state from the snapshot's block stamps, the
// beat rule shared with the MIDI output, the 20 ms phase cadence, and the
// status words of the targets. See SyncOutput.h.

#include "sync/SyncOutput.h"

#include "sync/LinkPeer.h"
#include "sync/OscSender.h"
#include "platform/RealtimePriority.h"

#include <chrono>
#include <algorithm>
#include <cmath>


SyncOutput::SyncOutput(const AnalysisPipeline& pipeline_, const OutputTiming& timing_,
                       const MillisecondClock& clock_)
    : SyncOutput(pipeline_, timing_, clock_,
                 Factories{[&clock_]() -> std::unique_ptr<SyncTarget> { return std::make_unique<LinkPeer>(clock_); },
                           [](const std::string& url) -> std::unique_ptr<SyncTarget> {
                               return std::make_unique<OscSender>(url);
                           }})
{
}

SyncOutput::SyncOutput(const AnalysisPipeline& pipeline_, const OutputTiming& timing_, const MillisecondClock& clock_,
                       Factories factories_)
    : pipeline(pipeline_), timing(timing_), clock(clock_), factories(std::move(factories_))
{
}

SyncOutput::~SyncOutput() { stop(); }

void SyncOutput::setLinkEnabled(bool on)
{
    linkWanted.store(on);
    nudge();
}

void SyncOutput::nudge()
{
    {
        std::lock_guard lock(runMutex);
        woken = true;
    }
    wake.notify_all();
}

void SyncOutput::setOscTarget(const std::string& url)
{
    std::unique_lock lock(wantedMutex);
    if (url == oscWanted)
        return;
    oscWanted = url;
    oscSet.store(!url.empty());
    ++oscWantedVersion;
    nudge();
}

bool SyncOutput::validOscUrl(const std::string& url) { return url.empty() || OscSender::validUrl(url); }

void SyncOutput::start()
{
    std::lock_guard lock(runMutex);
    if (running)
        return;
    running = true;
    thread = std::thread([this] {
        RealtimePriority::raiseCurrentThread("sync");
        std::unique_lock lock(runMutex);
        while (running) {
            lock.unlock();
            step();
            lock.lock();
            // A few ms: the phase cadence is 20 ms and a beat leaves at most
            // this late after the block step that found it. With both
            // outputs off there is nothing to be late for: a setter wakes it.
            const bool idle = !linkWanted.load() && !oscSet.load();
            wake.wait_for(lock, std::chrono::milliseconds(idle ? 200 : 2), [this] { return !running || woken; });
            woken = false;
        }
    });
}

void SyncOutput::stop()
{
    {
        std::lock_guard lock(runMutex);
        if (!running)
            return;
        running = false;
    }
    wake.notify_all();
    thread.join();
    // The targets go with the thread that owns them: no socket after stop.
    link.reset();
    osc.reset();
}

void SyncOutput::applyWanted()
{
    const bool wantLink = linkWanted.load();
    if (wantLink && !link && factories.link)
        link = factories.link();
    else if (!wantLink && link)
        link.reset();

    // The window's lock is taken only when it has set a new target.
    if (oscWantedVersion.load() == oscVersion)
        return;
    std::string url;
    uint64_t version = 0;
    {
        std::lock_guard lock(wantedMutex);
        version = oscWantedVersion.load();
        url = oscWanted;
    }
    {
        oscVersion = version;
        osc.reset();
        if (!url.empty() && factories.osc)
            osc = factories.osc(url);
    }
}

float SyncOutput::outputPhase(const AnalysisSnapshot& s, bool predict) const
{
    if (!predict) {
        // The trackers' phase falls from 1 at the beat; OSC counts up from 0.
        if (!(s.tracker.lastBeatMs > 0.0))
            return 0.0f;
        return std::clamp(1.0f - s.tracker.phase, 0.0f, std::nextafter(1.0f, 0.0f));
    }
    if (!firedAny)
        return 0.0f;
    const double next = schedule.nextBeatAfter(lastFiredMs);
    if (!(next > lastFiredMs))
        return 0.0f;
    const double p = (double(schedule.nowMs()) - lastFiredMs) / (next - lastFiredMs);
    return static_cast<float>(std::clamp(p, 0.0, double(std::nextafter(1.0f, 0.0f))));
}

void SyncOutput::fire(const AnalysisSnapshot& s, const BeatSchedule::Beat& scheduled)
{
    const double timeMs = scheduled.timeMs;
    SyncBeat beat;
    beat.timeMs = timeMs;
    beat.beatsPerBar = scheduled.beatInBar > 0 ? s.beatsPerBar : 1;
    beat.beatInBar = scheduled.beatInBar;
    beat.bar = scheduled.bar;
    beat.count = ++sent;
    beat.bpm = s.tracker.bpm;
    beat.tempoConfidence = s.tracker.tempoConfidence;
    beat.beatConfidence = s.tracker.beatConfidence;
    beat.phaseConfidence = s.tracker.phaseConfidence;
    beat.confident = s.tracker.confident;
    if (link)
        link->beat(beat);
    if (osc)
        osc->beat(beat);
    lastFiredMs = timeMs;
    firedAny = true;
}

void SyncOutput::step()
{
    const uint32_t now = clock.nowMs();
    applyWanted();
    if (link)
        link->poll(now);
    if (osc)
        osc->poll(now);

    const AnalysisSnapshot s = pipeline.snapshot();

    // Sampling: a block step was published within the last half second.
    if (!blockSeen) {
        blockSeen = true;
        lastBlockMs = s.blockMs;
        lastBlockSeenAt = now - kSamplingTimeoutMs; // an old snapshot is no run
    } else if (s.blockMs != lastBlockMs) {
        lastBlockMs = s.blockMs;
        lastBlockSeenAt = now;
    }
    const bool nowSampling = now - lastBlockSeenAt < kSamplingTimeoutMs;
    if (nowSampling && (!sampling || s.beats < lastBeats)) {
        // A new run: count from one again; beats of an earlier run are not ours.
        sent = 0;
        schedule.begin(s, now);
        firedAny = false;
        nextPhaseMs = now;
    }
    lastBeats = s.beats;
    sampling = nowSampling;

    if (sampling) {
        const bool predict = timing.predict.load();
        schedule.update(s, now, predict ? BeatSchedule::Mode::Predicted : BeatSchedule::Mode::Announced,
                        predict ? timing.offsetMs.load() : 0);
        while (const auto beat = schedule.takeDue(double(schedule.nowMs())))
            fire(s, *beat);

        if (int32_t(now - nextPhaseMs) >= 0) {
            const float p = outputPhase(s, predict);
            if (link)
                link->phase(now, p);
            if (osc)
                osc->phase(now, p);
            nextPhaseMs += kPhaseIntervalMs;
            if (int32_t(now - nextPhaseMs) >= int32_t(kPhaseIntervalMs))
                nextPhaseMs = now + kPhaseIntervalMs; // fell behind: no burst to catch up
        }
    }

    std::string text;
    for (SyncTarget* target : {link.get(), osc.get()}) {
        if (!target)
            continue;
        const std::string words = target->status();
        if (!words.empty())
            text += " - " + words;
    }
    // The window reads the line under the lock every tick; take it only when
    // the line changes.
    if (text == lastStatus)
        return;
    lastStatus = text;
    std::lock_guard lock(statusMutex);
    status = std::move(text);
}

std::string SyncOutput::statusText() const
{
    std::lock_guard lock(statusMutex);
    return status;
}
