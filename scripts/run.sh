#!/usr/bin/env bash
# The main job, from a fresh machine: install what is needed, build, and start
# the console reading this terminal. Arguments are passed to trunxctl.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl >/dev/null
exec ./build/release/linux/console/trunxctl "$@"
