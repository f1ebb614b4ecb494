/*
 * Writes mono float samples to a WAV file through libsndfile, one frame per sample, closing the
 * file even after a short write and returning true only if every step succeeded.
 */
#include "support/WavFile.h"

#include <sndfile.h>

namespace testsupport {

bool writeFloatWav(const std::string& path, const std::vector<float>& samples, int sampleRate)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

} // namespace testsupport
