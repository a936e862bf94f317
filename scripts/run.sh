#!/usr/bin/env bash
# Installs what is missing, builds Lintwick and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh -DLINTWICK_BUILD_TESTS=OFF
exec "${LINTWICK_BUILD_DIR:-build}/Lintwick_artefacts/RelWithDebInfo/Lintwick" "$@"
