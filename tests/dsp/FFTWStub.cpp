// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins for the FFT library, built as loadable modules so the tests can
// bind them like the real thing and watch what the engine does with them.
// Which entry points exist and which ones fail is chosen at compile time.
#include <cstddef>
#include <cstdlib>

namespace {
int liveBuffers = 0;
int mallocCalls = 0;
}

extern "C" {

// Buffers handed out and not yet freed, for leak checks.
int stubLiveBuffers()
{
    return liveBuffers;
}

void* fftwf_malloc(std::size_t bytes)
{
    if (++mallocCalls > STUB_MALLOC_LIMIT)
        return nullptr;
    ++liveBuffers;
    return std::malloc(bytes);
}

void fftwf_free(void* p)
{
    if (p)
        --liveBuffers;
    std::free(p);
}

void* fftwf_plan_dft_c2r_1d(int, float (*)[2], float*, unsigned)
{
#ifdef STUB_PLAN_FAILS
    return nullptr;
#else
    std::abort(); // the engine must not plan with a half library
#endif
}

void fftwf_destroy_plan(void*)
{
    std::abort();
}

#ifndef STUB_WITHOUT_EXECUTE
void fftwf_execute(const void*)
{
    std::abort();
}
#endif
}
