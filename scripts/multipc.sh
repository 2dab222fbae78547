#!/usr/bin/env bash
# Two PCs on one network volume, on this one machine:
#
#   scripts/multipc.sh up DIR      # DIR/pcA and DIR/pcB: one volume, two clients
#   scripts/multipc.sh down DIR    # every daemon, mount and namespace of DIR goes
#   scripts/multipc.sh status DIR  # what of DIR's bed is still there (exit 1: none)
#   scripts/multipc.sh cut DIR pcA # PC A's link drops every packet (nftables)
#   scripts/multipc.sh heal DIR pcA # and carries them again
#
# A GlusterFS brick server and two FUSE clients ("PC A" and "PC B") each live
# in a network namespace of their own; the three meet on a bridge inside the
# server's namespace that has no way out. The clients enter only the network
# namespace, so their mounts show in this machine's file tree. The server runs
# with its own /run, /var/lib/glusterd and log directory (bound over the
# machine's inside its namespace), so it shares no state with anything else.
#
# Correct sharing needs every cache off: on the volume the performance
# translators (a client would otherwise answer from its own copy of a file's
# size and blocks, and hold writes back), on the mount the kernel's attribute,
# entry and negative caches and its page cache (direct-io). With any of them on,
# PC B reads stale sizes and blocks and gets "Stale file handle" after PC A
# renames a file.
#
# Needs root, /dev/fuse, `ip netns` and the Debian packages glusterfs-server
# and glusterfs-client (scripts/packages.txt). Every step is bounded in time;
# `up` that fails half-way takes down what it made. Exit status 0 on success,
# 1 on failure, 2 for a bad command line, 77 when the machine lacks what the
# bed needs (the reason on stderr).
set -uo pipefail
PATH=$PATH:/usr/sbin:/sbin

VOLUME=qrvshare
STEP_TIMEOUT=${QRV_MULTIPC_STEP_TIMEOUT:-30}
# QRV_MULTIPC_CACHES=volume, mount or both leaves those caches as GlusterFS
# sets them by default: only to show what goes wrong then.
CACHES=${QRV_MULTIPC_CACHES:-off}
# QRV_MULTIPC_SERVER_TIMEOUT=N: the server gives up on a silent PC (and frees
# its locks) after N seconds instead of GlusterFS's 42.
SERVER_TIMEOUT=${QRV_MULTIPC_SERVER_TIMEOUT:-}

usage() {
  echo "usage: scripts/multipc.sh up|down|status DIR"
  echo "Starts (up) or takes down (down) a GlusterFS server and two clients (PC A and"
  echo "PC B) in network namespaces of their own; the volume is mounted at DIR/pcA and"
  echo "DIR/pcB. status lists what of DIR's bed is there. Exit status 0, 1 on failure"
  echo "(status: nothing there), 2 for a bad command line, 77 when this machine cannot"
  echo "carry the bed (needs root, /dev/fuse, network namespaces, GlusterFS)."
  echo "       scripts/multipc.sh cut|heal DIR pcA|pcB"
  echo "cut makes the PC's link drop every packet both ways (nftables in its"
  echo "namespace), as a pulled cable does; heal lets them through again."
}

say() { echo "multipc: $*" >&2; }

# Prints why this machine cannot carry the bed, or nothing.
missing_prerequisite() {
  if [ "$(id -u)" -ne 0 ]; then echo "not root"; return; fi
  if [ ! -c /dev/fuse ]; then echo "no /dev/fuse"; return; fi
  local tool
  for tool in ip nsenter glusterd gluster glusterfs timeout mountpoint; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "no $tool (install glusterfs-server and glusterfs-client)"; return
    fi
  done
  local probe="qrvmpc-probe-$$"
  if ! ip netns add "$probe" 2>/dev/null; then echo "network namespaces cannot be made"; return; fi
  ip netns del "$probe" 2>/dev/null
}

if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then usage; exit 0; fi
action=${1:-}
case "$action" in
  up|down|status) [ $# -eq 2 ] || { usage >&2; exit 2; } ;;
  cut|heal) [ $# -eq 3 ] && { [ "$3" = pcA ] || [ "$3" = pcB ]; } || { usage >&2; exit 2; } ;;
  *) usage >&2; exit 2 ;;
esac
[ "$action" = up ] && mkdir -p -- "$2" 2>/dev/null
DIR=$(cd -- "$2" 2>/dev/null && pwd -P) || { say "no directory $2"; exit 1; }

