#!/usr/bin/env bash
# Builds ZAD and runs every test twice: in an optimised build, and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Usage: ./test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")"
source scripts/require.sh
require_tools

jobs=$(nproc 2>/dev/null || echo 2)
for variant in release asan; do
  dir=build
  flags=(-DCMAKE_BUILD_TYPE=Release -DZAD_TESTS=ON)
  if [ "$variant" = asan ]; then
    dir=build-asan
    flags=(-DCMAKE_BUILD_TYPE=Debug -DZAD_SANITIZE=ON -DZAD_TESTS=ON)
  fi
  echo "== $variant build in $dir"
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest --output-on-failure -j "$jobs" "$@")
done
echo "== all tests passed"
