// SPDX-License-Identifier: GPL-3.0-or-later
// Beat counting, the per-position evidence for beat 1 and the press of bar 1;
// see BarTracker.h for the idea.

#include "analysis/BarTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// The cues and their weights, each in units of its own recent mean size: the
// low onset at the beat, the low bands' level change across it (a bass note
// or kick that opens the bar rings on after it), the chroma change from the
// beat before to the beat after, and what enters the band spectrum at the
// beat: each band's rise in the beat after it over the louder of the two
// beats before (a crash, a new part; a rise rather than any change, since a
// half-bar change would otherwise score the same on beat 3). The music after
// a beat is read over that one beat only: over two, beat 4's window held beat
// 1's entry as fully as beat 1's did, and the two tied. Harmonic change is
// the most reliable of the cues and weighs most.
constexpr double kLowOnsetWeight = 1.0;
constexpr double kLowLevelWeight = 0.5;
constexpr double kChromaWeight = 2.0;
constexpr double kSpectrumWeight = 0.5;
constexpr int kLowBands = 5; // third octaves from 40 Hz: up to about 100 Hz
// A beat is scored once the beat after it is heard: its cues read the music
// up to that beat and no further, so waiting longer only delays the labels.
constexpr int kSpan = 1;
// Beats before the scored one that its cues read.
constexpr int kBefore = 2;
// The change of harmony between the whole bars before and after a beat is
// the chroma change read over bars instead of beats, so it is counted in the
// same units as the beat's (its recent mean size) and weighs as much: over
// bars, passing notes and arpeggios average out and only the bar line parts
// one chord from the next, where over single beats beat 3 often shows the
// same change as beat 1. In its own units it would lift the noise of music
// without harmony (a drum loop, whose bars all sound alike) to full weight.
constexpr double kBarWeight = kChromaWeight;
constexpr int kChromaCue = 2;
// Share of a place's evidence kept per beat: halved after about 35 beats.
constexpr double kEvidenceDecay = 0.98;
// Memory of the cues' mean sizes, per beat.
constexpr double kMeanDecay = 0.95;
// A rival position takes over when it leads ours by this share of the mean
// evidence for this many scored beats running. While the places hold fewer
// than this many bars of scores (decayed), the lead is taken at once: only
// one place is scored per beat, so a second beat of lead mostly re-reads the
// same one or two scores and adds no evidence, while beat 1 as it stands
// rests on no more than the rival's; once settled, the second beat keeps a
// single loud fill from moving the bar.
constexpr double kSwitchLead = 0.05;
constexpr int kSwitchVotes = 2;
constexpr double kYoungBars = 3.0;
// An interval this far from the period is a jump of the beat grid; the
// evidence of the old grid then keeps this share.
constexpr double kOddInterval = 0.3;
constexpr double kJumpKeeps = 0.3;
// Half-width of the window around a beat in which its low onset is sought:
// this many ms, at most this share of the period.
constexpr double kOnsetWindowMs = 60.0;
constexpr double kOnsetWindowShare = 0.2;
// The other meter takes over when its contrast stands this many of its own
// standard errors above zero (a beat 1 that stands out by less is noise, not
// evidence; the error is known from how the scores of each place scatter and
// how many there are, so a clear meter is taken within a few bars and a few
// noisy bars are not) and, counted in those errors, exceeds ours by this
// factor, on this many more scored beats than not (a net count, so a stray
// beat delays a change rather than cancelling it). Both contrasts are read
// in their own errors because the folds are not alike in the first bars: a
// fold of four holds fewer scores per place than a fold of three, and the
// best of its four places stands above the others by chance further than the
// best of three does, so its raw contrast held off a clear waltz for a bar.
constexpr double kMeterLead = 2.0;
constexpr double kMeterErrors = 2.0;
constexpr int kMeterVotes = 4;
// Finding the meter: the bar lengths offered, four first.
constexpr int kMeters[] = {3, 4};
constexpr int kFirstMeter = 1;

// One less the cosine of two chroma vectors, each above its own floor:
// noise (a crash, a hi-hat) lifts every pitch class alike and would
// otherwise dilute the change of chord.
double chromaChange(const float* before, const float* after)
{
    const double floorBefore = *std::min_element(before, before + BarFeatures::kChroma);
    const double floorAfter = *std::min_element(after, after + BarFeatures::kChroma);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < BarFeatures::kChroma; ++i) {
        const double x = before[i] - floorBefore, y = after[i] - floorAfter;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? 1.0 - ab / std::sqrt(aa * bb) : 0.0;
}
} // namespace

