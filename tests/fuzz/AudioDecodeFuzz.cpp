// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the audio path of ritmolino-analyse: libsndfile decodes the input
// from memory (virtual I/O, so any container it knows may turn up) and the
// tool's own analysis runs on what comes out, mixing channels and feeding
// blocks exactly as for a file on disk, with either beat tracker.
//
// Each input is cut at about 40 blocks of its own rate, so one run stays
// fast whatever length or rate the header claims.

#include "OfflineAnalysis.h"
#include "Report.h"
#include "dsp/FFTEngine.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

struct Memory {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t position;
};

sf_count_t length(void* user)
{
    return static_cast<Memory*>(user)->size;
}

sf_count_t seek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<Memory*>(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR)
        to += m->position;
    else if (whence == SEEK_END)
        to += m->size;
    if (to < 0 || to > m->size)
        return -1;
    m->position = to;
    return to;
}

sf_count_t read(void* buffer, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(m->size - m->position, 0, std::max<sf_count_t>(count, 0));
    std::memcpy(buffer, m->data + m->position, size_t(n));
    m->position += n;
    return n;
}

sf_count_t write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t tell(void* user)
{
    return static_cast<Memory*>(user)->position;
}

struct Closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installBuiltinFFT();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SF_VIRTUAL_IO io{length, seek, read, write, tell};
    Memory memory{data, sf_count_t(size), 0};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, Closer> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
    if (!file)
        return 0;

    AnalysisOptions options;
    options.trace = true;
    // Both trackers, chosen by a bit of the input, so each gets its share.
    options.tracker = size % 2 == 1 ? TrackerKind::Enhanced : TrackerKind::Classic;
    if (info.samplerate > 0)
        options.durationMs = uint64_t(40) * 1024 * 1000 / uint64_t(info.samplerate);
    AnalysisReport report;
    std::string error;
    if (!analyseSoundFile(file.get(), info, "fuzz.wav", options, report, error))
        return 0;
    std::ostringstream out;
    writeJsonReport(out, report, true);
    writeTextReport(out, report);
    return 0;
}
