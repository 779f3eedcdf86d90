#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to re-run: when every
# package is already there it does nothing; otherwise it refreshes the package
# lists first and installs what is missing.
set -euo pipefail

packages=(
  build-essential   # g++, make
  cmake
  ninja-build
  libgtest-dev
  g++-multilib      # 32-bit x86 builds, where the Windows records have their documented sizes
  qemu-user         # runs them: this kernel runs no 32-bit code
  util-linux        # setpriv, for tests that run as an ordinary user
  clang             # the fuzz targets (libFuzzer)
  libclang-rt-14-dev
  groff-base        # formats the manual pages (tests check them)
  man-db            # man -l, as a user reads the pages
  dpkg-dev          # dpkg-shlibdeps, for the Debian package's Depends
  file              # CPack's Debian generator finds the programs with it
  # The Windows deliverables: MinGW-w64 for both targets, GoogleTest's sources
  # to build it for Windows, and 64-bit Wine to run the tests (never wine32 or
  # the i386 architecture: they break the 64-bit loader here).
  g++-mingw-w64-x86-64
  g++-mingw-w64-i686
  googletest
  wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
