#!/usr/bin/env bash
# Many files: zad against ripgrep over 4,000 files of about 100 KB (half English, half Shift JIS),
# counting (-c21) and printing, for a common and a rare keyword, with every core this process may
# use and again on two cores (taskset -c 0,1). Interleaved rounds, output into a pipe; each ratio
# is the median of the per-round ratios.
#
#   bench/many_files.sh [path/to/zad]
#
# Environment:
#   BENCH_BASE   another zad binary (say, one built from main before a change): its rows are
#                measured in the same rounds, against rg and as new / base
#   BENCH_RUNS   timed rounds, after one untimed warm-up round (default 7)
#   BENCH_FILES  how many files (default 4000)
#   BENCH_DIR    where the files are made and kept (default ${TMPDIR:-/tmp}/zad-many)
#   CORPUS_DIR   folder holding en/ (ASCII texts) and ja/ (Shift JIS texts)
#                (default <repo>/../shared/corpus)
set -u -o pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zad=${1:-$here/../build/zad}
base=${BENCH_BASE:-}
runs=${BENCH_RUNS:-7}
count=${BENCH_FILES:-4000}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/zad-many}
corpus=${CORPUS_DIR:-$here/../../shared/corpus}
piece=102400  # the most bytes of whole lines in one file

die() { printf 'many_files: %s\n' "$*" >&2; exit 1; }
say() { printf 'many_files: %s\n' "$*" >&2; }

for v in runs count; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || die "$v must be a positive integer (got '${!v}')"
done
[[ -x $zad ]] || die "no zad binary at $zad (build it, or pass its path)"
zad=$(cd "$(dirname "$zad")" && pwd)/$(basename "$zad")
if [[ -n $base ]]; then
  [[ -x $base ]] || die "BENCH_BASE: no zad binary at $base"
  base=$(cd "$(dirname "$base")" && pwd)/$(basename "$base")
fi
command -v rg >/dev/null || die "ripgrep (rg) is needed: apt-get install ripgrep"
command -v taskset >/dev/null || die "taskset is needed: apt-get install util-linux"
for d in en ja; do compgen -G "$corpus/$d/*.txt" >/dev/null || die "no texts in $corpus/$d"; done
mkdir -p "$work" || die "cannot create $work"

