// SPDX-License-Identifier: GPL-3.0-or-later
// Running autocorrelation tempo estimate; see TempoEstimator.h for the idea.

#include "analysis/TempoEstimator.h"

#include <algorithm>
#include <cmath>

namespace {
// Memory of the running mean removed before correlating.
constexpr double kMeanSeconds = 2.0;
// Centre and width (octaves) of the tempo prior.
constexpr double kPriorBpm = 120.0;
constexpr double kPriorOctaves = 0.9;
// Comb multiples read per candidate.
constexpr int kHarmonics = 4;
// Candidate spacing, in frames.
constexpr double kStep = 0.25;
// The estimate follows its own peak within this relative distance...
constexpr double kFollowWidth = 0.06;
// ...and jumps to another peak only when it scores this much more (a real
// tempo change leaves the old peak to fade within the memory, so the margin
// is soon reached; a 3:2 or 4:3 rival in steady music rarely reaches it)...
constexpr double kJumpMargin = 1.5;
// ...for this long (seconds).
constexpr double kJumpHoldSeconds = 2.0;
// A young estimate rests on a few seconds of onsets, so a rival then needs
// only this much more; so does, at any time, the other octave of the current
// tempo when it lies nearer the prior's centre (the prior already says it is
// the likelier beat, and the two are the same pulse, so taking it costs no
// continuity). The other octave away from the centre always needs the full
// margin: early on it is as often the grouping of a weak beat as the beat.
constexpr double kLightJumpMargin = 1.2;
// Autocorrelation at a faster octave, relative to the current period, that
// shows a pulse there (off-beat-heavy house: about 0.35; a bare click track: 0).
constexpr double kOwnPulse = 0.25;
// Autocorrelation at half the period, relative to the period, above which
// the faster pulse is taken.
constexpr double kFasterPulse = 0.97;
// Notes are onset peaks at least this many times the mean strength over the
// note memory (seconds), counted over that memory or all heard if less...
constexpr float kNoteOverMean = 2.0f;
constexpr double kNoteMemorySeconds = 6.0;
// ...and with at least this many notes to a beat of the faster octave, that
// octave is the beat: running eighths under it (one note a beat is the
// slower beat's eighths alone; two, the faster beat's own eighths).
constexpr double kNotesPerBeat = 1.5;
// Periods in these ratios (within the follow width) are readings of one
// pulse: its octaves, its triple grouping, and the 3:2 and 4:3 of dotted and
// triplet figures. A rival in none of them is another tempo.
constexpr double kMetricalRatios[] = {2.0, 3.0, 4.0, 1.5, 4.0 / 3.0};
// A figure's reading of the pulse (3:2, 2:3, 4:3 or 3:4 of the beat's period)
// gives way to one at which the bands below 250 Hz clearly repeat (their
// normalised autocorrelation at least this at the period and at twice it)
// and repeat more than at ours: the backbeat's kick and snare body sit there,
// a hi-hat triplet or dotted figure does not.
constexpr double kFigureRatios[] = {1.5, 2.0 / 3.0, 4.0 / 3.0, 0.75};
constexpr double kLowRepeats = 0.5;
// A new tempo is watched for in a second autocorrelation with this shorter
// memory (seconds), which holds the music since a change after a second or
// two where the main one still holds mostly the old tempo. Its rival must
// lead the current period there by the jump margin for this long (seconds)...
constexpr double kNewTempoMemorySeconds = 1.5;
constexpr double kNewTempoHoldSeconds = 0.5;
constexpr double kNewTempoLookSeconds = 0.1;
// ...and once taken, the main autocorrelation keeps this share of what it
// held, so the old tempo no longer outweighs the new.
constexpr float kNewTempoKeeps = 0.25f;
// While the tempo drifts (a DJ's pitch fader, a band pushing), the short
// autocorrelation's peak is where the tempo is now and the main one's where
// it was a few seconds ago: the estimate takes the short one's peak within
// this relative distance of the main one's, which still decides which pulse
// is the beat.
constexpr double kDriftWidth = 0.03;
// Before this much history (seconds) a rival peak needs no hold time.
constexpr double kSettleSeconds = 5.0;
// First estimate after this much history (seconds).
constexpr double kFirstEstimateSeconds = 1.2;
} // namespace

