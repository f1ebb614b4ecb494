// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tempo for the enhanced tracker: a running autocorrelation of the onset
// strength, read through a harmonic comb and a tempo prior.
//
// Every frame adds its products with the last few seconds of frames to a
// leaky autocorrelation (time constant a few seconds), each lag normalised by
// how much history it has seen, so an estimate exists after a second and a
// half and a tempo change fades the old peaks out within seconds. A candidate
// period p scores the mean of the normalised autocorrelation at p, 2p, 3p and
// 4p (a comb: the true beat repeats at all of them, a stray peak does not,
// and the multiples pin p to a fraction of a frame), times a log-Gaussian
// prior on tempo around 120 BPM (Ellis, 2007; Davies and Plumbley, 2007),
// which settles octave ambiguity towards common tapping rates. The estimate
// follows its own peak as it drifts and only jumps to another peak that wins
// clearly for a while, so it does not flap between tempo octaves. Two rivals
// need a smaller lead: any rival while the estimate is young (its evidence is
// thin), and the other octave of the current tempo when it lies nearer the
// prior's centre (it is the same pulse, and the likelier beat).
//
// A new tempo (the music changed, not another reading of the same pulse) is
// watched for apart: a second autocorrelation with a memory of a second and a
// half holds mostly the new tempo by the time the main one still holds mostly
// the old. When its best period stands in no metrical ratio to ours (not an
// octave, 3:2 or 4:3) and leads ours there by the jump margin for half a
// second, it is taken at once, and the main autocorrelation forgets most of
// the old tempo. Readings of one pulse keep the slow rules above, so steady
// music does not flap; a change of tempo is followed in two to three seconds
// instead of five to six. The same short autocorrelation also says where a
// drifting tempo (a pitch fader moved, a band pushing) is now: the estimate
// takes its peak within 3 % of the main one's, which keeps deciding which
// pulse is the beat.
//
// Which octave is the beat also follows the notes' density (Moelants and
// McKinney on perceived tempo): if onset peaks over twice the mean strength
// of the last six seconds (or of all heard, early on) come at one and a half
// or more to a beat of the faster octave, that octave is taken. Counted
// against the mean of the same frames, the count holds from the first
// estimate, so a fast song is at its own tempo from the start. Fast songs
// notated at 160 to 190 with running eighths were read at half tempo by the
// comb; a slower beat whose eighths alone sound gives about one note to a
// beat of its double and is left alone. Sixteenths under a slow beat look the
// same as a fast beat's eighths and are read at double tempo, the other
// allowed level. The count only picks the octave of the pulse the comb
// prefers: a young estimate moves to a rival's faster octave only with the
// rival's own lead.
//
// A loud hi-hat or percussion figure in triplets or dotted notes can give a
// comb peak at 3:2, 2:3, 4:3 or 3:4 of the beat's period, nearer the prior's
// centre than the beat (80 heard as 120). The beat is then still marked by
// the backbeat's kick and snare body, below 250 Hz, while the figure is
// not: the bands below 250 Hz get an autocorrelation of their own, and a
// reading in one of those ratios to ours at which they clearly repeat (at
// its period and twice it) and repeat more than at ours is the rival the
// estimate moves to, with the usual hold. The same test keeps the estimate
// there: a figure's reading of ours from which it would move back (the low
// bands clearly repeat at ours, more than at the rival) is no rival, or a
// young estimate would go to the comb's reading and back every block.
//
// The user's halve and double set a metrical factor applied to the estimate
// and kept until changed; lock freezes the period; adopt() forces a period
// (tapped tempo).

#include <cstddef>
#include <vector>

class TempoEstimator {
public:
    // Tempo range searched, in BPM.
    static constexpr double kSlowestBpm = 55.0;
    static constexpr double kFastestBpm = 190.0;
    // Memory of the autocorrelation (seconds): long enough to average over a
    // few bars, short enough that a new tempo owns it within eight seconds.
    static constexpr double kMemorySeconds = 3.0;

    bool init(double frameRate);

    // One frame of onset strength, and of its bands below 250 Hz (kick, bass,
    // a snare's body).
    void addFrame(float strength, float low);
    // Re-reads the tempo from the autocorrelation; once per block.
    void update();

    // The beat period in frames (metrical factor applied), 0 before any estimate.
    double periodFrames() const { return period * factor; }
    // The estimate of the moment, without the user's factor, in frames.
    double naturalPeriodFrames() const { return period; }
    // Periodicity of the onsets at the chosen period: about 0 for noise, up to 1.
    float clarity() const { return currentClarity; }
    // Seconds of history the autocorrelation holds.
    double historySeconds() const { return double(framesSeen) / fps; }

    // How many times the estimate has moved to a new tempo (not another
    // reading of the same pulse) since init.
    unsigned newTempoCount() const { return newTempos; }

    void scaleFactor(double by);
    void setFrozen(bool frozen) { this->frozen = frozen; }
    void adopt(double periodFrames);

private:
    // Comb score at a period (frames), no prior, of the main correlation or the one given.
    double score(double lag) const { return score(normalised, lag); }
    double score(const std::vector<float>& correlation, double lag) const;
    double interpolated(double lag) const { return interpolated(normalised, lag); }
    double interpolated(const std::vector<float>& correlation, double lag) const;
    // Each lag's mean product in units of lag 0's; false while lag 0 has none.
    static bool normalise(const std::vector<float>& sums, const std::vector<float>& counts, std::vector<float>& out);
    double prior(double periodFrames) const;
    static bool samePulse(double ratio);
    bool newTempo(int candidates);
    // A 3:2, 2:3, 4:3 or 3:4 reading of the current period at which the low
    // bands clearly repeat and repeat more than at it, in frames; 0 if none.
    double lowBandReading(int candidates);
    // Whether a rival period is a 3:2, 2:3, 4:3 or 3:4 reading of ours from
    // which lowBandReading() would bring the estimate back.
    bool lowBandsKeep(double lag);
    // How clearly the low bands repeat at a period. These three read the low
    // correlation as update() normalised it, once per update.
    double lowRepeats(double lag) const;
    // Notes per frame over the note memory: peaks well above its mean strength.
    double noteRate() const;

    double fps = 0.0;
    int maxLag = 0;
    float decay = 0.0f;
    float meanDecay = 0.0f; // of the running mean removed before correlating
    std::vector<float> ring; // recent frames, power-of-two ring
    size_t mask = 0;
    size_t head = 0;
    std::vector<float> acf, weight, normalised;
    // The low bands' own correlation, same memory (weights are the main one's).
    std::vector<float> lowRing, lowAcf, lowNormalised;
    float lowMean = 0.0f;
    bool lowCurrent = false; // lowNormalised holds this update's low correlation
    std::vector<double> priors; // prior of each candidate period, one extra either side
    double shortest = 0.0;      // first candidate period, frames
    long framesSeen = 0;

    double period = 0.0;
    double factor = 1.0;
    float currentClarity = 0.0f;
    bool frozen = false;
    double challenger = 0.0;
    long challengerFrames = 0;
    long lastUpdate = 0;
    unsigned newTempos = 0;
    // The short-memory correlation that watches for a new tempo.
    std::vector<float> fastAcf, fastWeight, fastNormalised;
    float fastDecay = 0.0f;
    double fastChallenger = 0.0;
    long fastFrames = 0;
    long lastWatch = 0; // framesSeen at the last look for a new tempo
    float mean = 0.0f;
    // The last few seconds of onset strength, for counting notes.
    std::vector<float> strengths;
    size_t strengthMask = 0;
    int noteFrames = 0;
};
