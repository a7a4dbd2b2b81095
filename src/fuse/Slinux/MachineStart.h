// The start of the subject machine: a fresh translator process becomes a runnable x86 process
// (jail fixed, program and dynamic loader loaded, stack, auxiliary vector and registers set).
#ifndef HELIART_FUSE_SLINUX_MACHINESTART_H
#define HELIART_FUSE_SLINUX_MACHINESTART_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stddef.h>
#include <stdint.h>

class Fuse;
class ThreadContext;

// Whether the parent process ran outside the translator (true unless a hand-over says not).
extern uint8_t subjectOutsideParent;

// Helpers of the process object's start (Fuse::initialiseSubjectMachineState).
class MachineStart {
public:
    // Examines the jailed program (through the start's program descriptor when there is one).
    // A program named by path that cannot be started ends the process with the user's report;
    // a "#!" script rewrites the arguments and its interpreter becomes the program path.
    static void examineProgram(Fuse* fuse, const char* jailedPath);
    // The stack's length: the usual 2 MiB, or what the arguments and environment need (they
    // have been measured against argumentRoom first).
    static uint64_t initialStackLength(uint64_t usual, uint64_t needed);
    // The bytes Linux's execve lets the argument and environment strings and their pointers
    // take under a stack limit (RLIM_INFINITY for none): a quarter of it, between 128 KiB and
    // 6 MiB.
    static uint64_t argumentRoom(uint64_t stackLimit);
    // E2BIG when one string (its NUL included) is longer than 32 pages or all of them with
    // their 4-byte pointers take more than `room`, as execve answers; 0 otherwise.
    static int checkArgumentSizes(int argc, char* const* argv, uint32_t envc, char* const* envp,
                                  uint64_t room);
    // Where the start reads the stack limit: RLIMIT_STACK's soft value (RLIM_INFINITY when
    // unlimited or unreadable as 0). A seam for hosts where the limit cannot be raised.
    static uint64_t (*stackLimitSource)();

    static void elfLoadedHook() {}
};

#endif
