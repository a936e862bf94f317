#!/usr/bin/env bash
# Configures and builds everything into build/ (or $LINTWICK_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${LINTWICK_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