bool BarTracker::init(int sampleRate, int beatsPerBar, bool estimate)
{
    return start(sampleRate, beatsPerBar, estimate, false);
}

bool BarTracker::initFindingMeter(int sampleRate, bool estimate)
{
    return start(sampleRate, kMeters[kFirstMeter], estimate, estimate);
}

bool BarTracker::start(int sampleRate, int beatsPerBar, bool estimate, bool findMeter)
{
    const int length = std::clamp(beatsPerBar, 1, kMaxBeatsPerBar);
    estimating = estimate && length > 1;
    foldCount = findMeter ? kMaxFolds : 1;
    active = 0;
    if (findMeter) {
        for (int f = 0; f < kMaxFolds; ++f)
            folds[f].reset(kMeters[f]);
        active = kFirstMeter;
    } else {
        folds[0].reset(length);
    }
    meterVotes = 0;
    manual = false;
    clockStarted = false;
    timelineMs = 0.0;
    timelineLow = 0;
    std::fill(std::begin(recentMs), std::end(recentMs), 0.0);
    beatsSeen = 0;
    periodMs = 0.0;
    oddIntervals = 0;
    std::fill(std::begin(cueSize), std::end(cueSize), 0.0);
    meanWeight = 0.0;
    position = 0;
    barCount = 0;
    sure = 0.0f;
    pressCount = 0;
    if (!estimating) {
        features.release();
        return true;
    }
    return features.init(sampleRate);
}

void BarTracker::Fold::reset(int length)
{
    beats = length;
    decay = std::pow(kEvidenceDecay, length);
    std::fill(std::begin(evidence), std::end(evidence), 0.0);
    std::fill(std::begin(scored), std::end(scored), 0.0);
    std::fill(std::begin(squares), std::end(squares), 0.0);
    std::fill(std::begin(barEvidence), std::end(barEvidence), 0.0);
    std::fill(std::begin(barScored), std::end(barScored), 0.0);
    first = 0;
    votes = 0;
}

void BarTracker::release()
{
    features.release();
}

void BarTracker::process(const float* block, uint32_t nowMs)
{
    if (!clockStarted) {
        clockStarted = true;
        timelineMs = double(nowMs);
    } else {
        timelineMs += double(int32_t(nowMs - timelineLow));
    }
    timelineLow = nowMs;
    if (estimating && block)
        features.process(block);
}

double BarTracker::sampleOf(double ms) const
{
    return double(features.samplesDone()) - (timelineMs - ms) * features.sampleRate() / 1000.0;
}

void BarTracker::beat(double atMs)
{
    if (beatsPerBar() <= 1)
        return;
    const uint64_t k = beatsSeen++;
    recentMs[k % kRecent] = atMs;
    if (k > 0) {
        const double interval = atMs - beatMs(k - 1);
        if (periodMs <= 0.0) {
            periodMs = interval;
        } else if (std::abs(interval / periodMs - 1.0) <= kOddInterval) {
            periodMs += 0.2 * (interval - periodMs);
            oddIntervals = 0;
        } else {
            // The grid jumped (or the tempo changed): what was heard on the
            // old grid says little about the new one.
            for (int f = 0; f < foldCount; ++f)
                folds[f].devalue(kJumpKeeps);
            if (++oddIntervals >= 3) {
                periodMs = interval;
                oddIntervals = 0;
            }
        }
    }
    if (estimating && !manual) {
        // A bar's harmony is known once the bar after the beat is heard.
        for (int f = 0; f < foldCount; ++f) {
            const int n = folds[f].beats;
            double change = 0.0;
            if (meanWeight > 0.0 && k >= uint64_t(2 * n) && barChange(k - uint64_t(n), n, change))
                folds[f].addBar(k - uint64_t(n), change, cueSize[kChromaCue] / meanWeight);
        }
    }
    // The outputs have already placed this beat where the estimate in force
    // put the one after the previous beat; a change of beat 1 decided from
    // this beat's evidence takes effect from the next beat on, or the bar
    // note, the clock's Start and the published place would disagree.
    const int meterBefore = active, firstBefore = folds[active].first;
    if (estimating && !manual && k >= uint64_t(kBefore + kSpan)) {
        double s = 0.0;
        const bool scoredOne = score(k - kSpan, s);
        for (int f = 0; f < foldCount; ++f) {
            if (scoredOne)
                folds[f].add(k - kSpan, s);
            folds[f].decide();
        }
        if (scoredOne && foldCount > 1)
            chooseMeter();
        sure = folds[active].sureness();
    }
    label(active == meterBefore ? firstBefore : folds[active].first);
}

