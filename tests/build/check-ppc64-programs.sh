#!/bin/sh
# Usage: check-ppc64-programs.sh <program>...
# Fails unless each program is ELF64, big-endian, PowerPC64, an executable, and every LOAD
# segment starts at or above 0x200000000000.
# Tools come from the system's directories, never through the caller's PATH: that may hold x86
# programs, which would run through these very scripts.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
status=0
for f in "$@"; do
    header=$(readelf -hW "$f") || { echo "FAIL $f: not readable as ELF"; status=1; continue; }
    echo "$header" | grep -q 'Class:[[:space:]]*ELF64' || { echo "FAIL $f: not ELF64"; status=1; }
    echo "$header" | grep -q 'big endian' || { echo "FAIL $f: not big-endian"; status=1; }
    echo "$header" | grep -q 'Machine:[[:space:]]*PowerPC64' || { echo "FAIL $f: not PowerPC64"; status=1; }
    echo "$header" | grep -q 'Type:[[:space:]]*EXEC' || { echo "FAIL $f: not a static executable"; status=1; }
    lowest=$(readelf -lW "$f" | awk '$1 == "LOAD" { print $3 }' | sort | head -n 1)
    if [ -z "$lowest" ]; then
        echo "FAIL $f: no LOAD segment"; status=1; continue
    fi
    if [ $((lowest)) -lt $((0x200000000000)) ]; then
        echo "FAIL $f: lowest LOAD address $lowest is below 0x200000000000"; status=1
    else
        echo "ok   $f: lowest LOAD address $lowest"
    fi
done
exit $status