bool TempoEstimator::init(double frameRate)
{
    if (!(frameRate > 0))
        return false;
    fps = frameRate;
    maxLag = int(std::ceil(kHarmonics * fps * 60.0 / kSlowestBpm)) + 2;
    size_t size = 1;
    while (size < size_t(maxLag) + 1)
        size *= 2;
    ring.assign(size, 0.0f);
    mask = size - 1;
    head = 0;
    acf.assign(size_t(maxLag) + 1, 0.0f);
    weight.assign(size_t(maxLag) + 1, 0.0f);
    normalised.assign(size_t(maxLag) + 1, 0.0f);
    lowRing.assign(size, 0.0f);
    lowAcf.assign(size_t(maxLag) + 1, 0.0f);
    lowNormalised.assign(size_t(maxLag) + 1, 0.0f);
    lowMean = 0.0f;
    lowCurrent = false;
    fastAcf.assign(size_t(maxLag) + 1, 0.0f);
    fastWeight.assign(size_t(maxLag) + 1, 0.0f);
    fastNormalised.assign(size_t(maxLag) + 1, 0.0f);
    fastDecay = float(std::exp(-1.0 / (kNewTempoMemorySeconds * fps)));
    fastChallenger = 0.0;
    fastFrames = 0;
    decay = float(std::exp(-1.0 / (kMemorySeconds * fps)));
    meanDecay = float(std::exp(-1.0 / (kMeanSeconds * fps)));
    framesSeen = 0;
    period = 0.0;
    factor = 1.0;
    currentClarity = 0.0f;
    // `frozen` is the user's lock, not the run's state: it holds into a new run.
    challenger = 0.0;
    challengerFrames = 0;
    mean = 0.0f;
    noteFrames = int(kNoteMemorySeconds * fps);
    size_t noteSize = 1;
    while (noteSize < size_t(noteFrames))
        noteSize *= 2;
    strengths.assign(noteSize, 0.0f);
    strengthMask = noteSize - 1;
    lastUpdate = 0;
    lastWatch = 0;
    newTempos = 0;
    // The candidate grid and its prior, computed once.
    shortest = 60.0 * fps / kFastestBpm;
    const int candidates = int((60.0 * fps / kSlowestBpm - shortest) / kStep) + 1;
    priors.resize(size_t(candidates) + 2);
    for (int i = -1; i <= candidates; ++i)
        priors[size_t(i + 1)] = prior(shortest + i * kStep);
    return true;
}

void TempoEstimator::addFrame(float strength, float low)
{
    mean = meanDecay * mean + (1.0f - meanDecay) * strength;
    const float x = strength - mean;
    lowMean = meanDecay * lowMean + (1.0f - meanDecay) * low;
    const float y = low - lowMean;
    head = (head + 1) & mask;
    ring[head] = x;
    lowRing[head] = y;
    strengths[size_t(framesSeen) & strengthMask] = strength;
    ++framesSeen;
    const int lags = int(std::min<long>(maxLag, framesSeen - 1));
    for (int lag = 0; lag <= lags; ++lag) {
        const float product = x * ring[(head - size_t(lag)) & mask];
        acf[size_t(lag)] = decay * acf[size_t(lag)] + product;
        weight[size_t(lag)] = decay * weight[size_t(lag)] + 1.0f;
        fastAcf[size_t(lag)] = fastDecay * fastAcf[size_t(lag)] + product;
        fastWeight[size_t(lag)] = fastDecay * fastWeight[size_t(lag)] + 1.0f;
        lowAcf[size_t(lag)] = decay * lowAcf[size_t(lag)] + y * lowRing[(head - size_t(lag)) & mask];
    }
}

double TempoEstimator::interpolated(const std::vector<float>& correlation, double lag) const
{
    const int i = int(lag);
    if (i < 0 || i + 1 > maxLag)
        return 0.0;
    const double f = lag - i;
    return (1.0 - f) * correlation[size_t(i)] + f * correlation[size_t(i) + 1];
}

