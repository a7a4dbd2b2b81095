// The common step of the calls that change a subject signal action.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SIGNALACTIONSYSCALLS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SIGNALACTIONSYSCALLS_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class ThreadContext;

// The x86 action record: rt_sigaction's 20 bytes or sigaction's older 16.
enum class SignalActionForm { rt, old };

// Writes the signal's recorded action to `oldAction` (when not 0), then makes the action at
// `newAction` (when not 0) the subject's, with the host action that goes with it.
SyscallReturn changeSignalAction(ThreadContext* t, bool* isError, int signo,
                                 uint32_t newAction, uint32_t oldAction, SignalActionForm form);

// Makes SIG_IGN the subject's action for `signo`, as a sigaction call would (a new program
// takes over the ignored actions of the one that called execve); 0 or -errno.
int ignoreSubjectSignal(ThreadContext* t, int signo);

// Whether the default action of `signo` writes a core file.
bool signalDumpsCore(int signo);

#endif
