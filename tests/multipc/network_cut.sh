#!/usr/bin/env bash
# PC A's link cut while it loads, on the two-PC bed (scripts/multipc.sh):
#
#   network_cut.sh --bin BUILD/bin --source SOURCE [--runs N] [--cases LIST]
#
# The bed's server gives a silent PC up after QRV_MULTIPC_SERVER_TIMEOUT
# seconds (here 5 unless set; GlusterFS's own is 42), so that the long cuts
# take seconds, not minutes. Cases (LIST, comma-separated; default all):
#
#   short    A and B load cardlin/sample/people.csv into one directory at
#            once; A's link is cut for 2 s (shorter than the timeout) in the
#            middle. Both end 0 and say nothing of it; the directory holds
#            two whole loads.
#   long     A loads; its link is cut in the middle for the timeout and 8 s
#            more (the server gives A's locks to the others, the lock of its
#            load's mark too); B starts on PC B meanwhile, and the link heals.
#            A must stop with "connection to its server was lost" (exit 7); B
#            finds the mark of a load that did not end and refuses (exit 7,
#            naming qrvcheck --repair), writing nothing; after the repair B
#            loads again and ends 0, and every card, occurrence and keyword
#            both summaries count is there once.
#   revoked  A waits at its question (files open and registered) while its
#            link is cut past the timeout and B loads; after the heal A is
#            told Y. Its handles were revoked: it must stop at once (exit 7)
#            and write nothing; B's load is whole.
#
# Each case is bounded in time; the bed comes down at the end, also when a
# step fails. Prints "[ figure ]" lines and one line per case; exit status 0
# when every case held in every run, 1 otherwise, 77 when the machine cannot
# carry the bed.
set -uo pipefail

bin="" source_dir="" runs=1 cases="short,long,revoked"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --source) source_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) echo "usage: network_cut.sh --bin DIR --source DIR [--runs N] [--cases short,long,revoked]" >&2; exit 2 ;;
  esac
done
[ -n "$bin" ] && [ -n "$source_dir" ] || { echo "network_cut.sh: --bin and --source are needed" >&2; exit 2; }
command -v nft >/dev/null 2>&1 || { echo "SKIPPED: no nft (Debian package nftables)"; exit 77; }

export QRV_MULTIPC_SERVER_TIMEOUT=${QRV_MULTIPC_SERVER_TIMEOUT:-5}
timeout_s=$QRV_MULTIPC_SERVER_TIMEOUT
trap '' PIPE
bed=$(mktemp -d /tmp/qrvcutXXXXXX) || exit 1
multipc="$source_dir/scripts/multipc.sh"
sample="$source_dir/cardlin/sample/people.csv"
checker="$source_dir/tests/multipc/check_loads.sh"
failures=0
pids=()

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

take_down() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  bash "$multipc" heal "$bed" pcA 2>/dev/null
  timeout -k 10 60 bash "$multipc" down "$bed" || echo "the bed in $bed did not come down cleanly"
  if [ "$failures" -eq 0 ]; then rm -rf "$bed"; else echo "logs and outputs kept in $bed"; fi
}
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

cut() { bash "$multipc" cut "$bed" pcA || fail "cannot cut PC A's link"; }
heal() { bash "$multipc" heal "$bed" pcA || fail "cannot heal PC A's link"; }

