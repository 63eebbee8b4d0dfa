#!/usr/bin/env bash
# Inputs per second of a libFuzzer target, as the fuzzer runs it: a session of RUNS inputs
# (mutations of a copy of the corpus, a fixed seed, the dictionary when one is given), in a
# scratch directory, counted against the CPU time the session used (user + system), so that other
# work on the machine changes the figure little. Best of ROUNDS sessions. Compares builds.
# Usage: tests/fuzz/rate.sh FUZZER CORPUS_DIR RUNS [ROUNDS] [fuzzer options...]
#   e.g. tests/fuzz/rate.sh build-fuzz/scan_fuzz tests/fuzz/corpus/scan_fuzz 20000 3 \
#            -max_len=4096 -dict=tests/fuzz/scan_fuzz.dict
set -euo pipefail
fuzzer=$(realpath "$1")
corpus=$(realpath "$2")
runs=$3
rounds=${4:-3}
shift $(($# < 4 ? $# : 4))
options=()
for option in "$@"; do
  case "$option" in -dict=*) options+=("-dict=$(realpath "${option#-dict=}")") ;; *) options+=("$option") ;; esac
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
best=0
for round in $(seq "$rounds"); do
  rm -rf inputs && cp -r "$corpus" inputs  # the fuzzer adds to its corpus directory
  TIMEFORMAT='%U %S'
  cpu=$( { time "$fuzzer" -runs="$runs" -seed="$round" "${options[@]}" inputs >/dev/null 2>&1; } 2>&1 )
  rate=$(echo "$runs / (${cpu% *} + ${cpu#* })" | bc -l)
  best=$(echo "if ($rate > $best) $rate else $best" | bc -l)
done
printf '%s: best of %d sessions of %d inputs: %.0f inputs per CPU second\n' "$(basename "$fuzzer")" "$rounds" "$runs" "$best"
