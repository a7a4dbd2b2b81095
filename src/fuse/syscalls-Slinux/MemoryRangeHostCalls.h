// The host calls of the range-wide memory calls (msync, mlock, munlock, madvise, mincore,
// mlockall, munlockall), replaceable so that tests can see each call the walk makes.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_MEMORYRANGEHOSTCALLS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_MEMORYRANGEHOSTCALLS_H

#include <stdint.h>

// A raw host call: the result, or the positive errno with *isError set.
typedef uint64_t (*MemoryRangeHostCall)(bool* isError, uint64_t number, uint64_t first,
                                        uint64_t second, uint64_t third);

// Host (ppc64) numbers of the calls.
enum MemoryRangeHostNumber : uint64_t {
    HOST_NR_msync = 144,
    HOST_NR_mlock = 150,
    HOST_NR_munlock = 151,
    HOST_NR_mlockall = 152,
    HOST_NR_munlockall = 153,
    HOST_NR_madvise = 205,
    HOST_NR_mincore = 206,
};

MemoryRangeHostCall memoryRangeHostCall();
// Null puts the host's own call back.
void setMemoryRangeHostCall(MemoryRangeHostCall call);

#endif
