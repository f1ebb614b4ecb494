// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/OutputTiming.h"

// The static is built on the first call, thread-safely, then shared.
OutputTiming& outputTiming()
{
    static OutputTiming timing;
    return timing;
}