double TempoEstimator::score(const std::vector<float>& correlation, double lag) const
{
    double sum = 0.0;
    int used = 0;
    for (int k = 1; k <= kHarmonics; ++k) {
        const double at = k * lag;
        // A multiple counts once it has half a second of products behind it.
        if (at + 1 > maxLag || double(framesSeen) < at + 0.5 * fps)
            break;
        sum += interpolated(correlation, at);
        ++used;
    }
    return used ? sum / used : 0.0;
}

bool TempoEstimator::normalise(const std::vector<float>& sums, const std::vector<float>& counts,
                               std::vector<float>& out)
{
    const float zero = counts[0] > 0 ? sums[0] / counts[0] : 0.0f;
    if (!(zero > 1e-12f))
        return false;
    for (size_t lag = 0; lag < out.size(); ++lag)
        out[lag] = counts[lag] > 0 ? sums[lag] / counts[lag] / zero : 0.0f;
    return true;
}

double TempoEstimator::prior(double periodFrames) const
{
    const double bpm = 60.0 * fps / periodFrames;
    const double octaves = std::log2(bpm / kPriorBpm) / kPriorOctaves;
    return std::exp(-0.5 * octaves * octaves);
}

void TempoEstimator::update()
{
    const long elapsed = framesSeen - lastUpdate;
    lastUpdate = framesSeen;
    if (double(framesSeen) < kFirstEstimateSeconds * fps) {
        currentClarity = 0.0f;
        return;
    }
    if (!normalise(acf, weight, normalised)) {
        currentClarity = 0.0f;
        return;
    }

    if (frozen && period > 0) {
        currentClarity = float(score(period));
        return;
    }

    const int candidates = int(priors.size()) - 2;
    const bool settled = historySeconds() >= kSettleSeconds && normalise(fastAcf, fastWeight, fastNormalised);
    if (period > 0 && settled && newTempo(candidates)) {
        currentClarity = float(score(period));
        return;
    }

    // Best candidate over the whole range, and best near the current estimate.
    double bestLag = 0, bestScore = -1e30, nearLag = 0, nearScore = -1e30;
    for (int i = 0; i < candidates; ++i) {
        const double lag = shortest + i * kStep;
        const double s = score(lag) * priors[size_t(i + 1)];
        if (s > bestScore) {
            bestScore = s;
            bestLag = lag;
        }
        if (period > 0 && std::abs(lag / period - 1.0) <= kFollowWidth && s > nearScore) {
            nearScore = s;
            nearLag = lag;
        }
    }
    // The figure's reading gives way to the backbeat's; see lowBandReading().
    lowCurrent = normalise(lowAcf, weight, lowNormalised);
    const double lowLag = lowBandReading(candidates);
    const bool lowReading = lowLag > 0;
    if (lowReading)
        bestLag = lowLag;
    // Of two pulses an octave apart that repeat equally well, the faster is
    // the beat and the slower its grouping (half bars): the comb and the
    // prior cannot tell them apart, the autocorrelation at half the period can.
    // So is the faster when notes run at its eighths, however the comb and the
    // prior lean: fast music is felt at the beat its eighths subdivide, where
    // the comb, which reads the bar's repeats too, favours the half tempo.
    const double combLag = bestLag;
    double notes = -1.0; // per frame, counted when first needed
    bool faster = false, denser = false;
    while (bestLag / 2 >= shortest) {
        const double at = interpolated(bestLag), half = interpolated(bestLag / 2);
        if (!(at > 0))
            break;
        if (half >= kFasterPulse * at) {
            faster = true;
        } else {
            if (notes < 0)
                notes = noteRate();
            if (!(half > 0 && notes * bestLag / 2 >= kNotesPerBeat))
                break;
            denser = true;
        }
        bestLag = shortest + std::round((bestLag / 2 - shortest) / kStep) * kStep;
    }
    // The notes choose the octave of whatever pulse the comb prefers. They take
    // the faster octave of our own pulse at once; a rival's, only once the
    // estimate has settled (then with the hold): a young estimate's best is
    // often a passing 2:3 or 4:3 reading, whose faster octave is no better.
    if (denser && period > 0 &&
        (std::abs(combLag / period - 1.0) <= kFollowWidth || historySeconds() >= kSettleSeconds))
        faster = true;

    auto refineIn = [&](const std::vector<float>& correlation, double lag) {
        const int i = int(std::lround((lag - shortest) / kStep));
        if (i < 0 || i >= candidates)
            return lag;
        const double a = score(correlation, lag - kStep) * priors[size_t(i)];
        const double b = score(correlation, lag) * priors[size_t(i + 1)];
        const double c = score(correlation, lag + kStep) * priors[size_t(i + 2)];
        const double d = a - 2 * b + c;
        if (d < 0) {
            const double shift = 0.5 * (a - c) / d;
            if (std::abs(shift) <= 1.0)
                return lag + shift * kStep;
        }
        return lag;
    };
    auto refine = [&](double lag) { return refineIn(normalised, lag); };

    auto jumpMargin = [&](double lag) {
        const double ratio = lag / period;
        const bool octave = std::abs(ratio / 2.0 - 1.0) <= kFollowWidth || std::abs(ratio * 2.0 - 1.0) <= kFollowWidth;
        auto fromCentre = [&](double l) { return std::abs(std::log2(60.0 * fps / l / kPriorBpm)); };
        // A faster octave must be a pulse of its own, not only the sum of
        // the slower one's multiples: a 60 BPM click has nothing between clicks.
        const bool pulse = lag > period || interpolated(lag) >= kOwnPulse * interpolated(period);
        if (octave)
            return fromCentre(lag) < fromCentre(period) && pulse ? kLightJumpMargin : kJumpMargin;
        return historySeconds() < kSettleSeconds ? kLightJumpMargin : kJumpMargin;
    };

    if (period <= 0) {
        period = refine(bestLag);
    } else if (std::abs(bestLag / period - 1.0) > kFollowWidth &&
               (faster || lowReading || bestScore > jumpMargin(bestLag) * nearScore) && !lowBandsKeep(bestLag)) {
        // A rival peak: take it once it has won for long enough.
        if (challenger > 0 && std::abs(bestLag / challenger - 1.0) <= kFollowWidth)
            challengerFrames += elapsed;
        else
            challengerFrames = 0;
        challenger = bestLag;
        // Early on the estimate is young and jumps freely.
        const double hold = historySeconds() < kSettleSeconds ? 0.0 : kJumpHoldSeconds;
        if (double(challengerFrames) >= hold * fps) {
            period = refine(bestLag);
            challengerFrames = 0;
            challenger = 0;
        } else if (nearLag > 0) {
            period = refine(nearLag);
        } // else a tapped period outside the range searched: kept until the rival wins
    } else {
        challengerFrames = 0;
        challenger = 0;
        period = refine(nearLag > 0 ? nearLag : bestLag);
        if (settled) {
            // Where the tempo is now: the short correlation's peak near ours.
            // Only the few candidates within the drift width are read.
            double driftLag = 0.0, driftScore = -1e30;
            const int from = std::max(0, int(std::floor((period * (1.0 - kDriftWidth) - shortest) / kStep)));
            const int to = std::min(candidates - 1, int(std::ceil((period * (1.0 + kDriftWidth) - shortest) / kStep)));
            for (int i = from; i <= to; ++i) {
                const double lag = shortest + i * kStep;
                if (std::abs(lag / period - 1.0) > kDriftWidth)
                    continue;
                const double s = score(fastNormalised, lag) * priors[size_t(i + 1)];
                if (s > driftScore) {
                    driftScore = s;
                    driftLag = lag;
                }
            }
            if (driftLag > 0)
                period = refineIn(fastNormalised, driftLag);
        }
    }
    currentClarity = float(score(period));
}

