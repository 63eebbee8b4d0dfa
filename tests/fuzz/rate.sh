#!/usr/bin/env bash
# Inputs per second of a libFuzzer target, as the fuzzer reports them (exec/s, wall clock): a
# session of RUNS inputs (mutations of a copy of the corpus, seed = the round, the options given),
# in a scratch directory; the median of ROUNDS sessions. Other work on the machine lowers the
# figure: compare builds in alternating calls. The replay of a corpus without libFuzzer
# (build/tests/NAME_replay DIR) prints its own inputs/s, for the cost of the runs alone.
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
rates=()
for round in $(seq "$rounds"); do
  rm -rf inputs && cp -r "$corpus" inputs  # the fuzzer adds to its corpus directory
  line=$("$fuzzer" -runs="$runs" -seed="$round" "${options[@]}" inputs 2>&1 | grep 'DONE' | tail -1)
  rates+=("$(sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p' <<<"$line")")
done
median=$(printf '%s\n' "${rates[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")
printf '%s: %s inputs/s (median of %d sessions of %d inputs: %s)\n' "$(basename "$fuzzer")" "$median" "$rounds" "$runs" "${rates[*]}"
