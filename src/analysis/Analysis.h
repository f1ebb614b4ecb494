// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Common base of the three analysers: each records the sample rate and block
// size of the run it was initialised for. Operations are plain, non-virtual
// members of the derived classes, called on known instances.

class Analysis {
public:
    static constexpr int kBlockSize = 1024;

    virtual ~Analysis() = default;

    int sampleRate = 0;
    int blockSize = 0;
};
