#!/usr/bin/env bash
# Installs what is missing, builds Lintwick with its tests and runs them all.
# The tests need no display of their own: they run under a private Xvfb, and
# the end-to-end tests start further ones as they need.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh -DLINTWICK_BUILD_TESTS=ON

build_dir="${LINTWICK_BUILD_DIR:-build}"
cd "$build_dir"
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -noreset" \
    ctest --output-on-failure --parallel "$(nproc)" "$@"
