// The futex commands that change the word itself (FUTEX_WAKE_OP and the priority-inheritance
// family). The host kernel would write its values into the word in host byte order, so these
// are made here on the little-endian subject word, with atomic operations on its host address,
// and the host's plain wait and wake do the sleeping. Ownership passes as Linux passes it (the
// owner's thread id in the word, FUTEX_WAITERS while a thread waits, FUTEX_OWNER_DIED kept);
// the owner's priority is not raised, which only a real-time schedule could tell.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_FUTEXWORDOPERATIONS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_FUTEXWORDOPERATIONS_H

#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class ThreadContext;

struct FutexWordRequest {
    ThreadContext* thread;
    uint32_t op;             // the command with its flags
    uint32_t word;           // subject address
    uint64_t hostWord;       // its host address (the subject address when unmapped)
    uint32_t value;
    uint32_t timeoutOrCount; // timeout address, or the second count
    uint32_t secondWord;
    uint64_t hostSecondWord;
    uint32_t value3;
    TimeWidth timeWidth;     // of the timeout record
};

// Whether the command (flags cleared) is one of those served here.
bool isFutexWordCommand(uint32_t command);

SyscallReturn futexWordOperation(const FutexWordRequest& request, bool* isError);

#endif
