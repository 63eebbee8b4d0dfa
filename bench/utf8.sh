#!/usr/bin/env bash
# Time zad on the same Japanese text stored in Shift JIS and in UTF-8: a UTF-8 file is turned
# into Shift JIS as it is read and its lines back into UTF-8 as they are written, and the target
# is that this costs at most twice the time of the Shift JIS file (counting and printing).
#
#   bench/utf8.sh [path/to/zad]
#
# With BASE_ZAD set to another zad binary (say main's, before a change), every command runs with
# both in the same rounds, and the table adds that binary's ratio and the time of each binary's
# twin run against the other's (the Shift JIS and ASCII runs must keep their speed).
#
# Environment:
#   BENCH_MB    size of the Shift JIS corpus in MiB (default 200); the UTF-8 copy is larger
#   BENCH_RUNS  timed rounds, after one untimed warm-up round (default 7)
#   BENCH_DIR   where ja.txt and ja-utf8.txt are made (default ${TMPDIR:-/tmp}/zad-bench-utf8)
#   CORPUS_DIR  folder holding ja/ (Shift JIS texts) (default <repo>/../shared/corpus)
#   KEYS        keywords in UTF-8, blank-separated (default "先生 した")
#   KEYS_EN     English keywords (default "the"): the English corpus as it is (UTF-8, a few
#               non-ASCII characters) against the same text with its bytes above 7Fh dropped
#               (ASCII); set it empty to skip
#
# Every command writes into a pipe; the rounds run the commands interleaved, in turn, and each
# row gives the median of the per-round ratios UTF-8 / Shift JIS.
set -u -o pipefail
export LC_ALL=C.UTF-8

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zad=${1:-$here/../build/zad}
mb=${BENCH_MB:-200}
runs=${BENCH_RUNS:-7}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/zad-bench-utf8}
corpus=${CORPUS_DIR:-$here/../../shared/corpus}
keys=${KEYS-先生 した}
keys_en=${KEYS_EN-the}

die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

[[ -x $zad ]] || die "no zad binary at $zad (build it, or pass its path)"
[[ $mb =~ ^[1-9][0-9]*$ ]] || die "BENCH_MB must be a positive integer"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive integer"
compgen -G "$corpus/ja/*.txt" >/dev/null || die "no texts in $corpus/ja"
command -v iconv >/dev/null || die "iconv is needed"
mkdir -p "$work" || die "cannot create $work"
zad=$(cd "$(dirname "$zad")" && pwd)/$(basename "$zad")
base=${BASE_ZAD-}
if [[ -n $base ]]; then
  [[ -x $base ]] || die "no zad binary at BASE_ZAD=$base"
  base=$(cd "$(dirname "$base")" && pwd)/$(basename "$base")
fi

# Every file is written by one cat of a finished copy: a file written in small pieces (as iconv
# and tr write) is kept in the page cache in small pieces, and reading it took 2-2.7 times as long
# as the same bytes written by cat (313 MB: 37 against 20 ms), which the ratios would charge to
# zad. The signatures name this layout so that files made the old way are made again.
layout=cat-written-2
settle() { cat "$1" >"$2" && rm -f "$1"; }