bool BarTracker::score(uint64_t j, double& s)
{
    // Beats j - 2 .. j + 1 are known; the music between them is compared.
    double at[4];
    for (int i = 0; i < 4; ++i)
        at[i] = sampleOf(beatMs(j + uint64_t(i) - 2));
    const double oldest = double(features.samplesDone()) - double(features.reach());
    for (int i = 0; i < 3; ++i)
        if (at[i + 1] <= at[i])
            return false;
    if (at[0] < oldest)
        return false;

    // Band levels of the two beats before and the one after, chroma of the
    // beat before and the beat after.
    float bands[3][BarFeatures::kMaxBands];
    float before[BarFeatures::kChroma], after[BarFeatures::kChroma];
    for (int i = 0; i < 3; ++i)
        if (!features.meanBands(at[i], at[i + 1], bands[i]))
            return false;
    if (!features.meanChroma(at[1], at[2], before) || !features.meanChroma(at[2], at[3], after))
        return false;

    const double window = std::min(kOnsetWindowMs, kOnsetWindowShare * periodMs) * features.sampleRate() / 1000.0;
    const int count = features.bandCount();
    const int lowBands = std::min(kLowBands, count);

    double cue[kCues] = {};
    cue[0] = features.lowOnsetPeak(at[2] - window, at[2] + window);
    for (int b = 0; b < lowBands; ++b)
        cue[1] += (double(bands[2][b]) - bands[1][b]) / lowBands;
    cue[kChromaCue] = chromaChange(before, after);
    // Louder than either beat before: a part heard on beat 3 has not entered
    // at beat 1 for being silent on beat 4.
    for (int b = 0; b < count; ++b)
        cue[3] += std::max(0.0, double(bands[2][b]) - std::max(bands[0][b], bands[1][b])) / count;

    static constexpr double weight[kCues] = {kLowOnsetWeight, kLowLevelWeight, kChromaWeight, kSpectrumWeight};
    meanWeight = kMeanDecay * meanWeight + (1.0 - kMeanDecay);
    s = 0.0;
    for (int c = 0; c < kCues; ++c) {
        cueSize[c] = kMeanDecay * cueSize[c] + (1.0 - kMeanDecay) * std::abs(cue[c]);
        const double size = cueSize[c] / meanWeight;
        if (size > 1e-9)
            s += weight[c] * cue[c] / size;
    }
    return true;
}

bool BarTracker::barChange(uint64_t j, int beats, double& change) const
{
    // Beats j - beats .. j + beats must be known and within the cues' reach:
    // bars of eight beats or more outlast the beat times kept and go without.
    if (2 * beats >= kRecent)
        return false;
    const double from = sampleOf(beatMs(j - uint64_t(beats))), at = sampleOf(beatMs(j)),
                 to = sampleOf(beatMs(j + uint64_t(beats)));
    if (!(from < at && at < to) || from < double(features.samplesDone()) - double(features.reach()))
        return false;
    float before[BarFeatures::kChroma], after[BarFeatures::kChroma];
    if (!features.meanChroma(from, at, before) || !features.meanChroma(at, to, after))
        return false;
    change = chromaChange(before, after);
    return true;
}

void BarTracker::Fold::addBar(uint64_t j, double change, double size)
{
    const uint64_t place = j % uint64_t(beats);
    barEvidence[place] = decay * barEvidence[place] + (size > 1e-9 ? change / size : 0.0);
    barScored[place] = decay * barScored[place] + 1.0;
}

double BarTracker::Fold::standing(int place) const
{
    return mean(place) + kBarWeight * barMean(place);
}

void BarTracker::Fold::devalue(double keeps)
{
    for (int r = 0; r < kMaxBeatsPerBar; ++r) {
        evidence[r] *= keeps;
        squares[r] *= keeps;
        scored[r] *= keeps;
        barEvidence[r] *= keeps;
        barScored[r] *= keeps;
    }
    votes = 0;
}

void BarTracker::Fold::add(uint64_t j, double s)
{
    // Each place decays only when it is scored again, so all places are
    // compared as of their latest beat: a place scored three beats ago is
    // not behind the one scored just now. Their weights follow the same
    // decay, so that while the sums still grow (the first dozen bars) the
    // place scored last is not ahead for being fresher.
    const uint64_t place = j % uint64_t(beats);
    evidence[place] = decay * evidence[place] + s;
    squares[place] = decay * squares[place] + s * s;
    scored[place] = decay * scored[place] + 1.0;
}

