#!/usr/bin/env bash
# Throughput of zad on one large file, as ratios against GNU grep and ripgrep (and against zad
# itself for -i, -w, -e and for text made of line ends only), measured in one interleaved run.
#
#   bench/run.sh [path/to/zad]
#
# Environment (see bench/README.md):
#   BENCH_EN_MB  size of the English corpus in MiB (default 1024)
#   BENCH_JA_MB  size of the Shift JIS corpus in MiB (default 200)
#   BENCH_CR_MB  size of the line-end files and their plain-text twin in MiB (default 32)
#   BENCH_RUNS   timed rounds, after one untimed warm-up round (default 5)
#   BENCH_ROWS   a grep -E pattern: only table rows whose name matches are run (default: all)
#   BENCH_BASE   a second zad binary (e.g. a copy of main's): every row runs it too, in the same
#                rounds, as row NAME-base (before and after in one run)
#   BENCH_DIR    where the corpora are made and kept (default ${TMPDIR:-/tmp}/zad-bench)
#   CORPUS_DIR   folder holding en/ (ASCII texts) and ja/ (Shift JIS texts)
#                (default <repo>/../shared/corpus)
set -u -o pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zad=${1:-$here/../build/zad}
en_mb=${BENCH_EN_MB:-1024}
ja_mb=${BENCH_JA_MB:-200}
cr_mb=${BENCH_CR_MB:-32}
runs=${BENCH_RUNS:-5}
only=${BENCH_ROWS:-.}
base=${BENCH_BASE:-}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/zad-bench}
corpus=${CORPUS_DIR:-$here/../../shared/corpus}

die() { printf 'bench: %s\n' "$*" >&2; exit 1; }
say() { printf 'bench: %s\n' "$*" >&2; }

for v in en_mb ja_mb cr_mb runs; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || die "$v must be a positive integer (got '${!v}')"
done
[[ -x $zad ]] || die "no zad binary at $zad (build it, or pass its path)"
zad=$(cd "$(dirname "$zad")" && pwd)/$(basename "$zad")
for d in en ja; do
  compgen -G "$corpus/$d/*.txt" >/dev/null || die "no texts in $corpus/$d"
done

