#!/usr/bin/env bash
# Every test, from a fresh machine: install what is needed, build the developer
# configuration (AddressSanitizer + UndefinedBehaviorSanitizer), run the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j2 "$@"
