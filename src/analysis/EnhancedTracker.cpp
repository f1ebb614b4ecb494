// SPDX-License-Identifier: GPL-3.0-or-later
// The enhanced beat tracker's block step, beat schedule and manual
// operations; see EnhancedTracker.h for the idea.

#include "analysis/EnhancedTracker.h"

#include "analysis/SampleBlock.h"

#include <algorithm>
#include <cmath>

namespace {
// Weight of the past in the cumulative score (the rest is the frame's own
// onset strength): high, so a beat is judged by several bars of evidence.
constexpr float kScoreMemory = 0.95f;
// Sharpness of the log-Gaussian on beat intervals: a 10 % longer or shorter
// interval keeps 79 % of the score, half or double the period ~0.3 %.
constexpr double kTightness = 6.0;
// Width, as a fraction of a period, of the Gaussian around one period after
// the last beat that the prediction is weighted with: the beat follows small
// drifts at once, a different phase only through the check below.
constexpr double kContinuity = 0.1;
// A rival phase must outweigh ours by this factor, this many beats in a row
// (one beat can be a fill). Any phase further from ours than the continuity
// width is a rival: the prediction follows a beat only within that width, so
// a beat a fifth of a period off (left by a tempo that moved, or by a
// reading that came and went while the estimate was young) would otherwise
// only creep onto the grid, a few hundredths of a period a beat.
constexpr double kPhaseMargin = 1.3;
constexpr int kPhaseVotes = 3;
// Over the first two bars of beats the first phase is a guess from a few
// beats of evidence, so a rival needs only a slight edge, twice running, to
// take over: a wrong start is put right while the user still waits for the
// lock, instead of after many seconds on the off-beat. Later the stricter
// test above keeps a settled phase through fills and breaks.
constexpr int kYoungBeats = 8;
constexpr double kYoungMargin = 1.1;
constexpr int kYoungVotes = 2;
// Beats folded to compare phases, and the weight of each older beat (half
// after about four bars): eight bars in all, longer than the syncopated
// passages and fills of a song, which should not move a settled beat.
constexpr int kFoldBeats = 32;
constexpr double kFoldDecay = 0.96;
// A shuffle's beat carries at least this share of its swung eighth's weight,
// and the onset a third of a beat before the beat at most this share of the
// beat's (straight eighths and sixteenths fall elsewhere).
constexpr double kSwingShare = 0.4;
// How far from two thirds of a beat a swung eighth may fall: swing from light
// (59 %) to hard (75 %).
constexpr double kSwingSpread = 0.08;
// A step of the period by more than this share is the estimate moving to
// another reading of the pulse, not following a drift.
constexpr double kOtherReading = 0.1;
// Clarity of periodicity the tempo needs before beats are announced, and for
// how long (seconds). While the history is short the bar is raised to this many standard errors
// of a noise autocorrelation (1 / sqrt(frames)).
constexpr float kFoundClarity = 0.15f;
constexpr double kSignificance = 3.0;
// Spread of the onset strength over its mean below which it is taken as
// steady noise (music on the development clips: 0.8 and up; steady white
// noise about 0.6 once past its own start).
constexpr float kMinContrast = 0.7f;
constexpr double kFoundHoldSeconds = 0.3;
// Confident enough to lead other devices after this many steady beats in a
// row (a bar), each within this fraction of a period of where it was due.
constexpr int kConfidentBeats = 4;
constexpr double kSteadyInterval = 0.1;
// Memory of the running means that scale onset strengths (seconds).
constexpr double kMeanSeconds = 3.0;
// Weight of the low bands' onsets (kick, bass), each in units of its own
// running mean, beside the broadband strength when phases are compared: the
// beat, not the off-beat, carries the kick and the bass in most music, while
// the bright off-beat hats and chords dominate the broadband flux. A light
// weight only: alone, the low bands sit on the off-beat in many songs too.
constexpr float kLowPhaseWeight = 0.2f;
// A tap weighs as much as this many average onsets.
constexpr float kTapGain = 8.0f;
// Taps older than this play no part in tap tempo (ms).
constexpr double kTapWindowMs = 4000.0;
// Tap intervals must agree within this fraction of their median.
constexpr double kTapAgreement = 0.12;
} // namespace

