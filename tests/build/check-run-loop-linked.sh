#!/bin/sh
# Usage: check-run-loop-linked.sh <nm> <program>...
# Fails unless each translator program defines the run loop, its glue and the operations that
# lower floors reach it through as strong symbols: a weak or missing body would mean a test
# seam or an old stand-in is running in place of the run loop.
# Tools come from the system's directories, never through the caller's PATH: that may hold x86
# programs, which would run through these very scripts.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
nm=$1
shift
status=0
symbols="_Z7runLoopP18RunLoopResumePointP13ThreadContext
_Z13resumeRunLoopP18RunLoopResumePointjPKm
_Z12leaveRunLoopP18RunLoopResumePoint
_Z15enterTargetCodeP10BasicBlockP13ThreadContext
_Z17enterTargetCodeLEP10BasicBlockP13ThreadContext
_ZN4glue10blockEntryEv
_ZN4glue9leaveStubEv
_ZN4glue13blockMissStubEv
_ZN4glue14cacheFlushStubEv
_ZN4glue21plainBorderTrampolineEv
_ZN4glue23preciseBorderTrampolineEv
_ZN4glue15lookupSuccessorEv
_ZN4glue19preciseChainedExitsEv
_ZN4glue20forceTranslationNextEv
_ZN10neighbours25invalidateExecutionCountsEjj
_ZN10neighbours20forceTranslationNextEj
_ZN10neighbours23verifySubjectCodeBackupEP10BasicBlockP17SubjectCodeBackup"
for f in "$@"; do
    table=$("$nm" "$f") || { echo "FAIL $f: no symbol table"; status=1; continue; }
    for s in $symbols; do
        kind=$(echo "$table" | awk -v s="$s" '$3 == s { print $2; exit }')
        case "$kind" in
            T|D) ;;
            "") echo "FAIL $f: $s is missing"; status=1 ;;
            *) echo "FAIL $f: $s is not a strong definition ($kind)"; status=1 ;;
        esac
    done
    [ $status -eq 0 ] && echo "ok   $f"
done
exit $status
