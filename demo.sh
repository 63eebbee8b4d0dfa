#!/usr/bin/env bash
# Builds ZAD and runs it on the sample texts in examples/: an English concordance, a word search
# with a context word, counts, and a Japanese (Shift JIS) concordance.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/require.sh
require_tools build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
zad=build/zad
show() { echo; echo "$ zad$(printf " %q" "$@")"; "$zad" "$@" 2>&1 || true; }
export LC_ALL=C.UTF-8
show word examples/english.txt
show -w -t1 time examples/english.txt
show "at once" examples/english.txt
show -c20 word examples/english.txt examples/japanese.txt
# The keyword is typed in UTF-8 and converted to Shift JIS, the encoding of the text; the
# output goes into a pipe here, so it keeps its Shift JIS bytes and iconv shows it in UTF-8.
echo; echo "\$ zad -f1 言葉 examples/japanese.txt | iconv -f CP932 -t UTF-8"
"$zad" -f1 言葉 examples/japanese.txt | iconv -f CP932 -t UTF-8 || true
show -c20 先生 examples/japanese.txt
