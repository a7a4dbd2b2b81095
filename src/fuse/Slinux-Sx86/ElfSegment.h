// One loadable segment of an ELF file, with the values of 32-bit files widened unsigned.
#ifndef HELIART_FUSE_SLINUX_SX86_ELFSEGMENT_H
#define HELIART_FUSE_SLINUX_SX86_ELFSEGMENT_H

#include <stdint.h>

struct ElfSegment {
    static constexpr uint32_t kFlagExecute = 1;
    static constexpr uint32_t kFlagWrite = 2;
    static constexpr uint32_t kFlagRead = 4;
    static constexpr uint32_t kFlagsProcessorSpecific = 0xf0000000u;

    uint32_t type;  // 1 for segments taken from the file, 0 for the added program-header one
    uint32_t flags;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t filesz;
    uint64_t memsz;
    ElfSegment* next;
};

#endif