void BarTracker::Fold::decide()
{
    int best = 0;
    double spread = 0.0, heard = 0.0;
    for (int r = 0; r < beats; ++r) {
        if (standing(r) > standing(best))
            best = r;
        spread += std::abs(standing(r)) / beats;
        heard += scored[r];
    }
    const int needed = heard < kYoungBars * beats ? 1 : kSwitchVotes;
    if (best != first && standing(best) - standing(first) > kSwitchLead * spread) {
        if (++votes >= needed) {
            first = best;
            votes = 0;
        }
    } else {
        votes = 0;
    }
}

float BarTracker::Fold::sureness() const
{
    double rival = -1e300;
    for (int r = 0; r < beats; ++r)
        if (r != first)
            rival = std::max(rival, standing(r));
    // The share of beat 1's standing by which it leads the next best place.
    const double ours = standing(first);
    return ours > 0.0 ? float(std::clamp(1.0 - rival / ours, 0.0, 1.0)) : 0.0f;
}

double BarTracker::Fold::contrast() const
{
    // How far beat 1 stands above the mean of the other places.
    double others = 0.0;
    for (int r = 0; r < beats; ++r)
        if (r != first)
            others += mean(r);
    return mean(first) - others / (beats - 1);
}

double BarTracker::Fold::contrastError() const
{
    // The standard error of contrast(): the scores' scatter within their
    // places (pooled), over the decayed counts of beat 1 and of the others.
    double within = 0.0, count = 0.0, others = 0.0;
    for (int r = 0; r < beats; ++r) {
        if (scored[r] <= 0.0)
            return HUGE_VAL;
        within += std::max(0.0, squares[r] - scored[r] * mean(r) * mean(r));
        count += scored[r];
        if (r != first)
            others += 1.0 / scored[r];
    }
    // Until the places hold a second score between them there is no scatter
    // to judge by.
    if (count - beats < 1.0)
        return HUGE_VAL;
    const double variance = within / (count - beats);
    return std::sqrt(variance * (1.0 / scored[first] + others / double((beats - 1) * (beats - 1))));
}

void BarTracker::chooseMeter()
{
    const int other = 1 - active;
    const double ours = folds[active].contrast(), theirs = folds[other].contrast();
    const double ourError = folds[active].contrastError(), theirError = folds[other].contrastError();
    // Each fold's contrast in units of its own standard error.
    const auto inErrors = [](double c, double e) { return e > 0.0 ? c / e : (c > 0.0 ? HUGE_VAL : 0.0); };
    if (theirs > kMeterErrors * theirError
        && inErrors(theirs, theirError) > kMeterLead * std::max(inErrors(ours, ourError), 0.0)) {
        if (++meterVotes >= kMeterVotes) {
            active = other;
            meterVotes = 0;
        }
    } else {
        meterVotes = std::max(0, meterVotes - 1);
    }
}

int BarTracker::placeOf(uint64_t k, int first) const
{
    const uint64_t length = uint64_t(beatsPerBar());
    return int((k + length - uint64_t(first)) % length) + 1;
}

void BarTracker::label(int first)
{
    position = placeOf(beatsSeen - 1, first);
    if (position == 1)
        ++barCount;
}

int BarTracker::nextBeatInBar() const
{
    return beatsSeen == 0 || beatsPerBar() <= 1 ? 0 : placeOf(beatsSeen, folds[active].first);
}

void BarTracker::barOne(uint32_t pressMs)
{
    if (beatsPerBar() <= 1)
        return;
    const double press = clockStarted ? timelineOf(pressMs) : double(pressMs);
    manual = true;
    sure = 1.0f;
    ++pressCount;
    Fold& fold = folds[active];
    fold.votes = 0;
    if (beatsSeen == 0) {
        fold.first = 0;
        return;
    }
    // The nearest of the last two beats and the one expected next.
    const uint64_t latest = beatsSeen - 1;
    uint64_t chosen = latest;
    double distance = std::abs(press - beatMs(latest));
    if (latest > 0 && std::abs(press - beatMs(latest - 1)) < distance) {
        chosen = latest - 1;
        distance = std::abs(press - beatMs(latest - 1));
    }
    if (periodMs > 0.0 && std::abs(press - (beatMs(latest) + periodMs)) < distance)
        chosen = latest + 1;
    fold.first = int(chosen % uint64_t(beatsPerBar()));
    if (chosen <= latest) {
        // The bar now begins at a beat already announced: the latest beat's
        // place changes at once, and a new bar has begun.
        const int now = placeOf(latest, fold.first);
        if (now != position) {
            position = now;
            ++barCount;
        }
    }
}
