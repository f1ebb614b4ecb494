// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/SilenceAlsa.h"

#include <alsa/asoundlib.h>

namespace {

// Empty handler that silenceAlsaErrors() installs for the whole process, discarding ALSA's library
// error messages.
void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void silenceAlsaErrors()
{
    snd_lib_error_set_handler(&dropAlsaMessage);
}
