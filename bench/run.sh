#!/usr/bin/env bash
# Time zad against GNU grep -F on a large English and a large Shift JIS corpus.
#
#   bench/run.sh [path/to/zad]
#
# Environment:
#   BENCH_MB    size of each generated corpus in MiB (default 200)
#   BENCH_RUNS  timed rounds, after one untimed warm-up round (default 7)
#   BENCH_DIR   where en.txt and ja.txt are generated; reused when they were
#               made from the same sources at the same size
#               (default ${TMPDIR:-/tmp}/zad-bench)
#   CORPUS_DIR  folder holding en/ (ASCII texts) and ja/ (Shift JIS texts)
#               (default <repo>/../shared/corpus)
#   KEYS_EN     English keywords, blank-separated (default "window and");
#               set it empty to skip the English corpus
#   KEYS_JA     Japanese keywords in UTF-8, converted to CP932 here
#               (default "先生 した"); set it empty to skip the Japanese corpus
set -u -o pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zad=${1:-$here/../build/zad}
mb=${BENCH_MB:-200}
runs=${BENCH_RUNS:-7}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/zad-bench}
corpus=${CORPUS_DIR:-$here/../../shared/corpus}
keys_en=${KEYS_EN-window and}
keys_ja=${KEYS_JA-先生 した}

die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

