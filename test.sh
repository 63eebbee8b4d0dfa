#!/usr/bin/env bash
# Builds ZAD and runs every test in each build variant: an optimised build, and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then, in a build with ThreadSanitizer, the tests
# of the search program, for the workers that scan many files at once, but the timed console ones
# (label "timed": the sanitizer holds signals back, which is not zad's delay) and the help viewer's
# (one thread; its terminal tests are timed too). Ends with one line that sums up every variant.
# Usage: ./test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")"
source scripts/require.sh
require_tools

jobs=$(nproc 2>/dev/null || echo 2)
summary=()
failed=0
for variant in release asan tsan; do
  select=()
  case "$variant" in
    release) dir=build flags=(-DCMAKE_BUILD_TYPE=Release -DZAD_TESTS=ON) ;;
    asan) dir=build-asan flags=(-DCMAKE_BUILD_TYPE=Debug -DZAD_SANITIZE=ON -DZAD_TESTS=ON) ;;
    tsan) dir=build-tsan flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAD_TSAN=ON -DZAD_TESTS=ON) select=(-LE timed -E '^help[.]') ;;
  esac
  echo "== $variant build in $dir"
  if ! { cmake -S . -B "$dir" "${flags[@]}" >/dev/null && cmake --build "$dir" -j "$jobs"; }; then
    summary+=("$variant: build failed")
    failed=1
    continue
  fi
  echo "== $variant tests"
  log="$dir/ctest.log"
  status=0
  # A race found ends the program with exit code 66, which fails its test.
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --output-on-failure -j "$jobs" "${select[@]}" "$@") 2>&1 | tee "$log" || status=$?
  # ctest's own count line: "100% tests passed, 0 tests failed out of 575".
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
  if [ -n "$counts" ]; then
    read -r bad total <<<"$counts"
    line="$variant $((total - bad))/$total passed"
    [ "$bad" = 0 ] || line+=" ($bad failed)"
  else
    line="$variant: no tests ran"
  fi
  [ "$status" = 0 ] || failed=1
  summary+=("$line")
done
joined=$(printf '%s, ' "${summary[@]}")
echo "== summary: ${joined%, }$([ "$failed" = 0 ] || echo ': FAILED')"
exit "$failed"