EnhancedTracker::EnhancedTracker() = default;
EnhancedTracker::~EnhancedTracker() = default;

bool EnhancedTracker::init(int sampleRate)
{
    ready = false;
    if (!flux.init(sampleRate))
        return false;
    const double fps = flux.frameRate();
    if (!tempo.init(fps))
        return false;
    rate = sampleRate;
    frames.assign(size_t(flux.framesPerBlock()), 0.0f);
    lowFrames.assign(size_t(flux.framesPerBlock()), 0.0f);
    lowSum = 0.0f;
    mended.assign(SpectralFlux::kBlockSize, 0.0f);
    latency = flux.latencySamples();
    framesDone = 0;
    samplesDone = 0;
    meanDecay = float(std::exp(-1.0 / (kMeanSeconds * fps)));
    levelDecay = float(std::exp(-1.0 / (0.5 * sampleRate / SpectralFlux::kBlockSize)));
    levelMean = blockOnset = 0.0f;
    phaseMean = onsetSum = onsetSquares = phaseSum = meanWeight = 0.0f;
    pendingTap = 0.0f;

    const double longestPeriod = fps * 60.0 / TempoEstimator::kSlowestBpm * 4.0; // halved tempo, twice
    size_t size = 1;
    // Long enough for the halved tempo twice over and for the phase fold.
    while (size <
           size_t(std::max(2.0 * longestPeriod, (kFoldBeats + 2) * fps * 60.0 / TempoEstimator::kSlowestBpm)) + 4)
        size *= 2;
    score.assign(size, 0.0f);
    strength_.assign(size, 0.0f);
    low_.assign(size, 0.0f);
    mask = size - 1;
    transition.assign(size, 0.0f);
    projected.assign(size, 0.0f);
    transitionPeriod = 0.0;
    shortestStep = longestStep = 0;

    haveBeat = haveNext = false;
    phaseVotes = 0;
    swingVotes = 0;
    votesAtSwingBeat = false;
    swingLead = 0.0;
    checkedBeats = 0;
    seenNewTempos = 0;
    lastBeat = nextBeat = 0.0;
    halfShift = false;
    pendingShift = false;
    pendingFactor = 1.0;
    tapsPending = false;
    steadyBeats = 0;
    userMoved = false;
    lastOutBeat = -1e18;
    lastOutMs = 0.0;
    beatStrengthMean = 0.0f;
    evidenceFrames = 0;
    tapCount = 0;
    clockStarted = false;
    timelineMs = 0.0;
    timelineLow = 0;
    out = TrackerOutputs{};
    ready = true;
    return true;
}

void EnhancedTracker::release()
{
    flux.release();
    ready = false;
}

double EnhancedTracker::frameToMs(double frame) const
{
    const double sample = (frame + 1.0) * flux.hop() - latency;
    return timelineMs - (double(samplesDone) - sample) * 1000.0 / rate;
}

double EnhancedTracker::msToFrame(double ms) const
{
    const double sample = double(samplesDone) - (timelineMs - ms) * rate / 1000.0;
    return (sample + latency) / flux.hop() - 1.0;
}

void EnhancedTracker::rebuildTransition(double period)
{
    transitionPeriod = period;
    shortestStep = std::max(1, int(std::floor(0.5 * period)));
    longestStep = std::min(int(mask) - 2, int(std::ceil(2.0 * period)));
    for (int v = shortestStep; v <= longestStep; ++v) {
        const double x = kTightness * std::log(v / period);
        transition[size_t(v)] = float(std::exp(-0.5 * x * x));
    }
}

