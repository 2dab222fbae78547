#!/usr/bin/env bash
# The two-PC test: brings a bed up (scripts/multipc.sh), runs the volume
# checks, then the concurrency test with its processes shared out between
# PC A and PC B (it has two CARDLIN loads of its own) or, where that test is
# not built, two CARDLIN loads of the sample list at the same time, one on
# each PC, into one data directory, and takes the bed down again, also when a
# step fails. Every step is bounded in time, so that the
# take-down always runs before CTest's own limit.
#
#   run_bed_test.sh --bin BUILD/bin --source SOURCE [--concurrency TEST]
#
# The concurrency test runs the cases that
# QRV_MULTIPC_CONC_FILTER names (a GoogleTest filter, default *2Workers: one
# worker and one load on each PC), QRV_MULTIPC_CONC_REPEAT times (default 1).
#
# Exit status 0 when everything holds, 1 when something does not, 77 when the
# machine cannot carry the bed (no root, /dev/fuse, network namespaces or
# GlusterFS packages).
set -uo pipefail

bin=""
source_dir=""
concurrency=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --source) source_dir=$2; shift 2 ;;
    --concurrency) concurrency=$2; shift 2 ;;
    *) echo "usage: run_bed_test.sh --bin DIR --source DIR [--concurrency TEST]" >&2; exit 2 ;;
  esac
done
[ -n "$bin" ] && [ -n "$source_dir" ] || { echo "run_bed_test.sh: --bin and --source are needed" >&2; exit 2; }

# A reader that goes away (ctest ... | head) must not stop the test between
# bringing the bed up and taking it down: writes then fail instead.
trap '' PIPE
bed=$(mktemp -d /tmp/qrvmpcXXXXXX) || exit 1
multipc="$source_dir/scripts/multipc.sh"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

take_down() {
  # Loads still running when a signal stops the test are ours to end first
  # (timeout passes TERM on to its program).
  for pid in ${load_a:-} ${load_b:-}; do kill -TERM "$pid" 2>/dev/null; done
  timeout -k 10 60 bash "$multipc" down "$bed" || echo "the bed in $bed did not come down cleanly"
  if [ "$failures" -eq 0 ]; then rm -rf "$bed"; else echo "logs kept in $bed/logs"; fi
}

# The take-down is armed before `up`, which a time-out may stop half-way.
trap take_down EXIT
trap 'exit 1' INT TERM
timeout -k 10 90 bash "$multipc" up "$bed"
rc=$?
if [ $rc -eq 77 ]; then
  trap - EXIT
  echo "SKIPPED: the two-PC bed cannot be made on this machine (see above)"
  rm -rf "$bed"
  exit 77
fi
[ $rc -eq 0 ] || { fail "the bed did not come up"; exit 1; }

echo "== volume checks (locks, a killed holder, sizes, bytes, renames)"
QRV_MULTIPC_DIR="$bed" timeout -k 10 120 "$bin/multipc_volume_tests" || fail "volume checks"

if [ -n "$concurrency" ]; then
  filter=${QRV_MULTIPC_CONC_FILTER:-*2Workers}
  repeat=${QRV_MULTIPC_CONC_REPEAT:-1}
  echo "== the concurrency test ($filter, $repeat time(s)), its processes taking turns between PC A and PC B"
  # Process k works through the k-th of these paths, round the list.
  QRV_CONC_DIRS="$bed/pcA/conc:$bed/pcB/conc" timeout -k 10 $((360 * repeat)) "$concurrency" \
    --gtest_filter="$filter" --gtest_repeat="$repeat" || fail "the concurrency test"
  [ "$failures" -ne 0 ] && { echo "$failures step(s) failed"; exit 1; }
  echo "two-PC bed: all steps passed"
  exit 0
fi

echo "== two CARDLIN loads at once, one on PC A and one on PC B"
data_a="$bed/pcA/data"
data_b="$bed/pcB/data"
timeout -k 10 20 "$bin/qrvinit" "$data_a" || fail "qrvinit"
sample="$source_dir/cardlin/sample/people.csv"
start=$(date +%s.%N)
timeout -k 10 150 "$bin/cardlin" "$sample" "$data_a/" , NULL NULL N </dev/null >"$bed/load-a.out" 2>&1 &
load_a=$!
timeout -k 10 150 "$bin/cardlin" "$sample" "$data_b/" , NULL NULL N </dev/null >"$bed/load-b.out" 2>&1 &
load_b=$!
wait $load_a; rc_a=$?
wait $load_b; rc_b=$?
end=$(date +%s.%N)
echo "[ figure ] two concurrent loads took $(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.2f", b - a}') s"
[ $rc_a -eq 0 ] || fail "the load on PC A ended with $rc_a"
[ $rc_b -eq 0 ] || fail "the load on PC B ended with $rc_b"

# One load after the other gives these counts; two at once must give the same.
lost=0
for expect in directry:596 occur:596 keyword:495; do
  file=${expect%%:*}
  want=${expect#*:}
  got=$(timeout -k 10 20 "$bin/qrvdump" --records "$data_b/$file" 2>/dev/null | tail -1 | awk '{print $1}')
  check=$(timeout -k 10 20 "$bin/qrvcheck" "$data_b/$file" 2>&1)
  findings=$?
  echo "$file: $got records (want $want); qrvcheck: $(echo "$check" | tail -1)"
  [ "$got" = "$want" ] || lost=1
  [ $findings -eq 0 ] || lost=1
done
[ $lost -eq 0 ] || fail "concurrent loads lost records or left findings"

if [ "$failures" -ne 0 ]; then echo "$failures step(s) failed"; exit 1; fi
echo "two-PC bed: all steps passed"
exit 0
