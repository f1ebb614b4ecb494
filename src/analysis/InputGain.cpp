// SPDX-License-Identifier: GPL-3.0-or-later
// The gain stage's block step and its automatic level; see InputGain.h for
// the idea.
#include "analysis/InputGain.h"

#include <algorithm>
#include <cmath>

namespace {

// Where the followed loud peaks of the band are brought (see the header).
constexpr double kTargetPeak = 0.3;
// The band's floor is kept below this: with the threshold at rest (0) any
// peak above 0.1 is an onset, so the ordinary level of the band must stay
// well under 0.1 or every block would fire.
constexpr double kFloorCeiling = 0.05;
// The loud peaks must stand this far above the floor before the gain may
// rise. A block's loudest sample of steady noise varies by far less (white,
// pink or brown noise: within about 1.5x of its own floor); music with hits
// in it reaches 3x and more.
constexpr double kMinContrast = 3.0;
// Below this (-80 dBFS, before the gain) a block is silence: nothing moves.
constexpr double kSilence = 1e-4;
// The peak follower holds a peak for 2 s, refreshed by every hit that comes
// within 6 dB of it, and only then falls, with a time constant of 3 s: so the
// gaps between the hits of a bar never let the gain creep up and drop back at
// each hit, while a quieter passage is followed within seconds.
constexpr double kPeakHold = 2.0;
constexpr double kPeakRefresh = 0.5;
constexpr double kPeakRelease = 3.0;
// The floor follower sinks within 0.3 s into the gaps between hits and rises
// over 2 s, so it measures the level between the hits, not the hits.
constexpr double kFloorRise = 2.0;
constexpr double kFloorFall = 0.3;
// The most the gain moves, in dB per second: from 0 to +30 dB in 5 s, while
// a single hit (one or two blocks) moves it by a tenth of a dB.
constexpr double kRateDbPerS = 6.0;
// The automatic level only raises: music that reaches the threshold at 0 dB
// needs nothing, and turning it down would lose its quieter hits.
constexpr double kMinAutoDb = 0.0;

float dbToGain(double db)
{
    return float(std::pow(10.0, db / 20.0));
}

double smooth(double from, double to, double dt, double tau)
{
    return from + (to - from) * (1.0 - std::exp(-dt / tau));
}

} // namespace

void InputGain::setGainDb(float db)
{
    if (!(db == db))
        db = 0.0f;
    manualDb.store(std::clamp(db, kMinDb, kMaxDb), std::memory_order_relaxed);
}

void InputGain::reset()
{
    const float db = manualGainDb();
    autoDb = db;
    applied = dbToGain(db);
    currentDb.store(db, std::memory_order_relaxed);
    wasAuto = false;
    peak = 0.0;
    holdLeft = 0.0;
    floor = 0.0;
    heard = false;
}

bool InputGain::active() const
{
    return isAuto() || manualGainDb() != 0.0f || applied != 1.0f;
}

void InputGain::process(const float* in, float* out, int n)
{
    const bool on = isAuto();
    if (on && !wasAuto)
        autoDb = 20.0 * std::log10(double(applied)); // the automatic level starts where the gain is
    wasAuto = on;
    const double db = on ? autoDb : double(manualGainDb());
    const float target = dbToGain(db);
    const float from = applied;
    if (target == from) {
        for (int i = 0; i < n; ++i)
            out[i] = in[i] * target;
    } else {
        const float step = (target - from) / float(n);
        for (int i = 0; i < n; ++i)
            out[i] = in[i] * (from + step * float(i + 1));
    }
    applied = target;
    currentDb.store(float(db), std::memory_order_relaxed);
}

void InputGain::follow(float bandLoudest, double dt)
{
    if (!isAuto())
        return;
    const double x = double(bandLoudest) / double(applied); // the band before the gain
    if (!(x > kSilence))
        return;
    if (!heard) {
        peak = x;
        floor = x;
        heard = true;
    }
    if (x >= kPeakRefresh * peak) {
        peak = std::max(peak, x);
        holdLeft = kPeakHold;
    } else if (holdLeft > 0.0) {
        holdLeft -= dt;
    } else {
        peak *= std::exp(-dt / kPeakRelease);
    }
    floor = smooth(floor, x, dt, x > floor ? kFloorRise : kFloorFall);

    double want = 20.0 * std::log10(std::min(kTargetPeak / peak, kFloorCeiling / floor));
    if (peak < kMinContrast * floor)
        want = std::min(want, autoDb); // noise or a wash: never up
    want = std::clamp(want, kMinAutoDb, double(kMaxDb));
    const double most = kRateDbPerS * dt;
    autoDb += std::clamp(want - autoDb, -most, most);
}
