// Subject memory as the kernel's forced access reaches it for the program's own /proc/self/mem:
// every page in use can be read whatever its protection, and written when the program may
// write it or its mapping is private (the pages are the process's own copies); a shared
// mapping the program may not write stays unwritten. A write drops the translations of the
// code it changes. For system calls only: a page that goes away meanwhile ends the run there.
#ifndef HELIART_FUSE_SLINUX_SX86_FORCEDSUBJECTACCESS_H
#define HELIART_FUSE_SLINUX_SX86_FORCEDSUBJECTACCESS_H

#include <stdint.h>

class ThreadContext;

class ForcedSubjectAccess {
public:
    // The bytes moved from `address` on, up to the first page that cannot be reached (nothing
    // lies at or above 2^32).
    static uint32_t read(ThreadContext* thread, uint64_t address, void* out, uint32_t length);
    static uint32_t write(ThreadContext* thread, uint64_t address, const void* in,
                          uint32_t length);
};

#endif
