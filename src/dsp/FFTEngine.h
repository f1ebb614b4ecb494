// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide table of FFT operations. It starts out pointing at the
// built-in routines, a direct (n^2) transform that is plenty for the one
// 256-point inverse transform a filter design needs; bindFFTW() swaps in the
// single-precision FFTW 3 library when it is installed. Callers go through
// fftEngine() and never know which engine they got.
//
// Rules every caller keeps, because the library engine imposes them: make the
// plan before filling its input (planning may overwrite both buffers), treat
// the input as spent after execute, use buffers from allocBuffer for plans,
// and destroy a plan before freeing its buffers.
//
// The table is written only at start-up, before any thread other than the
// main one exists; the audio thread never touches it.

#include <cstddef>

// One complex value, real part first: the library's own layout.
using FFTComplex = float[2];

// Opaque handle of one transform between two fixed buffers.
struct FFTPlanHandle;
using FFTPlan = FFTPlanHandle*;

struct FFTEngine {
    // A buffer of `bytes` bytes, or nullptr when memory runs out.
    void* (*allocBuffer)(std::size_t bytes);
    void (*freeBuffer)(void* buffer);
    // Unnormalised inverse real transform of size n from in[0 .. n/2] to
    // out[0 .. n-1]; nullptr when it cannot be made. The imaginary parts of
    // in[0] and (n even) in[n/2] are ignored, entries past n/2 are not read.
    FFTPlan (*planInverseReal)(int n, FFTComplex* in, float* out);
    void (*execute)(FFTPlan plan);
    void (*destroyPlan)(FFTPlan plan);
};

enum class FFTEngineKind { Builtin, Library };

// The table in force.
const FFTEngine& fftEngine();
FFTEngineKind activeFFTEngine();

// Points every operation at the built-in routines.
void installBuiltinFFT();

// Loads the single-precision FFTW 3 library ("libfftw3f.so.3") and points
// every operation at it. Returns false, silently, and leaves the table as it
// was when the library or any of its five entry points is missing. A library
// once bound stays loaded until the program exits.
bool bindFFTW();

// The same from a given library file name; lets tests exercise the missing
// library and missing entry point paths.
bool bindFFTWFrom(const char* libraryName);
