#!/usr/bin/env bash
# The scale table of docs/bench.md: each job against its peers at several
# sizes, time and peak memory of every contender.
#
#   bench/scale.sh [SIZE ...]            # default 10000 100000 1000000
#   QRV_SCALE_RUNS=3 bench/scale.sh      # each size that many times (medians by hand)
#   QRV_BENCH_BIN=DIR bench/scale.sh     # the benchmarks from DIR (default build/bin)
#
# Per size: bench_engine --records SIZE (shared and private handle, SQLite a
# commit per row in rollback-journal and WAL mode, one transaction,
# Berkeley DB), bench_cardlin --single SIZE (CARDLIN shared and --exclusive,
# the same three SQLite settings), prundex_bench --notes SIZE (the Y run
# without notes and with a note on every 5th occurrence, SQLite and
# Berkeley DB). The outputs go to standard output, each headed by its
# command. At 1,000,000 the per-row SQLite settings and the shared handle
# take some minutes each; the whole table at the default sizes about half
# an hour on a busy machine.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${QRV_BENCH_BIN:-$here/build/bin}
runs=${QRV_SCALE_RUNS:-1}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
for tool in bench_engine bench_cardlin prundex_bench; do
    if [ ! -x "$bin/$tool" ]; then
        echo "scale.sh: $bin/$tool is not built (QRV_BENCH, SQLite3)" >&2
        exit 2
    fi
done
status=0
step() {
    echo "== $*"
    local t0=$SECONDS
    "$@" || { echo "scale.sh: failed: $*" >&2; status=1; }
    echo "== $(( SECONDS - t0 )) s"
}
echo "scale.sh: sizes ${sizes[*]}, $runs run(s) each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
    for ((r = 1; r <= runs; r++)); do
        step "$bin/bench_engine" --records "$n"
        step "$bin/bench_cardlin" --single "$n"
        step "$bin/prundex_bench" --notes "$n"
    done
done
exit $status
