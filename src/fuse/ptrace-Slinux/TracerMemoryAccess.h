// A tracer's reads and writes of a traced process's memory through /proc/<pid>/mem where the
// host has no ptrace to hold the process with: word by word, by the tracee's own listener, as
// PTRACE_PEEKDATA and PTRACE_POKEDATA are served.
#ifndef HELIART_FUSE_PTRACE_SLINUX_TRACERMEMORYACCESS_H
#define HELIART_FUSE_PTRACE_SLINUX_TRACERMEMORYACCESS_H

#include <stdint.h>

class ThreadContext;

class TracerMemoryAccess {
public:
    // True when the caller traces a thread of `process`.
    static bool traces(ThreadContext* t, int32_t process);
    // The bytes moved up to the first that cannot be reached (a page not mapped, no stopped
    // tracee to serve them); 0 with `error` set when that is the first.
    static uint32_t read(ThreadContext* t, int32_t process, uint64_t address, uint8_t* out,
                         uint32_t length, int* error);
    static uint32_t write(ThreadContext* t, int32_t process, uint64_t address,
                          const uint8_t* in, uint32_t length, int* error);
};

#endif