void EnhancedTracker::addFrame(float onset, float low)
{
    // Onset strength in units of its running mean (corrected for its start
    // from zero), so the score's scale does not follow the mix's level.
    meanWeight = meanDecay * meanWeight + (1.0f - meanDecay);
    onsetSum = meanDecay * onsetSum + (1.0f - meanDecay) * onset;
    onsetSquares = meanDecay * onsetSquares + (1.0f - meanDecay) * onset * onset;
    const float onsetMean = std::max(onsetSum / meanWeight, 1e-6f);
    float phaseStrength = onset / onsetMean;
    if (pendingTap > 0.0f) {
        phaseStrength += kTapGain * pendingTap;
        pendingTap = 0.0f;
    }
    phaseSum = meanDecay * phaseSum + (1.0f - meanDecay) * phaseStrength;
    phaseMean = phaseSum / meanWeight;
    tempo.addFrame(onset, low);

    lowSum = meanDecay * lowSum + (1.0f - meanDecay) * low;
    const float lowMean = std::max(lowSum / meanWeight, 1e-6f);
    const long j = framesDone++;
    low_[size_t(j) & mask] = low / lowMean;
    float best = 0.0f;
    if (transitionPeriod > 0) {
        for (int v = shortestStep; v <= longestStep && v <= j; ++v)
            best = std::max(best, transition[size_t(v)] * scoreAt(j - v));
    }
    score[size_t(j) & mask] = (1.0f - kScoreMemory) * phaseStrength + kScoreMemory * best;
    strength_[size_t(j) & mask] = phaseStrength;
}

