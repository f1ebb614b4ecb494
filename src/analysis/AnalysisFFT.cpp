// Placeholder until the onset front end lands.
#include "analysis/AnalysisFFT.h"

#include "analysis/AnalysisBeat.h"
#include "dsp/FIR.h"

// Records the rate and block size, accepting whatever rate it is given; processing and releasing
// touch no state and the histogram stays unused.
AnalysisFFT::AnalysisFFT(AnalysisBeat& histogram_) : histogram(histogram_) {}
AnalysisFFT::~AnalysisFFT() { release(); }
bool AnalysisFFT::init(int rate)
{
    sampleRate = rate;
    blockSize = kBlockSize;
    return true;
}
void AnalysisFFT::process(const float*, uint32_t) {}
void AnalysisFFT::release() {}
