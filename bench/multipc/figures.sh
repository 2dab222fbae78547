#!/usr/bin/env bash
# The figures of "Sharing a data directory between PCs" (docs/platform.md):
# brings a two-PC bed up (scripts/multipc.sh), measures, takes it down.
#
#   bench/multipc/figures.sh [BUILD_BIN]      # default build/bin
#
# - a lock-and-unlock pair through DosFileLocks, local and on the volume;
# - one CARDLIN load of cardlin/sample/people.csv, local and on the volume,
#   with its system calls (strace -c -f) and the time per input line;
# - how long a lock of a PC whose link goes down stays held for the other PC.
# Needs what the bed needs, and strace. Takes about two minutes, most of it
# waiting for the server to give up on the PC that vanished.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$here/build/bin}
bed=$(mktemp -d /tmp/qrvfigXXXXXX)
local_dir=$(mktemp -d /tmp/qrvfiglocalXXXXXX)
sample=$here/cardlin/sample/people.csv
lines=$(( $(wc -l < "$sample") - 1 ))

take_down() {
  exec 3>&- 4<&- 5>&- 6<&- 2>/dev/null
  [ -n "${helper_a_pid:-}" ] && kill "$helper_a_pid" 2>/dev/null
  [ -n "${helper_b_pid:-}" ] && kill "$helper_b_pid" 2>/dev/null
  timeout 90 bash "$here/scripts/multipc.sh" down "$bed" >/dev/null 2>&1
  rm -rf "$bed" "$local_dir"
}
trap take_down EXIT
timeout 90 bash "$here/scripts/multipc.sh" up "$bed" || exit $?

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN{printf "%.3f", b - a}'; }

echo "== lock-and-unlock pair"
echo x > "$local_dir/QUORVEN.LOK"
echo x > "$bed/pcA/QUORVEN.LOK"
"$bin/bench_locks" --count 20000 "$local_dir/QUORVEN.LOK"
"$bin/bench_locks" --count 2000 "$bed/pcA/QUORVEN.LOK"

echo "== one CARDLIN load of $lines lines"
# --exclusive (where the loader has it) holds the files alone and caches them.
modes=(shared)
"$bin/cardlin" --help 2>&1 | grep -q -- --exclusive && modes+=(exclusive)
n=0
load() {  # load DIR LABEL MODE
  local opt=() t0 s
  [ "$3" = exclusive ] && opt=(--exclusive)
  "$bin/qrvinit" "$1" >/dev/null || return 1
  t0=$(now)
  "$bin/cardlin" "${opt[@]}" "$sample" "$1/" , NULL NULL N </dev/null >/dev/null 2>&1
  s=$(since "$t0")
  awk -v s="$s" -v n="$lines" -v l="$2 $3" 'BEGIN{printf "%s: %.3f s, %.3f ms per line\n", l, s, s * 1000 / n}'
}
syscalls() {  # syscalls DIR LABEL MODE
  local opt=() calls
  [ "$3" = exclusive ] && opt=(--exclusive)
  "$bin/qrvinit" "$1" >/dev/null || return 1
  strace -c -f -o "$bed/strace.txt" "$bin/cardlin" "${opt[@]}" "$sample" "$1/" , NULL NULL N </dev/null >/dev/null 2>&1
  # Columns: % time, seconds, usecs/call, calls, errors (may be empty), name.
  calls=$(awk '$NF == "total" {print $4}' "$bed/strace.txt")
  echo "$2 $3: system calls (strace -c -f), $(awk -v c="$calls" -v n="$lines" 'BEGIN{printf "%d in all, %.1f per line", c, c / n}')"
  awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ {print $NF, $4}' "$bed/strace.txt" | sort -k2 -n -r | head -8 |
    awk -v n="$lines" '{printf "  %s %d (%.1f per line)\n", $1, $2, $2 / n}'
}
for mode in "${modes[@]}"; do
  for where in local volume; do
    n=$((n + 1))
    if [ $where = local ]; then d=$local_dir/d$n; else d=$bed/pcA/d$n; fi
    load "$d" $where "$mode"
    syscalls "$d-s" $where "$mode"
  done
done

echo "== two CARDLIN loads at once, one on each PC, into one directory"
"$bin/qrvinit" "$bed/pcA/both" >/dev/null
t0=$(now)
"$bin/cardlin" "$sample" "$bed/pcA/both/" , NULL NULL N </dev/null >/dev/null 2>&1 &
first=$!
"$bin/cardlin" "$sample" "$bed/pcB/both/" , NULL NULL N </dev/null >/dev/null 2>&1
wait $first
echo "both done after $(since "$t0") s"
for f in directry occur keyword; do
  echo "  $f: $("$bin/qrvdump" --records "$bed/pcA/both/$f" | tail -1), $("$bin/qrvcheck" "$bed/pcA/both/$f" | tail -1 | sed 's/.*: //')"
done

echo "== a PC that vanishes while it holds a lock"
ns_a=$(bash "$here/scripts/multipc.sh" status "$bed" | awk '/^namespace .*-pca$/ {print $2}')
# Two lockfile_helper programs, one per PC, each on a pair of pipes.
mkfifo "$bed/a.in" "$bed/a.out" "$bed/b.in" "$bed/b.out"
"$bin/lockfile_helper" <"$bed/a.in" >"$bed/a.out" &
helper_a_pid=$!
"$bin/lockfile_helper" <"$bed/b.in" >"$bed/b.out" &
helper_b_pid=$!
exec 3>"$bed/a.in" 4<"$bed/a.out" 5>"$bed/b.in" 6<"$bed/b.out"
ask() {  # ask A|B COMMAND: prints the helper's answer
  local reply=""
  if [ "$1" = A ]; then echo "$2" >&3; read -r -t 120 reply <&4; else echo "$2" >&5; read -r -t 120 reply <&6; fi
  echo "$reply"
}
ha=$(ask A "fopen $bed/pcA/QUORVEN.LOK")
hb=$(ask B "fopen $bed/pcB/QUORVEN.LOK")
echo "PC A takes the header lock: $(ask A "try $ha 0 4"); PC B asks: $(ask B "try $hb 0 4")"
ip -n "$ns_a" link set eth0 down
t0=$(now)
answer=33
while [ "$answer" != 0 ] && awk -v a="$t0" -v b="$(now)" 'BEGIN{exit !(b - a < 180)}'; do
  sleep 0.2
  answer=$(ask B "try $hb 0 4")
done
echo "PC A's link down: PC B got the lock after $(since "$t0") s (answer $answer)"
ip -n "$ns_a" link set eth0 up