bool TempoEstimator::newTempo(int candidates)
{
    // A look every tenth of a second is enough against a hold of half a
    // second, at a fraction of the cost of one every block.
    const long elapsed = framesSeen - lastWatch;
    if (double(elapsed) < kNewTempoLookSeconds * fps)
        return false;
    lastWatch = framesSeen;
    double bestLag = 0, bestScore = -1e30, nearScore = -1e30;
    for (int i = 0; i < candidates; ++i) {
        const double lag = shortest + i * kStep;
        const double s = score(fastNormalised, lag) * priors[size_t(i + 1)];
        if (s > bestScore) {
            bestScore = s;
            bestLag = lag;
        }
        if (std::abs(lag / period - 1.0) <= kFollowWidth && s > nearScore)
            nearScore = s;
    }
    if (samePulse(bestLag / period) || !(bestScore > kJumpMargin * std::max(nearScore, 0.0))) {
        fastChallenger = 0.0;
        fastFrames = 0;
        return false;
    }
    if (fastChallenger > 0 && std::abs(bestLag / fastChallenger - 1.0) <= kFollowWidth)
        fastFrames += elapsed;
    else
        fastFrames = 0;
    fastChallenger = bestLag;
    if (double(fastFrames) < kNewTempoHoldSeconds * fps)
        return false;
    period = bestLag;
    for (int lag = 0; lag <= maxLag; ++lag) {
        acf[size_t(lag)] *= kNewTempoKeeps;
        lowAcf[size_t(lag)] *= kNewTempoKeeps;
        weight[size_t(lag)] *= kNewTempoKeeps;
    }
    fastChallenger = 0.0;
    fastFrames = 0;
    challenger = 0.0;
    challengerFrames = 0;
    ++newTempos;
    return true;
}

