// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/EnhancedTracker.h"

// Placeholder until the tracker lands: it hears nothing and never beats.
EnhancedTracker::EnhancedTracker() = default;
EnhancedTracker::~EnhancedTracker() = default;
bool EnhancedTracker::init(int) { out = {}; return true; }
void EnhancedTracker::release() {}
bool EnhancedTracker::process(const float*, uint32_t) { return false; }
void EnhancedTracker::addOnset(uint32_t, float) {}
void EnhancedTracker::halveTempo() {}
void EnhancedTracker::doubleTempo() {}
void EnhancedTracker::nudgeEarlier() {}
void EnhancedTracker::nudgeLater() {}
void EnhancedTracker::setLocked(bool) {}
