// Host system calls made by the handlers themselves (PowerPC `sc`: number in r0, arguments in
// r3..r8, result in r3, failure when CR0.SO is set, r3 then the positive errno).
//
// The interruptible family is for every host call that can block for long. A subject signal
// already pending stops the call before it is made: EINTR with the error flag, exactly as if
// the signal had come during the call. A host signal that finds the thread on the wrapper's
// `sc` (a kind 2 known fault site) or right after it (kind 3) is deferred; at kind 2 the signal
// path calls skipInterruptedHostSyscall, which steps over the `sc` and makes it answer EINTR.
// Whether the x86 call is then made again is decided once, where its result is set (the
// call's kind, the handler's SA_RESTART), as Linux decides it on its way back: pause, sleeps,
// waits for signals or events and message and semaphore waits never are. A caller copies
// results into subject memory only when the error flag is clear and the thread's
// restartSyscall byte is clear; otherwise it returns at once.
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

// A host wait (wait4, waitid, nanosleep, rt_sigsuspend; up to five arguments) that the translator's
// prod must end even when it comes before the host call: the waiting thread clears `*prodded`
// and sets its inHostWait before it looks at what it waits for, and the prod's handler sets
// `*prodded`. The wrapper looks at the flag right before its `sc`; a prod between that look and
// the `sc` finds the thread at a kind 2 site. Answers EINTR when prodded.
uint64_t interruptibleHostWait(uint64_t* result, bool* isError, ThreadContext* t,
                               const volatile uint8_t* prodded, uint64_t number, uint64_t a1,
                               uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5);

// Host pread64 and pwrite64 through interruptibleHostSyscall4.
uint64_t interruptibleHostPread64(ThreadContext* t, bool* isError, int fd, void* buffer,
                                  uint64_t count, int64_t offset);
uint64_t interruptibleHostPwrite64(ThreadContext* t, bool* isError, int fd, const void* buffer,
                                   uint64_t count, int64_t offset);

// For the signal path at a kind 2 site (in a wait's range from its look at the flag to its
// `sc`, the call then goes on after the `sc`), whether the call was never made (the wrapper clears
// CR0.SO before `sc`) or the kernel cut it short and set it up to run again (CR0.SO set): the
// saved program counter moves past the `sc`, so the call is not made when the handler returns,
// and the saved r3 and CR0.SO make it answer EINTR.
void skipInterruptedHostSyscall(ThreadContext* t, ExceptionState* context);

// Enters the wrapper sites (`sc` kind 2, the next instruction kind 3; for the wait, every
// instruction from its look at the flag to its `sc` kind 2) in the known-fault-site table;
// repeating it changes nothing. False when the table is full.
bool registerInterruptibleSyscallSites();

// The wrappers' `sc` and following instruction, for the fault-site registration and its test.
struct InterruptibleSyscallSite {
    uint64_t syscallInstruction;
    uint64_t nextInstruction;
};
const InterruptibleSyscallSite* interruptibleSyscallSites();  // seven, by argument count

// The wait's range: its look at the flag, its `sc` and the instruction after.
struct InterruptibleWaitSite {
    uint64_t checkInstruction;
    uint64_t syscallInstruction;
    uint64_t nextInstruction;
};
InterruptibleWaitSite interruptibleWaitSite();

#endif
