// The figures of one segment once the load bias is known, shared by the segment mappers.
#ifndef HELIART_FUSE_SLINUX_SX86_SEGMENTPLACEMENT_H
#define HELIART_FUSE_SLINUX_SX86_SEGMENTPLACEMENT_H

#include <stdint.h>

struct SegmentPlacement {
    uint64_t start;           // vaddr + bias
    uint64_t memoryEnd;       // start + memsz
    uint64_t memsz;
    uint64_t filesz;
    uint64_t pageStart;       // start rounded down to the host page
    uint64_t mappedSize;      // memory end rounded up to the host page - page start
    uint64_t fileBackedSize;  // file end rounded up to the host page - page start
    uint64_t offset;          // p_offset
    bool readable;
    bool writable;
    bool executable;
    uint64_t previousEnd;     // memory end of the segment before (0 for the first)
};

#endif
