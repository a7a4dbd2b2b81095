// Raw host system calls through the PowerPC `sc` instruction, bypassing the C library.
#ifndef HELIART_PLATFORM_HOSTSYSCALL_H
#define HELIART_PLATFORM_HOSTSYSCALL_H

#include <stdint.h>

// Makes host system call `number` with up to six arguments (r3..r8, number in r0).
// Returns r3. When the kernel reports failure (CR0.SO set), *isError is set and the result is
// the positive errno; otherwise *isError is cleared and the result is the call's value.
uint64_t rawHostSyscall(bool* isError, uint64_t number, uint64_t a1 = 0, uint64_t a2 = 0,
                        uint64_t a3 = 0, uint64_t a4 = 0, uint64_t a5 = 0, uint64_t a6 = 0);

// Host (ppc64) system call numbers that the platform layer itself uses.
enum HostSyscallNumber : uint64_t {
    HOST_NR_write = 4,
    HOST_NR_getpid = 20,
    HOST_NR_getuid = 24,
    HOST_NR_prctl = 171,
    HOST_NR_rt_sigprocmask = 174,
    HOST_NR_rt_sigtimedwait = 176,
    HOST_NR_gettid = 207,
    HOST_NR_tkill = 208,
    HOST_NR_futex = 221,
    HOST_NR_tgkill = 250,
    HOST_NR_rt_tgsigqueueinfo = 322,
};

#endif
