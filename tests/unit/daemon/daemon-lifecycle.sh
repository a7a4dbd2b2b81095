#!/bin/sh
# The daemon's life through scripts/daemon, as the init script runs it: start, refusals of a
# second start, of arguments, of an account that cannot switch and of a foreign client
# directory, ignored signals, and a clean SIGTERM. Leaves a running daemon behind, as it found.
# Usage: daemon-lifecycle.sh <source root> <ppc64 build directory>
set -u
# Tools come from the system's directories, never through the caller's PATH: that may hold x86
# programs, which would run through these very scripts.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
ROOT=$1
BUILD=$2
. "$BUILD/daemon-settings.sh"
DIR=$DAEMON_PREFIX/var/opt/heliart/daemon
RUN="$ROOT/scripts/run-target"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else fail "$desc"; fi; }

"$ROOT/scripts/daemon" stop --build "$BUILD" || fail "stopping the fixture's daemon"

"$ROOT/scripts/daemon" start --build "$BUILD"
check "start returns 0" [ $? -eq 0 ]
pid=$(head -n 1 "$DIR/heliart-daemon.lock" | tr -dc 0-9)
check "the lock file holds the daemon's pid" kill -0 "$pid"
check "the socket exists" [ -S "$DIR/heliart-daemons" ]
check "the client directory is 01777" [ "$(stat -c %a "$DIR/heliart-daemon")" = 1777 ]
check "the client directory is the account's" [ "$(stat -c %U "$DIR/heliart-daemon")" = "$DAEMON_USER" ]
check "the log says it started" grep -q "Started pid=$pid" "$DIR/heliart-daemon.log"
check "the daemon runs as its account" [ "$(ps -o user= -p "$pid" | tr -d ' ')" = "$DAEMON_USER" ]

before=$(stat -c %Y:%s "$DIR/heliart-daemon.lock")
"$RUN" "$DAEMON_PROGRAM" >/tmp/hd-out.$$ 2>/tmp/hd-err.$$
check "a second start exits 1" [ $? -eq 1 ]
check "a second start reports 0004" grep -q "\[heliart-daemon\]\[Error: 0004\] heliart-daemon is already running" /tmp/hd-err.$$
check "a second start says it is not starting" grep -q "heliart-daemon not starting due to errors" /tmp/hd-err.$$

"$RUN" "$DAEMON_PROGRAM" start >/tmp/hd-out.$$ 2>/tmp/hd-err.$$
check "an argument exits 1" [ $? -eq 1 ]
check "an argument prints the usage on standard output" grep -q "Usage: /etc/init.d/heliart \[start|stop\]" /tmp/hd-out.$$
check "the usage is Error 0001" grep -q "\[heliart-daemon\]\[Error: 0001\]  heliart-daemon" /tmp/hd-out.$$
check "the lock file is untouched" [ "$(stat -c %Y:%s "$DIR/heliart-daemon.lock")" = "$before" ]
check "the daemon still runs" kill -0 "$pid"

kill -HUP "$pid"; kill -USR1 "$pid"; sleep 2
check "SIGHUP is logged and ignored" grep -q "Caught SIGNAL 1, ignored" "$DIR/heliart-daemon.log"
check "SIGUSR1 is logged and ignored" grep -q "Caught SIGNAL 10, ignored" "$DIR/heliart-daemon.log"
check "the daemon survives both" kill -0 "$pid"

"$ROOT/scripts/daemon" stop --build "$BUILD"
check "stop returns 0" [ $? -eq 0 ]
check "no socket remains" [ ! -e "$DIR/heliart-daemons" ]
check "no lock file remains" [ ! -e "$DIR/heliart-daemon.lock" ]
check "no empty client directory remains" [ ! -e "$DIR/heliart-daemon" ]
check "the log says SIGTERM" grep -q "Caught SIGTERM" "$DIR/heliart-daemon.log"

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$RUN" "$DAEMON_PROGRAM" 2>/tmp/hd-err.$$
    check "an account that cannot switch exits 1" [ $? -eq 1 ]
    check "an account that cannot switch reports 0008" grep -q "\[Error: 0008\] heliart-daemon cannot change user or group" /tmp/hd-err.$$

    mkdir -p "$DIR/heliart-daemon"
    chown root "$DIR/heliart-daemon"
    "$RUN" "$DAEMON_PROGRAM" 2>/tmp/hd-err.$$
    check "a foreign client directory exits 1" [ $? -eq 1 ]
    check "a foreign client directory reports 0007" grep -q "\[Error: 0007\] Socket directory '$DIR/heliart-daemon/' must be owned by user '$DAEMON_USER'" /tmp/hd-err.$$
    rmdir "$DIR/heliart-daemon"
else
    echo "skipped: the account and ownership refusals need root"
fi
rm -f /tmp/hd-out.$$ /tmp/hd-err.$$

"$ROOT/scripts/daemon" start --build "$BUILD" || fail "restarting the daemon for the other tests"
echo "$failures failed"
[ "$failures" -eq 0 ]
