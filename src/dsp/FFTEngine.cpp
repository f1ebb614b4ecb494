// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/FFTEngine.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

namespace {

// ---- built-in engine --------------------------------------------------------

struct BuiltinPlan {
    enum class Kind { InverseReal };
    int n;
    Kind kind;
    FFTComplex* in;
    float* out;
};

void* builtinAlloc(std::size_t bytes)
{
    return std::malloc(bytes);
}

void builtinFree(void* buffer)
{
    std::free(buffer);
}

FFTPlan builtinPlanInverseReal(int n, FFTComplex* in, float* out)
{
    if (n <= 0 || !in || !out)
        return nullptr;
    auto* plan = new (std::nothrow) BuiltinPlan{n, BuiltinPlan::Kind::InverseReal, in, out};
    return reinterpret_cast<FFTPlan>(plan);
}

// The direct transform, term by term in single precision: the filter's taps
// depend on these exact roundings, so no table, recurrence or reordering.
void builtinInverseReal(const BuiltinPlan& p)
{
    const int n = p.n;
    const int half = n / 2;
    const double twoPi = 2.0 * std::numbers::pi;
    for (int t = 0; t < n; ++t) {
        float sum = 0.0f;
        for (int j = 0; j < n; ++j) {
            float re, im;
            if (j <= half) {
                re = p.in[j][0];
                im = p.in[j][1];
            } else {
                re = p.in[n - j][0];
                im = -p.in[n - j][1];
            }
            // The library ignores these imaginary parts; so do we.
            if (j == 0 || 2 * j == n)
                im = 0.0f;
            const double angle = double(j) * (twoPi * double(t)) / double(n);
            const float c = float(std::cos(angle));
            const float s = float(std::sin(angle));
            sum += re * c - im * s;
        }
        p.out[t] = sum;
    }
}

void builtinExecute(FFTPlan plan)
{
    const auto* p = reinterpret_cast<const BuiltinPlan*>(plan);
    if (!p)
        return;
    switch (p->kind) {
    case BuiltinPlan::Kind::InverseReal:
        builtinInverseReal(*p);
        break;
    }
}

void builtinDestroyPlan(FFTPlan plan)
{
    delete reinterpret_cast<BuiltinPlan*>(plan);
}

constexpr FFTEngine kBuiltin{builtinAlloc, builtinFree, builtinPlanInverseReal, builtinExecute,
                             builtinDestroyPlan};

// ---- library engine ---------------------------------------------------------

// The library's entry points, with its own signatures (fftwf_plan is a
// pointer to an opaque struct, fftwf_complex is float[2]).
struct LibraryPlan;
using LibMalloc = void* (*)(std::size_t);
using LibFree = void (*)(void*);
using LibPlanC2R = LibraryPlan* (*)(int, FFTComplex*, float*, unsigned);
using LibExecute = void (*)(const LibraryPlan*);
using LibDestroy = void (*)(LibraryPlan*);

struct LibraryEntries {
    LibMalloc malloc = nullptr;
    LibFree free = nullptr;
    LibPlanC2R planC2R = nullptr;
    LibExecute execute = nullptr;
    LibDestroy destroy = nullptr;
};

LibraryEntries library;

// FFTW_MEASURE is 0: let the planner time its candidates once per design.
constexpr unsigned kPlannerMeasure = 0;

void* libraryAlloc(std::size_t bytes)
{
    return library.malloc(bytes);
}

void libraryFree(void* buffer)
{
    library.free(buffer);
}

FFTPlan libraryPlanInverseReal(int n, FFTComplex* in, float* out)
{
    if (n <= 0 || !in || !out)
        return nullptr;
    return reinterpret_cast<FFTPlan>(library.planC2R(n, in, out, kPlannerMeasure));
}

void libraryExecute(FFTPlan plan)
{
    if (plan)
        library.execute(reinterpret_cast<const LibraryPlan*>(plan));
}

void libraryDestroyPlan(FFTPlan plan)
{
    if (plan)
        library.destroy(reinterpret_cast<LibraryPlan*>(plan));
}

constexpr FFTEngine kLibrary{libraryAlloc, libraryFree, libraryPlanInverseReal, libraryExecute,
                             libraryDestroyPlan};

constinit FFTEngine table = kBuiltin;
constinit FFTEngineKind tableKind = FFTEngineKind::Builtin;

template <typename F>
F lookUp(void* handle, const char* name)
{
    return reinterpret_cast<F>(dlsym(handle, name));
}

} // namespace

const FFTEngine& fftEngine()
{
    return table;
}

FFTEngineKind activeFFTEngine()
{
    return tableKind;
}

void installBuiltinFFT()
{
    table = kBuiltin;
    tableKind = FFTEngineKind::Builtin;
}

bool bindFFTW()
{
    return bindFFTWFrom("libfftw3f.so.3");
}

bool bindFFTWFrom(const char* libraryName)
{
    if (!libraryName)
        return false;
    // dlopen and dlsym report through dlerror() only; nothing reaches the
    // terminal when the library is absent.
    void* handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;

    LibraryEntries found;
    found.malloc = lookUp<LibMalloc>(handle, "fftwf_malloc");
    found.free = lookUp<LibFree>(handle, "fftwf_free");
    found.planC2R = lookUp<LibPlanC2R>(handle, "fftwf_plan_dft_c2r_1d");
    found.destroy = lookUp<LibDestroy>(handle, "fftwf_destroy_plan");
    found.execute = lookUp<LibExecute>(handle, "fftwf_execute");
    if (!found.malloc || !found.free || !found.planC2R || !found.destroy || !found.execute) {
        // Half a library is no library: keep the engine we had and never
        // call into this one.
        dlclose(handle);
        return false;
    }

    // The handle is deliberately never closed: the table points into it
    // for the rest of the run.
    library = found;
    table = kLibrary;
    tableKind = FFTEngineKind::Library;
    return true;
}
