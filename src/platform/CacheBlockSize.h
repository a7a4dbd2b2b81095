// The size of the block that dcbz really clears, and the C library's view of it.
#ifndef HELIART_PLATFORM_CACHEBLOCKSIZE_H
#define HELIART_PLATFORM_CACHEBLOCKSIZE_H

#include <stddef.h>

class CacheBlockSize {
public:
    // Bytes that one dcbz clears on this processor, measured on a buffer of our own.
    static size_t probeDcbzSize();

    // The C library's memset and memcpy clear whole blocks with dcbz, stepping by the cache
    // line size that the kernel announced (AT_DCACHEBSIZE). qemu-ppc64 -cpu power5+ announces
    // 128 but its dcbz clears 32, so memset leaves bytes uncleared. This makes the library step
    // by what dcbz really clears; every program of the project runs it before its static
    // initialisers. Returns the size now in force.
    static size_t alignLibraryWithDcbz();

    // The line size the C library currently uses.
    static size_t libraryLineSize();
};

#endif