# Names and addresses follow from DIR, so that two beds in two directories
# never meet and `down` finds what `up` made.
tag=$(printf '%s' "$DIR" | cksum | awk '{printf "%05d", $1 % 100000}')
NS_SERVER="qrvmpc-$tag-srv"
NS_PC_A="qrvmpc-$tag-pca"
NS_PC_B="qrvmpc-$tag-pcb"
net_octet=$(( 10#$tag % 250 + 1 ))
SUBNET="10.231.$net_octet"
ADDR_SERVER="$SUBNET.1"
ADDR_PC_A="$SUBNET.2"
ADDR_PC_B="$SUBNET.3"
STATE="$DIR/.bed"
BRICK="$STATE/brick"

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# Ends processes of ours: TERM to all, then KILL to those still there after
# five seconds.
end_pids() {
  local pid i left
  for pid in "$@"; do pid_alive "$pid" && kill -TERM "$pid" 2>/dev/null; done
  for i in $(seq 100); do
    left=""
    for pid in "$@"; do pid_alive "$pid" && left="$left $pid"; done
    [ -z "$left" ] && return 0
    [ "$i" -eq 50 ] && for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
    sleep 0.1
  done
  say "processes$left do not end"
  return 1
}

read_pid() { [ -s "$1" ] && tr -dc 0-9 < "$1"; }

server_cli() {
  local pid
  pid=$(read_pid "$STATE/glusterd.pid") || return 1
  timeout -k 5 "$STEP_TIMEOUT" nsenter --target "$pid" --net --mount -- gluster --mode=script "$@"
}

# Waits up to STEP_TIMEOUT seconds for a command to succeed.
wait_for() {
  local what=$1 deadline=$((SECONDS + STEP_TIMEOUT))
  shift
  while [ $SECONDS -le $deadline ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  say "gave up waiting for $what"
  return 1
}

mounted() { mountpoint -q "$1" && timeout -k 2 5 stat "$1" >/dev/null 2>&1; }

take_down() {
  local rc=0 pc pid ns pids=()
  # The mounts first, so that nothing new starts on them; a mount whose
  # client is gone answers "Transport endpoint is not connected" instead of
  # hanging.
  for pc in pcA pcB; do
    if mountpoint -q "$DIR/$pc" 2>/dev/null; then
      timeout -k 5 10 umount "$DIR/$pc" 2>/dev/null || timeout -k 5 10 umount -l "$DIR/$pc" 2>/dev/null || rc=1
    fi
    pids+=("$(read_pid "$STATE/$pc.pid")")
  done
  # The bricks glusterd started, and glusterd.
  for pidfile in "$STATE"/run/gluster/vols/*/*.pid; do
    [ -e "$pidfile" ] && pids+=("$(read_pid "$pidfile")")
  done
  pids+=("$(read_pid "$STATE/glusterd.pid")")
  end_pids "${pids[@]}" || rc=1
  # Anything else still in our namespaces was started by the bed.
  for ns in "$NS_PC_A" "$NS_PC_B" "$NS_SERVER"; do
    if ip netns list 2>/dev/null | grep -qw "$ns"; then
      # shellcheck disable=SC2046
      end_pids $(ip netns pids "$ns" 2>/dev/null) || rc=1
      ip netns del "$ns" 2>/dev/null || rc=1
    fi
  done
  if [ -d "$STATE" ]; then
    mkdir -p "$DIR/logs"
    cp -a "$STATE"/log/. "$DIR/logs/" 2>/dev/null
    rm -rf "$STATE" 2>/dev/null || rc=1
  fi
  return $rc
}

make_namespaces() {
  local ns
  for ns in "$NS_SERVER" "$NS_PC_A" "$NS_PC_B"; do
    ip netns add "$ns" || return 1
    ip -n "$ns" link set lo up || return 1
  done
  ip -n "$NS_SERVER" link add qrvbr type bridge || return 1
  ip -n "$NS_SERVER" addr add "$ADDR_SERVER/24" dev qrvbr || return 1
  ip -n "$NS_SERVER" link set qrvbr up || return 1
  local pc addr
  for pc in a b; do
    if [ $pc = a ]; then ns=$NS_PC_A; addr=$ADDR_PC_A; else ns=$NS_PC_B; addr=$ADDR_PC_B; fi
    ip -n "$NS_SERVER" link add "port$pc" type veth peer name eth0 netns "$ns" || return 1
    ip -n "$NS_SERVER" link set "port$pc" master qrvbr up || return 1
    ip -n "$ns" addr add "$addr/24" dev eth0 || return 1
    ip -n "$ns" link set eth0 up || return 1
  done
}

start_server() {
  mkdir -p "$STATE/lib" "$STATE/run/gluster" "$STATE/log" "$BRICK" || return 1
  # glusterd's own /run, state and logs are the bed's; `ip netns exec` gives
  # it a mount namespace of its own in which these binds stay.
  setsid ip netns exec "$NS_SERVER" bash -c '
      state=$1
      mount --bind "$state/lib" /var/lib/glusterd &&
      mount --bind "$state/run" /run &&
      mount --bind "$state/log" /var/log/glusterfs || exit 1
      echo $$ > "$state/glusterd.pid"
      exec glusterd -N --log-file="$state/log/glusterd.log"' bed "$STATE" \
      </dev/null >"$STATE/log/glusterd.out" 2>&1 &
  wait_for "glusterd" server_cli volume list || return 1
  server_cli volume create "$VOLUME" "$ADDR_SERVER:$BRICK" force >/dev/null || return 1
  local option
  [ "$CACHES" = volume ] || [ "$CACHES" = both ] ||
  for option in performance.write-behind performance.flush-behind performance.open-behind \
      performance.quick-read performance.stat-prefetch performance.read-ahead \
      performance.io-cache performance.readdir-ahead performance.nl-cache \
      performance.parallel-readdir; do
    # Translators this version does not know are not in the volume anyway.
    server_cli volume set "$VOLUME" "$option" off >/dev/null 2>&1 ||
      say "note: volume option $option not known here"
  done
  # A PC whose link was down longer than the server's timeout has lost its
  # locks to the others: with strict locks its client does not reopen the
  # files that held locks, so every later call through those handles fails
  # (EBADFD) instead of writing where another PC now holds the locks.
  server_cli volume set "$VOLUME" client.strict-locks on >/dev/null || return 1
  if [ -n "$SERVER_TIMEOUT" ]; then
    # Read when the brick starts: set before the volume is started.
    # The ping timeout ends a client's wait for a silent server, the TCP user
    # timeout a server's for a PC that does not take what it sent; an idle PC
    # (a program at a prompt) is found by the keep-alive probes, which start
    # after the same time and give up after two more seconds.
    server_cli volume set "$VOLUME" network.ping-timeout "$SERVER_TIMEOUT" >/dev/null &&
      server_cli volume set "$VOLUME" server.tcp-user-timeout "$SERVER_TIMEOUT" >/dev/null &&
      server_cli volume set "$VOLUME" server.keepalive-time "$SERVER_TIMEOUT" >/dev/null &&
      server_cli volume set "$VOLUME" server.keepalive-interval 1 >/dev/null &&
      server_cli volume set "$VOLUME" server.keepalive-count 2 >/dev/null || return 1
  fi
  server_cli volume start "$VOLUME" >/dev/null || return 1
  wait_for "the brick" brick_online
}

brick_online() {
  server_cli volume status "$VOLUME" detail 2>/dev/null | grep -q "^Online *: Y"
}

start_client() {
  local pc=$1 ns=$2 mnt="$DIR/$1"
  mkdir -p "$mnt" || return 1
  if mountpoint -q "$mnt"; then say "$mnt is already a mount point"; return 1; fi
  local no_caches=(--attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 --direct-io-mode=enable)
  if [ "$CACHES" = mount ] || [ "$CACHES" = both ]; then no_caches=(); fi
  setsid nsenter --net="/run/netns/$ns" bash -c '
      echo $$ > "$1"
      shift
      exec glusterfs -N "$@"' client "$STATE/$pc.pid" \
      --volfile-server="$ADDR_SERVER" --volfile-id="$VOLUME" "${no_caches[@]}" \
      --log-file="$STATE/log/$pc.log" "$mnt" \
      </dev/null >"$STATE/log/$pc.out" 2>&1 &
  wait_for "the mount at $mnt" mounted "$mnt"
}

# The PC's link drops every packet both ways, or carries them again.
link_cut() {
  local ns=$NS_PC_A
  [ "$2" = pcB ] && ns=$NS_PC_B
  ip netns list 2>/dev/null | grep -qw "$ns" || { say "no bed in $DIR"; return 1; }
  if [ "$1" = cut ]; then
    command -v nft >/dev/null 2>&1 || { say "no nft (install nftables)"; return 77; }
    ip netns exec "$ns" nft -f - <<'RULES' || return 1
table inet qrvcut {
  chain in { type filter hook input priority 0; policy drop; iif lo accept; }
  chain out { type filter hook output priority 0; policy drop; oif lo accept; }
}
RULES
  else
    ip netns exec "$ns" nft delete table inet qrvcut 2>/dev/null
    return 0
  fi
}

case "$action" in
  cut|heal)
    link_cut "$action" "$3"
    exit $?
    ;;
  up)
    why=$(missing_prerequisite)
    if [ -n "$why" ]; then say "cannot make the bed here: $why"; exit 77; fi
    if [ -d "$STATE" ] || ip netns list | grep -qw "$NS_SERVER"; then
      say "a bed is already up in $DIR (scripts/multipc.sh down $DIR)"; exit 1
    fi
    mkdir -p "$STATE"
    if make_namespaces && start_server && start_client pcA "$NS_PC_A" && start_client pcB "$NS_PC_B"; then
      say "up: server $ADDR_SERVER ($NS_SERVER), PC A $ADDR_PC_A at $DIR/pcA, PC B $ADDR_PC_B at $DIR/pcB"
      exit 0
    fi
    say "up failed; logs in $DIR/logs"
    take_down
    exit 1
    ;;
  down)
    trap '' PIPE  # a closed output must not stop the take-down half-way
    if take_down; then say "down: $DIR"; exit 0; fi
    say "down left something behind (see above)"
    exit 1
    ;;
  status)
    found=1
    for ns in "$NS_SERVER" "$NS_PC_A" "$NS_PC_B"; do
      ip netns list 2>/dev/null | grep -qw "$ns" && { echo "namespace $ns"; found=0; }
    done
    for pc in pcA pcB; do
      mountpoint -q "$DIR/$pc" 2>/dev/null && { echo "mount $DIR/$pc"; found=0; }
    done
    exit $found
    ;;
esac
