#!/usr/bin/env bash
# Builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
cmake --preset linux >/dev/null
cmake --build --preset linux --target trovik
exec build/linux/trovik "$@"
