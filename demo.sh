#!/usr/bin/env bash
# Builds zad and its help viewer, then runs zad on the sample texts in examples/: an English
# concordance, a word search with a context word, counts, and a Japanese (Shift JIS) concordance.
#
# zad clears its 80x24 window before it scans when its output is a terminal, so a demo that let
# each search write to the terminal would wipe what came before. Here every search writes into a
# pipe, where zad leaves the terminal alone, and iconv shows the Shift JIS text in the terminal's
# codeset; the demo reads the same on a terminal, in a pager and in a file.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/require.sh
require_tools build

# The codeset to show Japanese in: the locale's, when it can show Japanese; UTF-8 otherwise
# (the C locale says nothing about the terminal, and terminals today speak UTF-8).
codeset=$(locale charmap 2>/dev/null || echo UTF-8)
case "$(printf %s "$codeset" | tr a-z A-Z)" in
  UTF-8 | UTF8 | EUC-JP | EUCJP | SHIFT_JIS | SJIS | CP932 | WINDOWS-31J) ;;
  *) codeset=UTF-8 ;;
esac

log=build/demo-build.log
mkdir -p build
echo "Building zad and zad.hlp in build/ (log: $log) ..."
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
       cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target zad zad.hlp; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "The build failed; the whole log is in $log." >&2
  exit 1
fi
echo "Built build/zad and build/zad.hlp."
echo "Each search writes into a pipe, so the screen is not cleared; shown in $codeset."

zad=build/zad
# The keywords in this script are typed in UTF-8; zad converts them to Shift JIS, the encoding of
# the Japanese text. The output keeps the text's bytes and goes to iconv for the terminal.
show() {
  echo
  echo "\$ zad$(printf " %q" "$@")" | iconv -c -f UTF-8 -t "$codeset"
  { LC_ALL=C.UTF-8 "$zad" "$@" 2>&1 || true; } | iconv -c -f CP932 -t "$codeset" | tr -d '\r'
}
show word examples/english.txt
show -w -t1 time examples/english.txt
show "at once" examples/english.txt
show -c20 word examples/english.txt examples/japanese.txt
show -f1 言葉 examples/japanese.txt
show -c20 先生 examples/japanese.txt
echo
echo "On a terminal of its own zad clears its window first and converts Japanese;"
echo "redirected, its output keeps the Shift JIS bytes: read them with iconv -f CP932."