# Waits until file $1 holds at least $2 progress lines (or 60 s pass).
wait_progress() {
  local i
  for i in $(seq 600); do
    [ "$(tr '\r' '\n' < "$1" 2>/dev/null | grep -c '^PROCESSING')" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

new_cards() { tr '\r' '\n' < "$1" | awk -F': ' '/^New cards:/ {print $2}'; }
half_cards() { tr '\r' '\n' < "$1" | awk -F': ' '/^Cards written whose occurrence or keyword failed/ {print $2 + 0}'; }

# One load on PC $1 into $2 (its path on that PC), output to $3; its pid in $load_pid.
load() {
  timeout -k 10 240 "$bin/cardlin" "$sample" "$bed/$1/$2/" , NULL NULL N </dev/null >"$3" 2>&1 &
  load_pid=$!
  pids+=("$load_pid")
}

quiet_about_the_cut() {
  if tr '\r' '\n' < "$1" | grep -qiE 'error|lost|damaged|not written: [1-9]'; then
    fail "$2 said: $(tr '\r' '\n' < "$1" | grep -iE 'error|lost|damaged|not written' | head -3)"
  fi
}

# check_dir DATA CARDS [HALF [BROKEN]]: BROKEN is the name key of a card whose
# write the cut broke off; it must be there once after the repair, as every
# other card (it once came back beside the one the other load made under
# that key, before the other load waited for the repair of the cut-off one).
check_dir() {
  local data=$1 cards=$2 half=${3:-0} broken=${4:-} out
  out=$(ALLOWED_HALF=$half bash "$checker" "$bin" "$data" "$cards")
  local rc=$?
  echo "$out" | tail -1
  [ $rc -eq 0 ] || [ -z "$broken" ] || echo "the card whose write the cut broke off: $broken"
  [ $rc -eq 0 ] || {
    echo "$out" | head -20
    fail "$data is not what the loads report"
    cp -a "$data" "$bed/kept-$(basename "$data")" 2>/dev/null
  }
}

case_short() {
  local dir=short$1 t0
  timeout -k 10 20 "$bin/qrvinit" "$bed/pcA/$dir" >/dev/null || { fail "qrvinit"; return; }
  t0=$SECONDS
  load pcA "$dir" "$bed/$dir-a.out"; local a=$load_pid
  load pcB "$dir" "$bed/$dir-b.out"; local b=$load_pid
  wait_progress "$bed/$dir-a.out" 30 || fail "load A did not start"
  cut; sleep 2; heal
  wait $a; local rc_a=$?
  wait $b; local rc_b=$?
  echo "[ figure ] short cut, run $1: loads took $((SECONDS - t0)) s, exits $rc_a and $rc_b"
  [ $rc_a -eq 0 ] || fail "short cut: load A ended with $rc_a"
  [ $rc_b -eq 0 ] || fail "short cut: load B ended with $rc_b"
  quiet_about_the_cut "$bed/$dir-a.out" "short cut: load A"
  quiet_about_the_cut "$bed/$dir-b.out" "short cut: load B"
  check_dir "$bed/pcB/$dir" $(( $(new_cards "$bed/$dir-a.out") + $(new_cards "$bed/$dir-b.out") ))
}

case_long() {
  local dir=long$1 t0
  timeout -k 10 20 "$bin/qrvinit" "$bed/pcA/$dir" >/dev/null || { fail "qrvinit"; return; }
  t0=$SECONDS
  load pcA "$dir" "$bed/$dir-a.out"; local a=$load_pid
  wait_progress "$bed/$dir-a.out" 30 || fail "load A did not start"
  cut
  sleep $((timeout_s + 4))
  load pcB "$dir" "$bed/$dir-b.out"; local b=$load_pid
  sleep 4
  heal
  wait $a; local rc_a=$?
  wait $b; local rc_b=$?
  local a_new b_new
  a_new=$(new_cards "$bed/$dir-a.out"); b_new=$(new_cards "$bed/$dir-b.out")
  echo "[ figure ] long cut, run $1: $((SECONDS - t0)) s, load A exit $rc_a with ${a_new:-?} new cards, load B exit $rc_b with ${b_new:-?}"
  [ $rc_a -eq 7 ] || fail "long cut: load A ended with $rc_a, not 7"
  grep -q "connection to its server was lost" "$bed/$dir-a.out" || fail "long cut: load A did not say its connection was lost"
  # A's load did not end while B started: B is told, and loads nothing.
  [ $rc_b -eq 7 ] || fail "long cut: load B ended with $rc_b, not 7"
  grep -q "did not end: cardlin" "$bed/$dir-b.out" && grep -q "Repair them with: qrvcheck --repair" "$bed/$dir-b.out" ||
    fail "long cut: load B did not say that A's load did not end"
  # The recovery A's message gives: the files it names are repaired, and the
  # directory's counts reset, before anyone goes on.
  if grep -q "Repair it with" "$bed/$dir-a.out"; then
    echo "[ figure ] long cut, run $1: A named $(grep -c 'may be damaged: a write' "$bed/$dir-a.out") file(s) to repair"
  fi
  timeout -k 10 120 "$bin/qrvcheck" --repair "$bed/pcB/$dir" >"$bed/$dir-repair.out" 2>&1 ||
    fail "long cut: the repair of $dir failed: $(tail -3 "$bed/$dir-repair.out")"
  grep -h "repaired (" "$bed/$dir-repair.out" | sed "s/^/[ figure ] long cut, run $1: /"
  load pcB "$dir" "$bed/$dir-b.out"; b=$load_pid
  wait $b; rc_b=$?
  b_new=$(new_cards "$bed/$dir-b.out")
  echo "[ figure ] long cut, run $1: B after the repair: exit $rc_b with ${b_new:-?} new cards"
  [ $rc_b -eq 0 ] || fail "long cut: load B after the repair ended with $rc_b"
  quiet_about_the_cut "$bed/$dir-b.out" "long cut: load B"
  local broken=""
  if grep -q "^Directory Write error" <(tr '\r' '\n' < "$bed/$dir-a.out"); then
    broken=$(tr '\r' '\n' < "$bed/$dir-a.out" | grep '^PROCESSING' | tail -1 | sed 's/.*(\(.*\)).*/\1/')
  fi
  check_dir "$bed/pcB/$dir" $(( ${a_new:-0} + ${b_new:-0} )) "$(half_cards "$bed/$dir-a.out")" "$broken"
}

case_revoked() {
  local dir=revoked$1 t0 fifo="$bed/revoked$1.answer"
  timeout -k 10 20 "$bin/qrvinit" "$bed/pcA/$dir" >/dev/null || { fail "qrvinit"; return; }
  mkfifo "$fifo" || { fail "mkfifo"; return; }
  t0=$SECONDS
  # With questions: A stops at the first one, files open and registered.
  timeout -k 10 240 "$bin/cardlin" "$sample" "$bed/pcA/$dir/" , NULL NULL Y <"$fifo" >"$bed/$dir-a.out" 2>&1 &
  local a=$!
  pids+=("$a")
  exec 9>"$fifo"
  local i
  for i in $(seq 300); do grep -q "Is this OK" "$bed/$dir-a.out" 2>/dev/null && break; sleep 0.1; done
  cut
  sleep $((timeout_s + 4))
  load pcB "$dir" "$bed/$dir-b.out"; local b=$load_pid
  sleep 2
  heal
  sleep 2
  # Y to every question.
  printf 'Y\nY\n' >&9
  exec 9>&-
  wait $a; local rc_a=$?
  wait $b; local rc_b=$?
  local a_new b_new
  a_new=$(new_cards "$bed/$dir-a.out"); b_new=$(new_cards "$bed/$dir-b.out")
  echo "[ figure ] revoked handles, run $1: $((SECONDS - t0)) s, load A exit $rc_a with ${a_new:-?} new cards, load B exit $rc_b with ${b_new:-?}"
  [ $rc_a -eq 7 ] || fail "revoked handles: load A ended with $rc_a, not 7"
  grep -q "connection to its server was lost" "$bed/$dir-a.out" || fail "revoked handles: load A did not say its connection was lost"
  [ "${a_new:-0}" -eq 0 ] || fail "revoked handles: load A wrote ${a_new} cards"
  [ $rc_b -eq 0 ] || fail "revoked handles: load B ended with $rc_b"
  check_dir "$bed/pcB/$dir" $(( ${a_new:-0} + ${b_new:-0} ))
}

for run in $(seq "$runs"); do
  for c in ${cases//,/ }; do
    case "$c" in
      short) case_short "$run" ;;
      long) case_long "$run" ;;
      revoked) case_revoked "$run" ;;
      *) fail "no case $c" ;;
    esac
    echo "== $c, run $run: $failures failure(s) so far"
  done
done
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "network cuts: all cases held"
exit 0