double EnhancedTracker::predictNext(double period, bool checkPhase)
{
    const long t = framesDone - 1;
    // After a swing move the score's chain runs on the swung eighth, ahead of
    // our beats: it is predicted there and the beat follows at the lead. Once
    // the chain's frame has passed, its evidence is in and the beat stands.
    const double lead = swingLead * period;
    if (lead != 0.0 && !checkPhase && haveNext && double(t + 1) > nextBeat - lead)
        return nextBeat;
    const double chainBeat = lastBeat - lead;
    double lo, hi, projectTo, centre = 0.0;
    bool weighted = false;
    if (haveBeat && double(t + 1) <= chainBeat + 1.4 * period) {
        centre = chainBeat + period;
        lo = std::max(double(t + 1), chainBeat + 0.6 * period);
        hi = chainBeat + 1.4 * period;
        projectTo = std::max(hi, double(t + 1) + period);
        weighted = true;
    } else {
        lo = double(t + 1);
        hi = double(t) + period;
        projectTo = hi;
    }
    const long first = long(std::ceil(lo));
    const long last = std::min(long(std::floor(hi)), t + long(projected.size()) - 2);
    if (last < first)
        return lo;

    // Project the score forward from t + 1 to `last`, with no new onsets.
    auto past = [&](long x) { return x <= t ? scoreAt(x) : projected[size_t(x - t - 1)]; };
    const long projectLast = std::min(long(std::floor(projectTo)) + 1, t + long(projected.size()) - 2);
    for (long f = t + 1; f <= projectLast; ++f) {
        float best = 0.0f;
        for (int v = shortestStep; v <= longestStep && v <= f; ++v)
            best = std::max(best, transition[size_t(v)] * past(f - v));
        projected[size_t(f - t - 1)] = kScoreMemory * best;
    }
    auto weightOf = [&](long f) {
        if (!weighted)
            return 1.0;
        const double z = (double(f) - centre) / (kContinuity * period);
        return std::exp(-0.5 * z * z);
    };
    auto raw = [&](long f) { return double(projected[size_t(f - t - 1)]); };
    auto peakIn = [&](long from, long to, bool useWeight) {
        long bestFrame = from;
        double bestValue = -1.0;
        for (long f = from; f <= to; ++f) {
            const double s = raw(f) * (useWeight ? weightOf(f) : 1.0);
            if (s > bestValue) {
                bestValue = s;
                bestFrame = f;
            }
        }
        double at = double(bestFrame);
        if (bestFrame > from && bestFrame < to) {
            auto v = [&](long f) { return raw(f) * (useWeight ? weightOf(f) : 1.0); };
            const double a = v(bestFrame - 1), b = bestValue, c = v(bestFrame + 1);
            const double d = a - 2 * b + c;
            if (d < 0)
                at += std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
        }
        return std::pair<long, double>(bestFrame, at);
    };
    // Onset strength folded onto a candidate beat: the strongest onset near
    // each of the last few beat positions before it, recent beats weighing
    // most. Only positions heard in full count, each candidate its own latest
    // ones: counting a window not yet heard as empty would favour every phase
    // earlier than ours, whose latest beat is heard, over ours, whose is not.
    auto fold = [&](double x) {
        double sum = 0.0, w = 1.0;
        int k0 = 1;
        while (long(std::lround(x - k0 * period)) + 1 > t)
            ++k0;
        for (int k = k0; k < k0 + kFoldBeats; ++k, w *= kFoldDecay) {
            const long centreFrame = long(std::lround(x - k * period));
            if (centreFrame - 1 < 0 || t - (centreFrame - 1) >= long(mask))
                break;
            float best = 0.0f;
            for (long f = centreFrame - 1; f <= std::min(centreFrame + 1, t); ++f)
                best = std::max(best, strength_[size_t(f) & mask] + kLowPhaseWeight * low_[size_t(f) & mask]);
            sum += w * best;
        }
        return sum;
    };
    auto foldPeak = [&](long from, long to) {
        long bestFrame = from;
        double bestValue = -1.0;
        for (long f = from; f <= to; ++f) {
            const double v = fold(double(f));
            if (v > bestValue) {
                bestValue = v;
                bestFrame = f;
            }
        }
        return bestFrame;
    };

    double at = peakIn(first, last, true).second + lead;
    if (weighted && checkPhase) {
        // Another phase whose onsets have clearly outweighed ours for several
        // beats running takes over: how a wrong start (often the off-beat)
        // is corrected.
        const long firstFree = std::max(t + 1, long(std::ceil(lastBeat + 0.3 * period)));
        const long lastFree = std::min(firstFree + long(period), lead != 0.0 ? projectLast : last);
        if (lastFree > firstFree) {
            const long rival = foldPeak(firstFree, lastFree);
            const bool young = checkedBeats < kYoungBeats;
            const bool other = std::abs(double(rival) - at) > kContinuity * period;
            if (young)
                ++checkedBeats;
            // In a shuffle the swung eighth, two thirds of a beat after the
            // beat, often outweighs the beat; the beat is the onset after the
            // long gap. `x` is taken as a swung eighth when a third of a beat
            // later comes a strong onset and a third earlier a weak one.
            auto swungEighth = [&](double x, double share) {
                const double s = fold(x), beat = fold(x + period / 3.0), before = fold(x - period / 3.0);
                return beat >= share * s && before < kSwingShare * beat;
            };
            // The swung eighth we moved off stays ours until its beat is
            // clearly weaker than it was when we moved (by the margin that
            // makes one phase clearly stronger than another): a beat near the
            // share would otherwise be taken and given back every few bars.
            const bool rivalIsOurChain =
                lead != 0.0 && std::abs(std::remainder(double(rival) + lead - at, period)) < kSwingSpread * period;
            const bool rivalIsOurSwing =
                swungEighth(double(rival), rivalIsOurChain ? kSwingShare / kPhaseMargin : kSwingShare) &&
                std::abs(std::remainder(double(rival) + period / 3.0 - at, period)) < kSwingSpread * period;
            // The beat a third of a beat after ours, where a swing move would
            // go: a vote for it by either test does not undo the other's.
            const bool ourSwing = swungEighth(at, kSwingShare);
            const bool rivalIsSwingBeat =
                ourSwing && std::abs(std::remainder(double(rival) - period / 3.0 - at, period)) < kSwingSpread * period;
            if (other && !rivalIsOurSwing && fold(double(rival)) > (young ? kYoungMargin : kPhaseMargin) * fold(at)) {
                if (!rivalIsSwingBeat)
                    swingVotes = 0;
                votesAtSwingBeat = rivalIsSwingBeat;
                if (++phaseVotes >= (young ? kYoungVotes : kPhaseVotes)) {
                    phaseVotes = swingVotes = 0;
                    auto [r, rivalAt] = peakIn(std::max(firstFree, rival - 2), std::min(lastFree, rival + 2), false);
                    (void)r;
                    at = rivalAt;
                    lastBeat = rivalAt - period; // later predictions centre on the new phase
                    swingLead = 0.0;
                }
            } else {
                if (!(ourSwing && votesAtSwingBeat)) {
                    phaseVotes = 0;
                    votesAtSwingBeat = false;
                }
                if (ourSwing) {
                    if (++swingVotes >= (young ? kYoungVotes : kPhaseVotes)) {
                        swingVotes = phaseVotes = 0;
                        // The score's chain stays on the stronger swung
                        // eighth, so from here the beat is predicted a third
                        // of a beat after the chain.
                        double target = at + period / 3.0;
                        if (target > double(last) + lead)
                            target -= period;
                        if (target >= double(t + 1)) {
                            double moved = swingLead + (target - at) / period;
                            moved -= std::round(moved);
                            swingLead = moved;
                            at = target;
                            lastBeat = at - period;
                        }
                    }
                } else {
                    swingVotes = 0;
                }
            }
        }
    }
    return at;
}

