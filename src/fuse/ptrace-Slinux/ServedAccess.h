// The listener's reads and writes of subject memory for a stopped thread's request. The region
// list may say a word is there while the host has no page for it (another thread unmapped it
// meanwhile): the fault is then the request's, which answers EIO as Linux's ptrace does for
// memory it cannot reach, and neither the program's nor the translator's.
#ifndef HELIART_FUSE_PTRACE_SLINUX_SERVEDACCESS_H
#define HELIART_FUSE_PTRACE_SLINUX_SERVEDACCESS_H

#include <stdint.h>

class ServedAccess {
public:
    // The subject word at `address` into *value; false when the access faulted.
    static bool load(uint32_t address, uint32_t* value);
    // Stores the subject word; false when the access faulted.
    static bool store(uint32_t address, uint32_t value);

    // For the SIGSEGV prefilter: true while this host thread is inside load or store.
    static bool activeOnThisThread();
    // From the fault's handler: back into the access, which answers false.
    [[noreturn]] static void abandon();
};

#endif
