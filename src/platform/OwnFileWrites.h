// The translator's own file writes (its log, the exec hand-over file) made past the program's
// file-size limit. RLIMIT_FSIZE is the process's, and the host must keep the program's soft
// limit so that the kernel bounds the program's writes exactly as Linux does (EFBIG, SIGXFSZ);
// but a program that sets it low must not make the translator's own writes fail (an exec that
// ends, SIGXFSZ for a write the program never made). A write of the translator's lifts the
// host's soft limit to the hard one for its duration, under one lock with the program's own
// changes of that limit; a program write made by another thread in that moment is not bounded.
#ifndef HELIART_PLATFORM_OWNFILEWRITES_H
#define HELIART_PLATFORM_OWNFILEWRITES_H

#include <stdint.h>

class OwnFileWrites {
public:
    OwnFileWrites();
    ~OwnFileWrites();
    OwnFileWrites(const OwnFileWrites&) = delete;
    OwnFileWrites& operator=(const OwnFileWrites&) = delete;

    // The program's soft file-size limit becomes `soft` (the host's hard limit unchanged, or
    // raised to it where the host lets this process): 0 or the host's errno.
    static int setProgramSoftLimit(uint64_t soft);
    // The host's limits as the program set them (its soft limit also while a write lifts it).
    static void programLimits(uint64_t* soft, uint64_t* hard);
};

#endif