bool EnhancedTracker::emitDueBeats(double nowTimeline)
{
    const double period = tempo.periodFrames();
    bool beat = false;
    auto announce = [&](double frame) {
        if (frame <= lastOutBeat + 0.5 * period)
            return;
        // Steady: a period after the last beat, no rival phase gaining on
        // ours, and a tempo that still stands out. The first beat after the
        // user moved the beats (a nudge, a tap tempo) is off the old grid on
        // purpose: the confidence that lets the other devices follow is kept
        // across it, or they would stay on the old grid for a bar.
        const bool onGrid = userMoved || std::abs((frame - lastOutBeat) / period - 1.0) <= kSteadyInterval;
        userMoved = false;
        const bool steady = onGrid && phaseVotes == 0 && swingVotes == 0 && tempo.clarity() >= kFoundClarity;
        steadyBeats = steady ? std::min(steadyBeats + 1, kConfidentBeats) : 0;
        lastOutBeat = frame;
        lastOutMs = frameToMs(frame);
        if (out.tempoFound) {
            beat = true;
            // How strongly the onsets mark the beats we announce.
            const long f = long(std::lround(frame));
            float peak = 0.0f;
            for (long k = f - 2; k <= f + 2; ++k)
                if (k >= 0 && k < framesDone)
                    peak = std::max(peak, strength_[size_t(k) & mask]);
            beatStrengthMean = 0.8f * beatStrengthMean + 0.2f * peak;
        }
    };
    for (int guard = 0; guard < 4; ++guard) {
        if (halfShift && haveBeat && nextBeat > lastBeat) {
            const double mid = 0.5 * (lastBeat + nextBeat);
            if (frameToMs(mid) <= nowTimeline && mid > lastOutBeat + 0.5 * period) {
                announce(mid);
                continue;
            }
        }
        if (frameToMs(nextBeat) <= nowTimeline) {
            lastBeat = nextBeat;
            haveBeat = true;
            if (!halfShift)
                announce(nextBeat);
            nextBeat = predictNext(period, true);
            continue;
        }
        break;
    }
    return beat;
}

