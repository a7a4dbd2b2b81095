#!/bin/sh
# SIGTERM while clients send bursts of requests: each round starts the daemon, lets several
# processes flood it with requests and stops it through scripts/daemon. Every round must end
# cleanly: the daemon gone within the script's deadline, its socket and lock file removed, the
# SIGTERM logged and nothing else ending it. Leaves a running daemon behind, as it found.
# Usage: daemon-sigterm-bursts.sh <source root> <ppc64 build directory>
set -u
# Tools come from the system's directories, never through the caller's PATH: that may hold x86
# programs, which would run through these very scripts.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
ROOT=$1
BUILD=$2
. "$BUILD/daemon-settings.sh"
DIR=$DAEMON_PREFIX/var/opt/heliart/daemon
ROUNDS=5
SENDERS=3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else fail "$desc"; fi; }

# One client: binds its own socket and sends hint requests (header only, big-endian as the
# target writes it) as fast as the socket takes them, reading whatever replies come back.
SENDER='
import os, socket, struct, sys
directory, daemon = sys.argv[1], sys.argv[2]
own = directory + "/" + str(os.getpid())
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
try:
    os.unlink(own)
except OSError:
    pass
s.bind(own)
s.setblocking(False)
number = 0
try:
    while True:
        number += 1
        header = struct.pack(">IIii QQQ IIII 8sQQ i4x", 4, 5, 55, os.getpid(), 1, 2, number,
                             1, 1, 0, 0, b"", number, 0, -1)
        try:
            s.sendto(header, daemon)
        except (BlockingIOError, ConnectionRefusedError, FileNotFoundError):
            pass
        try:
            while True:
                s.recv(4096)
        except BlockingIOError:
            pass
finally:
    os.unlink(own)
'

"$ROOT/scripts/daemon" stop --build "$BUILD" || fail "stopping the fixture's daemon"
logStart=$(($(wc -l < "$DIR/heliart-daemon.log" 2>/dev/null || echo 0) + 1))

round=1
while [ $round -le $ROUNDS ]; do
    "$ROOT/scripts/daemon" start --build "$BUILD" || fail "round $round: start"
    pid=$(head -n 1 "$DIR/heliart-daemon.lock" | tr -dc 0-9)
    senders=""
    i=0
    while [ $i -lt $SENDERS ]; do
        python3 -c "$SENDER" "$DIR/heliart-daemon" "$DIR/heliart-daemons" &
        senders="$senders $!"
        i=$((i + 1))
    done
    # Let the bursts build up; each round stops the daemon at another point of them.
    sleep "0.$((round * 2))"
    "$ROOT/scripts/daemon" stop --build "$BUILD"
    check "round $round: stop returns 0 while bursts run" [ $? -eq 0 ]
    kill $senders 2>/dev/null
    wait $senders 2>/dev/null
    check "round $round: the daemon is gone" sh -c "! kill -0 $pid 2>/dev/null"
    check "round $round: no socket remains" [ ! -e "$DIR/heliart-daemons" ]
    check "round $round: no lock file remains" [ ! -e "$DIR/heliart-daemon.lock" ]
    # The senders' refused replies fill the log, which is moved aside past 1 MiB: the SIGTERM
    # is looked for behind this daemon's start in both.
    check "round $round: the SIGTERM is logged" sh -c "cat '$DIR/heliart-daemon.log.old' \
        '$DIR/heliart-daemon.log' 2>/dev/null | sed -n '/Started pid=$pid\$/,\$p' |
        grep -q 'Caught SIGTERM'"
    round=$((round + 1))
done

check "no round logged an error" sh -c "! tail -n +$logStart '$DIR/heliart-daemon.log' | grep -q Error"

"$ROOT/scripts/daemon" start --build "$BUILD" || fail "restarting the fixture's daemon"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
