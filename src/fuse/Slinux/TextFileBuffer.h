// A whole small text file in memory, NUL-terminated, with a cursor for line edits. A plain
// record: whoever holds it deletes `data` with delete[] or hands it on.
#ifndef HELIART_FUSE_SLINUX_TEXTFILEBUFFER_H
#define HELIART_FUSE_SLINUX_TEXTFILEBUFFER_H

#include <stdint.h>

struct TextFileBuffer {
    int32_t fd = -1;
    char* data = nullptr;
    uint64_t cursor = 0;
    uint64_t capacity = 0;
    uint64_t length = 0;

    // Reads fd to its end in 4095-byte pieces, growing by 4096 bytes each time; false with
    // the errno in *error (and nothing kept) when a read or an allocation fails.
    bool readWholeFile(uint32_t* error);
};

#endif
