// One area of the subject address space, as the x86 process sees it.
#ifndef HELIART_FUSE_SLINUX_SX86_VMAREA_H
#define HELIART_FUSE_SLINUX_SX86_VMAREA_H

#include <stdint.h>

struct VMArea {
    // Kinds the loader, the stack and anonymous mappings use; the memory calls add others.
    enum Kind : uint32_t {
        KIND_STACK_GROWTH = 0,
        KIND_INITIAL_STACK = 1,
        KIND_ELF_SEGMENT = 2,
        KIND_ANONYMOUS = 4,
    };

    // The process's stack. A plain mmap records its flags word 0 as the kind, which is no
    // stack growth: only the stack's own kind (also a MAP_GROWSDOWN mapping's) counts.
    bool isStack() const { return kind == KIND_INITIAL_STACK; }

    VMArea* next;
    VMArea* previous;
    uint32_t start;
    uint32_t currentSize;  // the part in use
    uint32_t size;         // the reserved extent [start, start + size)
    uint8_t growable;      // the part in use is the top of the extent
    uint8_t readable;
    uint8_t writable;
    uint8_t executable;
    uint8_t shared;
    uint32_t kind;
    int32_t descriptor;
    char* name;
    uint64_t fileOffset;
    uint64_t inode;
    int32_t device;
    uint32_t nameSerial;

    // Ends are 64-bit: an area may end at 2^32.
    uint64_t extentEnd() const { return static_cast<uint64_t>(start) + size; }
    uint64_t effectiveStart() const
    {
        return growable ? extentEnd() - currentSize : static_cast<uint64_t>(start);
    }
    uint64_t effectiveEnd() const
    {
        return growable ? extentEnd() : static_cast<uint64_t>(start) + currentSize;
    }
    bool contains(uint64_t address) const { return address >= start && address < extentEnd(); }
};

#endif
