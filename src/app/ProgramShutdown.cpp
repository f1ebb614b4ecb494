// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramShutdown.h"

#include "analysis/AnalysisPipeline.h"
#include "app/HandsFree.h"
#include "audio/AudioCapturePortAudio.h"
#include "midi/MidiOutput.h"
#include "sync/SyncOutput.h"

// Works from the sources inwards: the analysis is released only after terminate(), because a block
// callback could still be using it until then.
void shutDownProgram(HandsFree* handsFree, SyncOutput* sync, AudioCapturePortAudio& capture, MidiOutput& midiOut)
{
    if (handsFree)
        handsFree->stop();
    if (sync)
        sync->stop();
    capture.terminate();
    analysis().release();
    midiOut.shutdown();
}