[[ -x $zad ]] || die "no zad binary at $zad (build it, or pass its path)"
[[ $mb =~ ^[1-9][0-9]*$ ]] || die "BENCH_MB must be a positive integer"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive integer"
langs=()
[[ -n ${keys_en// /} ]] && langs+=(en)
[[ -n ${keys_ja// /} ]] && langs+=(ja)
((${#langs[@]})) || die "no keywords"
for d in "${langs[@]}"; do
  compgen -G "$corpus/$d/*.txt" >/dev/null || die "no texts in $corpus/$d"
done
command -v iconv >/dev/null || die "iconv is needed for the Japanese keywords"
mkdir -p "$work" || die "cannot create $work"
zad=$(cd "$(dirname "$zad")" && pwd)/$(basename "$zad")

# make_corpus NAME SRCDIR: concatenate SRCDIR/*.txt over and over into
# $work/NAME.txt until it holds at least $mb MiB.
make_corpus() {
  local name=$1 src=$2 out=$work/$1.txt stamp=$work/$1.stamp
  local want=$((mb * 1048576)) have=0 f sig
  local files=("$src"/*.txt)
  sig="$mb $(stat -c '%n %s %Y' "${files[@]}" | cksum)"
  if [[ -f $out && -f $stamp && $(<"$stamp") == "$sig" ]]; then
    return
  fi
  printf 'bench: generating %s (%d MiB) from %s\n' "$out" "$mb" "$src" >&2
  # zad reads files as DOS text, where Ctrl-Z ends the file: grep would
  # then search far more text than zad.
  if grep -q -l $'\x1a' "${files[@]}"; then
    printf 'bench: warning: Ctrl-Z in %s, zad stops reading there\n' \
      "$(grep -l $'\x1a' "${files[@]}" | tr '\n' ' ')" >&2
  fi
  rm -f "$stamp"
  : >"$out.part" || die "cannot write $out.part"
  while ((have < want)); do
    for f in "${files[@]}"; do
      cat "$f" >>"$out.part" || die "cannot write $out.part"
      have=$(stat -c %s "$out.part")
      ((have >= want)) && break
    done
  done
  mv "$out.part" "$out"
  printf '%s\n' "$sig" >"$stamp"
}

for d in "${langs[@]}"; do
  make_corpus "$d" "$corpus/$d"
done

# The cases: corpus file, keyword bytes, keyword as shown.
case_file=() case_key=() case_label=()
read -r -a words <<<"$keys_en"
for k in ${words[@]+"${words[@]}"}; do
  case_file+=("$work/en.txt") case_key+=("$k") case_label+=("$k")
done
read -r -a words <<<"$keys_ja"
for k in ${words[@]+"${words[@]}"}; do
  sj=$(printf '%s' "$k" | iconv -f UTF-8 -t CP932) || die "cannot convert $k to CP932"
  case_file+=("$work/ja.txt") case_key+=("$sj") case_label+=("$k")
done
ncases=${#case_file[@]}
((ncases > 0)) || die "no keywords"

cmds=(zad_count grep_count zad_print grep_print)

# Each command writes what it prints into a pipe (never straight to
# /dev/null: GNU grep stops at the first match when its output is
# /dev/null). The last stage keeps a small result in $res. Standard input
# is /dev/null so that nothing waits on a terminal.
res=$work/result
run_cmd() {
  local cmd=$1 key=$2 file=$3 rc
  case $cmd in
    zad_count)  "$zad" -c20 "$key" "$file" </dev/null 2>&1 | cat >"$res" ;;
    grep_count) grep -F -c -e "$key" "$file" </dev/null | cat >"$res" ;;
    zad_print)  "$zad" "$key" "$file" </dev/null | wc -c >"$res" ;;
    grep_print) grep -F -e "$key" "$file" </dev/null | wc -c >"$res" ;;
  esac
  rc=${PIPESTATUS[0]}
  case $cmd in
    zad_*)  ((rc == 0 || rc == 3)) || die "$cmd exited $rc on $file" ;;
    grep_*) ((rc == 0 || rc == 1)) || die "$cmd exited $rc on $file" ;;
  esac
}

# Runs case c's command once and keeps its result; from round 1 on, also
# appends its wall time in microseconds to times[c,cmd].
declare -A times result
time_cmd() {
  local c=$1 cmd=$2 round=$3 t0 t1
  t0=${EPOCHREALTIME/./}
  run_cmd "$cmd" "${case_key[c]}" "${case_file[c]}"
  t1=${EPOCHREALTIME/./}
  result[$c,$cmd]=$(<"$res")
  ((round > 0)) && times[$c,$cmd]+="$((t1 - t0)) "
  return 0
}

printf 'bench: zad %s\n' "$zad" >&2
printf 'bench: %d timed rounds after 1 warm-up, %d cases x %d commands\n' \
  "$runs" "$ncases" "${#cmds[@]}" >&2
for ((round = 0; round <= runs; round++)); do
  printf 'bench: round %d/%d%s\n' "$round" "$runs" "$( ((round)) || echo ' (warm-up)')" >&2
  for ((c = 0; c < ncases; c++)); do
    for cmd in "${cmds[@]}"; do
      time_cmd "$c" "$cmd" "$round"
    done
  done
done

# median of blank-separated numbers
median() {
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                              else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# per-round ratios a[i]/b[i] of two lists of times
ratios() {
  paste -d' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) |
    awk '{ printf "%.6f ", $1 / $2 }'
}
secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
# keyword padded to 8 terminal columns (CJK characters take two)
label() {
  local s=${case_label[$1]} bytes chars w
  bytes=${#s}
  chars=$(LC_ALL=C.UTF-8 bash -c 'printf %s "${#1}"' _ "$s")
  w=$((chars + (bytes - chars) / 2))
  printf '%s%*s' "$s" $((w < 8 ? 8 - w : 0)) ''
}

printf '\nzad:  %s\n' "$zad"
for n in "${langs[@]}"; do
  printf '%s.txt: %s bytes (%s)\n' "$n" "$(stat -c %s "$work/$n.txt")" "$work/$n.txt"
done
printf 'median wall time in seconds over %d rounds; ratio = median of per-round zad/grep\n\n' "$runs"
printf '%-7s %-8s | %9s %10s %6s | %9s %10s %6s\n' \
  corpus keyword zad-c20 grep-c ratio zad grep-F ratio
printf -- '----------------------------------------------------------------------------\n'
for ((c = 0; c < ncases; c++)); do
  zc=$(median "${times[$c,zad_count]}")
  gc=$(median "${times[$c,grep_count]}")
  zp=$(median "${times[$c,zad_print]}")
  gp=$(median "${times[$c,grep_print]}")
  rc=$(median "$(ratios "${times[$c,zad_count]}" "${times[$c,grep_count]}")")
  rp=$(median "$(ratios "${times[$c,zad_print]}" "${times[$c,grep_print]}")")
  printf '%-7s %s | %9s %10s %6.2f | %9s %10s %6.2f\n' \
    "$(basename "${case_file[c]}")" "$(label "$c")" \
    "$(secs "$zc")" "$(secs "$gc")" "$rc" "$(secs "$zp")" "$(secs "$gp")" "$rp"
done

# Hit counts. zad counts occurrences ("Total : N"); grep -c counts matching
# lines and grep -o occurrences on one line (never across a line end, and
# in Shift JIS also byte matches that straddle two characters), so the
# numbers agree only roughly.
printf '\n%-7s %-8s | %12s %12s %12s | %12s %12s\n' \
  corpus keyword zad-total grep-o grep-c zad-out-B grep-out-B
printf -- '----------------------------------------------------------------------------------------\n'
for ((c = 0; c < ncases; c++)); do
  total=$(tr -d '\r' <<<"${result[$c,zad_count]}" | awk -F' : ' '$1 == "Total" { print $2 }')
  occ=$(grep -F -o -e "${case_key[c]}" "${case_file[c]}" | wc -l)
  printf '%-7s %s | %12s %12s %12s | %12s %12s\n' \
    "$(basename "${case_file[c]}")" "$(label "$c")" \
    "${total:-?}" "$occ" "${result[$c,grep_count]}" \
    "${result[$c,zad_print]}" "${result[$c,grep_print]}"
done
rm -f "$res"