sjis=$work/ja.txt utf8=$work/ja-utf8.txt stamp=$work/stamp
files=("$corpus"/ja/*.txt)
sig="$layout $mb $(stat -c '%n %s %Y' "${files[@]}" | cksum)"
if [[ ! -f $sjis || ! -f $utf8 || ! -f $stamp || $(<"$stamp") != "$sig" ]]; then
  printf 'bench: generating %s (%d MiB) and its UTF-8 copy\n' "$sjis" "$mb" >&2
  rm -f "$stamp"
  : >"$sjis.part" || die "cannot write $sjis.part"
  want=$((mb * 1048576)) have=0
  while ((have < want)); do
    for f in "${files[@]}"; do
      cat "$f" >>"$sjis.part" || die "cannot write $sjis.part"
      have=$(stat -c %s "$sjis.part")
      ((have >= want)) && break
    done
  done
  iconv -f CP932 -t UTF-8 "$sjis.part" >"$utf8.part" || die "iconv cannot convert the corpus"
  settle "$utf8.part" "$utf8" || die "cannot write $utf8"
  settle "$sjis.part" "$sjis" || die "cannot write $sjis"
  printf '%s\n' "$sig" >"$stamp"
fi

en_utf8=$work/en-utf8.txt en_ascii=$work/en-ascii.txt
if [[ -n ${keys_en// /} ]]; then
  compgen -G "$corpus/en/*.txt" >/dev/null || die "no texts in $corpus/en"
  en_files=("$corpus"/en/*.txt)
  en_sig="$layout $mb $(stat -c '%n %s %Y' "${en_files[@]}" | cksum)"
  if [[ ! -f $en_utf8 || ! -f $en_ascii || ! -f $work/en.stamp || $(<"$work/en.stamp") != "$en_sig" ]]; then
    printf 'bench: generating %s (%d MiB) and its ASCII copy\n' "$en_utf8" "$mb" >&2
    : >"$en_utf8.part" || die "cannot write $en_utf8.part"
    want=$((mb * 1048576)) have=0
    while ((have < want)); do
      for f in "${en_files[@]}"; do
        cat "$f" >>"$en_utf8.part" || die "cannot write $en_utf8.part"
        have=$(stat -c %s "$en_utf8.part")
        ((have >= want)) && break
      done
    done
    LC_ALL=C tr -d '\200-\377' <"$en_utf8.part" >"$en_ascii.part" || die "cannot write $en_ascii"
    settle "$en_ascii.part" "$en_ascii" || die "cannot write $en_ascii"
    settle "$en_utf8.part" "$en_utf8" || die "cannot write $en_utf8"
    printf '%s\n' "$en_sig" >"$work/en.stamp"
  fi
fi

# The commands: name -> command line. The Shift JIS runs get the keyword as Shift JIS bytes (in
# the C locale, as a script would give it); the UTF-8 runs get it as typed in a UTF-8 locale.
# A row: its text, the command on the twin (Shift JIS, or ASCII) and the one on the UTF-8 file.
declare -A cmd
names=() rows=()
read -r -a words <<<"$keys"
read -r -a words_en <<<"$keys_en"
((${#words[@]} + ${#words_en[@]})) || die "no keywords"
# add NAME COMMAND: the command with zad, and with the base binary as base_NAME.
add() {
  cmd[$1]=${2//@ZAD@/$zad}
  names+=("$1")
  if [[ -n $base ]]; then
    cmd[base_$1]=${2//@ZAD@/$base}
    names+=("base_$1")
  fi
}
for k in ${words[@]+"${words[@]}"}; do
  sk=$(printf '%s' "$k" | iconv -f UTF-8 -t CP932) || die "cannot convert $k to CP932"
  for mode in count print; do
    opt=""
    [[ $mode == count ]] && opt="-c20"
    add "sjis_${mode}_$k" "LC_ALL=C '@ZAD@' $opt '$sk' '$sjis' 2>&1 | wc -c"
    add "utf8_${mode}_$k" "'@ZAD@' $opt '$k' '$utf8' 2>&1 | wc -c"
    rows+=("ja $mode $k|sjis_${mode}_$k|utf8_${mode}_$k")
  done
done
for k in ${words_en[@]+"${words_en[@]}"}; do
  for mode in count print; do
    opt=""
    [[ $mode == count ]] && opt="-c20"
    add "ascii_${mode}_$k" "'@ZAD@' $opt '$k' '$en_ascii' 2>&1 | wc -c"
    add "enutf8_${mode}_$k" "'@ZAD@' $opt '$k' '$en_utf8' 2>&1 | wc -c"
    rows+=("en $mode $k|ascii_${mode}_$k|enutf8_${mode}_$k")
  done
done

declare -A times result
res=$work/result
time_cmd() {
  local c=$1 round=$2 t0 t1
  t0=${EPOCHREALTIME/./}
  eval "${cmd[$c]}" </dev/null >"$res" || die "$c failed"
  t1=${EPOCHREALTIME/./}
  result[$c]=$(<"$res")
  ((round > 0)) && times[$c]+="$((t1 - t0)) "
  return 0
}

n=${#names[@]}
for ((round = 0; round <= runs; round++)); do
  printf 'bench: round %d/%d%s\n' "$round" "$runs" "$( ((round)) || echo ' (warm-up)')" >&2
  for ((j = 0; j < n; j++)); do time_cmd "${names[(j + round) % n]}" "$round"; done
done

median() {
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratios() {
  paste -d' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) | awk '{ printf "%.6f ", $1 / $2 }'
}
secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }

printf '\nzad: %s\n' "$zad"
[[ -n $base ]] && printf 'base: %s\n' "$base"
for f in "$sjis" "$utf8" "$en_ascii" "$en_utf8"; do [[ -f $f ]] && printf '%s: %s bytes\n' "$f" "$(stat -c %s "$f")"; done
printf 'medians over %d interleaved rounds; ratio = median of the per-round ratios UTF-8 / twin\n' "$runs"
printf '(ja: the twin is the Shift JIS text; en: the twin is the same text with its bytes above 7Fh dropped)\n\n'
if [[ -n $base ]]; then
  printf '(base ratio: the same with the base binary; twin/base: the twin run, this binary / the base binary)\n\n'
  printf '| %-16s | %9s | %9s | %6s | %6s | %-4s | %10s | %9s |\n' row "UTF-8 s" "twin s" ratio target met "base ratio" twin/base
  printf '|------------------|-----------|-----------|--------|--------|------|------------|-----------|\n'
else
  printf '| %-16s | %9s | %9s | %6s | %6s | %-4s |\n' row "UTF-8 s" "twin s" ratio target met
  printf '|------------------|-----------|-----------|--------|--------|------|\n'
fi
for r in "${rows[@]}"; do
  IFS='|' read -r label twin u <<<"$r"
  ratio=$(median "$(ratios "${times[$u]}" "${times[$twin]}")")
  met=$(awk -v r="$ratio" 'BEGIN { print (r <= 2 ? "yes" : "NO") }')
  # The label may hold double-width characters: pad it by its columns, not its bytes.
  cols=$(bash -c 's=$1; w=${s//[ -~]/}; printf %s $((${#s} + ${#w}))' _ "$label")
  printf '| %s%*s | %9s | %9s | %6.2f | %6s | %-4s |' "$label" $((cols < 16 ? 16 - cols : 0)) '' \
    "$(secs "$(median "${times[$u]}")")" "$(secs "$(median "${times[$twin]}")")" "$ratio" 2.00 "$met"
  if [[ -n $base ]]; then
    printf ' %10.2f | %9.2f |' "$(median "$(ratios "${times[base_$u]}" "${times[base_$twin]}")")" \
      "$(median "$(ratios "${times[$twin]}" "${times[base_$twin]}")")"
  fi
  printf '\n'
done

printf '\npeak RSS of zad (KB): '
k0=${words[0]-先生}
/usr/bin/time -o "$work/rss" -f %M "$zad" "$k0" "$utf8" </dev/null 2>&1 | cat >/dev/null
printf 'UTF-8 print %s, ' "$(tail -1 "$work/rss")"
/usr/bin/time -o "$work/rss" -f %M "$zad" -c20 "$k0" "$utf8" </dev/null 2>&1 | cat >/dev/null
printf 'UTF-8 count %s\n' "$(tail -1 "$work/rss")"
if [[ -n $base ]]; then
  printf 'peak RSS of the base binary (KB): '
  /usr/bin/time -o "$work/rss" -f %M "$base" "$k0" "$utf8" </dev/null 2>&1 | cat >/dev/null
  printf 'UTF-8 print %s, ' "$(tail -1 "$work/rss")"
  /usr/bin/time -o "$work/rss" -f %M "$base" -c20 "$k0" "$utf8" </dev/null 2>&1 | cat >/dev/null
  printf 'UTF-8 count %s\n' "$(tail -1 "$work/rss")"
fi

# The bytes each command wrote: a Shift JIS and a UTF-8 count run write the same, print runs differ
# only by the encoding of the lines.
printf '\nbytes written:\n'
for c in "${names[@]}"; do printf '  %-20s %s\n' "$c" "${result[$c]}"; done
rm -f "$res" "$work/rss"