bool EnhancedTracker::process(const float* mono, uint32_t nowMs)
{
    if (!ready)
        return false;
    if (!clockStarted) {
        clockStarted = true;
        timelineMs = double(nowMs);
        timelineLow = nowMs;
    } else {
        timelineMs += double(int32_t(nowMs - timelineLow));
        timelineLow = nowMs;
    }

    // A broken driver's samples heard as the classic front end hears them.
    Extremes extremes;
    const float* x = withinFullScale(mono, mended.data(), SpectralFlux::kBlockSize, extremes);
    // The plot's input level: half the block's peak-to-peak, over about half
    // a second, the same measure the classic front end shows.
    levelMean = levelDecay * levelMean + (1.0f - levelDecay) * extremes.level();

    flux.process(x, frames.data(), lowFrames.data());
    samplesDone += SpectralFlux::kBlockSize;
    float strongest = 0.0f;
    for (size_t i = 0; i < frames.size(); ++i) {
        addFrame(frames[i], lowFrames[i]);
        strongest = std::max(strongest, strength_[size_t(framesDone - 1) & mask]);
    }
    blockOnset = strongest;
    tempo.update();

    double period = tempo.periodFrames();
    if (period <= 0) {
        applyOperations();
        publish(timelineMs);
        return false;
    }
    if (transitionPeriod > 0 && std::abs(period / transitionPeriod - 1.0) > kOtherReading) {
        // The estimate moved to another reading of the pulse (an octave, 3:2):
        // a third of the old beat is no third of the new.
        swingLead = 0.0;
        swingVotes = 0;
    }
    if (std::abs(period - transitionPeriod) > 1e-3 * period)
        rebuildTransition(period);
    if (tempo.newTempoCount() != seenNewTempos) {
        // The music changed tempo: the phase at the new one rests on as
        // little evidence as at the start, so it is checked as at the start.
        seenNewTempos = tempo.newTempoCount();
        checkedBeats = 0;
        phaseVotes = swingVotes = 0;
    }

    // Evidence of a tempo: clear periodicity held for a moment.
    const float clarity = tempo.clarity();
    const double effectiveFrames =
        std::min(tempo.historySeconds(), 2.0 * TempoEstimator::kMemorySeconds) * flux.frameRate();
    const double bar = std::max(double(kFoundClarity), kSignificance / std::sqrt(std::max(effectiveFrames, 1.0)));
    // Onsets must stand out of the flux floor: steady noise gives a flux
    // whose spread is small against its mean, music with onsets a large one.
    const float m = onsetSum / meanWeight;
    const float spread = std::sqrt(std::max(0.0f, onsetSquares / meanWeight - m * m));
    const bool peaky = m > 0.0f && spread >= kMinContrast * m;
    if (clarity >= bar && peaky)
        evidenceFrames += flux.framesPerBlock();
    else
        evidenceFrames = 0;
    if (!out.tempoFound && double(evidenceFrames) >= kFoundHoldSeconds * flux.frameRate())
        out.tempoFound = true;

    // A prediction made one block ago may fall in this block: announce it,
    // then predict afresh from what this block added.
    bool beat = haveNext && emitDueBeats(timelineMs);
    // Halve, double and the nudges act from here on: a beat published as the
    // next one and already due (perhaps already sent) is announced as it was.
    applyOperations();
    period = tempo.periodFrames();
    if (std::abs(period - transitionPeriod) > 1e-3 * period)
        rebuildTransition(period);
    nextBeat = predictNext(period, false);
    haveNext = true;
    if (emitDueBeats(timelineMs))
        beat = true;
    publish(timelineMs);
    return beat;
}

void EnhancedTracker::publish(double nowTimeline)
{
    const double period = tempo.periodFrames();
    const double fps = flux.frameRate();
    out.trackedTempo = tempo.naturalPeriodFrames() > 0 ? float(60.0 * fps / tempo.naturalPeriodFrames()) : 0.0f;
    out.tempoConfidence = std::clamp(tempo.clarity(), 0.0f, 1.0f);
    out.inputLevel = std::clamp(levelMean, 0.0f, 1.0f);
    // The block's strongest onset, in units of the running mean, 10x full scale.
    out.onsetLevel = std::clamp(blockOnset / 10.0f, 0.0f, 1.0f);
    if (period <= 0)
        return;
    out.bpm = float(60.0 * fps / period);
    out.periodMs = period * 1000.0 / fps;
    out.lastBeatMs = lastOutMs;
    double next = halfShift && haveBeat && nextBeat > lastBeat ? 0.5 * (lastBeat + nextBeat) : nextBeat;
    // A beat this close after the last one announced will not be announced
    // (emitDueBeats): publish the one that will, so the outputs never
    // schedule a beat the count skips.
    if (next <= lastOutBeat + 0.5 * period)
        next = halfShift ? nextBeat + 0.5 * period : nextBeat + period;
    out.nextBeatMs = frameToMs(next);
    const double span = out.nextBeatMs - out.lastBeatMs;
    // 1 at the beat, falling towards 0 before the next, like the classic clock.
    out.phase = span > 0 ? float(1.0 - std::clamp((nowTimeline - out.lastBeatMs) / span, 0.0, 1.0)) : 0.0f;
    // Beats marked by onsets well above the average onset: up to 1 at 4x.
    out.confident = out.tempoFound && steadyBeats >= kConfidentBeats;
    out.beatConfidence = phaseMean > 0 ? std::clamp((beatStrengthMean / phaseMean - 1.0f) / 3.0f, 0.0f, 1.0f) : 0.0f;
    // The score at the last beat against its average over the last period.
    if (haveBeat) {
        const long t = framesDone - 1;
        const long p = std::max(1L, long(period));
        float sum = 0.0f;
        for (long k = t - p + 1; k <= t; ++k)
            sum += k >= 0 ? scoreAt(k) : 0.0f;
        const long b = std::clamp(long(std::lround(lastBeat)), std::max(0L, t - long(mask) + 1), t);
        const float mean = sum / float(p);
        out.phaseConfidence = mean > 0 ? std::clamp((scoreAt(b) / mean - 1.0f) / 2.0f, 0.0f, 1.0f) : 0.0f;
    }
}

