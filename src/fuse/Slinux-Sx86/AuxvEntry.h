// One auxiliary-vector entry and the pooled list the process object keeps them in.
#ifndef HELIART_FUSE_SLINUX_SX86_AUXVENTRY_H
#define HELIART_FUSE_SLINUX_SX86_AUXVENTRY_H

#include <stdint.h>

struct AuxvEntry {
    static constexpr uint32_t kPlatform = 15;  // AT_PLATFORM

    uint32_t type;
    uint64_t value;  // the subject sees the low 32 bits
    AuxvEntry* next;
};

#endif
