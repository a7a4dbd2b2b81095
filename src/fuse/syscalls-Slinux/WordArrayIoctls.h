// The device requests whose records are arrays of 32-bit integers (sound and real-time clock):
// each is a row of the i386 number, the PowerPC number and how the words move; every word
// changes byte order on the way and nothing else does.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_WORDARRAYIOCTLS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_WORDARRAYIOCTLS_H

#include "fuse/syscalls-Slinux/IoctlFamilies.h"

#include <stddef.h>

enum class WordMove : uint8_t {
    kNone,          // the host gets 0
    kAnswerZero,    // 0 without a host call
    kValue,         // the argument itself
    kSignedValue,   // the argument itself, sign-extended
    kInOut,         // one word handed over by address and replaced by the host's
    kIn,            // `words` words handed over by address
    kOut,           // `words` words written back from the host's
};

struct WordArrayRequest {
    uint32_t subject;
    uint32_t host;
    WordMove move;
    uint8_t words;
};

// The row for `request` served, or the unknown-request answer under `family`.
SyscallReturn serveWordArrayIoctl(ThreadContext* thread, bool* isError, const char* family,
                                  const WordArrayRequest* rows, size_t count, SubjectArg fd,
                                  SubjectArg request, SubjectArg argument);

#endif