double TempoEstimator::lowBandReading(int candidates)
{
    if (period <= 0 || !lowCurrent)
        return 0.0;
    double best = 0.0, bestRepeat = std::max(lowRepeats(period), double(kLowRepeats));
    for (double r : kFigureRatios) {
        const int i = int(std::lround((period * r - shortest) / kStep));
        if (i < 0 || i >= candidates)
            continue;
        const double lag = shortest + i * kStep;
        const double at = lowRepeats(lag);
        if (at >= bestRepeat) {
            bestRepeat = at;
            best = lag;
        }
    }
    return best;
}

bool TempoEstimator::lowBandsKeep(double lag)
{
    // The rival is a figure's reading of ours that the low bands would leave
    // for ours again: they repeat clearly at our period and more than at its.
    if (period <= 0 || !lowCurrent)
        return false;
    bool figure = false;
    for (double r : kFigureRatios)
        figure = figure || std::abs(lag / (period * r) - 1.0) <= kFollowWidth;
    if (!figure)
        return false;
    const double ours = lowRepeats(period);
    return ours >= kLowRepeats && ours >= lowRepeats(lag);
}

double TempoEstimator::lowRepeats(double lag) const
{
    // The low bands repeat at a period when they do so at it and at twice it.
    return std::min(interpolated(lowNormalised, lag), interpolated(lowNormalised, 2.0 * lag));
}

double TempoEstimator::noteRate() const
{
    // Against the mean over the frames counted, so the first seconds count
    // as well as later ones (a running level starts from nothing and lets
    // every small peak through).
    const long frames = std::min<long>(framesSeen, noteFrames);
    if (frames < 3)
        return 0.0;
    auto at = [&](long k) { return strengths[size_t(k) & strengthMask]; };
    const long from = framesSeen - frames;
    double sum = 0.0;
    for (long k = from; k < framesSeen; ++k)
        sum += at(k);
    const double threshold = kNoteOverMean * sum / double(frames);
    int notes = 0;
    for (long k = from + 1; k + 1 < framesSeen; ++k)
        if (at(k) > at(k - 1) && at(k) >= at(k + 1) && at(k) > threshold)
            ++notes;
    return double(notes) / double(frames - 2);
}

bool TempoEstimator::samePulse(double ratio)
{
    for (double r : kMetricalRatios)
        if (std::abs(ratio / r - 1.0) <= kFollowWidth || std::abs(ratio * r - 1.0) <= kFollowWidth)
            return true;
    return false;
}

void TempoEstimator::scaleFactor(double by)
{
    factor = std::clamp(factor * by, 0.25, 4.0);
}

void TempoEstimator::adopt(double periodFrames)
{
    if (periodFrames > 0)
        period = periodFrames / factor;
    challenger = 0;
    challengerFrames = 0;
    fastChallenger = 0;
    fastFrames = 0;
}
