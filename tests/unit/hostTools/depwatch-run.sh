#!/bin/sh
# depwatch end to end with the test configuration: it detaches, runs the stand-in checker at
# start and again when a file appears in the world's etc/init.d/, and logs long output in
# several time-stamped lines. Usage: depwatch-run.sh <runner> <depwatch> <test directory>
set -u
# Tools come from the system's directories, never through the caller's PATH: that may hold x86
# programs, which would run through these very scripts.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
RUN=$1
DEPWATCH=$2
TESTDIR=$3
LOG=$TESTDIR/log/dependency_check.log
INITD=$TESTDIR/world/etc/init.d
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else fail "$desc"; fi; }
# Counts are 0, not empty, while the log does not exist yet.
stamped_ok_lines() { n=$(grep -cE '^\[[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\] ok' "$LOG" 2>/dev/null); echo "${n:-0}"; }
wait_for() { # wait_for <seconds> <command...>
    limit=$(( $1 * 10 )); shift; n=0
    until "$@"; do n=$((n + 1)); [ "$n" -ge "$limit" ] && return 1; sleep 0.1; done
}
more_ok_lines_than() { [ "$(stamped_ok_lines)" -gt "$1" ]; }

rm -rf "$INITD" "$TESTDIR/log"
mkdir -p "$INITD" "$TESTDIR/log"
started=$(date +%s)
"$RUN" "$DEPWATCH"
check "the starting process exits 0" [ $? -eq 0 ]

# The detached child: the one process that runs this very program and leads its own session.
pid=
find_child() {
    for p in $(ps -eo pid=,sid=,args= | awk -v prog="$DEPWATCH" '$1 == $2 && index($0, prog) { print $1 }'); do
        pid=$p; return 0
    done
    return 1
}
wait_for 20 find_child
check "the detached child leads its own session" [ -n "$pid" ]
if [ -z "$pid" ]; then echo "$failures failed"; exit 1; fi
# It leads its session before it closes them: give it a moment.
no_standard_descriptors() {
    [ ! -e /proc/$pid/fd/0 ] && [ ! -e /proc/$pid/fd/1 ] && [ ! -e /proc/$pid/fd/2 ]
}
wait_for 5 no_standard_descriptors
check "the detached child has no standard descriptors" no_standard_descriptors

wait_for 30 more_ok_lines_than 0
check "the checker ran at start" more_ok_lines_than 0
before=$(stamped_ok_lines)
touch "$INITD/new-script"
wait_for 30 more_ok_lines_than "$before"
check "a new init script runs the checker again" more_ok_lines_than "$before"

touch "$INITD/long-output"
long_lines() { n=$(grep -cE '^\[[0-9/: ]{19}\] x' "$LOG" 2>/dev/null); echo "${n:-0}"; }
enough_long() { [ "$(long_lines)" -ge 3 ]; }
wait_for 30 enough_long
check "output past 1024 bytes is logged as several stamped lines" enough_long
longest=$(grep -E '^\[[0-9/: ]{19}\] x' "$LOG" | awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }')
check "no logged piece is longer than 1024 bytes" [ "$longest" -le $((1024 + 22)) ]

kill "$pid"
echo "$failures failed"
[ "$failures" -eq 0 ]
