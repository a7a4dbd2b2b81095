// A bounds-checked view of a mapped ELF file: every field read names its offset and width, and
// a read that would leave the file is refused instead of made.
#ifndef HELIART_FUSE_SLINUX_SX86_ELFFILEVIEW_H
#define HELIART_FUSE_SLINUX_SX86_ELFFILEVIEW_H

#include <stdint.h>

class ElfFileView {
public:
    ElfFileView(const uint8_t* base, uint64_t size, bool byteSwap)
        : base_(base), size_(size), byteSwap_(byteSwap) {}

    // True when [offset, offset + length) lies inside the file (no wrap-around).
    bool contains(uint64_t offset, uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }
    // An unsigned field of 1, 2, 4 or 8 bytes in the file's byte order; 0 outside the file.
    uint64_t field(uint64_t offset, unsigned width) const
    {
        if (!contains(offset, width))
            return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < width; i++) {
            unsigned index = byteSwap_ ? width - 1 - i : i;
            value = (value << 8) | base_[offset + index];
        }
        return value;
    }
    const uint8_t* at(uint64_t offset) const { return base_ + offset; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* base_;
    uint64_t size_;
    bool byteSwap_;
};

#endif
