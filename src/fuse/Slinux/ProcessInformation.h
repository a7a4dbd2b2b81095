// The process a /proc path or a process id names, and its relation to the caller.
// STAND-IN (library heliart_fuse_slinux_standins): only the relation is resolved, and only the
// own process (0) is told from every other (2), until the /proc emulation brings the rest.
#ifndef HELIART_FUSE_SLINUX_PROCESSINFORMATION_H
#define HELIART_FUSE_SLINUX_PROCESSINFORMATION_H

#include <stdint.h>

struct ProcessInformation {
    int32_t pid;
    int32_t threadGroupId;  // -1 until resolved
    int32_t relation;       // -1 unresolved, 0 own process, 1 another process, 2 host process
    int32_t hostState;      // -1 not yet read
    int32_t cloneKind;

    static void resolveRelation(ProcessInformation* owner);
};

#endif