void EnhancedTracker::addOnset(uint32_t timeMs, float strength)
{
    if (!ready)
        return;
    const double at = clockStarted ? timelineOf(timeMs) : double(timeMs);
    // The tap is a strong onset in the beat score at its own frame (it comes
    // in after the fact); one not yet reached waits for its frame.
    const float weight = kTapGain * std::max(0.0f, strength);
    const long frame = long(std::lround(msToFrame(at)));
    if (frame >= framesDone) {
        pendingTap += std::max(0.0f, strength);
    } else if (frame >= 0 && framesDone - frame < long(mask)) {
        strength_[size_t(frame) & mask] += weight;
        score[size_t(frame) & mask] += (1.0f - kScoreMemory) * weight;
    }
    if (tapCount == kTaps) {
        std::copy(taps + 1, taps + kTaps, taps);
        --tapCount;
    }
    taps[tapCount++] = at;
    tapsPending = true;
}

void EnhancedTracker::adoptTaps()
{
    // The latest run of taps inside the window, at most four intervals.
    const double newest = taps[tapCount - 1];
    int first = tapCount - 1;
    while (first > 0 && newest - taps[first - 1] <= kTapWindowMs && tapCount - first < 5)
        --first;
    const int intervals = tapCount - 1 - first;
    if (intervals < 2)
        return;
    double sorted[kTaps];
    for (int i = 0; i < intervals; ++i)
        sorted[i] = taps[first + i + 1] - taps[first + i];
    std::sort(sorted, sorted + intervals);
    const double median = sorted[intervals / 2];
    if (median < 60000.0 / TempoEstimator::kFastestBpm || median > 60000.0 / TempoEstimator::kSlowestBpm)
        return;
    for (int i = 0; i < intervals; ++i)
        if (std::abs(sorted[i] / median - 1.0) > kTapAgreement)
            return;
    const double fps = flux.frameRate();
    const double period = median * fps / 1000.0;
    tempo.adopt(period);
    rebuildTransition(period);
    lastBeat = msToFrame(newest);
    haveBeat = true;
    lastOutBeat = lastBeat; // the tap itself was the beat
    lastOutMs = newest;
    nextBeat = lastBeat + period;
    haveNext = true;
    halfShift = false;
    swingLead = 0.0;
    out.tempoFound = true;
}

void EnhancedTracker::halveTempo()
{
    pendingFactor *= 2.0;
}

void EnhancedTracker::doubleTempo()
{
    pendingFactor *= 0.5;
}

void EnhancedTracker::nudgeEarlier()
{
    pendingShift = !pendingShift;
}

void EnhancedTracker::nudgeLater()
{
    pendingShift = !pendingShift;
}

void EnhancedTracker::applyOperations()
{
    if (pendingFactor != 1.0) {
        tempo.scaleFactor(pendingFactor);
        swingLead = 0.0; // a third of the old beat is no third of the new
    }
    if (pendingShift)
        halfShift = !halfShift;
    userMoved = userMoved || pendingShift || tapsPending;
    pendingFactor = 1.0;
    pendingShift = false;
    if (tapsPending)
        adoptTaps();
    tapsPending = false;
}

void EnhancedTracker::setLocked(bool locked)
{
    tempo.setFrozen(locked);
}
