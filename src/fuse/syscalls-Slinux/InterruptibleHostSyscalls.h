// Host system calls made by the handlers themselves (PowerPC `sc`: number in r0, arguments in
// r3..r8, result in r3, failure when CR0.SO is set, r3 then the positive errno).
//
// The interruptible family is for every host call that can block for long. A subject signal
// already pending stops the call before it is made (EINTR, error flag and the thread's
// restartSyscall set). A host signal that finds the thread on the wrapper's `sc` (a kind 2
// known fault site) or right after it (kind 3) is deferred; at kind 2 the signal path calls
// skipInterruptedHostSyscall, which steps over the `sc` and marks the x86 call for a restart.
// A caller copies results into subject memory only when the error flag is clear and the
// thread's restartSyscall byte is clear; otherwise it returns at once (the int 0x80 entry
// restarts the x86 call after the signal).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_INTERRUPTIBLEHOSTSYSCALLS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_INTERRUPTIBLEHOSTSYSCALLS_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <stdint.h>

class ThreadContext;

// Each stores the result (or errno) and the error flag, and returns the result.
uint64_t interruptibleHostSyscall0(uint64_t* result, bool* isError, ThreadContext* t,
                                   uint64_t number);
uint64_t interruptibleHostSyscall1(uint64_t* result, bool* isError, ThreadContext* t,
                                   uint64_t number, uint64_t a1);
uint64_t interruptibleHostSyscall2(uint64_t* result, bool* isError, ThreadContext* t,
                                   uint64_t number, uint64_t a1, uint64_t a2);
uint64_t interruptibleHostSyscall3(uint64_t* result, bool* isError, ThreadContext* t,
                                   uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3);
uint64_t interruptibleHostSyscall4(uint64_t* result, bool* isError, ThreadContext* t,
                                   uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                                   uint64_t a4);
uint64_t interruptibleHostSyscall5(uint64_t* result, bool* isError, ThreadContext* t,
                                   uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                                   uint64_t a4, uint64_t a5);
uint64_t interruptibleHostSyscall6(uint64_t* result, bool* isError, ThreadContext* t,
                                   uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                                   uint64_t a4, uint64_t a5, uint64_t a6);

// Host pread64 and pwrite64 through interruptibleHostSyscall4.
uint64_t interruptibleHostPread64(ThreadContext* t, bool* isError, int fd, void* buffer,
                                  uint64_t count, int64_t offset);
uint64_t interruptibleHostPwrite64(ThreadContext* t, bool* isError, int fd, const void* buffer,
                                   uint64_t count, int64_t offset);

// For the signal path at a kind 2 site: with CR0.SO set in the interrupted context (the kernel
// arranged a rerun of a cut-short call) the thread's hostSyscallFailed is set, otherwise (the
// call was never made: the wrapper clears CR0.SO before `sc`) its restartSyscall; the saved
// program counter then moves past the `sc`, so the call is not made when the handler returns.
void skipInterruptedHostSyscall(ThreadContext* t, ExceptionState* context);

// Enters the fourteen wrapper sites (`sc` kind 2, the next instruction kind 3) in the
// known-fault-site table; repeating it changes nothing. False when the table is full.
bool registerInterruptibleSyscallSites();

// The wrappers' `sc` and following instruction, for the fault-site registration and its test.
struct InterruptibleSyscallSite {
    uint64_t syscallInstruction;
    uint64_t nextInstruction;
};
const InterruptibleSyscallSite* interruptibleSyscallSites();  // seven, by argument count

#endif