# ripgrep and ugrep come from Debian when they are missing.
missing=()
command -v rg >/dev/null || missing+=(ripgrep)
command -v ugrep >/dev/null || missing+=(ugrep)
if ((${#missing[@]})); then
  say "installing ${missing[*]} from Debian"
  sudo=(); ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get install -y "${missing[@]}" >&2 || die "cannot install ${missing[*]}"
fi
for t in grep rg ugrep iconv /usr/bin/time; do
  command -v "$t" >/dev/null || die "$t is needed"
done
mkdir -p "$work" || die "cannot create $work"

# make_text NAME SRCDIR MIB [ascii]: the files of SRCDIR/*.txt, in name order, appended over and
# over until MIB MiB are reached, then cut back to the last line feed: the same sources always
# give the same bytes. With ascii every byte of 80h or more is left out: a few UTF-8 characters in
# the English sources would make zad read the whole file as UTF-8. Kept with a stamp of the
# sources, the size and the filter, and reused.
make_text() {
  local name=$1 src=$2 mib=$3 filter=${4:-} out=$work/$1 stamp=$work/$1.stamp
  local want=$((mib * 1048576)) have=0 f sig
  local files=("$src"/*.txt)
  sig="$mib $filter $(stat -c '%n %s %Y' "${files[@]}" | cksum)"
  [[ -f $out && -f $stamp && $(<"$stamp") == "$sig" ]] && return
  say "making $out ($mib MiB) from $src"
  # zad reads files as DOS text, where Ctrl-Z ends the file: grep would search far more text.
  grep -q -l $'\x1a' "${files[@]}" && say "warning: a source holds Ctrl-Z, zad stops reading there"
  rm -f "$stamp"
  : >"$out.part" || die "cannot write $out.part"
  while ((have < want)); do
    for f in "${files[@]}"; do
      if [[ $filter == ascii ]]; then tr -d '\200-\377' <"$f"; else cat "$f"; fi >>"$out.part" ||
        die "cannot write $out.part"
      have=$(stat -c %s "$out.part")
      ((have >= want)) && break
    done
  done
  head -c "$want" "$out.part" | sed '$d' >"$out.cut" && rm "$out.part" || die "cannot cut $out"
  mv "$out.cut" "$out"
  printf '%s\n' "$sig" >"$stamp"
}

# make_line_ends NAME MIB KIND: MIB MiB of line ends only: cr (CR bytes), crcrlf (CR CR LF) or lf;
# or of another byte pattern a hostile file can have: lonecr (x CR, over and over: every CR lone,
# dropped as it is read, no line end), leadcr (81h CR), nul (NUL bytes), ff (FFh bytes), lead (81h,
# a Shift JIS lead byte), blank (blanks), tab (tabs), line999 and line1000 (lines of 999 and 1000
# bytes before their line feed), textmac (text-cr.txt with CR line ends: every CR lone, so the text
# is read as one line), textcrcr (text-cr.txt with CR CR line ends: runs of CRs in one line).
make_line_ends() {
  local out=$work/$1 want=$(($2 * 1048576))
  [[ -f $out && $(stat -c %s "$out") == "$want" ]] && return
  say "making $out ($2 MiB)"
  ones() { head -c "$want" /dev/zero | tr '\0' "$1"; }
  case $3 in
    cr) ones '\r' ;;
    lf) ones '\n' ;;
    nul) head -c "$want" /dev/zero ;;
    ff) ones '\377' ;;
    lead) ones '\201' ;;
    blank) ones ' ' ;;
    tab) ones '\t' ;;
    crcrlf) { yes $'\r\r' || true; } | head -c "$want" ;;
    lonecr) { yes $'x\r' || true; } | tr -d '\n' | head -c "$want" ;;
    leadcr) { yes $'\x81\r' || true; } | tr -d '\n' | head -c "$want" ;;
    line999) { yes "$(ones y | head -c 999)" || true; } | head -c "$want" ;;
    line1000) { yes "$(ones y | head -c 1000)" || true; } | head -c "$want" ;;
    textmac) { while :; do tr -d '\r' <"$work/text-cr.txt" | tr '\n' '\r' || exit; done; } | head -c "$want" ;;
    textcrcr) { while :; do tr -d '\r' <"$work/text-cr.txt" | sed 's/$/\r/' | tr '\n' '\r' || exit; done; } |
      head -c "$want" ;;
  esac >"$out.part"
  [[ $(stat -c %s "$out.part") == "$want" ]] && mv "$out.part" "$out" || die "cannot write $out"
}

make_text en.txt "$corpus/en" "$en_mb" ascii
make_text ja.txt "$corpus/ja" "$ja_mb"
make_text text-cr.txt "$corpus/en" "$cr_mb" ascii
make_text text-utf8.txt "$corpus/en" "$cr_mb"
make_line_ends cr-only.txt "$cr_mb" cr
make_line_ends crcrlf-only.txt "$cr_mb" crcrlf
make_line_ends lf-only.txt "$cr_mb" lf
patterns=(lonecr leadcr textmac textcrcr nul ff lead blank tab line999 line1000)
for p in "${patterns[@]}"; do make_line_ends "$p.txt" "$cr_mb" "$p"; done

en=$work/en.txt ja=$work/ja.txt
sj() { printf '%s' "$1" | iconv -f UTF-8 -t CP932 || die "cannot convert $1 to CP932"; }
ha=$(sj は) doryoku=$(sj 努力)

# The commands: each writes into a pipe (GNU grep stops at the first match when its output is
# /dev/null), and the last stage keeps a small result. Standard input is /dev/null.
declare -A cmd
cmd[zad_c_absence]='"$zad" -c20 absence "$en" 2>&1 | cat'
cmd[grep_c_absence]='grep -F -c absence "$en" | cat'
cmd[rg_c_absence]='rg -F -c absence "$en" | cat'
cmd[ugrep_c_absence]='ugrep -F -c absence "$en" | cat'
cmd[zad_c_the]='"$zad" -c20 the "$en" 2>&1 | cat'
cmd[grep_c_the]='grep -F -c the "$en" | cat'
cmd[rg_c_the]='rg -F -c the "$en" | cat'
cmd[ugrep_c_the]='ugrep -F -c the "$en" | cat'
cmd[zad_print_the]='"$zad" the "$en" | wc -c'
cmd[rg_print_the]='rg -F the "$en" | wc -c'
cmd[rg_window_the]='rg -o "(?-u:.{0,32}the.{0,33})" "$en" | wc -c'
cmd[zad_c_ha]='"$zad" -c20 "$ha" "$ja" 2>&1 | cat'
cmd[rg_c_ha]='rg -E shift_jis -F -c は "$ja" | cat'
cmd[zad_c_doryoku]='"$zad" -c20 "$doryoku" "$ja" 2>&1 | cat'
cmd[rg_c_doryoku]='rg -E shift_jis -F -c 努力 "$ja" | cat'
cmd[zad_ci_the]='"$zad" -i -c20 the "$en" 2>&1 | cat'
cmd[zad_print_i_the]='"$zad" -i the "$en" | wc -c'
cmd[zad_cw_the]='"$zad" -w -c20 the "$en" 2>&1 | cat'
cmd[zad_ce_the]='"$zad" -c20 the -e of "$en" 2>&1 | cat'
for f in text-cr text-utf8 cr-only crcrlf-only lf-only "${patterns[@]}"; do
  cmd[zad_c_$f]="\"\$zad\" -c20 the \"\$work/$f.txt\" 2>&1 | cat"
  cmd[zad_print_$f]="\"\$zad\" absence \"\$work/$f.txt\" | wc -c"
done
for f in text-cr text-utf8; do cmd[zad_printthe_$f]="\"\$zad\" the \"\$work/$f.txt\" | wc -c"; done

# The table: name, what is measured, numerator, denominator, target (ratio at most).
rows=(
  "c-absence-grep|-c20 absence / grep -F -c|zad_c_absence|grep_c_absence|0.6"
  "c-absence-rg|-c20 absence / rg -F -c|zad_c_absence|rg_c_absence|2"
  "c-the-grep|-c20 the / grep -F -c|zad_c_the|grep_c_the|1.0"
  "c-the-rg|-c20 the / rg -F -c|zad_c_the|rg_c_the|2"
  "print-the-rg|print the / rg -F the|zad_print_the|rg_print_the|1.5"
  "print-the-rgo|print the / rg -o .{0,32}the.{0,33}|zad_print_the|rg_window_the|0.25"
  "sjis-ha|-c20 は / rg -E shift_jis -F -c|zad_c_ha|rg_c_ha|0.12"
  "sjis-doryoku|-c20 努力 / rg -E shift_jis -F -c|zad_c_doryoku|rg_c_doryoku|0.12"
  "i-count|-i -c20 the / -c20 the|zad_ci_the|zad_c_the|1.2"
  "i-print|-i the / the (print)|zad_print_i_the|zad_print_the|1.2"
  "w-count|-w -c20 the / -c20 the|zad_cw_the|zad_c_the|1.15"
  "e-count|-c20 the -e of / -c20 the|zad_ce_the|zad_c_the|1.15"
  "cr-only|-c20 the: CR only / text|zad_c_cr-only|zad_c_text-cr|2"
  "crcrlf-only|-c20 the: CR CR LF / text|zad_c_crcrlf-only|zad_c_text-cr|2"
  "lf-only|-c20 the: LF only / text|zad_c_lf-only|zad_c_text-cr|2"
  "cr-only-print|print absence: CR only / text|zad_print_cr-only|zad_print_text-cr|2"
  "crcrlf-only-print|print absence: CR CR LF / text|zad_print_crcrlf-only|zad_print_text-cr|2"
  "lf-only-print|print absence: LF only / text|zad_print_lf-only|zad_print_text-cr|2"
)
# Other byte patterns, each against the same text: -c20 the and print absence.
declare -A pattern_label=([lonecr]='x CR' [leadcr]='81h CR' [textmac]='CR line ends' [textcrcr]='CR CR ends'
  [nul]='NUL' [ff]='FFh'
  [lead]='81h' [blank]='blanks' [tab]='tabs' [line999]='999-byte lines' [line1000]='1000-byte lines')
for p in "${patterns[@]}"; do
  rows+=("$p|-c20 the: ${pattern_label[$p]} / text|zad_c_$p|zad_c_text-cr|2"
         "$p-print|print absence: ${pattern_label[$p]} / text|zad_print_$p|zad_print_text-cr|2")
done
# For information: ugrep beside grep and rg.
# For information: ugrep beside grep and rg; the English text as the sources hold it (a few UTF-8
# characters, so read and written as UTF-8) against its ASCII twin.
info=("c-absence-ugrep|-c20 absence / ugrep -F -c|zad_c_absence|ugrep_c_absence|-"
      "c-the-ugrep|-c20 the / ugrep -F -c|zad_c_the|ugrep_c_the|-"
      "utf8-count|-c20 the: UTF-8 text / ASCII text|zad_c_text-utf8|zad_c_text-cr|-"
      "utf8-print|print the: UTF-8 text / ASCII text|zad_printthe_text-utf8|zad_printthe_text-cr|-")

picked=() used=()
declare -A need
for r in "${rows[@]}" "${info[@]}"; do
  IFS='|' read -r name what num den target <<<"$r"
  [[ $name =~ $only ]] || continue
  picked+=("$r")
  need[$num]=1 need[$den]=1
  # With a second binary, each row's zad runs again with it, in the same rounds (row NAME-base).
  if [[ -n $base && $num == zad_* ]]; then
    for c in "$num" "$den"; do [[ $c == zad_* ]] && cmd[base_$c]=${cmd[$c]//\$zad/\$base} && need[base_$c]=1; done
    bden=$den
    [[ $den == zad_* ]] && bden=base_$den
    picked+=("$name-base|$what (base)|base_$num|$bden|$target")
  fi
done
((${#picked[@]})) || die "no row matches BENCH_ROWS=$only"
# A fixed order of the commands; each round starts one further along it, so that no command
# always runs right after the same one.
mapfile -t used < <(printf '%s\n' "${!need[@]}" | sort)

declare -A times result
res=$work/result
time_cmd() {
  local c=$1 round=$2 t0 t1 rc
  t0=${EPOCHREALTIME/./}
  eval "${cmd[$c]}" </dev/null >"$res"
  rc=("${PIPESTATUS[@]}")
  t1=${EPOCHREALTIME/./}
  case $c in
    zad_* | base_zad_*) ((rc[0] <= 3 && rc[0] != 1 && rc[0] != 2)) || die "$c exited ${rc[0]}" ;;
    *) ((rc[0] <= 1)) || die "$c exited ${rc[0]}" ;;
  esac
  result[$c]=$(tr -d '\r' <"$res" | tail -1)
  ((round > 0)) && times[$c]+="$((t1 - t0)) "
  return 0
}

say "zad $zad${base:+, base $base}"
say "$runs timed rounds after 1 warm-up, ${#used[@]} commands, ${#picked[@]} rows"
n=${#used[@]}
for ((round = 0; round <= runs; round++)); do
  say "round $round/$runs$( ((round)) || echo ' (warm-up)')"
  for ((k = 0; k < n; k++)); do
    time_cmd "${used[(k + round) % n]}" "$round"
  done
done

median() {
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratios() {
  paste -d' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) |
    awk '{ printf "%.6f ", $1 / $2 }'
}
secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }

printf '\nzad: %s\n' "$zad"
for f in en.txt ja.txt text-cr.txt text-utf8.txt; do printf '%s: %s bytes\n' "$f" "$(stat -c %s "$work/$f")"; done
printf 'medians over %d interleaved rounds; ratio = median of the per-round ratios\n\n' "$runs"
printf '| %-18s | %-40s | %8s | %8s | %6s | %6s | %-4s |\n' row run time other ratio target met
printf '|%s|%s|%s|%s|%s|%s|%s|\n' -------------------- ------------------------------------------ \
  ---------- ---------- -------- -------- ------
for r in "${picked[@]}"; do
  IFS='|' read -r name what num den target <<<"$r"
  ratio=$(median "$(ratios "${times[$num]}" "${times[$den]}")")
  met=-
  [[ $target != - ]] && met=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t ? "yes" : "NO") }')
  # The label may hold double-width characters: pad it by its columns, not its bytes.
  cols=$(LC_ALL=C.UTF-8 bash -c 's=$1; w=${s//[ -~]/}; printf %s $((${#s} + ${#w}))' _ "$what")
  printf '| %-18s | %s%*s | %8s | %8s | %6.2f | %6s | %-4s |\n' "$name" "$what" $((cols < 40 ? 40 - cols : 0)) '' \
    "$(secs "$(median "${times[$num]}")")" "$(secs "$(median "${times[$den]}")")" "$ratio" "$target" "$met"
done

# Peak memory of zad (kilobytes), one run each on the largest inputs.
rss() {
  local label=$1
  shift
  /usr/bin/time -o "$work/rss" -f %M "$zad" "$@" </dev/null 2>&1 | cat >/dev/null
  printf '  %-28s %6s KB\n' "$label" "$(tail -1 "$work/rss")"
}
printf '\npeak RSS of zad (target < 8 MB):\n'
rss "the en.txt" the "$en"
rss "-c20 the en.txt" -c20 the "$en"
rss "-c20 は ja.txt" -c20 "$ha" "$ja"
rss "-c20 the cr-only.txt" -c20 the "$work/cr-only.txt"
rm -f "$work/rss"

# What each command found (its last line), so that a reader can see the tools saw the same text.
printf '\nlast line of each result:\n'
for c in "${used[@]}"; do printf '  %-20s %s\n' "$c" "${result[$c]}"; done
rm -f "$res"
