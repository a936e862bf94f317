#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into build-tsan/ (or $LINTWICK_TSAN_BUILD_DIR)
# and runs the tests of the code that runs on several threads: the scan (the
# image list model, its parallel reader, the command-line tool) and the
# removal. Any data race ThreadSanitizer reports fails the run.
#
#   scripts/test-tsan.sh                      # the scan and removal tests
#   scripts/test-tsan.sh --gtest_filter=...   # other tests, same build
#
# exiv2 itself comes from Debian and is not instrumented: races inside it are
# seen only where they pass through calls ThreadSanitizer intercepts (memory,
# strings, locks), which is why the scan also has a determinism test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build_dir="${LINTWICK_TSAN_BUILD_DIR:-build-tsan}"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"

cmake -S . -B "$build_dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLINTWICK_BUILD_TESTS=ON \
    -DLINTWICK_FUZZ=OFF \
    -DCMAKE_C_FLAGS="$tsan_flags" \
    -DCMAKE_CXX_FLAGS="$tsan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build_dir" --target lintwick_tests --parallel "$(nproc)"

filter="ImageListModel.*:ScanDeterminism.*:CommandLineTool.*:*Removal*"
if [ $# -gt 0 ]; then
    gtest_args=("$@")
else
    gtest_args=("--gtest_filter=$filter")
fi

# halt_on_error: the first race ends the run with a failure, and its report
# is the last thing printed. second_deadlock_stack: both stacks of a lock
# order inversion. die_after_fork=0: the kill tests fork the test process
# (so that the child works on the parent's files), and the removal they
# kill starts threads of its own in that child.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 die_after_fork=0 ${TSAN_OPTIONS:-}"

xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -noreset" \
    "$build_dir/tests/lintwick_tests" "${gtest_args[@]}"
