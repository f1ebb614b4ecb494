// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one output timing, shared by the window and the outputs.
#include "schedule/OutputTiming.h"

OutputTiming& outputTiming()
{
    static OutputTiming timing;
    return timing;
}