# make_files LANG N: N files LANG-NNNNN.txt of at most $piece bytes of whole lines, cut in order
# from the texts of $corpus/LANG (in name order, over and over): the same sources give the same
# files. Kept with a stamp of the sources and reused.
files_dir=$work/files
make_files() {
  local lang=$1 n=$2 stamp=$work/$1.stamp
  local files=("$corpus/$lang"/*.txt) sig have=0 want=$(( $2 * piece ))
  sig="$n $piece $(stat -c '%n %s %Y' "${files[@]}" | cksum)"
  [[ -f $stamp && $(<"$stamp") == "$sig" ]] && return
  say "making $n files $files_dir/$lang-*.txt from $corpus/$lang"
  rm -f "$stamp" && mkdir -p "$files_dir" && find "$files_dir" -name "$lang-*.txt" -delete || die "cannot make $files_dir"
  local stream=$work/$lang.stream
  : >"$stream" || die "cannot write $stream"
  while ((have < want + want / 4)); do  # split -C leaves most files a little short of $piece
    cat "${files[@]}" >>"$stream" || die "cannot write $stream"
    have=$(stat -c %s "$stream")
  done
  (cd "$files_dir" && split -C "$piece" -d -a 5 --additional-suffix=.txt "$stream" "$lang-") || die "cannot split $stream"
  rm -f "$stream"
  # Only the first n files are kept.
  find "$files_dir" -name "$lang-*.txt" | sort | tail -n +$((n + 1)) | xargs -r rm -f
  (($(find "$files_dir" -name "$lang-*.txt" | wc -l) == n)) || die "made the wrong number of files"
  printf '%s\n' "$sig" >"$stamp"
}
make_files en $((count - count / 2))
make_files ja $((count / 2))
# The lists, English and Japanese files taking turns: bare names (zad runs in the files' folder),
# and the same files as paths, as find makes them.
list=$work/names.lst paths=$work/paths.lst
(cd "$files_dir" && paste -d'\n' <(ls en-*.txt) <(ls ja-*.txt) | grep .) >"$list"
sed "s|^|$files_dir/|" "$list" >"$paths"
cd "$files_dir" || die "cannot enter $files_dir"

# The commands, run in the files' folder: each writes into a pipe; standard input is /dev/null.
declare -A cmd
for key in the absence; do
  cmd[zad_c_$key]="\"\$zad\" -c21 $key @\"\$list\" 2>&1 | cat"
  cmd[rg_c_$key]="rg -F -c $key . | cat"
  cmd[zad_print_$key]="\"\$zad\" $key @\"\$list\" | wc -c"
  cmd[rg_print_$key]="rg -F $key . | wc -c"
done
cmd[zad_c_the_paths]='"$zad" -c21 the @"$paths" 2>&1 | cat'
if [[ -n $base ]]; then
  for key in the absence; do
    cmd[base_c_$key]="\"\$base\" -c21 $key @\"\$list\" 2>&1 | cat"
    cmd[base_print_$key]="\"\$base\" $key @\"\$list\" | wc -c"
  done
  cmd[base_c_the_paths]='"$base" -c21 the @"$paths" 2>&1 | cat'
fi
# The table: name, what is measured, numerator, denominator, target (ratio at most).
rows=(
  "c-the|-c21 the @list / rg -F -c the .|zad_c_the|rg_c_the|1.0"
  "c-absence|-c21 absence @list / rg -F -c absence .|zad_c_absence|rg_c_absence|1.0"
  "print-the|the @list / rg -F the .|zad_print_the|rg_print_the|1.5"
  "print-absence|absence @list / rg -F absence .|zad_print_absence|rg_print_absence|1.5"
  "c-the-paths|-c21 the, list of paths / of names|zad_c_the_paths|zad_c_the|-"
)
if [[ -n $base ]]; then
  rows+=(
    "base-c-the|base: -c21 the @list / rg -F -c the .|base_c_the|rg_c_the|1.0"
    "base-c-absence|base: -c21 absence @list / rg|base_c_absence|rg_c_absence|1.0"
    "base-print-the|base: the @list / rg -F the .|base_print_the|rg_print_the|1.5"
    "base-print-abs|base: absence @list / rg -F absence .|base_print_absence|rg_print_absence|1.5"
    "new/base c-the|-c21 the: zad / base|zad_c_the|base_c_the|-"
    "new/base c-abs|-c21 absence: zad / base|zad_c_absence|base_c_absence|-"
    "new/base p-the|the: zad / base|zad_print_the|base_print_the|-"
    "new/base p-abs|absence: zad / base|zad_print_absence|base_print_absence|-"
    "new/base paths|-c21 the, paths: zad / base|zad_c_the_paths|base_c_the_paths|-"
  )
fi
mapfile -t used < <(printf '%s\n' "${!cmd[@]}" | sort)

median() {
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratios() {
  paste -d' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) | awk '{ printf "%.6f ", $1 / $2 }'
}
secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }

# measure LABEL PREFIX...: the interleaved rounds with every command run under PREFIX, then the table.
measure() {
  local label=$1
  shift
  local -a prefix=("$@")
  local -A times=() result=()
  local n=${#used[@]} round k c t0 t1 res=$work/result
  for ((round = 0; round <= runs; round++)); do
    say "$label: round $round/$runs$( ((round)) || echo ' (warm-up)')"
    for ((k = 0; k < n; k++)); do
      c=${used[(k + round) % n]}  # each round starts one further along, so no command always follows the same one
      t0=${EPOCHREALTIME/./}
      eval "${prefix[*]} ${cmd[$c]}" </dev/null >"$res"
      t1=${EPOCHREALTIME/./}
      result[$c]=$(tr -d '\r' <"$res" | tail -1)
      ((round > 0)) && times[$c]+="$((t1 - t0)) "
    done
  done
  printf '\n%s (%d timed rounds; ratio = median of the per-round ratios)\n\n' "$label" "$runs"
  printf '| %-14s | %-40s | %8s | %8s | %6s | %6s | %-4s |\n' row run zad rg ratio target met
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' ---------------- ------------------------------------------ \
    ---------- ---------- -------- -------- ------
  local r name what num den target ratio met
  for r in "${rows[@]}"; do
    IFS='|' read -r name what num den target <<<"$r"
    ratio=$(median "$(ratios "${times[$num]}" "${times[$den]}")")
    met=-
    [[ $target != - ]] && met=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t ? "yes" : "NO") }')
    printf '| %-14s | %-40s | %8s | %8s | %6.2f | %6s | %-4s |\n' "$name" "$what" \
      "$(secs "$(median "${times[$num]}")")" "$(secs "$(median "${times[$den]}")")" "$ratio" "$target" "$met"
  done
  printf '\nlast line of each result:\n'
  for c in "${used[@]}"; do printf '  %-20s %s\n' "$c" "${result[$c]}"; done
  rm -f "$res"
}

printf 'zad: %s\n' "$zad"
[[ -n $base ]] && printf 'base: %s\n' "$base"
printf 'files: %d in %s (%s bytes)\n' "$count" "$files_dir" "$(cat "$files_dir"/*.txt | wc -c)"
measure "all $(nproc) cores"
measure "2 cores (taskset -c 0,1)" taskset -c 0,1

# Peak memory of zad (kilobytes) over all the files.
printf '\npeak RSS of zad over all the files (target < 64 MB):\n'
for args in "the" "-c21 the"; do
  # shellcheck disable=SC2086
  /usr/bin/time -o "$work/rss" -f %M "$zad" $args @"$list" </dev/null 2>&1 | cat >/dev/null
  printf '  %-12s %6s KB\n' "$args" "$(tail -1 "$work/rss")"
done
rm -f "$work/rss"
