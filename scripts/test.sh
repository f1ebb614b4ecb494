#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything (program, tool, tests, benchmarks) and runs the whole test
# suite, then the same code again under the sanitizers and the fuzzers:
#   1. the normal build and every suite;
#   2. AddressSanitizer + UBSan (build-asan): the suites without a GUI
#      (platform, dsp, analysis, schedule, midi through its double, sync,
#      tools); not the one against the machine's own ALSA sequencer;
#   3. ThreadSanitizer (build-tsan): the pipeline, the snapshot lock, the audio capture suites
#      and the JACK MIDI port, the capture and port ones against a JACK server;
#   4. libFuzzer with clang (build-fuzz): each target in tests/fuzz for
#      RITMOLINO_FUZZ_SECONDS (30) from its seed corpus.
# Any failure, sanitizer finding or fuzzer crash fails the script. Passes 2-4
# build only the libraries and test programs they run, at -O1. Set
# RITMOLINO_QUICK=1 to stop after pass 1 while developing, or name the passes
# to run: scripts/test.sh [build] [asan] [tsan] [fuzz] (all when none is named).
# Installs what is missing first; the tests start their own JACK and X servers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RITMOLINO_BUILD_DIR:-$root/build}
jobs=${RITMOLINO_TEST_JOBS:-2}

# Each pass says how long it took, so the cost of CI stays in view.
timed() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    echo "== $name: passed in $((SECONDS - start)) s"
}

# Sanitizer reports go to files as well as failing the process, so a finding
# in a child process (the offline tool run by its tests) cannot be swallowed
# by a test that only looks at the exit code.
check_reports() {
    local dir=$1
    if compgen -G "$dir/*" >/dev/null; then
        echo "sanitizer reports in $dir:" >&2
        cat "$dir"/* >&2
        return 1
    fi
}

sanitizer_cmake() {
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DRITMOLINO_BUILD_BENCH=OFF "${@:2}" >/dev/null
}

normal_pass() {
    bash "$root/scripts/build.sh"
    # The end-to-end suites drive a live program on a shared machine. Those
    # that hold its output to figures of time (label "timed": beat spreads
    # and offsets, tempo from note times, Link and OSC against the notes) get
    # one more run when a busy machine made them miss a bound once; a fault
    # fails both. The others wait for events and get one run.
    (cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600 -LE e2e &&
        ctest --output-on-failure -j"$jobs" --timeout 600 -L e2e -LE timed &&
        ctest --output-on-failure -j"$jobs" --timeout 600 -L timed --repeat until-pass:2)
}

asan_pass() {
    local dir=$root/build-asan
    sanitizer_cmake "$dir" -DRITMOLINO_SANITIZE=address -DRITMOLINO_BUILD_GUI=OFF
    # Without the GUI, everything this build holds is what the pass runs, so a
    # new suite in those folders is picked up without naming it here.
    cmake --build "$dir" -j"$(nproc)"
    rm -rf "$dir/sanitizer-reports" && mkdir -p "$dir/sanitizer-reports"
    ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_leaks=1:log_path=$dir/sanitizer-reports/asan:log_exe_name=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$dir/sanitizer-reports/ubsan:log_exe_name=1" \
        ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 --no-tests=error \
        -E '^(packaging_|MidiOutputOnSystemPortMidi\.)'
    check_reports "$dir/sanitizer-reports"
}

tsan_pass() {
    local dir=$root/build-tsan
    sanitizer_cmake "$dir" -DRITMOLINO_SANITIZE=thread
    cmake --build "$dir" -j"$(nproc)" --target analysis_tests audio_tests audio_jack_tests platform_tests midi_jack_tests
    rm -rf "$dir/sanitizer-reports" && mkdir -p "$dir/sanitizer-reports"
    export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp:log_path=$dir/sanitizer-reports/tsan:log_exe_name=1"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900 --no-tests=error \
        -R '^(Pipeline|SeqLock|BlockRelay(Test|Shut)|PostBlockEvent|AudioCaptureDefaults|AudioCaptureEvent|DeviceLabel)\.'
    # The JACK suites one at a time: ten times slower under the sanitizer,
    # two of them side by side (beside the pipeline's thread tests) miss the
    # dummy server's deadlines on a 2-core machine. A JACK test that still
    # fails gets a second try, as a busy server can lose a block; a race
    # report is kept on disk and fails the pass whatever the retry says.
    ctest --test-dir "$dir" --output-on-failure -j1 --timeout 900 --no-tests=error --repeat until-pass:2 \
        -R '^(JackCaptureTest|Instances/DeviceLossRecovery|AudioCaptureConsole|Periods/JackMidiPortTiming|JackMidiPortWithoutServer)\.'
    unset TSAN_OPTIONS
    check_reports "$dir/sanitizer-reports"
}

fuzz_pass() {
    local dir=$root/build-fuzz seconds=${RITMOLINO_FUZZ_SECONDS:-30}
    local targets=(onset_file audio_decode settings) target
    CC=clang-14 CXX=clang++-14 sanitizer_cmake "$dir" \
        -DRITMOLINO_BUILD_FUZZ=ON -DRITMOLINO_BUILD_GUI=OFF -DRITMOLINO_BUILD_TESTS=OFF
    cmake --build "$dir" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
    for target in "${targets[@]}"; do
        # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
        mkdir -p "$dir/corpus/$target" "$dir/artifacts"
        echo "fuzz_$target: $seconds s"
        "$dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len=16384 \
            -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
            "$dir/corpus/$target" "$root/tests/fuzz/corpus/$target" 2>"$dir/fuzz_$target.log" || {
            tail -n 80 "$dir/fuzz_$target.log" >&2
            echo "fuzz_$target crashed; the input is in $dir/artifacts/" >&2
            return 1
        }
        grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz_$target.log" || true
    done
}

passes=("$@")
if [ ${#passes[@]} -eq 0 ]; then
    passes=(build)
    [ "${RITMOLINO_QUICK:-0}" = 1 ] || passes+=(asan tsan fuzz)
fi
# The sanitizer and fuzz builds need clang and the rest installed too.
[[ " ${passes[*]} " == *" build "* ]] || bash "$root/scripts/install-deps.sh"
for pass in "${passes[@]}"; do
    case $pass in
        build) timed "build and test" normal_pass ;;
        asan) timed "address and undefined-behaviour sanitizers" asan_pass ;;
        tsan) timed "thread sanitizer" tsan_pass ;;
        fuzz) timed "fuzzing" fuzz_pass ;;
        *) echo "unknown pass '$pass' (build, asan, tsan, fuzz)" >&2; exit 2 ;;
    esac
done
