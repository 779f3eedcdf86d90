#!/usr/bin/env bash
# The main job, from a fresh machine: install what is needed, build, and start
# the console on this terminal against the stand-in teaming module and
# adapters (fresh default state). Arguments are passed to trunxctl.
set -euo pipefail
exec bash "$(dirname "$0")/stand-in.sh" trunxctl "$@"
