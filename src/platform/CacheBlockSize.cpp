// Keeps the C library's block-clearing memset consistent with what dcbz really clears.
#include "platform/CacheBlockSize.h"

// The static C library keeps the announced line size here; memset and memcpy read it.
extern "C" int _dl_cache_line_size;

namespace {

const size_t kProbeArea = 1024;

} // namespace

size_t CacheBlockSize::probeDcbzSize()
{
    // Aligned so that a block of any size up to half the area starts at its middle.
    alignas(kProbeArea) static volatile unsigned char area[kProbeArea];
    for (size_t i = 0; i < kProbeArea; ++i)
        area[i] = 0xFF;
    unsigned char* middle = (unsigned char*)area + kProbeArea / 2;
    __asm__ __volatile__("dcbz 0, %0" : : "r"(middle) : "memory");
    size_t cleared = 0;
    for (size_t i = 0; i < kProbeArea; ++i)
        cleared += area[i] == 0;
    return cleared;
}

size_t CacheBlockSize::libraryLineSize()
{
    return (size_t)_dl_cache_line_size;
}

size_t CacheBlockSize::alignLibraryWithDcbz()
{
    size_t real = probeDcbzSize();
    bool powerOfTwo = real >= 16 && (real & (real - 1)) == 0;
    // Without a trustworthy size the library must not use dcbz at all (0 turns it off).
    _dl_cache_line_size = powerOfTwo ? (int)real : 0;
    return (size_t)_dl_cache_line_size;
}

namespace {

// Runs before every other static initialiser of the program (priority 101 is the first that
// programs may use); the C library's own start-up clears only small areas before it.
__attribute__((constructor(101))) void alignLibraryAtStart()
{
    CacheBlockSize::alignLibraryWithDcbz();
}

} // namespace
