#pragma once
// Writes test signals as 32-bit float WAV files, which JACK players reproduce
// sample for sample.

#include <string>
#include <vector>

namespace testsupport {

bool writeFloatWav(const std::string& path, const std::vector<float>& samples, int sampleRate);

} // namespace testsupport
